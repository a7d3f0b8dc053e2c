#pragma once
// One track of a media file as the two playback engines see it: the AVFoundation side
// (a track description) and the FFmpeg side (a stream), with the playback-capability
// bits that say which decoders can handle it. The conversion and playback code picks a
// decoder per track from these; a vendor decoder (RED, ARRI raw, CinemaDNG, a frame
// sequence) is a track-less video input with its tertiary bit forced on.
//
// Both views are read once, when the input is made; an input keeps no FFmpeg memory.
// Track and stream are paired by their position among the tracks or streams of their
// kind, never checked against each other.

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

extern "C" {
#include <libavformat/avformat.h>
}

#include "formats/base/HDFUtility.hpp"
#include "outside/AVFoundation/AVAsset.hpp"
#include "outside/QuillonAVMediaFoundation/AVMGeometry.hpp"
#include "outside/QuillonAVMediaFoundation/AVMPixelConverter.hpp"
#include "outside/QuillonFFmpegToolbox/FFMBase.hpp"

namespace mediorb {

// Playback-capability bits.
enum HDFPlaybackCapability : std::uint64_t {
    HDFPlaybackCapabilityAVFoundation = 1,
    HDFPlaybackCapabilityFFmpeg = 2,
    HDFPlaybackCapabilityRED = 4,
    HDFPlaybackCapabilityARRIRaw = 8,
    HDFPlaybackCapabilityCinemaDNG = 16,
    HDFPlaybackCapabilityRawImageSequence = 32,
};

constexpr std::uint32_t HDFFourCharCode(const char (&code)[5]) {
    return (static_cast<std::uint32_t>(static_cast<unsigned char>(code[0])) << 24) |
           (static_cast<std::uint32_t>(static_cast<unsigned char>(code[1])) << 16) |
           (static_cast<std::uint32_t>(static_cast<unsigned char>(code[2])) << 8) |
           static_cast<std::uint32_t>(static_cast<unsigned char>(code[3]));
}

// What the AVFoundation layer tells of one track (its first format description).
struct HDFAVTrackDescription {
    // The track as the layer made it; its position in its asset's track list, when it
    // has an asset.
    static HDFAVTrackDescription fromAVAssetTrack(const outside::AVFoundation::AVAssetTrack& track);

    bool isVideo = false;
    bool isAudio = false;
    std::uint32_t mediaSubtype = 0;              // four-character code
    bool hasVerbatimSampleDescription = false;   // QuickTime family only
    bool hasStreamDescription = false;           // audio
    std::uint32_t audioFormatID = 0;             // 'ima4' ...
    std::uint64_t channelsPerFrame = 0;
    std::optional<std::uint32_t> channelLayoutTag;  // low 16 bits: the channel count
    float nominalFrameRate = 0.0f;
    outside::QuillonAVMediaFoundation::AVMSize naturalSize{};
    std::int32_t naturalTimeScale = 0;
    std::uint64_t trackNumber = 9223372036854775807ULL;  // position in its asset
    outside::AVFoundation::CMTimeRange timeRange{outside::QuillonAVMediaFoundation::kAVMTimeZero,
                                                 outside::QuillonAVMediaFoundation::kAVMTimeInvalid};
    // Kept alive by the inputs made from the track.
    std::vector<outside::AVFoundation::CMFormatDescriptionRef> formatDescriptions;
};

class HDFDecoderInput {
public:
    static constexpr std::uint64_t kNotFound = 9223372036854775807ULL;

    HDFDecoderInput(const HDFAVTrackDescription* track, const AVStream* stream);
    virtual ~HDFDecoderInput() = default;

