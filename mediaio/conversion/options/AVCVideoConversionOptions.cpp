/*
 * Holds the settings of one video conversion, derives further values from them, and carries them
 * to and from a JSON archive. A static codec table answers the questions about pixel formats and
 * codec types, and the constructor takes its default pixel format from it. The rate methods
 * combine the input and output rates and treat an invalid rate as not chosen. encodeWithCoder and
 * initWithCoder are two halves of one key list and must change together, while archivedData and
 * unarchive wrap them in a root object that bears the class name. A new field also needs a line in
 * copy.
 */
#include "conversion/options/AVCVideoConversionOptions.hpp"

#include <algorithm>
#include <cmath>
#include <numeric>
#include <utility>

#include "conversion/options/OptionValueArchiving.hpp"
#include "conversion/options/OverlayArchiving.hpp"
#include "outside/AVFoundation/AVAssetExportSession.hpp"
#include "outside/AVFoundation/AVAssetWriter.hpp"
#include "outside/Crossconst/OptionKeys.hpp"
#include "outside/QuillonAVMediaFoundation/AVMFrameRate.hpp"
#include "outside/QuillonAVMediaFoundation/AVMPixelConverter.hpp"
#include "outside/QuillonAVMediaFoundation/AVMVideoMediaEssence.hpp"
#include "outside/QuillonFFmpegToolbox/FFMMediaEssence.hpp"
#include "outside/foundation/Log.hpp"

