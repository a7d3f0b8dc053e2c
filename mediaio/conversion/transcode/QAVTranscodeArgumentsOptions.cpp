// The conversion options a transcode command line asks for.

#include <array>
#include <cmath>
#include <filesystem>
#include <system_error>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/imgutils.h>
}

#include "conversion/transcode/QAVTranscodeArguments.hpp"
#include "conversion/transcode/QAVTranscoder.hpp"
#include "conversion/transcode/TranscodeArgumentText.hpp"
#include "mediorb/services/RedServices.hpp"
#include "outside/AVFoundation/AVAssetWriter.hpp"
#include "outside/AVFoundation/AVVideoSettings.hpp"
#include "outside/Crossconst/MetadataKeys.hpp"
#include "outside/Crossconst/OptionKeys.hpp"
#include "outside/QuillonAVMediaFoundation/AVMAudioStreamDescription.hpp"
#include "outside/QuillonAVMediaFoundation/AVMFoundationAudioMediaEssence.hpp"
#include "outside/QuillonAVMediaFoundation/AVMFoundationVideoMediaEssence.hpp"
#include "outside/QuillonAVMediaFoundation/AVMFrameRate.hpp"
#include "outside/QuillonAVMediaFoundation/AVMPixelFormat.hpp"
#include "outside/QuillonFFmpegToolbox/FFMMediaEssence.hpp"
#include "outside/foundation/Log.hpp"

