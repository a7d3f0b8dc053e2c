// The criteria search activity: results, combination with the metadata filter,
// report, saved form, cancel, and agreement with GNU find.

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>
#include <utime.h>

#include <algorithm>
#include <condition_variable>
#include <cstdio>
#include <map>
#include <mutex>
#include <random>
#include <set>
#include <sstream>
#include <thread>

#include "SearchTestSupport.hpp"
#include "testsupport/ToolRunner.hpp"
#include "history/CachedActivityCoders.hpp"
#include "outside/Crossconst/MediaFormatConstants.hpp"
#include "outside/foundation/MainQueue.hpp"
#include "search/FileAttributeCriteriaViewModel.hpp"
#include "search/FileCriteriaSearchActivity.hpp"

namespace sumwise {
namespace {

namespace fs = std::filesystem;
namespace cc = outside::Crossconst;
using outside::Dupliset::REPMetadeamonCommunicationManager;
using outside::foundation::Json;
using outside::foundation::MainQueue;
using testing::SearchFolder;

// One mutex guards all that is recorded, and the getters return copies, so a test may look at any
// moment while callbacks still arrive.
class RecordingDelegate : public FileCriteriaSearchActivityDelegate {
public:
    void activityStatusDidChange(const std::shared_ptr<SumwiseActivity>& a) override { add("status:" + std::to_string(rawValue(a->status()))); }
    void activityDidFinish(const std::shared_ptr<SumwiseActivity>&) override {
        // add takes and releases the mutex before the lock below. Calling it with the lock held
        // would deadlock, as std::mutex is not recursive. The order also means that once
        // finishes() has gone up, the "finish" event is already in the list.
        add("finish");
        std::lock_guard<std::mutex> lock(mutex_);
        ++finishes_;
    }
    void activityProgressDidChange(const std::shared_ptr<SumwiseActivity>&) override { add("progress"); }
    void searchActivity(const std::shared_ptr<FileCriteriaSearchActivity>&, const std::vector<fs::path>& urls) override {
        std::lock_guard<std::mutex> lock(mutex_);
        batches_.push_back(urls);
    }
    int finishes() const {
        std::lock_guard<std::mutex> lock(mutex_);
        return finishes_;
    }
    std::vector<std::vector<fs::path>> batches() const {
        std::lock_guard<std::mutex> lock(mutex_);
        return batches_;
    }
    std::vector<std::string> events() const {
        std::lock_guard<std::mutex> lock(mutex_);
        return events_;
    }

private:
    void add(std::string e) {
        std::lock_guard<std::mutex> lock(mutex_);
        events_.push_back(std::move(e));
    }
    mutable std::mutex mutex_;
    std::vector<std::string> events_;
    std::vector<std::vector<fs::path>> batches_;
    int finishes_ = 0;
};

// A metadata client that answers from a table, on its own thread.
class FakeClient : public REPMetadeamonCommunicationManager {
public:
    std::map<std::string, Json> answers;  // path -> metadata
    bool launches = true;
    // When false the completion is never called, which is how a test plays a client that falls
    // silent.
    bool completes = true;
    std::vector<std::string> extraPaths;  // answered although never asked about
    std::atomic<bool> killed{false};
    std::vector<std::string> askedPaths;
    bool askedDeep = false;
    // Runs on the worker just before each entry is sent, so a test can act in the middle of the
    // pass and hold that entry back.
    std::function<void()> beforeEachEntry;

