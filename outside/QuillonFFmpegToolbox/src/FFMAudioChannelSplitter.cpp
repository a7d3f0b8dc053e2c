/*
 * Turns interleaved float audio into one stream of 32-bit integer words per channel.
 * channelPipelinesForAudioTrack builds a pipeline and a reader of its own for each channel, all on
 * the same track and URL. A reader decodes whole interleaved frames on its queue and hands them to
 * its pipeline, which picks out its own channel, resamples it when the two rates differ, and
 * passes the word frame to the base class queue. The resampler and its running clock carry over
 * from frame to frame, so frames must arrive in playing order, and a jump in time starts both
 * again.
 */
#include "outside/QuillonFFmpegToolbox/FFMAudioChannelSplitter.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

extern "C" {
#include <libavformat/avformat.h>
#include <libavutil/channel_layout.h>
#include <libswresample/swresample.h>
}

#include "outside/QuillonAVMediaFoundation/AVMAssetTrackChannel.hpp"
#include "outside/foundation/Log.hpp"
#include "outside/foundation/SerialQueue.hpp"

namespace outside::QuillonFFmpegToolbox {

using namespace QuillonAVMediaFoundation;
namespace log = foundation::log;

// ---- FFMAudioChannelTrackReader --------------------------------------------------------

void FFMAudioChannelTrackReader::readNextDataSegment() {
    // The queued block holds only a weak pointer, so waiting work does not keep a discarded reader
    // alive; it finds null and returns.
    std::weak_ptr<AVMAssetTrackReader> weak = weak_from_this();
    readQueue().async([weak] {
        auto self = std::static_pointer_cast<FFMAudioChannelTrackReader>(weak.lock());
        if (!self) return;
        auto pipeline = std::dynamic_pointer_cast<FFMAudioChannelTrackIOPipeline>(self->frameManagementDelegate());
        const auto channel = pipeline ? pipeline->audioChannel() : nullptr;
        if (!channel) return;
        // The halt flag and the limit are checked once per decoded batch, not per frame, so a
        // batch of several frames can carry the total past the limit. A batch that enqueues
        // nothing leaves the total as it was, and the loop simply decodes on.
        while (!self->readOperationsHalted() && channel->totalEnqueuedMediaFrames() < pipeline->channelMediaFrameLimit()) {
            const auto frames = self->nextDecodedAndTransformedFrames();
            if (frames.empty()) break;  // the end of the stream
            for (const auto& frame : frames) pipeline->enqueueFrame(frame);
        }
    });
}

// ---- FFMAudioChannelTrackIOPipeline ----------------------------------------------------

std::shared_ptr<AVMAssetTrackChannel> FFMAudioChannelTrackIOPipeline::audioChannel() const {
    const auto track = assetTrack();
    return track ? track->channelAtIndex(audioChannelIndex_) : nullptr;
}

std::shared_ptr<AVMAssetTrackReader> FFMAudioChannelTrackIOPipeline::unconfiguredTrackReaderForMediaType(
    AVMMediaType mediaType, const std::shared_ptr<AVMAssetTrack>& track,
    const std::shared_ptr<AVMAssetTrackFrameManagementDelegate>& delegate) {
    // Returning null for other media or track types is what makes channelPipelinesForAudioTrack
    // give up on a channel.
    if (mediaType != kAVMMediaTypeAudio || !std::dynamic_pointer_cast<FFMAssetTrack>(track)) return nullptr;
    return AVMAssetTrackReader::trackReaderWithAssetTrack<FFMAudioChannelTrackReader>(track, delegate);
}

void FFMAudioChannelTrackIOPipeline::enqueueFrame(const std::shared_ptr<AVMMediaFrame>& frame) {
    enqueueFrame(frame, audioChannelIndex_, nullptr);
}

// The index argument is ignored: a pipeline only ever takes the channel it was built for. Each
// path either calls the completion block itself or hands it to the base class.
void FFMAudioChannelTrackIOPipeline::enqueueFrame(const std::shared_ptr<AVMMediaFrame>& frame, std::int64_t,
                                                  const std::function<void(bool)>& completionBlock) {
    const auto audio = std::dynamic_pointer_cast<AVMAudioMediaFrame>(frame);
    // The channel count comes from the entry size: 24 bytes per entry over 4 bytes per float gives
    // 6 channels. A frame that is not audio gives 0 and is turned down below.
    const std::size_t channels = audio ? audio->bytesPerBufferEntry() / sizeof(float) : 0;
    const auto samples = audio ? FFMAudioChannelSplitter::channelSamplesOfInterleavedFloatFrame(
                                     *audio, channels, static_cast<std::size_t>(audioChannelIndex_))
                               : std::nullopt;
    if (!samples) {
        if (completionBlock) completionBlock(false);
        return;
    }
    // A rate of 0 on either side means no conversion, so samples then keep the source's time
    // range. 44100 to 48000 resamples; 48000 to 48000 does not.
    const bool resampling = sourceRate_ > 0 && outputRate_ > 0 && sourceRate_ != outputRate_;
    const auto own = resampling ? resampledFrame(*samples, *audio)
                                : FFMAudioChannelSplitter::wordFrameOfSamples(*samples, audio->timeRange());
    // A resampler keeps a few samples back at first: nothing to enqueue yet.
    if (!own) {
        if (completionBlock) completionBlock(resampling);
        return;
    }
    // The call must name the base class, since a plain enqueueFrame would call this same method
    // again without end.
    AVMAssetTrackIOPipeline::enqueueFrame(own, audioChannelIndex_, completionBlock);
}

FFMAudioChannelTrackIOPipeline::~FFMAudioChannelTrackIOPipeline() { swr_free(&resampler_); }

// Negative rates become 0, which turns resampling off. Freeing the resampler makes resampledFrame
// build one for the new rates at its next frame and take its output position from that frame's
// time.
void FFMAudioChannelTrackIOPipeline::setSampleRates(int sourceRate, int outputRate) {
    std::lock_guard guard(resampleMutex_);
    sourceRate_ = std::max(0, sourceRate);
    outputRate_ = std::max(0, outputRate);
    swr_free(&resampler_);
}

// Output times are counted in samples made, not copied from the source, because the resampler
// returns uneven amounts; counting makes each frame start where the last one ended. A frame
// follows on if it starts within half a source sample, plus a microsecond, of the expected time:
// about 12 microseconds at 44100.
std::shared_ptr<AVMAudioMediaFrame> FFMAudioChannelTrackIOPipeline::resampledFrame(const std::vector<float>& samples,
                                                                                 const AVMAudioMediaFrame& source) {
    std::lock_guard guard(resampleMutex_);
    // Frames that do not follow on (a reader moved elsewhere) start the resampler afresh,
    // so nothing of the old place is heard at the new one.
    if (resampler_ && std::abs(source.naturalInTime() - expectedInTime_) > 0.5 / sourceRate_ + 1e-6) swr_free(&resampler_);
    if (!resampler_) {
        AVChannelLayout mono = AV_CHANNEL_LAYOUT_MONO;
        // Output settings come before input settings in this call. Both sides are mono float, as
        // the channel has already been picked out, so only the rate changes.
        if (swr_alloc_set_opts2(&resampler_, &mono, AV_SAMPLE_FMT_FLT, outputRate_, &mono, AV_SAMPLE_FMT_FLT, sourceRate_, 0,
                                nullptr) < 0 ||
            swr_init(resampler_) < 0) {
            // A resampler that failed to start must not stay behind, because a non-null pointer is
            // taken as ready for use on the next call.
            swr_free(&resampler_);
            return nullptr;
        }
        // A first frame at 0.5 seconds with an output rate of 48000 starts the count at sample
        // 24000.
        nextOutputSample_ = std::llround(source.naturalInTime() * outputRate_);
    }
    // Set before the early returns, so a frame that yields no output still counts as played and
    // the next one is not mistaken for a jump.
    expectedInTime_ = source.naturalOutTime();
    if (samples.empty() || samples.size() > static_cast<std::size_t>(INT32_MAX)) return nullptr;
    // This is an upper bound that includes samples still held inside the resampler, so the buffer
    // is cut to the real count after the conversion.
    const int room = swr_get_out_samples(resampler_, static_cast<int>(samples.size()));
    if (room <= 0) return nullptr;
    std::vector<float> out(static_cast<std::size_t>(room));
    auto* output = reinterpret_cast<std::uint8_t*>(out.data());
    const auto* input = reinterpret_cast<const std::uint8_t*>(samples.data());
    const int made = swr_convert(resampler_, &output, room, &input, static_cast<int>(samples.size()));
    if (made <= 0) return nullptr;
    out.resize(static_cast<std::size_t>(made));
    // In a time base of one over the output rate, a unit is one sample. The start is unsigned, so
    // a negative position is held at 0; without that, -480 would wrap to a huge time. The counter
    // itself keeps its negative value.
    const AVMTimeRange range = AVMTimeRangeMake(static_cast<std::uint64_t>(std::max<std::int64_t>(0, nextOutputSample_)),
                                                static_cast<std::uint64_t>(made), AVMTimeBaseMake(1, outputRate_));
    nextOutputSample_ += made;
    return FFMAudioChannelSplitter::wordFrameOfSamples(out, range);
}

// ---- FFMAudioChannelSplitter -----------------------------------------------------------

AVMAudioWordBasicDescription FFMAudioChannelSplitter::channelWordDescription() {
    return AVMAudioWordBasicDescription{0, 0, kBytesPerWord, 0};
}

// Scales by 2 to the 31st: 0.5 becomes 1073741824 and -1.0 becomes INT32_MIN. 1.0 would give
// 2147483648, one too many, and is held at INT32_MAX. The clamps come before the cast because
// casting an out-of-range double is undefined, and NaN or infinity becomes silence.
std::int32_t FFMAudioChannelSplitter::signedWordForSample(float sample) {
    if (!std::isfinite(sample)) return 0;
    const double scaled = std::nearbyint(static_cast<double>(sample) * 2147483648.0);
    if (scaled >= 2147483647.0) return INT32_MAX;
    if (scaled <= -2147483648.0) return INT32_MIN;
    return static_cast<std::int32_t>(scaled);
}

// Gives nothing if the channel is out of range, if the entry size does not match the channel
// count, or if the frame supplies fewer bytes than its entries need.
std::optional<std::vector<float>> FFMAudioChannelSplitter::channelSamplesOfInterleavedFloatFrame(AVMAudioMediaFrame& frame,
                                                                                               std::size_t channels,
                                                                                               std::size_t channel) {
    if (channels == 0 || channel >= channels || frame.bytesPerBufferEntry() != channels * sizeof(float)) return std::nullopt;
    const std::size_t entries = frame.bufferEntries();
    std::vector<std::uint8_t> interleaved(entries * frame.bytesPerBufferEntry());
    const std::size_t mark = frame.supplyPoint();
    const std::size_t copied = frame.supplyAudioDataToBuffer(interleaved.data(), interleaved.size(), false);
    // The read position is put back before the result is checked, so a short read leaves the frame
    // where it was too.
    frame.offsetAudioBufferToByteNumber(mark);
    if (copied != interleaved.size()) return std::nullopt;
    std::vector<float> samples(entries);
    // With two channels, channel 1 is read from byte offsets 4, 12 and 20. Copying bytes avoids
    // reading floats through a pointer into a byte buffer.
    for (std::size_t i = 0; i < entries; ++i)
        std::memcpy(&samples[i], interleaved.data() + (i * channels + channel) * sizeof(float), sizeof(float));
    return samples;
}

// Words are written low byte first whatever the host's byte order: 0x12345678 starts with 78, then
// 56. The caller must pass a range that matches the sample count, as it is not checked here.
std::shared_ptr<AVMAudioMediaFrame> FFMAudioChannelSplitter::wordFrameOfSamples(const std::vector<float>& samples,
                                                                               const AVMTimeRange& range) {
    std::vector<std::uint8_t> words(samples.size() * kBytesPerWord);
    for (std::size_t i = 0; i < samples.size(); ++i) {
        const auto word = static_cast<std::uint32_t>(signedWordForSample(samples[i]));
        for (std::size_t b = 0; b < kBytesPerWord; ++b) words[i * kBytesPerWord + b] = static_cast<std::uint8_t>(word >> (8 * b));
    }
    return AVMAudioMediaFrame::audioMediaFrameWithData(std::move(words), kBytesPerWord, range);
}

// Does the split without any rate change, keeping the source's time range; null means the split
// was refused.
std::shared_ptr<AVMAudioMediaFrame> FFMAudioChannelSplitter::channelFrameOfInterleavedFloatFrame(AVMAudioMediaFrame& frame,
                                                                                               std::size_t channels,
                                                                                               std::size_t channel) {
    const auto samples = channelSamplesOfInterleavedFloatFrame(frame, channels, channel);
    return samples ? wordFrameOfSamples(*samples, frame.timeRange()) : nullptr;
}

// The result is all or nothing: it holds channels 0 up to the count, or is empty if any one of
// them could not be opened.
std::map<std::int64_t, std::shared_ptr<FFMAudioChannelTrackIOPipeline>> FFMAudioChannelSplitter::channelPipelinesForAudioTrack(
    const std::shared_ptr<FFMAssetTrack>& track, const std::filesystem::path& url, int outputSampleRate) {
    std::map<std::int64_t, std::shared_ptr<FFMAudioChannelTrackIOPipeline>> made;
    if (!track || track->mediaType() != kAVMMediaTypeAudio) return made;
    auto pipelineForChannel = [&](std::int64_t channel) -> std::shared_ptr<FFMAudioChannelTrackIOPipeline> {
        auto pipeline = std::make_shared<FFMAudioChannelTrackIOPipeline>(channel);
        pipeline->setAssetTrack(track);
        // The pipeline is passed as the reader's delegate, which is how readNextDataSegment finds
        // its way back to the pipeline and its channel.
        auto reader = pipeline->unconfiguredTrackReaderForMediaType(track->mediaType(), track, pipeline);
        if (!reader) return nullptr;
        pipeline->setTrackReader(reader);
        reader->configureReaderWithVolumeAtURL(url, {}, nullptr);
        const auto ffmpeg = pipeline->ffmpegTrackReader();
        if (!ffmpeg || !ffmpeg->readerStream()) return nullptr;
        return pipeline;
    };
    auto closeAll = [&] {
        for (const auto& [channel, pipeline] : made) pipeline->closePipeline();
        made.clear();
    };

    // Channel 0 is opened first because its stream tells how many channels there are and at what
    // rate. The stream belongs to that reader, so both numbers are copied out before anything can
    // be closed.
    auto first = pipelineForChannel(0);
    if (!first) return made;
    made.emplace(0, first);
    const AVStream* stream = first->ffmpegTrackReader()->readerStream();
    int channels = stream->codecpar->ch_layout.nb_channels;
    const int rate = stream->codecpar->sample_rate;
    if (channels <= 0 || rate <= 0) {
        closeAll();
        return made;
    }
    // Every channel costs a reader of its own, so the count claimed by the file is capped before
    // the others are opened.
    if (channels > kMaximumChannels) {
        log::warning("audio stream of {} claims {} channels; the first {} are played", url.string(), channels, kMaximumChannels);
        channels = kMaximumChannels;
    }
    if (!AVMFramesPerSecondsIsValid(track->naturalFrameRate()))
        track->setNaturalFrameRate(AVMFramesPerSeconds{static_cast<std::uint64_t>(rate), 1, 1});
    for (int channel = 1; channel < channels; ++channel) {
        auto pipeline = pipelineForChannel(channel);
        if (!pipeline) {
            closeAll();
            return made;
        }
        made.emplace(channel, std::move(pipeline));
    }
    for (const auto& [channel, pipeline] : made) {
        pipeline->setSampleRates(rate, outputSampleRate);
        track->channelAtIndex(channel);
    }
    return made;
}

}  // namespace outside::QuillonFFmpegToolbox
