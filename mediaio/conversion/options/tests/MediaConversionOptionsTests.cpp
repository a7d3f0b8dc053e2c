/*
 * Checks how the settings of a media conversion are built, copied, archived and read back, and
 * which file extensions go with a container type. The archive tests turn an options object into
 * JSON with archiveObjectOf, leave it as it is or edit its keys, and send it through decode, which
 * goes by way of the archive's bytes. Beside the round trip, one archive written as hexadecimal
 * text holds reader and writer to the same bytes. The time range and the preferred extension are
 * not settings of their own: they are entries in the dictionary of other options, so tests of them
 * go through that dictionary. Ownership matters throughout: video and audio option sets are stored
 * as copies, the dictionary is stored as the caller's own object.
 */
#include "conversion/options/AVCMediaConversionOptions.hpp"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "conversion/options/tests/OptionsArchiveTestSupport.hpp"

#include "conversion/options/OptionValueArchiving.hpp"
#include "mediorb/services/RedServices.hpp"
#include "outside/AVFoundation/AVFileTypes.hpp"
#include "outside/Crossconst/OptionKeys.hpp"
#include "outside/foundation/KeyedArchive.hpp"

namespace mediorb {
namespace {

namespace avm = outside::QuillonAVMediaFoundation;
namespace avf = outside::AVFoundation;
namespace cc = outside::Crossconst;
namespace fnd = outside::foundation;
using json = nlohmann::json;
using options_test::bytesFromHex;

using Options = AVCMediaConversionOptions;
using options_test::archiveObjectOf;
// Fixes the template argument for this file. A refused archive records a test failure and gives
// nullptr, so callers that go on to read several values assert on the pointer first.
std::shared_ptr<Options> decode(const json& archived) { return options_test::decode<Options>(archived); }
using Extensions = std::vector<std::string>;

// Compares start and duration one by one with the equality of the time type. Both must match, so a
// range that only kept its length does not pass.
bool sameRange(const avm::AVMMediaTimeRange& a, const avm::AVMMediaTimeRange& b) {
    return a.start == b.start && a.duration == b.duration;
}

avm::AVMMediaTimeRange someRange() {
    return avm::AVMMediaTimeRange{avm::AVMTimeMake(1001, 24000), avm::AVMTimeMake(240240, 24000)};
}

TEST(AVCMediaConversionOptions, DefaultsAndTheFactory) {
    // A fresh object has null option sets but an empty dictionary, not a null one. Tests below
    // write into that dictionary without creating it first.
    Options fresh;
    EXPECT_EQ(fresh.convertedFileType(), avf::AVFileTypeQuickTimeMovie);
    EXPECT_EQ(fresh.explicitOutputFile(), std::nullopt);
    EXPECT_EQ(fresh.videoConversionOptions(), nullptr);
    EXPECT_EQ(fresh.audioConversionOptions(), nullptr);
    ASSERT_TRUE(fresh.otherConversionOptions());
    EXPECT_TRUE(fresh.otherConversionOptions()->empty());
    // The joined condition is false only when the four flags are false, so one expectation covers
    // them; a failure does not tell which flag was set.
    EXPECT_FALSE(fresh.prepareForInternetStreaming() || fresh.overwriteExistingOutputFiles() || fresh.omitVideo() ||
                 fresh.omitAudio());

    auto video = AVCVideoConversionOptions::videoConversionOptions();
    auto audio = AVCAudioConversionOptions::audioConversionOptions();
    // The last argument, the dictionary, is nullptr here and in other tests. The object still ends
    // up with a dictionary that can be written to, as the archive tests below do.
    auto made = Options::mediaConversionOptionsWithOutputFileType(std::string(avf::AVFileTypeMPEG4), video, audio,
                                                                  nullptr);
    EXPECT_EQ(made->convertedFileType(), avf::AVFileTypeMPEG4);
    // Stored as copies.
    ASSERT_TRUE(made->videoConversionOptions() && made->audioConversionOptions());
    // These compare pointers, not contents: a different address shows that the object keeps its
    // own copy, so later changes to the caller's set do not reach it.
    EXPECT_NE(made->videoConversionOptions(), video);
    EXPECT_NE(made->audioConversionOptions(), audio);
    // A nil file type replaces the default.
    EXPECT_EQ(Options::mediaConversionOptionsWithOutputFileType(std::nullopt, nullptr, nullptr, nullptr)->convertedFileType(),
              std::nullopt);
}

TEST(AVCMediaConversionOptions, EveryKeySurvivesTheArchive) {
    auto video = AVCVideoConversionOptions::videoConversionOptions();
    // One value in each nested set differs from its unset state. That way the test sees whether
    // the contents of the sets were archived, not just their presence.
    video->setDesiredWidth(1280);
    auto audio = AVCAudioConversionOptions::audioConversionOptions();
    audio->setConvertedSampleRate(48000);
    auto o = Options::mediaConversionOptionsWithOutputFileType(std::string(avf::AVFileTypeAppleM4V), video, audio, nullptr);
    o->setExplicitOutputFile("/out/clip.m4v");
    // The four flags are set to true because an absent flag decodes to false. With false here, a
    // key the writer dropped would go unnoticed.
    o->setPrepareForInternetStreaming(true);
    o->setOverwriteExistingOutputFiles(true);
    o->setOmitVideo(true);
    o->setOmitAudio(true);
    // A time range has to be boxed before it goes into the dictionary; conversionTimeRange looks
    // for a boxed range under this key.
    o->otherConversionOptions()->set(cc::kAVMPlaybackTimeRangeKey, option_archive::boxedTimeRange(someRange()));
    o->otherConversionOptions()->set(std::string(services::kRedRocketDeviceNumberKey), std::int64_t{1});
    o->otherConversionOptions()->set(cc::kAVMPreferredExtensionKey, "M4V");

    const json archived = archiveObjectOf(*o);
    // Ten keys: "$class", the file type, the output file, the two option sets, the dictionary and
    // the four flags. The three entries set above sit inside the dictionary and do not add to the
    // count. A new archived key changes this number.
    EXPECT_EQ(archived.size(), 10u) << archived.dump();
    auto decoded = decode(archived);
    ASSERT_TRUE(decoded);
    EXPECT_EQ(decoded->convertedFileType(), avf::AVFileTypeAppleM4V);
    EXPECT_EQ(decoded->explicitOutputFile(), "/out/clip.m4v");
    EXPECT_TRUE(decoded->prepareForInternetStreaming());
    EXPECT_TRUE(decoded->overwriteExistingOutputFiles());
    EXPECT_TRUE(decoded->omitVideo());
    EXPECT_TRUE(decoded->omitAudio());
    ASSERT_TRUE(decoded->videoConversionOptions());
    EXPECT_EQ(decoded->videoConversionOptions()->desiredWidth(), 1280u);
    ASSERT_TRUE(decoded->audioConversionOptions());
    EXPECT_EQ(decoded->audioConversionOptions()->convertedSampleRate(), 48000u);
    // The range comes back through the dictionary, so this covers both the boxed form in the
    // archive and the lookup by key.
    EXPECT_TRUE(sameRange(decoded->conversionTimeRange(), someRange()));
    EXPECT_EQ(decoded->otherConversionOptions()->integerValue(services::kRedRocketDeviceNumberKey), 1);
    EXPECT_EQ(decoded->otherConversionOptions()->stringValue(cc::kAVMPreferredExtensionKey), "M4V");
}

TEST(AVCMediaConversionOptions, MissingKeysDecodeToTheirAbsentValues) {
    // A default object writes no "explicitOutputFile".
    const json defaults = archiveObjectOf(Options());
    EXPECT_FALSE(defaults.contains("explicitOutputFile"));
    auto decoded = decode(defaults);
    ASSERT_TRUE(decoded);
    EXPECT_EQ(decoded->explicitOutputFile(), std::nullopt);
    ASSERT_TRUE(decoded->otherConversionOptions());

    // Only "fileType": no option sets, no dictionary (the defaults are not applied), flags NO.
    json onlyType = fnd::archiveObject(Options::kArchiveClassName);
    onlyType["fileType"] = std::string(avf::AVFileTypeWAVE);
    decoded = decode(onlyType);
    ASSERT_TRUE(decoded);
    // Decoding does not start from the defaults of a fresh object: without "fileType" the type is
    // empty, as checked below, and not QuickTime.
    EXPECT_EQ(decoded->convertedFileType(), avf::AVFileTypeWAVE);
    EXPECT_EQ(decoded->videoConversionOptions(), nullptr);
    EXPECT_EQ(decoded->audioConversionOptions(), nullptr);
    EXPECT_EQ(decoded->otherConversionOptions(), nullptr);
    EXPECT_FALSE(decoded->prepareForInternetStreaming() || decoded->overwriteExistingOutputFiles() ||
                 decoded->omitVideo() || decoded->omitAudio());
    // There is no dictionary at all on this object, so asking for the time range must cope with a
    // null one and answer with an invalid range.
    EXPECT_FALSE(decoded->conversionTimeRange().isValid());

    decoded = decode(fnd::archiveObject(Options::kArchiveClassName));
    ASSERT_TRUE(decoded);
    EXPECT_EQ(decoded->convertedFileType(), std::nullopt);

    // A none object written as null reads as an absent key.
    json nulls = defaults;
    nulls["explicitOutputFile"] = nullptr;
    nulls["videoOptions"] = nullptr;
    nulls["audioOptions"] = nullptr;
    nulls["otherOptions"] = nullptr;
    decoded = decode(nulls);
    ASSERT_TRUE(decoded);
    EXPECT_EQ(decoded->explicitOutputFile(), std::nullopt);
    EXPECT_EQ(decoded->videoConversionOptions(), nullptr);
    EXPECT_EQ(decoded->otherConversionOptions(), nullptr);

    // Both values are tried, so a decoder that ignored the key and returned a constant would fail
    // one of the two rounds.
    for (bool overwrite : {true, false}) {
        json archived = defaults;
        archived["overwrite"] = overwrite;
        EXPECT_EQ(decode(archived)->overwriteExistingOutputFiles(), overwrite);
    }
}

// The wire form, written out by hand: a map of eight entries (no option sets, so none
// written), keys in the order the archive writes them.
const char* const kFrozenArchive =
    "a8"
    "6624636c617373 78194156434d65646961436f6e76657273696f6e4f7074696f6e73"  // $class
    "726578706c696369744f757470757446696c65 6a2f6f75742f612e6d7034"         // explicitOutputFile "/out/a.mp4"
    "6866696c6554797065 6d7075626c69632e6d7065672d34"                       // fileType "public.mpeg-4"
    "696f6d6974417564696f f5"                                               // omitAudio YES
    "696f6d6974566964656f f4"                                               // omitVideo NO
    "6c6f746865724f7074696f6e73 a1"                                         // otherOptions, one entry:
    "78196b41564d507265666572726564457874656e73696f6e4b6579 636d7034"       //   kAVMPreferredExtensionKey "mp4"
    "696f7665727772697465 f5"                                               // overwrite YES
    "6973747265616d696e67 f4";                                              // streaming NO

TEST(AVCMediaConversionOptions, FrozenArchiveReadsAndIsWrittenTheSame) {
    // The spaces in the text only set keys apart from values and are skipped. The bytes are CBOR:
    // a8 opens the map, 66 announces a text of six bytes, 7819 one of 0x19 = 25 bytes, the length
    // of the class name, and f5 and f4 are true and false.
    const auto frozen = bytesFromHex(kFrozenArchive);
    auto read = Options::unarchive(frozen);
    ASSERT_TRUE(read.ok()) << read.error().message();
    const auto& o = read.value();
    EXPECT_EQ(o->convertedFileType(), avf::AVFileTypeMPEG4);
    EXPECT_EQ(o->explicitOutputFile(), "/out/a.mp4");
    EXPECT_TRUE(o->omitAudio());
    EXPECT_FALSE(o->omitVideo());
    EXPECT_TRUE(o->overwriteExistingOutputFiles());
    EXPECT_FALSE(o->prepareForInternetStreaming());
    EXPECT_EQ(o->videoConversionOptions(), nullptr);
    EXPECT_EQ(o->otherConversionOptions()->stringValue(cc::kAVMPreferredExtensionKey), "mp4");

    // Now the other direction: the same settings made through the factory and the setters must
    // give the frozen bytes. The dictionary is filled after the overwrite flag is set although
    // "otherOptions" precedes "overwrite" in the archive, so key order does not depend on the
    // order of calls.
    auto written = Options::mediaConversionOptionsWithOutputFileType(std::string(avf::AVFileTypeMPEG4), nullptr,
                                                                     nullptr, nullptr);
    written->setExplicitOutputFile("/out/a.mp4");
    written->setOmitAudio(true);
    written->setOverwriteExistingOutputFiles(true);
    written->otherConversionOptions()->set(cc::kAVMPreferredExtensionKey, "mp4");
    EXPECT_EQ(written->archivedData(), frozen);
}

TEST(AVCMediaConversionOptions, ContainerExtensions) {
    struct Row {
        avf::AVFileType type;
        Extensions extensions;
    };
    // The order inside each list counts: with no preference given, the first entry is the
    // extension chosen. For WAVE that makes "wav" the default, with "wave" and "bwf" accepted
    // besides.
    const std::vector<Row> rows{
        {avf::AVFileTypeQuickTimeMovie, {"mov", "qt"}}, {avf::AVFileTypeMPEG4, {"mp4"}},
        {avf::AVFileTypeAppleM4V, {"m4v"}},             {avf::AVFileTypeAppleM4A, {"m4a"}},
        {avf::AVFileTypeCoreAudioFormat, {"caf"}},      {avf::AVFileTypeWAVE, {"wav", "wave", "bwf"}},
        {avf::AVFileTypeAIFF, {"aif", "aiff"}},         {avf::AVFileTypeAIFC, {"aifc", "cdda"}},
        {avf::AVFileTypeAMR, {"amr"}},                  {avf::AVFileTypeMPEGLayer3, {"mp3"}},
        {avf::AVFileTypeSunAU, {"au", "snd"}},          {avf::AVFileTypeAC3, {"ac3"}},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(std::string(row.type));
        EXPECT_EQ(Options::validExtensionsForOutputFileType(row.type), row.extensions);
        EXPECT_EQ(Options::fileExtensionForOutputFileType(row.type, std::nullopt), row.extensions.front());
    }
    // File types are matched without regard to case. An unknown or empty type gives no list at
    // all, which callers can tell from an empty list.
    EXPECT_EQ(Options::validExtensionsForOutputFileType("COM.APPLE.QUICKTIME-MOVIE"), (Extensions{"mov", "qt"}));
    EXPECT_EQ(Options::validExtensionsForOutputFileType("public.mxf"), std::nullopt);
    EXPECT_EQ(Options::validExtensionsForOutputFileType(""), std::nullopt);

    struct Choice {
        avf::AVFileType type;
        std::optional<std::string_view> preferred;
        std::optional<std::string> expected;
    };
    // A preferred extension wins only if the container allows it, compared without case but
    // returned as the caller spelled it: "QT" stays "QT". A preference that does not fit, such as
    // "mp4" or an empty text, falls back to the first extension. For an unknown type even a given
    // preference yields nothing.
    const std::vector<Choice> choices{
        {avf::AVFileTypeQuickTimeMovie, "QT", "QT"},
        {avf::AVFileTypeQuickTimeMovie, "qt", "qt"},
        {avf::AVFileTypeQuickTimeMovie, "mp4", "mov"},
        {avf::AVFileTypeQuickTimeMovie, std::nullopt, "mov"},
        {avf::AVFileTypeWAVE, "BWF", "BWF"},
        {avf::AVFileTypeWAVE, "", "wav"},
        {"public.mxf", "mxf", std::nullopt},
        {"public.mxf", std::nullopt, std::nullopt},
    };
    for (const auto& c : choices) {
        SCOPED_TRACE(std::string(c.type) + " / " + std::string(c.preferred.value_or("none")));
        EXPECT_EQ(Options::fileExtensionForOutputFileType(c.type, c.preferred), c.expected);
    }
}

TEST(AVCMediaConversionOptions, ConversionTimeRange) {
    Options o;
    EXPECT_FALSE(o.conversionTimeRange().isValid());
    // A value of the wrong kind under the key is treated like a missing one: the range is invalid,
    // and no error is raised.
    o.otherConversionOptions()->set(cc::kAVMPlaybackTimeRangeKey, "not a range");
    EXPECT_FALSE(o.conversionTimeRange().isValid());
    o.otherConversionOptions()->set(cc::kAVMPlaybackTimeRangeKey, option_archive::boxedTimeRange(someRange()));
    EXPECT_TRUE(sameRange(o.conversionTimeRange(), someRange()));
    // Goes from an empty or filled dictionary to none, the third state the lookup has to handle.
    o.setOtherConversionOptions(nullptr);
    EXPECT_FALSE(o.conversionTimeRange().isValid());
}

TEST(AVCMediaConversionOptions, ACopySharesNoOptionSet) {
    auto o = Options::mediaConversionOptionsWithOutputFileType(
        std::string(avf::AVFileTypeQuickTimeMovie), AVCVideoConversionOptions::videoConversionOptions(),
        AVCAudioConversionOptions::audioConversionOptions(), nullptr);
    o->setExplicitOutputFile("/out/a.mov");
    o->setOmitAudio(true);
    o->otherConversionOptions()->set("shared", "entry");
    auto copy = o->copy();
    EXPECT_EQ(copy->explicitOutputFile(), "/out/a.mov");
    EXPECT_TRUE(copy->omitAudio());
    EXPECT_NE(copy->videoConversionOptions(), o->videoConversionOptions());
    EXPECT_NE(copy->audioConversionOptions(), o->audioConversionOptions());
    // Changing the copy and looking at the original shows that the two sets are separate objects
    // down to their values, which the pointer checks above do not prove.
    copy->videoConversionOptions()->setDesiredWidth(640);
    EXPECT_EQ(o->videoConversionOptions()->desiredWidth(), AVCVideoConversionOptions::kNotSet);
    // The dictionary is duplicated with its entries: the new key stays out of the original, while
    // "shared", set before copying, is found in the copy.
    copy->otherConversionOptions()->set("added", 1);
    EXPECT_FALSE(o->otherConversionOptions()->contains("added"));
    EXPECT_EQ(copy->otherConversionOptions()->stringValue("shared"), "entry");

    // The dictionary itself is shared by whoever set it.
    auto dictionary = std::make_shared<avm::AVMOptions>();
    // Unlike the setters for the option sets, this one keeps the caller's object. An entry added
    // afterwards is therefore visible through the options.
    o->setOtherConversionOptions(dictionary);
    dictionary->set("late", true);
    EXPECT_TRUE(o->otherConversionOptions()->contains("late"));
    // A copy of options without a dictionary gets an empty one.
    o->setOtherConversionOptions(nullptr);
    ASSERT_TRUE(o->copy()->otherConversionOptions());
    // Setting option sets stores copies.
    auto video = AVCVideoConversionOptions::videoConversionOptions();
    o->setVideoConversionOptions(video);
    // Changed only after the set was handed over, so the stored copy must still report its height
    // as not set.
    video->setDesiredHeight(480);
    EXPECT_EQ(o->videoConversionOptions()->desiredHeight(), AVCVideoConversionOptions::kNotSet);
}

TEST(AVCMediaConversionOptions, LiveObjectsInTheDictionaryAreNotArchived) {
    struct Transformer {};
    Options o;
    // A shared pointer to a local type has no archived form. Encoding leaves such an entry out
    // without an error and keeps its neighbours, so a decoded object may hold fewer entries than
    // its source.
    o.otherConversionOptions()->set(cc::kAVMColorTransformerKey, std::make_shared<Transformer>());
    o.otherConversionOptions()->set(cc::kAVMPreferredExtensionKey, "mov");
    auto decoded = decode(archiveObjectOf(o));
    ASSERT_TRUE(decoded);
    EXPECT_FALSE(decoded->otherConversionOptions()->contains(cc::kAVMColorTransformerKey));
    EXPECT_EQ(decoded->otherConversionOptions()->stringValue(cc::kAVMPreferredExtensionKey), "mov");
}

TEST(AVCMediaConversionOptions, HostileArchivesAreRefused) {
    // Each case changes one key of an archive that is otherwise accepted, so a refusal can only
    // come from that change.
    const json base = archiveObjectOf(Options());
    auto with = [&](const char* key, json value) {
        json object = base;
        object[key] = std::move(value);
        return object;
    };
    // The cases cover wrong JSON kinds, nested objects of another class, a bad value inside a
    // nested set and a bad number deep in the dictionary. In the last one, 1LL << 40 is
    // 1099511627776, which does not fit in 32 bits. One bad nested value refuses the whole
    // archive; it is not replaced by a default.
    const std::vector<std::pair<const char*, json>> cases{
        {"file type as a number", with("fileType", 3)},
        {"output file as a list", with("explicitOutputFile", json::array({"/a"}))},
        {"flag as a number", with("overwrite", 1.5)},
        {"other options as a list", with("otherOptions", json::array())},
        {"other options as an object", with("otherOptions", fnd::archiveObject("NSValue"))},
        {"video options of another class", with("videoOptions", fnd::archiveObject("AVCAudioConversionOptions"))},
        {"audio options of another class", with("audioOptions", fnd::archiveObject("AVCVideoConversionOptions"))},
        {"damaged video options",
         with("videoOptions", json{{"$class", "AVCVideoConversionOptions"}, {"width", "wide"}})},
        {"a boxed range with a bad time scale",
         with("otherOptions", json{{"r", json{{"$class", "NSValue"},
                                              {"timeRange", json::array({json::array({0, 1LL << 40, 1, 0}),
                                                                         json::array({0, 1, 1, 0})})}}}})},
    };
    for (const auto& [name, archived] : cases) {
        SCOPED_TRACE(name);
        // Calls unarchive directly because the decode helper would record a failure for the
        // refusal wanted here.
        auto read = Options::unarchive(fnd::archivedData(archived));
        ASSERT_FALSE(read.ok());
        EXPECT_FALSE(read.error().description.empty());
    }
    auto data = Options().archivedData();
    // Cutting three bytes off the end leaves a map that promises more than the data holds, which
    // must be an error and not a partly filled object.
    data.resize(data.size() - 3);
    EXPECT_FALSE(Options::unarchive(data).ok());
    EXPECT_FALSE(Options::unarchive(fnd::archivedData(fnd::archiveObject("AVCVideoConversionOptions"))).ok());
}

}  // namespace
}  // namespace mediorb