    std::uint64_t playbackCapability() const { return playbackCapability_.load(); }
    bool avPlayable() const { return decoderHasPlaybackCapability(HDFPlaybackCapabilityAVFoundation); }
    bool ffPlayable() const { return decoderHasPlaybackCapability(HDFPlaybackCapabilityFFmpeg); }
    bool decoderHasPlaybackCapability(std::uint64_t mask) const { return (playbackCapability() & mask) != 0; }
    void insistDecoderHasPlaybackCapability(std::uint64_t mask) { playbackCapability_ |= mask; }
    // A vendor decoder's bit (RED, ARRI raw, CinemaDNG, image sequence); the AVFoundation
    // and FFmpeg bits are no tertiary decoder.
    bool decoderHasTertiaryPlaybackCapability() const;

    std::uint32_t avCodec() const { return avCodec_; }
    const std::string& avMediaType() const { return avMediaType_; }
    std::int32_t avTimeScale() const { return avTimeScale_; }
    outside::AVFoundation::CMTimeRange avTimeRange() const { return avTimeRange_; }
    const std::vector<outside::AVFoundation::CMFormatDescriptionRef>& avFormatDescriptions() const {
        return avFormatDescriptions_;
    }
    std::uint64_t avTrackNumber() const { return avTrackNumber_; }
    const std::optional<HDFAVTrackDescription>& avTrack() const { return avTrack_; }
    std::int32_t ffMediaType() const { return ffMediaType_; }
    std::int32_t ffCodecId() const { return ffCodecId_; }
    AVRational ffTimeBase() const { return ffTimeBase_; }
    std::uint64_t ffDurationInTimeBaseUnits() const { return ffDurationInTimeBaseUnits_; }
    std::uint64_t ffTrackNumber() const { return ffTrackNumber_; }

    // Audio when the track (else the stream) is audio, video when it is video; one input
    // of that kind, or null.
    static std::shared_ptr<HDFDecoderInput> decoderInputFromAVAssetTrack(const HDFAVTrackDescription* track,
                                                                         const AVStream* stream);
    // One input when either side is missing or both are of one kind; else the stream's
    // input, then the track's.
    static std::vector<std::shared_ptr<HDFDecoderInput>> decoderInputsFromAVAssetTrack(const HDFAVTrackDescription* track,
                                                                                       const AVStream* stream);
    // Video inputs, then audio inputs, then one track-less input for the last utility of
    // the list that a vendor decoder plays; empty when there is none.
    static std::vector<std::shared_ptr<HDFDecoderInput>> decoderInputsFromMultiMediaFileAtURL(
        const std::filesystem::path& url, const std::vector<HDFUtilityPtr>& conformingToUtilities = {});

    // DV and Canon RAW video subtypes, and H.264 ('avc1') when h264Too, are decoded by
    // FFmpeg, never by AVFoundation.
    static bool videoSubtypeIsKeptFromAVFoundation(std::uint32_t mediaSubtype, bool h264Too);

