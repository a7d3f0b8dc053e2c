/*
 * Pins down how video conversion options behave as stored settings and as a source of derived
 * values. A fully populated object and a pair of checking helpers serve the archive and copy
 * tests, which send options through bytes or through an editable JSON object and compare what
 * comes back. Key names, absent-key values and a handwritten archive are fixed here, so a change
 * that would make stored settings unreadable fails. Other tests cover the codec tables, the rate
 * arithmetic, the reader options and the overlay questions. The last ones feed in values that
 * cannot be archived and archives that must be refused.
 */
#include "conversion/options/AVCVideoConversionOptions.hpp"

#include <cstdint>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "conversion/options/tests/OptionsArchiveTestSupport.hpp"

#include "conversion/options/AVCNonNativeVideoOutputOptions.hpp"
#include "conversion/options/OptionValueArchiving.hpp"
#include "outside/AVFoundation/AVAssetExportSession.hpp"
#include "outside/AVFoundation/AVAssetWriter.hpp"
#include "outside/Crossconst/OptionKeys.hpp"
#include "outside/QuillonAVMediaFoundation/AVMFoundationAudioMediaEssence.hpp"
#include "outside/QuillonAVMediaFoundation/AVMFoundationVideoMediaEssence.hpp"
#include "outside/QuillonAVMediaFoundation/AVMPixelConverter.hpp"
#include "outside/foundation/KeyedArchive.hpp"

