// The merged entries of camera clips, found and described as the daemon finds and describes
// them: the batch evaluation gives the clip's utilities, the decoders among them give the
// merged metadata and the analysis entry. A camera family's own utility names the maker
// and the format, never the playback engine that also reads the container as a movie.

#include <set>
#include <string>

#include <gtest/gtest.h>

#include "braw/tests/CameraMovieWriter.hpp"
#include "canon/tests/CrmBoxWriter.hpp"
#include "formats/aggregate/HDFFormatAggregate.hpp"
#include "formats/base/HDFDecoderUtility.hpp"
#include "formats/base/tests/FormatTestFolder.hpp"
#include "outside/Crossconst/MakerValues.hpp"
#include "outside/Crossconst/MetadataKeys.hpp"
#include "red/tests/REDTestSupport.hpp"
#include "services/RawbenchServices.hpp"

namespace mediorb {
namespace {

namespace fs = std::filesystem;
namespace cc = outside::Crossconst;
using formats_tests::FormatTestFolder;

std::string textAt(const MetadataDictionary& metadata, const char* key) {
    const MetadataValue* value = metadataEntry(metadata, key);
    return value && value->textValue() ? *value->textValue() : std::string("(none)");
}

TEST(CameraClipEntries, TheCameraFamilyNamesTheMakerAndFormatOfItsClips) {
    rawbench::registerRawbenchServices();
    FormatTestFolder folder;
    rawtest::CameraMovieLayout braw;
    braw.frames = 3;
    const fs::path brawClip = folder.path() / "A001_0101_C001.braw";
    ASSERT_TRUE(rawtest::writeCameraMovie(brawClip, braw));
    rawbench::testing::CameraClipLayout red;
    red.width = 64;
    red.height = 32;
    red.frames = 3;
    const auto redBytes = rawbench::testing::cameraClip(red);
    const fs::path redClip = folder.write("A001_C001_0101AB_001.R3D", std::string(redBytes.begin(), redBytes.end()));
    auto canon = rawbench::crmtest::syntheticMovie(8, 4, 3);
    canon.crawExtra = rawbench::crmtest::crawVisualFields(8, 4, "CanonCRX");
    canon.metadataPayload = rawbench::crmtest::cameraMetadataBoxes(
        {{0x010F, 2, 0, "Canon"}, {0x0110, 2, 0, "Canon EOS C70"}}, {{0x8827, 3, 1600, {}}, {0xA434, 2, 0, "CN-E50mm"}});
    const fs::path canonClip = folder.path() / "A001C001_0101AB.CRM";
    rawbench::crmtest::writeFile(canonClip, rawbench::crmtest::movie(canon));

    struct Case {
        fs::path clip;
        std::string format;
        std::string maker;
        const char* corporation;
        std::string model;  // what the clip's metadata says of its camera, "(none)" for nothing
    };
    const std::vector<Case> cases{
        {brawClip, "Blackmagic RAW", "Blackmagic", cc::QLBMediaCorporationBlackMagic, "(none)"},
        {redClip, "RED", "RED", cc::QLBMediaCorporationRED, "(none)"},
        {canonClip, "Canon Raw CRM", "Canon", cc::QLBMediaCorporationCanon, "Canon EOS C70"},
    };
    const auto aggregate = HDFFormatAggregate::aggregate();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.clip.string());
        std::optional<std::string> evaluated;
        HDFUtilityList decoders, others;
        aggregate->evaluateFormatOfFilePaths(
            {c.clip.string()}, {}, {}, HDFMediaTypeToMatchVideo, false, false, false,
            [&](const std::string& reported, const std::optional<std::vector<std::string>>&,
                const std::optional<std::vector<std::string>>&, const HDFUtilityList& utilities) {
                if (evaluated) return;
                evaluated = reported;
                for (const auto& utility : utilities)
                    (dynamic_cast<const HDFDecoderUtility*>(utility.get()) ? decoders : others).push_back(utility);
            });
        ASSERT_TRUE(evaluated);
        ASSERT_FALSE(decoders.empty());
        const auto merged = HDFFormatAggregate::mergedMetadataForFileAtURL(*evaluated, decoders);
        EXPECT_EQ(textAt(merged, cc::kHDFMediaMetadataMediaFormat), c.format);
        EXPECT_EQ(textAt(merged, cc::kHDFMediaMetadataManufacturer), c.maker);
        EXPECT_EQ(textAt(merged, cc::kHDFMediaConstantQuillonCorporation), c.corporation);
        if (c.model != "(none)") {
            EXPECT_EQ(textAt(merged, cc::kHDFMediaMetadataCameraModel), c.model);
        }
        const auto entry = aggregate->analysisEntryForFileURL(*evaluated, decoders, others);
        EXPECT_EQ(textAt(entry.metadata, cc::kHDFMediaMetadataManufacturer), c.maker);
        EXPECT_EQ(textAt(entry.metadata, cc::kHDFMediaConstantQuillonCorporation), c.corporation);
        if (others.empty()) {
            EXPECT_EQ(textAt(entry.metadata, cc::kHDFMediaMetadataMediaFormat), c.format);
        }
    }
}

}  // namespace
}  // namespace mediorb
