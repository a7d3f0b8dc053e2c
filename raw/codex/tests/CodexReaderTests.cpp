// Codex ARX folders written with the libdensepack test encoder, read through the ARRI
// queues, against the same frames written as plain ARRIRAW.
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <iterator>

#include "arri/tests/AriFixtures.hpp"
#include "codex/HDEMediaURLReader.hpp"
#include "outside/QuillonAVMediaFoundation/AVMFoundationMediaBuffer.hpp"
#include "testsupport/Files.hpp"

namespace rawbench {
namespace {

namespace fs = std::filesystem;
namespace sdk = outside::ArriRaw;
using testing::TemporaryFolder;

constexpr std::uint32_t kWidth = 64;
constexpr std::uint32_t kHeight = 32;

struct Clip {
    std::vector<fs::path> arx;
    std::vector<fs::path> ari;
};

Clip writeClip(const fs::path& root, std::size_t frames, const char* extension = "ARX") {
    Clip clip;
    fs::create_directories(root / "codex");
    fs::create_directories(root / "plain");
    for (std::size_t i = 0; i < frames; ++i) {
        auto header = testing::basicHeader(kWidth, kHeight);
        header.ReelName = "A001";
        const auto frame = testing::codexFrame(header, 17 + i);
        char name[32];
        std::snprintf(name, sizeof name, "F_%04zu.%s", i, extension);
        clip.arx.push_back(root / "codex" / name);
        testing::writeFile(clip.arx.back(), frame.arx);
        std::snprintf(name, sizeof name, "F_%04zu.ari", i);
        clip.ari.push_back(root / "plain" / name);
        testing::writeFile(clip.ari.back(), testing::ariFrame(header, frame.mosaic));
    }
    return clip;
}

bool samePixels(const avm::AVMPixelBufferRef& a, const avm::AVMPixelBufferRef& b) {
    if (!a || !b || a->width() != b->width() || a->height() != b->height()) return false;
    for (int y = 0; y < a->height(); ++y)
        if (std::memcmp(a->baseAddress() + y * a->bytesPerRow(), b->baseAddress() + y * b->bytesPerRow(),
                        static_cast<std::size_t>(a->width()) * 4) != 0)
            return false;
    return true;
}

TEST(CodexDecodeQueue, ConvertsToTheSameFrameAsThePlainFile) {
    TemporaryFolder root;
    const Clip clip = writeClip(root.path(), 1);
    auto bytes = HDEDecodeQueue::decompressedFrameDataForARXfileAtURL(clip.arx[0]);
    ASSERT_TRUE(bytes.has_value());
    const std::vector<std::uint8_t> ari = testsupport::readBytes(clip.ari[0]);
    // The image data is bit for bit the plain frame's packing.
    ASSERT_EQ(bytes->size(), ari.size());
    EXPECT_TRUE(std::equal(bytes->begin() + 4096, bytes->end(), ari.begin() + 4096));
    std::vector<std::uint16_t> mosaic;
    ASSERT_FALSE(sdk::ArriRawImageDecoder::readMosaic(mosaic, bytes->data(), bytes->size()).isError());

    const auto metadata = HDEDecodeQueue::fileHeaderMetadataForARXFileAtURL(clip.arx[0]);
    EXPECT_EQ(metadata.stringValue("Reel"), "A001");
    EXPECT_EQ(metadata.integerValue("Playback FPS"), 24000);

    auto poster = HDEDecodeQueue::posterImageForRawARXFileAtURL(clip.arx[0]);
    ASSERT_NE(poster, nullptr);
    // Proxy factor 2 is a quarter of each side here (factor 1 is half).
    EXPECT_EQ(poster->dimensions(), (avm::AVMSize{kWidth / 4, kHeight / 4}));
    auto full = HDEDecodeQueue::imageForRawARXFileAtURL(clip.arx[0], avm::AVMOptions{});
    auto reference = ARRDecodeQueue::imageForSequenceFileAtURL(clip.ari[0], avm::AVMOptions{});
    EXPECT_TRUE(samePixels(full->pixelBuffer(), reference->pixelBuffer()));

    EXPECT_EQ(HDEDecodeQueue::queueWithArriDecodeQueue(nullptr)->imageForRawARXFileAtURL(clip.arx[0]), nullptr);
    EXPECT_FALSE(HDEDecodeQueue::decompressedFrameDataForARXfileAtURL(root / "missing.ARX").has_value());
}

TEST(CodexDecodeQueue, DamagedAndGarbageFramesGiveNothing) {
    TemporaryFolder root;
    const Clip clip = writeClip(root.path(), 1);
    std::vector<std::uint8_t> arx = testsupport::readBytes(clip.arx[0]);
    struct Case {
        const char* name;
        std::vector<std::uint8_t> bytes;
    };
    auto damaged = arx;
    for (std::size_t i = 4096 + 40; i < damaged.size(); i += 7) damaged[i] ^= 0x5A;
    auto cut = arx;
    cut.resize(arx.size() / 2);
    const Case cases[] = {{"damaged", damaged}, {"cut", cut}, {"garbage", std::vector<std::uint8_t>(9000, 0xC3)},
                          {"header only", std::vector<std::uint8_t>(arx.begin(), arx.begin() + 4096)}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        testing::writeFile(root / "bad.ARX", c.bytes);
        EXPECT_FALSE(HDEDecodeQueue::decompressedFrameDataForARXfileAtURL(root / "bad.ARX").has_value());
        EXPECT_TRUE(HDEDecodeQueue::fileHeaderMetadataForARXFileAtURL(root / "bad.ARX").empty());
        EXPECT_EQ(HDEDecodeQueue::posterImageForRawARXFileAtURL(root / "bad.ARX"), nullptr);
    }
}

std::vector<avm::AVMPixelBufferRef> readAll(const std::shared_ptr<ARRFrameSequenceReader>& reader,
                                            const avm::AVMOptions& options = {}) {
    std::vector<avm::AVMPixelBufferRef> pictures;
    auto outputs = reader->unattachedReaderOutputForMediaType(avm::kAVMMediaTypeVideo, options);
    if (outputs.size() != 1 || !reader->addOutput(outputs[0])) return pictures;
    while (auto buffer = outputs[0]->nextMediaBuffer())
        pictures.push_back(std::static_pointer_cast<avm::AVMFoundationMediaBuffer>(buffer)->imageBuffer());
    return pictures;
}

TEST(CodexReader, ReadsFrameByFrameWithThePlainFramesPixels) {
    TemporaryFolder root;
    const Clip clip = writeClip(root.path(), 5, "arx");  // lower case counts
    auto codex = HDEMediaURLReader::mediaFileReaderWithMediaVolumeAtURL(root / "codex");
    ASSERT_NE(codex, nullptr);
    auto plain = ARRMediaURLReader::mediaFileReaderWithMediaVolumeAtURL(root / "plain");
    ASSERT_NE(plain, nullptr);
    EXPECT_EQ(HDEMediaURLReader::mediaFileReaderWithMediaVolumeAtURL(root / "plain"), nullptr);
    EXPECT_EQ(ARRMediaURLReader::mediaFileReaderWithMediaVolumeAtURL(root / "codex"), nullptr);

    const auto range = codex->timeRangeOfFirstTrackWithMediaType(avm::kAVMMediaTypeVideo, {});
    ASSERT_TRUE(range.isValid());
    EXPECT_DOUBLE_EQ(avm::AVMTimeGetSeconds(range.duration), 5.0 / 24.0);

    const auto a = readAll(codex);
    const auto b = readAll(plain);
    ASSERT_EQ(a.size(), 5u);
    ASSERT_EQ(b.size(), 5u);
    for (std::size_t i = 0; i < a.size(); ++i) EXPECT_TRUE(samePixels(a[i], b[i])) << "frame " << i;

    const auto essences = codex->mediaEssencesOfType(avm::kAVMMediaTypeVideo, {});
    ASSERT_EQ(essences.size(), 1u);
    EXPECT_EQ(dynamic_cast<ARRVideoMediaEssence*>(essences[0].get())->nativeDimensions(), (avm::AVMSize{kWidth, kHeight}));

    auto volume = HDEVolume::volumeForURL(root / "codex");
    ASSERT_NE(volume, nullptr);
    EXPECT_FALSE(avm::AVMFrameDimensionsAreValid(volume->cachedFrameSize()));
    EXPECT_EQ(volume->nativeDimensions(), (avm::AVMSize{kWidth, kHeight}));
    EXPECT_EQ(HDEVolume::volumeForURL(root / "plain"), nullptr);
}

TEST(CodexReader, DamagedFirstFrameGivesNoRateAndNoDecodeQueue) {
    TemporaryFolder root;
    const Clip clip = writeClip(root.path(), 3);
    std::vector<std::uint8_t> arx = testsupport::readBytes(clip.arx[0]);
    for (std::size_t i = 4096 + 40; i < arx.size(); i += 7) arx[i] ^= 0x5A;
    testing::writeFile(clip.arx[0], arx);

    auto reader = HDEMediaURLReader::mediaFileReaderWithMediaVolumeAtURL(root / "codex");
    ASSERT_NE(reader, nullptr);
    EXPECT_FALSE(reader->timeRangeOfFirstTrackWithMediaType(avm::kAVMMediaTypeVideo, {}).isValid());
    EXPECT_EQ(reader->volumeFrameRateFromMetadata(), 0u);
    auto outputs = reader->unattachedReaderOutputForMediaType(avm::kAVMMediaTypeVideo, {});
    ASSERT_EQ(outputs.size(), 1u);
    auto* output = dynamic_cast<HDEVideoMediaReaderOutput*>(outputs[0].get());
    ASSERT_NE(output, nullptr);
    EXPECT_EQ(output->decodeQueue(), nullptr);
    // Its first frame does not convert, which ends the reading.
    ASSERT_TRUE(reader->addOutput(outputs[0]));
    EXPECT_EQ(outputs[0]->nextMediaBuffer(), nullptr);
    EXPECT_TRUE(outputs[0]->readingHasEnded());
}

}  // namespace
}  // namespace rawbench
