#include "playback/AVPAssetPlayerAudioOutput.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "outside/QuillonAVMediaFoundation/AVMAudioConversions.hpp"
#include "outside/foundation/Log.hpp"
#include "playback/AVPAssetPlayer.hpp"
#include "playback/AVPAudioOutputUnit.hpp"

namespace mediorb {

namespace avf = outside::AVFoundation;
namespace avm = outside::QuillonAVMediaFoundation;

namespace {

// Channels and sample rate of an audio track, from its first description that has them.
std::pair<std::uint32_t, double> audioShapeOf(const avf::AVAssetTrack& track) {
    for (const auto& description : track.formatDescriptions())
        if (description && description->streamDescription)
            return {description->streamDescription->channelsPerFrame, description->streamDescription->sampleRate};
    return {0, 0.0};
}

// A player time in output frames; negative for a time that is not a number.
std::int64_t framesAt(double seconds, double rate) {
    if (!std::isfinite(seconds) || seconds < 0) return -1;
    return static_cast<std::int64_t>(std::llround(seconds * rate));
}

}  // namespace

std::unique_ptr<AVPAssetPlayerAudioOutput> AVPAssetPlayerAudioOutput::outputForPlayer(AVPAssetPlayer& player) {
    std::unique_ptr<AVPAssetPlayerAudioOutput> output(new AVPAssetPlayerAudioOutput(player));
    if (const auto item = player.currentItem(); item && item->asset()) {
        for (const auto& track : item->asset()->tracksWithMediaType(avf::AVMediaTypeAudio)) {
            const auto [channels, rate] = audioShapeOf(*track);
            if (channels > 0 && std::isfinite(rate) && rate >= 1000.0 && rate <= 768000.0) {
                output->sampleRate_ = rate;
                break;
            }
        }
    }
    const auto component = AVPAudioOutputComponents::findDefaultOutputComponent();
    if (!component) return nullptr;
    output->unit_ = component->newInstance();
    if (!output->unit_) return nullptr;
    auto format = avm::AVMAudioConversions::canonicalOSXAudioPlaybackStreamDescription();
    format.sampleRate = output->sampleRate_;
    format.channelsPerFrame = kOutputChannels;
    // The mix is stereo: the unit's two buffers are its left and right.
    output->unit_->setChannelPlacement({AVPAudioChannelPlacement::Kind::buffersAreChannels, 0, kOutputChannels});
    if (output->unit_->setStreamFormat(format) != kAVPAudioUnitErrNone || output->unit_->initialize() != kAVPAudioUnitErrNone ||
        output->unit_->setRenderCallback(&AVPAssetPlayerAudioOutput::renderCallback, output.get()) != kAVPAudioUnitErrNone ||
        output->unit_->start() != kAVPAudioUnitErrNone) {
        outside::foundation::log::warning("the platform player's audio output could not be set up");
        output->unit_->setRenderCallback(nullptr, nullptr);
        return nullptr;
    }
    return output;
}

AVPAssetPlayerAudioOutput::~AVPAssetPlayerAudioOutput() {
    if (!unit_) return;
    unit_->stop();
    // Waits for a cycle that runs now; none starts afterwards.
    unit_->setRenderCallback(nullptr, nullptr);
    std::lock_guard guard(mutex_);
    for (auto& track : tracks_)
        if (track.reader) track.reader->cancelReading();
}

std::int32_t AVPAssetPlayerAudioOutput::renderCallback(void* refCon, std::uint32_t*, const avm::AVMAudioTimeStamp*,
                                                       std::uint32_t, std::uint32_t frameCount,
                                                       avm::AVMAudioBufferList* ioData) {
    if (!refCon || !ioData) return kAVPAudioUnitErrNone;
    static_cast<AVPAssetPlayerAudioOutput*>(refCon)->render(frameCount, ioData);
    return kAVPAudioUnitErrNone;
}

void AVPAssetPlayerAudioOutput::render(std::uint32_t frameCount, avm::AVMAudioBufferList* ioData) {
    // Silence first: whatever is not played below stays silent.
    float* channels[kOutputChannels] = {nullptr, nullptr};
    std::uint32_t frames = frameCount;
    for (std::uint32_t i = 0; i < ioData->numberBuffers && ioData->buffers; ++i) {
        auto& buffer = ioData->buffers[i];
        if (!buffer.data) continue;
        std::memset(buffer.data, 0, buffer.dataByteSize);
        if (i < kOutputChannels) {
            channels[i] = static_cast<float*>(buffer.data);
            frames = std::min<std::uint32_t>(frames, buffer.dataByteSize / sizeof(float));
        }
    }
    if (!channels[1]) channels[1] = channels[0];
    if (!channels[0] || frames == 0) return;

    // The clock stands where the last cycle ended: a play since then starts from there.
    player_.audioOutputClockTick(clockNanoseconds());
    const float rate = player_.rate();
    const auto item = player_.currentItem();
    const double seconds = player_.currentSeconds();
    {
        std::lock_guard guard(mutex_);
        if (item != item_) useItem(item);
        if (rate == 0.0f || !item_) {
            leadFrames_ = -1;
            return;
        }
        if (rate < 0.0f) {
            leadFrames_ = -1;
            // Sound is not played backward: the cycle stays silent, but its length still
            // moves the player's time (back), and playing forward again finds its place anew.
            position_ = -1;
            framesRendered_ += frames;
        }
    }
    if (rate < 0.0f) {
        player_.audioOutputClockTick(clockNanoseconds());
        return;
    }
    {
        std::lock_guard guard(mutex_);
        if (leadFrames_ < 0) leadFrames_ = framesOfSoundOwedAtStart();
        const std::int64_t playing = framesAt(seconds, sampleRate_);
        const std::int64_t at = playing < 0 ? -1 : playing + leadFrames_;
        // A cycle a few frames off is the clock's rounding; further off, the player moved.
        constexpr std::int64_t kSlack = 2;
        if (at >= 0 && (position_ < 0 || std::llabs(at - position_) > kSlack)) {
            for (auto& track : tracks_) moveTrackTo(track, at);
            position_ = at;
        }
        const auto mix = item_->audioMix();
        const float volume = player_.volume();
        for (auto& track : tracks_) {
            float gain = 1.0f;
            for (const auto& parameter : mix)
                if (parameter.trackID == track.trackID) gain = parameter.volume;
            mixTrack(track, frames, gain * volume, channels);
        }
        position_ += frames;
        framesRendered_ += frames;
    }
    // The cycle's length moves the player's time on (and may end the item).
    player_.audioOutputClockTick(clockNanoseconds());
}

std::int64_t AVPAssetPlayerAudioOutput::framesOfSoundOwedAtStart() const {
    // Playing starts or goes on: what this cycle renders is heard only once the output's
    // queue ahead of it has played, while the picture moves at once. The sound of that
    // time is passed over, so that the sound heard is that of the picture shown; the
    // player's time stays that of the sound heard. A queue of two seconds or more is no
    // real one.
    const double latency = unit_ ? unit_->outputLatencySeconds() : 0.0;
    return latency > 0.0 && latency < 2.0 ? std::max<std::int64_t>(0, framesAt(latency, sampleRate_)) : 0;
}

std::uint64_t AVPAssetPlayerAudioOutput::clockNanoseconds() const {
    return static_cast<std::uint64_t>(std::llround(static_cast<double>(framesRendered_.load()) * 1e9 / sampleRate_));
}

void AVPAssetPlayerAudioOutput::useItem(const std::shared_ptr<AVPAssetPlayerItem>& item) {
    for (auto& track : tracks_)
        if (track.reader) track.reader->cancelReading();
    tracks_.clear();
    item_ = item;
    position_ = -1;
    if (!item_ || !item_->asset()) return;
    for (const auto& assetTrack : item_->asset()->tracksWithMediaType(avf::AVMediaTypeAudio)) {
        Track track;
        track.trackID = assetTrack->trackID();
        track.track = assetTrack;
        const auto [channels, rate] = audioShapeOf(*assetTrack);
        track.channels = channels;
        track.audible = channels > 0 && rate == sampleRate_ && assetTrack->isPlayable();
        if (channels > 0 && !track.audible)
            outside::foundation::log::info("audio track {} is not heard: {} Hz on a {} Hz output", track.trackID, rate,
                                           sampleRate_);
        tracks_.push_back(std::move(track));
    }
}

bool AVPAssetPlayerAudioOutput::restartTrack(Track& track) {
    if (track.reader) track.reader->cancelReading();
    track.reader.reset();
    track.output.reset();
    track.pending.clear();
    track.pendingAt = 0;
    track.nextFrame = 0;
    track.ended = true;
    if (!track.audible || !item_) return false;
    auto reader = avf::AVAssetReader::assetReaderWithAsset(item_->asset());
    if (!reader) return false;
    avm::AVMOptions settings;
    settings.set(avf::AVFormatIDKey, static_cast<std::uint64_t>(avf::kAudioFormatLinearPCM));
    settings.set(avf::AVLinearPCMIsFloatKey, true);
    settings.set(avf::AVLinearPCMBitDepthKey, static_cast<std::int64_t>(32));
    auto output = avf::AVAssetReaderTrackOutput::assetReaderTrackOutputWithTrack(track.track, settings);
    if (!output || !(*reader)->canAddOutput(output)) return false;
    (*reader)->addOutput(output);
    if (!(*reader)->startReading()) return false;
    track.reader = std::move(*reader);
    track.output = std::move(output);
    track.ended = false;
    return true;
}

void AVPAssetPlayerAudioOutput::moveTrackTo(Track& track, std::int64_t frame) {
    // Backwards, or never started: read again from the first frame.
    if (!track.reader || frame < track.nextFrame) {
        if (!restartTrack(track)) return;
    }
    // Skip what lies before the frame (buffered frames first).
    while (!track.ended && track.nextFrame < frame) {
        const std::int64_t have =
            static_cast<std::int64_t>((track.pending.size() - track.pendingAt) / track.channels);
        if (have > 0) {
            const std::int64_t skip = std::min(have, frame - track.nextFrame);
            track.pendingAt += static_cast<std::size_t>(skip) * track.channels;
            track.nextFrame += skip;
            continue;
        }
        mixTrack(track, 0, 0.0f, nullptr);  // refills pending
        if (track.pending.size() == track.pendingAt) break;
    }
}

void AVPAssetPlayerAudioOutput::mixTrack(Track& track, std::uint32_t frames, float gain, float* const* channels) {
    std::uint32_t done = 0;
    const std::uint32_t stride = track.channels;
    while (!track.ended && stride > 0) {
        if (track.pendingAt >= track.pending.size()) {
            track.pending.clear();
            track.pendingAt = 0;
            const auto sample = track.output ? track.output->copyNextSampleBuffer() : nullptr;
            if (!sample) {
                track.ended = true;
                break;
            }
            const auto bytes = sample->dataBytes();
            const std::size_t count = bytes.size() / sizeof(float) / stride * stride;
            track.pending.resize(count);
            if (count) std::memcpy(track.pending.data(), bytes.data(), count * sizeof(float));
            if (frames == 0) return;  // a refill only
            continue;
        }
        if (done >= frames) return;
        const std::size_t have = (track.pending.size() - track.pendingAt) / stride;
        const std::uint32_t take = static_cast<std::uint32_t>(std::min<std::size_t>(have, frames - done));
        const float* from = track.pending.data() + track.pendingAt;
        for (std::uint32_t f = 0; f < take; ++f) {
            const float left = from[f * stride];
            const float right = stride > 1 ? from[f * stride + 1] : left;
            channels[0][done + f] += left * gain;
            if (channels[1] != channels[0]) channels[1][done + f] += right * gain;
        }
        track.pendingAt += static_cast<std::size_t>(take) * stride;
        track.nextFrame += take;
        done += take;
    }
}

}  // namespace mediorb
