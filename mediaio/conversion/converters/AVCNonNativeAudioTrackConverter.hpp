#pragma once
// The non-native audio track: the track reader's frames (interleaved 32-bit float) are
// written as linear PCM at the output sample rate, the writer input converting the samples. Each frame's presentation time is the
// number of samples written before it, at the source rate.

#include <atomic>
#include <cstdint>

#include "conversion/converters/AVCNonNativeMediaTrackConverter.hpp"

namespace mediorb {

class AVCNonNativeAudioTrackConverter : public AVCNonNativeMediaTrackConverter {
public:
    AVCNonNativeAudioTrackConverter() = default;

    // 'lpcm' is the only format written.
    std::uint32_t outputAudioFormat() const { return outputAudioFormat_.load(); }
    void setOutputAudioFormat(std::uint32_t format) { outputAudioFormat_.store(format); }
    double sampleRate() const { return sampleRate_.load(); }
    void setSampleRate(double rate) { sampleRate_.store(rate); }
    // Sample frames handed to the writer input.
    std::uint64_t samplesWritten() const { return samplesWritten_.load(); }

    CMTime appendFullyProcessedMediaFramesToTheWriterInput(const FrameBatch& frames, CMTimeRange validTimeRange) override;
    // Writes nothing.
    CMTime appendMediaFramesToTheWriterInput(const FrameBatch& frames, CMTimeRange validTimeRange) override;
    using AVCNonNativeMediaTrackConverter::appendMediaFramesToTheWriterInput;

protected:
    std::optional<outside::AVFoundation::AVMediaType> writerInputMediaType() const override {
        return outside::AVFoundation::AVMediaTypeAudio;
    }
    // 32-bit float linear PCM with the track's channels at the output rate (sampleRate when
    // set, else the audio options' converted rate when set, else the track's); none when the
    // track's channels and rate cannot be known.
    std::optional<outside::QuillonAVMediaFoundation::AVMOptions> passThroughOutputSettings(
        const AVMAssetTrackIOPipelineRef& pipeline, const AVCMediaConversionOptionsPtr& options) const override;

private:
    std::atomic<std::uint32_t> outputAudioFormat_{outside::AVFoundation::kAudioFormatLinearPCM};
    std::atomic<double> sampleRate_{0.0};
    std::atomic<std::uint64_t> samplesWritten_{0};
    double sourceRate_ = 0.0;  // write stage
    std::uint32_t channels_ = 0;
};

}  // namespace mediorb
