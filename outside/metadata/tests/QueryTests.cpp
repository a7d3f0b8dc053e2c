// Queries over fixture trees: start and stop, the finish notification, scopes,
// hidden entries, links, overlapping scopes, unreadable scopes, result order.

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>

#include "TestSupport.hpp"
#include "Walker.hpp"
#include "outside/foundation/NotificationCenter.hpp"

using namespace outside::metadata;
using namespace metadata_test;
using Op = PredicateOperatorType;
using Opt = ComparisonPredicateOptions;

namespace {

// Looks only at the file name and ignores case, so "a00" finds both A001.mov and a003.mov.
Predicate nameContains(const char* text) {
    return Predicate::comparison(kMDItemFSName, Op::contains, std::string(text), Opt::caseInsensitive);
}

class QueryTree : public ::testing::Test {
protected:
    // Runs before each test, so every test gets a fresh tree. Order matters: create_directory and
    // create_symlink do not make parent folders, so the files under card and card/sub must be
    // written first.
    void SetUp() override {
        writeFile(dir / "card/A001.mov", 10);
        writeFile(dir / "card/sub/A002.MOV", 20);
        writeFile(dir / "card/sub/deeper/a003.mov", 30);
        writeFile(dir / "card/.hidden.mov", 1);
        writeFile(dir / "card/._A001.mov", 1);
        // This name is not hidden itself, only its folder is. It shows whether a search skips the
        // contents of hidden folders as well.
        writeFile(dir / "card/.cache/A004.mov", 1);
        writeFile(dir / "card/notes.txt", 5);
        // A folder with .mov in the middle of its name: it matches "contains", which shows that
        // folders are results too.
        fs::create_directory(dir / "card/empty.mov.d");
        fs::create_symlink(dir.path(), dir / "card/sub/loop");            // a loop back to the top
        fs::create_symlink(dir / "outside", dir / "card/link-out.mov");  // a link to a folder elsewhere
        writeFile(dir / "outside/B001.mov", 40);
    }
    // Expected paths are spelled from the temporary folder, so results must keep that spelling and
    // not a resolved one.
    std::string p(const std::string& rel) const { return (dir / rel).string(); }
    TemporaryFolder dir;
};

}  // namespace

// link-out.mov is a result because its own name matches, but B001.mov behind it must not appear.
// Following the loop link would bring the whole tree in again under longer paths.
TEST_F(QueryTree, FindsVisibleEntriesWithoutFollowingLinks) {
    const auto got = search(nameContains(".mov"), {SearchScope::folder(dir / "card")});
    const std::vector<std::string> expected = {p("card/A001.mov"), p("card/empty.mov.d"), p("card/link-out.mov"),
                                               p("card/sub/A002.MOV"), p("card/sub/deeper/a003.mov")};
    EXPECT_EQ(got, expected);
}

TEST_F(QueryTree, OverlappingScopesGiveEachPathOnceInScopeOrder) {
    // The scopes include one folder inside another, the same folder spelled with "..", and a file
    // already covered by card.
    const auto got = search(nameContains(".mov"),
                            {SearchScope::folder(dir / "outside"), SearchScope::folder(dir / "card/sub"),
                             SearchScope::folder(dir / "card"), SearchScope::folder(dir / "card/sub/../sub"),
                             SearchScope::folder(dir / "card/A001.mov")});
    // Results are grouped by scope in the given order and sorted by path within a group. card/sub
    // was listed before card, yet its files stand at their sorted place inside card, so a scope
    // contained in another forms no group of its own.
    const std::vector<std::string> expected = {p("outside/B001.mov"),   p("card/A001.mov"),
                                               p("card/empty.mov.d"),   p("card/link-out.mov"),
                                               p("card/sub/A002.MOV"),  p("card/sub/deeper/a003.mov")};
    EXPECT_EQ(got, expected);
}

