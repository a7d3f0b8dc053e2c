#pragma once
// Shared pieces of the playback tests: a temporary folder, generated image sequences,
// hand-made frames in a real track pipeline, recording delegates and a simulated display
// clock.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <optional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "mediorb/testmedia/MediaGenerator.hpp"
#include "mediorb/testmedia/TestPattern.hpp"
#include "outside/Crossconst/OptionKeys.hpp"
#include "outside/QuillonAVMediaFoundation/AVMAssetTrack.hpp"
#include "outside/QuillonAVMediaFoundation/AVMAssetTrackIOPipeline.hpp"
#include "outside/QuillonAVMediaFoundation/AVMAssetTrackReader.hpp"
#include "outside/QuillonAVMediaFoundation/AVMImage.hpp"
#include "outside/QuillonAVMediaFoundation/AVMPixelFormat.hpp"
#include "outside/QuillonAVMediaFoundation/AVMVideoMediaFrame.hpp"
#include "outside/QuillonAVMediaFoundation/AVMVideoPlaybackDataSource.hpp"
#include "outside/foundation/SerialQueue.hpp"
#include "playback/AVPVideoFramePlayer.hpp"
#include "playback/AVPVideoPlayerProtocol.hpp"

namespace mediorb::playbacktests {

namespace avm = outside::QuillonAVMediaFoundation;
namespace fs = std::filesystem;

class TempFolder {
public:
    TempFolder() {
        std::random_device random;
        path_ = fs::temp_directory_path() / ("playback-tests-" + std::to_string(random()) + std::to_string(::getpid()));
        fs::create_directories(path_);
    }
    ~TempFolder() {
        std::error_code ignored;
        fs::remove_all(path_, ignored);
    }
    const fs::path& path() const { return path_; }

private:
    fs::path path_;
};

// Waits for work on the player's and reader's queues; never a pacing wait.
inline bool waitUntil(const std::function<bool()>& condition, std::chrono::milliseconds limit = std::chrono::seconds(10)) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (!condition()) {
        if (std::chrono::steady_clock::now() > end) return false;
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    return true;
}

// Refreshes (`refresh` shows one refresh and moves the clock on) until the frame player
// can begin playback, giving its queues time between refreshes to find the first frame;
// false when it cannot within the limit (a loaded machine may need many refreshes).
inline bool refreshUntilPlayerCanBegin(const AVPVideoFramePlayer& player, const std::function<void()>& refresh,
                                       std::chrono::milliseconds limit = std::chrono::seconds(30)) {
    return waitUntil(
        [&] {
            if (player.playerCanBeginPlayback()) return true;
            refresh();
            waitUntil([&] { return player.firstTangibleFrameDisplayed(); }, std::chrono::milliseconds(20));
            return player.playerCanBeginPlayback();
        },
        limit);
}

// Frame `index` of the test pattern as a PNG file.
inline void writePngFrame(const fs::path& path, int index, int width = 64, int height = 36) {
    std::vector<std::uint8_t> rgb(static_cast<std::size_t>(width) * height * 3);
    testmedia::fillPatternRgb24(index, rgb.data(), width * 3, width, height);
    const auto image = avm::AVMImage::imageWithWidth(width, height, avm::kAVMPixelFormat24RGB, rgb.data());
    ASSERT_TRUE(image);
    const auto png = image->pngRepresentation();
    ASSERT_TRUE(png);
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(png->data()),
                                                static_cast<std::streamsize>(png->size()));
}

enum class SequenceKind { PNG, DPX };

// A numbered sequence "frame_000000.png" ...; the frame at `damaged` (when given) is a file
// that is not an image.
inline std::vector<fs::path> writeSequence(const fs::path& folder, int count, SequenceKind kind,
                                           std::optional<int> damaged = std::nullopt) {
    fs::create_directories(folder);
    std::vector<fs::path> urls;
    for (int i = 0; i < count; ++i) {
        char name[64];
        std::snprintf(name, sizeof name, "frame_%06d.%s", i, kind == SequenceKind::PNG ? "png" : "dpx");
        const fs::path path = folder / name;
        if (damaged && *damaged == i) {
            std::ofstream(path, std::ios::binary) << "SDPX but not really a picture";
        } else if (kind == SequenceKind::PNG) {
            writePngFrame(path, i);
        } else {
            testmedia::ImageOptions options;
            options.kind = testmedia::ImageKind::DPX;
            options.frameIndex = i;
            EXPECT_TRUE(testmedia::writeImageFrame(path, options).ok());
        }
        urls.push_back(path);
    }
    return urls;
}