namespace mediorb {

namespace fnd = outside::foundation;
namespace avm = outside::QuillonAVMediaFoundation;
namespace avf = outside::AVFoundation;
namespace cc = outside::Crossconst;
using nlohmann::json;

namespace {

// The array reference of five takes exactly four characters and the terminator, so a literal of
// another length does not compile.
constexpr std::uint32_t code(const char (&text)[5]) {
    return avm::makeFourCharCode(text[0], text[1], text[2], text[3]);
}

// The codecs of the tables, in the order they are compared.
struct CodecRow {
    const char* codec;
    // In each row this format is also one of encodingPixelFormats, though not always the first:
    // H264 has 420v here and lists it second. Keep that so when adding a row.
    std::uint32_t optimizedPixelFormat;
    // The codes that writerVideoCodec accepts for this codec; an empty list means that no specific
    // code is ever passed on.
    std::vector<std::uint32_t> codecTypes;
    std::vector<std::uint32_t> encodingPixelFormats;
};

// Never fails: an unknown codec gets the fallback row. The rows are static, so the returned
// reference stays valid and callers may hold on to its lists.
const CodecRow& codecRow(std::string_view codec) {
    static const std::vector<CodecRow> rows{
        {avf::AVVideoCodecH264, code("420v"), {code("avc1")}, {code("420f"), code("420v")}},
        {avf::AVVideoCodecJPEG, code("yuvf"), {code("jpeg")}, {code("yuvf")}},
        {avf::AVVideoCodecAppleProRes4444, code("2vuy"), {code("ap4h"), code("ap4x")}, {code("2vuy")}},
        {avf::AVVideoCodecAppleProRes422, code("2vuy"), {code("apcn"), code("apch"), code("apcs"), code("apco")},
         {code("2vuy")}},
    };
    // The fallback has a pixel format but no codec types, so validCMVideoCodecTypesForVideoCodec
    // returns an empty list for a codec outside the table.
    static const CodecRow other{"", code("2vuy"), {}, {code("2vuy")}};
    for (const auto& row : rows) {
        if (codec == row.codec) return row;
    }
    return other;
}

// Reads an integer that travelled as a signed 64-bit number into an unsigned field:
// the frame-rate fields of an invalid rate are the largest unsigned value.
fnd::Result<std::uint64_t> readWireUnsigned(const json& archive, const char* key) {
    auto found = archive.find(key);
    if (found == archive.end()) return std::uint64_t{0};
    // Tested before the signed case because is_number_integer is true for unsigned numbers as
    // well. A signed -1 goes on to the next line and becomes 18446744073709551615, the largest
    // unsigned value; a fraction or a string is an error.
    if (found->is_number_unsigned()) return found->get<std::uint64_t>();
    if (found->is_number_integer()) return static_cast<std::uint64_t>(found->get<std::int64_t>());
    return overlay_archive::wrongKind(key);
}

// Writes the field as an unsigned number, so the largest value of an invalid rate goes out
// unchanged; readWireUnsigned takes this form as well as the signed one.
json archiveOfRate(std::uint64_t field) { return json(field); }

}  // namespace

AVCVideoConversionOptions::AVCVideoConversionOptions() {
    videoCodec_.set(std::string(avf::AVVideoCodecH264));
    exportPreset_.set(std::string(avf::AVAssetExportPresetPassthrough));
    tieredConversionOptions_.set(std::make_shared<AVMOptionList>());
    // Both rates start invalid, which the rate methods read as not chosen:
    // normalizedOutputFramesPerSeconds falls back to the input rate and frameRetentionRatio keeps
    // every frame.
    inputFPS_.set(avm::kInvalidFramesPerSeconds);
    outputFPS_.set(avm::kInvalidFramesPerSeconds);
    // Must agree with the codec set above: for H264 both pixel formats start as 420v. A different
    // default codec needs the same change here.
    convertedPixelFormat_ = optimizedPixelFormatForVideoCodec(avf::AVVideoCodecH264);
    decodedPixelFormat_ = convertedPixelFormat_.load();
}

AVCVideoConversionOptions::FourCharCode AVCVideoConversionOptions::optimizedPixelFormatForVideoCodec(
    std::string_view codec) {
    return codecRow(codec).optimizedPixelFormat;
}

std::vector<AVCVideoConversionOptions::FourCharCode> AVCVideoConversionOptions::validCMVideoCodecTypesForVideoCodec(
    std::string_view codec) {
    return codecRow(codec).codecTypes;
}

// Gives the writer the specific four-character code where one is set and fits the codec, and
// otherwise the codec name itself. No codec gives none.
std::optional<std::string> AVCVideoConversionOptions::writerVideoCodec() const {
    auto codec = videoCodec();
    if (!codec) return codec;
    const FourCharCode kind = videoCodecCode();
    const auto& kinds = codecRow(*codec).codecTypes;
    // A code left over from another codec must not reach the writer: apch counts under ProRes 422,
    // but under H264 it is ignored and the H264 name is returned.
    if (kind == 0 || std::find(kinds.begin(), kinds.end(), kind) == kinds.end()) return codec;
    std::string text(4, ' ');
    // Takes the bytes from the highest down, with shifts of 24, 16, 8 and 0, so 0x61766331 becomes
    // "avc1".
    for (int i = 0; i < 4; ++i) text[static_cast<std::size_t>(i)] = static_cast<char>((kind >> (24 - 8 * i)) & 0xff);
    return text;
}

void AVCVideoConversionOptions::setExpectedFrameRate(AVMOptions& settings, const std::shared_ptr<const AVCVideoConversionOptions>& video,
                                                     double sourceRate) {
    const auto asked = video ? video->outputFPS() : avm::kInvalidFramesPerSeconds;
    // The rate asked for wins over the source's, but only if it is valid and spans more than zero
    // real seconds. A null video has no rate of its own and so ends up with sourceRate.
    const double rate = avm::AVMFramesPerSecondsIsValid(asked) && asked.realSeconds > 0 ? avm::AVMFramesPerSecondsNumericRate(asked)
                                                                                       : sourceRate;
    // The fallback rate may be zero, negative, infinite or not a number; then the key is not set
    // and whatever settings already holds for it stays.
    if (std::isfinite(rate) && rate > 0) settings.set(avf::AVVideoExpectedSourceFrameRateKey, rate);
}

std::vector<AVCVideoConversionOptions::FourCharCode>
AVCVideoConversionOptions::supportedPixelFormatsForVideoEncodingCodec(std::string_view codec) {
    return codecRow(codec).encodingPixelFormats;
}

// True as soon as one of the three overlays exists, whether or not it has a picture yet;
// hasActualImagesToOverlay makes the stricter test.
bool AVCVideoConversionOptions::overlaysAreNeeded() const {
    const auto overlays = overlayOptions();
    return overlays && (overlays->watermakOverlay() || overlays->textualOverlay() || overlays->timecodeOverlay());
}

bool AVCVideoConversionOptions::hasActualImagesToOverlay() const {
    if (!overlaysAreNeeded()) return false;
    const auto overlays = overlayOptions();
    const auto& watermark = overlays->watermakOverlay();
    const auto& text = overlays->textualOverlay();
    // A watermark or text overlay counts only once it has an image, while a timecode overlay
    // counts by its mere presence.
    return (watermark && watermark->overlayImage()) || (text && text->overlayImage()) || overlays->timecodeOverlay();
}

// A valid output rate is returned as it stands, without rescaling or halving. Only when none is
// chosen does the input rate decide, and the half step applies to that alone.
avm::AVMFramesPerSeconds AVCVideoConversionOptions::normalizedOutputFramesPerSeconds() const {
    const auto output = outputFPS();
    if (avm::AVMFramesPerSecondsIsValid(output)) return output;
    const auto input = inputFPS();
    // Without a usable input rate there is nothing to halve: the marker stays as it is.
    if (!halfStepConversion() || !avm::AVMFramesPerSecondsIsValid(input)) return input;
    auto rescaled = avm::AVMFrameRate::scaleFramesPerSecondsToThousandsOfSecondsPerFrame(input);
    // Halves once and only above 30000: a count of 60000 becomes 30000, 50000 becomes 25000,
    // 120000 stops at 60000, and 30000 itself stays. The seconds are left alone, so halving the
    // count halves the rate.
    if (rescaled.frames > 30000) rescaled.frames >>= 1;
    return rescaled;
}

// Tells how many frames to keep out of how many, as the pair {kept, out of}. Where either rate is
// invalid the answer is {1, 1}, which keeps everything.
avm::AVMRatio AVCVideoConversionOptions::frameRetentionRatio() const {
    const auto input = inputFPS();
    const auto output = outputFPS();
    if (!avm::AVMFramesPerSecondsIsValid(input) || !avm::AVMFramesPerSecondsIsValid(output)) return {1, 1};
    // On a common time base the frame counts are equal exactly when the two rates, in
    // lowest terms, are.
    const std::uint64_t inputDivisor = std::gcd(input.frames, input.realSeconds);
    const std::uint64_t outputDivisor = std::gcd(output.frames, output.realSeconds);
    // For example 30 frames in 1 second and 60 frames in 2 seconds both reduce to 30 over 1 and
    // count as equal. Cross-multiplying would compare the same thing but could overflow 64 bits.
    if (input.frames / inputDivisor == output.frames / outputDivisor &&
        input.realSeconds / inputDivisor == output.realSeconds / outputDivisor)
        return {1, 1};
    // The whole rates do not depend on the time base the counts are given in.
    const std::uint64_t a = input.frames / input.realSeconds;
    const std::uint64_t b = output.frames / output.realSeconds;
    // Under one frame a second there is no cycle to keep frames of: every frame stays.
    if (a == 0 || b == 0) return {1, 1};
    // Dividing by the common divisor gives the shortest cycle. From 60 to 24 frames a second the
    // divisor is 12 and the result is {2, 5}: two frames kept of every five.
    const std::uint64_t g = std::gcd(a, b);
    return {b / g, a / g};
}

avf::CMTime AVCVideoConversionOptions::convertedFrameDuration() const {
    const auto output = outputFPS();
    if (!avm::AVMFramesPerSecondsIsValid(output)) return avm::kAVMTimeInvalid;
    // A timescale must be a positive 32-bit number; a rate whose count does not fit has
    // no duration on it.
    if (output.frames > static_cast<std::uint64_t>(INT32_MAX) || output.nominalSeconds > static_cast<std::uint64_t>(INT64_MAX))
        return avm::kAVMTimeInvalid;
    // One frame lasts seconds divided by frames, so the count becomes the timescale: 30000 frames
    // in 1001 nominal seconds give 1001/30000. The casts are exact because larger numbers were
    // turned away above.
    return avm::AVMTimeMake(static_cast<avm::AVMTimeValue>(output.nominalSeconds),
                            static_cast<avm::AVMTimeScale>(output.frames));
}

avm::AVMOptions AVCVideoConversionOptions::wrappedVideoConversionOptions() const {
    avm::AVMOptions options;
    options.set(cc::kAVMUseGPUAccelerationKey, gpuAcceleration());
    // The playback setting is the inverse of the bit depth one: asking to maintain the bit depth
    // turns it off.
    options.set(cc::kAVMConfigureForVideoPlaybackKey, !maintainBitDepth());
    const avm::AVMPixelFormatDefinition format = avm::AVMPixelConverter::pixelFormatFromFourCharCodeDefinition(
        decodedPixelFormat());
    // A definition of 0 is not passed on as a format; the key is left out instead, so a reader has
    // to cope without it.
    if (format != 0) options.set(cc::kAVMDesiredOutputAVMPixelFormatKey, static_cast<std::uint64_t>(format));
    return options;
}

// Goes through the getters and setters field by field on a newly constructed object. A field
// forgotten here would silently take the constructor's default in the copy.
AVCVideoConversionOptionsPtr AVCVideoConversionOptions::copy() const {
    auto c = std::make_shared<AVCVideoConversionOptions>();
    c->setVideoCodec(videoCodec());
    c->setExportPreset(exportPreset());
    c->setVideoCodecCode(videoCodecCode());
    c->setHalfStepConversion(halfStepConversion());
    const auto tiered = tieredConversionOptions();
    // The copy gets a list of its own, so adding or removing entries in one does not show in the
    // other. A null list stays null and replaces the empty one the constructor made.
    c->setTieredConversionOptions(tiered ? std::make_shared<AVMOptionList>(*tiered) : nullptr);
    c->setConvertedPixelFormat(convertedPixelFormat());
    c->setDecodedPixelFormat(decodedPixelFormat());
    c->setConvertedWidth(convertedWidth());
    c->setConvertedHeight(convertedHeight());
    c->setDesiredWidth(desiredWidth());
    c->setDesiredHeight(desiredHeight());
    c->setGpuAcceleration(gpuAcceleration());
    c->setOptimizeForNetworkUse(optimizeForNetworkUse());
    c->setMaintainBitDepth(maintainBitDepth());
    c->setScaleFactor(scaleFactor());
    c->setDecoderScale(decoderScale());
    c->setResizeType(resizeType());
    c->setCropAnchor(cropAnchor());
    c->setNativeInputBitDepth(nativeInputBitDepth());
    c->setDesiredOutputBitDepth(desiredOutputBitDepth());
    c->setInputFPS(inputFPS());
    c->setOutputFPS(outputFPS());
    c->setOutputBitRate(outputBitRate());
    c->setRestrictedBitRate(restrictedBitRate());
    c->setUseCustomOutputBitRate(useCustomOutputBitRate());
    c->setUseRestrictedBitRate(useRestrictedBitRate());
    c->setUseExplicitVideoProfile(useExplicitVideoProfile());
    c->setVideoProfile(videoProfile());
    c->setColorPrimariesDictionary(colorPrimariesDictionary());
    c->setUseKeyFrameInterval(useKeyFrameInterval());
    c->setKeyFrameInterval(keyFrameInterval());
    c->setOverlayOptions(overlayOptions());
    c->setColorCorrectionFileURL(colorCorrectionFileURL());
    const auto essence = outputEssence();
    // The essence is duplicated through its own copy method; having none is carried over as null.
    c->setOutputEssence(essence ? essence->copy() : nullptr);
    return c;
}

void AVCVideoConversionOptions::encodeWithCoder(json& archive) const {
    // None objects are left out: an absent key decodes to none.
    if (auto codec = videoCodec()) archive["videoCodec"] = *codec;
    // A 32-bit code always fits a signed 64-bit number, so nothing is lost; initWithCoder reads it
    // back with readWireUnsigned, which accepts both signed and unsigned numbers.
    archive["codecCode"] = static_cast<std::int64_t>(videoCodecCode());
    if (auto preset = exportPreset()) archive["exportPreset"] = *preset;
    archive["halfStep"] = halfStepConversion();
    if (auto url = colorCorrectionFileURL()) archive["colorCorrectionURL"] = overlay_archive::archiveOfFileURL(*url);
    if (auto tiered = tieredConversionOptions()) {
        json list = json::array();
        for (const auto& entry : *tiered) {
            // An entry that cannot be archived is dropped and the rest still go out, so the list
            // read back can be shorter and later entries can move to a lower index.
            if (auto archived = option_archive::archiveOfValue(entry)) {
                list.push_back(std::move(*archived));
            } else {
                fnd::log::warning("An entry of the tiered video options has no archive form and is left out");
            }
        }
        // The key is part of the stored format and initWithCoder looks for exactly these letters,
        // as it does for "keyFramInterval" and "videoColorPrimriesDic". Spelling one differently
        // on either side would make its value read as absent.
        archive["tieredVideoOptinos"] = std::move(list);
    }
    archive["pixFmt"] = static_cast<std::uint64_t>(convertedPixelFormat());
    archive["decodePixFmt"] = static_cast<std::uint64_t>(decodedPixelFormat());
    archive["height"] = convertedHeight();
    archive["width"] = convertedWidth();
    overlay_archive::writeFloat(archive, "scale", scaleFactor());
    overlay_archive::writeFloat(archive, "decoderScale", decoderScale());
    archive["desWidth"] = desiredWidth();
    archive["desHeight"] = desiredHeight();
    archive["resizeType"] = resizeType();
    archive["cropAnchor"] = cropAnchor();
    archive["nativeInputBitDepth"] = nativeInputBitDepth();
    archive["desOutputBitDepth"] = desiredOutputBitDepth();
    archive["gpuAcc"] = gpuAcceleration();
    archive["optForNet"] = optimizeForNetworkUse();
    archive["maintainBitDepth"] = maintainBitDepth();
    const auto input = inputFPS();
    // Each rate travels as three separate numbers, so an invalid rate keeps its exact field values
    // instead of being left out.
    archive["inFrames"] = archiveOfRate(input.frames);
    archive["inNominal"] = archiveOfRate(input.nominalSeconds);
    archive["inReal"] = archiveOfRate(input.realSeconds);
    const auto output = outputFPS();
    archive["outFrames"] = archiveOfRate(output.frames);
    archive["outNominal"] = archiveOfRate(output.nominalSeconds);
    archive["outReal"] = archiveOfRate(output.realSeconds);
    archive["outBitRate"] = outputBitRate();
    archive["restrictedBitRate"] = restrictedBitRate();
    archive["useRestrictedBitRate"] = useRestrictedBitRate();
    archive["useCustomOutBitRate"] = useCustomOutputBitRate();
    archive["useExplicitVideoProfile"] = useExplicitVideoProfile();
    archive["useKeyFrameInterval"] = useKeyFrameInterval();
    archive["keyFramInterval"] = keyFrameInterval();
    if (auto profile = videoProfile()) {
        // As with the tiered entries, a profile without an archive form costs only itself: a
        // warning is logged and the rest of the archive is written.
        if (auto archived = option_archive::archiveOfValue(*profile)) {
            archive["videoProfile"] = std::move(*archived);
        } else {
            fnd::log::warning("The video profile has no archive form and is left out");
        }
    }
    if (auto colours = colorPrimariesDictionary()) archive["videoColorPrimriesDic"] = option_archive::archiveOfOptions(*colours);
    if (auto overlays = overlayOptions()) {
        // The nested object bears its class name because initWithCoder compares that name before
        // it decodes the overlays.
        json object = fnd::archiveObject(AVCVideoOverlayOptions::kArchiveClassName);
        overlays->encodeWithCoder(object);
        archive["overlayOptions"] = std::move(object);
    }
    if (auto essence = outputEssence()) archive["outputEssence"] = essence->archiveObject();
}

// Fills a new object and hands it out only at the end. The first value of a wrong kind or class
// returns its error at once, so a caller gets a fully read object or an error, never a half-filled
// one.
fnd::Result<AVCVideoConversionOptionsPtr> AVCVideoConversionOptions::initWithCoder(const json& archived) {
    if (!archived.is_object()) return overlay_archive::wrongKind(kArchiveClassName);
    const json archive = option_archive::withoutNullMembers(archived);
    auto o = std::make_shared<AVCVideoConversionOptions>();

    // One loop serves both keys because their setters have the same signature; a pair with another
    // setter type would not fit this list.
    for (auto [key, setter] : {std::pair{"videoCodec", &AVCVideoConversionOptions::setVideoCodec},
                               std::pair{"exportPreset", &AVCVideoConversionOptions::setExportPreset}}) {
        auto text = overlay_archive::readString(archive, key);
        if (!text) return text.error();
        if (text.value()) ((*o).*setter)(text.value());
    }

    // Present unsigned numbers replace the defaults; pixel formats are 32-bit codes.
    using UnsignedSetter = void (AVCVideoConversionOptions::*)(std::uint64_t);
    const std::pair<const char*, UnsignedSetter> sizes[] = {{"height", &AVCVideoConversionOptions::setConvertedHeight},
                                                             {"width", &AVCVideoConversionOptions::setConvertedWidth},
                                                             {"desWidth", &AVCVideoConversionOptions::setDesiredWidth},
                                                             {"desHeight", &AVCVideoConversionOptions::setDesiredHeight}};
    for (const auto& [key, setter] : sizes) {
        // An absent size is stored as kNotSet, not as 0, unlike the counts further down.
        auto value = overlay_archive::readUnsigned(archive, key, kNotSet);
        if (!value) return value.error();
        ((*o).*setter)(value.value());
    }
    auto pixFmt = overlay_archive::readUnsigned(archive, "pixFmt", o->convertedPixelFormat());
    if (!pixFmt) return pixFmt.error();
    // The number is read with 64 bits and the cast keeps the low 32. An absent key reads as the
    // current format, so the constructor's choice survives.
    o->setConvertedPixelFormat(static_cast<FourCharCode>(pixFmt.value()));
    auto decodePixFmt = overlay_archive::readUnsigned(archive, "decodePixFmt", o->decodedPixelFormat());
    if (!decodePixFmt) return decodePixFmt.error();
    o->setDecodedPixelFormat(static_cast<FourCharCode>(decodePixFmt.value()));
    // Older archives have no "decoderScale" and keep 1.0.
    auto scale = overlay_archive::readFloat(archive, "scale", o->scaleFactor());
    if (!scale) return scale.error();
    o->setScaleFactor(scale.value());
    auto decoderScale = overlay_archive::readFloat(archive, "decoderScale", o->decoderScale());
    if (!decoderScale) return decoderScale.error();
    o->setDecoderScale(decoderScale.value());

    using FlagSetter = void (AVCVideoConversionOptions::*)(bool);
    const std::pair<const char*, FlagSetter> flags[] = {
        {"gpuAcc", &AVCVideoConversionOptions::setGpuAcceleration},
        {"optForNet", &AVCVideoConversionOptions::setOptimizeForNetworkUse},
        {"maintainBitDepth", &AVCVideoConversionOptions::setMaintainBitDepth},
        {"halfStep", &AVCVideoConversionOptions::setHalfStepConversion},
        {"useCustomOutBitRate", &AVCVideoConversionOptions::setUseCustomOutputBitRate},
        {"useRestrictedBitRate", &AVCVideoConversionOptions::setUseRestrictedBitRate},
        {"useExplicitVideoProfile", &AVCVideoConversionOptions::setUseExplicitVideoProfile},
        {"useKeyFrameInterval", &AVCVideoConversionOptions::setUseKeyFrameInterval}};
    for (const auto& [key, setter] : flags) {
        // The setter runs even for an absent flag, so a missing key means false whatever value the
        // constructor gave the field.
        auto value = overlay_archive::readBool(archive, key, false);
        if (!value) return value.error();
        ((*o).*setter)(value.value());
    }

    // Absent integers read 0, so an archive without "cropAnchor" has anchor 0.
    const std::pair<const char*, UnsignedSetter> counts[] = {
        {"nativeInputBitDepth", &AVCVideoConversionOptions::setNativeInputBitDepth},
        {"desOutputBitDepth", &AVCVideoConversionOptions::setDesiredOutputBitDepth},
        {"outBitRate", &AVCVideoConversionOptions::setOutputBitRate},
        {"restrictedBitRate", &AVCVideoConversionOptions::setRestrictedBitRate}};
    for (const auto& [key, setter] : counts) {
        auto value = overlay_archive::readUnsigned(archive, key, 0);
        if (!value) return value.error();
        ((*o).*setter)(value.value());
    }
    using SignedSetter = void (AVCVideoConversionOptions::*)(std::int64_t);
    const std::pair<const char*, SignedSetter> signedValues[] = {
        {"resizeType", &AVCVideoConversionOptions::setResizeType},
        {"cropAnchor", &AVCVideoConversionOptions::setCropAnchor},
        {"keyFramInterval", &AVCVideoConversionOptions::setKeyFrameInterval}};
    for (const auto& [key, setter] : signedValues) {
        auto value = overlay_archive::readSigned(archive, key, 0);
        if (!value) return value.error();
        ((*o).*setter)(value.value());
    }
    auto codecCode = readWireUnsigned(archive, "codecCode");
    if (!codecCode) return codecCode.error();
    o->setVideoCodecCode(static_cast<FourCharCode>(codecCode.value()));

    std::uint64_t rate[6] = {};
    // The order is frames, real, nominal, to match the arguments of the make function below;
    // encodeWithCoder writes nominal before real. Swapping two keys here would exchange the two
    // kinds of seconds without any error.
    const char* rateKeys[6] = {"inFrames", "inReal", "inNominal", "outFrames", "outReal", "outNominal"};
    for (int i = 0; i < 6; ++i) {
        // An absent rate key reads as 0, and a signed -1 comes back as the largest unsigned value,
        // so an invalid rate survives either way of writing it.
        auto value = readWireUnsigned(archive, rateKeys[i]);
        if (!value) return value.error();
        rate[i] = value.value();
    }
    o->setInputFPS(avm::AVMFramesPerSecondsMakeWithRealAndNominal(rate[0], rate[1], rate[2]));
    o->setOutputFPS(avm::AVMFramesPerSecondsMakeWithRealAndNominal(rate[3], rate[4], rate[5]));

    if (auto it = archive.find("overlayOptions"); it != archive.end()) {
        // The class is checked before an overlay object is made, so an object of another class is
        // refused rather than read as overlays with absent keys.
        if (fnd::archiveClassName(*it) != AVCVideoOverlayOptions::kArchiveClassName) return option_archive::wrongClass("overlayOptions");
        auto overlays = std::make_shared<AVCVideoOverlayOptions>();
        if (auto status = overlays->initWithCoder(*it); !status) return status.error();
        o->overlayOptions_.set(std::move(overlays));
    }
    auto url = overlay_archive::readFileURL(archive, "colorCorrectionURL");
    if (!url) return url.error();
    o->setColorCorrectionFileURL(url.value());
    // Without the key the setter is not called. With it, a value that cannot be decoded fails the
    // whole call rather than being skipped.
    if (auto it = archive.find("videoProfile"); it != archive.end()) {
        auto profile = option_archive::valueFromArchive(*it);
        if (!profile) return profile.error();
        o->setVideoProfile(std::move(profile.value()));
    }
    if (auto it = archive.find("videoColorPrimriesDic"); it != archive.end()) {
        auto colours = option_archive::optionsFromArchive(*it);
        if (!colours) return colours.error();
        o->setColorPrimariesDictionary(std::move(colours.value()));
    }
    if (auto it = archive.find("outputEssence"); it != archive.end()) {
        auto essence = avm::AVMMediaEssence::essenceFromArchiveObject(*it, archiveClassNames());
        if (!essence) return essence.error();
        // The list of names passed above covers every registered essence class, not just video, so
        // the decoded object's type is tested here. An essence of another kind is an error.
        if (dynamic_cast<const avm::AVMVideoMediaEssence*>(essence.value().get()) == nullptr)
            return option_archive::wrongClass("outputEssence");
        o->setOutputEssence(std::move(essence.value()));
    }
    if (auto it = archive.find("tieredVideoOptinos"); it != archive.end()) {
        if (!it->is_array()) return overlay_archive::wrongKind("tieredVideoOptinos");
        auto list = std::make_shared<AVMOptionList>();
        list->reserve(it->size());
        for (const auto& entry : *it) {
            // Stricter than the encoder: one entry that cannot be decoded fails the whole archive,
            // whereas encodeWithCoder leaves such an entry out and goes on.
            auto value = option_archive::valueFromArchive(entry);
            if (!value) return value.error();
            list->push_back(std::move(value.value()));
        }
        o->setTieredConversionOptions(std::move(list));
    }
    return o;
}

std::set<std::string> AVCVideoConversionOptions::archiveClassNames() {
    // The toolbox's essences may travel too; their classes must be known before the list is made.
    outside::QuillonFFmpegToolbox::registerFFMMediaEssenceClasses();
    // The result joins the registered essences, this class, the overlay classes and the option
    // value classes, and the set drops duplicates. A class newly nested in the archive has to come
    // in through one of these sources.
    std::set<std::string> names = avm::AVMMediaEssenceRegistry::registeredClassNames();
    names.insert(kArchiveClassName);
    const auto& overlays = AVCVideoOverlayOptions::allowedArchiveClasses();
    names.insert(overlays.begin(), overlays.end());
    const auto& values = option_archive::archiveClassNames();
    names.insert(values.begin(), values.end());
    return names;
}

std::vector<std::uint8_t> AVCVideoConversionOptions::archivedData() const {
    // The root bears the same class name that unarchive asks for, so the two must use the same
    // constant.
    json root = fnd::archiveObject(kArchiveClassName);
    encodeWithCoder(root);
    return fnd::archivedData(root);
}

fnd::Result<AVCVideoConversionOptionsPtr> AVCVideoConversionOptions::unarchive(std::span<const std::uint8_t> data,
                                                                             const fnd::ArchiveLimits& limits) {
    // Works in two stages: the bytes become a JSON object under the given limits and class names,
    // then initWithCoder reads the fields. An error from either stage goes to the caller.
    auto root = fnd::unarchiveObject(data, kArchiveClassName, archiveClassNames(), limits);
    if (!root) return root.error();
    return initWithCoder(root.value());
}

}  // namespace mediorb