    ~FakeClient() override {
        // The worker's completion may hold the last reference to the search, and so to this
        // client: then this runs on the worker itself, which cannot join itself (the real
        // client does the same).
        if (worker.joinable()) {
            if (worker.get_id() == std::this_thread::get_id()) worker.detach();
            else worker.join();
        }
    }
    bool attemptToLaunchMetadataApplication() override { return launches; }
    // Just raises a flag. The worker looks at it before each table entry, so an entry already in
    // hand is still sent, as are the updates after the loop.
    void killConnection() override { killed.store(true); }
    void requestMetadataForUrls(const std::vector<std::string>& paths, UpdateBlock update, CompletionBlock completion,
                                const std::vector<std::string>&, bool deep) override {
        askedPaths = paths;
        askedDeep = deep;
        // The request returns at once while the worker runs on, so the paths and both blocks are
        // captured by value: the parameters end with this call. The worker also uses this, which
        // is why the destructor normally joins it.
        worker = std::thread([this, paths, update, completion, deep] {
            auto send = [&](const std::string& path, const Json& metadata) {
                if (beforeEachEntry) beforeEachEntry();
                update(Json{{"filePath", path}, {"metadata", metadata}});
            };
            for (const auto& [path, metadata] : answers) {
                if (killed.load()) break;
                bool asked = false;
                // A path counts when it was asked for itself or, in a deep request, lies below an
                // asked folder. The added slash keeps similar names apart: asking for /t/card
                // takes in /t/card/a.mov but not /t/cards/a.mov.
                for (const auto& p : paths) asked = asked || path == p || (deep && path.rfind(p + "/", 0) == 0);
                if (asked) send(path, metadata);
            }
            // These carry Sony metadata, so a filter for Sony would let them through; the search
            // has to drop them because they lie outside its locations.
            for (const auto& path : extraPaths) send(path, Json{{cc::kHDFMediaConstantQuillonCorporation, cc::QLBMediaCorporationSony}});
            // First an update without an entry, then one whose filePath is a number and which has
            // no metadata: the search must pass over both and still finish.
            update(std::nullopt);
            update(Json{{"filePath", 7}});
            if (completes) completion();
        });
    }
    std::thread worker;
};

Json maker(const char* corporation) { return Json{{cc::kHDFMediaConstantQuillonCorporation, corporation}}; }

// Runs the main queue on the test thread while waiting, so work posted to it gets done. The
// comparison is >= so that a surplus finish does not end in a timeout; tests that care check the
// exact count themselves.
bool waitForFinish(const RecordingDelegate& delegate, int count = 1) {
    return MainQueue::shared().runUntil([&] { return delegate.finishes() >= count; }, std::chrono::seconds(30));
}

std::set<std::string> asSet(const std::vector<fs::path>& paths) {
    std::set<std::string> out;
    for (const auto& p : paths) out.insert(p.string());
    return out;
}

// With bypass set the listed makers are not compared; an empty list with bypass stands for any
// media file.
FileCriteriaMediaMetadataParametersPtr makers(std::vector<std::string> values, bool bypass = false) {
    auto p = std::make_shared<FileCriteriaMediaMetadataParameters>();
    p->corporationsToMatch = std::move(values);
    p->bypassFilters = bypass;
    return p;
}

TEST(CriteriaSearch, FindsByPredicateWithoutMetadataAndSavesItself) {
    SearchFolder folder;
    auto clip = folder.write("A001/clip_001.mov");
    auto clip2 = folder.write("A001/sub/CLIP_002.MOV");
    folder.write("A001/notes.txt");
    // This name contains "clip" too, so it is the rule for hidden files that keeps it out.
    folder.write("A001/.hidden_clip.mov");
    // The link points to the folder above, so following it would lead back into A001 again and
    // again.
    fs::create_symlink(folder.path(), folder / "A001/loop_clip");

    // The null parameters mean that no metadata is asked for. CLIP_002.MOV must be found by
    // "clip", so the comparison ignores case.
    auto search = FileCriteriaSearchActivity::make("SearchTask-1", fileNamePredicate(FileCriteriaNameOption::contains, "clip"),
                                                   {}, {folder / "A001"}, nullptr);
    auto delegate = std::make_shared<RecordingDelegate>();
    search->setTaskDelegate(delegate);
    search->begin();
    ASSERT_TRUE(waitForFinish(*delegate));
    EXPECT_EQ(search->status(), RunStatus::completed);
    EXPECT_EQ(search->matchLevel(), MatchLevel::full);
    EXPECT_FLOAT_EQ(search->progress(), 1.0f);
    // Symbolic links are items of their own but never followed; hidden files are left out.
    EXPECT_EQ(asSet(search->urlsPassingAllParameters()),
              (std::set<std::string>{clip.string(), clip2.string(), (folder / "A001/loop_clip").string()}));
    EXPECT_EQ(delegate->batches().size(), 3u);  // one per file as it arrives
    EXPECT_TRUE(search->spotlightMatcherURLs().empty());
    EXPECT_FALSE(search->spotlightFileMatcher());
    auto events = delegate->events();
    // The first status change must come before any progress, and finish must be the last event.
    // The 2 is the raw value of the first status reported.
    EXPECT_EQ(events.front(), "status:2");
    EXPECT_EQ(events.back(), "finish");
    EXPECT_EQ(delegate->finishes(), 1);

    // Saved and reopened through the history's decoders, as itself.
    registerFileCriteriaSearchActivityCoder();
    search->setEndDate(Date::now());
    Json saved = search->toJson();
    auto reopened = CachedActivityCoders::shared().decode(saved);
    auto again = std::dynamic_pointer_cast<FileCriteriaSearchActivity>(reopened);
    ASSERT_TRUE(again);
    EXPECT_EQ(again->urlsPassingAllParameters(), search->urlsPassingAllParameters());
    EXPECT_EQ(again->searchLocations(), search->searchLocations());
    ASSERT_TRUE(again->spotlightPredicate());
    EXPECT_EQ(again->spotlightPredicate()->predicateFormat(), search->spotlightPredicate()->predicateFormat());
    EXPECT_EQ(again->matchLevel(), MatchLevel::full);
    EXPECT_EQ(again->status(), RunStatus::completed);
    EXPECT_FALSE(again->spotlightFileMatcher());
    // The history entry says what the search found and where it looked.
    std::string where;
    for (const auto& location : search->searchLocations()) where += (where.empty() ? "" : ", ") + location.string();
    EXPECT_EQ(CachedActivityCoders::shared().description(*again), "3 matches in " + where);

    // A begin date and the list of matches are required: when either is unusable, fromJson gives
    // nothing back rather than a half-filled search.
    Json nullBegin = saved;
    nullBegin["beginDate"] = nullptr;
    EXPECT_FALSE(FileCriteriaSearchActivity::fromJson(nullBegin));
    Json noMatches = saved;
    noMatches.erase("completeMatches");
    EXPECT_FALSE(FileCriteriaSearchActivity::fromJson(noMatches));
    // Other fields may be bad without losing the entry. An option given as text falls back to and,
    // the level 5 to unmatched, and predicate data that cannot be decoded to no predicate.
    Json lenient = saved;
    lenient["compoundOption"] = "or";
    lenient["matchLevel"] = 5;
    lenient["spotlightPredicateData"] = "not base64!";
    auto tolerant = FileCriteriaSearchActivity::fromJson(lenient);
    ASSERT_TRUE(tolerant);
    EXPECT_EQ((*tolerant)->compoundingOption(), CompoundPredicateType::andPredicate);
    EXPECT_EQ((*tolerant)->matchLevel(), MatchLevel::unmatched);
    EXPECT_FALSE((*tolerant)->spotlightPredicate());
}

TEST(CriteriaSearch, ExactEmptyReportAndNumberedSecondReport) {
    SearchFolder folder;
    // begin is not called: a report can be written for a search that never ran, and then has its
    // headings with no locations, no criteria and a total of 0.
    auto search = FileCriteriaSearchActivity::make("SearchTask-2", {}, nullptr);
    auto first = search->writeReport(folder / "report");
    ASSERT_TRUE(first);
    EXPECT_EQ(*first, folder / "report.csv");
    EXPECT_EQ(testsupport::readFile(*first),
              "Search Locations\n\n\nAll of the following are true\n\n\nMatches,Total:,0\n");
    auto second = search->writeReport(folder / "report");
    ASSERT_TRUE(second);
    EXPECT_EQ(*second, folder / "report-2.csv");
    // A plain file where the folder should be: no report, and nothing claimed.
    folder.write("blocked");
    EXPECT_FALSE(search->writeReport(folder / "blocked" / "report"));
}

TEST(CriteriaSearch, FullReport) {
    SearchFolder folder;
    auto a = folder.write("in/a,1.mov");
    auto b = folder.write("in/b.mov");
    Predicate predicate = Predicate::andPredicate(
        {fileNamePredicate(FileCriteriaNameOption::hasSuffix, ".mov"),
         fileSizePredicate(FileCriteriaSizeComparisonOption::greaterThanOrEqual, 1)});
    // bypass is true although Sony is listed. The Sony row still shows in the report, but the RED
    // clip passes too, which makes the total 2.
    auto search = FileCriteriaSearchActivity::make("SearchTask-3", predicate, {}, {folder / "in"},
                                                   makers({cc::QLBMediaCorporationSony}, true));
    search->setCompoundingOption(CompoundPredicateType::andPredicate);
    auto client = std::make_shared<FakeClient>();
    client->answers = {{a.string(), maker(cc::QLBMediaCorporationSony)}, {b.string(), maker(cc::QLBMediaCorporationRED)}};
    search->setMetadataClientFactory([client] { return client; });
    auto delegate = std::make_shared<RecordingDelegate>();
    search->setTaskDelegate(delegate);
    search->begin();
    ASSERT_TRUE(waitForFinish(*delegate));
    auto report = search->writeReport(folder / "full");
    ASSERT_TRUE(report);
    const std::string in = (folder / "in").string();
    // The path ending in a,1.mov is put in quotes so that its comma does not split the CSV field;
    // the path of b.mov needs none.
    EXPECT_EQ(testsupport::readFile(*report),
              "Search Locations\n" + in + "\n\n\nAll of the following are true\n"
              "name has suffix movie\nsize >= 1\n"
              "QLBMediaCorporationSony format\n\n\n"
              "Matches,Total:,2\n\"" + a.string() + "\"\n" + b.string() + "\n");
}

struct CombinationCase {
    const char* what;
    CompoundPredicateType option;
    bool withPredicate;      // name contains "clip" (or, for None, "other")
    bool withMakerRow;       // Sony, else bypass (a movie or any kind row)
    bool launches;
    std::set<std::string> expected;  // file names
};

class CombinationTable : public ::testing::TestWithParam<CombinationCase> {};

// The card holds a Sony clip, a RED clip and a text file the client has no answer for, so the rows
// can tell failing the query from failing the maker filter. The client also sends a path outside
// the card, which no row expects.
TEST_P(CombinationTable, CombinesQueryAndMetadata) {
    const auto& c = GetParam();
    SearchFolder folder;
    auto sony = folder.write("card/clip_sony.mov");
    auto red = folder.write("card/clip_red.r3d");
    auto other = folder.write("card/other.txt");
    auto client = std::make_shared<FakeClient>();
    client->launches = c.launches;
    client->answers = {{sony.string(), maker(cc::QLBMediaCorporationSony)}, {red.string(), maker(cc::QLBMediaCorporationRED)}};
    client->extraPaths = {"/etc/passwd"};

    auto parameters = c.withMakerRow ? makers({cc::QLBMediaCorporationSony}) : makers({}, true);
    std::shared_ptr<FileCriteriaSearchActivity> search;
    if (c.withPredicate) {
        // For none the query is handed over already negated: the predicate matches names without
        // "other". The option set below then makes the search take the metadata matches away from
        // those.
        Predicate p = c.option == CompoundPredicateType::notPredicate
                          ? Predicate::notPredicate(fileNamePredicate(FileCriteriaNameOption::contains, "other"))
                          : fileNamePredicate(FileCriteriaNameOption::contains, c.option == CompoundPredicateType::orPredicate ? "other" : "clip");
        search = FileCriteriaSearchActivity::make("SearchTask-c", p, {}, {folder / "card"}, parameters);
    } else {
        search = FileCriteriaSearchActivity::make("SearchTask-c", {folder / "card"}, parameters);
    }
    search->setCompoundingOption(c.option);
    search->setMetadataClientFactory([client] { return client; });
    auto delegate = std::make_shared<RecordingDelegate>();
    search->setTaskDelegate(delegate);
    search->begin();
    ASSERT_TRUE(waitForFinish(*delegate)) << c.what;
    std::set<std::string> names;
    for (const auto& url : search->urlsPassingAllParameters()) names.insert(url.filename().string());
    EXPECT_EQ(names, c.expected) << c.what;
    EXPECT_EQ(search->status(), RunStatus::completed) << c.what;
    // Any result at all makes the level full. An empty result is unmatched but still a completed
    // search, even when the client could not start.
    EXPECT_EQ(search->matchLevel(), c.expected.empty() ? MatchLevel::unmatched : MatchLevel::full) << c.what;
    // Every reported URL is a result, and nothing is reported that is not.
    std::multiset<std::string> reported;
    for (const auto& batch : delegate->batches())
        for (const auto& url : batch) reported.insert(url.filename().string());
    EXPECT_EQ(std::set<std::string>(reported.begin(), reported.end()), c.expected) << c.what;
    EXPECT_EQ(delegate->finishes(), 1) << c.what;
}

using C = CompoundPredicateType;
// Worked rows: any with "other" or Sony takes other.txt from the query and clip_sony.mov from the
// metadata. None with not "other" and not Sony starts from clip_sony.mov and clip_red.r3d and
// drops the Sony clip. When the client cannot start, its criteria match nothing: all comes out
// empty, any keeps the query's files, and none has nothing to take away, so without a query all
// three files remain.
INSTANTIATE_TEST_SUITE_P(
    CriteriaSearch, CombinationTable,
    ::testing::Values(
        CombinationCase{"all: clip and Sony", C::andPredicate, true, true, true, {"clip_sony.mov"}},
        CombinationCase{"all: clip and a media file", C::andPredicate, true, false, true, {"clip_sony.mov", "clip_red.r3d"}},
        CombinationCase{"all: client cannot start", C::andPredicate, true, true, false, {}},
        CombinationCase{"all without query: Sony", C::andPredicate, false, true, true, {"clip_sony.mov"}},
        CombinationCase{"any: other or Sony", C::orPredicate, true, true, true, {"other.txt", "clip_sony.mov"}},
        CombinationCase{"any: client cannot start keeps the query's", C::orPredicate, true, true, false, {"other.txt"}},
        CombinationCase{"none: not other, not Sony", C::notPredicate, true, true, true, {"clip_red.r3d"}},
        CombinationCase{"none without query: not Sony", C::notPredicate, false, true, true, {"clip_red.r3d", "other.txt"}},
        CombinationCase{"none without query, client cannot start", C::notPredicate, false, true, false,
                        {"clip_sony.mov", "clip_red.r3d", "other.txt"}}));

// "zzz" matches no name, so the query's list is empty, yet it must still be reported as the first
// batch. The clip that only the metadata finds follows as the second.
TEST(CriteriaSearch, AnyReportsTheQueryListFirstInOneCall) {
    SearchFolder folder;
    auto a = folder.write("card/a.mov");
    auto client = std::make_shared<FakeClient>();
    client->answers = {{a.string(), maker(cc::QLBMediaCorporationSony)}};
    auto search = FileCriteriaSearchActivity::make("SearchTask-o", fileNamePredicate(FileCriteriaNameOption::contains, "zzz"), {},
                                                   {folder / "card"}, makers({cc::QLBMediaCorporationSony}));
    search->setCompoundingOption(C::orPredicate);
    search->setMetadataClientFactory([client] { return client; });
    auto delegate = std::make_shared<RecordingDelegate>();
    search->setTaskDelegate(delegate);
    search->begin();
    ASSERT_TRUE(waitForFinish(*delegate));
    auto batches = delegate->batches();
    ASSERT_EQ(batches.size(), 2u);
    EXPECT_TRUE(batches[0].empty());
    EXPECT_EQ(batches[1], std::vector<fs::path>{a});
    EXPECT_TRUE(client->askedDeep);
    EXPECT_EQ(client->askedPaths, std::vector<std::string>{(folder / "card").string()});
}

TEST(CriteriaSearch, SilentClientEndsTheSearchAsAnError) {
    SearchFolder folder;
    folder.write("card/a.mov");
    auto client = std::make_shared<FakeClient>();
    client->completes = false;
    auto search = FileCriteriaSearchActivity::make("SearchTask-t", {folder / "card"}, makers({cc::QLBMediaCorporationSony}));
    search->setMetadataClientFactory([client] { return client; });
    // Far below the 30 seconds of waitForFinish, so the limit is what ends the search. When it
    // runs out the search must kill the connection, become errored and still tell the delegate
    // that it finished.
    search->setMetadataSilenceLimit(std::chrono::milliseconds(200));
    auto delegate = std::make_shared<RecordingDelegate>();
    search->setTaskDelegate(delegate);
    search->begin();
    ASSERT_TRUE(waitForFinish(*delegate));
    EXPECT_EQ(search->status(), RunStatus::errored);
    EXPECT_TRUE(client->killed.load());
}

TEST(CriteriaSearch, CancelDuringTheMetadataPassFinishesOnce) {
    SearchFolder folder;
    std::map<std::string, Json> answers;
    for (int i = 0; i < 20; ++i) answers[folder.write("card/c" + std::to_string(i) + ".mov").string()] = maker(cc::QLBMediaCorporationSony);
    auto client = std::make_shared<FakeClient>();
    client->answers = answers;
    std::shared_ptr<FileCriteriaSearchActivity> search =
        FileCriteriaSearchActivity::make("SearchTask-x", {folder / "card"}, makers({cc::QLBMediaCorporationSony}));
    std::mutex m;
    std::condition_variable cv;
    bool canceled = false;
    int sent = 0;
    // Acts on the third of 20 entries: the worker cancels the search and waits for the answer, so
    // that entry reaches a search already canceled and must not change its status. sent is used by
    // the worker alone and needs no lock.
    client->beforeEachEntry = [&] {
        if (++sent != 3) return;
        search->cancel([&] {
            std::lock_guard<std::mutex> lock(m);
            canceled = true;
            cv.notify_all();
        });
        // m is taken only after cancel has returned; a callback made from within cancel would
        // otherwise deadlock. The 10 second limit keeps a lost callback from blocking the worker
        // for good.
        std::unique_lock<std::mutex> lock(m);
        cv.wait_for(lock, std::chrono::seconds(10), [&] { return canceled; });
    };
    search->setMetadataClientFactory([client] { return client; });
    auto delegate = std::make_shared<RecordingDelegate>();
    search->setTaskDelegate(delegate);
    search->begin();
    ASSERT_TRUE(waitForFinish(*delegate));
    // A condition that is never true keeps the queue running for the full 100 ms, so a second
    // finish would have time to arrive and be counted.
    MainQueue::shared().runUntil([] { return false; }, std::chrono::milliseconds(100));
    EXPECT_EQ(search->status(), RunStatus::canceled);
    EXPECT_EQ(delegate->finishes(), 1);
    EXPECT_TRUE(client->killed.load());
    // A second cancel answers at once on the caller's thread.
    bool second = false;
    search->cancel([&] { second = true; });
    EXPECT_TRUE(second);
}

TEST(CriteriaSearch, CancelMidWalkStillFinishes) {
    SearchFolder folder;
    // 40 folders of 25 files, 1000 in all, leave the walk much to do when cancel follows right
    // after begin.
    for (int d = 0; d < 40; ++d)
        for (int f = 0; f < 25; ++f) folder.write("tree/d" + std::to_string(d) + "/f" + std::to_string(f) + ".mov");
    auto search = FileCriteriaSearchActivity::make("SearchTask-w", fileNamePredicate(FileCriteriaNameOption::hasSuffix, ".mov"),
                                                   {}, {folder / "tree"}, nullptr);
    auto delegate = std::make_shared<RecordingDelegate>();
    search->setTaskDelegate(delegate);
    search->begin();
    search->cancel({});
    ASSERT_TRUE(waitForFinish(*delegate));
    EXPECT_EQ(search->status(), RunStatus::canceled);
    EXPECT_EQ(delegate->finishes(), 1);
    EXPECT_FLOAT_EQ(search->progress(), 1.0f);
}

// ---- agreement with GNU find on seeded random trees ----

std::set<std::string> runFind(const std::vector<std::string>& arguments) {
    std::vector<std::string> command{"find"};
    command.insert(command.end(), arguments.begin(), arguments.end());
    const auto found = testsupport::runTool(command);
    // EXPECT and not ASSERT, because a fatal assertion returns without a value and so works only
    // in functions returning void. After a failed run the output there is gets returned all the
    // same.
    EXPECT_TRUE(found.succeeded()) << found.describe();
    std::set<std::string> out;
    std::istringstream lines(found.standardOutput);
    for (std::string line; std::getline(lines, line);) out.insert(line);
    return out;
}

// Each tree comes from a fixed seed, and the same criterion goes to the search and to find; the
// two sets of paths must be equal. The picks share one generator, so adding or moving a pick
// changes the rest of the tree.
TEST(CriteriaSearch, AgreesWithGnuFindOnRandomTrees) {
    const char* syllables[] = {"clip", "a", "b", "ARRI", "mov", "x", "Take", "01"};
    const char* extensions[] = {".mov", ".MOV", ".txt", ".r3d", "", ".Mxf"};
    for (unsigned seed : {1u, 2u, 3u}) {
        SearchFolder folder;
        std::mt19937 random(seed);
        auto pick = [&](int n) { return static_cast<int>(random() % static_cast<unsigned>(n)); };
        std::vector<fs::path> folders{folder / "root"};
        fs::create_directories(folders[0]);
        const double base = 1700000000;
        for (int i = 0; i < 300; ++i) {
            fs::path parent = folders[static_cast<std::size_t>(pick(static_cast<int>(folders.size())))];
            // The running number makes each name unique, so no file replaces another.
            std::string name = std::string(syllables[pick(8)]) + syllables[pick(8)] + std::to_string(i);
            // About one item in five becomes a folder that later items may land in, so the tree
            // nests. The continue skips the dot and the time set below, so folders are never
            // hidden and keep the time of their last change.
            if (pick(5) == 0) {
                fs::create_directories(parent / name);
                folders.push_back(parent / name);
                continue;
            }
            if (pick(10) == 0) name = "." + name;
            name += extensions[pick(6)];
            auto file = parent / name;
            testsupport::writeFile(file, std::string(static_cast<std::size_t>(pick(5000)), 'z'));
            struct utimbuf times {};
            times.actime = times.modtime = static_cast<time_t>(base + pick(1000000));
            ::utime(file.c_str(), &times);
        }
        const std::string root = (folder / "root").string();
        // -mindepth 1 leaves out the root itself. A dot name is pruned and, because of -o, never
        // reaches the test, which agrees with the search leaving hidden items out.
        const std::vector<std::string> prune{root, "-mindepth", "1", "-name", ".*", "-prune", "-o"};
        auto withPrune = [&](std::vector<std::string> test) {
            std::vector<std::string> args = prune;
            args.insert(args.end(), test.begin(), test.end());
            // This -print belongs to the right side of -o. Without it find would print for the
            // whole expression, in which -prune is true, and the pruned dot names would show up.
            args.push_back("-print");
            return args;
        };
        // find's -newermt and +N mean strictly more, while the search compares with >=, so the
        // limits below are moved by one: a file at exactly base + 500000 is newer than base +
        // 499999, and 2500 bytes is above 2499. In the same way -101c takes up to 100 bytes. For
        // the date this works because the files get whole seconds.
        const Date after = Date::fromUnixSeconds(base + 500000);
        // -iname ignores case, as the search's name criteria do, and -type f keeps folders out of
        // the size tests, since a size criterion is expected to match files only.
        struct Case {
            const char* what;
            Predicate predicate;
            std::vector<std::string> find;
        } cases[] = {
            {"name contains", fileNamePredicate(FileCriteriaNameOption::contains, "clip"), withPrune({"-iname", "*clip*"})},
            {"name prefix", fileNamePredicate(FileCriteriaNameOption::hasPrefix, "take"), withPrune({"-iname", "take*"})},
            {"name suffix", fileNamePredicate(FileCriteriaNameOption::hasSuffix, ".mov"), withPrune({"-iname", "*.mov"})},
            {"name matches", fileNamePredicate(FileCriteriaNameOption::matches, "arria7.mov"), withPrune({"-iname", "arria7.mov"})},
            {"size at least", fileSizePredicate(FileCriteriaSizeComparisonOption::greaterThanOrEqual, 2500),
             withPrune({"-type", "f", "-size", "+2499c"})},
            {"size at most", fileSizePredicate(FileCriteriaSizeComparisonOption::lessThanOrEqual, 100),
             withPrune({"-type", "f", "-size", "-101c"})},
            {"modified after", modificationDatePredicate(FileCriteriaSizeComparisonOption::greaterThanOrEqual, after),
             withPrune({"-newermt", "@" + std::to_string(static_cast<long long>(base + 500000 - 1))})},
            {"kind movie by extension, any case", fileNamePredicate(FileCriteriaNameOption::hasSuffix, ".mov"),
             withPrune({"-iname", "*.mov"})},
            {"and of name and size",
             Predicate::andPredicate({fileNamePredicate(FileCriteriaNameOption::contains, "a"),
                                      fileSizePredicate(FileCriteriaSizeComparisonOption::greaterThanOrEqual, 1000)}),
             withPrune({"-iname", "*a*", "-type", "f", "-size", "+999c"})},
        };
        for (const auto& c : cases) {
            auto search = FileCriteriaSearchActivity::make("SearchTask-f", c.predicate, {}, {folder / "root"}, nullptr);
            auto delegate = std::make_shared<RecordingDelegate>();
            search->setTaskDelegate(delegate);
            search->begin();
            ASSERT_TRUE(waitForFinish(*delegate));
            EXPECT_EQ(asSet(search->urlsPassingAllParameters()), runFind(c.find)) << c.what << " seed " << seed;
        }
    }
}

}  // namespace
}  // namespace sumwise
