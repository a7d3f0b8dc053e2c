// Harvest and upload against a recording HTTP client: what is written, what is
// sent, and which files each answer removes.

#include <gtest/gtest.h>

#include <algorithm>
#include <set>

#include <nlohmann/json.hpp>

#include "FakeHttpClient.hpp"
#include "TestSupport.hpp"
#include "outside/foundation/Log.hpp"
#include "outside/foundation/MainQueue.hpp"
#include "outside/foundation/UserDefaults.hpp"
#include "tallyline/CopyJobStat.hpp"
#include "tallyline/JobStatsManager.hpp"
#include "tallyline/SumwiseStat.hpp"
#include "tallyline/TranscodeStat.hpp"

namespace tallyline {
namespace {

namespace fs = std::filesystem;

using nlohmann::json;
using outside::foundation::Error;
using outside::foundation::MainQueue;
using outside::foundation::UserDefaults;
using outside::foundation::log::Capture;
using outside::foundation::log::Level;
using testing::FakeHttpClient;
using testing::readFile;
using testing::writeFile;
namespace app = outside::QuillonApp;

// Only taskType varies, so tests use different values to tell records apart, while equal values
// give equal JSON and can be compared with a freshly built record.
std::shared_ptr<const SumwiseStat> sumwiseStat(std::int64_t taskType) {
    return std::make_shared<const SumwiseStat>(SumwiseStat::Fields{.applicationName = "Sumwise",
                                                                  .applicationVersion = "1.0",
                                                                  .operatingSystem = "Linux",
                                                                  .wasZenthIntegrationOn = false,
                                                                  .taskType = taskType,
                                                                  .status = 5,
                                                                  .searchParameter = {},
                                                                  .settings = {NameVal("s", "1")}});
}

// A complete record of a second type. Under the default application of these tests it stands for a
// file that is valid JSON but of the wrong type.
std::shared_ptr<const CopyJobStat> copyJobStat() {
    return std::make_shared<const CopyJobStat>(CopyJobStat::Fields{.applicationName = "Copyhaven",
                                                                  .checksumType = "MD5",
                                                                  .status = "done",
                                                                  .settings = {}});
}

// Only the application name is set; this record is encoded in the tests below but never read back
// from a file.
std::shared_ptr<const TranscodeStat> transcodeStat() {
    return std::make_shared<const TranscodeStat>(TranscodeStat::Fields{.applicationName = "Reelforge"});
}

// Returns a null JSON value after a failed encoding, so the test goes on with the failure already
// noted instead of dereferencing an error.
json jsonOf(const QuillonJobStat& stat) {
    auto data = stat.jsonData();
    EXPECT_TRUE(data.ok());
    return data.ok() ? json::parse(data->begin(), data->end()) : json();
}

// Drives the manager step by step. harvest() only queues work; settle() lets it reach the fake
// client, which holds the request until answer() delivers a response. Tests that don't call
// useApplication expect the Sumwise record type and path.
class HarvestTest : public testing::StatsEnvironment {
protected:
    // The https address is needed by nearly every test here, since harvest sends nothing without
    // one.
    void SetUp() override {
        StatsEnvironment::SetUp();
        JobStatsManager::setHttpClient(client_);
        UserDefaults::standard().setObject(std::string("https://stats.example.test"), kStatsServiceBaseURLKey);
    }
    // Settling comes first, so that no queued harvest runs after the client is gone and the
    // environment is torn down.
    void TearDown() override {
        settle();
        JobStatsManager::setHttpClient(nullptr);
        StatsEnvironment::TearDown();
    }

    // Waits for the queued harvests, then runs whatever they handed the main queue.
    void settle() {
        // The empty block returns only once the harvests queued before it have run. Draining must
        // come second: the other way round, work they hand over would stay in the main queue and
        // the request could be missing.
        JobStatsManager::statsQueue().sync([] {});
        MainQueue::shared().drain();
    }
    // The completion runs on this thread, and the drain then runs what it posted to the main
    // queue, so log lines and file removals can be checked on return. An index with no request
    // throws.
    void answer(std::size_t i, HttpResponse response) {
        client_->answer(i, std::move(response));
        MainQueue::shared().drain();
    }
    // Writes the file directly instead of harvesting, so a record is pending without any request
    // having been made.
    fs::path pendingRecord(const QuillonJobStat& stat) {
        auto file = JobStatsManager::newStatsFile();
        EXPECT_TRUE(file.has_value());
        auto data = stat.jsonData();
        writeFile(*file, std::string(data->begin(), data->end()));
        return *file;
    }
    // Lists one level only, so a subfolder counts as one entry. The folder must exist, because
    // this iterator throws otherwise.
    std::set<fs::path> folderContent() {
        std::set<fs::path> content;
        for (const auto& entry : fs::directory_iterator(expectedStatsDir())) content.insert(entry.path());
        return content;
    }
    // Throws when request i doesn't exist or its body isn't JSON, which fails the test.
    json body(std::size_t i) { return json::parse(client_->requests().at(i).body); }

