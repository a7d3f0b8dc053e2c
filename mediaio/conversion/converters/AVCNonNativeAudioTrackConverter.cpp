/*
 * Turns decoded float audio frames into PCM sample buffers and appends them to the writer input.
 * The channel count and rate come from the FFmpeg stream behind the pipeline; the output settings
 * and the sample descriptions are both built on them. Start times are counted from the samples
 * appended so far, not taken from the frames, so the output has no gaps where a frame is left out.
 */
#include "conversion/converters/AVCNonNativeAudioTrackConverter.hpp"

#include "outside/AVFoundation/AVAssetReader.hpp"
#include "outside/AVFoundation/AVAudioSettings.hpp"
#include "outside/QuillonAVMediaFoundation/AVMAudioMediaFrame.hpp"
#include "outside/QuillonFFmpegToolbox/FFMAssetFileIOPipeline.hpp"
#include "outside/foundation/Log.hpp"

namespace mediorb {

namespace avm = outside::QuillonAVMediaFoundation;
namespace avf = outside::AVFoundation;
namespace log = outside::foundation::log;

namespace {

// The track's channels and rate, from the stream its reader decodes.
std::optional<std::pair<std::uint32_t, double>> streamLayout(const AVCNonNativeMediaTrackConverter::AVMAssetTrackIOPipelineRef& pipeline) {
    auto ffmpeg = std::dynamic_pointer_cast<outside::QuillonFFmpegToolbox::FFMAssetTrackIOPipeline>(pipeline);
    auto reader = ffmpeg ? ffmpeg->ffmpegTrackReader() : nullptr;
    const AVStream* stream = reader ? reader->readerStream() : nullptr;
    // Layouts outside 1 to 64 channels or 1000 to 384000 Hz also count as unknown, so no settings
    // or timescales are built from them.
    if (!stream || !stream->codecpar) return std::nullopt;
    const int channels = stream->codecpar->ch_layout.nb_channels;
    const int rate = stream->codecpar->sample_rate;
    if (channels < 1 || channels > 64 || rate < 1000 || rate > 384000) return std::nullopt;
    return std::make_pair(static_cast<std::uint32_t>(channels), static_cast<double>(rate));
}

}  // namespace

std::optional<avm::AVMOptions> AVCNonNativeAudioTrackConverter::passThroughOutputSettings(
    const AVMAssetTrackIOPipelineRef& pipeline, const AVCMediaConversionOptionsPtr& options) const {
    const auto layout = streamLayout(pipeline);
    if (!layout || outputAudioFormat() != avf::kAudioFormatLinearPCM) return std::nullopt;
    auto usable = [](double rate) { return rate >= 1000 && rate <= 384000; };
    auto audio = options ? options->audioConversionOptions() : nullptr;
    const double asked = audio ? static_cast<double>(audio->convertedSampleRate()) : 0.0;
    // The first usable rate wins: with sampleRate() at its default 0.0, an asked 48000 is taken,
    // and a 44100 Hz track without either stays at 44100.
    const double rate = usable(sampleRate()) ? sampleRate() : usable(asked) ? asked : layout->second;
    avm::AVMOptions settings;
    settings.set(avf::AVFormatIDKey, static_cast<std::uint64_t>(avf::kAudioFormatLinearPCM));
    settings.set(avf::AVLinearPCMBitDepthKey, 32);
    settings.set(avf::AVLinearPCMIsFloatKey, true);
    settings.set(avf::AVLinearPCMIsBigEndianKey, false);
    settings.set(avf::AVSampleRateKey, rate);
    settings.set(avf::AVNumberOfChannelsKey, static_cast<std::int64_t>(layout->first));
    return settings;
}

avf::CMTime AVCNonNativeAudioTrackConverter::appendMediaFramesToTheWriterInput(const FrameBatch&, CMTimeRange) {
    // The invalid time tells the caller that nothing was appended.
    return avm::kAVMTimeInvalid;
}

avf::CMTime AVCNonNativeAudioTrackConverter::appendFullyProcessedMediaFramesToTheWriterInput(const FrameBatch& frames, CMTimeRange) {
    // Zero channels means the layout has not been read yet; it is looked up with the first batch
    // and kept for the rest of the track.
    if (channels_ == 0) {
        const auto layout = streamLayout(trackIOPipeline());
        if (!layout) return avm::kAVMTimeInvalid;
        channels_ = layout->first;
        sourceRate_ = layout->second;
    }
    auto input = assetWriterInput();
    CMTime result = avm::kAVMTimeInvalid;
    for (const auto& frame : frames) {
        auto* audio = dynamic_cast<avm::AVMAudioMediaFrame*>(frame.get());
        // An entry must hold one float for each channel, 8 bytes for stereo; a frame of another
        // layout would not fit the description below and is passed over.
        if (!audio || audio->bytesPerBufferEntry() != channels_ * sizeof(float) || audio->bufferEntries() == 0) continue;
        std::vector<std::uint8_t> bytes(audio->bufferEntries() * audio->bytesPerBufferEntry());
        audio->resetSupplyPoint();
        // The buffer shrinks to the bytes really supplied, so the entry count below follows the
        // data: 8192 bytes of stereo give 1024 entries.
        bytes.resize(audio->supplyAudioDataToBuffer(bytes.data(), bytes.size(), false));
        const auto entries = static_cast<std::int64_t>(bytes.size() / audio->bytesPerBufferEntry());
        auto description = std::make_shared<avf::CMFormatDescription>();
        description->mediaType = avf::kCMMediaType_Audio;
        description->mediaSubType = avf::kAudioFormatLinearPCM;
        avf::AudioStreamBasicDescription stream{};
        stream.sampleRate = sourceRate_;
        stream.formatID = avf::kAudioFormatLinearPCM;
        stream.formatFlags = avf::kAudioFormatFlagIsFloat | avf::kAudioFormatFlagIsPacked;
        // In interleaved PCM a packet is a single sample frame, so both sizes are equal.
        stream.bytesPerPacket = stream.bytesPerFrame = static_cast<std::uint32_t>(audio->bytesPerBufferEntry());
        stream.framesPerPacket = 1;
        stream.channelsPerFrame = channels_;
        stream.bitsPerChannel = 32;
        description->streamDescription = stream;
        // The frame starts after every sample written before it.
        const CMTime start = avm::AVMTimeMake(static_cast<std::int64_t>(samplesWritten()), static_cast<std::int32_t>(sourceRate_));
        avf::CMSampleTimingInfo timing{avm::AVMTimeMake(entries, static_cast<std::int32_t>(sourceRate_)), start, avm::kAVMTimeInvalid};
        auto sample = avf::CMSampleBuffer::sampleBufferWithAudio(std::move(bytes), entries, nullptr, description, timing);
        if (input && sample && input->appendSampleBuffer(sample)) {
            // The count moves on only after an accepted append; after 2048 samples at 48000 Hz the
            // next frame starts at 2048/48000 s.
            samplesWritten_ += static_cast<std::uint64_t>(entries);
            setTotalFramesConverted(totalFramesConverted() + static_cast<std::uint64_t>(entries));
        } else {
            log::error("audio sample append fail");
            continue;
        }
        // The start of the last appended frame is returned; it stays invalid when nothing in the
        // batch was appended, which ends the track in the base class's writeStage.
        result = start;
    }
    return result;
}

}  // namespace mediorb
