#pragma once
// Essences in FFmpeg's terms: what an FFmpeg stream holds or what an FFmpeg encoder is to
// write. Unlike the platform essences, `pixelFormat` of a video essence is an FFmpeg
// pixel-format number (AV_PIX_FMT_NONE, -1, when not set).

#include <cstdint>
#include <memory>
#include <string>

extern "C" {
#include <libavcodec/codec_id.h>
#include <libavformat/avformat.h>
#include <libavutil/pixfmt.h>
#include <libavutil/samplefmt.h>
}

#include "outside/QuillonAVMediaFoundation/AVMAudioMediaEssence.hpp"
#include "outside/QuillonAVMediaFoundation/AVMMediaEssence.hpp"
#include "outside/QuillonAVMediaFoundation/AVMTime.hpp"
#include "outside/QuillonAVMediaFoundation/AVMVideoMediaEssence.hpp"

namespace outside::QuillonFFmpegToolbox {

class FFMMediaEssence : public QuillonAVMediaFoundation::AVMMediaEssence {
public:
    static constexpr const char* kClassName = "FFMMediaEssence";
    std::string archiveClassName() const override { return kClassName; }

    // AV_CODEC_ID_NONE when not set.
    AVCodecID codecId() const;
    void setCodecId(AVCodecID codecId);
    // The length of one tick of the stream; invalid when not set.
    QuillonAVMediaFoundation::AVMTime timeBase() const;
    void setTimeBase(QuillonAVMediaFoundation::AVMTime timeBase);
    // Bits a second; 0 when not set.
    std::uint64_t bitRate() const;
    void setBitRate(std::uint64_t bitRate);
    // The stream of its file the essence describes; -1 when none.
    int streamIndex() const;
    void setStreamIndex(int index);

    bool isEqual(const QuillonAVMediaFoundation::AVMMediaEssence& other) const override;
    void updateUninitializedAttributesToMatchEssence(const QuillonAVMediaFoundation::AVMMediaEssence& other) override;
    void encodeWithCoder(nlohmann::json& archive) const override;
    foundation::Status initWithCoder(const nlohmann::json& archive) override;

protected:
    std::shared_ptr<QuillonAVMediaFoundation::AVMMediaEssence> makeEmpty() const override;
    void copyAttributesInto(QuillonAVMediaFoundation::AVMMediaEssence& target) const override;

private:
    AVCodecID codecId_ = AV_CODEC_ID_NONE;
    QuillonAVMediaFoundation::AVMTime timeBase_ = QuillonAVMediaFoundation::kAVMTimeInvalid;
    std::uint64_t bitRate_ = 0;
    int streamIndex_ = -1;
};

class FFMVideoMediaEssence : public FFMMediaEssence, public QuillonAVMediaFoundation::AVMVideoMediaEssence {
public:
    static constexpr const char* kClassName = "FFMVideoMediaEssence";
    static std::shared_ptr<FFMVideoMediaEssence> mediaEssence();
    // The essence of an opened video stream; null for a null or non-video stream.
    static std::shared_ptr<FFMVideoMediaEssence> mediaEssenceFromStream(const AVStream* stream);

    std::string archiveClassName() const override { return kClassName; }
    QuillonAVMediaFoundation::AVMMediaType mediaType() const override { return QuillonAVMediaFoundation::kAVMMediaTypeVideo; }

    // Bits of the largest component of the FFmpeg pixel format; 8 when not set.
    std::int64_t pixelBitDepth() const override;
    QuillonAVMediaFoundation::AVMSize dimensions() const override;
    void setDimensions(QuillonAVMediaFoundation::AVMSize dimensions) override;
    // The FFmpeg pixel format as a number.
    std::int64_t pixelFormat() const override;
    void setPixelFormat(std::int64_t pixelFormat) override;
    QuillonAVMediaFoundation::AVMFramesPerSeconds frameRate() const override;
    void setFrameRate(QuillonAVMediaFoundation::AVMFramesPerSeconds frameRate) override;

    AVPixelFormat ffPixelFormat() const { return static_cast<AVPixelFormat>(pixelFormat()); }
    void setFFPixelFormat(AVPixelFormat format) { setPixelFormat(format); }
    // Width over height of one pixel; {0, 1} when not known.
    AVRational sampleAspectRatio() const;
    void setSampleAspectRatio(AVRational ratio);
    // The encoder profile (FF_PROFILE_..., FF_PROFILE_UNKNOWN when not set).
    int profile() const;
    void setProfile(int profile);

