// Metadata values and dictionaries: node-type bits, tangible values, the merge by
// priority, and the archive form of every kind of value.

#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "formats/base/HDFUtility.hpp"
#include "formats/base/HDFormat.hpp"
#include "formats/base/MetadataValue.hpp"
#include "outside/Crossconst/MediaFormatConstants.hpp"
#include "outside/Crossconst/MetadataKeys.hpp"
#include "outside/foundation/KeyedArchive.hpp"

namespace mediorb {
namespace {

namespace cc = outside::Crossconst;
namespace fnd = outside::foundation;
using Kind = MetadataValue::Kind;

// Pins the rules for metadata values with tables of inputs and expected answers: which node types
// count as video or audio, which values count as known, how dictionaries merge and how values
// compare. A sample dictionary with every kind of value is then archived to bytes and read back,
// and malformed archive values must be refused. The merge tests build on the empty dictionary,
// whose base keys are all present and marked unknown. The last test covers the lookup of
// containers by file extension, which reports through a callback. The tests share no mutable state
// of their own.
TEST(HDFormatBits, VideoAndAudioEssence) {
    struct Case {
        std::uint64_t nodeType;
        bool video;
        bool audio;
    };
    // Several bits may be set at once and the two answers are independent. 0x8B is 0x80, 0x8, 0x2
    // and 0x1 together: 0x1 alone already means video and 0x2 alone means audio, so both hold,
    // while 0x80 alone means neither.
    const std::vector<Case> cases{
        {0x0, false, false},     {0x1, true, false},     {0x2, false, true},     {0x9, true, false},
        {0x10, true, false},     {0x111, true, false},   {0x10008, true, false}, {0x802, false, true},
        {0x800, false, true},    {0x8B, true, true},     {0x1000, false, false}, {0x404, false, false},
        {0x80, false, false},    {0x201, true, false},   {0xB, true, true},
    };
    for (const auto& c : cases) {
        // A failing node type is printed in hexadecimal, so it can be found in the table as
        // written.
        EXPECT_EQ(HDFormat::nodeTypeConstitutesVideoEssence(c.nodeType), c.video) << std::hex << c.nodeType;
        EXPECT_EQ(HDFormat::nodeTypeConstitutesAudioEssence(c.nodeType), c.audio) << std::hex << c.nodeType;
    }
}

// A value is intangible when it is a null pointer, an empty value or the unknown marker, and the
// marker counts in its text form too. Zero and false are real answers and stay tangible, so a test
// for truthiness would be wrong here.
TEST(HDFormatBits, TangibleValuesAndMisconstruedExtensions) {
    EXPECT_FALSE(HDFormat::metadataValueIsTangible(nullptr));
    EXPECT_FALSE(HDFormat::metadataValueIsTangible(MetadataValue()));
    EXPECT_FALSE(HDFormat::metadataValueIsTangible(MetadataValue::unknown()));
    EXPECT_FALSE(HDFormat::metadataValueIsTangible(MetadataValue(cc::kHDFMetadataValueUnknown)));
    EXPECT_TRUE(HDFormat::metadataValueIsTangible(MetadataValue("")));
    EXPECT_TRUE(HDFormat::metadataValueIsTangible(MetadataValue::unsignedInteger(0)));
    EXPECT_TRUE(HDFormat::metadataValueIsTangible(MetadataValue::boolean(false)));

    const auto& extensions = HDFormat::knownFileExtensionsMisconstruedAsVideoFiles();
    // The count must be fatal because the lines below index into the list. They also fix
    // positions, so re-sorting the list can fail here even when its contents are the same.
    ASSERT_EQ(extensions.size(), 29u);
    EXPECT_EQ(extensions.front(), "aif");
    EXPECT_EQ(extensions[5], "bnp");
    EXPECT_EQ(extensions[7], "cif");
    EXPECT_EQ(extensions.back(), "zip");
}

// The merge takes a list ordered from highest to lowest priority. For each key the first known
// value wins, and an unknown value does not block a known one further down.
TEST(MetadataMerge, FirstDictionaryThatKnowsAKeyWins) {
    const auto unknown = MetadataValue::unknown();
    const auto rate = [](std::uint64_t code) { return MetadataValue::unsignedInteger(code); };
    const std::string fr = cc::kHDFMediaMetadataFrameRate;
    const std::string camera = cc::kHDFMediaMetadataCameraModel;  // outside the base keys

    // A case lists only what differs from the empty dictionary, plus keys that must not appear at
    // all.
    struct Case {
        const char* what;
        std::vector<MetadataDictionary> list;
        MetadataDictionary changes;  // expected entries beside the empty dictionary
        std::vector<std::string> absent;
    };
    // In the last case the first dictionary has the camera as unknown, the second lacks the key
    // and the third says "ALEXA", so that value comes through. The result is the 11 base keys plus
    // the camera, 12 entries. In the cases with the frame rate the count stays at 11, because that
    // key is a base key.
    const std::vector<Case> cases{
        {"an empty list gives the empty dictionary", {}, {}, {camera}},
        {"a later known value fills an earlier unknown one", {{{fr, unknown}}, {{fr, rate(25)}}}, {{fr, rate(25)}}, {}},
        {"the earlier known value wins", {{{fr, rate(30)}}, {{fr, rate(25)}}}, {{fr, rate(30)}}, {}},
        {"an unknown value never replaces a known one", {{{fr, rate(30)}}, {{fr, unknown}}}, {{fr, rate(30)}}, {}},
        {"a key nobody knows outside the base keys stays absent", {{{camera, unknown}}, {{camera, unknown}}}, {},
         {camera}},
        {"a key outside the base keys known further down comes through",
         {{{camera, unknown}}, {}, {{camera, MetadataValue("ALEXA")}}},
         {{camera, MetadataValue("ALEXA")}},
         {}},
    };
    const HDFUtility& utility = *HDFUtility::sharedInstance();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        MetadataDictionary expected = HDFUtility::emptyMetadataDictionary();
        // Assignment matters here: the empty dictionary already holds the frame rate as unknown,
        // and a plain insert would leave that entry as it is.
        for (const auto& [key, value] : c.changes) expected.insert_or_assign(key, value);
        const MetadataDictionary merged = utility.mergeMetadataDictionariesInListOrderedByPriority(c.list);
        EXPECT_EQ(merged, expected);
        // A key that is present but unknown is not the same as an absent one, so the count is
        // checked separately and the message names the key.
        for (const auto& key : c.absent) EXPECT_EQ(merged.count(key), 0u) << key;
    }
}

// Compares vectors, so the order of the base keys is fixed as well as their names.
TEST(MetadataMerge, BaseKeysInTheirOrder) {
    const std::vector<std::string> expected{
        cc::kHDFMediaMetadataSize,        cc::kHDFMediaMetadataCreationDate,
        cc::kHDFMediaMetadataModificationDate, cc::kHDFMediaMetadataDimensions,
        cc::kHDFMediaMetadataFrameRate,   cc::kHDFMediaMetadataTextualStartTimecode,
        cc::kHDFMediaMetadataDuration,    cc::kHDFMediaMetadataDropFrame,
        cc::kHDFMediaMetadataAdditionalMetadata, cc::kHDFMediaMetadataManufacturer,
        cc::kHDFMediaMetadataVideoBitRate};
    EXPECT_EQ(HDFUtility::allMetadataKeys(), expected);
    const auto empty = HDFUtility::emptyMetadataDictionary();
    // The dictionary has as many entries as the list has keys, so a key listed twice would make
    // this count too small.
    EXPECT_EQ(empty.size(), 11u);
    for (const auto& [key, value] : empty) EXPECT_TRUE(value.isUnknown()) << key.text();
}

// Numbers of different kinds are equal when their values are, and true equals 1. Text and URL with
// the same characters differ, and an empty value differs from the unknown marker.
TEST(MetadataValues, NumbersCompareByValueOtherKindsByKind) {
    struct Case {
        MetadataValue a;
        MetadataValue b;
        bool equal;
    };
    // The pair of -1 and the largest unsigned number guards the sign: cast to 64 unsigned bits, -1
    // becomes 18446744073709551615, and a comparison after such a cast would call them equal.
    const std::vector<Case> cases{
        {MetadataValue::unsignedInteger(25), MetadataValue::real(25.0), true},
        {MetadataValue::unsignedInteger(25), MetadataValue::signedInteger(25), true},
        {MetadataValue::signedInteger(-1), MetadataValue::unsignedInteger(std::numeric_limits<std::uint64_t>::max()),
         false},
        {MetadataValue::boolean(true), MetadataValue::unsignedInteger(1), true},
        {MetadataValue("a"), MetadataValue::url("a"), false},
        {MetadataValue(cc::kHDFMetadataValueUnknown), MetadataValue::unknown(), true},
        {MetadataValue(), MetadataValue::unknown(), false},
        {MetadataValue::size(1920, 1080), MetadataValue::size(1920, 1080), true},
        {MetadataValue::size(1920, 1080), MetadataValue::size(1080, 1920), false},
        {MetadataValue::data({1, 2}), MetadataValue::data({1, 2}), true},
        {MetadataValue::list({MetadataValue("x")}), MetadataValue::list({MetadataValue("y")}), false},
    };
    // Cases are counted from 0, so "case 2" in a failure is the pair with -1.
    for (std::size_t i = 0; i < cases.size(); ++i) EXPECT_EQ(cases[i].a == cases[i].b, cases[i].equal) << "case " << i;
}

// Every kind, with integer keys and a text key that looks like an archive's class key.
MetadataDictionary everyKind() {
    // Integer and text keys stand side by side, so the nested dictionary cannot be stored as a
    // plain JSON object without losing the kind of its keys.
    MetadataDictionary nested{{1, MetadataValue("first track")}, {2, MetadataValue::unsignedInteger(48000)},
                              {"name", MetadataValue("mixed keys")}};
    // The entries sit at the edges of their kinds: the largest unsigned and smallest signed
    // number, a date with half a second, bytes ending in zero and an empty list inside a list. The
    // dictionary with a "$class" entry must come back as data and not be taken for an archived
    // utility. The integer key 7 puts the outermost dictionary into the keyed form too.
    return MetadataDictionary{
        {cc::kHDFMediaMetadataFrameRate, MetadataValue::unsignedInteger(0x2000 | 7)},
        {cc::kHDFMediaMetadataEncodedStartTimecode, MetadataValue::unsignedInteger(0x01020304)},
        {"largest", MetadataValue::unsignedInteger(std::numeric_limits<std::uint64_t>::max())},
        {"signed", MetadataValue::signedInteger(42)},
        {"negative", MetadataValue::signedInteger(std::numeric_limits<std::int64_t>::min())},
        {cc::kHDFMediaMetadataDuration, MetadataValue::real(29.97)},
        {cc::kHDFMediaMetadataDimensions, MetadataValue::size(1920, 1080)},
        {cc::kHDFMediaMetadataTextualStartTimecode, MetadataValue("01:02:03:04")},
        {cc::kHDFMediaMetadataFileURL, MetadataValue::url("/media/CARD/CLIP 1.mov")},
        {"date", MetadataValue::date(fnd::Date::fromReferenceSeconds(757382400.5))},
        {"bytes", MetadataValue::data({0x06, 0x0E, 0x2B, 0x34, 0x00})},
        {cc::kHDFMediaMetadataDropFrame, MetadataValue::boolean(true)},
        {cc::kHDFMediaMetadataManufacturer, MetadataValue::unknown()},
        {"nothing", MetadataValue()},
        {cc::kHDFMediaSidecarFiles, MetadataValue::list({MetadataValue("/a.xml"), MetadataValue::list({})})},
        {cc::kHDFMediaMetadataAudioInfoDictionary, MetadataValue::dictionary(nested)},
        {"looks like a class",
         MetadataValue::dictionary({{"$class", MetadataValue("HDFRedUtility")}, {"other", MetadataValue("x")}})},
        {7, MetadataValue("integer key at the top")},
    };
}

// Goes through real bytes in two stages, the generic archive first and the metadata decoder
// second, each with its own failure message.
TEST(MetadataValues, EveryKindSurvivesTheKeyedArchive) {
    const MetadataDictionary original = everyKind();
    // The archive is opened by the class of its root, so the dictionary is placed in a field of a
    // small holder object.
    nlohmann::json root = fnd::archiveObject("Holder");
    root["metadata"] = archiveMetadataDictionary(original);
    auto decoded = fnd::unarchiveObject(fnd::archivedData(root), "Holder", metadataArchiveClassNames());
    ASSERT_TRUE(decoded) << decoded.error().message();
    auto back = unarchiveMetadataDictionary((*decoded)["metadata"]);
    ASSERT_TRUE(back) << back.error().message();
    // This equality treats numbers of equal value as equal, whatever their kind, so it cannot
    // notice a changed kind. The loop below exists for that.
    EXPECT_EQ(*back, original);

    // Numbers keep their kind, not only their value.
    for (const auto& [key, value] : original) {
        // The lookup gives a pointer that is null for a missing key, hence the fatal check before
        // it is used.
        const MetadataValue* restored = metadataEntry(*back, key);
        ASSERT_NE(restored, nullptr) << key.text();
        EXPECT_EQ(restored->kind(), value.kind()) << key.text();
    }
    // A signed 42 that came back as an unsigned 42 would still pass the comparison of dictionaries
    // and fail only on its kind.
    EXPECT_EQ(metadataEntry(*back, "signed")->kind(), Kind::signedInteger);
    // The unknown marker travels as the marker's text, as other processes expect it.
    EXPECT_EQ(archiveMetadataValue(MetadataValue::unknown()), cc::kHDFMetadataValueUnknown);
    // Text keys alone travel as a plain map; an integer key takes the keyed form.
    EXPECT_FALSE(archiveMetadataDictionary({{"a", MetadataValue("b")}}).contains(fnd::kArchiveClassKey));
    // The sample has the integer key 7 at its top level, and that one key is enough to select this
    // form.
    EXPECT_EQ(fnd::archiveClassName(archiveMetadataDictionary(original)), "HDFMetadataIntegerKeyedDictionary");
}

// Refusal must come back as a result for each of these values, with no partly decoded value in its
// place.
TEST(MetadataValues, ArchiveRefusesMalformedValues) {
    using json = nlohmann::json;
    // The number out of range is 18446744073709551615, above the signed limit of
    // 9223372036854775807, and must not wrap to -1. The key true must not pass for the integer 1.
    // In the last case a single bad element, in a list inside a map, has to refuse the whole
    // value.
    const std::vector<std::pair<std::string, json>> refused{
        {"a size without height", json{{"$class", "HDFMetadataSize"}, {"width", 1.0}}},
        {"a signed number of text", json{{"$class", "HDFMetadataSignedNumber"}, {"value", "1"}}},
        {"a signed number out of range",
         json{{"$class", "HDFMetadataSignedNumber"}, {"value", std::numeric_limits<std::uint64_t>::max()}}},
        {"a URL without path", json{{"$class", "HDFMetadataURL"}}},
        {"a date of text", json{{"$class", "HDFMetadataDate"}, {"time", "today"}}},
        {"keys and values of unequal count",
         json{{"$class", "HDFMetadataIntegerKeyedDictionary"}, {"keys", {1, 2}}, {"values", {"a"}}}},
        {"a key that is neither text nor integer",
         json{{"$class", "HDFMetadataIntegerKeyedDictionary"}, {"keys", {true}}, {"values", {"a"}}}},
        {"an object of another class", json{{"$class", "HDFRedUtility"}, {"name", "RED"}}},
        {"a bad value deep inside", json{{"outer", json::array({json{{"$class", "HDFNoSuchValue"}}})}}},
    };
    for (const auto& [what, archived] : refused) EXPECT_FALSE(unarchiveMetadataValue(archived)) << what;
    EXPECT_FALSE(unarchiveMetadataDictionary(json::array())) << "a list is no dictionary";
    // The size has both width and height, but its class is not that of a dictionary.
    EXPECT_FALSE(unarchiveMetadataDictionary(json{{"$class", "HDFMetadataSize"}, {"width", 1}, {"height", 2}}));
}

TEST(MediaFormatConstants, ContainersOfFileExtensions) {
    using outside::Crossconst::MediaFormatConstants;
    // Collects what the callback receives as a list and asks for a stop once stopAfter entries are
    // in. The tests pass 9 where nothing should be cut off, since no list expected here has more
    // than two entries.
    auto containers = [](std::string_view extension, std::size_t stopAfter) {
        std::vector<std::string> seen;
        MediaFormatConstants::enumerateContainersForFileExtension(
            extension, [&](const std::optional<std::string>& container, bool& stop) {
                // The entry is stored before the stop flag is set, so the container that triggers
                // the stop is still part of the result. An answer without a name is recorded as
                // "(none)".
                seen.push_back(container.value_or("(none)"));
                stop = seen.size() == stopAfter;
            });
        return seen;
    };
    using V = std::vector<std::string>;
    // Upper case, lower case and a leading dot are all accepted in the extension.
    EXPECT_EQ(containers("MXF", 9), V{cc::QLBMediaFileContainerMXF});
    // The order counts: MP4 comes before QuickTime, which is why the next check, stopping after
    // one, sees only MP4. The parentheses keep the macro from splitting the list at its comma.
    EXPECT_EQ(containers(".mp4", 9), (V{cc::QLBMediaFileContainerMP4, cc::QLBMediaFileContainerQuickTime}));
    EXPECT_EQ(containers("mp4", 1), V{cc::QLBMediaFileContainerMP4}) << "the stop flag ends the enumeration";
    EXPECT_EQ(containers("R3D", 9), V{cc::QLBMediaFileContainerR3D});
    EXPECT_EQ(containers("braw", 9), V{cc::QLBMediaFileContainerBRAW});
    EXPECT_EQ(containers("xyz", 9), V{"(none)"}) << "an unknown extension still answers, once, with no name";
    EXPECT_EQ(containers("", 9), V{"(none)"});
}

}  // namespace
}  // namespace mediorb