    // Shared with the manager so the test can inspect what was sent. GoogleTest builds a new
    // fixture for each test, so request indexes start at 0 every time.
    std::shared_ptr<FakeHttpClient> client_ = std::make_shared<FakeHttpClient>();
};

TEST_F(HarvestTest, StoresTheRecordAndPostsEveryPendingOneInOneRequest) {
    auto older = sumwiseStat(1);
    fs::path olderFile = pendingRecord(*older);
    auto stat = sumwiseStat(4);
    Capture capture;
    JobStatsManager::harvest(stat);
    settle();

    auto content = folderContent();
    ASSERT_EQ(content.size(), 2u);
    // Two entries were asserted above, so taking out the known one leaves exactly the file that
    // harvest wrote.
    content.erase(olderFile);
    fs::path newFile = *content.begin();
    EXPECT_TRUE(JobStatsManager::isStatsFileName(newFile.filename().string()));
    // Both sides are compared as parsed JSON, so key order and spacing don't matter.
    EXPECT_EQ(json::parse(readFile(newFile)), jsonOf(*stat));

    auto requests = client_->requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].method, "POST");
    EXPECT_EQ(requests[0].url, "https://stats.example.test/v1/sumwise/");
    EXPECT_EQ(requests[0].timeout, std::chrono::seconds(60));
    ASSERT_EQ(requests[0].headers.size(), 1u);
    EXPECT_EQ(requests[0].headers[0].first, "Content-Type");
    EXPECT_EQ(requests[0].headers[0].second, "application/json; charset=UTF-8");
    json sent = body(0);
    ASSERT_TRUE(sent.is_array());
    // Directory order is unspecified, so the records may be sent in either order. A multiset
    // ignores that but still notices a record sent twice.
    std::multiset<json> expected = {jsonOf(*older), jsonOf(*stat)};
    EXPECT_EQ(std::multiset<json>(sent.begin(), sent.end()), expected);
    EXPECT_EQ(capture.count(Level::info, "harvest for 2 operations"), 1u);
}

// Only a 200 removes the listed file. Each other outcome keeps it for a later harvest, including
// the 422, which is logged as info rather than error.
TEST_F(HarvestTest, AnswerDecidesWhichListedFilesGo) {
    struct Case {
        const char* name;
        HttpResponse response;
        bool removed;
        Level level;
        const char* message;
    };
    // Each response is given as error, then status. In the transport case the code slot of the
    // expected text is blank: neither 28 nor a status appears in it.
    const std::vector<Case> cases = {
        {"200", {std::nullopt, 200}, true, Level::info, "successful harvest"},
        {"422", {std::nullopt, 422}, false, Level::info, "error - 422 code on harvest. attempting to strip faulty data."},
        {"500", {std::nullopt, 500}, false, Level::error, "received non 200 status code from harvest attempt. status code: 500"},
        {"no response", {std::nullopt, std::nullopt}, false, Level::error, "received non 200 status code from harvest attempt. status code: "},
        {"transport error",
         {Error::make("CURLErrorDomain", 28, "Timeout was reached"), std::nullopt},
         false, Level::error, "received error from harvest attempt. error code:  error: Timeout was reached"},
    };
    for (std::size_t i = 0; i < cases.size(); ++i) {
        const Case& c = cases[i];
        SCOPED_TRACE(c.name);
        // Files kept by an earlier case would be listed again and make the body larger than one
        // record. The client isn't reset, so case i owns request i and the total is i + 1.
        fs::remove_all(expectedStatsDir());
        fs::path listed = pendingRecord(*sumwiseStat(2));
        // A null stat stores nothing new but still sends what is pending.
        JobStatsManager::harvest(nullptr);
        settle();
        ASSERT_EQ(client_->requests().size(), i + 1);
        EXPECT_EQ(body(i).size(), 1u);

        // Written while the answer is outstanding: never part of this upload.
        fs::path later = pendingRecord(*sumwiseStat(3));
        // Started after the harvest, so that only lines logged for the answer are counted.
        Capture capture;
        answer(i, c.response);
        EXPECT_EQ(capture.count(c.level, c.message), 1u);
        EXPECT_EQ(fs::exists(listed), !c.removed);
        // Removal goes by the list made for the upload, not by what the folder holds when the
        // answer arrives; otherwise a 200 would delete a record that was never sent.
        EXPECT_TRUE(fs::exists(later));
    }
}