namespace mediorb {
namespace {

namespace avm = outside::QuillonAVMediaFoundation;
namespace avf = outside::AVFoundation;
namespace cc = outside::Crossconst;
namespace fnd = outside::foundation;
using json = nlohmann::json;
using options_test::bytesFromHex;

using Options = AVCVideoConversionOptions;
using options_test::archiveObjectOf;
// Decodes straight from a JSON object, so a test can erase or replace single keys first. Callers
// check the pointer before using it, whereas roundTrip below takes the longer way through archived
// bytes.
std::shared_ptr<Options> decode(const json& archived) { return options_test::decode<Options>(archived); }
// The marker for an unset size or bit depth is 9223372036854775807, as the handwritten archive
// further down shows. It is not 0, which is what some absent keys decode to.
constexpr std::uint64_t kNotSet = Options::kNotSet;

// Reads text[0] to text[3] without looking at the length, so the text needs at least four
// characters. The first one lands in the highest byte: "2vuy" is 0x32767579, or 846624121 in the
// archive.
std::uint32_t fourCC(const char* text) { return avm::makeFourCharCode(text[0], text[1], text[2], text[3]); }

// Goes through real archived bytes. A fatal assertion can't be used in a function that returns a
// value, so failure is reported here and signalled by a null pointer, which callers must assert
// on. The message asks for the error only when there is one.
std::shared_ptr<Options> roundTrip(const Options& options) {
    auto read = Options::unarchive(options.archivedData());
    EXPECT_TRUE(read.ok()) << (read.ok() ? "" : read.error().message());
    return read.ok() ? read.value() : nullptr;
}

// Every property set to a value unlike its default.
std::shared_ptr<Options> everythingSet() {
    auto o = Options::videoConversionOptions();
    o->setVideoCodec(std::string(avf::AVVideoCodecAppleProRes422));
    o->setExportPreset("AVAssetExportPresetHighestQuality");
    // The codec code is stored apart from the codec name, and setting one does not stand in for
    // the other in these tests.
    o->setVideoCodecCode(fourCC("apch"));
    o->setHalfStepConversion(true);
    // The space in the path makes the trip through a file URL prove that escaping is undone on
    // reading.
    o->setColorCorrectionFileURL(std::filesystem::path("/luts/show look.cube"));
    o->setTieredConversionOptions(std::make_shared<avm::AVMOptionList>(avm::AVMOptionList{"tier", std::uint64_t{2}}));
    o->setConvertedPixelFormat(fourCC("v210"));
    o->setDecodedPixelFormat(fourCC("2vuy"));
    o->setConvertedWidth(1920);
    o->setConvertedHeight(1080);
    // Halves and quarters are exact in binary, so these scales come back unchanged even where the
    // archive narrows them to single precision.
    o->setScaleFactor(0.5);
    o->setDecoderScale(0.25);
    o->setDesiredWidth(1280);
    o->setDesiredHeight(720);
    o->setResizeType(Options::kResizeTypeCrop);
    o->setCropAnchor(Options::kCropAnchorBottom | Options::kCropAnchorRight);
    o->setNativeInputBitDepth(12);
    o->setDesiredOutputBitDepth(10);
    o->setGpuAcceleration(true);
    o->setOptimizeForNetworkUse(true);
    o->setMaintainBitDepth(true);
    // 30000 frames over 1001 real units, with a nominal 1000, is 29.97 frames a second. The three
    // numbers differ, so swapping nominal and real seconds would show.
    o->setInputFPS(avm::AVMFramesPerSecondsMakeWithRealAndNominal(30000, 1000, 1001));
    o->setOutputFPS(avm::AVMFramesPerSecondsMakeWithRealAndNominal(24000, 1000, 1001));
    o->setOutputBitRate(145000000);
    o->setRestrictedBitRate(220000000);
    o->setUseRestrictedBitRate(true);
    o->setUseCustomOutputBitRate(true);
    o->setUseExplicitVideoProfile(true);
    o->setUseKeyFrameInterval(true);
    o->setKeyFrameInterval(48);
    o->setVideoProfile(avm::AVMOptionValue("H264_High_AutoLevel"));
    o->setColorPrimariesDictionary(avm::AVMOptions{{"AVVideoColorPrimariesKey", "ITU_R_709_2"}});
    // Only the timecode track overlay is given. The null arguments let a later test see that
    // missing overlays write no key.
    o->setOverlayOptions(AVCVideoOverlayOptions::videoOverlayOptionsWithImageFileOverlay(
        nullptr, nullptr, nullptr, AVCTimecodeTrackOverlay::timecodeTrackOverlayWithBCDStartTimecode(0x01000000, 262168)));
    auto essence = avm::AVMFoundationVideoMediaEssence::mediaEssence();
    essence->setDimensions({1920, 1080});
    o->setOutputEssence(essence);
    return o;
}

// Shared by the archive and the copy tests. A fatal assertion in here ends this helper but not the
// calling test, so callers carry on after a failure.
void expectEverythingSet(const Options& o) {
    EXPECT_EQ(o.videoCodec(), avf::AVVideoCodecAppleProRes422);
    EXPECT_EQ(o.exportPreset(), "AVAssetExportPresetHighestQuality");
    EXPECT_EQ(o.videoCodecCode(), fourCC("apch"));
    EXPECT_TRUE(o.halfStepConversion());
    EXPECT_EQ(o.colorCorrectionFileURL(), std::filesystem::path("/luts/show look.cube"));
    ASSERT_TRUE(o.tieredConversionOptions());
    EXPECT_EQ(*o.tieredConversionOptions(), (avm::AVMOptionList{"tier", std::uint64_t{2}}));
    EXPECT_EQ(o.convertedPixelFormat(), fourCC("v210"));
    EXPECT_EQ(o.decodedPixelFormat(), fourCC("2vuy"));
    EXPECT_EQ(o.convertedWidth(), 1920u);
    EXPECT_EQ(o.convertedHeight(), 1080u);
    EXPECT_DOUBLE_EQ(o.scaleFactor(), 0.5);
    EXPECT_DOUBLE_EQ(o.decoderScale(), 0.25);
    EXPECT_EQ(o.desiredWidth(), 1280u);
    EXPECT_EQ(o.desiredHeight(), 720u);
    // The resize type and the crop anchor are compared as plain numbers, not through their
    // constants. These numbers are stored in archives, so renumbering a constant must fail here.
    // The anchor 36 is the bottom and right flags combined.
    EXPECT_EQ(o.resizeType(), 3);
    EXPECT_EQ(o.cropAnchor(), 36);
    EXPECT_EQ(o.nativeInputBitDepth(), 12u);
    EXPECT_EQ(o.desiredOutputBitDepth(), 10u);
    EXPECT_TRUE(o.gpuAcceleration());
    EXPECT_TRUE(o.optimizeForNetworkUse());
    EXPECT_TRUE(o.maintainBitDepth());
    EXPECT_EQ(o.inputFPS(), avm::AVMFramesPerSecondsMakeWithRealAndNominal(30000, 1000, 1001));
    EXPECT_EQ(o.outputFPS(), avm::AVMFramesPerSecondsMakeWithRealAndNominal(24000, 1000, 1001));
    EXPECT_EQ(o.outputBitRate(), 145000000u);
    EXPECT_EQ(o.restrictedBitRate(), 220000000u);
    EXPECT_TRUE(o.useRestrictedBitRate());
    EXPECT_TRUE(o.useCustomOutputBitRate());
    EXPECT_TRUE(o.useExplicitVideoProfile());
    EXPECT_TRUE(o.useKeyFrameInterval());
    EXPECT_EQ(o.keyFrameInterval(), 48);
    EXPECT_EQ(o.videoProfile(), avm::AVMOptionValue("H264_High_AutoLevel"));
    EXPECT_EQ(o.colorPrimariesDictionary(), (avm::AVMOptions{{"AVVideoColorPrimariesKey", "ITU_R_709_2"}}));
    ASSERT_TRUE(o.overlayOptions());
    ASSERT_TRUE(o.overlayOptions()->avTimecodeTrackOverlay());
    EXPECT_EQ(o.overlayOptions()->avTimecodeTrackOverlay()->bcdStartTimecode(), 0x01000000u);
    ASSERT_TRUE(o.outputEssence());
    // The property hands out the essence through a more general type, so the cast proves that the
    // video kind was rebuilt before its dimensions are read.
    auto* video = dynamic_cast<avm::AVMVideoMediaEssence*>(o.outputEssence().get());
    ASSERT_NE(video, nullptr);
    EXPECT_EQ(video->dimensions(), (avm::AVMSize{1920, 1080}));
}

// Holds just the values that agree between a new object, its round trip and an archive with
// nothing but a class name. The crop anchor, bit depths, key frame interval and frame rates differ
// in the last case, so the callers check them.
void expectDefaults(const Options& o) {
    EXPECT_EQ(o.videoCodec(), avf::AVVideoCodecH264);
    EXPECT_EQ(o.exportPreset(), avf::AVAssetExportPresetPassthrough);
    // The default tiered list is empty but present, so code may go through it without a null
    // check.
    ASSERT_TRUE(o.tieredConversionOptions());
    EXPECT_TRUE(o.tieredConversionOptions()->empty());
    EXPECT_EQ(o.outputEssence(), nullptr);
    EXPECT_EQ(o.overlayOptions(), nullptr);
    EXPECT_EQ(o.colorCorrectionFileURL(), std::nullopt);
    EXPECT_EQ(o.convertedPixelFormat(), fourCC("420v"));
    EXPECT_EQ(o.decodedPixelFormat(), fourCC("420v"));
    for (std::uint64_t size : {o.convertedWidth(), o.convertedHeight(), o.desiredWidth(), o.desiredHeight()})
        EXPECT_EQ(size, kNotSet);
    EXPECT_EQ(o.resizeType(), 0);
    EXPECT_DOUBLE_EQ(o.scaleFactor(), 1.0);
    EXPECT_DOUBLE_EQ(o.decoderScale(), 1.0);
    // Joined with "or", one flag that is on fails the whole line, though the message won't say
    // which flag it was.
    EXPECT_FALSE(o.gpuAcceleration() || o.optimizeForNetworkUse() || o.maintainBitDepth() || o.halfStepConversion());
    EXPECT_FALSE(o.useCustomOutputBitRate() || o.useRestrictedBitRate() || o.useExplicitVideoProfile() ||
                 o.useKeyFrameInterval());
    EXPECT_EQ(o.outputBitRate(), 0u);
    EXPECT_EQ(o.restrictedBitRate(), 0u);
    EXPECT_EQ(o.videoProfile(), std::nullopt);
    EXPECT_EQ(o.colorPrimariesDictionary(), std::nullopt);
}

TEST(AVCVideoConversionOptions, DefaultsSurviveTheArchive) {
    Options fresh;
    expectDefaults(fresh);
    EXPECT_EQ(fresh.cropAnchor(), 18);
    EXPECT_EQ(fresh.nativeInputBitDepth(), kNotSet);
    EXPECT_EQ(fresh.desiredOutputBitDepth(), kNotSet);
    EXPECT_EQ(fresh.keyFrameInterval(), 1);
    EXPECT_EQ(fresh.videoCodecCode(), 0u);
    EXPECT_EQ(fresh.inputFPS(), avm::kInvalidFramesPerSeconds);
    EXPECT_EQ(fresh.outputFPS(), avm::kInvalidFramesPerSeconds);

    // Here the archive does hold the keys, so 18, the unset marker and 1 must come back as
    // written. Compare the test on missing keys, where the same properties read 0.
    auto decoded = roundTrip(fresh);
    ASSERT_TRUE(decoded);
    expectDefaults(*decoded);
    EXPECT_EQ(decoded->cropAnchor(), 18);
    EXPECT_EQ(decoded->nativeInputBitDepth(), kNotSet);
    EXPECT_EQ(decoded->desiredOutputBitDepth(), kNotSet);
    EXPECT_EQ(decoded->keyFrameInterval(), 1);
    // The invalid rate travels as its own numbers and stays invalid.
    EXPECT_EQ(decoded->inputFPS(), avm::kInvalidFramesPerSeconds);
    EXPECT_EQ(decoded->outputFPS(), avm::kInvalidFramesPerSeconds);
}

TEST(AVCVideoConversionOptions, EveryKeySurvivesTheArchive) {
    const auto original = everythingSet();
    const json archived = archiveObjectOf(*original);
    // Thirty-eight entries beside the class name.
    EXPECT_EQ(archived.size(), 39u) << archived.dump();
    // These spellings are the stored names and must stay letter for letter, even where they look
    // odd. Correcting one would make existing archives read as if that key were absent.
    for (const char* key : {"videoCodec", "codecCode", "exportPreset", "halfStep", "colorCorrectionURL",
                            "tieredVideoOptinos", "pixFmt", "decodePixFmt", "height", "width", "scale",
                            "decoderScale", "desWidth", "desHeight", "resizeType", "cropAnchor",
                            "nativeInputBitDepth", "desOutputBitDepth", "gpuAcc", "optForNet", "maintainBitDepth",
                            "inFrames", "inNominal", "inReal", "outFrames", "outNominal", "outReal", "outBitRate",
                            "restrictedBitRate", "useRestrictedBitRate", "useCustomOutBitRate",
                            "useExplicitVideoProfile", "useKeyFrameInterval", "keyFramInterval", "videoProfile",
                            "videoColorPrimriesDic", "overlayOptions", "outputEssence"})
        EXPECT_TRUE(archived.contains(key)) << key;
    auto decoded = roundTrip(*original);
    ASSERT_TRUE(decoded);
    expectEverythingSet(*decoded);
    // No key carries native output options, so decoding leaves the property null.
    EXPECT_EQ(decoded->nativeVideoOutputOptions(), nullptr);
}

TEST(AVCVideoConversionOptions, MissingKeysDecodeToTheirAbsentValues) {
    // Only the class name: objects keep their defaults, flags and integers read NO and 0.
    auto bare = decode(fnd::archiveObject(Options::kArchiveClassName));
    ASSERT_TRUE(bare);
    // Strings, objects, sizes, scales and pixel formats fall back to their defaults and the flags
    // to false, so the common check holds. The expectations after it cover the properties that
    // read 0 instead of their default.
    expectDefaults(*bare);
    EXPECT_EQ(bare->cropAnchor(), 0);
    EXPECT_EQ(bare->nativeInputBitDepth(), 0u);
    EXPECT_EQ(bare->desiredOutputBitDepth(), 0u);
    EXPECT_EQ(bare->keyFrameInterval(), 0);
    EXPECT_EQ(bare->videoCodecCode(), 0u);
    // An absent rate is three zeros, which is not the same as the invalid rate a new object starts
    // with. Code that looks for a missing rate has to reckon with both.
    EXPECT_EQ(bare->inputFPS(), avm::AVMFramesPerSecondsMakeWithRealAndNominal(0, 0, 0));
    EXPECT_EQ(bare->outputFPS(), avm::AVMFramesPerSecondsMakeWithRealAndNominal(0, 0, 0));

    // One key left out of a full archive at a time.
    const json full = archiveObjectOf(*everythingSet());
    struct Case {
        const char* key;
        std::function<void(const Options&)> check;
    };
    // Each key is taken out of an archive whose value differs from the expected one, so a pass
    // can't come from a leftover value. For example, scale is stored as 0.5 and must read 1.0 once
    // it is gone. Leaving out inFrames or outReal clears just that part of the rate.
    const std::vector<Case> cases{
        {"cropAnchor", [](const Options& o) { EXPECT_EQ(o.cropAnchor(), 0); }},
        {"keyFramInterval", [](const Options& o) { EXPECT_EQ(o.keyFrameInterval(), 0); }},
        {"codecCode", [](const Options& o) { EXPECT_EQ(o.videoCodecCode(), 0u); }},
        {"decoderScale", [](const Options& o) { EXPECT_DOUBLE_EQ(o.decoderScale(), 1.0); }},
        {"scale", [](const Options& o) { EXPECT_DOUBLE_EQ(o.scaleFactor(), 1.0); }},
        {"videoCodec", [](const Options& o) { EXPECT_EQ(o.videoCodec(), avf::AVVideoCodecH264); }},
        {"pixFmt", [](const Options& o) { EXPECT_EQ(o.convertedPixelFormat(), fourCC("420v")); }},
        {"desWidth", [](const Options& o) { EXPECT_EQ(o.desiredWidth(), kNotSet); }},
        {"nativeInputBitDepth", [](const Options& o) { EXPECT_EQ(o.nativeInputBitDepth(), 0u); }},
        {"inFrames", [](const Options& o) { EXPECT_EQ(o.inputFPS().frames, 0u); }},
        {"outReal", [](const Options& o) { EXPECT_EQ(o.outputFPS().realSeconds, 0u); }},
        {"gpuAcc", [](const Options& o) { EXPECT_FALSE(o.gpuAcceleration()); }},
        {"overlayOptions", [](const Options& o) { EXPECT_EQ(o.overlayOptions(), nullptr); }},
        {"tieredVideoOptinos", [](const Options& o) { EXPECT_TRUE(o.tieredConversionOptions()->empty()); }},
        {"videoColorPrimriesDic", [](const Options& o) { EXPECT_EQ(o.colorPrimariesDictionary(), std::nullopt); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.key);
        // Starts from a new copy for each case, so one key is missing at a time and the cases
        // don't add up.
        json archived = full;
        archived.erase(c.key);
        auto decoded = decode(archived);
        ASSERT_TRUE(decoded);
        c.check(*decoded);
    }
    // Overlay options without a timecode overlay decode to none of it.
    json overlays = full;
    overlays["overlayOptions"].erase("tcOverlay");
    auto withOverlays = decode(overlays);
    ASSERT_TRUE(withOverlays && withOverlays->overlayOptions());
    EXPECT_EQ(withOverlays->overlayOptions()->timecodeOverlay(), nullptr);
    // An overlay that is not set is written by leaving its key out, not as null.
    EXPECT_FALSE(full["overlayOptions"].contains("tcOverlay"));

    // A none object written as null reads as an absent key.
    json nulls = full;
    // The list mixes objects with the integer cropAnchor on purpose. A null integer reads as 0,
    // just like an absent one, and not as the default 18.
    for (const char* key : {"videoCodec", "overlayOptions", "outputEssence", "videoProfile", "colorCorrectionURL",
                            "cropAnchor"})
        nulls[key] = nullptr;
    auto fromNulls = decode(nulls);
    ASSERT_TRUE(fromNulls);
    EXPECT_EQ(fromNulls->videoCodec(), avf::AVVideoCodecH264);
    EXPECT_EQ(fromNulls->overlayOptions(), nullptr);
    EXPECT_EQ(fromNulls->outputEssence(), nullptr);
    EXPECT_EQ(fromNulls->cropAnchor(), 0);

    // "scale" travels with single precision.
    json half = full;
    // 0.5 is a power of two and loses nothing in single precision. A value such as 0.1 would come
    // back slightly off and fail this comparison.
    half["scale"] = 0.5;
    EXPECT_DOUBLE_EQ(decode(half)->scaleFactor(), 0.5);
}

// The wire form, written out by hand. Overlays and essences are left out: their own
// classes freeze their keys.
const char* const kFrozenArchive = R"({
  "$class": "AVCVideoConversionOptions",
  "videoCodec": "ap4h", "codecCode": 1634743400, "exportPreset": "AVAssetExportPresetPassthrough",
  "halfStep": false, "colorCorrectionURL": {"$class": "NSURL", "NS.relative": "file:///luts/a.cube"},
  "tieredVideoOptinos": [], "pixFmt": 846624121, "decodePixFmt": 2033463606,
  "height": 2160, "width": 4096, "scale": 1.0, "decoderScale": 0.5,
  "desWidth": 9223372036854775807, "desHeight": 9223372036854775807,
  "resizeType": 2, "cropAnchor": 9, "nativeInputBitDepth": 16, "desOutputBitDepth": 10,
  "gpuAcc": true, "optForNet": false, "maintainBitDepth": true,
  "inFrames": 50, "inNominal": 1, "inReal": 1, "outFrames": 25000, "outNominal": 1000, "outReal": 1000,
  "outBitRate": 0, "restrictedBitRate": 0, "useRestrictedBitRate": false, "useCustomOutBitRate": false,
  "useExplicitVideoProfile": false, "useKeyFrameInterval": true, "keyFramInterval": 25,
  "videoColorPrimriesDic": {"AVVideoTransferFunctionKey": "ITU_R_709_2"}
})";

// Guards the stored form in both directions. The round-trip tests would still pass if a key were
// renamed in the encoder and decoder together, but this one would not, because its text does not
// come from the encoder.
TEST(AVCVideoConversionOptions, FrozenArchiveReadsAndIsWrittenTheSame) {
    const json frozen = json::parse(kFrozenArchive);
    auto o = decode(frozen);
    ASSERT_TRUE(o);
    EXPECT_EQ(o->videoCodec(), "ap4h");
    // The stored 1634743400 is 0x61703468, the bytes of "ap4h" with the first character highest.
    EXPECT_EQ(o->videoCodecCode(), fourCC("ap4h"));
    EXPECT_EQ(o->colorCorrectionFileURL(), std::filesystem::path("/luts/a.cube"));
    EXPECT_EQ(o->convertedPixelFormat(), fourCC("2vuy"));
    EXPECT_EQ(o->decodedPixelFormat(), fourCC("y416"));
    EXPECT_EQ(o->convertedWidth(), 4096u);
    EXPECT_EQ(o->convertedHeight(), 2160u);
    EXPECT_DOUBLE_EQ(o->decoderScale(), 0.5);
    // A stored 9223372036854775807 has to stay exact. Passing it through a double would round it
    // to 2^63 and it would no longer match the marker.
    EXPECT_EQ(o->desiredWidth(), kNotSet);
    EXPECT_EQ(o->resizeType(), 2);
    EXPECT_EQ(o->cropAnchor(), 9);
    EXPECT_EQ(o->nativeInputBitDepth(), 16u);
    EXPECT_EQ(o->desiredOutputBitDepth(), 10u);
    EXPECT_TRUE(o->gpuAcceleration());
    EXPECT_TRUE(o->maintainBitDepth());
    // The archive has 1 for both nominal and real seconds, the form that AVMFramesPerSecondsMake
    // builds from a single seconds value.
    EXPECT_EQ(o->inputFPS(), avm::AVMFramesPerSecondsMake(50, 1));
    EXPECT_EQ(o->outputFPS(), avm::AVMFramesPerSecondsMake(25000, 1000));
    EXPECT_TRUE(o->useKeyFrameInterval());
    EXPECT_EQ(o->keyFrameInterval(), 25);
    // 25000 frames over 1000 is 25 a second against an input of 50, so one frame in two is kept.
    EXPECT_EQ(o->frameRetentionRatio(), (avm::AVMRatio{1, 2}));
    // Written again it is the same archive.
    EXPECT_EQ(archiveObjectOf(*o), frozen);
}

TEST(AVCVideoConversionOptions, CodecTables) {
    using Codes = std::vector<std::uint32_t>;
    struct Row {
        const char* codec;
        const char* optimized;
        Codes codecTypes;
        Codes encoding;
    };
    // Codecs the tables don't know fall back to 2vuy and have no codec types, the empty string
    // included. The lists compare in order: H.264 has 420f ahead of 420v for encoding, while its
    // optimised format is 420v, so that format is not simply the first entry.
    const std::vector<Row> rows{
        {avf::AVVideoCodecH264, "420v", {fourCC("avc1")}, {fourCC("420f"), fourCC("420v")}},
        {avf::AVVideoCodecJPEG, "yuvf", {fourCC("jpeg")}, {fourCC("yuvf")}},
        {avf::AVVideoCodecAppleProRes4444, "2vuy", {fourCC("ap4h"), fourCC("ap4x")}, {fourCC("2vuy")}},
        {avf::AVVideoCodecAppleProRes422, "2vuy", {fourCC("apcn"), fourCC("apch"), fourCC("apcs"), fourCC("apco")},
         {fourCC("2vuy")}},
        {"hvc1", "2vuy", {}, {fourCC("2vuy")}},
        {"", "2vuy", {}, {fourCC("2vuy")}},
        {"AVC1", "2vuy", {}, {fourCC("2vuy")}},  // identifiers compare exactly
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.codec);
        EXPECT_EQ(Options::optimizedPixelFormatForVideoCodec(row.codec), fourCC(row.optimized));
        EXPECT_EQ(Options::validCMVideoCodecTypesForVideoCodec(row.codec), row.codecTypes);
        EXPECT_EQ(Options::supportedPixelFormatsForVideoEncodingCodec(row.codec), row.encoding);
    }
}

