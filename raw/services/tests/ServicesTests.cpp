// The registered providers answer the media road's calls with the real readers.
#include <gtest/gtest.h>

#include <future>

#include "arri/tests/AriFixtures.hpp"
#include "mxf/tests/MxfTestWriter.hpp"
#include "mediorb/services/ArriRawServices.hpp"
#include "mediorb/services/CodexHdeServices.hpp"
#include "services/RawbenchServices.hpp"

namespace rawbench {
namespace {

namespace services = mediorb::services;
using testing::TemporaryFolder;

// Writes small synthetic clips into a temporary folder and sends every request through the service
// interfaces, so both the registration and the forwarding are exercised. ASSERT guards the
// pointers that are dereferenced later, EXPECT the rest.
TEST(RawbenchServices, AnswerWithTheRealReaders) {
    registerRawbenchServices();
    ASSERT_TRUE(services::ArriRawServices::isRegistered());
    ASSERT_TRUE(services::CodexHdeServices::isRegistered());
    TemporaryFolder root;
    std::filesystem::create_directories(root / "clip");
    auto header = testing::basicHeader(64, 32);
    header.ProjectFps = 25000;
    // Two frames in one folder, so the counts of 2 below can only come from the folder, not from
    // the single file that is passed in.
    testing::writeFile(root / "clip/A.ari", testing::ariFrame(header, testing::flatMosaic(64, 32, 900)));
    testing::writeFile(root / "clip/B.ari", testing::ariFrame(header, testing::flatMosaic(64, 32, 901)));
    std::filesystem::create_directories(root / "codex");
    testing::writeFile(root / "codex/A.ARX", testing::codexFrame(header, 3).arx);

    auto arri = services::ArriRawServices::current();
    EXPECT_EQ(arri->projectFPSForRawVolumeWithSampleFileURL(root / "clip/A.ari"), 25000u);
    // A missing frame must give the unknown marker, neither an exception nor a rate of zero.
    EXPECT_EQ(arri->projectFPSForRawVolumeWithSampleFileURL(root / "clip/none.ari"), services::kUnknownCount);
    EXPECT_EQ(arri->metadataForRawVolumeWithSampleFileURL(root / "clip/A.ari").unsignedValue("Width"), 64u);
    auto volume = arri->volumeForURL(root / "clip/A.ari");
    ASSERT_NE(volume, nullptr);
    EXPECT_EQ(volume->frameCount(), 2u);
    // Here the folder itself is passed, which clipFolder must leave unchanged.
    EXPECT_NE(arri->mediaFileReaderWithMediaVolumeAtURL(services::ArriRawServices::ReaderClass::ARRMediaURLReader,
                                                        root / "clip", {}),
              nullptr);
    auto image = arri->imageForSequenceFileAtURL(root / "clip/A.ari", arri->defaultProxySettings());
    ASSERT_NE(image, nullptr);
    // The default proxy settings reduce each side to a quarter: 64 × 32 becomes 16 × 8.
    EXPECT_EQ(image->dimensions(), (services::AVMSize{16, 8}));

    // Playback: the composition of the frame folder and its pipeline.
    auto asset = arri->assetForMediaFileAtURL(root / "clip/A.ari");
    ASSERT_NE(asset, nullptr);
    EXPECT_EQ(asset->naturalTimeRange().duration, 2u);
    EXPECT_NE(arri->assetForMediaVolume(volume), nullptr);
    EXPECT_NE(arri->pipelineForAsset(asset), nullptr);
    EXPECT_FALSE(arri->isAnArriMXFMediaFile(root / "clip/A.ari"));

    // An ARRI MXF clip: the probe, the reader with its own operations, the asset.
    testing::MxfClipRecipe mxf;
    mxf.frames = 3;
    auto clipHeader = header;
    clipHeader.Master_TC.TimeBase = 25;
    // The serialized ARRI header travels as a colour item of the clip, so it has to be in the
    // recipe before the file is written.
    mxf.colourItems = {testing::MxfColourItem{testing::mxflabels::arriHeaderItem, 0xFF01, clipHeader.serialized()}};
    testing::writeMxfClipFile(mxf, root / "A001.mxf");
    EXPECT_TRUE(arri->isAnArriMXFMediaFile(root / "A001.mxf"));
    // The cast yields null both when no reader was made and when it lacks the MXF interface, so
    // the one assertion below covers both cases.
    auto mxfReader = std::dynamic_pointer_cast<services::ARRMxfMediaURLReader>(arri->mediaFileReaderWithMediaVolumeAtURL(
        services::ArriRawServices::ReaderClass::ARRMxfMediaURLReader, root / "A001.mxf", {}));
    ASSERT_NE(mxfReader, nullptr);
    EXPECT_EQ(mxfReader->frameCount(), 3u);
    EXPECT_EQ(mxfReader->headerMetadata().stringValue("Manufacturer"), "ARRI");
    // The MXF path must stay a file path; its 3 frames tell it apart from the 2 of the frame
    // folder.
    auto mxfAsset = arri->assetForMediaFileAtURL(root / "A001.mxf");
    ASSERT_NE(mxfAsset, nullptr);
    EXPECT_EQ(mxfAsset->naturalTimeRange().duration, 3u);

    auto queue = arri->decodeQueue();
    std::promise<std::optional<services::ImagesByURL>> done;
    // The handler holds a reference to the promise, so the promise must outlive the decode; the
    // wait below ensures that. It must be called exactly once: a second set_value would throw, and
    // without a call the test would wait forever.
    queue->asynchronuslyDecodeFrameURLs({root / "clip/A.ari", root / "clip/B.ari"}, {},
                                        [&done](std::optional<services::ImagesByURL> images) { done.set_value(images); });
    auto images = done.get_future().get();
    ASSERT_TRUE(images.has_value());
    EXPECT_EQ(images->size(), 2u);

    auto codex = services::CodexHdeServices::current();
    // The expected rate is the same 25000 that was put into the header before the ARX frame was
    // written.
    EXPECT_EQ(codex->fileHeaderMetadataForARXFileAtURL(root / "codex/A.ARX").integerValue("Playback FPS"), 25000);
    EXPECT_NE(codex->posterImageForRawARXFileAtURL(root / "codex/A.ARX"), nullptr);
    EXPECT_NE(codex->mediaFileReaderWithMediaVolumeAtURL(root / "codex", {}), nullptr);
    // Compares the whole list, so a further extension or a lower-case spelling would fail.
    EXPECT_EQ(codex->validImageFilesExtensions(), (std::vector<std::string>{"ARX"}));
}

}  // namespace
}  // namespace rawbench