// The file must still satisfy the predicate: "a001" matches it with case ignored, and "zzz" gives
// an empty result.
TEST_F(QueryTree, AScopeThatIsAFileIsItsOnlyCandidate) {
    EXPECT_EQ(search(nameContains("a001"), {SearchScope::folder(dir / "card/A001.mov")}),
              std::vector<std::string>{p("card/A001.mov")});
    EXPECT_TRUE(search(nameContains("zzz"), {SearchScope::folder(dir / "card/A001.mov")}).empty());
}

// The rule about hidden names applies to entries met below a scope, not to the folder the caller
// named.
TEST_F(QueryTree, AHiddenScopeFolderIsStillSearched) {
    EXPECT_EQ(search(nameContains("a004"), {SearchScope::folder(dir / "card/.cache")}),
              std::vector<std::string>{p("card/.cache/A004.mov")});
}

TEST_F(QueryTree, UnreadableScopesAreCountedAndTheRestIsSearched) {
    MetadataQuery query;
    query.setPredicate(nameContains("b001"));
    // A plain file where a folder is expected, and a folder that does not exist.
    query.setSearchScopes({SearchScope::folder(dir / "card/notes.txt/sub"), SearchScope::folder(dir / "missing"),
                           SearchScope::folder(dir / "outside")});
    runToEnd(query);
    EXPECT_EQ(resultPaths(query), std::vector<std::string>{p("outside/B001.mov")});
    // Both failures count, the path that runs through a file as well as the missing folder, and
    // neither ends the query.
    EXPECT_EQ(query.statistics().unreadableFolders, 2u);
}

TEST_F(QueryTree, NameOnlyQueriesReadNoStatusAndSizesDo) {
    MetadataQuery names;
    names.setPredicate(nameContains("a00"));
    names.setSearchScopes({SearchScope::folder(dir.path())});
    runToEnd(names);
    // The matches are A001.mov, A002.MOV and a003.mov. The hidden copies and A004.mov in the
    // hidden folder are not counted.
    EXPECT_EQ(names.resultCount(), 3u);
    // A name is known from the folder listing, so a query on names alone has no need of a file's
    // status.
    EXPECT_EQ(names.statistics().statusReads, 0u);

    MetadataQuery sizes;
    // The name test can reject an entry without its status, so the size is needed only for the
    // three entries that pass. Their sizes are 10, 20 and 30, and "at least 20" keeps two.
    sizes.setPredicate(Predicate::andPredicate(
        {nameContains("a00"), Predicate::comparison(kMDItemFSSize, Op::greaterThanOrEqualTo, std::string("20"))}));
    sizes.setSearchScopes({SearchScope::folder(dir.path())});
    runToEnd(sizes);
    EXPECT_EQ(resultPaths(sizes), (std::vector<std::string>{p("card/sub/A002.MOV"), p("card/sub/deeper/a003.mov")}));
    EXPECT_EQ(sizes.statistics().statusReads, 3u);  // only the three names that passed
}

TEST_F(QueryTree, StartRefusesIncompleteOrRepeatedQueries) {
    MetadataQuery noPredicate;
    noPredicate.setSearchScopes({SearchScope::folder(dir.path())});
    EXPECT_FALSE(noPredicate.start());

    MetadataQuery noScope;
    noScope.setPredicate(nameContains("a"));
    EXPECT_FALSE(noScope.start());

    MetadataQuery unknown;
    unknown.setPredicate(Predicate::comparison("kMDItemWhatever", Op::equalTo, std::string("a")));
    unknown.setSearchScopes({SearchScope::folder(dir.path())});
    EXPECT_FALSE(unknown.start());
    // The error text must contain the attribute, so that a caller can tell which one was not
    // accepted.
    EXPECT_NE(unknown.lastError().find("kMDItemWhatever"), std::string::npos);

    MetadataQuery twice;
    twice.setPredicate(nameContains("a"));
    twice.setSearchScopes({SearchScope::folder(dir.path())});
    runToEnd(twice);
    // A query that has finished cannot be started again, even with its settings unchanged.
    EXPECT_FALSE(twice.start());
}

