// Real CinemaDNG folders on the real DNG plug-in: the plug-in reads a clip folder as its
// first frame, and the frames' Make tag says whether the Adobe or the URSA utility
// claims the folder, and names the maker in the metadata.

#include <tiffio.h>

#include <gtest/gtest.h>

#include "dng/NegvaultServices.hpp"
#include "dng/tests/DngFixtures.hpp"
#include "formats/base/tests/FormatTestFolder.hpp"
#include "formats/sequences/HDFAdobeCinemaDNGUtility.hpp"
#include "formats/sequences/HDFBlackMagicURSAUtility.hpp"
#include "formats/sequences/tests/UtilityAnswers.hpp"
#include "mediorb/services/CinemaDngServices.hpp"
#include "outside/Crossconst/MetadataKeys.hpp"
#include "testsupport/ToolRunner.hpp"

namespace mediorb {
namespace {

namespace fs = std::filesystem;
namespace cc = outside::Crossconst;
namespace svc = mediorb::services;
using formats_tests::FormatTestFolder;
using formats_tests::levelOf;

// Gives the frame another Make tag, as another camera would have written it.
void rewriteMake(const fs::path& frame, const char* make) {
    TIFF* tiff = TIFFOpen(frame.c_str(), "r+");
    ASSERT_NE(tiff, nullptr);
    ASSERT_EQ(TIFFSetField(tiff, TIFFTAG_MAKE, make), 1);
    ASSERT_EQ(TIFFRewriteDirectory(tiff), 1);
    TIFFClose(tiff);
}

class RealPlugin {
public:
    RealPlugin() : previous_(svc::CinemaDngServices::current()) { negvault::registerNegvaultServices(); }
    ~RealPlugin() { svc::CinemaDngServices::registerProvider(previous_); }
    RealPlugin(const RealPlugin&) = delete;
    RealPlugin& operator=(const RealPlugin&) = delete;

private:
    std::shared_ptr<svc::CinemaDngServices> previous_;
};

TEST(CinemaDNGMaker, TheFramesMakeTagChoosesTheAdobeOrTheURSAUtility) {
    RealPlugin plugin;
    FormatTestFolder folder;
    const fs::path clip = folder.path() / "A001";
    const auto frames = negvault::testing::writeClip(clip, 3);
    const auto& adobe = *HDFAdobeCinemaDNGUtility::sharedInstance();
    const auto& ursa = *HDFBlackMagicURSAUtility::sharedInstance();

    // The plug-in answers for the folder as for its first frame.
    EXPECT_TRUE(svc::CinemaDngServices::current()->frameURLCanBeRead(clip));
    EXPECT_EQ(levelOf(adobe, clip), 0x10008u);
    EXPECT_EQ(levelOf(ursa, clip), 0u);
    EXPECT_EQ(adobe.metadataDictionaryForFileAtURL(clip, {}).at(cc::kHDFMediaMetadataManufacturer),
              MetadataValue::text("Negvault"));

    for (const auto& frame : frames) rewriteMake(frame, "Blackmagic Design");
    EXPECT_EQ(levelOf(ursa, clip), 0x10008u);
    EXPECT_EQ(levelOf(adobe, clip), 0u);
    const auto metadata = ursa.metadataDictionaryForFileAtURL(clip, {});
    EXPECT_EQ(metadata.at(cc::kHDFMediaMetadataManufacturer), MetadataValue::text("Blackmagic Design"));
    EXPECT_EQ(metadata.at(cc::kHDFMediaMetadataDimensions), MetadataValue::size(64, 32));
    EXPECT_EQ(metadata.at(cc::kHDFMediaMetadataTotalFrames), MetadataValue::unsignedInteger(3));

    // A folder whose frames the plug-in cannot read is neither's.
    const fs::path broken = folder.path() / "B001";
    fs::create_directories(broken);
    folder.write("B001/B001_000000.dng", "not a frame");
    folder.write("B001/B001_000001.dng", "not a frame");
    EXPECT_FALSE(svc::CinemaDngServices::current()->frameURLCanBeRead(broken));
    EXPECT_EQ(levelOf(adobe, broken), 0u);
    EXPECT_EQ(levelOf(ursa, broken), 0u);
}

// The Make tag names the camera's maker in the metadata and decides the family of
// utility that claims the clip. A maker of three letters ("DJI" and its NUL) fits in
// the directory entry itself, a longer one lies elsewhere in the file; LibRaw's own
// reader of the frame is the oracle of what the tag says.
TEST(CinemaDNGMaker, TheMakerAndItsCameraFamilyComeFromAMakeTagInsideOrOutsideItsEntry) {
    RealPlugin plugin;
    struct Row {
        const char* make;
        bool ursa;  // the Blackmagic family, else the Adobe one
    };
    const auto& adobe = *HDFAdobeCinemaDNGUtility::sharedInstance();
    const auto& ursa = *HDFBlackMagicURSAUtility::sharedInstance();
    for (const Row& row : {Row{"DJI", false}, Row{"Sony", false}, Row{"Blackmagic Design", true}}) {
        SCOPED_TRACE(row.make);
        FormatTestFolder folder;
        const fs::path clip = folder.path() / "A001";
        const auto frames = negvault::testing::writeClip(clip, 2);
        for (const auto& frame : frames) rewriteMake(frame, row.make);
        const auto identified = testsupport::runTool({"raw-identify", "-n", frames.front().string()});
        ASSERT_TRUE(identified.succeeded()) << identified.describe();
        ASSERT_NE(identified.standardOutput.find(row.make), std::string::npos) << identified.standardOutput;

        EXPECT_EQ(levelOf(adobe, clip), row.ursa ? 0u : 0x10008u);
        EXPECT_EQ(levelOf(ursa, clip), row.ursa ? 0x10008u : 0u);
        const auto& claiming = row.ursa ? ursa : adobe;
        const auto metadata = claiming.metadataDictionaryForFileAtURL(clip, {});
        const MetadataValue* maker = metadataEntry(metadata, cc::kHDFMediaMetadataManufacturer);
        const std::string* text = maker ? maker->textValue() : nullptr;
        EXPECT_EQ(text ? *text : std::string("<no maker>"), row.make);
    }
}

}  // namespace
}  // namespace mediorb