// A valid output rate wins outright. Otherwise the input rate is the base, and half-step
// conversion may halve it.
TEST(AVCVideoConversionOptions, NormalisedOutputRate) {
    const auto invalid = avm::kInvalidFramesPerSeconds;
    struct Case {
        const char* name;
        avm::AVMFramesPerSeconds input, output;
        bool halfStep;
        avm::AVMFramesPerSeconds expected;
    };
    // With half step on, the input is brought to a base of 1000 and halved if it is above 30 a
    // second. So 59940/1000 becomes 29970/1000, while 30/1 stays at 30 but comes back as
    // 30000/1000. The count is divided as an integer, 30001 / 2 = 15000. The NTSC form keeps its
    // 1001 real seconds, and without half step the rate returns untouched.
    const std::vector<Case> cases{
        {"output given, half step ignored", avm::AVMFramesPerSecondsMake(50, 1), avm::AVMFramesPerSecondsMake(25, 1),
         true, avm::AVMFramesPerSecondsMake(25, 1)},
        {"59.94 halved", avm::AVMFramesPerSecondsMake(59940, 1000), invalid, true, avm::AVMFramesPerSecondsMake(29970, 1000)},
        {"59.94 NTSC form halved", avm::AVMFramesPerSecondsMakeWithRealAndNominal(60000, 1000, 1001), invalid, true,
         avm::AVMFramesPerSecondsMakeWithRealAndNominal(30000, 1000, 1001)},
        {"30 not halved", avm::AVMFramesPerSecondsMake(30, 1), invalid, true, avm::AVMFramesPerSecondsMake(30000, 1000)},
        {"50 without half step as given", avm::AVMFramesPerSecondsMake(50, 1), invalid, false,
         avm::AVMFramesPerSecondsMake(50, 1)},
        {"odd count rounds down", avm::AVMFramesPerSecondsMake(30001, 1000), invalid, true,
         avm::AVMFramesPerSecondsMake(15000, 1000)},
        {"no rate at all", invalid, invalid, true, invalid},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Options o;
        o.setInputFPS(c.input);
        o.setOutputFPS(c.output);
        o.setHalfStepConversion(c.halfStep);
        EXPECT_EQ(o.normalizedOutputFramesPerSeconds(), c.expected);
    }
}