TEST_F(QueryTree, FinishIsPostedOnTheMainQueueForThisQueryOnly) {
    auto& center = outside::foundation::NotificationCenter::defaultCenter();
    auto& main = outside::foundation::MainQueue::shared();
    MetadataQuery query, other;
    std::atomic<int> ours{0}, onMain{0};
    // The observer is bound to one query's notification object and registered before start, so it
    // cannot miss the finish and must not hear the other query's.
    auto token = center.addObserver(kMetadataQueryDidFinishGatheringNotification, query.notificationObject(),
                                    [&](const outside::foundation::Notification&) {
                                        ++ours;
                                        if (main.isMainThread()) ++onMain;
                                        // Results are complete and in order when the notification arrives.
                                        EXPECT_EQ(query.resultCount(), 3u);
                                    });
    query.setPredicate(nameContains("a00"));
    query.setSearchScopes({SearchScope::folder(dir.path())});
    other.setPredicate(nameContains("a00"));
    other.setSearchScopes({SearchScope::folder(dir.path())});
    ASSERT_TRUE(other.start());
    ASSERT_TRUE(query.start());
    // Keeps serving the main queue until both queries are done. Waiting for the other one matters,
    // because its finish is what could wrongly reach this observer. Five minutes is only an upper
    // limit.
    ASSERT_TRUE(main.runUntil([&] { return ours.load() == 1 && !other.isGathering(); }, std::chrono::minutes(5)));
    // Delivers whatever is still queued, so a second or misdirected notification would raise the
    // count before it is checked.
    main.drain();
    center.removeObserver(token);
    EXPECT_EQ(ours.load(), 1);
    EXPECT_EQ(onMain.load(), 1);
    query.stop();  // after gathering: results stay
    EXPECT_EQ(query.resultCount(), 3u);
}

TEST_F(QueryTree, HomeScopeIsHomeAndUnknownScopesAddNothing) {
    const char* saved = std::getenv("HOME");
    // The value is copied because the pointer from getenv may become invalid once setenv changes
    // the variable. Afterwards the pointer serves only to tell whether HOME was set at all.
    const std::string savedHome = saved ? saved : "";
    ::setenv("HOME", (dir / "outside").c_str(), 1);
    // HOME is changed just before the search, so the named scope has to be resolved when the query
    // is set up or run. The unknown name must neither fail the query nor add results.
    const auto got = search(nameContains(".mov"), {SearchScope::named("KMDQUERYSCOPEHOME"), SearchScope::named("nowhere")});
    // The environment belongs to the whole process, so it is put back before the result is
    // checked.
    if (saved) ::setenv("HOME", savedHome.c_str(), 1); else ::unsetenv("HOME");
    EXPECT_EQ(got, std::vector<std::string>{p("outside/B001.mov")});
}