// The 500 leaves record 1 on disk, so the second request carries records 1 and 2, and its 200
// clears both.
TEST_F(HarvestTest, KeptRecordsAreSentAgainWithNewOnes) {
    pendingRecord(*sumwiseStat(1));
    JobStatsManager::harvest(nullptr);
    settle();
    answer(0, {std::nullopt, 500});
    JobStatsManager::harvest(sumwiseStat(2));
    settle();
    ASSERT_EQ(client_->requests().size(), 2u);
    EXPECT_EQ(body(1).size(), 2u);
    answer(1, {std::nullopt, 200});
    EXPECT_TRUE(folderContent().empty());
}

// One good file, one cut off in the middle of its JSON, and one valid record of another type. The
// last two are removed while the upload is being prepared, before any answer, which gives the
// count of 2.
TEST_F(HarvestTest, UndecodableRecordFilesAreRemovedBeforeSending) {
    fs::path good = pendingRecord(*sumwiseStat(5));
    fs::path garbage = *JobStatsManager::newStatsFile();
    writeFile(garbage, "{\"application_name\":");
    fs::path otherType = pendingRecord(*copyJobStat());
    Capture capture;
    JobStatsManager::harvest(nullptr);
    settle();

    EXPECT_FALSE(fs::exists(garbage));
    EXPECT_FALSE(fs::exists(otherType));
    EXPECT_TRUE(fs::exists(good));
    EXPECT_EQ(capture.count(Level::error, "most likely corrupted data. will attempt to trash the stat."), 2u);
    EXPECT_EQ(capture.count(Level::error, "caught trying to read stat from file at " + garbage.string()), 1u);
    ASSERT_EQ(client_->requests().size(), 1u);
    EXPECT_EQ(body(0), json::array({jsonOf(*sumwiseStat(5))}));
    EXPECT_EQ(capture.count(Level::info, "harvest for 1 operations"), 1u);
}

// Files were found, so a request still goes out even though none could be decoded. This differs
// from an empty folder, where nothing is sent.
TEST_F(HarvestTest, AllUndecodablePostsAnEmptyArray) {
    fs::path garbage = *JobStatsManager::newStatsFile();
    writeFile(garbage, "");
    Capture capture;
    JobStatsManager::harvest(nullptr);
    settle();
    ASSERT_EQ(client_->requests().size(), 1u);
    EXPECT_EQ(client_->requests()[0].body, "[]");
    EXPECT_EQ(capture.count(Level::info, "harvest for 0 operations"), 1u);
    answer(0, {std::nullopt, 200});
    // The listed file is already gone; its second removal is only logged.
    EXPECT_EQ(capture.count(Level::error, "error attempting to trash stat at " + garbage.string()), 1u);
}

TEST_F(HarvestTest, ItemsTheLibraryDidNotMakeAreNeitherSentNorRemoved) {
    fs::path dir = *JobStatsManager::statsDir();
    fs::path record = pendingRecord(*sumwiseStat(1));
    // Decodable records under foreign names, a hidden file, a folder and a link.
    writeFile(dir / "notes.stat", readFile(record));
    // The content is a valid record, so only the name can keep this file out of the upload.
    writeFile(dir / ".hidden", readFile(record));
    fs::create_directory(dir / "sub");
    writeFile(dir / "sub" / "inner", "x");
    testing::TemporaryFolder outside;
    writeFile(outside.path() / "elsewhere", readFile(record));
    // This name has the full record form, 36 characters plus ".stat", so a name check alone would
    // accept it. It must be left out for being a link.
    fs::path link = dir / "0A1B2C3D-0000-4000-8000-00000000000C.stat";
    fs::create_symlink(outside.path() / "elsewhere", link);

    JobStatsManager::harvest(nullptr);
    settle();
    ASSERT_EQ(client_->requests().size(), 1u);
    EXPECT_EQ(body(0).size(), 1u);
    answer(0, {std::nullopt, 200});
    EXPECT_FALSE(fs::exists(record));
    // After a 200 only the real record is gone; the link itself and, checked next, its target both
    // remain.
    EXPECT_EQ(folderContent(), (std::set<fs::path>{dir / "notes.stat", dir / ".hidden", dir / "sub", link}));
    EXPECT_TRUE(fs::exists(outside.path() / "elsewhere"));
}