// The pattern frame a decoded picture shows, read back through 24-bit RGB.
inline std::optional<int> patternFrameOf(const avm::AVMImageRef& image) {
    // The readers are asked for 24-bit RGB (kAVMFormatTypeKey) where a test reads pictures.
    if (!image || !image->isValid() || image->pixelFormat() != avm::kAVMPixelFormat24RGB) return std::nullopt;
    const auto& buffer = image->pixelBuffer();
    return testmedia::identifyPatternFrame(buffer->baseAddress(), static_cast<int>(buffer->bytesPerRow()), buffer->width(),
                                           buffer->height());
}

// A frame of a 30 fps track timed in seconds: frame i covers [i/30, (i+1)/30).
inline std::shared_ptr<avm::AVMVideoMediaFrame> secondsFrame(std::uint64_t index) {
    static const auto image = avm::AVMImage::imageWithWidth(2, 2, avm::kAVMPixelFormat32ARGB);
    return avm::AVMVideoMediaFrame::videoMediaFrameWithImage(image, avm::AVMTimeRangeMake(index, 1, avm::AVMTimeBaseMake(1, 30)));
}

// A real base pipeline whose start-up threshold is set by the test.
class ThresholdPipeline : public avm::AVMAssetTrackIOPipeline {
public:
    explicit ThresholdPipeline(std::uint64_t needed) : needed_(needed) {}
    std::uint64_t mediaFramesNeededForSmoothPlayback() const override { return needed_; }

private:
    std::uint64_t needed_;
};

// A 30 fps video track of `frames` frames starting at frame `first`, with its pipeline and a
// base reader (which moves its read head but decodes nothing: the test enqueues frames).
struct HandFedTrack {
    std::shared_ptr<avm::AVMAssetTrack> track;
    std::shared_ptr<avm::AVMAssetTrackIOPipeline> pipeline;

    HandFedTrack(std::uint64_t frames, std::uint64_t first = 0, std::uint64_t needed = 3, std::uint64_t limit = 8) {
        track = std::make_shared<avm::AVMAssetTrack>(avm::kAVMMediaTypeVideo, 0,
                                                     avm::AVMTimeRangeMake(first, frames, avm::AVMTimeBaseMake(1, 30)));
        track->setNaturalFrameRate(avm::AVMFramesPerSeconds{30000, 1000, 1000});
        pipeline = std::make_shared<ThresholdPipeline>(needed);
        pipeline->updateChannelMediaFrameLimit(limit);
        pipeline->setAssetTrack(track);
        pipeline->setTrackReader(avm::AVMAssetTrackReader::trackReaderWithAssetTrack(track, pipeline));
    }
    void enqueue(std::uint64_t from, std::uint64_t to) const {
        for (std::uint64_t i = from; i < to; ++i) pipeline->enqueueFrame(secondsFrame(i));
    }
};