    bool isEqual(const QuillonAVMediaFoundation::AVMMediaEssence& other) const override;
    void updateUninitializedAttributesToMatchEssence(const QuillonAVMediaFoundation::AVMMediaEssence& other) override;
    void encodeWithCoder(nlohmann::json& archive) const override;
    foundation::Status initWithCoder(const nlohmann::json& archive) override;

protected:
    std::shared_ptr<QuillonAVMediaFoundation::AVMMediaEssence> makeEmpty() const override;
    void copyAttributesInto(QuillonAVMediaFoundation::AVMMediaEssence& target) const override;

private:
    QuillonAVMediaFoundation::AVMSize dimensions_ = QuillonAVMediaFoundation::kInvalidFrameDimensions;
    std::int64_t pixelFormat_ = AV_PIX_FMT_NONE;
    QuillonAVMediaFoundation::AVMFramesPerSeconds frameRate_ = QuillonAVMediaFoundation::kInvalidFramesPerSeconds;
    AVRational sampleAspectRatio_{0, 1};
    int profile_ = -99;  // FF_PROFILE_UNKNOWN
};

class FFMAudioMediaEssence : public FFMMediaEssence, public QuillonAVMediaFoundation::AVMAudioMediaEssence {
public:
    static constexpr const char* kClassName = "FFMAudioMediaEssence";
    static std::shared_ptr<FFMAudioMediaEssence> mediaEssence();
    // The essence of an opened audio stream; null for a null or non-audio stream.
    static std::shared_ptr<FFMAudioMediaEssence> mediaEssenceFromStream(const AVStream* stream);

    std::string archiveClassName() const override { return kClassName; }
    QuillonAVMediaFoundation::AVMMediaType mediaType() const override { return QuillonAVMediaFoundation::kAVMMediaTypeAudio; }

    // AV_SAMPLE_FMT_NONE when not set.
    AVSampleFormat sampleFormat() const;
    void setSampleFormat(AVSampleFormat format);
    void setSampleRate(double sampleRate);
    void setChannels(std::uint32_t channels);
    // The FFmpeg channel mask (AV_CH_...); 0 when not set.
    std::uint64_t channelLayout() const;
    void setChannelLayout(std::uint64_t mask);
    // Bits of one sample as stored or decoded; 0 when not set.
    void setBitsPerChannel(std::uint32_t bits);

    // The stream description of the essence: its format code (-1 codes give 0), rate,
    // channels and, for linear PCM, bits and byte counts.
    QuillonAVMediaFoundation::AVMAudioStreamBasicDescription audioStreamDescription() const override;
    void setAudioStreamDescription(const QuillonAVMediaFoundation::AVMAudioStreamBasicDescription& description) override;
    double sampleRate() const override;
    std::uint32_t channels() const override;
    std::uint32_t bitsPerChannel() const override;
    std::uint64_t bitRate() const override { return FFMMediaEssence::bitRate(); }
    void setBitRate(std::uint64_t bitRate) override { FFMMediaEssence::setBitRate(bitRate); }

    bool isEqual(const QuillonAVMediaFoundation::AVMMediaEssence& other) const override;
    void updateUninitializedAttributesToMatchEssence(const QuillonAVMediaFoundation::AVMMediaEssence& other) override;
    void encodeWithCoder(nlohmann::json& archive) const override;
    foundation::Status initWithCoder(const nlohmann::json& archive) override;

protected:
    std::shared_ptr<QuillonAVMediaFoundation::AVMMediaEssence> makeEmpty() const override;
    void copyAttributesInto(QuillonAVMediaFoundation::AVMMediaEssence& target) const override;

private:
    std::int64_t sampleFormat_ = AV_SAMPLE_FMT_NONE;
    double sampleRate_ = 0.0;
    std::uint32_t channels_ = 0;
    std::uint64_t channelLayout_ = 0;
    std::uint32_t bitsPerChannel_ = 0;
};

// Registers the three classes for unarchiving; runs once, any call after does nothing.
void registerFFMMediaEssenceClasses();

}  // namespace outside::QuillonFFmpegToolbox
