// The JSON form of the three record types: which keys are written, what reading
// accepts and refuses. The key tables below are written out here on their own, so
// a slip in the library's field tables shows as a failure.

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <set>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "TestSupport.hpp"
#include "tallyline/CopyJobStat.hpp"
#include "tallyline/SumwiseStat.hpp"
#include "tallyline/TranscodeStat.hpp"

namespace tallyline {
namespace {

namespace fs = std::filesystem;

using nlohmann::json;
using testing::TemporaryFolder;
using testing::writeFile;

// Checks the JSON reading and writing of three record types with one set of typed tests driven by
// key tables. Each table row gives a key, its kind and whether it may be absent; recordJson turns
// a table into a sample object, and the fixture writes that to a file, reads it through
// initFromURL and parses what jsonData gives back. Tests then change one key at a time and compare
// the result with the object they expect. Two further tests build a SumwiseStat from its fields
// directly, without a table.
enum class Kind { text, integer, flag, list };

// An optional key may be missing or null and then reads as absent; a required key must be there
// with a value. The row's position matters too, because sampleValue derives integers and flags
// from it.
struct Key {
    const char* name;
    Kind kind;
    bool optional;
};

// Short names keep each table row on part of a line; opt and req stand for the value of
// Key::optional.
constexpr Kind T = Kind::text;
constexpr Kind I = Kind::integer;
constexpr Kind F = Kind::flag;
constexpr Kind L = Kind::list;
constexpr bool opt = true;
constexpr bool req = false;

// Eight rows are required: six plain values and the two lists at the end. Status is an integer
// here, while the other two record types write it as text.
const std::vector<Key> kSumwiseKeys = {
    {"application_name", T, req}, {"application_version", T, req}, {"operating_system", T, req},
    {"was_zenth_integration_on", F, req}, {"task_type", I, req}, {"status", I, req},
    {"fid", T, opt}, {"primary_hard_drive_id", T, opt}, {"internet_connectivity", T, opt},
    {"average_file_size", I, opt}, {"bytes_at_source", I, opt}, {"bytes_copied", I, opt},
    {"bytes_verified", I, opt}, {"checksum_type", T, opt}, {"number_of_media_items_detected", I, opt},
    {"date_started", T, opt}, {"date_finished", T, opt}, {"duration_total_ms", I, opt},
    {"duration_thumb_gen_ms", I, opt}, {"duration_reporting_ms", I, opt}, {"duration_pause_ms", I, opt},
    {"comparison_paradigm", I, opt}, {"total_comparison_size", I, opt}, {"directory_comparison_type", I, opt},
    {"comparison_criteria", I, opt}, {"file_extension", T, opt}, {"report_size_bytes", I, opt},
    {"report_size_pages", I, opt}, {"report_total_file_entries", I, opt}, {"report_media_file_entries", I, opt},
    {"search_join_parameter", I, opt}, {"checksum_report_generated", F, opt}, {"mhl_verification_status", I, opt},
    {"mhl_verification_failed_count", I, opt}, {"mhl_verification_verified_count", I, opt},
    {"search_parameter", L, req}, {"settings", L, req},
};

// The settings list is required although it stands after the optional rows, which makes 22 + 1 =
// 23 required keys. There is no search_parameter list in this record.
const std::vector<Key> kCopyJobKeys = {
    {"application_name", T, req}, {"application_version", T, req}, {"average_file_size", I, req},
    {"average_length_file_name", I, req}, {"average_length_folder_name", I, req}, {"bytes_at_source", I, req},
    {"bytes_copied", I, req}, {"bytes_verified", I, req}, {"checksum_type", T, req},
    {"node_count_files", I, req}, {"node_count_folders", I, req}, {"node_count_total", I, req},
    {"number_of_destinations", I, req}, {"number_of_media_items_detected", I, req},
    {"number_of_presets_used", I, req}, {"number_of_sources", I, req}, {"operating_system", T, req},
    {"status", T, req}, {"was_an_advanced_preset_used", F, req}, {"was_default_job_name_used", F, req},
    {"was_zenth_integration_on", F, req}, {"was_simple_mode", F, req},
    {"date_started", T, opt}, {"date_finished", T, opt}, {"duration_copy_ms", I, opt},
    {"duration_verify_ms", I, opt}, {"duration_thumb_gen_ms", I, opt}, {"duration_reporting_ms", I, opt},
    {"duration_total_ms", I, opt}, {"duration_pause_ms", I, opt}, {"fid", T, opt},
    {"internet_connectivity", T, opt}, {"primary_hard_drive_id", T, opt},
    {"settings", L, req},
};

// This record has no list keys. Both dates are required here but optional in the other two. Watch
// the near twins output_restrict_video_data_rate, a flag, and output_restricted_video_data_rate,
// an integer.
const std::vector<Key> kTranscodeKeys = {
    {"application_name", T, req}, {"application_version", T, req}, {"date_finished", T, req},
    {"date_started", T, req}, {"duration_total_ms", I, req}, {"duration_pause_ms", I, req},
    {"input_bytes", I, req}, {"internet_connectivity", T, req}, {"number_of_destinations", I, req},
    {"number_of_sources", I, req}, {"operating_system", T, req}, {"output_video", F, req},
    {"output_audio", F, req}, {"output_file_extension", T, req}, {"primary_hard_drive_id", T, req},
    {"setting_merge_volumes", F, req}, {"setting_merge_spanned_clips", F, req},
    {"setting_concurrent_transcodes", I, req}, {"status", T, req}, {"was_default_job_name_used", F, req},
    {"was_zenth_integration_on", F, req},
    {"cloud_fid", T, opt}, {"input_format_video", T, opt}, {"input_format_audio", T, opt},
    {"output_video_format", T, opt}, {"output_audio_format", T, opt}, {"output_prepare_for_web", F, opt},
    {"output_use_gpu", F, opt}, {"output_dimensions", T, opt}, {"output_restrict_video_data_rate", F, opt},
    {"output_restricted_video_data_rate", I, opt}, {"output_color_space", T, opt},
    {"output_use_key_frames", F, opt}, {"output_key_frame_interval", I, opt},
    {"output_profile_level", T, opt}, {"output_audio_sample_rate", I, opt},
    {"output_merged_audio_track_layout", F, opt}, {"output_audio_channel_layout", T, opt},
    {"output_include_all_audio_tracks", I, opt}, {"overlay_insert_timecode_track", F, opt},
    {"overlay_timecode_track", F, opt}, {"overlay_merged_timecode_continue", F, opt},
    {"overlay_insert_watermark_image", F, opt}, {"overlay_insert_watermark_text", F, opt},
};

// Declared without a body, so a record type added to the suite without its own specialization
// fails to compile.
template <class Stat>
struct RecordTraits;
// The two counts are typed in by hand as a second check on the table: a row lost from it, or one
// whose optional mark is wrong, no longer matches them.
template <>
struct RecordTraits<SumwiseStat> {
    static const std::vector<Key>& keys() { return kSumwiseKeys; }
    static constexpr std::size_t kMinimalKeys = 8, kAllKeys = 37;
};
// 23 required and 11 optional keys make 34.
template <>
struct RecordTraits<CopyJobStat> {
    static const std::vector<Key>& keys() { return kCopyJobKeys; }
    static constexpr std::size_t kMinimalKeys = 23, kAllKeys = 34;
};
// 21 required and 23 optional keys make 44.
template <>
struct RecordTraits<TranscodeStat> {
    static const std::vector<Key>& keys() { return kTranscodeKeys; }
    static constexpr std::size_t kMinimalKeys = 21, kAllKeys = 44;
};

// A distinct value per key, so a swapped pair of fields shows up.
json sampleValue(const Key& key, std::size_t index) {
    switch (key.kind) {
        // Holds a two-byte UTF-8 letter, a slash and quotes, so escaping is tested along with the
        // value. The key fid gives v-fid-é/"q".
        case Kind::text: return std::string("v-") + key.name + "-\xC3\xA9/\"q\"";
        case Kind::integer:
            // Every third row gets a small negative number and the rest sit just under the 64-bit
            // maximum, where a detour through double would lose digits. In the Sumwise table row
            // 9, average_file_size, gets -10 and row 10, bytes_at_source, gets
            // 9223372036854775797.
            return index % 3 == 0 ? json(-static_cast<std::int64_t>(index) - 1)
                                  : json(std::numeric_limits<std::int64_t>::max() - static_cast<std::int64_t>(index));
        case Kind::flag: return index % 2 == 0;
        case Kind::list:
            // The names are out of order and one value is empty, so sorting the list or dropping
            // empty values would show. The last entry carries the key's name, which tells the two
            // Sumwise lists apart.
            return json::array({json{{"name", "b"}, {"value", "2"}}, json{{"name", "a"}, {"value", ""}},
                                json{{"name", key.name}, {"value", "x"}}});
    }
    // Every Kind has returned by now; this covers a value outside the enum, where running off the
    // end would be undefined.
    return nullptr;
}

// Skipped rows still advance the index, so a key has the same sample value in the minimal object
// and in the full one.
json recordJson(const std::vector<Key>& keys, bool withOptionals) {
    json object = json::object();
    for (std::size_t i = 0; i < keys.size(); ++i) {
        if (keys[i].optional && !withOptionals) continue;
        object[keys[i].name] = sampleValue(keys[i], i);
    }
    return object;
}

// Instantiated once per record type. Since the base depends on Stat, the test bodies must reach
// its members through this->.
template <class Stat>
class RecordJsonTest : public ::testing::Test {
protected:
    const std::vector<Key>& keys() const { return RecordTraits<Stat>::keys(); }

