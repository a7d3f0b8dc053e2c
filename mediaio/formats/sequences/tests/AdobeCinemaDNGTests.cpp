// CinemaDNG folders the DNG plug-in reads: its readability test on detection, its frame
// size in the metadata, its decoded frames as posters (through the plug-in double), and
// the WAV files as sidecars before the XML file.

#include <chrono>
#include <future>

#include <gtest/gtest.h>

#include "formats/base/tests/FormatTestFolder.hpp"
#include "formats/sequences/tests/UtilityAnswers.hpp"
#include "formats/sequences/HDFAdobeCinemaDNGUtility.hpp"
#include "formats/sequences/HDFBlackMagicURSAUtility.hpp"
#include "formats/sequences/HDFDJIAppleUtility.hpp"
#include "formats/sequences/HDFDJICinemaDNGUtility.hpp"
#include "formats/sequences/HDFPanasonicCinemaDNGUtility.hpp"
#include "mediorb/services/testing/FakeCinemaDngServices.hpp"
#include "outside/Crossconst/MakerValues.hpp"
#include "outside/Crossconst/MetadataKeys.hpp"
#include "outside/QuillonAVMediaFoundation/AVMImage.hpp"

namespace mediorb {
namespace {

namespace fs = std::filesystem;
namespace cc = outside::Crossconst;
namespace avm = outside::QuillonAVMediaFoundation;
namespace svc = mediorb::services;
using formats_tests::FormatTestFolder;
using formats_tests::levelOf;
using svc::testing::ScopedService;

// The opening of a DNG file: a little-endian TIFF header.
const std::string kDngBytes("II*\x00\x08\x00\x00\x00", 8);

struct DngClip {
    FormatTestFolder root;
    fs::path folder;
    std::vector<fs::path> frames;
    fs::path wav;
    fs::path xml;
    std::shared_ptr<svc::testing::FakeCinemaDngServices> plugin = std::make_shared<svc::testing::FakeCinemaDngServices>();
    std::shared_ptr<svc::testing::FakeADBDecodeQueue> queue = std::make_shared<svc::testing::FakeADBDecodeQueue>();