TEST(QueryStop, StopMidWalkEndsEarlyWithoutFinishing) {
    TemporaryFolder dir;
    for (int a = 0; a < 40; ++a)
        for (int b = 0; b < 40; ++b) fs::create_directories(dir / ("d" + std::to_string(a) + "/e" + std::to_string(b)));
    MetadataQuery full;
    full.setPredicate(Predicate::truePredicate());
    full.setSearchScopes({SearchScope::folder(dir.path())});
    runToEnd(full);
    // 40 outer folders plus 40 * 40 inner ones make 1640 entries, which is 40 * 41. This complete
    // run is the reference for the stopped one.
    ASSERT_EQ(full.resultCount(), 40u * 41u);

    auto& center = outside::foundation::NotificationCenter::defaultCenter();
    MetadataQuery query;
    std::atomic<int> finished{0};
    auto token = center.addObserver(kMetadataQueryDidFinishGatheringNotification, query.notificationObject(),
                                    [&](const outside::foundation::Notification&) { ++finished; });
    query.setPredicate(Predicate::truePredicate());
    query.setSearchScopes({SearchScope::folder(dir.path())});
    query.setThreadCount(1);
    ASSERT_TRUE(query.start());
    query.stop();
    // If the walk had posted a finish, it would be delivered here and counted, so the zero below
    // covers queued notifications too.
    outside::foundation::MainQueue::shared().drain();
    center.removeObserver(token);
    EXPECT_TRUE(query.isStopped());
    EXPECT_FALSE(query.isGathering());
    EXPECT_EQ(finished.load(), 0);
    // How far the walk came depends on timing, so only an upper bound can be checked. It may have
    // found nothing.
    EXPECT_LE(query.resultCount(), full.resultCount());
    const auto all = resultPaths(full);
    // Partial results must be real ones. binary_search needs sorted input, which holds because
    // results from a single scope come in path order.
    for (const auto& item : query.results()) EXPECT_TRUE(std::binary_search(all.begin(), all.end(), item.path()));
    // Destroying a running query stops it too.
    auto another = std::make_unique<MetadataQuery>();
    another->setPredicate(Predicate::truePredicate());
    another->setSearchScopes({SearchScope::folder(dir.path())});
    ASSERT_TRUE(another->start());
    another.reset();
    // Runs anything the destroyed query may have left on the main queue, so that a callback into
    // the dead object would show up here.
    outside::foundation::MainQueue::shared().drain();
}

TEST(QueryOrder, ResultsDoNotDependOnThreadCount) {
    TemporaryFolder dir;
    // Files x0 to x19 are spread over seven subfolders by b % 7, which gives the threads many
    // small folders to share.
    for (int a = 0; a < 30; ++a)
        for (int b = 0; b < 20; ++b) writeFile(dir / ("f" + std::to_string(a) + "/g" + std::to_string(b % 7) + "/x" + std::to_string(b)), 1);
    const auto one = search(nameContains("x1"), {SearchScope::folder(dir.path())}, 1);
    const auto many = search(nameContains("x1"), {SearchScope::folder(dir.path())}, 8);
    EXPECT_EQ(one, many);
    EXPECT_TRUE(std::is_sorted(one.begin(), one.end()));
    // In each of the 30 folders "x1" matches x1 and x10 to x19, which is 11 names, so 330 in all.
    EXPECT_EQ(one.size(), 30u * 11u);
}

TEST(QuerySort, SortDescriptorsOrderResults) {
    TemporaryFolder dir;
    writeFile(dir / "a.bin", 30);
    writeFile(dir / "b.bin", 10);
    writeFile(dir / "c.bin", 20);
    MetadataQuery query;
    query.setPredicate(Predicate::comparison(kMDItemFSName, Op::endsWith, std::string(".bin")));
    query.setSearchScopes({SearchScope::folder(dir.path())});
    // The flag false means descending, as the expected sizes 30, 20, 10 show. That order is a, c,
    // b, which differs from path order, so an ignored descriptor would be noticed.
    query.setSortDescriptors({{kMDItemFSSize, false}});
    runToEnd(query);
    EXPECT_EQ(resultPaths(query), (std::vector<std::string>{(dir / "a.bin").string(), (dir / "c.bin").string(),
                                                            (dir / "b.bin").string()}));
    const auto size = query.resultAtIndex(0).valueForAttribute(kMDItemFSSize);
    ASSERT_TRUE(size.has_value());
    // The size comes back as a 64-bit integer. std::get throws if the value is held as any other
    // type.
    EXPECT_EQ(std::get<std::int64_t>(*size), 30);
    EXPECT_EQ(std::get<std::string>(*query.resultAtIndex(0).valueForAttribute(kMDItemPath)), (dir / "a.bin").string());
}

