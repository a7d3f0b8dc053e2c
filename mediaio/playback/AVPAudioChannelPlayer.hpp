#pragma once
// Plays one audio channel of a track pipeline through its own output unit. The player is
// its own data source: every render call gathers, from the channel's decoded audio frames,
// the bytes of as many sample words as the unit asks for, walks from one frame to the
// next, hands every used-up frame back to the pipeline (which then reads one more), and
// turns the little-endian signed integer words into 32-bit float samples scaled by the
// volume, written to the first output buffer. A cycle is either fully played or silent:
// when the frames run out before the cycle is gathered, the cycle is silent, and so are
// the later ones until a seek makes a frame current again.
//
// Seeks find the channel frame that holds the time and start it at the word for that
// time; when the channel does not hold it, the track reader is repositioned, the channel
// emptied and the first frame that arrives played from its beginning. That wait for the
// first frame gives up after kFirstFrameWaitLimit, or when a newer seek or the player's
// end overtakes it.
//
// Words of 1 to 4 bytes are played; any other word size (0 included) plays silence.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

#include "outside/QuillonAVMediaFoundation/AVMAssetTrackChannel.hpp"
#include "outside/QuillonAVMediaFoundation/AVMAssetTrackIOPipeline.hpp"
#include "outside/QuillonAVMediaFoundation/AVMAudioMediaFrame.hpp"
#include "playback/AVPAudioPacketPlayer.hpp"

namespace outside::foundation {
class SerialQueue;
}