    DngClip() {
        folder = root.path() / "C0001";
        for (int i = 0; i < 10; ++i) frames.push_back(root.write("C0001/C0001_" + std::to_string(i) + ".dng", kDngBytes));
        wav = root.write("C0001/C0001.wav", "RIFF");
        xml = root.write("C0001/C0001.xml", "<project_rate>25</project_rate>");
        plugin->volumes.set(folder, avm::AVMFrameVolume::volumeForURL<svc::testing::FakeADBCinemaDNGVolume>(
                                        folder, frames, wav, xml));
        plugin->nextDecodeQueue = queue;
        plugin->readableFrames.setFallback(true);
    }
};

TEST(AdobeCinemaDNG, PluginDecidesDetectionAndGivesTheFrameSize) {
    DngClip clip;
    ScopedService<svc::CinemaDngServices> installed(clip.plugin);
    clip.queue->frameSizes.setFallback(avm::AVMSize{4096, 2160});
    const auto& adobe = *HDFAdobeCinemaDNGUtility::sharedInstance();
    EXPECT_EQ(levelOf(adobe, clip.folder), 0x10008u);
    // Frames that name no Blackmagic camera are no URSA clip.
    EXPECT_EQ(levelOf(*HDFBlackMagicURSAUtility::sharedInstance(), clip.folder), 0u);
    const auto metadata = adobe.metadataDictionaryForFileAtURL(clip.folder, {});
    EXPECT_EQ(metadata.at(cc::kHDFMediaMetadataDimensions), MetadataValue::size(4096, 2160));
    EXPECT_EQ(metadata.at(cc::kHDFMediaConstantQuillonCorporation), MetadataValue::text(cc::QLBMediaCorporationAdobe));
    EXPECT_EQ(metadata.at(cc::kHDFMediaMetadataTotalFrames), MetadataValue::unsignedInteger(10));
    EXPECT_EQ(clip.plugin->lastFrameLimit, 1u);
    EXPECT_EQ(adobe.sidecarURLsForMediaFile(clip.folder), (std::vector<fs::path>{clip.wav, clip.xml}));
    EXPECT_EQ(metadata.at(cc::kHDFMediaSidecarFiles),
              MetadataValue::list({MetadataValue::text(clip.wav.string()), MetadataValue::text(clip.xml.string())}));

    // A folder the plug-in cannot read is no clip of this utility.
    clip.plugin->readableFrames.setFallback(false);
    EXPECT_EQ(levelOf(adobe, clip.folder), 0u);
    EXPECT_EQ(levelOf(*HDFGenericCinemaDNGUtility::sharedInstance(), clip.folder), 0x10008u);
    EXPECT_FALSE(adobe.fileAtURLHasVideoTrack(clip.folder));
}

TEST(AdobeCinemaDNG, TiffPostersRespectTheWidthAndTheSinglePosterDoesNot) {
    DngClip clip;
    ScopedService<svc::CinemaDngServices> installed(clip.plugin);
    clip.queue->images.setFallback(avm::AVMImage::imageWithWidth(400, 200, avm::kAVMPixelFormat32BGRA));
    const auto& adobe = *HDFAdobeCinemaDNGUtility::sharedInstance();
    std::vector<std::vector<std::uint8_t>> tiffs;
    adobe.asynchronuslyCreatePosterImageTiffDataForVideoFileAtURL(clip.folder, {0.5, 1.0}, 100, [&](auto t) { tiffs = t; });
    ASSERT_EQ(tiffs.size(), 2u);
    EXPECT_EQ(avm::AVMImage::imageFromData(tiffs.front())->dimensions(), (avm::AVMSize{100, 50}));
    // 0.5 of ten frames is index 4; 1.0 the last.
    EXPECT_EQ(clip.queue->calls.arguments("imageForDNGFrameAtURL"),
              (std::vector<std::string>{clip.frames[4].string(), clip.frames[9].string()}));
    HDFDecoderUtility::Image poster;
    adobe.asynchronuslyCreatePosterImageForVideoFileAtURL(clip.folder, 100, [&](HDFDecoderUtility::Image i) { poster = i; });
    ASSERT_TRUE(poster);
    EXPECT_EQ(poster->dimensions().width, 400);

    // Nothing the plug-in decodes: the frames go to the AVFoundation utility, and each
    // request is still answered exactly once.
    clip.queue->images.setFallback(nullptr);
    std::promise<void> tiffAnswer;
    std::promise<void> posterAnswer;
    adobe.asynchronuslyCreatePosterImageTiffDataForVideoFileAtURL(clip.folder, {0.0}, 100,
                                                                 [&](auto) { tiffAnswer.set_value(); });
    adobe.asynchronuslyCreatePosterImageForVideoFileAtURL(clip.folder, [&](HDFDecoderUtility::Image) { posterAnswer.set_value(); });
    EXPECT_EQ(tiffAnswer.get_future().wait_for(std::chrono::seconds(60)), std::future_status::ready);
    EXPECT_EQ(posterAnswer.get_future().wait_for(std::chrono::seconds(60)), std::future_status::ready);
}

TEST(CinemaDNGIdentity, PanasonicAndDJIUtilities) {
    DngClip clip;
    ScopedService<svc::CinemaDngServices> installed(clip.plugin);
    const auto panasonic = HDFPanasonicCinemaDNGUtility::sharedInstance()->metadataDictionaryForFileAtURL(clip.folder, {});
    EXPECT_EQ(panasonic.at(cc::kHDFMediaMetadataManufacturer), MetadataValue::text("Panasonic"));
    EXPECT_EQ(panasonic.at(cc::kHDFMediaConstantQuillonRecordingFormat),
              MetadataValue::text(cc::QLBMediaRecordingFormatCinemaDNG));
    EXPECT_EQ(HDFBlackMagicURSAUtility::sharedInstance()->name(), "Adobe CinemaDNG");
    EXPECT_EQ(HDFBlackMagicURSAUtility::sharedInstance()->manufacturer(), 256u);
    for (const HDFUtilityPtr& dji : {HDFUtilityPtr(HDFDJICinemaDNGUtility::sharedInstance()),
                                     HDFUtilityPtr(HDFDJIAppleUtility::sharedInstance())}) {
        EXPECT_EQ(levelOf(*dji, clip.folder), 0u);
        EXPECT_TRUE(dji->sidecarURLsForMediaFile(clip.folder).empty());
    }
}

}  // namespace
}  // namespace mediorb
