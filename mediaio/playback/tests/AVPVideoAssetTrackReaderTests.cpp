// The image-generator track reader over generated movies: each read hands the delegate
// the next frame's picture (checked against the test pattern and ffprobe's size), the
// read time moves on only when a picture was made, and readers without a track or a rate
// read nothing.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "outside/AVFoundation/AVAsset.hpp"
#include "outside/QuillonAVMediaFoundation/AVMFrameRate.hpp"
#include "outside/QuillonAVMediaFoundation/AVMImage.hpp"
#include "outside/QuillonAVMediaFoundation/AVMPixelFormat.hpp"
#include "outside/QuillonAVMediaFoundation/AVMTimeRange.hpp"
#include "outside/QuillonAVMediaFoundation/AVMVideoMediaFrame.hpp"
#include "playback/AVPVideoAssetTrackReader.hpp"
#include "playback/tests/AppleAssetFixtures.hpp"
#include "testsupport/FFprobe.hpp"
#include "testsupport/TemporaryFolder.hpp"

namespace mediorb {
namespace {

namespace avm = outside::QuillonAVMediaFoundation;
namespace avf = outside::AVFoundation;
namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Collects what the reader enqueues.
class FrameCollector final : public avm::AVMAssetTrackFrameManagementDelegate {
public:
    void enqueueFrame(const std::shared_ptr<avm::AVMMediaFrame>& frame) override {
        std::lock_guard lock(mutex_);
        frames_.push_back(std::dynamic_pointer_cast<avm::AVMVideoMediaFrame>(frame));
        arrived_.notify_all();
    }
    void enqueueFrame(const std::shared_ptr<avm::AVMMediaFrame>& frame, std::int64_t,
                      const std::function<void(bool)>& completionBlock) override {
        enqueueFrame(frame);
        if (completionBlock) completionBlock(true);
    }
    // Waits, with a bound generous for a loaded machine, until `count` frames are in.
    bool waitForFrames(std::size_t count) {
        std::unique_lock lock(mutex_);
        return arrived_.wait_for(lock, 30s, [&] { return frames_.size() >= count; });
    }
    std::vector<std::shared_ptr<avm::AVMVideoMediaFrame>> frames() {
        std::lock_guard lock(mutex_);
        return frames_;
    }

private:
    std::mutex mutex_;
    std::condition_variable arrived_;
    std::vector<std::shared_ptr<avm::AVMVideoMediaFrame>> frames_;
};

avf::AVAssetTrackRef firstVideoTrack(const avf::AVAssetRef& asset) {
    if (!asset) return nullptr;
    const auto tracks = asset->tracksWithMediaType(avf::AVMediaTypeVideo);
    return tracks.empty() ? nullptr : tracks.front();
}

class AVPVideoAssetTrackReaderTest : public ::testing::Test {
protected:
    testsupport::TemporaryFolder folder_;
};

TEST_F(AVPVideoAssetTrackReaderTest, EachReadHandsTheNextPatternFrameAtItsTime) {
    for (const playbacktests::MovieCase movie : {playbacktests::MovieCase{"prores", false, {25, 1}, 3},
                                                 playbacktests::MovieCase{"h264", true, {25, 1}, 3}}) {
        SCOPED_TRACE(movie.name);
        const auto path = playbacktests::writeMovie(folder_.path(), movie, 0);
        const auto probe = testsupport::ffprobeJson(path, {"-select_streams", "v:0", "-show_streams", "-show_format"});
        ASSERT_TRUE(probe);
        const int width = (*probe)["streams"][0].value("width", 0);
        const int height = (*probe)["streams"][0].value("height", 0);
        const double duration = std::stod((*probe)["format"].value("duration", std::string("0")));

        auto asset = avf::AVAsset::assetWithURL(path);
        auto collector = std::make_shared<FrameCollector>();
        auto reader = AVPVideoAssetTrackReader::readerForAsset(firstVideoTrack(asset), avm::kAVMFrameRate25, collector);
        ASSERT_TRUE(reader && reader->imageGenerator());
        EXPECT_EQ(reader->readerAsset(), asset);
        EXPECT_EQ(reader->videoFPS(), avm::AVMFramesPerSecondsMakeWithFrameRate(avm::kAVMFrameRate25));
        EXPECT_NEAR(reader->frameDurationInSeconds(), 0.04, 1e-12);
        EXPECT_NEAR(reader->trackDurationInSeconds(), duration, 0.01);
        EXPECT_EQ(reader->nextFrameTimeStampToRead(), 0.0);

        for (int i = 0; i < movie.frames; ++i) {
            reader->readNextDataSegment();
            ASSERT_TRUE(collector->waitForFrames(static_cast<std::size_t>(i) + 1));
        }
        const auto frames = collector->frames();
        ASSERT_EQ(frames.size(), static_cast<std::size_t>(movie.frames));
        for (int i = 0; i < movie.frames; ++i) {
            ASSERT_TRUE(frames[i] && frames[i]->coreVideoCapableImage());
            const auto& buffer = frames[i]->coreVideoCapableImage()->pixelBuffer();
            ASSERT_TRUE(buffer);
            EXPECT_EQ(buffer->pixelFormatType(), avm::kAVMPixelFormat32ARGB);
            EXPECT_EQ(buffer->width(), width);
            EXPECT_EQ(buffer->height(), height);
            EXPECT_EQ(playbacktests::patternFrameOfARGB(buffer), i);
            EXPECT_NEAR(frames[i]->naturalInTime(), 0.04 * i, 1e-9);
            EXPECT_NEAR(avm::AVMTimeRangeSecondsRepresented(frames[i]->timeRange()), 0.04, 1e-9);
        }
        EXPECT_NEAR(reader->nextFrameTimeStampToRead(), 0.04 * movie.frames, 1e-9);
        reader->haltReadOperations();
    }
}

TEST_F(AVPVideoAssetTrackReaderTest, AFailedPictureLeavesTheReadTimeWhereItWas) {
    // A movie whose coded pictures are overwritten: the generator cannot make a picture.
    const auto path = playbacktests::writeMovie(folder_.path(), {"damaged", false, {25, 1}, 3}, 0);
    std::ifstream in(path, std::ios::binary);
    auto bytes = std::make_shared<std::vector<std::uint8_t>>(std::istreambuf_iterator<char>(in),
                                                             std::istreambuf_iterator<char>());
    const char tag[] = {'m', 'd', 'a', 't'};
    const auto mdat = std::search(bytes->begin(), bytes->end(), std::begin(tag), std::end(tag));
    ASSERT_NE(mdat, bytes->end());
    const auto start = static_cast<std::size_t>(mdat - bytes->begin()) + 4;
    ASSERT_GE(start, 8u);
    std::uint32_t boxSize = 0;
    for (int k = 0; k < 4; ++k) boxSize = (boxSize << 8) | (*bytes)[start - 8 + k];
    ASSERT_GT(boxSize, 8u);
    std::fill_n(bytes->begin() + static_cast<std::ptrdiff_t>(start),
                std::min<std::size_t>(boxSize - 8, bytes->size() - start), 0);

    auto asset = avf::AVAsset::assetWithBytes(bytes);
    auto track = firstVideoTrack(asset);
    ASSERT_TRUE(track);
    auto collector = std::make_shared<FrameCollector>();
    auto reader = AVPVideoAssetTrackReader::readerForAsset(track, avm::kAVMFrameRate25, collector);
    ASSERT_TRUE(reader->imageGenerator());
    reader->readNextDataSegment();
    // The generator answers on its one serial queue in the order asked: once a later
    // request of ours has been answered (and failed too), the read's answer is in.
    std::mutex mutex;
    std::condition_variable answered;
    std::optional<avf::AVAssetImageGeneratorResult> ours;
    reader->imageGenerator()->generateCGImagesAsynchronouslyForTimes(
        {avm::AVMTimeMake(0, 25)}, [&](avf::CMTime, avf::CGImageRef, avf::CMTime, avf::AVAssetImageGeneratorResult result,
                                       const std::optional<outside::foundation::Error>&) {
            std::lock_guard lock(mutex);
            ours = result;
            answered.notify_all();
        });
    {
        std::unique_lock lock(mutex);
        ASSERT_TRUE(answered.wait_for(lock, 30s, [&] { return ours.has_value(); }));
        EXPECT_EQ(*ours, avf::AVAssetImageGeneratorResult::Failed);
    }
    EXPECT_EQ(reader->nextFrameTimeStampToRead(), 0.0);
    EXPECT_TRUE(collector->frames().empty());
    reader->haltReadOperations();
}

TEST_F(AVPVideoAssetTrackReaderTest, WithoutTrackOrRateTheReaderReadsNothing) {
    const auto path = playbacktests::writeMovie(folder_.path(), {"plain", false, {25, 1}, 3}, 0);
    auto asset = avf::AVAsset::assetWithURL(path);
    auto collector = std::make_shared<FrameCollector>();
    for (const auto& reader : {AVPVideoAssetTrackReader::readerForAsset(nullptr, avm::kAVMFrameRate25, collector),
                               AVPVideoAssetTrackReader::readerForAsset(firstVideoTrack(asset), 0, collector)}) {
        ASSERT_TRUE(reader);
        EXPECT_FALSE(reader->imageGenerator());
        reader->readNextDataSegment();
        EXPECT_EQ(reader->nextFrameTimeStampToRead(), 0.0);
    }
    EXPECT_TRUE(collector->frames().empty());
}

TEST(AVPVideoAssetTrackReaderPixels, PicturesAreCopiedIntoOpaqueARGB) {
    // Rows of a wider buffer than the picture: only the picture's bytes are copied.
    std::vector<std::uint8_t> bytes(3 * 40, 0x11);
    for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<std::uint8_t>(i);
    auto source = avm::AVMPixelBuffer::createWithBytes(5, 3, avm::kAVMPixelFormatDefinition32ARGB, bytes.data(), 40);
    ASSERT_TRUE(source);
    const auto copy = AVPVideoAssetTrackReader::pixelBufferFromCGImage(source);
    ASSERT_TRUE(copy);
    EXPECT_NE(copy->baseAddress(), source->baseAddress());
    EXPECT_EQ(copy->width(), 5);
    EXPECT_EQ(copy->height(), 3);
    EXPECT_EQ(copy->pixelFormatType(), avm::kAVMPixelFormat32ARGB);
    for (int y = 0; y < 3; ++y)
        for (int x = 0; x < 5; ++x) {
            const std::uint8_t* pixel = copy->baseAddress() + static_cast<std::size_t>(y) * copy->bytesPerRow() + x * 4;
            const std::uint8_t* from = bytes.data() + static_cast<std::size_t>(y) * 40 + x * 4;
            EXPECT_EQ(pixel[0], 0xFF);
            EXPECT_EQ(std::memcmp(pixel + 1, from + 1, 3), 0);
        }
    // Nothing to copy, and pictures of another layout, give no buffer.
    EXPECT_FALSE(AVPVideoAssetTrackReader::pixelBufferFromCGImage(nullptr));
    EXPECT_FALSE(AVPVideoAssetTrackReader::pixelBufferFromCGImage(
        avm::AVMPixelBuffer::createWithFourCC(4, 2, avm::kAVMPixelFormat2vuy)));
}

}  // namespace
}  // namespace mediorb
