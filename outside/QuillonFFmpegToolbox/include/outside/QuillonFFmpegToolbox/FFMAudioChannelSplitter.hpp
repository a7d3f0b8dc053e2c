#pragma once
// Sound from the FFmpeg track readers arrives as interleaved 32-bit float frames in
// channel 0 of its track, while a channel player plays little-endian signed integer
// words of one channel. A channel pipeline bridges the two for one channel of a track:
// its own reader decodes the track's stream, and every decoded frame is cut down to the
// channel's samples as signed 32-bit words and enqueued in the track channel of that
// number. Every channel has a reader of its own, so a seek by one channel's player
// moves that channel's reader alone and never takes frames from under its siblings.
//
// The reader of a channel pipeline reads ahead until its channel holds the pipeline's
// frame limit (or the stream ends), so the memory held stays bounded however long the
// file is. Sound at another rate than the one its players play at is resampled here.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "outside/QuillonAVMediaFoundation/AVMAudioMediaFrame.hpp"
#include "outside/QuillonAVMediaFoundation/AVMAudioPlaybackDataSource.hpp"
#include "outside/QuillonFFmpegToolbox/FFMAssetFileIOPipeline.hpp"

namespace outside::QuillonFFmpegToolbox {

class FFMAudioChannelTrackReader : public FFMAssetTrackReader {
public:
    // On the read queue: decodes and hands over frames until the pipeline's channel holds
    // the frame limit or the stream ends.
    void readNextDataSegment() override;
};

class FFMAudioChannelTrackIOPipeline : public FFMAssetTrackIOPipeline {
public:
    explicit FFMAudioChannelTrackIOPipeline(std::int64_t audioChannelIndex) : audioChannelIndex_(audioChannelIndex) {}
    ~FFMAudioChannelTrackIOPipeline() override;

    // The rate of the stream and the rate the channel's frames are made at; frames of a
    // source at another rate are resampled (their times then count samples of the output
    // rate). 0 for either keeps the source's samples as they are. Set before reading.
    void setSampleRates(int sourceRate, int outputRate);
    int outputSampleRate() const { return outputRate_; }

    // The channel of the track this pipeline fills (also the channel of the stream).
    std::int64_t audioChannelIndex() const { return audioChannelIndex_; }
    std::shared_ptr<QuillonAVMediaFoundation::AVMAssetTrackChannel> audioChannel() const;

    std::shared_ptr<QuillonAVMediaFoundation::AVMAssetTrackReader> unconfiguredTrackReaderForMediaType(
        QuillonAVMediaFoundation::AVMMediaType mediaType, const std::shared_ptr<QuillonAVMediaFoundation::AVMAssetTrack>& track,
        const std::shared_ptr<QuillonAVMediaFoundation::AVMAssetTrackFrameManagementDelegate>& delegate) override;

    // Interleaved float frames become frames of this pipeline's channel, whatever channel
    // index the reader names; anything else is refused.
    void enqueueFrame(const std::shared_ptr<QuillonAVMediaFoundation::AVMMediaFrame>& frame) override;
    void enqueueFrame(const std::shared_ptr<QuillonAVMediaFoundation::AVMMediaFrame>& frame, std::int64_t channelIndex,
                      const std::function<void(bool)>& completionBlock) override;

private:
    // The channel's samples at the output rate; nullptr while the resampler holds them.
    std::shared_ptr<QuillonAVMediaFoundation::AVMAudioMediaFrame> resampledFrame(
        const std::vector<float>& samples, const QuillonAVMediaFoundation::AVMAudioMediaFrame& source);

    const std::int64_t audioChannelIndex_;
    int sourceRate_ = 0;
    int outputRate_ = 0;
    std::mutex resampleMutex_;
    ::SwrContext* resampler_ = nullptr;
    double expectedInTime_ = 0.0;     // where the next source frame starts when nothing was skipped
    std::int64_t nextOutputSample_ = 0;
};

class FFMAudioChannelSplitter {
public:
    static constexpr std::size_t kBytesPerWord = 4;
    // Channels played from one stream at most; a stream claiming more plays its first ones.
    static constexpr int kMaximumChannels = 64;

    // The words the channel frames hold: signed 32-bit little-endian integers.
    static QuillonAVMediaFoundation::AVMAudioWordBasicDescription channelWordDescription();
    // A float sample (full scale -1..1) as a 32-bit word; beyond full scale it is clipped,
    // and a value that is not a number is silence.
    static std::int32_t signedWordForSample(float sample);
    // The channel's samples of an interleaved float frame of `channels` channels, as a
    // frame of 32-bit words over the same time range; nullptr when the frame does not
    // hold whole entries of that many channels or the channel is not among them. The
    // frame is read from its start; its supply point is left where it was.
    static std::shared_ptr<QuillonAVMediaFoundation::AVMAudioMediaFrame> channelFrameOfInterleavedFloatFrame(
        QuillonAVMediaFoundation::AVMAudioMediaFrame& frame, std::size_t channels, std::size_t channel);
    // The same samples as floats; nothing when the frame does not hold them.
    static std::optional<std::vector<float>> channelSamplesOfInterleavedFloatFrame(
        QuillonAVMediaFoundation::AVMAudioMediaFrame& frame, std::size_t channels, std::size_t channel);
    // Float samples as a frame of 32-bit words over the range.
    static std::shared_ptr<QuillonAVMediaFoundation::AVMAudioMediaFrame> wordFrameOfSamples(
        const std::vector<float>& samples, const QuillonAVMediaFoundation::AVMTimeRange& range);

    // One pipeline per channel of the audio track's stream, keyed by channel from 0, each
    // with its reader configured on the file and making frames at `outputSampleRate` (0:
    // the stream's rate); the track's channel registry then holds
    // the same keys. The track's natural frame rate becomes one frame per sample when it
    // has none, so a reader can be moved to a sample. Empty when the track is not an
    // FFmpeg audio track or its stream cannot be opened and decoded.
    static std::map<std::int64_t, std::shared_ptr<FFMAudioChannelTrackIOPipeline>> channelPipelinesForAudioTrack(
        const std::shared_ptr<FFMAssetTrack>& track, const std::filesystem::path& url, int outputSampleRate = 0);
};

}  // namespace outside::QuillonFFmpegToolbox