    // The tracks of the file's asset in the AVFoundation layer, in asset order; none when
    // the layer makes no asset of the file.
    static std::vector<HDFAVTrackDescription> avTracksOfFile(const std::filesystem::path& url);

protected:
    std::atomic<std::uint64_t> playbackCapability_{0};
    std::uint32_t avCodec_ = 0;
    std::string avMediaType_;
    std::int32_t avTimeScale_ = 0;
    outside::AVFoundation::CMTimeRange avTimeRange_{outside::QuillonAVMediaFoundation::kAVMTimeZero,
                                                    outside::QuillonAVMediaFoundation::kAVMTimeInvalid};
    std::vector<outside::AVFoundation::CMFormatDescriptionRef> avFormatDescriptions_;
    std::uint64_t avTrackNumber_ = kNotFound;
    std::optional<HDFAVTrackDescription> avTrack_;
    std::int32_t ffMediaType_ = -1;
    std::int32_t ffCodecId_ = 0;
    AVRational ffTimeBase_ = outside::QuillonFFmpegToolbox::kFFMInvalidAVRational;
    std::uint64_t ffDurationInTimeBaseUnits_ = 0;
    std::uint64_t ffTrackNumber_ = kNotFound;
};

class HDFDecoderVideoInput : public HDFDecoderInput {
public:
    HDFDecoderVideoInput(const HDFAVTrackDescription* track, const AVStream* stream);
    // Keeps only a video track and a video stream.
    static std::shared_ptr<HDFDecoderVideoInput> decoderInputFromAVAssetTrack(const HDFAVTrackDescription* track,
                                                                              const AVStream* stream);
    float avFPS() const { return avFPS_; }
    outside::QuillonAVMediaFoundation::AVMSize avDimensions() const { return avDimensions_; }
    outside::QuillonAVMediaFoundation::AVMSize ffDimensions() const { return ffDimensions_; }
    std::int32_t ffPixelFormat() const { return ffPixelFormat_; }
    AVRational ffFrameRate() const { return ffFrameRate_; }
    std::uint64_t avmPixelFormat() const { return avmPixelFormat_; }
    std::uint64_t cvCompliantPixelFormat() const { return cvCompliantPixelFormat_; }
    // From the FFmpeg-equivalent format to the CoreVideo-compliant one; null when the
    // stream has no pixel format or no conversion exists.
    const std::shared_ptr<outside::QuillonAVMediaFoundation::AVMPixelConverter>& inputPixelConverter() const {
        return inputPixelConverter_;
    }
    // The first AVFoundation format description, or null.
    outside::AVFoundation::CMFormatDescriptionRef avVideoFormatDescription() const;
    // False when the CoreVideo-compliant format has no CoreVideo code or is 'v210'.
    bool pixelFormatCanBeHandledAsInputAVFoundation() const;

private:
    float avFPS_ = 0.0f;
    outside::QuillonAVMediaFoundation::AVMSize avDimensions_{};
    outside::QuillonAVMediaFoundation::AVMSize ffDimensions_{};
    std::int32_t ffPixelFormat_ = -1;
    AVRational ffFrameRate_{0, 0};
    std::uint64_t avmPixelFormat_ = 0;
    std::uint64_t cvCompliantPixelFormat_ = 0;
    std::shared_ptr<outside::QuillonAVMediaFoundation::AVMPixelConverter> inputPixelConverter_;
};

class HDFDecoderAudioInput : public HDFDecoderInput {
public:
    HDFDecoderAudioInput(const HDFAVTrackDescription* track, const AVStream* stream);
    // Keeps only an audio track and an audio stream.
    static std::shared_ptr<HDFDecoderAudioInput> decoderInputFromAVAssetTrack(const HDFAVTrackDescription* track,
                                                                              const AVStream* stream);
    bool isIMA4Audio() const { return isIMA4Audio_; }
    std::uint64_t avNumberOfChannels() const { return avNumberOfChannels_; }
    std::uint64_t ffSampleRate() const { return ffSampleRate_; }
    std::int32_t ffSampleFormat() const { return ffSampleFormat_; }
    std::uint64_t ffNumberOfChannels() const { return ffNumberOfChannels_; }
    std::uint64_t ffBytesPerSample() const { return ffBytesPerSample_; }
    // Not filled when the input is made; all zero.
    const outside::AVFoundation::AudioStreamBasicDescription& ffAudioStreamBasicDescription() const {
        return ffAudioStreamBasicDescription_;
    }
    // The first AVFoundation format description, its channel layout and its stream
    // description, or none.
    outside::AVFoundation::CMFormatDescriptionRef avAudioFormatDescription() const;
    std::optional<outside::AVFoundation::AudioChannelLayoutTag> avAudioChannelLayout() const;
    std::optional<outside::AVFoundation::AudioStreamBasicDescription> avAudioStreamBasicDescription() const;

private:
    bool isIMA4Audio_ = false;
    std::uint64_t avNumberOfChannels_ = kNotFound;
    std::uint64_t ffSampleRate_ = kNotFound;
    std::int32_t ffSampleFormat_ = -1;
    std::uint64_t ffNumberOfChannels_ = kNotFound;
    std::uint64_t ffBytesPerSample_ = kNotFound;
    outside::AVFoundation::AudioStreamBasicDescription ffAudioStreamBasicDescription_{};
};

}  // namespace mediorb