// The ratio is output rate over input rate in lowest terms, the share of input frames that ends up
// in the output. Above one it means frames must be added, as with 24 to 30, which gives 5/4.
TEST(AVCVideoConversionOptions, FrameRetentionRatio) {
    const auto fps = [](std::uint64_t frames, std::uint64_t seconds) { return avm::AVMFramesPerSecondsMake(frames, seconds); };
    // Builds the NTSC form of a whole rate: ntsc(30) is 30000 frames over a nominal 1000 and a
    // real 1001 seconds.
    const auto ntsc = [](std::uint64_t rate) { return avm::AVMFramesPerSecondsMakeWithRealAndNominal(rate * 1000, 1000, 1001); };
    struct Case {
        const char* name;
        avm::AVMFramesPerSeconds input, output;
        avm::AVMRatio expected;
    };
    // For 60 to 24 the fraction 24/60 reduces to 2/5. Differing time bases are evened out first,
    // so 60000/1000 to 24/1 gives the same 2/5. A rate that is invalid, zero or below one frame a
    // second gives 1/1, which keeps the frames as they are. Thus 1/2 to 1/3 yields 1/1 and not the
    // arithmetical 2/3.
    const std::vector<Case> cases{
        {"50 to 25", fps(50, 1), fps(25, 1), {1, 2}},
        {"60 to 30", fps(60, 1), fps(30, 1), {1, 2}},
        {"60 to 24", fps(60, 1), fps(24, 1), {2, 5}},
        {"30 to 24", fps(30, 1), fps(24, 1), {4, 5}},
        {"60 to 25", fps(60, 1), fps(25, 1), {5, 12}},
        {"24 to 30", fps(24, 1), fps(30, 1), {5, 4}},
        {"24 to 24", fps(24, 1), fps(24, 1), {1, 1}},
        {"29.97 to 23.976, NTSC form", ntsc(30), ntsc(24), {4, 5}},
        {"different time bases", fps(60000, 1000), fps(24, 1), {2, 5}},
        {"same rate, different time bases", fps(25000, 1000), fps(25, 1), {1, 1}},
        {"output not set", fps(60, 1), avm::kInvalidFramesPerSeconds, {1, 1}},
        {"input not set", avm::kInvalidFramesPerSeconds, fps(24, 1), {1, 1}},
        {"zero rate", fps(60, 1), fps(0, 0), {1, 1}},
        {"both under one frame a second", fps(1, 2), fps(1, 3), {1, 1}},
        {"one under one frame a second", fps(1, 2), fps(25, 1), {1, 1}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Options o;
        o.setInputFPS(c.input);
        o.setOutputFPS(c.output);
        EXPECT_EQ(o.frameRetentionRatio(), c.expected);
    }
}

TEST(AVCVideoConversionOptions, FrameDurationAndReaderOptions) {
    Options o;
    // Without an output rate there is no duration to give, and an invalid time says so. Callers
    // have to check it before calculating with it.
    EXPECT_FALSE(o.convertedFrameDuration().isValid());
    o.setOutputFPS(avm::AVMFramesPerSecondsMakeWithRealAndNominal(24000, 1000, 1001));
    // One frame lasts the real seconds divided by the frame count, 1001/24000. Using the nominal
    // 1000 would make it exactly 1/24 of a second and drift from the 23.976 rate.
    EXPECT_EQ(o.convertedFrameDuration(), avm::AVMTimeMake(1001, 24000));
    // The frame count turns into the time scale, and 2^33 needs more than 32 bits. The result must
    // be an invalid time, since cutting the number down would leave a time scale of 0.
    o.setOutputFPS(avm::AVMFramesPerSecondsMake(std::uint64_t{1} << 33, 1));
    EXPECT_FALSE(o.convertedFrameDuration().isValid());

    auto reader = o.wrappedVideoConversionOptions();
    // The key is written even when acceleration is off, so the reader gets an explicit false and
    // not a missing entry.
    EXPECT_EQ(reader.boolValue(cc::kAVMUseGPUAccelerationKey), false);
    EXPECT_EQ(reader.boolValue(cc::kAVMConfigureForVideoPlaybackKey), true);
    // The reader takes the format in its own numbering, so the decoded format's four-character
    // code is translated before it is stored.
    EXPECT_EQ(reader.unsignedValue(cc::kAVMDesiredOutputAVMPixelFormatKey),
              avm::AVMPixelConverter::pixelFormatFromFourCharCodeDefinition(fourCC("420v")));
    o.setMaintainBitDepth(true);
    o.setGpuAcceleration(true);
    // No pixel format has this code, so the translation finds nothing. The key is then left out
    // altogether instead of carrying a meaningless format to the reader.
    o.setDecodedPixelFormat(fourCC("zzzz"));
    reader = o.wrappedVideoConversionOptions();
    EXPECT_EQ(reader.boolValue(cc::kAVMUseGPUAccelerationKey), true);
    EXPECT_EQ(reader.boolValue(cc::kAVMConfigureForVideoPlaybackKey), false);
    EXPECT_FALSE(reader.contains(cc::kAVMDesiredOutputAVMPixelFormatKey));
}

TEST(AVCVideoConversionOptions, OverlaysAreNeededOnlyForDrawnOverlays) {
    Options o;
    EXPECT_FALSE(o.overlaysAreNeeded());
    // A timecode track is data alongside the picture and draws nothing into it, so it must not set
    // off the overlay work on its own.
    auto track = AVCTimecodeTrackOverlay::timecodeTrackOverlayWithBCDStartTimecode(0, 262168);
    o.setOverlayOptions(AVCVideoOverlayOptions::videoOverlayOptionsWithImageFileOverlay(nullptr, nullptr, nullptr, track));
    EXPECT_FALSE(o.overlaysAreNeeded());
    EXPECT_FALSE(o.hasActualImagesToOverlay());

    auto text = AVCVideoTextualImageOverlay::textualOverlayWithText("Dailies", std::nullopt, std::nullopt, 18, false);
    o.setOverlayOptions(AVCVideoOverlayOptions::videoOverlayOptionsWithImageFileOverlay(nullptr, text, nullptr, nullptr));
    // Whether overlays are needed and whether images are at hand are separate questions. Text that
    // still awaits rendering answers yes to the first and no to the second.
    EXPECT_TRUE(o.overlaysAreNeeded());
    // The text is not rendered yet.
    EXPECT_FALSE(o.hasActualImagesToOverlay());

    auto timecode = AVCVideoTimecodeImageOverlay::timecodeOverlayWithStartTimecode(0, 262174, std::nullopt, std::nullopt, 18);
    o.setOverlayOptions(AVCVideoOverlayOptions::videoOverlayOptionsWithImageFileOverlay(nullptr, nullptr, timecode, nullptr));
    // An image timecode overlay counts as having images although no glyphs were created in this
    // test, unlike the text overlay above.
    EXPECT_TRUE(o.hasActualImagesToOverlay());
}

TEST(AVCVideoConversionOptions, ACopyIsIndependentOfItsOriginal) {
    auto original = everythingSet();
    // Set here just to show that a copy does not take it over. The other properties are expected
    // to match.
    original->setNativeVideoOutputOptions(std::make_shared<AVCNativeVideoOutputOptions>());
    auto copy = original->copy();
    expectEverythingSet(*copy);
    EXPECT_EQ(copy->nativeVideoOutputOptions(), nullptr);
    // These compare pointers, so they prove separate objects. That the contents agree was already
    // checked by expectEverythingSet.
    EXPECT_NE(copy->overlayOptions(), original->overlayOptions());
    EXPECT_NE(copy->outputEssence(), original->outputEssence());
    EXPECT_NE(copy->tieredConversionOptions(), original->tieredConversionOptions());

    // Changes the copy at three depths, a shared list, a plain number and an overlay nested inside
    // the overlay options, and then looks for traces in the original. Copying the overlay options
    // but sharing the track inside them would pass the pointer checks and fail here.
    copy->tieredConversionOptions()->push_back("added");
    copy->setDesiredWidth(640);
    copy->overlayOptions()->avTimecodeTrackOverlay()->setBcdStartTimecode(0x02000000);
    EXPECT_EQ(original->tieredConversionOptions()->size(), 2u);
    EXPECT_EQ(original->desiredWidth(), 1280u);
    EXPECT_EQ(original->overlayOptions()->avTimecodeTrackOverlay()->bcdStartTimecode(), 0x01000000u);

    // The setter stores its own copy of the overlays.
    auto overlays = AVCVideoOverlayOptions::videoOverlayOptionsWithImageFileOverlay(nullptr, nullptr, nullptr, nullptr);
    Options o;
    o.setOverlayOptions(overlays);
    // So later changes to the caller's object do not reach the options. Code that wants to alter
    // the overlays has to go through the getter.
    EXPECT_NE(o.overlayOptions(), overlays);
}

TEST(AVCVideoConversionOptions, ValuesWithoutAnArchiveFormAreLeftOut) {
    // Live objects put into the options while a job runs must not break the archive.
    struct Live {};
    Options o;
    // What gets dropped depends on where the live object sits. In a list only that element goes,
    // and "kept" moves up from index 1 to 0, so positions are not stable across an archive.
    o.setTieredConversionOptions(std::make_shared<avm::AVMOptionList>(
        avm::AVMOptionList{avm::AVMOptionValue(std::make_shared<Live>()), "kept"}));
    // Here the live object is the entire value, so the property decodes as not set.
    o.setVideoProfile(avm::AVMOptionValue(std::make_shared<Live>()));
    // In a dictionary just the entry holding the live object is lost, and the others keep their
    // keys.
    avm::AVMOptions colours{{"kept", 1.5}, {"live", avm::AVMOptionValue(std::make_shared<Live>())}};
    o.setColorPrimariesDictionary(colours);
    auto decoded = roundTrip(o);
    ASSERT_TRUE(decoded);
    EXPECT_EQ(*decoded->tieredConversionOptions(), (avm::AVMOptionList{"kept"}));
    EXPECT_EQ(decoded->videoProfile(), std::nullopt);
    EXPECT_EQ(decoded->colorPrimariesDictionary(), (avm::AVMOptions{{"kept", 1.5}}));
}

TEST(AVCVideoConversionOptions, HostileArchivesAreRefused) {
    // Starts from a default archive that decodes well, so in each case the one replaced value is
    // the sole reason for refusal.
    const json base = archiveObjectOf(Options());
    // Works on its own copy of the base, so the cases stay independent of each other.
    auto with = [&](const char* key, json value) {
        json object = base;
        object[key] = std::move(value);
        return object;
    };
    // An audio essence is well formed and has an archive of its own, but it is the wrong kind for
    // this property. Being decodable is not enough.
    const auto audioEssence = avm::AVMFoundationAudioMediaEssence::mediaEssence();
    // The cases cover wrong JSON types, numbers that don't fit and objects of the wrong class.
    // Nothing is converted on the way in: "1920" is not read as a number, 1.5 is not cut to 1, and
    // UINT64_MAX is not wrapped into the signed interval. A present but wrong value is an error,
    // in contrast to an absent key or a null, which decode to a fallback.
    const std::vector<std::pair<const char*, json>> cases{
        {"codec as a number", with("videoCodec", 7)},
        {"width as text", with("width", "1920")},
        {"negative height", with("height", -1)},
        {"anchor as a float", with("cropAnchor", 1.5)},
        {"interval out of range", with("keyFramInterval", UINT64_MAX)},
        {"flag as text", with("gpuAcc", "YES")},
        {"scale as text", with("scale", "0.5")},
        {"rate as text", with("inFrames", "25")},
        {"tiered list as a dictionary", with("tieredVideoOptinos", json::object())},
        {"colour dictionary as a list", with("videoColorPrimriesDic", json::array({1}))},
        {"an audio essence", with("outputEssence", audioEssence->archiveObject())},
        {"an essence that is text", with("outputEssence", "avc1")},
        {"overlays of another class", with("overlayOptions", fnd::archiveObject("NSURL"))},
        {"overlays as a number", with("overlayOptions", 3)},
        {"a URL that is no file URL",
         with("colorCorrectionURL", json{{"$class", "NSURL"}, {"NS.relative", "https://example.com/a.cube"}})},
        {"a boxed value without a range", with("videoProfile", fnd::archiveObject("NSValue"))},
        {"a boxed range of bad times",
         with("videoProfile", json{{"$class", "NSValue"}, {"timeRange", json::array({"a", "b"})}})},
    };
    for (const auto& [name, archived] : cases) {
        SCOPED_TRACE(name);
        auto read = Options::unarchive(fnd::archivedData(archived));
        // Stops the test if the archive was accepted, because the next line asks for an error that
        // would not exist.
        ASSERT_FALSE(read.ok());
        EXPECT_FALSE(read.error().description.empty());
    }
    // A class that is not allowed anywhere, truncated bytes and a root of another class.
    EXPECT_FALSE(Options::unarchive(fnd::archivedData(with("videoProfile", fnd::archiveObject("NSTask")))).ok());
    auto data = Options().archivedData();
    // No bytes, a single byte, half of the archive and all but its last byte. The last length
    // checks that an almost complete archive is not taken for a full one.
    for (std::size_t length : {std::size_t{0}, std::size_t{1}, data.size() / 2, data.size() - 1}) {
        EXPECT_FALSE(Options::unarchive(std::span(data.data(), length)).ok()) << length;
    }
    // The data is a proper archive, but its root names another options class, and the root must
    // match exactly what is being read.
    EXPECT_FALSE(Options::unarchive(fnd::archivedData(fnd::archiveObject("AVCMediaConversionOptions"))).ok());
    // Deeply nested lists stop at the archive's depth limit.
    json deep = json::array();
    // json::array is spelled out so that each turn wraps the list once more. A hundred turns go
    // well past the limit of 64 passed below, and reading must end with an error instead of
    // recursing to the bottom.
    for (int i = 0; i < 100; ++i) deep = json::array({deep});
    EXPECT_FALSE(Options::unarchive(fnd::archivedData(with("tieredVideoOptinos", deep)), {1 << 20, 64}).ok());
}

// Both output option classes keep their values in memory and hand them on through copy, but write
// nothing beyond the class name. After decoding they are back at zero, so whoever restores options
// has to fill these in again.
TEST(AVCVideoConversionOptions, OutputOptionClassesArchiveNothing) {
    AVCNativeVideoOutputOptions native;
    native.setVideoCodecCode(fourCC("avc1"));
    native.setPixelFormat(fourCC("420v"));
    auto nativeCopy = native.copy();
    EXPECT_EQ(nativeCopy->videoCodecCode(), fourCC("avc1"));
    EXPECT_EQ(nativeCopy->pixelFormat(), fourCC("420v"));
    json archived = fnd::archiveObject(AVCNativeVideoOutputOptions::kArchiveClassName);
    native.encodeWithCoder(archived);
    // The single entry is the class name put there by archiveObject. Encoding added nothing.
    EXPECT_EQ(archived.size(), 1u);
    auto decoded = AVCNativeVideoOutputOptions::initWithCoder(archived);
    ASSERT_TRUE(decoded.ok());
    EXPECT_EQ(decoded.value()->videoCodecCode(), 0u);
    EXPECT_EQ(decoded.value()->pixelFormat(), 0u);

    AVCNonNativeVideoOutputOptions nonNative;
    // The non-native format is a signed number, and a negative value shows that copying keeps the
    // sign.
    nonNative.setPixelFormat(-3);
    EXPECT_EQ(nonNative.copy()->pixelFormat(), -3);
    json other = fnd::archiveObject(AVCNonNativeVideoOutputOptions::kArchiveClassName);
    nonNative.encodeWithCoder(other);
    EXPECT_EQ(other.size(), 1u);
    EXPECT_EQ(AVCNonNativeVideoOutputOptions::initWithCoder(other).value()->pixelFormat(), 0);
}

}  // namespace
}  // namespace mediorb