TEST(MountTable, ParsesMountInfoAndClassifiesFileSystems) {
    // The fifth field is the mount point, and the type is the first word after the lone dash.
    // Optional fields such as shared:5 may stand before the dash, so the type has no fixed
    // position. \040 is the octal escape for a space. The malformed last line must be skipped
    // without spoiling the others.
    const auto table = outside::metadata::detail::MountTable::parse(
        "22 1 0:21 / /proc rw,nosuid - proc proc rw\n"
        "30 1 8:1 / / rw - ext4 /dev/sda1 rw\n"
        "40 30 0:50 / /mnt/my\\040share rw - cifs //srv/share rw\n"
        "41 30 0:51 / /net/home rw shared:5 - nfs4 srv:/home rw\n"
        "garbage line\n");
    EXPECT_EQ(table.typeByMountPoint.at("/proc"), "proc");
    EXPECT_EQ(table.typeByMountPoint.at("/mnt/my share"), "cifs");
    // Only the cifs and nfs4 entries count as network mounts. The proc and ext4 ones do not.
    EXPECT_EQ(table.networkMountPoints(), (std::vector<std::string>{"/mnt/my share", "/net/home"}));
    EXPECT_TRUE(outside::metadata::detail::MountTable::isPseudoType("sysfs"));
    EXPECT_FALSE(outside::metadata::detail::MountTable::isPseudoType("ext4"));
}

TEST(NetworkFileSystems, AreNotEnteredAtAnyDepthBelowALocalScope) {
    // The mount table is injected: the nested folders are marked as network
    // mounts without being mounted.
    TemporaryFolder dir;
    writeFile(dir / "local/A001.mov", 1);
    writeFile(dir / "local/net/N001.mov", 1);
    writeFile(dir / "local/a/b/net/N002.mov", 1);
    writeFile(dir / "local/a/b/kept/K001.mov", 1);
    // The table is keyed by full path, so its keys are built from the same string that is passed
    // to walk as the root. Resolving links first gives both sides one spelling.
    const std::string root = fs::canonical(dir.path() / "local").string();
    detail::MountTable mounts;
    mounts.typeByMountPoint[root + "/net"] = "nfs4";
    mounts.typeByMountPoint[root + "/a/b/net"] = "cifs";
    auto predicate = compilePredicate(nameContains(".mov"));
    ASSERT_TRUE(predicate.ok());
    // The same tree and table are walked both ways, so the flag alone accounts for the difference
    // in results.
    for (const bool exclude : {true, false}) {
        SCOPED_TRACE(exclude ? "network excluded" : "network included");
        std::atomic<bool> stop{false};
        detail::WalkCounters counters;
        const auto hits = detail::walk({detail::WalkRoot{root, 0, exclude}}, predicate.value(), mounts, 2, stop, counters);
        std::vector<std::string> names;
        for (const auto& hit : hits) names.push_back(fs::path(hit.path).filename().string());
        // Two threads do the walk and only the set of names matters here, so the names are sorted
        // before they are compared.
        std::sort(names.begin(), names.end());
        if (exclude) {
            EXPECT_EQ(names, (std::vector<std::string>{"A001.mov", "K001.mov"}));
            // Counts mount points that were not entered, not the files below them: one directly
            // under the root and one three levels down.
            EXPECT_EQ(counters.skippedFileSystems.load(), 2u);
        } else {
            EXPECT_EQ(names, (std::vector<std::string>{"A001.mov", "K001.mov", "N001.mov", "N002.mov"}));
            EXPECT_EQ(counters.skippedFileSystems.load(), 0u);
        }
    }
}

TEST(PseudoFileSystems, AreNotEntered) {
    // /proc is a pseudo file system on every Linux machine this runs on.
    MetadataQuery query;
    query.setPredicate(Predicate::truePredicate());
    query.setSearchScopes({SearchScope::folder("/proc")});
    runToEnd(query);
    // The predicate accepts everything, so an empty result means that nothing below /proc was
    // listed, and that naming it as a scope does not lift the rule. It counts as one skipped file
    // system.
    EXPECT_EQ(query.resultCount(), 0u);
    EXPECT_EQ(query.statistics().skippedFileSystems, 1u);
}