namespace mediorb {
namespace {

namespace avm = outside::QuillonAVMediaFoundation;
namespace ffm = outside::QuillonFFmpegToolbox;
namespace avf = outside::AVFoundation;
namespace cc = outside::Crossconst;
namespace fnd = outside::foundation;
namespace text = transcode_arguments;
using Flags = QAVTranscodeArguments;
using avm::makeFourCharCode;

// Where an argument that is not taken as given is told: the problem list when there is
// one, else nowhere (the log lines the command line has always written stay as they are).
struct Notes {
    std::vector<std::string>* problems = nullptr;
    bool logging() const { return problems == nullptr; }
    void note(std::string problem) const {
        if (problems) problems->push_back(std::move(problem));
    }
};

std::string flagText(std::string_view flag) { return std::string(flag); }

// --- Video ---

struct VideoCodecWord {
    std::string_view word;
    std::string_view codec;
    std::uint32_t codecType;
    bool keyFrames;
};

const VideoCodecWord* videoCodecWord(std::string_view lowerWord) {
    static const std::array<VideoCodecWord, 9> words = {{
        {"h264", avf::AVVideoCodecH264, makeFourCharCode('a', 'v', 'c', '1'), true},
        {"mp4", avf::AVVideoCodecH264, makeFourCharCode('a', 'v', 'c', '1'), true},
        {"mjpeg", avf::AVVideoCodecJPEG, makeFourCharCode('j', 'p', 'e', 'g'), false},
        {"prores4444", avf::AVVideoCodecAppleProRes4444, makeFourCharCode('a', 'p', '4', 'h'), false},
        {"prores4444xq", avf::AVVideoCodecAppleProRes4444, makeFourCharCode('a', 'p', '4', 'x'), false},
        {"prores422", avf::AVVideoCodecAppleProRes422, makeFourCharCode('a', 'p', 'c', 'n'), false},
        {"prores422hq", avf::AVVideoCodecAppleProRes422, makeFourCharCode('a', 'p', 'c', 'h'), false},
        {"prores422lt", avf::AVVideoCodecAppleProRes422, makeFourCharCode('a', 'p', 'c', 's'), false},
        {"prores422proxy", avf::AVVideoCodecAppleProRes422, makeFourCharCode('a', 'p', 'c', 'o'), false},
    }};
    for (const VideoCodecWord& entry : words)
        if (entry.word == lowerWord) return &entry;
    return nullptr;
}

// The words -video_format takes, as a problem names them.
constexpr std::string_view kVideoFormatWords =
    "dnxhd, h264, h265, mjpeg, mp4, prores422, prores422hq, prores422lt, prores422proxy, prores4444, prores4444xq";

// H.265 is offered only where this machine can encode it.
bool hevcEncodingIsAvailable() { return avcodec_find_encoder(AV_CODEC_ID_HEVC) != nullptr; }

// A size a writer can be given: valid, and one FFmpeg accepts for an image.
bool isWritableSize(const avm::AVMSize& size) {
    if (!avm::AVMFrameDimensionsAreValid(size) || size.width > INT32_MAX || size.height > INT32_MAX) return false;
    return av_image_check_size(static_cast<unsigned>(size.width), static_cast<unsigned>(size.height), 0, nullptr) == 0;
}

// Frames a second; 0 keeps the source's rate.
double requestedFrameRate(const Flags& arguments, const Notes& notes) {
    const auto value = arguments.argumentFlagValue(Flags::kVideoFrameRateFlag);
    if (!value || text::equalsIgnoringCase(*value, "copy")) return 0.0;
    const text::DecimalNumber rate = text::readLeadingDecimalNumber(*value);
    if (rate.status == text::NumberStatus::read && rate.value > 0.0) {
        const auto fps = avm::AVMFrameRate::fpsForFloatingPointFrameRate(rate.value);
        if (avm::AVMFramesPerSecondsIsValid(fps) && fps.frames <= INT32_MAX && fps.realSeconds <= INT32_MAX)
            return rate.value;
    }
    notes.note(text::quoted(*value) + " is not a frame rate for " + flagText(Flags::kVideoFrameRateFlag) +
               " (frames a second above 0, or \"copy\"); the source's rate is kept");
    return 0.0;
}

// Width "x" height, each the whole number at the start of its part; anything but two
// parts is no size.
avm::AVMSize requestedDimensions(std::string_view value, const Notes& notes) {
    const std::string lower = text::lowercased(value);
    const std::size_t cross = lower.find('x');
    if (cross == std::string::npos || lower.find('x', cross + 1) != std::string::npos) {
        notes.note(text::quoted(value) + " is not a size WIDTHxHEIGHT for " + flagText(Flags::kDimensionsFlag));
        return avm::kInvalidFrameDimensions;
    }
    const auto side = [](std::string_view part) {
        const text::WholeNumber number = text::readLeadingWholeNumber(part);
        return number.status == text::NumberStatus::read ? static_cast<double>(number.value) : 0.0;
    };
    const avm::AVMSize size{side(std::string_view(lower).substr(0, cross)), side(std::string_view(lower).substr(cross + 1))};
    if (!isWritableSize(size))
        notes.note(text::quoted(value) + " is not a usable frame size for " + flagText(Flags::kDimensionsFlag) +
                   "; no size is set");
    return size;
}

std::optional<avm::AVMSize> sourceDimensions(const MetadataDictionary& metadata) {
    const auto entry = metadata.find(MetadataKey(cc::kHDFMediaMetadataDimensions));
    if (entry == metadata.end()) return std::nullopt;
    const auto size = entry->second.sizeValue();
    if (!size) return std::nullopt;
    return avm::AVMSize{size->width, size->height};
}

std::int64_t cropAnchorForWord(std::string_view word, const Notes& notes) {
    using V = AVCVideoConversionOptions;
    struct Anchor {
        std::string_view word;
        std::int64_t anchor;
    };
    static constexpr std::array<Anchor, 9> anchors = {{
        {"tl", V::kCropAnchorTop | V::kCropAnchorLeft},
        {"tc", V::kCropAnchorTop | V::kCropAnchorCentre},
        {"tr", V::kCropAnchorTop | V::kCropAnchorRight},
        {"cl", V::kCropAnchorMiddle | V::kCropAnchorLeft},
        {"c", V::kCropAnchorMiddle | V::kCropAnchorCentre},
        {"cr", V::kCropAnchorMiddle | V::kCropAnchorRight},
        {"bl", V::kCropAnchorBottom | V::kCropAnchorLeft},
        {"bc", V::kCropAnchorBottom | V::kCropAnchorCentre},
        {"br", V::kCropAnchorBottom | V::kCropAnchorRight},
    }};
    for (const Anchor& entry : anchors)
        if (entry.word == word) return entry.anchor;
    notes.note(text::quoted(word) + " is not a crop anchor (tl, tc, tr, cl, c, cr, bl, bc, br); the centre is used");
    return V::kDefaultCropAnchor;
}

// The resize type, with the size "match" settles on.
void applyAspectScaling(const Flags& arguments, const MetadataDictionary& metadata, AVCVideoConversionOptions& video,
                        avm::AVMSize& size, const Notes& notes) {
    using V = AVCVideoConversionOptions;
    const auto value = arguments.argumentFlagValue(Flags::kAspectScalingFlag);
    const std::string word = value ? text::lowercased(*value) : std::string();
    if (word == "match") {
        video.setResizeType(V::kResizeTypeMatch);
        if (const auto source = sourceDimensions(metadata)) {
            if (!avm::AVMFrameDimensionsAreValid(*source)) {
                size = *source;
            } else if (avm::AVMFrameDimensionsAreValid(size)) {
                // The largest halving of the source that is not larger than the request
                // in both directions.
                avm::AVMSize halved = *source;
                while (halved.width > size.width && halved.height > size.height) {
                    halved.width /= 2.0;
                    halved.height /= 2.0;
                }
                size = halved;
            }
        }
    } else if (word == "letterbox") {
        video.setResizeType(V::kResizeTypeLetterbox);
    } else if (word == "crop") {
        video.setResizeType(V::kResizeTypeCrop);
        const auto anchor = arguments.argumentFlagValue(Flags::kCropAnchorFlag);
        video.setCropAnchor(anchor ? cropAnchorForWord(*anchor, notes) : V::kDefaultCropAnchor);
    } else {
        if (value && word != "stretch")
            notes.note(text::quoted(*value) + " is not an aspect scaling (match, stretch, letterbox, crop); stretch is used");
        video.setResizeType(V::kResizeTypeStretch);
    }
}

// Bits a second from megabits a second; 0 when none is asked for or the value is no
// positive number a bit rate can hold.
std::uint64_t requestedVideoBitRate(const Flags& arguments, const Notes& notes) {
    const auto value = arguments.argumentFlagValue(Flags::kVideoBitRateFlag);
    if (!value) return 0;
    const text::DecimalNumber megabits = text::readLeadingDecimalNumber(*value);
    if (megabits.status == text::NumberStatus::read && megabits.value > 0.0 && megabits.value * 1e6 < 9.0e18) {
        const auto bits = static_cast<std::uint64_t>(std::llround(megabits.value * 1e6));
        if (bits > 0) return bits;
    }
    notes.note(text::quoted(*value) + " is not a bit rate in megabits a second for " +
               flagText(Flags::kVideoBitRateFlag) + "; no bit rate is set");
    return 0;
}

// A whole number of the flag within [minimum, maximum]; none (with a note) otherwise.
std::optional<std::int64_t> optionalWholeNumber(const Flags& arguments, std::string_view flag, std::int64_t minimum,
                                                std::int64_t maximum, std::string_view fallback, const Notes& notes) {
    const auto value = arguments.argumentFlagValue(flag);
    if (!value) return std::nullopt;
    if (const auto number = text::wholeNumberWithin(*value, minimum, maximum)) return number;
    notes.note(flagText(flag) + ": " + text::wholeNumberProblem(*value, minimum, maximum) + "; " + std::string(fallback));
    return std::nullopt;
}

std::shared_ptr<avm::AVMMediaEssence> outputVideoEssence(std::string_view lowerWord, std::int64_t bitDepth,
                                                         bool& keyFramesAllowed) {
    keyFramesAllowed = false;
    if (lowerWord == "dnxhd") {
        auto essence = ffm::FFMVideoMediaEssence::mediaEssence();
        essence->setCodecId(AV_CODEC_ID_DNXHD);
        // The DNxHD encoder's own 8-bit and 10-bit 4:2:2 formats.
        essence->setFFPixelFormat(bitDepth <= 8 ? AV_PIX_FMT_YUV422P : AV_PIX_FMT_YUV422P10LE);
        return essence;
    }
    auto essence = avm::AVMFoundationVideoMediaEssence::mediaEssence();
    if (lowerWord == "h265") {
        if (hevcEncodingIsAvailable()) {
            essence->setVideoCodec(avf::AVVideoCodecHEVC);
            essence->setVideoCodecType(makeFourCharCode('h', 'v', 'c', '1'));
            keyFramesAllowed = true;
        }
    } else if (const VideoCodecWord* entry = videoCodecWord(lowerWord)) {
        essence->setVideoCodec(std::string(entry->codec));
        essence->setVideoCodecType(entry->codecType);
        keyFramesAllowed = entry->keyFrames;
    }
    return essence;
}

// The colour a -color_space word tags the output with (the pictures are not converted):
// primaries, transfer function and YCbCr matrix by the writer's colour property names.
// The standard-range words take the BT.709 transfer, which BT.601 and SDR BT.2020 share;
// sRGB keeps BT.709 primaries and matrix with its own transfer; PAL's EBU 3213 primaries
// and SMPTE C's both go with the BT.601 matrix.
avm::AVMOptions colourPropertiesOfColorSpace(std::string_view word) {
    struct Colour {
        std::string_view word;
        const char* primaries;
        const char* transfer;
        const char* matrix;
    };
    static constexpr Colour colours[] = {
        {"rec_709", avf::AVVideoColorPrimaries_ITU_R_709_2, avf::AVVideoTransferFunction_ITU_R_709_2,
         avf::AVVideoYCbCrMatrix_ITU_R_709_2},
        {"rec_2020", avf::AVVideoColorPrimaries_ITU_R_2020, avf::AVVideoTransferFunction_ITU_R_709_2,
         avf::AVVideoYCbCrMatrix_ITU_R_2020},
        {"sRGB", avf::AVVideoColorPrimaries_ITU_R_709_2, avf::AVVideoTransferFunction_IEC_sRGB,
         avf::AVVideoYCbCrMatrix_ITU_R_709_2},
        {"smpte_c", avf::AVVideoColorPrimaries_SMPTE_C, avf::AVVideoTransferFunction_ITU_R_709_2,
         avf::AVVideoYCbCrMatrix_ITU_R_601_4},
        {"ebu_3213", avf::AVVideoColorPrimaries_EBU_3213, avf::AVVideoTransferFunction_ITU_R_709_2,
         avf::AVVideoYCbCrMatrix_ITU_R_601_4},
    };
    for (const Colour& colour : colours)
        if (colour.word == word)
            return avm::AVMOptions{{avf::AVVideoColorPrimariesKey, colour.primaries},
                                   {avf::AVVideoTransferFunctionKey, colour.transfer},
                                   {avf::AVVideoYCbCrMatrixKey, colour.matrix}};
    return {};
}

void setEssenceBitRate(avm::AVMMediaEssence& essence, std::uint64_t bitRate) {
    if (auto* foundation = dynamic_cast<avm::AVMFoundationVideoMediaEssence*>(&essence)) foundation->setBitRate(bitRate);
    if (auto* ffmpeg = dynamic_cast<ffm::FFMMediaEssence*>(&essence)) ffmpeg->setBitRate(bitRate);
}

// Null when no video format is given, or one that names no codec this machine encodes.
AVCVideoConversionOptionsPtr videoOptions(const Flags& arguments, const MetadataDictionary& metadata,
                                          const Notes& notes) {
    auto video = AVCVideoConversionOptions::videoConversionOptions();
    const auto format = arguments.argumentFlagValue(Flags::kVideoFormatFlag);
    if (!format) {
        notes.note("no " + flagText(Flags::kVideoFormatFlag) + " value while video is included (" +
                   flagText(Flags::kVideoNoneFlag) + " leaves it out): no conversion options are built");
        return nullptr;
    }
    // A word that names no codec would leave the picture out and the transcode would
    // still succeed with a sound-only file: it ends the building instead.
    const std::string word = text::lowercased(*format);
    if (word != "dnxhd" && word != "h265" && !videoCodecWord(word)) {
        notes.note(text::quoted(*format) + " is not a video format of " + flagText(Flags::kVideoFormatFlag) + " (" +
                   std::string(kVideoFormatWords) + "): no conversion options are built");
        return nullptr;
    }
    if (word == "h265" && !hevcEncodingIsAvailable()) {
        notes.note("H.265 cannot be encoded here: no conversion options are built");
        return nullptr;
    }

    const double frameRate = requestedFrameRate(arguments, notes);

    avm::AVMSize size = avm::kInvalidFrameDimensions;
    if (const auto dimensions = arguments.argumentFlagValue(Flags::kDimensionsFlag))
        size = requestedDimensions(*dimensions, notes);
    else if (const auto source = sourceDimensions(metadata))
        size = *source;

    applyAspectScaling(arguments, metadata, *video, size, notes);

    const std::uint64_t restrictedBitRate = requestedVideoBitRate(arguments, notes);
    if (restrictedBitRate > 0) {
        video->setRestrictedBitRate(restrictedBitRate);
        video->setUseRestrictedBitRate(true);
    }
    // Without a usable depth the output counts as deeper than 8 bits.
    const std::int64_t bitDepth = optionalWholeNumber(arguments, Flags::kVideoBitDepthFlag, 1, 64,
                                                      "more than 8 bits are used", notes)
                                      .value_or(10);
    const auto keyFrames = optionalWholeNumber(arguments, Flags::kKeyFramesFlag, 1, INT32_MAX,
                                               "no key-frame interval is set", notes);
    if (const auto clut = arguments.argumentFlagValue(Flags::kClutFileFlag)) {
        std::error_code error;
        std::filesystem::path file = std::filesystem::absolute(*clut, error);
        video->setColorCorrectionFileURL(error ? std::filesystem::path(*clut) : file);
    }

    bool keyFramesAllowed = false;
    const auto essence = outputVideoEssence(word, bitDepth, keyFramesAllowed);
    if ((word == "h264" || word == "mp4") && restrictedBitRate > 0) {
        video->setOutputBitRate(std::min(restrictedBitRate, Flags::kMaximumH264OutputBitRate));
        video->setUseCustomOutputBitRate(true);
    }
    video->setOutputEssence(essence);

    if (auto* videoEssence = dynamic_cast<avm::AVMVideoMediaEssence*>(essence.get())) {
        if (isWritableSize(size)) videoEssence->setDimensions(size);
        if (frameRate != 0.0) videoEssence->setFrameRate(avm::AVMFrameRate::fpsForFloatingPointFrameRate(frameRate));
    }
    if (restrictedBitRate > 0) setEssenceBitRate(*essence, restrictedBitRate);

    if (keyFrames && !keyFramesAllowed)
        notes.note(flagText(Flags::kKeyFramesFlag) + " applies to H.264 and H.265 only and is ignored");
    video->setUseKeyFrameInterval(keyFrames && keyFramesAllowed);
    video->setKeyFrameInterval(keyFrames && keyFramesAllowed ? *keyFrames : 1);

    if (const auto space = arguments.colorSpace()) video->setColorPrimariesDictionary(colourPropertiesOfColorSpace(*space));

    video->setOptimizeForNetworkUse(arguments.argumentFlagFound(Flags::kPrepareForWebFlag));
    video->setGpuAcceleration(arguments.argumentFlagFound(Flags::kGpuEncodingFlag));
    return video;
}

// --- Audio ---

// The flag's whole number within [minimum, maximum]; otherwise the fallback, told in the
// log line the command line has always written (or in the problem list).
std::uint64_t audioNumber(const Flags& arguments, std::string_view flag, std::int64_t minimum, std::int64_t maximum,
                          std::uint64_t fallback, std::string_view logLine, const Notes& notes) {
    const auto value = arguments.argumentFlagValue(flag);
    if (!value) return fallback;
    if (const auto number = text::wholeNumberWithin(*value, minimum, maximum))
        return static_cast<std::uint64_t>(*number);
    const std::string problem = text::wholeNumberProblem(*value, minimum, maximum);
    if (notes.logging())
        fnd::log::warning("{} {}", logLine, problem);
    else
        notes.note(flagText(flag) + ": " + problem + "; " + std::to_string(fallback) + " is used");
    return fallback;
}

std::uint32_t audioChannels(const Flags& arguments, const Notes& notes) {
    struct Layout {
        std::string_view word;
        std::uint32_t channels;
    };
    static constexpr std::array<Layout, 6> layouts = {{{"mono", 1}, {"stereo", 2}, {"quad_standard", 4},
                                                       {"pent_standard", 5}, {"hex_standard", 6}, {"oct_standard", 8}}};
    const auto value = arguments.argumentFlagValue(Flags::kAudioChannelLayoutFlag);
    if (!value) return Flags::kDefaultAudioChannels;
    for (const Layout& layout : layouts)
        if (layout.word == *value) return layout.channels;
    if (notes.logging())
        fnd::log::warning("Invalid audio channel layout.  Using stereo");
    else
        notes.note(text::quoted(*value) + " is not a channel layout of " + flagText(Flags::kAudioChannelLayoutFlag) +
                   "; stereo is used");
    return 2;
}

AVCAudioConversionOptionsPtr audioOptions(const Flags& arguments, const Notes& notes) {
    auto audio = AVCAudioConversionOptions::audioConversionOptions();
    const auto bits = static_cast<std::uint32_t>(audioNumber(
        arguments, Flags::kAudioBitsPerChannelFlag, 1, 64, Flags::kDefaultAudioBitsPerChannel,
        "Supplied Audio Bits Per Channel is Invalid.  Using 32 bpc", notes));
    const std::uint64_t sampleRate =
        audioNumber(arguments, Flags::kAudioSampleRateFlag, 1, INT32_MAX, Flags::kDefaultAudioSampleRate,
                    "Supplied Audio Sample Rate is Invalid.  Using 44.100 kHz", notes);
    const std::uint32_t channels = audioChannels(arguments, notes);
    const std::uint64_t bitRate =
        audioNumber(arguments, Flags::kAudioBitRateFlag, 1, INT64_MAX - 1, Flags::kDefaultAudioBitRate,
                    "Supplied Audio Bits Rate Channel is Invalid", notes);

    avm::AVMAudioStreamBasicDescription description{};
    description.sampleRate = static_cast<double>(sampleRate);
    description.channelsPerFrame = channels;
    const auto format = arguments.argumentFlagValue(Flags::kAudioFormatFlag);
    const std::string word = format ? text::lowercased(*format) : std::string();
    if (word == "lpcm") {
        description.formatID = avm::kAVMAudioFormatLinearPCM;
        description.formatFlags = avm::kAVMLinearPCMFormatFlagIsSignedInteger | avm::kAVMLinearPCMFormatFlagIsPacked;
        description.bitsPerChannel = bits;
        description.bytesPerFrame = bits / 8 * channels;
        description.bytesPerPacket = description.bytesPerFrame;
        description.framesPerPacket = 1;
    } else if (word == "aac") {
        description.formatID = avm::kAVMAudioFormatMPEG4AAC;
        description.formatFlags = 1;
        description.framesPerPacket = 1024;
    } else if (word == "apple_lossless") {
        description.formatID = avm::kAVMAudioFormatAppleLossless;
        // The source bit depth: 16, 20, 24 or 32 bits.
        description.formatFlags = bits == 16 ? 1 : bits == 20 ? 2 : bits == 24 ? 3 : 4;
        description.framesPerPacket = 1024;
    } else if (format) {
        // As with the picture: an unknown word ends the building rather than leave the
        // sound to whatever an unset format does.
        notes.note(text::quoted(*format) + " is not an audio format of " + flagText(Flags::kAudioFormatFlag) +
                   " (lpcm, aac, apple_lossless): no conversion options are built");
        return nullptr;
    }
    audio->setOutputEssence(avm::AVMFoundationAudioMediaEssence::audioMediaEssenceWithStreamDescription(description));
    audio->setConvertedFormatId(description.formatID);
    audio->setConvertedSampleRate(sampleRate);
    audio->setConvertedBitRate(bitRate);
    audio->setConvertedNumberOfChannels(channels);
    return audio;
}

// --- The container ---

std::string_view fileTypeForWord(const std::optional<std::string>& value, const Notes& notes) {
    if (!value) return avf::AVFileTypeQuickTimeMovie;
    const std::string word = text::lowercased(*value);
    if (word == "mp4") return avf::AVFileTypeMPEG4;
    if (word == "wav") return avf::AVFileTypeWAVE;
    if (word != "qt")
        notes.note(text::quoted(*value) + " is not a file format of " + flagText(Flags::kFileFormatFlag) +
                   " (qt, mp4, wav); a QuickTime movie is written");
    return avf::AVFileTypeQuickTimeMovie;
}

// A word -file_format takes; any other keeps a QuickTime movie, as if none were given.
bool fileFormatWordIsKnown(const std::string& word) {
    const std::string lower = text::lowercased(word);
    return lower == "qt" || lower == "mp4" || lower == "wav";
}

// A file format asked for that the output's name does not agree with would leave a file
// whose name says another format than it holds. Such a command is refused, saying which
// endings fit. The endings that fit are the type's own, and for
// MPEG-4 also the m4v and m4a names its files go by; only a format word the flag takes is
// held against the name.
std::optional<std::string> fileFormatAndNameDisagreement(const std::optional<std::string>& word,
                                                         std::string_view fileType, const std::string& extension) {
    if (!word || extension.empty() || !fileFormatWordIsKnown(*word)) return std::nullopt;
    const std::string lower = text::lowercased(*word);
    auto fitting = AVCMediaConversionOptions::validExtensionsForOutputFileType(fileType).value_or(std::vector<std::string>{});
    if (fileType == avf::AVFileTypeMPEG4) fitting.insert(fitting.end(), {"m4v", "m4a"});
    std::string endings;
    for (const auto& ending : fitting) {
        if (text::equalsIgnoringCase(ending, extension)) return std::nullopt;
        endings += (endings.empty() ? "." : ", .") + ending;
    }
    const std::string kind = lower == "qt" ? "a QuickTime movie" : lower == "mp4" ? "an MPEG-4 file" : "a WAVE file";
    return flagText(Flags::kFileFormatFlag) + " " + text::quoted(*word) + " asks for " + kind +
           ", but the output file's name ends in " + text::quoted("." + extension) + "; give it a name ending in " +
           endings;
}

// The extension of the path's last name, without its dot; empty when it has none.
std::string pathExtension(std::string path) {
    while (path.size() > 1 && path.back() == '/') path.pop_back();
    std::string extension = std::filesystem::path(path).extension().string();
    if (!extension.empty()) extension.erase(0, 1);
    return extension;
}

}  // namespace

AVCMediaConversionOptionsPtr QAVTranscodeArguments::buildOptions(const MetadataDictionary& metadata,
                                                                 std::vector<std::string>* problems) const {
    const Notes notes{problems};
    // Without a list every problem ends the building at once; with one, the rest is still
    // read so that every problem is listed.
    bool complete = true;
    auto other = std::make_shared<avm::AVMOptions>();
    const bool overwrite = argumentFlagFound(kOverwriteExistingFlag);

    const auto output = outputFile();
    if (!output) {
        notes.note("no " + flagText(kOutputFileFlag) + " value: no conversion options are built");
        if (notes.logging()) return nullptr;
        complete = false;
    }
    const auto formatWord = argumentFlagValue(kFileFormatFlag);
    const std::string_view fileType = fileTypeForWord(formatWord, notes);
    const std::string extension = output ? pathExtension(*output) : std::string();
    if (!extension.empty())
        other->set(cc::kAVMPreferredExtensionKey, extension);
    else if (formatWord && text::equalsIgnoringCase(*formatWord, "mp4"))
        other->set(cc::kAVMPreferredExtensionKey, "mp4");
    if (formatWord && fileFormatWordIsKnown(*formatWord)) other->set(QAVTranscoder::kFileTypeAskedKey, true);
    if (auto disagreement = fileFormatAndNameDisagreement(formatWord, fileType, extension)) {
        notes.note(std::move(*disagreement));
        if (notes.logging()) return nullptr;
        complete = false;
    }

    AVCVideoConversionOptionsPtr video;
    if (includeVideo()) {
        video = videoOptions(*this, metadata, notes);
        if (!video) {
            if (notes.logging()) return nullptr;
            complete = false;
        }
    }
    AVCAudioConversionOptionsPtr audio;
    if (includeAudio()) {
        audio = audioOptions(*this, notes);
        if (!audio) {
            if (notes.logging()) return nullptr;
            complete = false;
        }
    }

    // The output's start timecode: none with tc_none; else the source's own start unless
    // the creation date or a custom start is asked for (the flags in that order).
    if (video) {
        switch (timecodeRequest()) {
            case QAVTranscodeTimecodeRequest::none:
                break;
            case QAVTranscodeTimecodeRequest::creationDate:
                other->set(QAVTranscoder::kStartTimecodeSourceKey, QAVTranscoder::kStartTimecodeOfCreationDate);
                break;
            case QAVTranscodeTimecodeRequest::custom:
                if (const auto custom = customTimecode()) {
                    other->set(QAVTranscoder::kStartTimecodeSourceKey, QAVTranscoder::kStartTimecodeCustom);
                    other->set(QAVTranscoder::kCustomStartTimecodeKey, *custom);
                }
                break;
            case QAVTranscodeTimecodeRequest::matchSource:
            case QAVTranscodeTimecodeRequest::notGiven:
                other->set(QAVTranscoder::kStartTimecodeSourceKey, QAVTranscoder::kStartTimecodeOfSource);
                break;
        }
    }

    if (const auto device = optionalWholeNumber(*this, kRedRocketDeviceFlag, 0, INT32_MAX,
                                                "no RED Rocket card is chosen", notes))
        other->set(std::string(services::kRedRocketDeviceNumberKey), static_cast<std::int64_t>(*device));

    if (!complete) return nullptr;
    auto options = AVCMediaConversionOptions::mediaConversionOptionsWithOutputFileType(std::string(fileType), video,
                                                                                       audio, nullptr);
    options->setOmitVideo(video == nullptr);
    options->setOmitAudio(audio == nullptr);
    options->setOtherConversionOptions(other);
    options->setExplicitOutputFile(*output);
    options->setOverwriteExistingOutputFiles(overwrite);
    return options;
}

}  // namespace mediorb