// An unset or empty address counts as uploads being switched off and logs info, while an unusable
// one logs an error. The last case has the right scheme but no host.
TEST_F(HarvestTest, NothingIsSentWithoutAnHttpsServiceAddress) {
    struct Case {
        std::optional<std::string> base;
        Level level;
        const char* message;
    };
    const std::vector<Case> cases = {
        {std::nullopt, Level::info, "stats stay on disk"},
        {std::string(""), Level::info, "stats stay on disk"},
        {std::string("http://stats.example.test"), Level::error, "not a valid https address"},
        {std::string("ftp://stats.example.test"), Level::error, "not a valid https address"},
        {std::string("stats.example.test"), Level::error, "not a valid https address"},
        {std::string("https://"), Level::error, "not a valid https address"},
    };
    // One record serves all the cases, because none of them may send or remove it.
    fs::path record = pendingRecord(*sumwiseStat(1));
    for (const auto& c : cases) {
        SCOPED_TRACE(c.base.value_or("(unset)"));
        if (c.base) {
            UserDefaults::standard().setObject(*c.base, kStatsServiceBaseURLKey);
        } else {
            UserDefaults::standard().removeObjectForKey(kStatsServiceBaseURLKey);
        }
        Capture capture;
        JobStatsManager::harvest(nullptr);
        settle();
        EXPECT_EQ(capture.count(c.level, c.message), 1u);
        EXPECT_TRUE(client_->requests().empty());
        EXPECT_TRUE(fs::exists(record));
    }
}

TEST_F(HarvestTest, EmptyFolderSendsNothingAndSaysNothing) {
    // Creates the folder, so that harvest finds an existing but empty one.
    JobStatsManager::statsDir();
    Capture capture;
    JobStatsManager::harvest(nullptr);
    settle();
    EXPECT_TRUE(client_->requests().empty());
    EXPECT_TRUE(capture.lines().empty());
}

// The record is stored before the type is looked up, so it survives on disk. The zero count shows
// that harvest stops at the missing type and never asks for an endpoint.
TEST_F(HarvestTest, UnknownApplicationNeverUploads) {
    useApplication(std::make_shared<app::QuillonApplication>(99));
    Capture capture;
    JobStatsManager::harvest(sumwiseStat(1));
    settle();
    EXPECT_TRUE(client_->requests().empty());
    EXPECT_EQ(capture.count(Level::warning, "unexpected application type in statModelType"), 1u);
    EXPECT_EQ(capture.count(Level::warning, "unexpected application type in stats endpoint function"), 0u);
    EXPECT_EQ(folderContent().size(), 1u);  // the record waits on disk
}

TEST_F(HarvestTest, WithoutANewFileTheRecordIsDroppedAndNothingSent) {
    // Only the parent is created, so that a plain file can take the place of the stats folder and
    // make getting a new file path fail.
    fs::create_directories(expectedStatsDir().parent_path());
    writeFile(expectedStatsDir(), "in the way");
    Capture capture;
    JobStatsManager::harvest(sumwiseStat(1));
    settle();
    EXPECT_EQ(capture.count(Level::error, "could not get new local stats file for harvest."), 1u);
    EXPECT_TRUE(client_->requests().empty());
    EXPECT_EQ(readFile(expectedStatsDir()), "in the way");
}