    // Each call makes a new file, record-0.stat, record-1.stat and so on, so no read can see the
    // text of an earlier one. The member hides the free function of the same name, hence the
    // qualified call.
    fs::path writeFile(const std::string& text) {
        fs::path file = temp_.path() / ("record-" + std::to_string(counter_++) + ".stat");
        testsupport::writeFile(file, text);
        return file;
    }
    Result<std::shared_ptr<const Stat>> read(const json& object) { return Stat::initFromURL(writeFile(object.dump())); }
    // Reads the object and gives the JSON the record writes back.
    json roundTrip(const json& object) {
        // EXPECT is used because ASSERT can only return from a void function. On failure the
        // result is a null JSON value, which then also fails the caller's comparison.
        auto stat = read(object);
        EXPECT_TRUE(stat.ok()) << (stat.ok() ? "" : stat.error().message()) << "\n" << object.dump();
        if (!stat.ok()) return nullptr;
        auto data = (*stat)->jsonData();
        EXPECT_TRUE(data.ok());
        if (!data.ok()) return nullptr;
        return json::parse(data->begin(), data->end());
    }
    // Drops the values, so that a failed comparison prints just the key names.
    std::set<std::string> keySet(const json& object) {
        std::set<std::string> names;
        for (const auto& [name, value] : object.items()) names.insert(name);
        return names;
    }

private:
    TemporaryFolder temp_;
    int counter_ = 0;
};

using RecordTypes = ::testing::Types<SumwiseStat, CopyJobStat, TranscodeStat>;
// Runs every TYPED_TEST below for each of the three types, with TypeParam naming the current one.
TYPED_TEST_SUITE(RecordJsonTest, RecordTypes);

TYPED_TEST(RecordJsonTest, WritesExactlyTheFieldsThatHoldValues) {
    json minimal = recordJson(this->keys(), false);
    json written = this->roundTrip(minimal);
    // Count and key set are compared before the whole object so that a failure says which of them
    // is off. The count is the handwritten one, for example 8 for SumwiseStat.
    EXPECT_EQ(written.size(), RecordTraits<TypeParam>::kMinimalKeys);
    EXPECT_EQ(this->keySet(written), this->keySet(minimal));
    EXPECT_EQ(written, minimal);

    json full = recordJson(this->keys(), true);
    // This checks the table itself: the object has one member per distinct key, so a duplicated or
    // lost row stops the test before the round trip.
    ASSERT_EQ(full.size(), RecordTraits<TypeParam>::kAllKeys);
    EXPECT_EQ(this->roundTrip(full), full);  // every key, type and value, list order included
}

TYPED_TEST(RecordJsonTest, WrittenFormIsCompactWithNoNulls) {
    json minimal = recordJson(this->keys(), false);
    auto stat = this->read(minimal);
    ASSERT_TRUE(stat.ok());
    auto data = (*stat)->jsonData();
    ASSERT_TRUE(data.ok());
    std::string text(data->begin(), data->end());
    EXPECT_EQ(text.find('\n'), std::string::npos);
    // Looks for a closing quote, colon and space, as in {"status": 5}, which an indented or spaced
    // form would have. No sample key or value contains this sequence, a line break or the word
    // null, so a hit can only come from the writer.
    EXPECT_EQ(text.find("\": "), std::string::npos);
    EXPECT_EQ(text.find("null"), std::string::npos);
    EXPECT_EQ(json::parse(text), minimal);
}

// For each optional key in turn, null and missing must give the same record, and writing it must
// leave the key out instead of writing null. All other keys keep their values, so a reader that
// clears a neighbouring field is caught as well.
TYPED_TEST(RecordJsonTest, NullOrMissingOptionalReadsAsAbsent) {
    json full = recordJson(this->keys(), true);
    for (const auto& key : this->keys()) {
        if (!key.optional) continue;
        SCOPED_TRACE(key.name);
        json withNull = full;
        withNull[key.name] = nullptr;
        json expected = full;
        expected.erase(key.name);
        EXPECT_EQ(this->roundTrip(withNull), expected);
        EXPECT_EQ(this->roundTrip(expected), expected);
    }
}

// Missing and null are tried separately, each on a fresh copy of the full object, so the key under
// test is the only possible reason for the refusal.
TYPED_TEST(RecordJsonTest, MissingOrNullRequiredKeyIsRefused) {
    json full = recordJson(this->keys(), true);
    for (const auto& key : this->keys()) {
        if (key.optional) continue;
        SCOPED_TRACE(key.name);
        json missing = full;
        missing.erase(key.name);
        EXPECT_FALSE(this->read(missing).ok());
        json null = full;
        null[key.name] = nullptr;
        EXPECT_FALSE(this->read(null).ok());
    }
}

TYPED_TEST(RecordJsonTest, ValueOfTheWrongKindIsRefused) {
    // Nothing is converted: a string of digits and a boolean are refused like a fraction. 1e30 is
    // a whole number but far beyond 64 bits, and the unsigned maximum is a valid JSON integer that
    // does not fit the signed type.
    const std::vector<json> badIntegers = {2.5, "5", true, 1e30, json(std::numeric_limits<std::uint64_t>::max()),
                                           json::array(), json::object()};
    // Numbers do not stand in for flags, not even 1 and 0.
    const std::vector<json> badFlags = {1, 0, "true", json::array()};
    const std::vector<json> badTexts = {5, false, json::array({"a"}), json::object()};
    // A list must be an array whose entries are all objects with both name and value as strings.
    // The last case starts with a good entry, so checking only the first one is not enough.
    const std::vector<json> badLists = {
        json::object(),
        "a",
        json::array({"a"}),
        json::array({json{{"name", "only"}}}),
        json::array({json{{"value", "only"}}}),
        json::array({json{{"name", 1}, {"value", "v"}}}),
        json::array({json{{"name", "n"}, {"value", nullptr}}}),
        json::array({json{{"name", "n"}, {"value", "v"}}, 7}),
    };
    json full = recordJson(this->keys(), true);
    for (const auto& key : this->keys()) {
        // The kind of the key picks the set of bad values. TranscodeStat has no list keys and so
        // never uses the last set.
        const auto& bad = key.kind == Kind::integer ? badIntegers
                          : key.kind == Kind::flag  ? badFlags
                          : key.kind == Kind::text  ? badTexts
                                                    : badLists;
        for (const auto& value : bad) {
            SCOPED_TRACE(std::string(key.name) + " = " + value.dump());
            // Starts again from the full object, so that one wrong value is the only difference.
            json record = full;
            record[key.name] = value;
            EXPECT_FALSE(this->read(record).ok());
        }
    }
}

TYPED_TEST(RecordJsonTest, IntegerLimitsAndWholeNumbersAreKept) {
    json record = recordJson(this->keys(), true);
    for (const auto& key : this->keys()) {
        if (key.kind != Kind::integer) continue;
        SCOPED_TRACE(key.name);
        // The record is not reset between keys. Zero comes last, so fields already tested hold 0
        // while the next one goes through its limits. Zero must also come back as a value and not
        // as an absent field.
        for (json value : {json(std::numeric_limits<std::int64_t>::min()),
                           json(std::numeric_limits<std::int64_t>::max()), json(0)}) {
            record[key.name] = value;
            EXPECT_EQ(this->roundTrip(record)[key.name], value);
        }
    }
}

TYPED_TEST(RecordJsonTest, UnknownKeysAreIgnoredAndDropped) {
    json minimal = recordJson(this->keys(), false);
    json extended = minimal;
    // Keys that the other record types write, and some that none writes.
    for (const char* key : {"settings", "search_parameter", "fid", "cloud_fid", "task_type", "zz_future"}) {
        // Only keys that this type does not have are added. SumwiseStat, for instance, knows four
        // of the six and gets just cloud_fid and zz_future.
        bool known = false;
        for (const auto& k : this->keys()) known = known || std::string(k.name) == key;
        // The mixed array fits no kind, not even a list, so a reader that tried to interpret the
        // key would refuse the record.
        if (!known) extended[key] = json::array({1, "x", nullptr});
    }
    extended["nested"] = json{{"deep", json::array({json::object()})}};
    // Comparing with the minimal object shows that unknown keys are neither an error nor carried
    // along into the written form.
    EXPECT_EQ(this->roundTrip(extended), minimal);
}

TYPED_TEST(RecordJsonTest, FilesThatAreNoRecordAreRefused) {
    // Goes from empty and broken text, through valid JSON that is not an object, to an object that
    // lacks most required keys.
    for (const char* text : {"", "   ", "not json", "[]", "null", "42", "\"text\"", "{", "{\"status\":5}"}) {
        SCOPED_TRACE(text);
        auto stat = TypeParam::initFromURL(this->writeFile(text));
        EXPECT_FALSE(stat.ok());
        Error error;
        // The overload with an error pointer must agree with the Result form: null for the record
        // and a filled description. The last call shows that a caller may pass null when it does
        // not want the reason.
        EXPECT_EQ(TypeParam::initFromURL(this->writeFile(text), &error), nullptr);
        EXPECT_FALSE(error.description.empty());
        EXPECT_EQ(TypeParam::initFromURL(this->writeFile(text), nullptr), nullptr);
    }
}

TYPED_TEST(RecordJsonTest, UnreadablePathsAreRefused) {
    TemporaryFolder temp;
    fs::create_directory(temp.path() / "folder.stat");
    // On Linux a folder can be opened for reading and fails only at the first read, so a reader
    // that checks just the open would miss the second case.
    for (const fs::path& path : {temp.path() / "missing.stat", temp.path() / "folder.stat"}) {
        SCOPED_TRACE(path.string());
        auto stat = TypeParam::initFromURL(path);
        ASSERT_FALSE(stat.ok());
        EXPECT_FALSE(stat.error().description.empty());
    }
}

TEST(SumwiseStatTest, MemberwiseRecordRoundTripsThroughItsFile) {
    // Designated initializers must follow the order in which the fields are declared. Fields not
    // named here keep their defaults, and the optional ones among them count as absent. Zero,
    // false, an empty value, a negative duration and a date that is no date are all values to be
    // kept as given.
    SumwiseStat::Fields fields{.applicationName = "Sumwise",
                               .applicationVersion = "2.1 (42)",
                               .operatingSystem = "Debian GNU/Linux 12",
                               .wasZenthIntegrationOn = true,
                               .taskType = 2,
                               .status = 5,
                               .fid = "user-7",
                               .bytesAtSource = 123456789012,
                               .checksumType = "xxHash64",
                               .numberOfMediaItemsDetected = 0,
                               .dateStarted = "2024-05-01T10:00:00Z",
                               .dateFinished = "not a date, kept as it is",
                               .durationTotalMS = -3,
                               .durationReportingMS = -3,
                               .checksumReportGenerated = false,
                               .searchParameter = {NameVal("z", "1"), NameVal("a", "")},
                               .settings = {NameVal("k", "v \xE2\x9C\x93")}};
    auto stat = std::make_shared<const SumwiseStat>(fields);
    EXPECT_EQ(stat->taskType(), 2);
    EXPECT_EQ(stat->fid(), std::optional<std::string>("user-7"));
    EXPECT_FALSE(stat->primaryHardDriveID().has_value());

    auto data = stat->jsonData();
    ASSERT_TRUE(data.ok());
    TemporaryFolder temp;
    fs::path file = temp.path() / "one.stat";
    writeFile(file, std::string(data->begin(), data->end()));
    auto back = SumwiseStat::initFromURL(file);
    ASSERT_TRUE(back.ok()) << back.error().message();
    // Compares the whole field set, so optional fields left out above must still be absent after
    // reading.
    EXPECT_EQ((*back)->fields(), fields);
    ASSERT_EQ((*back)->searchParameter().size(), 2u);
    EXPECT_EQ((*back)->searchParameter()[0].name(), "z");

    json object = json::parse(data->begin(), data->end());
    // Eight required keys plus the nine optional fields set above, 17 in all.
    EXPECT_EQ(object.size(), 8u + 9u);
    EXPECT_FALSE(object.contains("primary_hard_drive_id"));
    // A flag set to false is still written; only an absent one is left out.
    EXPECT_EQ(object["checksum_report_generated"], false);
}

// The bytes FF and FE cannot occur in UTF-8. The record can be built with them, and the failure
// comes only when it is encoded, through each of the three ways of asking for the data.
TEST(SumwiseStatTest, TextThatIsNotUtf8CannotBeEncoded) {
    SumwiseStat stat(SumwiseStat::Fields{.applicationName = "bad \xFF\xFE", .searchParameter = {}, .settings = {}});
    EXPECT_FALSE(stat.jsonData().ok());
    Error error;
    EXPECT_FALSE(stat.jsonDataAndReturnError(&error).has_value());
    EXPECT_FALSE(error.description.empty());
    EXPECT_FALSE(stat.jsonDataAndReturnError(nullptr).has_value());
}

}  // namespace
}  // namespace tallyline
