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

}  // namespace
}  // namespace mediorb