TEST_F(HarvestTest, RecordThatCannotBeEncodedIsDroppedButPendingOnesGo) {
    pendingRecord(*sumwiseStat(1));
    // The byte 0xFF never occurs in valid UTF-8, so this name can't be written as JSON text.
    auto bad = std::make_shared<const SumwiseStat>(
        SumwiseStat::Fields{.applicationName = "\xFF", .searchParameter = {}, .settings = {}});
    Capture capture;
    JobStatsManager::harvest(bad);
    settle();
    EXPECT_EQ(capture.count(Level::error, "could not encode json data for new stat harvest with error: "), 1u);
    // Just the earlier record is there: the failed encoding must not leave an empty or partial
    // file behind.
    EXPECT_EQ(folderContent().size(), 1u);
    ASSERT_EQ(client_->requests().size(), 1u);
    EXPECT_EQ(body(0).size(), 1u);
}

TEST_F(HarvestTest, ApplicationClassChoosesRecordTypeAndPath) {
    struct Case {
        std::shared_ptr<app::QuillonApplication> application;
        const char* type;
        const char* path;
    };
    // A subclass the manager has no knowledge of must be treated like its base, so the choice
    // can't rest on an exact type match.
    class LateSumwise : public app::SumwiseApplication {};
    const std::vector<Case> cases = {
        {std::make_shared<app::CopyhavenApplication>(), "CopyJobStat", "/v1/copyjob/"},
        {std::make_shared<app::ClipwardenApplication>(), "CopyJobStat", "/v1/copyjob/"},
        {std::make_shared<app::TapewellApplication>(), "CopyJobStat", "/v1/copyjob/"},
        {std::make_shared<app::TapeholdLTFSApplication>(), "CopyJobStat", "/v1/copyjob/"},
        {std::make_shared<app::ReelforgeApplication>(), "TranscodeStat", "/v1/transcode/"},
        {std::make_shared<app::SumwiseApplication>(), "SumwiseStat", "/v1/sumwise/"},
        {std::make_shared<LateSumwise>(), "SumwiseStat", "/v1/sumwise/"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.type);
        useApplication(c.application);
        auto type = JobStatsManager::statModelType();
        ASSERT_TRUE(type.has_value());
        EXPECT_EQ(type->name, c.type);
        EXPECT_EQ(JobStatsManager::endpoint(), std::string("https://stats.example.test") + c.path);
    }
}

// Takes a second record type through the whole path of storing, reading back and posting, where
// the other harvest tests rely on Sumwise records.
TEST_F(HarvestTest, CopyApplicationReadsAndPostsCopyRecords) {
    useApplication(std::make_shared<app::TapewellApplication>());
    auto stat = copyJobStat();
    JobStatsManager::harvest(stat);
    settle();
    ASSERT_EQ(client_->requests().size(), 1u);
    EXPECT_EQ(client_->requests()[0].url, "https://stats.example.test/v1/copyjob/");
    EXPECT_EQ(body(0), json::array({jsonOf(*stat)}));
}

TEST(EncodeStatsTest, OneArrayOfASingleRecordType) {
    Capture capture;
    using List = std::vector<std::shared_ptr<const QuillonJobStat>>;
    // Dereferences the optional unchecked, so has_value() must be asserted before each use.
    auto text = [](const std::optional<Data>& data) { return std::string(data->begin(), data->end()); };

    auto empty = JobStatsManager::encodeStats({});
    ASSERT_TRUE(empty.has_value());
    EXPECT_EQ(text(empty), "[]");
    // Each list holds a single type, and order matters here: element i of the array must match
    // record i.
    for (const List& list : {List{copyJobStat(), copyJobStat()}, List{transcodeStat()}, List{sumwiseStat(1)}}) {
        auto data = JobStatsManager::encodeStats(list);
        ASSERT_TRUE(data.has_value());
        json array = json::parse(text(data));
        ASSERT_EQ(array.size(), list.size());
        for (std::size_t i = 0; i < list.size(); ++i) EXPECT_EQ(array[i], jsonOf(*list[i]));
    }
    EXPECT_EQ(capture.count(Level::warning), 0u);
    // A mixed list and a list with a null entry are each refused as a whole, with one warning
    // apiece, hence the 2 below.
    for (const List& list : {List{copyJobStat(), sumwiseStat(1)}, List{sumwiseStat(1), nullptr}}) {
        EXPECT_FALSE(JobStatsManager::encodeStats(list).has_value());
    }
    EXPECT_EQ(capture.count(Level::warning, "unexpected type of stats in encodeStats"), 2u);
}

}  // namespace
}  // namespace tallyline
