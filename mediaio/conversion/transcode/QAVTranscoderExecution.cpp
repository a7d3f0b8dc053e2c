// Running one whole transcode job: pixel-format preferences, readers, the writer and its
// inputs, audio preparation, trim ranges, one of the three output pumps, finishing and the
// end status.
//
// A run that is cancelled or fails leaves no output behind: the writer is abandoned (the
// FFmpeg writer removes the file it made) so that no unfinished file lies at the output
// path as if it were a result, and transcodedFile is only set for a run that completed.

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "conversion/ffmpeg/AVCFFAudioToAVAudioFileBridge.hpp"
#include "conversion/options/AVCAudioConversionOptions.hpp"
#include "conversion/options/AVCTimecodeTrackOverlay.hpp"
#include "conversion/options/AVCVideoConversionOptions.hpp"
#include "conversion/options/AVCVideoOverlayOptions.hpp"
#include "conversion/transcode/QAVFileConversionSource.hpp"
#include "conversion/transcode/QAVTranscoder.hpp"
#include "conversion/transcode/TranscodeFailureReasons.hpp"
#include "conversion/ffmpeg/AVCFFAudioToAVAudioBridgeLogger.hpp"
#include "formats/base/HDFMediaFileDetail.hpp"
#include "formats/mxf/HDFMXFUtility.hpp"
#include "formats/sequences/HDFFrameHeaders.hpp"
#include "mediorb/services/AvidMxfServices.hpp"
#include "mediorb/services/RedServices.hpp"
#include "outside/AVFoundation/AVVideoSettings.hpp"
#include "outside/AVFoundation/AVAssetWriter.hpp"
#include "outside/AVFoundation/AVMFoundationAssetMediaURLWriter.hpp"
#include "outside/AVFoundation/AVMFoundationMediaURLReader.hpp"
#include "outside/AVFoundation/VTCompressionSession.hpp"
#include "outside/Crossconst/MetadataKeys.hpp"
#include "outside/Crossconst/OptionKeys.hpp"
#include "outside/QuillonAVMediaFoundation/AVMAudioConversions.hpp"
#include "outside/QuillonAVMediaFoundation/AVMAudioMediaEssence.hpp"
#include "outside/QuillonAVMediaFoundation/AVMColorTransformer.hpp"
#include "outside/QuillonAVMediaFoundation/AVMFoundationVideoMediaEssence.hpp"
#include "outside/QuillonAVMediaFoundation/AVMFrameRate.hpp"
#include "outside/QuillonAVMediaFoundation/AVMFrameRateConverter.hpp"
#include "outside/QuillonAVMediaFoundation/AVMPixelFormat.hpp"
#include "outside/QuillonAVMediaFoundation/AVMTimeCode.hpp"
#include "outside/QuillonAVMediaFoundation/AVMVideoMediaEssence.hpp"
#include "outside/QuillonFFmpegToolbox/FFMBase.hpp"
#include "outside/QuillonFFmpegToolbox/FFMFormatContext.hpp"
#include "outside/QuillonFFmpegToolbox/FFMMediaEssence.hpp"
#include "outside/QuillonFFmpegToolbox/FFMMediaURLWriter.hpp"
#include "outside/foundation/Date.hpp"
#include "outside/foundation/DispatchGroup.hpp"
#include "outside/foundation/Log.hpp"

extern "C" {
#include <libavutil/pixdesc.h>
}

