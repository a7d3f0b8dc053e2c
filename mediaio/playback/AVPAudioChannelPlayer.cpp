#include "playback/AVPAudioChannelPlayer.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <thread>

#include "outside/foundation/Executor.hpp"
#include "outside/foundation/Log.hpp"
#include "outside/foundation/SerialQueue.hpp"
#include "playback/AVPPlaybackFoundation.hpp"

namespace mediorb {

namespace avm = outside::QuillonAVMediaFoundation;
namespace log = outside::foundation::log;
using outside::foundation::SerialQueue;

namespace {

// Whole frames of the rate at the time (the frame-number function of the rate).
std::uint64_t frameNumberAtSecond(double seconds, const avm::AVMFramesPerSeconds& rate) {
    if (rate.frames == 0 || rate.realSeconds == 0 || !(seconds > 0.0) || !std::isfinite(seconds)) return 0;
    const double frames = std::floor(seconds * static_cast<double>(rate.frames) / static_cast<double>(rate.realSeconds));
    return frames >= 9.0e18 ? 0 : static_cast<std::uint64_t>(frames);
}

}  // namespace

AVPAudioChannelPlayer::AVPAudioChannelPlayer()
    : gatheringBuffer_(kGatheringBufferBytes), frameRetrievalQueue_(std::make_unique<SerialQueue>("audio ret queue")) {
    setSilencePlayback(false);
    setPauseRendering(true);
}

AVPAudioChannelPlayer::~AVPAudioChannelPlayer() {
    ending_.store(true);
    detachOutputUnit();
    log::debug("deleting audio channel player");
}

std::shared_ptr<AVPAudioChannelPlayer> AVPAudioChannelPlayer::audioPlayerWithPlaybackDataSource(
    const std::shared_ptr<DataSource>& dataSource, const StreamDescription& audioOutputStreamDescription,
    const WordDescription& wordDescriptionOfDataToPlay, const std::shared_ptr<Channel>& channel) {
    auto player = AVPAudioPacketPlayer::audioPlayerWithPlaybackDataSource<AVPAudioChannelPlayer>(
        dataSource, audioOutputStreamDescription, wordDescriptionOfDataToPlay);
    player->setAudioChannel(channel);
    if (!dataSource) player->setDataSource(player);
    return player;
}

void AVPAudioChannelPlayer::setAudioChannel(std::shared_ptr<Channel> channel) {
    audioChannel_.set(std::move(channel));
    updatePipelineIndexOfChannel();
}

void AVPAudioChannelPlayer::setAudioPipeline(std::shared_ptr<Pipeline> pipeline) {
    audioPipeline_.set(std::move(pipeline));
    updatePipelineIndexOfChannel();
}

void AVPAudioChannelPlayer::updatePipelineIndexOfChannel() {
    const auto channel = audioChannel();
    const auto pipeline = audioPipeline();
    const auto track = pipeline ? pipeline->assetTrack() : nullptr;
    std::int64_t index = -1;
    if (channel && track)
        for (const auto& [key, value] : track->channelRegistry())
            if (value == channel) index = key;
    pipelineChannelIndex_.store(index);
}

std::int64_t AVPAudioChannelPlayer::pipelineIndexOfChannel() {
    // The channel may have been registered with the track after both were set.
    if (pipelineChannelIndex_.load() < 0) updatePipelineIndexOfChannel();
    return pipelineChannelIndex_.load();
}

std::shared_ptr<AVPAudioChannelPlayer::AudioFrame> AVPAudioChannelPlayer::currentFrame() const {
    std::lock_guard guard(frameMutex_);
    return currentFrame_;
}

std::uint64_t AVPAudioChannelPlayer::indexOfCurrentFrame() const {
    std::lock_guard guard(frameMutex_);
    return indexOfCurrentFrame_;
}

void AVPAudioChannelPlayer::ensureAudioBufferIsConfigured() {
    if (initialAudioFrameWasSet_.load() || findingFirstTangibleFrame_.exchange(true)) return;
    const auto channel = audioChannel();
    if (!channel) {
        findingFirstTangibleFrame_.store(false);
        return;
    }
    channel->mediaFrameAtIndex(0, [this](const avm::AVMMediaFrameRef& found) {
        findingFirstTangibleFrame_.store(false);
        auto frame = std::dynamic_pointer_cast<AudioFrame>(found);
        if (!frame) return;
        std::lock_guard guard(frameMutex_);
        // A seek that made a frame current in the meantime wins.
        if (initialAudioFrameWasSet_.exchange(true)) return;
        makeAudioFrameCurrentLocked(frame, kNone);
    });
}

void AVPAudioChannelPlayer::makeAudioFrameCurrent(const std::shared_ptr<AudioFrame>& frame, std::uint64_t frameIndex) {
    std::lock_guard guard(frameMutex_);
    makeAudioFrameCurrentLocked(frame, frameIndex);
}

void AVPAudioChannelPlayer::makeAudioFrameCurrentLocked(const std::shared_ptr<AudioFrame>& frame, std::uint64_t frameIndex) {
    // Making the current frame current again keeps it in the channel: handing it back
    // would unlink it from the frames after it.
    if (currentFrame_ && currentFrame_ != frame) {
        currentFrame_->resetSupplyPoint();
        const auto pipeline = audioPipeline();
        const std::int64_t channelIndex = pipelineIndexOfChannel();
        if (pipeline && channelIndex >= 0) pipeline->asynchronuslyDequeueFrame(currentFrame_, channelIndex, true);
    }
    currentFrame_ = frame;
    indexOfCurrentFrame_ = frameIndex;
}

void AVPAudioChannelPlayer::makeFrameCurrentAtByte(const std::shared_ptr<AudioFrame>& frame, std::uint64_t index,
                                                   std::size_t byte) {
    std::lock_guard guard(frameMutex_);
    // Frames a forward seek skips are handed back too, so the pipeline reads on past them
    // instead of keeping them for ever.
    const auto channel = audioChannel();
    const auto pipeline = audioPipeline();
    const std::int64_t channelIndex = pipelineIndexOfChannel();
    if (frame && channel && pipeline && channelIndex >= 0) {
        for (const auto& earlier : channel->channelFrames()) {
            if (earlier == frame) break;
            if (earlier != currentFrame_) pipeline->asynchronuslyDequeueFrame(earlier, channelIndex, true);
        }
    }
    makeAudioFrameCurrentLocked(frame, index);
    if (frame) frame->offsetAudioBufferToByteNumber(byte);
    initialAudioFrameWasSet_.store(true);
    // Put at the picture's place: the output's queue is owed again.
    catchUpWithPicture_.store(true);
}

std::size_t AVPAudioChannelPlayer::bytesReadLocked(std::size_t enough) const {
    std::size_t ready = 0;
    for (auto frame = currentFrame_; frame && ready < enough; frame = std::dynamic_pointer_cast<AudioFrame>(frame->nextFrame())) {
        const std::size_t bytes = frame->bufferEntries() * frame->bytesPerBufferEntry();
        ready += bytes - std::min(bytes, frame->supplyPoint());
    }
    return ready;
}

std::size_t AVPAudioChannelPlayer::passOverLocked(std::size_t total) {
    std::size_t passed = 0;
    while (currentFrame_ && passed < total) {
        passed += currentFrame_->supplyAudioDataToBuffer(gatheringBuffer_.data(),
                                                         std::min(total - passed, gatheringBuffer_.size()), true);
        if (passed >= total) break;
        auto next = std::dynamic_pointer_cast<AudioFrame>(currentFrame_->nextFrame());
        if (!next) break;
        makeAudioFrameCurrentLocked(next, indexOfCurrentFrame_ == kNone ? kNone : indexOfCurrentFrame_ + 1);
    }
    return passed;
}

std::size_t AVPAudioChannelPlayer::gatherLocked(std::size_t total) {
    std::size_t got = 0;
    while (currentFrame_ && got < total) {
        got += currentFrame_->supplyAudioDataToBuffer(gatheringBuffer_.data() + got, total - got, true);
        if (got >= total) break;
        auto next = std::dynamic_pointer_cast<AudioFrame>(currentFrame_->nextFrame());
        const std::uint64_t nextIndex = indexOfCurrentFrame_ == kNone ? kNone : indexOfCurrentFrame_ + 1;
        makeAudioFrameCurrentLocked(next, next ? nextIndex : kNone);
    }
    return got;
}

void AVPAudioChannelPlayer::populateAudioDataBuffers(avm::AVMAudioBufferList* bufferList, const avm::AVMAudioTimeStamp* timeStamp,
                                                     std::uint32_t frameCount) {
    if (timeStamp && timeStamp->hostClockFrequency != 0) {
        const double now = static_cast<double>(timeStamp->hostTime) / static_cast<double>(timeStamp->hostClockFrequency);
        setRenderCycleDuration(now - lastRenderTime_.load());
        lastRenderTime_.store(now);
    }
    AVPPlaybackFoundation::silenceAllAudioBuffersInList(bufferList, frameCount);
    if (!bufferList) return;
    // Paused, nothing is consumed: the output plays out what it had queued, so the sound
    // still runs that far ahead of the picture when playing goes on, and owes nothing.
    if (pauseRendering()) return;
    if (audioPopulationInProgress_.exchange(true)) return;

    const std::uint64_t bytesPerWord = wordDescriptionOfDataToPlay().bytesPerWord;
    if (bytesPerWord < 1 || bytesPerWord > 4) {
        audioPopulationInProgress_.store(false);
        return;
    }
    float* out = nullptr;
    std::size_t outFrames = 0;
    if (bufferList->numberBuffers > 0 && bufferList->buffers && bufferList->buffers[0].data) {
        out = static_cast<float*>(bufferList->buffers[0].data);
        outFrames = std::min<std::size_t>(frameCount, bufferList->buffers[0].dataByteSize / sizeof(float));
    }
    const bool silent = silencePlayback();
    const double volume = audioVolume();
    const double fullScale = std::ldexp(1.0, static_cast<int>(8 * bytesPerWord - 1));
    const std::int64_t wrap = std::int64_t{1} << (8 * bytesPerWord);
    const std::size_t framesPerPart = kGatheringBufferBytes / bytesPerWord;

    bool complete = true;
    {
        std::lock_guard guard(frameMutex_);
        // Playing starts from a place the player was put at (the first frame, a seek): what
        // renders now is heard once the output's queue has played,
        // while the picture moves at once; the sound of that time is passed over, so that
        // the sound heard is that of the picture shown. The frames read so far may hold
        // less than that and the cycle's sound: then the cycle stays silent, passes over what it can (keeping a cycle's sound in hand, so
        // the reader's next frames follow on) and owes its own length too. The catching up
        // is bounded: past it the sound plays as it is, late rather than never.
        if (catchUpWithPicture_.exchange(false)) {
            const double latency = audioOutputUnit() ? audioOutputUnit()->outputLatencySeconds() : 0.0;
            const double rate = audioStreamSpecification().sampleRate;
            catchUpBytes_ = latency > 0.0 && latency < 2.0 && rate > 0.0 && std::isfinite(rate)
                                ? static_cast<std::size_t>(std::llround(latency * rate)) * bytesPerWord
                                : 0;
            catchUpCycles_ = 0;
        }
        if (catchUpBytes_ > 0) {
            const std::size_t cycle = std::size_t(frameCount) * bytesPerWord;
            const std::size_t ready = bytesReadLocked(catchUpBytes_ + cycle);
            if (ready >= catchUpBytes_ + cycle) {
                passOverLocked(catchUpBytes_);
                catchUpBytes_ = 0;
            } else if (++catchUpCycles_ < kCatchUpCycles) {
                const std::size_t owed = catchUpBytes_ + cycle;
                const std::size_t passed = ready > cycle ? passOverLocked(std::min(owed, ready - cycle)) : 0;
                catchUpBytes_ = owed - std::min(owed, passed);
                complete = false;
            } else {
                catchUpBytes_ = 0;
            }
        }
        for (std::size_t done = 0; complete && done < frameCount;) {
            const std::size_t part = std::min<std::size_t>(frameCount - done, framesPerPart);
            const std::size_t total = part * bytesPerWord;
            const std::size_t got = gatherLocked(total);
            if (got < total) {
                complete = false;
                break;
            }
            if (!silent && out) {
                const std::uint8_t* bytes = gatheringBuffer_.data();
                for (std::size_t i = 0; i < part && done + i < outFrames; ++i) {
                    std::uint32_t word = 0;
                    for (std::uint64_t b = 0; b < bytesPerWord; ++b)
                        word |= static_cast<std::uint32_t>(bytes[i * bytesPerWord + b]) << (8 * b);
                    std::int64_t value = word;
                    if (value & (wrap >> 1)) value -= wrap;
                    const float sample = static_cast<float>(value);
                    out[done + i] = static_cast<float>(static_cast<double>(sample) * volume / fullScale);
                }
            }
            done += part;
        }
    }
    audioPopulationInProgress_.store(false);
    // A cycle is fully played or silent: undo what earlier parts wrote.
    if (!complete && out) std::memset(out, 0, outFrames * sizeof(float));
}

AVPAudioChannelPlayer::FoundFrame AVPAudioChannelPlayer::audioFrameHoldingTime(double timeStamp) const {
    const auto channel = audioChannel();
    if (!channel || !std::isfinite(timeStamp)) return {};
    const auto frames = channel->channelFrames();
    for (std::size_t i = 0; i < frames.size(); ++i) {
        auto audio = std::dynamic_pointer_cast<AudioFrame>(frames[i]);
        if (audio && audio->naturalInTime() <= timeStamp && timeStamp < audio->naturalOutTime()) return {audio, i};
    }
    return {};
}

std::size_t AVPAudioChannelPlayer::byteOffsetOfTimeInFrame(const AudioFrame& frame, double timeStamp) const {
    const std::size_t bytes = frame.bufferEntries() * frame.bytesPerBufferEntry();
    const std::uint64_t word = wordDescriptionOfDataToPlay().bytesPerWord;
    const double offset = timeStamp - frame.naturalInTime();
    if (word == 0 || bytes == 0 || !(offset > 0.0)) return 0;
    const double rate = audioStreamSpecification().sampleRate;
    double byte = 0.0;
    if (rate > 0.0 && std::isfinite(rate)) {
        byte = std::floor(offset * rate + 1e-6) * static_cast<double>(word);
    } else {
        const double span = frame.naturalOutTime() - frame.naturalInTime();
        byte = span > 0.0 ? offset / span * static_cast<double>(bytes) : 0.0;
    }
    const std::size_t clamped = byte >= static_cast<double>(bytes) ? bytes : static_cast<std::size_t>(byte);
    return std::min(clamped - clamped % word, bytes);
}

void AVPAudioChannelPlayer::updatePlaybackLocationToTimeStamp(double timeStamp,
                                                              const std::function<void(bool)>& completionHandler) {
    const std::uint64_t generation = ++seekGeneration_;
    const std::weak_ptr<AVPAudioPacketPlayer> weak = weak_from_this();
    const FoundFrame found = audioFrameHoldingTime(timeStamp);
    if (found.frame) {
        const std::size_t byte = byteOffsetOfTimeInFrame(*found.frame, timeStamp);
        frameRetrievalQueue_->async([weak, found, byte] {
            if (auto self = std::static_pointer_cast<AVPAudioChannelPlayer>(weak.lock()))
                self->makeFrameCurrentAtByte(found.frame, found.index, byte);
        });
    } else {
        const auto pipeline = audioPipeline();
        const auto reader = pipeline ? pipeline->trackReader() : nullptr;
        const auto channel = audioChannel();
        // Nothing of the old position plays while the reader moves.
        makeFrameCurrentAtByte(nullptr, kNone, 0);
        if (reader && channel) {
            const auto track = pipeline->assetTrack();
            const std::uint64_t index = frameNumberAtSecond(timeStamp, track ? track->naturalFrameRate() : avm::AVMFramesPerSeconds{});
            reader->repositionReadHeadToFrameAtIndex(index, [weak, generation](bool) {
                auto self = std::static_pointer_cast<AVPAudioChannelPlayer>(weak.lock());
                if (!self || self->seekGeneration_.load() != generation) return;
                const auto pipeline = self->audioPipeline();
                const std::int64_t channelIndex = self->pipelineIndexOfChannel();
                if (!pipeline || channelIndex < 0) return;
                pipeline->asynchronuslyDequeueAllFramesFromChannelAtIndex(channelIndex, true, [weak](std::size_t) {
                    outside::foundation::globalQueue().async([weak] {
                        if (auto self = std::static_pointer_cast<AVPAudioChannelPlayer>(weak.lock())) self->blah();
                    });
                });
            });
        }
    }
    AVPPlayer::updatePlaybackLocationToTimeStamp(timeStamp, completionHandler);
}

void AVPAudioChannelPlayer::blah() {
    const std::uint64_t generation = seekGeneration_.load();
    const auto channel = audioChannel();
    if (!channel) return;
    const auto deadline = std::chrono::steady_clock::now() + kFirstFrameWaitLimit;
    while (true) {
        const auto frames = channel->channelFrames();
        if (!frames.empty()) {
            if (auto frame = std::dynamic_pointer_cast<AudioFrame>(frames.front())) {
                std::lock_guard guard(frameMutex_);
                if (seekGeneration_.load() != generation) return;
                frame->resetSupplyPoint();
                makeAudioFrameCurrentLocked(frame, 0);
                initialAudioFrameWasSet_.store(true);
                catchUpWithPicture_.store(true);
            }
            return;
        }
        if (ending_.load() || seekGeneration_.load() != generation) return;
        if (std::chrono::steady_clock::now() >= deadline) {
            log::warning("audio channel received no frame after repositioning; it stays silent");
            return;
        }
        std::this_thread::sleep_for(kFirstFramePollInterval);
    }
}

void AVPAudioChannelPlayer::updateCurrentPlaybackPointToTimeStamp(double timeStamp) {
    ++seekGeneration_;
    const FoundFrame found = audioFrameHoldingTime(timeStamp);
    if (!found.frame) return;
    const std::size_t byte = byteOffsetOfTimeInFrame(*found.frame, timeStamp);
    const std::weak_ptr<AVPAudioPacketPlayer> weak = weak_from_this();
    frameRetrievalQueue_->async([weak, found, byte] {
        if (auto self = std::static_pointer_cast<AVPAudioChannelPlayer>(weak.lock()))
            self->makeFrameCurrentAtByte(found.frame, found.index, byte);
    });
}

std::vector<std::shared_ptr<AVPAudioChannelPlayer::AudioFrame>> AVPAudioChannelPlayer::localFrameBuffer() const {
    std::lock_guard guard(localMutex_);
    return localFrameBuffer_;
}

void AVPAudioChannelPlayer::appendToLocalFrameBuffer(const std::vector<avm::AVMMediaFrameRef>& frames) {
    std::lock_guard guard(localMutex_);
    for (const auto& found : frames) {
        auto frame = std::dynamic_pointer_cast<AudioFrame>(found);
        if (frame && std::find(localFrameBuffer_.begin(), localFrameBuffer_.end(), frame) == localFrameBuffer_.end())
            localFrameBuffer_.push_back(frame);
    }
}

void AVPAudioChannelPlayer::asynchronuslyAppendFramesForIndexes(const std::vector<std::uint64_t>& indexes) {
    const std::weak_ptr<AVPAudioPacketPlayer> weak = weak_from_this();
    auto sorted = indexes;
    std::sort(sorted.begin(), sorted.end());
    frameRetrievalQueue_->async([weak, sorted] {
        auto self = std::static_pointer_cast<AVPAudioChannelPlayer>(weak.lock());
        const auto channel = self ? self->audioChannel() : nullptr;
        if (!channel) return;
        std::vector<avm::AVMMediaFrameRef> frames;
        for (const std::uint64_t index : sorted) frames.push_back(channel->mediaFrameAtIndex(static_cast<std::size_t>(index)));
        self->appendToLocalFrameBuffer(frames);
    });
}

void AVPAudioChannelPlayer::asychronuslyAppendAllUnqueuedFramesToLocalBuffer() {
    const std::weak_ptr<AVPAudioPacketPlayer> weak = weak_from_this();
    frameRetrievalQueue_->async([weak] {
        auto self = std::static_pointer_cast<AVPAudioChannelPlayer>(weak.lock());
        const auto channel = self ? self->audioChannel() : nullptr;
        if (!channel) return;
        self->appendToLocalFrameBuffer(channel->channelFrames());
    });
}

void AVPAudioChannelPlayer::attemptToSetInitialAudioFrame() {
    const auto channel = audioChannel();
    if (!channel || findingFirstTangibleFrame_.load() || channel->totalEnqueuedMediaFrames() < 20) return;
    if (findingFirstTangibleFrame_.exchange(true)) return;
    // The audio frame closest to index 0, no further than 20 frames in.
    const auto frames = channel->channelFrames();
    std::shared_ptr<AudioFrame> frame;
    std::uint64_t index = kNone;
    for (std::size_t i = 0; i < frames.size() && i <= 20 && !frame; ++i)
        if ((frame = std::dynamic_pointer_cast<AudioFrame>(frames[i]))) index = i;
    findingFirstTangibleFrame_.store(false);
    if (!frame) return;
    indexOfFirstTangibleFrame_.store(index);
    asychronuslyAppendAllUnqueuedFramesToLocalBuffer();
    const std::weak_ptr<AVPAudioPacketPlayer> weak = weak_from_this();
    frameRetrievalQueue_->async([weak, frame, index] {
        if (auto self = std::static_pointer_cast<AVPAudioChannelPlayer>(weak.lock())) self->makeFrameCurrentAtByte(frame, index, 0);
    });
}

}  // namespace mediorb