// A reader of the hand-fed track that decodes, one frame per read on its read queue, the
// frame at its read head; each read waits for the test's leave unless the gate is open, so
// that a test can hold a read-ahead half done.
class GatedReader : public avm::AVMAssetTrackReader {
public:
    void readNextDataSegment() override {
        std::weak_ptr<avm::AVMAssetTrackReader> weak = weak_from_this();
        readQueue().async([weak] {
            if (const auto self = std::static_pointer_cast<GatedReader>(weak.lock()); self && !self->readOperationsHalted())
                self->readOne();
        });
    }
    void allow(int reads) {
        std::lock_guard guard(mutex_);
        permits_ += reads;
        changed_.notify_all();
    }
    void open() {
        std::lock_guard guard(mutex_);
        open_ = true;
        changed_.notify_all();
    }
    void close() {
        std::lock_guard guard(mutex_);
        open_ = false;
    }
    bool readWaiting() const {
        std::lock_guard guard(mutex_);
        return waiting_;
    }
    std::vector<std::uint64_t> delivered() const {
        std::lock_guard guard(mutex_);
        return delivered_;
    }
    std::uint64_t frames = 0;

protected:
    void readHeadRepositioned(std::uint64_t index) override {
        AVMAssetTrackReader::readHeadRepositioned(index);
        head_.store(index);
    }

private:
    void readOne() {
        {
            std::unique_lock lock(mutex_);
            waiting_ = true;
            changed_.wait(lock, [&] { return open_ || permits_ > 0; });
            waiting_ = false;
            if (!open_) --permits_;
        }
        const std::uint64_t index = head_.fetch_add(1);
        if (index >= frames) return;
        {
            std::lock_guard guard(mutex_);
            delivered_.push_back(index);
        }
        if (const auto delegate = frameManagementDelegate()) delegate->enqueueFrame(secondsFrame(index));
    }

    mutable std::mutex mutex_;
    std::condition_variable changed_;
    int permits_ = 0;
    bool open_ = false;
    bool waiting_ = false;
    std::atomic<std::uint64_t> head_{0};
    std::vector<std::uint64_t> delivered_;
};

// Puts a gated reader in place of a hand-fed track's reader; the gate opens again when it goes.
struct GatedFeed {
    std::shared_ptr<GatedReader> reader;
    GatedFeed(const HandFedTrack& feed, std::uint64_t frames) {
        reader = avm::AVMAssetTrackReader::trackReaderWithAssetTrack<GatedReader>(feed.track, feed.pipeline);
        reader->frames = frames;
        feed.pipeline->setTrackReader(reader);
        reader->open();
    }
    ~GatedFeed() { reader->open(); }
    GatedFeed(const GatedFeed&) = delete;
    GatedFeed& operator=(const GatedFeed&) = delete;
};

struct Shown {
    double inTime;
    bool buffering;
};

class RecordingRenderDelegate : public AVPVideoFrameRenderDelegate {
public:
    void requestedVideoFrame(const std::shared_ptr<avm::AVMVideoMediaFrame>& frame, bool showBufferingGraphic) override {
        std::lock_guard guard(mutex_);
        shown_.push_back(Shown{frame ? frame->naturalInTime() : -1.0, showBufferingGraphic});
    }
    std::vector<Shown> shown() const {
        std::lock_guard guard(mutex_);
        return shown_;
    }
    std::size_t count() const { return shown().size(); }
    void clear() {
        std::lock_guard guard(mutex_);
        shown_.clear();
    }

private:
    mutable std::mutex mutex_;
    std::vector<Shown> shown_;
};

class RecordingTimecodeDelegate : public AVPVideoTimecodeDelegate {
public:
    void asynchronuslyUpdateVideoFrameRenderedAtFrameNumber(std::uint64_t frameNumber, avm::AVMVideoFrameRate) override {
        std::lock_guard guard(mutex_);
        numbers_.push_back(frameNumber);
    }
    std::vector<std::uint64_t> numbers() const {
        std::lock_guard guard(mutex_);
        return numbers_;
    }

private:
    mutable std::mutex mutex_;
    std::vector<std::uint64_t> numbers_;
};

class CountingBufferingDelegate : public AVPVideoBufferingDelegate {
public:
    void bufferingHasCompleted() override { ++completed; }
    std::atomic<int> completed{0};
};

// A 60 Hz display clock that the test moves on by hand.
class SimulatedDisplayClock {
public:
    static constexpr std::uint64_t kRefresh = 16'666'667;  // ns
    explicit SimulatedDisplayClock(std::uint64_t start = 1'000'000'000'000ULL) : now_(start) {}
    avm::AVMDisplayTimeStamp stamp() const { return avm::AVMDisplayTimeStamp{now_, 1'000'000'000}; }
    void advance(std::uint64_t refreshes = 1) { now_ += refreshes * kRefresh; }
    void advanceSeconds(double seconds) { now_ += static_cast<std::uint64_t>(seconds * 1e9); }

private:
    std::uint64_t now_;
};

}  // namespace mediorb::playbacktests
