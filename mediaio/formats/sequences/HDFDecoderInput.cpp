#include "formats/sequences/HDFDecoderInput.hpp"

#include <algorithm>

extern "C" {
#include <libavutil/samplefmt.h>
}

#include "formats/raw/arri/HDFARRIRawUtility.hpp"
#include "formats/raw/red/HDFRedUtility.hpp"
#include "formats/sequences/HDFAdobeCinemaDNGUtility.hpp"
#include "formats/sequences/HDFDecoderPairing.hpp"
#include "formats/sequences/HDFURLDecoder.hpp"
#include "outside/QuillonFFmpegToolbox/FFMBase.hpp"
#include "outside/QuillonFFmpegToolbox/FFMVideoMediaTransformer.hpp"

namespace mediorb {

namespace fs = std::filesystem;
namespace ffm = outside::QuillonFFmpegToolbox;
namespace avf = outside::AVFoundation;
namespace avm = outside::QuillonAVMediaFoundation;

namespace {

bool streamIsVideo(const AVStream* stream) { return stream && stream->codecpar->codec_type == AVMEDIA_TYPE_VIDEO; }
bool streamIsAudio(const AVStream* stream) { return stream && stream->codecpar->codec_type == AVMEDIA_TYPE_AUDIO; }

}  // namespace

HDFAVTrackDescription HDFAVTrackDescription::fromAVAssetTrack(const avf::AVAssetTrack& track) {
    HDFAVTrackDescription description;
    description.isVideo = track.hasMediaType(avf::AVMediaTypeVideo);
    description.isAudio = track.hasMediaType(avf::AVMediaTypeAudio);
    description.nominalFrameRate = track.nominalFrameRate();
    description.naturalSize = {track.naturalSize().width, track.naturalSize().height};
    description.naturalTimeScale = track.naturalTimeScale();
    description.timeRange = track.timeRange();
    description.formatDescriptions = track.formatDescriptions();
    if (const auto asset = track.asset()) {
        const auto& tracks = asset->tracks();
        for (std::size_t i = 0; i < tracks.size(); ++i)
            if (tracks[i].get() == &track) description.trackNumber = i;
    }
    if (!description.formatDescriptions.empty() && description.formatDescriptions.front()) {
        const avf::CMFormatDescription& first = *description.formatDescriptions.front();
        description.mediaSubtype = first.mediaSubType;
        description.hasVerbatimSampleDescription = first.verbatimSampleDescription.has_value();
        if (first.streamDescription) {
            description.hasStreamDescription = true;
            description.audioFormatID = first.streamDescription->formatID;
            description.channelsPerFrame = first.streamDescription->channelsPerFrame;
        }
        description.channelLayoutTag = first.channelLayoutTag;
    }
    return description;
}

HDFDecoderInput::HDFDecoderInput(const HDFAVTrackDescription* track, const AVStream* stream) {
    if (track) {
        avTrack_ = *track;
        avMediaType_ = track->isAudio ? "soun" : (track->isVideo ? "vide" : "");
        avTimeRange_ = track->timeRange;
        avTimeScale_ = track->naturalTimeScale;
        avFormatDescriptions_ = track->formatDescriptions;
        avTrackNumber_ = track->trackNumber;
    }
    if (stream) {
        ffMediaType_ = stream->codecpar->codec_type;
        ffCodecId_ = stream->codecpar->codec_id;
        ffTimeBase_ = stream->time_base;
        ffDurationInTimeBaseUnits_ = stream->duration > 0 ? static_cast<std::uint64_t>(stream->duration) : 0;
        ffTrackNumber_ = static_cast<std::uint64_t>(stream->index);
    }
}

HDFDecoderVideoInput::HDFDecoderVideoInput(const HDFAVTrackDescription* track, const AVStream* stream)
    : HDFDecoderInput(track, stream) {
    if (track) {
        avFPS_ = track->nominalFrameRate;
        avDimensions_ = track->naturalSize;
        avCodec_ = track->mediaSubtype;
        if (track->hasVerbatimSampleDescription) insistDecoderHasPlaybackCapability(HDFPlaybackCapabilityAVFoundation);
    }
    if (stream) {
        const auto size = ffm::FFMBase::dimensionsOfStream(stream);
        ffDimensions_ = {size.width, size.height};
        ffPixelFormat_ = stream->codecpar->format;
        ffFrameRate_ = ffm::FFMBase::playbackFrameRateOfStream(stream);
        if (ffPixelFormat_ != AV_PIX_FMT_NONE) {
            insistDecoderHasPlaybackCapability(HDFPlaybackCapabilityFFmpeg);
            const auto format = static_cast<AVPixelFormat>(ffPixelFormat_);
            avmPixelFormat_ = ffm::FFMVideoMediaTransformer::avmEquivalentPixelFormatForFFmpegPixelFormat(format);
            cvCompliantPixelFormat_ =
                ffm::FFMVideoMediaTransformer::coreVideoCompliantConversionPixelFormatForFFmpegPixelFormat(format);
            inputPixelConverter_ =
                avm::AVMPixelConverter::pixelConverterWithInputPixelFormat(avmPixelFormat_, cvCompliantPixelFormat_);
        }
    }
}

avf::CMFormatDescriptionRef HDFDecoderVideoInput::avVideoFormatDescription() const {
    return avFormatDescriptions_.empty() ? nullptr : avFormatDescriptions_.front();
}

bool HDFDecoderVideoInput::pixelFormatCanBeHandledAsInputAVFoundation() const {
    const std::int64_t code = avm::AVMPixelConverter::coreVideoPixelFormatForPixelFormat(cvCompliantPixelFormat_);
    return code != avm::AVMPixelConverter::kNoCoreVideoPixelFormat && code != HDFFourCharCode("v210");
}

avf::CMFormatDescriptionRef HDFDecoderAudioInput::avAudioFormatDescription() const {
    return avFormatDescriptions_.empty() ? nullptr : avFormatDescriptions_.front();
}

std::optional<avf::AudioChannelLayoutTag> HDFDecoderAudioInput::avAudioChannelLayout() const {
    const auto description = avAudioFormatDescription();
    return description ? description->channelLayoutTag : std::nullopt;
}

std::optional<avf::AudioStreamBasicDescription> HDFDecoderAudioInput::avAudioStreamBasicDescription() const {
    const auto description = avAudioFormatDescription();
    return description ? description->streamDescription : std::nullopt;
}

HDFDecoderAudioInput::HDFDecoderAudioInput(const HDFAVTrackDescription* track, const AVStream* stream)
    : HDFDecoderInput(track, stream) {
    if (track && track->hasStreamDescription) {
        isIMA4Audio_ = track->audioFormatID == HDFFourCharCode("ima4");
        avCodec_ = track->mediaSubtype;
        insistDecoderHasPlaybackCapability(HDFPlaybackCapabilityAVFoundation);
        avNumberOfChannels_ = track->channelLayoutTag ? (*track->channelLayoutTag & 0xFFFFu) : track->channelsPerFrame;
    }
    if (stream) {
        const AVCodecParameters* codec = stream->codecpar;
        ffSampleRate_ = codec->sample_rate > 0 ? static_cast<std::uint64_t>(codec->sample_rate) : kNotFound;
        ffSampleFormat_ = codec->format;
        ffNumberOfChannels_ = codec->ch_layout.nb_channels > 0 ? static_cast<std::uint64_t>(codec->ch_layout.nb_channels) : kNotFound;
        ffCodecId_ = codec->codec_id;
        if (codec->codec_id == AV_CODEC_ID_ADPCM_IMA_QT) isIMA4Audio_ = true;
        if (ffSampleFormat_ != AV_SAMPLE_FMT_NONE && ffCodecId_ != AV_CODEC_ID_NONE) {
            ffBytesPerSample_ = static_cast<std::uint64_t>(av_get_bytes_per_sample(static_cast<AVSampleFormat>(ffSampleFormat_)));
            insistDecoderHasPlaybackCapability(HDFPlaybackCapabilityFFmpeg);
        }
    }
}

std::shared_ptr<HDFDecoderVideoInput> HDFDecoderVideoInput::decoderInputFromAVAssetTrack(const HDFAVTrackDescription* track,
                                                                                         const AVStream* stream) {
    return std::make_shared<HDFDecoderVideoInput>(track && track->isVideo ? track : nullptr,
                                                  streamIsVideo(stream) ? stream : nullptr);
}

std::shared_ptr<HDFDecoderAudioInput> HDFDecoderAudioInput::decoderInputFromAVAssetTrack(const HDFAVTrackDescription* track,
                                                                                         const AVStream* stream) {
    return std::make_shared<HDFDecoderAudioInput>(track && track->isAudio ? track : nullptr,
                                                  streamIsAudio(stream) ? stream : nullptr);
}

std::shared_ptr<HDFDecoderInput> HDFDecoderInput::decoderInputFromAVAssetTrack(const HDFAVTrackDescription* track,
                                                                               const AVStream* stream) {
    const bool audio = track ? track->isAudio : streamIsAudio(stream);
    const bool video = track ? (!track->isAudio && track->isVideo) : streamIsVideo(stream);
    if (audio) return HDFDecoderAudioInput::decoderInputFromAVAssetTrack(track, stream);
    if (video) return HDFDecoderVideoInput::decoderInputFromAVAssetTrack(track, stream);
    return nullptr;
}

std::vector<std::shared_ptr<HDFDecoderInput>> HDFDecoderInput::decoderInputsFromAVAssetTrack(const HDFAVTrackDescription* track,
                                                                                             const AVStream* stream) {
    const bool trackAudio = track && track->isAudio;
    const bool trackVideo = track && !trackAudio && track->isVideo;
    const bool streamAudio = streamIsAudio(stream);
    const bool streamVideo = streamIsVideo(stream);
    std::vector<std::shared_ptr<HDFDecoderInput>> inputs;
    if (!track || !stream || (trackAudio && streamAudio) || (trackVideo && streamVideo)) {
        std::shared_ptr<HDFDecoderInput> one;
        if (trackAudio || streamAudio) {
            one = HDFDecoderAudioInput::decoderInputFromAVAssetTrack(track, stream);
        } else if (trackVideo || streamVideo) {
            one = HDFDecoderVideoInput::decoderInputFromAVAssetTrack(track, stream);
        }
        if (one) inputs.push_back(std::move(one));
        return inputs;
    }
    // Different kinds: the stream's input first, then the track's.
    if (streamVideo) {
        inputs.push_back(HDFDecoderVideoInput::decoderInputFromAVAssetTrack(nullptr, stream));
    } else if (streamAudio) {
        inputs.push_back(HDFDecoderAudioInput::decoderInputFromAVAssetTrack(nullptr, stream));
    }
    if (auto byTrack = decoderInputFromAVAssetTrack(track, nullptr)) inputs.push_back(std::move(byTrack));
    return inputs;
}

bool HDFDecoderInput::decoderHasTertiaryPlaybackCapability() const {
    return HDFURLDecoder::playbackHasTertiaryCapability(playbackCapability());
}

bool HDFDecoderInput::videoSubtypeIsKeptFromAVFoundation(std::uint32_t mediaSubtype, bool h264Too) {
    static const std::vector<std::uint32_t> kept = {
        HDFFourCharCode("dvc "), HDFFourCharCode("dvcp"), HDFFourCharCode("dvpp"), HDFFourCharCode("dv5n"),
        HDFFourCharCode("dv5p"), HDFFourCharCode("dvhp"), HDFFourCharCode("dvhq"), HDFFourCharCode("dvh6"),
        HDFFourCharCode("dvh5"), HDFFourCharCode("dvh3"), HDFFourCharCode("dvh2"), HDFFourCharCode("CRAM")};
    if (h264Too && mediaSubtype == HDFFourCharCode("avc1")) return true;
    return std::find(kept.begin(), kept.end(), mediaSubtype) != kept.end();
}

std::vector<HDFAVTrackDescription> HDFDecoderInput::avTracksOfFile(const fs::path& url) {
    std::vector<HDFAVTrackDescription> tracks;
    const auto asset = avf::AVURLAsset::URLAssetWithURL(url);
    if (!asset) return tracks;
    for (const auto& track : asset->tracks())
        if (track) tracks.push_back(HDFAVTrackDescription::fromAVAssetTrack(*track));
    return tracks;
}

std::vector<std::shared_ptr<HDFDecoderInput>> HDFDecoderInput::decoderInputsFromMultiMediaFileAtURL(
    const fs::path& url, const std::vector<HDFUtilityPtr>& conformingToUtilities) {
    const auto tracks = avTracksOfFile(url);
    HDFDecoderPairing pairing(url);
    for (const auto& track : tracks) {
        // Every H.264 track goes to FFmpeg here.
        if (track.isVideo && !track.isAudio && !track.formatDescriptions.empty() &&
            !videoSubtypeIsKeptFromAVFoundation(track.mediaSubtype, true)) {
            pairing.addVideoTrack(track);
        } else if (track.isAudio) {
            pairing.addAudioTrack(track);
        }
    }
    std::vector<std::shared_ptr<HDFDecoderInput>> inputs = pairing.pairedVideoInputs();
    const auto audio = pairing.pairedAudioInputs();
    std::shared_ptr<HDFDecoderInput> tertiary;
    for (const auto& utility : conformingToUtilities) {
        std::uint64_t capability = 0;
        if (dynamic_cast<const HDFRedUtility*>(utility.get())) {
            capability = HDFPlaybackCapabilityRED;
        } else if (dynamic_cast<const HDFARRIRawUtility*>(utility.get())) {
            capability = HDFPlaybackCapabilityARRIRaw;
        } else if (dynamic_cast<const HDFAdobeCinemaDNGUtility*>(utility.get())) {
            capability = HDFPlaybackCapabilityCinemaDNG;
        } else if (dynamic_cast<const HDFRawImageSequenceUtility*>(utility.get())) {
            capability = HDFPlaybackCapabilityRawImageSequence;
        }
        if (capability == 0) continue;
        tertiary = std::make_shared<HDFDecoderVideoInput>(nullptr, nullptr);
        tertiary->insistDecoderHasPlaybackCapability(capability);
    }
    if (tertiary) inputs.push_back(std::move(tertiary));
    inputs.insert(inputs.end(), audio.begin(), audio.end());
    return inputs;
}

}  // namespace mediorb
