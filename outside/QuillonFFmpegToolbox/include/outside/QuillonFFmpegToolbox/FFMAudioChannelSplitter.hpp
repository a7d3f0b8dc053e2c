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
// file is.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>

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
    const std::int64_t audioChannelIndex_;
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

    // One pipeline per channel of the audio track's stream, keyed by channel from 0, each
    // with its reader configured on the file; the track's channel registry then holds
    // the same keys. The track's natural frame rate becomes one frame per sample when it
    // has none, so a reader can be moved to a sample. Empty when the track is not an
    // FFmpeg audio track or its stream cannot be opened and decoded.
    static std::map<std::int64_t, std::shared_ptr<FFMAudioChannelTrackIOPipeline>> channelPipelinesForAudioTrack(
        const std::shared_ptr<FFMAssetTrack>& track, const std::filesystem::path& url);
};

}  // namespace outside::QuillonFFmpegToolbox