namespace mediorb {

namespace avm = outside::QuillonAVMediaFoundation;
namespace avf = outside::AVFoundation;
namespace ffm = outside::QuillonFFmpegToolbox;
namespace keys = outside::Crossconst;
namespace log = outside::foundation::log;

namespace {

namespace failures = transcode_failures;

// The first picture of the sources, or of the output, that the codecs cannot take.
std::optional<std::string> pictureSizeRefusalOf(const std::vector<QAVTranscoder::SourceGroupPtr>& groups,
                                                const std::shared_ptr<avm::AVMMediaEssence>& output) {
    for (const auto& group : groups) {
        if (!group) continue;
        for (const auto& source : *group) {
            const auto* video = source ? dynamic_cast<const avm::AVMVideoMediaEssence*>(source->videoMediaEssence().get()) : nullptr;
            if (!video) continue;
            const auto detail = source->mediaFileDetail();
            const auto size = video->dimensions();
            if (auto refusal = failures::pictureSizeRefusal(size.width, size.height, detail ? detail->filePath() : "a source"))
                return refusal;
        }
    }
    const auto* video = dynamic_cast<const avm::AVMVideoMediaEssence*>(output.get());
    return video ? failures::pictureSizeRefusal(video->dimensions().width, video->dimensions().height, "the output")
                 : std::nullopt;
}

// The first source whose header announces a picture larger than the codecs take (its
// pictures then cannot be decoded, and the size is the reason). Asked only of a job that
// failed: the format utility reads the header again.
std::optional<std::string> announcedPictureSizeRefusal(QAVTranscoder& transcoder) {
    for (const auto& group : transcoder.sourceGroups()) {
        if (!group) continue;
        for (const auto& source : *group) {
            const auto detail = source ? source->mediaFileDetail() : nullptr;
            if (!detail) continue;
            const std::string path = detail->filePath();
            // A lone DPX frame goes to FFmpeg, whose decoder alone reads its size: the
            // header is read here.
            if (const auto dpx = HDFFrameHeaders::dpxFactsOfFile(path))
                if (auto refusal = failures::pictureSizeRefusal(dpx->width, dpx->height, path)) return refusal;
            const auto utility = transcoder.primaryUtilityForFileSource(*source);
            if (!utility) continue;
            const auto metadata = utility->metadataDictionaryForFileAtURL(path, {keys::kHDFMediaMetadataDimensions});
            const auto found = metadata.find(keys::kHDFMediaMetadataDimensions);
            const auto size = found == metadata.end() ? std::nullopt : found->second.sizeValue();
            if (!size) continue;
            if (auto refusal = failures::pictureSizeRefusal(size->width, size->height, path)) return refusal;
        }
    }
    return std::nullopt;
}

// Why a writer could not begin: a disk or folder that refuses the file, pictures with no
// writer input because they cannot be read, or the encoder refusing its settings.
std::string whyWritingCouldNotBegin(QAVTranscoder& transcoder, const avm::AVMMediaWriter& writer, const std::filesystem::path& output,
                                    const std::vector<QAVTranscoder::ReaderPtr>& videoReaders, bool picturesLackAnInput,
                                    const std::string& encoderWords) {
    const auto error = writer.error();
    if (error)
        if (auto cause = failures::outputWriteFailure(output, *error)) return *cause;
    if (picturesLackAnInput) {
        if (auto tooLarge = announcedPictureSizeRefusal(transcoder)) return *tooLarge;
        if (auto unreadable = failures::unreadablePictures(videoReaders)) return *unreadable;
    }
    if (!encoderWords.empty() && error) return failures::encoderRefusal(encoderWords, *error);
    if (picturesLackAnInput) return "No writer input could be made for the pictures (their size or rate is not known)";
    return error ? "Writing could not begin: " + error->message() : std::string("Writing could not begin");
}

// A timecode track tied to the video track, starting at the overlay's start timecode and
// counting at its rate (the output's, when the overlay names none).
void addTimecodeTrack(avf::AVMFoundationAssetWriterInput& video, AVCTimecodeTrackOverlay& overlay,
                      const std::shared_ptr<avm::AVMMediaEssence>& videoOutputEssence) {
    auto timecode = avf::AVAssetWriterInput::assetWriterInputWithMediaType(avf::AVMediaTypeTimecode, std::nullopt);
    if (!timecode) return;
    const auto* essence = dynamic_cast<const avm::AVMVideoMediaEssence*>(videoOutputEssence.get());
    if (overlay.visible() && essence)
        timecode->setNaturalSize({essence->dimensions().width, static_cast<double>(overlay.textSize())});
    if (overlay.timecodeFrameRate() == 0) {
        if (essence && avm::AVMFramesPerSecondsIsValid(essence->frameRate()))
            overlay.setTimecodeFrameRate(avm::AVMFrameRate::progressiveVideoFrameRateFromFramesPerSeconds(essence->frameRate()));
        else
            overlay.setTimecodeFrameRate(0x40018);  // 24 frames a second
    }
    avm::AVMOptions options;
    options.set(keys::kAVMTimecodeFrameRateKey, static_cast<std::int64_t>(overlay.timecodeFrameRate()));
    options.set(keys::kAVMTimecodeEncodedStartTime, static_cast<std::int64_t>(overlay.bcdStartTimecode()));
    if (video.createAssociationWithAssetWriterInput(timecode, avf::AVTrackAssociationTypeTimecode, options))
        log::info("Added an av timecode reference");
    else
        log::warning("No timecode track is written: the start {:#x} (rate code {:#x}) does not fit the output's rate",
                     overlay.bcdStartTimecode(), overlay.timecodeFrameRate());
}

// The FFmpeg writer's muxer writes the start as its container keeps one: a timecode track
// tied to the video in QuickTime and MPEG-4 files, the header's start in MXF. Drop frame
// as the overlay counts, where the output's rate has drop frame at all; only a start the
// muxer reads back as the same label is written.
void setStartTimecodeOfFFmpegInput(ffm::FFMMediaWriterInput& video, const AVCTimecodeTrackOverlay& overlay,
                                   const std::shared_ptr<avm::AVMMediaEssence>& videoOutputEssence) {
    const auto start = overlay.bcdStartTimecode();
    if (!avm::AVMTimeCode::isValidBCDTimecode(start)) return;
    auto text = avm::AVMTimeCode::textualTimecodeFromBCDTimecode(start);
    if (!text || text->size() != 11) return;
    if (overlay.timecodeFrameRate() != 0 && avm::AVMFrameRate::isDropframe(overlay.timecodeFrameRate())) (*text)[8] = ';';
    const auto* essence = dynamic_cast<const avm::AVMVideoMediaEssence*>(videoOutputEssence.get());
    if (!essence) {
        video.setStartTimecode(*text);
        return;
    }
    const AVRational rate = ffm::FFMRationalOfFramesPerSeconds(essence->frameRate());
    const auto counted = ffm::FFMStartTimecodeAtRate(*text, rate);
    if (!counted) {
        log::warning("No timecode track is written: the start {} does not fit the output's rate {}/{}", *text, rate.num, rate.den);
        return;
    }
    video.setStartTimecode(*counted);
}

// The colour description the video options ask for, in the numbers the FFmpeg writer's
// encoder and container take (the platform writer reads the names themselves), by the
// platform writer's own table of names.
void addColourNumbersForFFmpegWriter(const avm::AVMOptions& colours, avm::AVMOptions& settings) {
    const auto numbers = avf::AVVideoColourNumbersOfProperties(colours);
    if (numbers.primaries != AVCOL_PRI_UNSPECIFIED) settings.set(ffm::kFFMColourPrimariesKey, std::int64_t{numbers.primaries});
    if (numbers.transfer != AVCOL_TRC_UNSPECIFIED) settings.set(ffm::kFFMColourTransferKey, std::int64_t{numbers.transfer});
    if (numbers.matrix != AVCOL_SPC_UNSPECIFIED) settings.set(ffm::kFFMColourMatrixKey, std::int64_t{numbers.matrix});
}

// What the source's first picture stream carries that an encoder must know before its
// first picture: the colour description, as the colour properties the video options would
// name it with (only the names the writers know), and whether the pictures have alpha.
// ProRes writes the pictures' own description into each frame, but an encoder that says
// it once for the stream (H.264, HEVC) has to be told, and an encoder's 4:4:4:4 layout is
// chosen when it opens.
struct SourcePictureFacts {
    std::optional<avm::AVMOptions> colours;
    bool alpha = false;
};

SourcePictureFacts sourcePictureFacts(const std::optional<std::filesystem::path>& source) {
    SourcePictureFacts facts;
    if (!source) return facts;
    auto opened = ffm::FFMFormatContext::openURL(*source);
    if (!opened) return facts;
    const AVFormatContext* context = opened.value()->context();
    const AVStream* stream = nullptr;
    for (unsigned i = 0; i < context->nb_streams && !stream; ++i)
        if (context->streams[i]->codecpar->codec_type == AVMEDIA_TYPE_VIDEO &&
            !(context->streams[i]->disposition & AV_DISPOSITION_ATTACHED_PIC))
            stream = context->streams[i];
    if (!stream) return facts;
    const AVCodecParameters& picture = *stream->codecpar;
    const AVPixFmtDescriptor* layout = av_pix_fmt_desc_get(static_cast<AVPixelFormat>(picture.format));
    facts.alpha = layout && (layout->flags & AV_PIX_FMT_FLAG_ALPHA);
    static constexpr const char* kNames[] = {"ITU_R_709_2", "ITU_R_2020",     "SMPTE_C",          "P3_D65",     "EBU_3213",
                                             "IEC_sRGB",    "ITU_R_2100_HLG", "SMPTE_ST_2084_PQ", "ITU_R_601_4"};
    avm::AVMOptions colours;
    for (const char* name : kNames) {
        const auto numbers = avf::AVVideoColourNumbersOfProperties(avm::AVMOptions{{avf::AVVideoColorPrimariesKey, std::string(name)},
                                                                               {avf::AVVideoTransferFunctionKey, std::string(name)},
                                                                               {avf::AVVideoYCbCrMatrixKey, std::string(name)}});
        if (picture.color_primaries != AVCOL_PRI_UNSPECIFIED && numbers.primaries == picture.color_primaries)
            colours.set(avf::AVVideoColorPrimariesKey, std::string(name));
        if (picture.color_trc != AVCOL_TRC_UNSPECIFIED && numbers.transfer == picture.color_trc)
            colours.set(avf::AVVideoTransferFunctionKey, std::string(name));
        if (picture.color_space != AVCOL_SPC_UNSPECIFIED && numbers.matrix == picture.color_space)
            colours.set(avf::AVVideoYCbCrMatrixKey, std::string(name));
    }
    if (!colours.entries().empty()) facts.colours = colours;
    return facts;
}

// The profile-level name the video options give (the platform writer reads the name
// itself), as the FFmpeg writer's encoder calls the profile; an essence for 10-bit
// pictures where the profile is HEVC's 10-bit one. False for a name the codec has not.
bool addProfileForFFmpegWriter(const std::string& profileLevel, std::shared_ptr<avm::AVMMediaEssence>& essence,
                               avm::AVMOptions& settings) {
    const auto* video = dynamic_cast<const ffm::FFMVideoMediaEssence*>(essence.get());
    if (!video) return true;
    const avm::FourCharCode type = video->codecId() == AV_CODEC_ID_H264   ? avm::makeFourCharCode('a', 'v', 'c', '1')
                                   : video->codecId() == AV_CODEC_ID_HEVC ? avm::makeFourCharCode('h', 'v', 'c', '1')
                                                                          : 0;
    // ProRes, DNx and JPEG name their kind by the essence, not by such a profile.
    if (type == 0) return true;
    const auto profile = avf::encoderProfileForProfileLevel(type, profileLevel);
    if (!profile) return false;
    settings.set(ffm::kFFMEncoderProfileKey, *profile);
    if (*profile == "main10") {
        auto deeper = std::static_pointer_cast<ffm::FFMVideoMediaEssence>(video->copy());
        deeper->setFFPixelFormat(AV_PIX_FMT_YUV420P10LE);
        essence = deeper;
    }
    return true;
}

// The source files as a person reads them in a message.
std::string namesOf(const std::vector<std::filesystem::path>& sources) {
    std::string names;
    for (const auto& source : sources) names += (names.empty() ? "" : ", ") + source.string();
    return names.empty() ? std::string("the sources") : names;
}

// The frames the video input should have taken for the total the containers give, at the
// output's rate, against the frames it took; a message naming where the sources ended
// when they fell short, else nothing.
std::optional<std::string> shortSourceMessage(const avm::AVMMediaWriterInput& videoInput, const avm::AVMTime& videoTotal,
                                              const std::vector<std::filesystem::path>& sources) {
    if (!videoTotal.isNumeric() || videoTotal.timescale <= 0 || videoTotal.value <= 0) return std::nullopt;
    const auto target = QAVTranscoder::essenceForKey(videoInput.outputSettings(), keys::kAVMOutputEssenceKey);
    const auto* video = dynamic_cast<const avm::AVMVideoMediaEssence*>(target.get());
    if (!video || !avm::AVMFramesPerSecondsIsValid(video->frameRate())) return std::nullopt;
    const double rate = avm::AVMFrameRate::numericFrameRateForFPS(video->frameRate());
    const double seconds = static_cast<double>(videoTotal.value) / static_cast<double>(videoTotal.timescale);
    if (!std::isfinite(rate) || rate <= 0 || !std::isfinite(seconds)) return std::nullopt;
    const auto expected = static_cast<std::uint64_t>(std::llround(seconds * rate));
    const std::uint64_t taken = videoInput.buffersConsumed();
    if (taken >= expected) return std::nullopt;
    return "The source " + namesOf(sources) + " ends at frame " + std::to_string(taken) + " of " +
           std::to_string(expected) + ": it is cut short, and no output was written";
}

constexpr std::int64_t kARGB32 = 32;
constexpr std::int64_t k2vuy = avm::makeFourCharCode('2', 'v', 'u', 'y');
constexpr std::int64_t ky416 = avm::makeFourCharCode('y', '4', '1', '6');

avm::AVMOptionList formatList(const std::vector<std::int64_t>& formats) {
    avm::AVMOptionList list;
    for (auto format : formats) list.emplace_back(format);
    return list;
}

// Stores the essence with the class the writer inputs of its family read it as.
void setEssenceOption(avm::AVMOptions& options, const char* key, const std::shared_ptr<avm::AVMMediaEssence>& essence) {
    if (auto video = std::dynamic_pointer_cast<ffm::FFMVideoMediaEssence>(essence)) options.set(key, video);
    else if (auto audio = std::dynamic_pointer_cast<ffm::FFMAudioMediaEssence>(essence)) options.set(key, audio);
    else options.set(key, essence);
}

// A new writer input of the writer's family for the media type; none when the settings
// describe no stream the family can write.
QAVTranscoder::WriterInputPtr unattachedWriterInput(const QAVTranscoder::WriterPtr& writer, avm::AVMMediaType mediaType,
                                                    const avm::AVMOptions& settings) {
    if (!writer) return nullptr;
    // The toolbox writers (and the Avid MXF writer among them, whose video input takes
    // encoded DNx frames) and the platform writer each make inputs of their own kind.
    if (std::dynamic_pointer_cast<ffm::FFMMediaURLWriter>(writer) ||
        std::dynamic_pointer_cast<avf::AVMFoundationAssetMediaURLWriter>(writer)) {
        auto inputs = writer->unattachedWriterInputsForMediaType(mediaType, settings);
        return inputs.empty() ? nullptr : inputs.front();
    }
    return avm::AVMMediaWriterInput::mediaWriterInputWithMediaType<avm::AVMFoundationMediaWriterInput>(mediaType, settings);
}

// The range clamped to the reader's duration: the invalid range when it starts at or after
// the end.
avm::AVMMediaTimeRange clampedRange(const avm::AVMTime& start, const avm::AVMTime& length, const avm::AVMTime& duration) {
    if (!duration.isNumeric() || duration.timescale <= 0) return avm::kAVMMediaTimeRangeInvalid;
    auto from = avm::AVMTimeConvertScale(start, duration.timescale);
    auto span = avm::AVMTimeConvertScale(length, duration.timescale);
    if (!(from < duration)) return avm::kAVMMediaTimeRangeInvalid;
    if (avm::AVMTimeAdd(from, span) > duration) span = avm::AVMTimeSubtract(duration, from);
    return avm::AVMMediaTimeRangeMake(from, span);
}

avm::AVMTime rangeEnd(const avm::AVMMediaTimeRange& range) {
    return avm::AVMTimeMake(range.start.value + avm::AVMTimeConvertScale(range.duration, range.start.timescale).value,
                            range.start.timescale);
}

avm::AVMTime addTimes(const avm::AVMTime& total, const avm::AVMTime& more) {
    if (!more.isNumeric()) return total;
    return avm::AVMTimeAdd(total, more);
}

std::string secondsName(const char* pattern) {
    char name[96];
    std::snprintf(name, sizeof name, pattern, outside::foundation::Date::now().timeIntervalSinceReferenceDate());
    return name;
}

}  // namespace

QAVTranscoder::AVMOptions QAVTranscoder::videoWriterInputSettings(const AVCVideoConversionOptions& videoOptions,
                                                                   const WriterPtr& writer, EssencePtr& essence) {
    AVMOptions settings;
    if (videoOptions.useCustomOutputBitRate() && videoOptions.outputBitRate() != 0)
        settings.set(keys::kAVMAverageBitRateKey, videoOptions.outputBitRate());
    if (videoOptions.useRestrictedBitRate() && videoOptions.restrictedBitRate() != 0)
        settings.set(keys::kAVMRestrictedVideoBitRateKey, videoOptions.restrictedBitRate());
    if (videoOptions.optimizeForNetworkUse()) settings.set(keys::kAVMPrepareForInternetStreaming, true);
    if (const auto profile = videoOptions.videoProfile(); videoOptions.useExplicitVideoProfile() && profile) {
        settings.set(keys::kAVMEncoderProfileKey, *profile);
        const std::string* name = profile->stringValue();
        if (name && std::dynamic_pointer_cast<ffm::FFMMediaURLWriter>(writer) && !addProfileForFFmpegWriter(*name, essence, settings))
            log::warning("The encoder has no profile {}; its own is used", *name);
    }
    if (const auto primaries = videoOptions.colorPrimariesDictionary()) {
        for (const auto& [key, value] : primaries->entries()) settings.set(key, value);
        if (std::dynamic_pointer_cast<ffm::FFMMediaURLWriter>(writer)) addColourNumbersForFFmpegWriter(*primaries, settings);
    }
    if (videoOptions.useKeyFrameInterval()) settings.set(keys::kAVMEncoderKeyFrameInterval, videoOptions.keyFrameInterval());
    if (!videoOptions.gpuAcceleration()) settings.set(keys::kAVMUseGPUAccelerationKey, false);
    return settings;
}

QAVTranscoder::EssencePtr QAVTranscoder::essenceForKey(const AVMOptions& options, const char* key) {
    if (auto essence = options.objectValue<avm::AVMMediaEssence>(key)) return essence;
    if (auto essence = options.objectValue<ffm::FFMVideoMediaEssence>(key)) return essence;
    if (auto essence = options.objectValue<ffm::FFMAudioMediaEssence>(key)) return essence;
    if (auto essence = options.objectValue<ffm::FFMMediaEssence>(key)) return essence;
    if (auto essence = options.objectValue<avm::AVMFoundationVideoMediaEssence>(key)) return essence;
    return nullptr;
}

void QAVTranscoder::askWriterInputForAdditionalSeconds(const WriterInputPtr& input, double seconds) {
    if (!input || !(seconds > 0)) return;
    if (auto* ffmpeg = dynamic_cast<ffm::FFMMediaWriterInput*>(input.get())) ffmpeg->setAdditionalSecondsNeeded(std::round(seconds));
    else input->setAdditionalFramesNeeded(static_cast<std::uint64_t>(std::llround(seconds)));
}

void QAVTranscoder::cancelTranscode() { setReceivedCancelInstruction(true); }

QAVTranscoder::InputFormatPreferences QAVTranscoder::inputFormatPreferences() {
    InputFormatPreferences preferences;
    const auto conversion = conversionOptions();
    if (!conversion) return preferences;
    const auto videoOptions = conversion->videoConversionOptions();
    auto other = conversion->otherConversionOptions();
    if (!other) other = std::make_shared<AVMOptions>();
    const bool omitVideo = conversion->omitVideo();
    const EssencePtr videoOutputEssence = (!omitVideo && videoOptions) ? videoOptions->outputEssence() : nullptr;
    // ---- Output bit depth ----
    std::int64_t& outputBitDepth = preferences.outputBitDepth;
    // A deep source reaches an encoder that stores more than 8 bits in its own planar
    // format: through 8-bit '2vuy' a 10-bit source would lose its two low bits, and be
    // converted twice on the way.
    const std::int64_t sourceDepthFormat = sourceDepthPixelFormatForVideoOutput(videoOutputEssence);
    if (auto* platform = dynamic_cast<avm::AVMFoundationVideoMediaEssence*>(videoOutputEssence.get())) {
        if (platform->videoCodec() == avf::AVVideoCodecAppleProRes4444 || platform->videoCodec() == avf::AVVideoCodecAppleProRes4444XQ ||
            platform->videoCodecType() == ky416)
            outputBitDepth = 16;
        else if (sourceDepthFormat != 0)
            outputBitDepth = avm::bitDepthOfPixelFormat(avm::pixelFormatDefinitionForFourCC(static_cast<avm::FourCharCode>(sourceDepthFormat)));
    } else if (auto* ffmpeg = dynamic_cast<ffm::FFMVideoMediaEssence*>(videoOutputEssence.get())) {
        outputBitDepth = ffm::FFMBase::bitDepthOfPixelFormat(ffmpeg->ffPixelFormat());
    }

    // ---- Pixel-format preferences ----
    auto& list8 = preferences.ordered8BitInputFormats;
    auto& list16 = preferences.ordered16BitInputFormats;
    std::shared_ptr<avm::AVMColorTransformer> colorTransformer;
    bool& resizeNeedsConversion = preferences.resizeNeedsConversion;
    const auto overlayOptions = videoOptions ? videoOptions->overlayOptions() : nullptr;
    const auto computeLists = [&] {
        const bool plain = !colorTransformer && !(overlayOptions && overlayOptions->overlaysExist()) && !resizeNeedsConversion;
        list8 = plain ? std::vector<std::int64_t>{k2vuy, kARGB32} : std::vector<std::int64_t>{kARGB32, k2vuy};
        list16 = outputBitDepth > 8 ? std::vector<std::int64_t>{ky416, kARGB32, k2vuy} : list8;
        // Pictures with alpha come as 'y416' (4:4:4:4) to a 4:4:4 encoder, which keeps the
        // plane: the planar 4:4:4 layout has none.
        const bool keepsAlpha = sourceDepthFormat == avm::kAVMPixelFormatYuv444P10 && !sourceFilePaths().empty() &&
                                sourcePictureFacts(sourceFilePaths().front()).alpha;
        if (plain && sourceDepthFormat != 0 && !keepsAlpha) list16.insert(list16.begin(), sourceDepthFormat);
    };
    if (!omitVideo && videoOptions) {
        bool decided = false;
        if (outputBitDepth >= 9) {
            computeLists();
            decided = true;
        }
        // A deep output is corrected too: the colour test follows the depth test whatever
        // it decided, and a loaded transformer reorders the lists.
        if (videoOptions->colorCorrectionFileURL()) {
            if (loadColorCorrectionFile(videoOptions->colorCorrectionFileURL())) {
                colorTransformer = other->objectValue<avm::AVMColorTransformer>(keys::kAVMColorTransformerKey);
                if (colorTransformer) {
                    computeLists();
                    decided = true;
                }
            } else {
                videoOptions->setColorCorrectionFileURL(std::nullopt);
            }
        }
        if (!decided && videoOptions->desiredWidth() != 0 && videoOptions->desiredHeight() != 0 && videoOptions->resizeType() == 2) {
            for (const auto& group : sourceGroups()) {
                for (const auto& source : *group) {
                    const auto detail = source ? source->mediaFileDetail() : nullptr;
                    const auto metadata = detail ? detail->metadata() : nullptr;
                    if (!metadata) continue;
                    const auto found = metadata->find(keys::kHDFMediaMetadataDimensions);
                    if (found == metadata->end()) continue;
                    const auto size = found->second.sizeValue();
                    if (!size) continue;
                    const double across = size->width / static_cast<double>(videoOptions->desiredWidth());
                    const double down = size->height / static_cast<double>(videoOptions->desiredHeight());
                    if (across != static_cast<double>(static_cast<std::int32_t>(across)) ||
                        down != static_cast<double>(static_cast<std::int32_t>(down))) {
                        resizeNeedsConversion = true;
                        break;
                    }
                }
                if (resizeNeedsConversion) break;
            }
            if (resizeNeedsConversion) {
                computeLists();
                decided = true;
            }
        }
        if (!decided && overlayOptions) computeLists();
    }

    return preferences;
}

std::int64_t QAVTranscoder::sourceDepthPixelFormatForVideoOutput(const EssencePtr& outputEssence) {
    const auto* platform = dynamic_cast<const avm::AVMFoundationVideoMediaEssence*>(outputEssence.get());
    if (!platform) return 0;
    const std::string codec = platform->videoCodec();
    for (const char* kind : {avf::AVVideoCodecAppleProRes422, avf::AVVideoCodecAppleProRes422HQ, avf::AVVideoCodecAppleProRes422LT,
                             avf::AVVideoCodecAppleProRes422Proxy})
        if (codec == kind) return avm::kAVMPixelFormatYuv422P10;
    if (codec == avf::AVVideoCodecAppleProRes4444 || codec == avf::AVVideoCodecAppleProRes4444XQ) return avm::kAVMPixelFormatYuv444P10;
    return 0;
}

void QAVTranscoder::executeTranscodeTaskWithUpdateBlock(const TranscodeUpdateBlock& updateBlock,
                                                        const TranscodeCompletionBlock& completionBlock) {
    std::int64_t runStatus = kTranscodeStatusNotStarted;
    const auto conversion = conversionOptions();
    if (!conversion) {
        if (completionBlock) completionBlock(kTranscodeStatusError);
        return;
    }
    const auto videoOptions = conversion->videoConversionOptions();
    const auto audioOptions = conversion->audioConversionOptions();
    auto other = conversion->otherConversionOptions();
    if (!other) other = std::make_shared<AVMOptions>();
    const bool omitVideo = conversion->omitVideo();
    const bool omitAudio = conversion->omitAudio();
    const EssencePtr videoOutputEssence = (!omitVideo && videoOptions) ? videoOptions->outputEssence() : nullptr;

    // ---- Output bit depth and pixel-format preferences ----
    const auto preferences = inputFormatPreferences();
    const std::int64_t outputBitDepth = preferences.outputBitDepth;
    const auto& list8 = preferences.ordered8BitInputFormats;
    const auto& list16 = preferences.ordered16BitInputFormats;
    auto overlayOptions = videoOptions ? videoOptions->overlayOptions() : nullptr;

    // ---- Video transformation options ----
    AVMOptions videoTransformationOptions;
    if (!omitVideo && videoOptions) {
        videoTransformationOptions.set(keys::kAVMImageResizeTypeKey, videoOptions->resizeType());
        if (videoOptions->resizeType() == 3) videoTransformationOptions.set(keys::kAVMImageCropAnchorKey, videoOptions->cropAnchor());
    }

    // ---- Readers ----
    AVMOptions readerOptions{{keys::kAVMOrdered8BitInputFormatList, formatList(list8)},
                             {keys::kAVMOrdered16BitInputFormatList, formatList(list16)},
                             {keys::kAVMTempDirectory, processingFolder().string()},
                             {keys::kAVMDesiredOutputBitDepthKey, outputBitDepth}};
    if (conversionTaskIsUsingFFmpegOutput()) readerOptions.set(keys::kAVMOmitLPCMAudioBitDepthsKey, avm::AVMOptionList{24});
    if (videoOptions && videoOptions->gpuAcceleration()) readerOptions.set(keys::kAVMUseGPUAccelerationKey, true);
    for (std::string_view key : {std::string_view(services::kRedRocketDeviceNumberKey), std::string_view(keys::kAVMShareOfProcessingResources)})
        if (const auto* value = other->find(key)) readerOptions.set(std::string(key), *value);

    const auto dictionaries = fullyConfiguredMediaReaderDictionariesWithOptions(readerOptions);
    if (!dictionaries || dictionaries->empty()) {
        noteFailureReason("No reader can read " + namesOf(sourceFilePaths()) +
                          ": it is no media file this program reads, or it is damaged");
        if (completionBlock) completionBlock(kTranscodeStatusError);
        return;
    }
    std::vector<ReaderPtr> videoReaders;
    std::vector<std::variant<ReaderPtr, std::vector<AudioItem>>> audioReaderItems;
    for (const auto& group : *dictionaries) {
        if (group.videoReaderPair && group.videoReaderPair->reader) videoReaders.push_back(group.videoReaderPair->reader);
        if (group.audioReaderPair) audioReaderItems.emplace_back(ReaderPtr(group.audioReaderPair->reader));
        else audioReaderItems.emplace_back(group.audioItemsToMerge);
    }

    // ---- Validation and writer ----
    validateAllTranscodeOutputSourcesWithOptions(AVMOptions{{keys::kAVMOrdered8BitInputFormatList, formatList(list8)},
                                                            {keys::kAVMOrdered16BitInputFormatList, formatList(list16)}});
    // The start timecode asked for is counted at the output's rate, known from here on.
    resolveRequestedStartTimecode();
    overlayOptions = videoOptions ? videoOptions->overlayOptions() : nullptr;
    // A picture larger than the codecs take fails before anything is written.
    if (const auto tooLarge = omitVideo ? std::nullopt : pictureSizeRefusalOf(sourceGroups(), videoOutputEssence)) {
        log::error("{}", *tooLarge);
        noteFailureReason(*tooLarge);
        if (completionBlock) completionBlock(kTranscodeStatusError);
        return;
    }
    const WriterPtr writer = mediaWriterWithDesiredFileName("outFile", other->stringValue(keys::kAVMPreferredExtensionKey));
    const EssencePtr audioOutputEssence = (!omitAudio && audioOptions) ? audioOptions->outputEssence() : nullptr;

    // ---- Audio ----
    std::vector<ReaderPtr> orderedAudioReaders;
    AudioIORegistry audioRegistry;
    const auto registerOutput = [&](std::int64_t index, const ReaderOutputPtr& output, const ReaderPtr& reader) {
        auto found = audioRegistry.find(index);
        if (found != audioRegistry.end()) found->second.readerOutputList.push_back(output);
        else audioRegistry.emplace(index, AudioIOEntry{{output}, reader, nullptr});
    };
    const auto splitIntoChannels = [&](const std::filesystem::path& file) {
        std::vector<std::filesystem::path> channels;
        avm::AVMAudioConversions::extractLPCMAudioChannelsFromFile(file, processingFolder(), [&](std::vector<std::filesystem::path> made) {
            for (auto& path : made)
                if (!path.empty()) channels.push_back(std::move(path));
        });
        return channels;
    };
    if (!omitAudio) {
        const bool monoTracks = audioOptions && audioOptions->outputIndependentMonoTracks();
        for (const auto& item : audioReaderItems) {
            if (const auto* reader = std::get_if<ReaderPtr>(&item)) {
                if (!*reader) continue;
                orderedAudioReaders.push_back(*reader);
                std::int64_t index = 0;
                for (const auto& output : (*reader)->outputs())
                    if (output && output->mediaType() == avm::kAVMMediaTypeAudio) registerOutput(index++, output, *reader);
                continue;
            }
            const auto& items = std::get<std::vector<AudioItem>>(item);
            if (items.empty()) continue;
            const auto mergeFile = processingFolder() / secondsName("audio-%f.mov");
            std::vector<std::filesystem::path> toMerge;
            for (const auto& audioItem : items) {
                const EssencePtr essence = audioItem.outputEssence ? audioItem.outputEssence : audioItem.inputEssence;
                if (std::dynamic_pointer_cast<ffm::FFMAudioMediaEssence>(essence)) {
                    std::vector<std::int64_t> omitted;
                    if (audioOptions) {
                        const auto registry = audioOptions->audioTrackOmissionRegistry();
                        if (auto found = registry.find(audioItem.url.string()); found != registry.end())
                            omitted = found->second;
                    }
                    AVCFFAudioToAVAudioFileBridge::extractAudioTracksFromMultiMediaFileAtURL(
                        audioItem.url, processingFolder(), omitted,
                        [&](const std::filesystem::path& file, const std::shared_ptr<ffm::FFMAudioMediaEssence>& extracted) {
                            if (monoTracks && extracted && extracted->channels() > 1) {
                                auto channels = splitIntoChannels(file);
                                if (!channels.empty()) {
                                    toMerge.insert(toMerge.end(), channels.begin(), channels.end());
                                    return;
                                }
                            }
                            toMerge.push_back(file);
                        });
                } else if (monoTracks) {
                    auto channels = splitIntoChannels(audioItem.url);
                    if (channels.empty()) toMerge.push_back(audioItem.url);
                    else toMerge.insert(toMerge.end(), channels.begin(), channels.end());
                } else {
                    toMerge.push_back(audioItem.url);
                }
            }
            if (toMerge.empty()) continue;
            const auto* audioEssence = dynamic_cast<const avm::AVMAudioMediaEssence*>(audioOutputEssence.get());
            const std::int64_t bitRate = audioEssence ? static_cast<std::int64_t>(audioEssence->bitRate()) : 0;
            const int sampleRate = audioEssence ? static_cast<int>(audioEssence->sampleRate()) : 0;
            const auto lpcm = avm::makeFourCharCode('l', 'p', 'c', 'm');
            const bool combine = !monoTracks || std::dynamic_pointer_cast<ffm::FFMVideoMediaEssence>(videoOutputEssence) != nullptr;
            const auto merged =
                combine ? avm::AVMAudioConversions::combineAudioFileURLs(toMerge, mergeFile, lpcm, bitRate, sampleRate,
                                                                        audioEssence ? static_cast<int>(audioEssence->channels()) : 0)
                        : avm::AVMAudioConversions::createMergedAudioFileWithDiscreteTrackCorrespondingToAudioFileUrls(
                              toMerge, mergeFile, lpcm, bitRate, sampleRate);
            if (!merged) {
                log::error("Audio files could not be merged: {}", merged.error().message());
                continue;
            }
            const auto noSource = QAVFileConversionSource::fileConversionSourceWithMediaFileDetail(nullptr, nullptr, nullptr);
            ReaderPtr mergedReader = avf::AVMFoundationMediaURLReader::mediaFileReaderWithMediaVolumeAtURL(*merged);
            if (!mergedReader) continue;
            buildAudioInputAndOutputEssenceForMediaReader(mergedReader, *noSource, [&](const EssencePtr& input, const EssencePtr& output) {
                AVMOptions essences;
                if (input) essences.set(keys::kAVMInputEssenceKey, input);
                if (output) essences.set(keys::kAVMOutputEssenceKey, output);
                std::int64_t index = 0;
                for (const auto& output : mergedReader->unattachedReaderOutputForMediaType(avm::kAVMMediaTypeAudio, essences)) {
                    const std::int64_t at = index++;
                    if (mergedReader->addOutput(output)) registerOutput(at, output, mergedReader);
                }
            });
            orderedAudioReaders.push_back(mergedReader);
        }
    }

    // ---- Writer inputs ----
    std::vector<WriterInputPtr> writerInputs;
    if (!omitVideo && videoOutputEssence && !videoReaders.empty()) {
        EssencePtr writtenEssence = videoOutputEssence;
        AVMOptions settings = videoWriterInputSettings(*videoOptions, writer, writtenEssence);
        const auto facts = sourcePictureFacts(videoReaders.front()->fileURLForMediaType(avm::kAVMMediaTypeVideo));
        if (const auto& kept = facts.colours; kept && !videoOptions->colorPrimariesDictionary()) {
            // No colour asked: the source's is kept, on every encoder alike.
            for (const auto& [key, value] : kept->entries()) settings.set(key, value);
            if (std::dynamic_pointer_cast<ffm::FFMMediaURLWriter>(writer)) addColourNumbersForFFmpegWriter(*kept, settings);
        }
        // Only an overlay or a lookup table (drawn on 8-bit or opaque pictures) loses it.
        if (facts.alpha && !(overlayOptions && overlayOptions->overlaysExist()) && !videoOptions->colorCorrectionFileURL())
            settings.set(ffm::kFFMKeepAlphaKey, true);
        setEssenceOption(settings, keys::kAVMOutputEssenceKey, writtenEssence);
        if (auto input = unattachedWriterInput(writer, avm::kAVMMediaTypeVideo, settings)) writerInputs.push_back(input);
    }
    bool omitAudioNow = true;
    if (!omitAudio && audioOutputEssence && !audioReaderItems.empty()) {
        omitAudioNow = false;
        for (auto& [index, entry] : audioRegistry) {
            AVMOptions settings;
            setEssenceOption(settings, keys::kAVMOutputEssenceKey, audioOutputEssence);
            if (auto input = unattachedWriterInput(writer, avm::kAVMMediaTypeAudio, settings)) {
                writerInputs.push_back(input);
                entry.writerInput = input;
            }
        }
    }
    if (omitAudioNow) conversion->setOmitAudio(true);

    // ---- Attaching ----
    WriterInputPtr videoWriterInput, audioWriterInput;
    for (const auto& input : writerInputs) {
        if (!writer || !writer->addInput(input)) continue;
        if (input->mediaType() == avm::kAVMMediaTypeVideo) {
            videoWriterInput = input;
            const auto timecodeTrack = overlayOptions ? overlayOptions->avTimecodeTrackOverlay() : nullptr;
            if (auto platform = std::dynamic_pointer_cast<avf::AVMFoundationAssetWriterInput>(input); platform && timecodeTrack)
                addTimecodeTrack(*platform, *timecodeTrack, videoOutputEssence);
            if (auto ffmpeg = std::dynamic_pointer_cast<ffm::FFMMediaWriterInput>(input); ffmpeg && timecodeTrack)
                setStartTimecodeOfFFmpegInput(*ffmpeg, *timecodeTrack, videoOutputEssence);
        } else if (input->mediaType() == avm::kAVMMediaTypeAudio) {
            audioWriterInput = input;
        }
    }

    // ---- Frame-rate conversion ----
    if (videoWriterInput) {
        const auto target = QAVTranscoder::essenceForKey(videoWriterInput->outputSettings(), keys::kAVMOutputEssenceKey);
        const auto* targetVideo = dynamic_cast<const avm::AVMVideoMediaEssence*>(target.get());
        for (const auto& reader : videoReaders) {
            for (const auto& output : reader->outputs()) {
                const auto essence = output ? QAVTranscoder::essenceForKey(output->options(), keys::kAVMOutputEssenceKey) : nullptr;
                const auto* video = dynamic_cast<const avm::AVMVideoMediaEssence*>(essence.get());
                if (!video || !targetVideo) continue;
                output->setFrameRateConverter(
                    avm::AVMFrameRateManager::frameRateConverterWithInputFrameRate(video->frameRate(), targetVideo->frameRate()));
            }
        }
    }

    // ---- Trim ranges and durations ----
    avm::AVMTime videoTotal = avm::kAVMTimeZero, audioTotal = avm::kAVMTimeZero;
    std::size_t handled = 0;
    if (const auto* ranges = other->listValue(keys::kAVMPlaybackTimeRangeOrderedDictionariesKey)) {
        for (; handled < ranges->size(); ++handled) {
            const ReaderPtr video = handled < videoReaders.size() ? videoReaders[handled] : nullptr;
            const ReaderPtr audio = handled < orderedAudioReaders.size() ? orderedAudioReaders[handled] : nullptr;
            const auto videoDuration = video ? video->durationOfLongestTrackOfMediaType(avm::kAVMMediaTypeVideo) : avm::kAVMTimeInvalid;
            const auto audioDuration = audio ? audio->durationOfLongestTrackOfMediaType(avm::kAVMMediaTypeAudio) : avm::kAVMTimeInvalid;
            const auto* entry = (*ranges)[handled].dictionaryValue();
            bool trimmed = false;
            if (entry && entry->contains("inTime") && entry->contains("duration") && entry->contains("scale")) {
                const auto scale = static_cast<avm::AVMTimeScale>(entry->integerValue("scale", 0));
                const auto start = avm::AVMTimeMake(static_cast<avm::AVMTimeValue>(entry->unsignedValue("inTime", 0)), scale);
                const auto length = avm::AVMTimeMake(static_cast<avm::AVMTimeValue>(entry->unsignedValue("duration", 0)), scale);
                if (start.isValid() && length.isValid()) {
                    const auto videoRange = video ? clampedRange(start, length, videoDuration) : avm::kAVMMediaTimeRangeInvalid;
                    const auto audioRange = audio ? clampedRange(start, length, audioDuration) : avm::kAVMMediaTimeRangeInvalid;
                    if ((!audio || audioRange.isValid()) && (!video || videoRange.isValid())) {
                        if (video) {
                            video->setMediaRangeOfInterest(videoRange);
                            videoTotal = avm::AVMTimeAdd(videoTotal, rangeEnd(videoRange));
                        }
                        if (audio) {
                            audio->setMediaRangeOfInterest(audioRange);
                            audioTotal = avm::AVMTimeAdd(audioTotal, rangeEnd(audioRange));
                        }
                        trimmed = true;
                    }
                }
            }
            if (!trimmed) {
                videoTotal = addTimes(videoTotal, videoDuration);
                audioTotal = addTimes(audioTotal, audioDuration);
            }
        }
    }
    for (std::size_t i = handled; i < videoReaders.size(); ++i)
        videoTotal = addTimes(videoTotal, videoReaders[i]->durationOfLongestTrackOfMediaType(avm::kAVMMediaTypeVideo));
    for (std::size_t i = handled; i < orderedAudioReaders.size(); ++i)
        audioTotal = addTimes(audioTotal, orderedAudioReaders[i]->durationOfLongestTrackOfMediaType(avm::kAVMMediaTypeAudio));
    if (audioTotal > videoTotal && videoTotal.timescale > 0) {
        const auto converted = avm::AVMTimeConvertScale(audioTotal, videoTotal.timescale);
        if (converted.value - videoTotal.value > 0)
            askWriterInputForAdditionalSeconds(videoWriterInput,
                                               static_cast<double>(converted.value - videoTotal.value) / videoTotal.timescale);
    }
    // The writer learns the output's length so its inputs end the picture with the sound.
    if (const auto later = videoTotal > audioTotal ? videoTotal : audioTotal; writer && later > avm::kAVMTimeZero)
        writer->setKnownDurationOfMediaSource(later);

    // ---- The pump ----
    const bool ffmpegOutput = std::dynamic_pointer_cast<ffm::FFMMediaWriterInput>(videoWriterInput) ||
                              std::dynamic_pointer_cast<ffm::FFMMediaWriterInput>(audioWriterInput);
    const bool avidOutput = dynamic_cast<services::QDMAvidMXFVideoMediaWriterInput*>(videoWriterInput.get()) != nullptr;
    std::atomic<bool> pumpFailed{false};
    // The pump's own error is noted after the writer inputs are asked, whose error may
    // name the cause (a full disk) where the pump's says only that the output failed.
    std::mutex pumpErrorMutex;
    std::optional<std::string> pumpError;
    // Every pump ends with a progress call that carries the error when a source or the
    // output failed.
    const FoundationPumpProgressBlock reportProgress = [&](const std::optional<outside::foundation::Error>& error,
                                                           double fraction) {
        if (error) {
            pumpFailed.store(true);
            {
                std::lock_guard lock(pumpErrorMutex);
                if (!pumpError) pumpError = error->description;
            }
            if (updateBlock) updateBlock(fraction, kTranscodeStatusError);
        } else if (updateBlock) {
            updateBlock(fraction, kTranscodeStatusProcessing);
        }
    };
    // The name the person gave, not the staging name the writer writes to.
    const auto outputName = [&]() -> std::filesystem::path {
        if (const auto staging = stagedOutput_.get()) return staging->output;
        const auto* named = dynamic_cast<const avm::AVMFoundationMediaURLWriter*>(writer.get());
        return named ? named->mediaURL() : std::filesystem::path("the output");
    };
    bool began = false;
    std::string encoderWords;
    if (writer) {
        // What an encoder says while it opens is its reason for refusing its settings.
        AVCFFAudioToAVAudioBridgeLogger::Capture capture;
        began = writer->beginWritingMedia();
        encoderWords = capture.text();
    }
    // A writer that could not be made has said why (the failure reason), unless no output
    // was asked for at all.
    if (!writer) {
        if (!failureReason()) log::error("No writer could be made for the output");
    } else if (!began) {
        const auto reason = whyWritingCouldNotBegin(*this, *writer, outputName(), videoReaders, videoOutputEssence && !videoWriterInput, encoderWords);
        log::error("The writer could not begin writing: {}", reason);
        noteFailureReason(reason);
    }
    if (began) {
        outside::foundation::DispatchGroup group;
        if (avidOutput) {
            executeAvidDNXConversionForOrderedVideoReaders(videoReaders, orderedAudioReaders, videoWriterInput, audioWriterInput,
                                                           videoTransformationOptions, reportProgress);
        } else if (ffmpegOutput) {
            executeFFmpegOutputConversionForOrderedVideoReaders(videoReaders, orderedAudioReaders, videoWriterInput,
                                                                audioWriterInput, videoTransformationOptions, reportProgress);
            for (const auto& input : writer->inputs()) {
                group.enter();
                input->markInputAsFinishedWithCompletionHandler([&group](avm::AVMMediaWriterInputStatus) { group.leave(); });
            }
        } else {
            executeAVCovnversionForOrderedVideoReaders(videoReaders, orderedAudioReaders, videoWriterInput, &audioRegistry,
                                                       videoTransformationOptions, reportProgress, [](const std::string&) {});
        }
        group.wait();
        // A writer input that could not take its buffers failed the file.
        for (const auto& input : writer->inputs())
            if (input->inputStatus() == avm::AVMMediaWriterInputStatus::failed) {
                const auto error = input->error();
                log::error("A writer input of media type {} failed: {}", input->mediaType(),
                           error ? error->message() : std::string("no reason given"));
                if (const auto cause = error ? failures::outputWriteFailure(outputName(), *error) : std::nullopt) noteFailureReason(*cause);
                pumpFailed.store(true);
            }
        std::lock_guard lock(pumpErrorMutex);
        if (pumpError) {
            // Pictures that could not be decoded may have a size the decoder refuses.
            if (const auto tooLarge = announcedPictureSizeRefusal(*this)) noteFailureReason(*tooLarge);
            noteFailureReason(*pumpError);
        }
    }
    // A source whose frames end before its container says (a file cut short) must not
    // come out as a shorter file that looks complete.
    if (began && !pumpFailed.load() && !receivedCancelInstruction() && handled == 0 && videoWriterInput) {
        if (const auto shortfall = shortSourceMessage(*videoWriterInput, videoTotal, sourceFilePaths())) {
            log::error("{}", *shortfall);
            noteFailureReason(*shortfall);
            pumpFailed.store(true);
        }
    }
    if (pumpFailed.load()) runStatus = kTranscodeStatusError;
    // A writer that could not be made or begin wrote nothing: the job failed.
    if (!began) runStatus = kTranscodeStatusError;

    // ---- Finishing ----
    const auto* urlWriter = dynamic_cast<avm::AVMFoundationMediaURLWriter*>(writer.get());
    bool finished = false;
    if (began && !receivedCancelInstruction() && runStatus != kTranscodeStatusError) {
        outside::foundation::DispatchGroup group;
        group.enter();
        avm::AVMMediaWriterStatus outcome = avm::AVMMediaWriterStatus::unknown;
        writer->finishMediaWritingWithCompletionHandler([&](avm::AVMMediaWriterStatus status) {
            outcome = status;
            // Only a file that was closed whole is done.
            if (urlWriter && status == avm::AVMMediaWriterStatus::completed)
                log::info("Done writing to {}", urlWriter->mediaURL().string());
            group.leave();
        });
        group.wait();
        finished = outcome == avm::AVMMediaWriterStatus::completed;
        if (!finished) {
            runStatus = kTranscodeStatusError;
            const auto error = writer->error();
            const std::string reason = (error ? failures::outputWriteFailure(outputName(), *error) : std::nullopt)
                                           .value_or("The output file could not be finished: " +
                                                     (error ? error->message() : std::string("the writer gave no reason")));
            log::error("{}", reason);
            noteFailureReason(reason);
        }
    }
    if (writer && !finished) {
        writer->cancelWriting();
        // A writer whose end failed has no writing left to cancel and keeps its file: the
        // staging name is this job's own, and what lies there is no result.
        const auto staging = stagedOutput_.get();
        if (urlWriter && staging && staging->staged == urlWriter->mediaURL()) {
            std::error_code ignored;
            std::filesystem::remove(staging->staged, ignored);
        }
    }

    // ---- MXF start timecode ----
    const auto timecodeTrack = overlayOptions ? overlayOptions->avTimecodeTrackOverlay() : nullptr;
    if (finished && timecodeTrack && std::dynamic_pointer_cast<ffm::FFMMediaURLWriter>(writer) && urlWriter) {
        std::string extension = urlWriter->mediaURL().extension().string();
        std::transform(extension.begin(), extension.end(), extension.begin(), [](unsigned char c) { return std::tolower(c); });
        const auto start = timecodeTrack->bcdStartTimecode();
        if (extension == ".mxf" && start != avm::kInvalidBCDTimecode && start != avm::kDefaultStartBCDTimecode) {
            if (const auto text = avm::AVMTimeCode::textualTimecodeFromBCDTimecode(start)) {
                auto rewritten = HDFMXFUtility::sharedInstance()->updateTimecodeEntryInFile(urlWriter->mediaURL(), *text);
                if (!rewritten) log::error("The start timecode could not be written: {}", rewritten.error().message());
            }
        }
    }

    // ---- Output path and end status ----
    if (finished && urlWriter) {
        // The completed file takes its output name only now.
        if (const auto placed = moveStagedOutputIntoPlace(urlWriter->mediaURL())) setTranscodedFile(placed->string());
        else runStatus = kTranscodeStatusError;
    }
    if (receivedCancelInstruction()) {
        runStatus = kTranscodeStatusCancelled;
    } else if (runStatus != kTranscodeStatusError) {
        if (updateBlock) updateBlock(1.0, runStatus);
        runStatus = kTranscodeStatusComplete;
    }
    if (completionBlock) completionBlock(runStatus);
    log::info("Done");
}

}  // namespace mediorb