namespace mediorb {

class AVPAudioChannelPlayer : public AVPAudioPacketPlayer,
                              public outside::QuillonAVMediaFoundation::AVMAudioPlaybackDataSource {
public:
    using Channel = outside::QuillonAVMediaFoundation::AVMAssetTrackChannel;
    using Pipeline = outside::QuillonAVMediaFoundation::AVMAssetTrackIOPipeline;
    using AudioFrame = outside::QuillonAVMediaFoundation::AVMAudioMediaFrame;

    // Source bytes one render call gathers at most; larger requests are gathered in parts.
    static constexpr std::size_t kGatheringBufferBytes = 192000;
    static constexpr std::chrono::milliseconds kFirstFramePollInterval{100};
    static constexpr std::chrono::milliseconds kFirstFrameWaitLimit{5000};

    AVPAudioChannelPlayer();
    ~AVPAudioChannelPlayer() override;

    // A player set up through the packet player's factory, playing the channel; it is its
    // own data source when none is given.
    static std::shared_ptr<AVPAudioChannelPlayer> audioPlayerWithPlaybackDataSource(
        const std::shared_ptr<DataSource>& dataSource, const StreamDescription& audioOutputStreamDescription,
        const WordDescription& wordDescriptionOfDataToPlay, const std::shared_ptr<Channel>& channel);

    // AVMAudioPlaybackDataSource
    bool suppressPlayback() const override { return pauseRendering(); }
    void populateAudioDataBuffers(outside::QuillonAVMediaFoundation::AVMAudioBufferList* bufferList,
                                  const outside::QuillonAVMediaFoundation::AVMAudioTimeStamp* timeStamp,
                                  std::uint32_t frameCount) override;
    void updateCurrentPlaybackPointToTimeStamp(double timeStamp) override;

    // Render hook: asks the channel for its first frame until one has been made current.
    void ensureAudioBufferIsConfigured() override;

    // Gives the current frame back to the pipeline (its supply point reset) and makes the
    // frame (or nothing) current.
    void makeAudioFrameCurrent(const std::shared_ptr<AudioFrame>& frame, std::uint64_t frameIndex);

    // The handler (when given) gets true once the seek has been started; the sound is in
    // place once the queued work has run.
    void updatePlaybackLocationToTimeStamp(double timeStamp, const std::function<void(bool)>& completionHandler) override;

    // Waits for the channel's first frame after a reposition and makes it current.
    void blah();

    // Local collection, filled only by these operations.
    void asynchronuslyAppendFramesForIndexes(const std::vector<std::uint64_t>& indexes);
    void asychronuslyAppendAllUnqueuedFramesToLocalBuffer();
    void attemptToSetInitialAudioFrame();
    std::vector<std::shared_ptr<AudioFrame>> localFrameBuffer() const;
    std::uint64_t indexOfFirstTangibleFrame() const { return indexOfFirstTangibleFrame_.load(); }

    std::uint64_t trackNumber() const { return trackNumber_.load(); }
    void setTrackNumber(std::uint64_t number) { trackNumber_.store(number); }
    std::shared_ptr<Channel> audioChannel() const { return audioChannel_.get(); }
    void setAudioChannel(std::shared_ptr<Channel> channel);
    std::shared_ptr<Pipeline> audioPipeline() const { return audioPipeline_.get(); }
    void setAudioPipeline(std::shared_ptr<Pipeline> pipeline);
    double lastRenderTime() const { return lastRenderTime_.load(); }
    std::shared_ptr<AudioFrame> currentFrame() const;
    std::uint64_t indexOfCurrentFrame() const;
    bool initialAudioFrameWasSet() const { return initialAudioFrameWasSet_.load(); }
    bool findingFirstTangibleFrame() const { return findingFirstTangibleFrame_.load(); }
    bool audioPopulationInProgress() const { return audioPopulationInProgress_.load(); }
    // Runs queued frame work (tests and teardown wait on it).
    outside::foundation::SerialQueue& frameRetrievalQueue() const { return *frameRetrievalQueue_; }

private:
    struct FoundFrame {
        std::shared_ptr<AudioFrame> frame;
        std::uint64_t index = kNone;
    };
    // The audio frame of the channel whose time range holds the time.
    FoundFrame audioFrameHoldingTime(double timeStamp) const;
    // Byte of the word for the time within the frame.
    std::size_t byteOffsetOfTimeInFrame(const AudioFrame& frame, double timeStamp) const;
    void makeFrameCurrentAtByte(const std::shared_ptr<AudioFrame>& frame, std::uint64_t index, std::size_t byte);
    void makeAudioFrameCurrentLocked(const std::shared_ptr<AudioFrame>& frame, std::uint64_t frameIndex);
    // Gathers up to total bytes into the gathering buffer, walking the frames.
    std::size_t gatherLocked(std::size_t total);
    // The bytes from the current frame's supply point to the end of the last frame read so
    // far, counted up to `enough`.
    std::size_t bytesReadLocked(std::size_t enough) const;
    // Passes over up to total bytes, never past the last frame read so far; how many.
    std::size_t passOverLocked(std::size_t total);
    std::int64_t pipelineIndexOfChannel();
    // Appends the audio frames not yet in the local collection, in the order given.
    void appendToLocalFrameBuffer(const std::vector<outside::QuillonAVMediaFoundation::AVMMediaFrameRef>& frames);
    void updatePipelineIndexOfChannel();

    std::atomic<std::uint64_t> trackNumber_{kNone};
    outside::QuillonAVMediaFoundation::AVMLocked<std::shared_ptr<Channel>> audioChannel_;
    outside::QuillonAVMediaFoundation::AVMLocked<std::shared_ptr<Pipeline>> audioPipeline_;
    std::atomic<std::int64_t> pipelineChannelIndex_{-1};
    std::atomic<double> lastRenderTime_{0.0};

    mutable std::mutex frameMutex_;  // the current frame, its index and the gathering buffer
    std::shared_ptr<AudioFrame> currentFrame_;
    std::uint64_t indexOfCurrentFrame_ = kNone;
    std::vector<std::uint8_t> gatheringBuffer_;

    std::atomic<bool> initialAudioFrameWasSet_{false};
    std::atomic<bool> findingFirstTangibleFrame_{false};
    std::atomic<bool> audioPopulationInProgress_{false};
    // Set while paused: the next played cycle passes over the sound the output's queue
    // would still be playing when it is heard (the picture starts at once).
    std::atomic<bool> catchUpWithPicture_{true};
    std::size_t catchUpBytes_ = 0;  // what is still to be passed over (under frameMutex_)
    int catchUpCycles_ = 0;         // the silent cycles it waited for the frames so far
    static constexpr int kCatchUpCycles = 100;
    std::atomic<std::uint64_t> seekGeneration_{0};
    std::atomic<bool> ending_{false};

    mutable std::mutex localMutex_;
    std::vector<std::shared_ptr<AudioFrame>> localFrameBuffer_;
    std::atomic<std::uint64_t> indexOfFirstTangibleFrame_{kNone};

    std::unique_ptr<outside::foundation::SerialQueue> frameRetrievalQueue_;
};

}  // namespace mediorb
