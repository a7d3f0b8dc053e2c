// The comparison activities: delegate order, reports, folder fixtures, and
// saved forms read back through the decoders the history cache calls.

#include <cstdlib>
#include <ctime>
#include <fstream>

#include <gtest/gtest.h>
#include <unicode/locid.h>
#include <unicode/timezone.h>

#include "compare/ComparisonDecoders.hpp"
#include "compare/ComparisonReportText.hpp"
#include "compare/FileSystemComparisonActivityViewModel.hpp"
#include "compare/FileSystemDirectoryCommonFilesActivity.hpp"
#include "compare/FileSystemDirectoryEqualsComparisonActivity.hpp"
#include "compare/FileSystemMultiFileComparisonActivity.hpp"
#include "compare/FileSystemSingleFileComparisonActivity.hpp"
#include "compare/ParallelFileChecksummer.hpp"
#include "tests/compare/CompareTestSupport.hpp"
#include "trees/ChecksumTreeBuilder.hpp"
#include "trees/TreeWalkers.hpp"

namespace sumwise {
namespace {

namespace fs = std::filesystem;
namespace fnd = outside::foundation;
using testing::runToEnd;
using testing::TempFolder;
using testing::writeFile;

// Runs the comparison activities on small folders and checks what they show to the outside: the
// order of delegate calls, match levels and groups, CSV reports and saved forms. A typical test
// creates an activity and hands it to runToEnd, which sets a recording delegate, begins the run
// and blocks until the finish call; results are read after that. The cancel tests set the delegate
// and call begin themselves, because they have to act before or during the run. The status strings
// hold the enum's number as the delegate records it, so they must change together with the enum.
const std::string kRunning = "status:2";
const std::string kCanceled = "status:4";
const std::string kCompleted = "status:5";
const std::string kErrored = "status:6";

class FixedZone : public ::testing::Environment {
public:
    // The C library and ICU each keep a time zone of their own, so both are set; the expected
    // reports contain dates and times that hold for UTC.
    void SetUp() override {
        ::setenv("TZ", "UTC", 1);
        ::tzset();
        // adoptDefault takes ownership of the zone, so nothing here deletes it.
        icu::TimeZone::adoptDefault(icu::TimeZone::createTimeZone("UTC"));
        UErrorCode status = U_ZERO_ERROR;
        // Month first and a two-digit year, as in the expected 1/2/24, are the short form of the
        // US locale.
        icu::Locale::setDefault(icu::Locale("en_US"), status);
    }
};
// The variable exists so that its initializer registers the environment before RUN_ALL_TESTS.
// GoogleTest then owns the object and applies it to the whole test program, including tests linked
// in from other files.
const auto* const kZone = ::testing::AddGlobalTestEnvironment(new FixedZone);

TEST(ComparisonFamilyTest, DelegateOrderOfCompletionErrorAndCancel) {
    TempFolder folder;
    writeFile(folder / "a", "same");
    writeFile(folder / "b", "same");
    writeFile(folder / "c", "different");

    auto equal = FileSystemSingleFileComparisonActivity::create("id", folder / "a", folder / "b", std::vector<ChecksumType>{2});
    auto delegate = runToEnd(equal);
    EXPECT_EQ(delegate->foldedEvents(), (std::vector<std::string>{kRunning, "progress", kCompleted, "finish"}));
    EXPECT_EQ(equal->matchLevel(), MatchLevel::full);
    EXPECT_EQ(equal->progress(), 1.0f);
    EXPECT_TRUE(equal->beginDate().has_value());

    // Files with different contents end as errored, not completed, so that status does not by
    // itself mean that a file could not be read.
    auto differ = FileSystemSingleFileComparisonActivity::create("id", folder / "a", folder / "c", std::vector<ChecksumType>{2});
    delegate = runToEnd(differ);
    EXPECT_EQ(delegate->foldedEvents(), (std::vector<std::string>{kRunning, "progress", kErrored, "finish"}));
    EXPECT_EQ(differ->status(), RunStatus::errored);
    EXPECT_EQ(differ->matchLevel(), MatchLevel::unmatched);

    // Queued cancel before the run: the cancel stands and the end is reported once.
    auto canceled = FileSystemMultiFileComparisonActivity::create("id", {folder / "a"}, {folder / "b"});
    canceled->checksumAlgorithms = std::vector<ChecksumType>{2};
    auto cancelDelegate = std::make_shared<testing::RecordingDelegate>();
    // Set before cancel, so that events raised by the cancel are recorded as well. The begin that
    // follows must not report running: the expected list goes from progress straight to canceled.
    canceled->setTaskDelegate(cancelDelegate);
    bool completionCalled = false;
    canceled->cancel([&] { completionCalled = true; });
    canceled->begin();
    ASSERT_TRUE(cancelDelegate->waitForFinish());
    EXPECT_TRUE(completionCalled);
    EXPECT_EQ(cancelDelegate->foldedEvents(), (std::vector<std::string>{"progress", kCanceled, "finish"}));
    EXPECT_EQ(canceled->status(), RunStatus::canceled);
    EXPECT_EQ(canceled->matchLevel(), MatchLevel::unmatched);

    // Cancel of a completed activity changes nothing.
    std::atomic<bool> done{false};
    // done is atomic because the callback may arrive on another thread, and the loop waits for it
    // before the status is read.
    equal->cancel([&] { done = true; });
    while (!done) std::this_thread::yield();
    EXPECT_EQ(equal->status(), RunStatus::completed);

    // Flag-first cancel twice: the second completes at once.
    auto folders = FileSystemDirectoryEqualsComparisonActivity::create("id", {folder.path()}, {folder.path()},
                                                                        FileEqualityAttributes(1));
    // This activity never begins. The count is read right after the second call, so one completion
    // must have come by then; whether the first has come too is left open.
    std::atomic<int> completions{0};
    folders->cancel([&] { ++completions; });
    folders->cancel([&] { ++completions; });
    EXPECT_GE(completions.load(), 1);
}

TEST(ComparisonFamilyTest, CancelWhileRunningEndsCanceledOnce) {
    TempFolder folder;
    // Both sides get the same 1500 files in 30 folders, so a full run would find groups and their
    // absence below is due to the cancel.
    for (int i = 0; i < 1500; ++i) {
        writeFile(folder / ("src/d" + std::to_string(i % 30) + "/f" + std::to_string(i)), std::to_string(i % 97));
        writeFile(folder / ("dst/d" + std::to_string(i % 30) + "/f" + std::to_string(i)), std::to_string(i % 97));
    }
    auto activity = FileSystemDirectoryCommonFilesActivity::create("id", {folder / "src"}, {folder / "dst"},
                                                                   std::vector<ChecksumType>{2});
    auto delegate = std::make_shared<testing::RecordingDelegate>();
    // The cancel comes from inside the status call. The recorder has released its lock by then, so
    // events caused by the cancel can be recorded without a deadlock. The test for running keeps
    // the later canceled status from cancelling again.
    delegate->onStatus = [&](const std::shared_ptr<SumwiseActivity>& a) {
        if (a->status() == RunStatus::running) a->cancel({});
    };
    activity->setTaskDelegate(delegate);
    activity->begin();
    ASSERT_TRUE(delegate->waitForFinish());
    const auto events = delegate->foldedEvents();
    // Unlike a cancel before begin, running is reported first here. Folding merges progress
    // entries alone, so the count of finish is exact.
    EXPECT_EQ(events.front(), kRunning);
    EXPECT_EQ(events.back(), "finish");
    EXPECT_EQ(std::count(events.begin(), events.end(), "finish"), 1);
    EXPECT_EQ(activity->status(), RunStatus::canceled);
    EXPECT_EQ(activity->matchLevel(), MatchLevel::unmatched);
    // A canceled run offers no groups at all, not a partial list, yet its progress still ends at
    // 1.
    EXPECT_FALSE(activity->matchGroups().has_value());
    EXPECT_EQ(activity->progress(), 1.0f);
}

TEST(SingleFileReportTest, GoldenReportFromASavedComparison) {
    TempFolder folder;
    // Dates count seconds from the start of 2001 UTC: 700000000 is 2023-03-08 20:26:40, and
    // 700003600.5 prints as 21:26:40 with the half second dropped. The comma in the path forces
    // quotes in the report, and %20 has to come back as a space.
    const fnd::Json attributes = {
        {"url", "file:///cards/A001,take%202.mov"}, {"dateCreated", 700000000.0}, {"dateModified", 700003600.5},
        {"size", 3000000000ull}, {"checksumLookup", {2, "ef46db3751d8e999"}}, {"equalityAttributes", 9}};
    // The second file lacks a creation date and a checksum, which the report has to show as N/A in
    // both columns.
    fnd::Json second = attributes;
    second["url"] = "file:///backup/A001.mov";
    second["dateCreated"] = nullptr;
    second["checksumLookup"] = fnd::Json::array();
    // Status 5 is completed, as in kCompleted. Of the two algorithms, 2 gets the xxHash64 column
    // and 99 gets none.
    const fnd::Json saved = {{"encodedStatus", 5}, {"progress", 1.0}, {"activityId", "ComparisonTask-1.000000"},
                             {"beginDate", 700000000.0}, {"endDate", 700000001.0}, {"matchLevel", "full"},
                             {"firstFile", "file:///cards/A001,take%202.mov"}, {"secondFile", "file:///backup/A001.mov"},
                             {"firstFileAttributes", attributes}, {"secondFileAttributes", second},
                             {"areEqual", true}, {"equalityAttributes", nullptr}, {"algorithms", {2, 99}}};
    auto decoded = decodeComparisonActivity(saved);
    ASSERT_TRUE(decoded.ok());
    // The decoder returns a base pointer, so the cast checks that it chose the single-file class.
    auto activity = std::dynamic_pointer_cast<FileSystemSingleFileComparisonActivity>(decoded.value());
    ASSERT_TRUE(activity);
    auto written = activity->writeReport(folder / "report");
    ASSERT_TRUE(written);
    EXPECT_EQ(*written, folder / "report.csv");
    EXPECT_EQ(testing::readFile(*written),
              "Files Match\n"
              "Compared,contents (xxHash64 checksum)\n"
              "Path,Size,Date Created,Date Modified,xxHash64\n"
              "\"/cards/A001,take 2.mov\",3000000000,2023-03-08 20:26:40,2023-03-08 21:26:40,ef46db3751d8e999,\n"
              "/backup/A001.mov,3000000000,N/A,2023-03-08 21:26:40,N/A,\n");
    // The same target name a second time must not overwrite the first report; the new one gets the
    // suffix -2.
    auto again = activity->writeReport(folder / "report");
    ASSERT_TRUE(again);
    EXPECT_EQ(*again, folder / "report-2.csv");
}

TEST(SingleFileReportTest, SparseThreeGigabyteFilesByAttributes) {
    TempFolder folder;
    for (const char* name : {"big1", "big2"}) {
        // Sparse: the size is set, no block is written.
        std::ofstream(folder / name).close();
        std::filesystem::resize_file(folder / name, 3000000000);
        // Has to follow resize_file, which itself changes the modification time.
        testing::setModificationTime(folder / name, 1700000000);
    }
    // 1 | 4 asks for size and modification date. The rows then end after the date, with no
    // checksum column, and the report says that contents were not compared.
    auto activity = FileSystemSingleFileComparisonActivity::create("id", folder / "big1", folder / "big2",
                                                                   FileEqualityAttributes(1 | 4));
    runToEnd(activity);
    EXPECT_EQ(activity->status(), RunStatus::completed);
    auto written = activity->writeReport(folder / "r");
    ASSERT_TRUE(written);
    const std::string text = testing::readFile(*written);
    EXPECT_NE(text.find("/big1,3000000000,"), std::string::npos) << text;
    EXPECT_NE(text.find(",2023-11-14 22:13:20,\n"), std::string::npos) << text;
    EXPECT_NE(text.find("\nCompared,sizes and modification dates; contents not compared\n"), std::string::npos) << text;
}

TEST(MatchGroupReportTest, GoldenReportOfAMultiFileComparison) {
    TempFolder folder;
    const fs::path source = folder / "card/A,1.mov";
    const fs::path copy = folder / "backup/A1.mov";
    const fs::path lone = folder / "card/lone.mov";
    writeFile(source, std::string(5000, 'a'));
    writeFile(copy, std::string(5000, 'a'));
    writeFile(lone, "x");
    // 1704153600 is exactly midnight UTC, so in a zone west of it the report would print 1/1/24.
    // The zone set in FixedZone matters here.
    for (const auto& path : {source, copy, lone}) testing::setModificationTime(path, 1704153600);  // 2024-01-02

    auto activity = FileSystemMultiFileComparisonActivity::create("id", {source, lone}, {copy});
    activity->checksumAlgorithms = std::vector<ChecksumType>{2};
    runToEnd(activity);
    // The lone file has no copy, which lowers the level to partial. It gets no group in the
    // activity either, whereas groupMatchingFiles keeps an empty group for such a source.
    EXPECT_EQ(activity->matchLevel(), MatchLevel::partial);
    ASSERT_TRUE(activity->matchGroups());
    ASSERT_EQ(activity->matchGroups()->size(), 1u);

    // Creation times cannot be set by the test and may be missing on some file systems, so the
    // expected text is worked out from the file itself. The file must still exist when this is
    // called.
    auto created = [](const fs::path& path) {
        auto attributes = fnd::attributesOfItem(path, false);
        return attributes->creationDate ? reportShortDateText(*attributes->creationDate) : std::string();
    };
    auto written = activity->writeReport(folder / "groups");
    ASSERT_TRUE(written);
    // The source path is quoted because of the comma in A,1.mov, and a blank line closes the
    // group.
    EXPECT_EQ(testing::readFile(*written),
              "Compared,contents (xxHash64 checksum)\n"
              "Path,Source/Match,Size,Date Created,Date Modified\n"
              "\"" + source.string() + "\",Source,5000," + created(source) + ",1/2/24\n" +
                  copy.string() + ",Match,5000," + created(copy) + ",1/2/24\n\n");

    // The report looks at the disk when it is written: with the copy gone, its row keeps the path
    // and the role but loses size and dates.
    fs::remove(copy);
    auto vanished = activity->writeReport(folder / "groups");
    ASSERT_TRUE(vanished);
    EXPECT_EQ(*vanished, folder / "groups-2.csv");
    EXPECT_NE(testing::readFile(*vanished).find(copy.string() + ",Match,\n"), std::string::npos);

    // With nothing to compare against there are no groups to write, so writeReport returns nothing
    // and leaves no file behind.
    auto empty = FileSystemMultiFileComparisonActivity::create("id", {lone}, {});
    runToEnd(empty);
    EXPECT_FALSE(empty->writeReport(folder / "none"));
    EXPECT_FALSE(fs::exists(folder / "none.csv"));
}

// Two copies of a small card: dst is a renamed copy of src with hidden
// files of its own and one changed byte deep down in changed/.
class FolderFixture : public ::testing::Test {
protected:
    // GoogleTest builds a new fixture for each test, so files added or changed by one test do not
    // reach the next.
    void SetUp() override {
        for (const char* root : {"src", "renamed", "changed"}) {
            writeFile(folder / (std::string(root) + "/CLIP/A001.mov"), std::string(4096, 'm'));
            writeFile(folder / (std::string(root) + "/CLIP/sub/deep/A001.xml"), "<xml>payload</xml>");
            writeFile(folder / (std::string(root) + "/readme.txt"), "card");
        }
        // Hidden files exist in renamed alone. They must not affect a comparison with src, or the
        // full matches expected below would fail.
        writeFile(folder / "renamed/.hidden", "only here");
        writeFile(folder / "renamed/CLIP/._A001.mov", "apple double");
        // Replaces the file written in the loop. One letter changes and the length stays the same,
        // so a comparison by size cannot see it.
        writeFile(folder / "changed/CLIP/sub/deep/A001.xml", "<xml>paylOad</xml>");
    }
    TempFolder folder;
};

TEST_F(FolderFixture, DirectoryEqualsByChecksum) {
    struct Case {
        const char* name;
        std::vector<std::string> sources;
        std::vector<std::string> compares;
        MatchLevel expected;
    };
    // The best partner decides for each source, so one equal folder among two gives full. The
    // weakest source decides for the whole: src matches renamed fully, changed does so partly, and
    // the result is partial. Without compare folders the level is unmatched.
    const std::vector<Case> cases = {
        {"renamed copy with hidden files", {"src"}, {"renamed"}, MatchLevel::full},
        {"a changed byte deep in the tree", {"src"}, {"changed"}, MatchLevel::partial},
        {"one equal partner among two", {"src"}, {"changed", "renamed"}, MatchLevel::full},
        {"one source with a partial partner only", {"src", "changed"}, {"renamed"}, MatchLevel::partial},
        {"no compare folders", {"src"}, {}, MatchLevel::unmatched},
        {"the same folder on both sides", {"src"}, {"src"}, MatchLevel::full},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<fs::path> sources, compares;
        for (const auto& s : c.sources) sources.push_back(folder / s);
        for (const auto& s : c.compares) compares.push_back(folder / s);
        auto activity = FileSystemDirectoryEqualsComparisonActivity::create("id", sources, compares,
                                                                            std::vector<ChecksumType>{2});
        auto delegate = runToEnd(activity);
        EXPECT_EQ(activity->matchLevel(), c.expected);
        // There is one entry for each distinct source, even when no compare folder was given.
        EXPECT_EQ(activity->sourceToTargetsTreeAssociations().size(), std::set<std::string>(c.sources.begin(), c.sources.end()).size());
        for (float value : delegate->progressValues()) {
            EXPECT_GE(value, 0.0f);
            EXPECT_LE(value, 1.0f);
        }
    }
}

TEST_F(FolderFixture, DirectoryEqualsByAttributes) {
    struct Case {
        const char* name;
        std::int64_t attributes;
        std::string compare;
        MatchLevel expected;
    };
    // With set 0 nothing is compared, so even changed counts as full. Set 16 gives partial because
    // the top folders are called src and renamed while the names inside agree; set 1 looks at
    // sizes, which agree. 17 needs both and is held back by the name.
    const std::vector<Case> cases = {
        {"empty attribute set", 0, "changed", MatchLevel::full},
        {"name of a renamed copy", 16, "renamed", MatchLevel::partial},
        {"size of a renamed copy", 1, "renamed", MatchLevel::full},
        {"name and size", 17, "renamed", MatchLevel::partial},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto activity = FileSystemDirectoryEqualsComparisonActivity::create("id", {folder / "src"}, {folder / c.compare},
                                                                            FileEqualityAttributes(c.attributes));
        runToEnd(activity);
        EXPECT_EQ(activity->matchLevel(), c.expected);
    }
}

TEST_F(FolderFixture, FolderDigestsAgreeWithTheTreeBuilder) {
    auto parallel = std::make_shared<ChecksumFileSystemTreeNode>((folder / "src").native());
    buildFileSystemTree(parallel, true);
    std::vector<ChecksumFileSystemTreeNodePtr> nodes;
    std::vector<fs::path> files;
    // Node and path are added together, so index i means the same file in nodes, in files and in
    // the results copied back below.
    traverseFileNodes<ChecksumFileSystemTreeNode>(parallel, [&](const ChecksumFileSystemTreeNodePtr& node, bool&) {
        nodes.push_back(node);
        files.push_back(node->url());
    });
    auto results = ParallelFileChecksummer::checksumFiles(files, {1, 2}, nullptr, {});
    for (std::size_t i = 0; i < nodes.size(); ++i) nodes[i]->checksumLookup = results[i].checksums;
    // Folder digests are built from the digests below them, so the file nodes must be filled in
    // first.
    ParallelFileChecksummer::checksumFolders(parallel, {1, 2}, nullptr);

    ChecksumTreeBuilder builder(folder / "src", {1, 2});
    buildFileSystemTree(builder.rootNode, true);
    builder.postorderCalculateChecksumsForTreeRootedAtURL(builder.rootNode, {}, {});
    // Two empty lookups would be equal as well, so the builder's result must hold something before
    // the comparison means anything.
    ASSERT_FALSE(builder.rootNode->checksumLookup.empty());
    EXPECT_EQ(parallel->checksumLookup, builder.rootNode->checksumLookup);
}

TEST_F(FolderFixture, CommonFiles) {
    writeFile(folder / "other/x/copy-of-clip.bin", std::string(4096, 'm'));
    writeFile(folder / "other2/y/again.bin", std::string(4096, 'm'));
    writeFile(folder / "other/readme.md", "cart");  // same size as readme.txt, other bytes
    // other is listed twice and two algorithms are used, yet each copy must appear once: two
    // matches, not three or four.
    auto activity = FileSystemDirectoryCommonFilesActivity::create(
        "id", {folder / "src"}, {folder / "other", folder / "other2", folder / "other"}, std::vector<ChecksumType>{2, 1});
    auto delegate = runToEnd(activity);
    // Full although readme.txt and A001.xml have no copy in the compare folders; here one shared
    // file is enough, unlike in the multi-file comparison.
    EXPECT_EQ(activity->matchLevel(), MatchLevel::full);
    ASSERT_TRUE(activity->matchGroups());
    ASSERT_EQ(activity->matchGroups()->size(), 1u);
    const auto& group = activity->matchGroups()->front();
    EXPECT_EQ(group->sourceAttributes->url(), folder / "src/CLIP/A001.mov");
    EXPECT_EQ(group->matchingAttributes.size(), 2u) << "one group with the copies below two compare folders";
    for (float value : delegate->progressValues()) EXPECT_LE(value, 1.0f);

    // By attributes without size: the sizes still have to agree first.
    writeFile(folder / "named/readme.txt", "a longer text");
    testing::setModificationTime(folder / "named/readme.txt", 1700000000);
    testing::setModificationTime(folder / "src/readme.txt", 1700000000);
    // Name and modification time agree and size is not in the set, but the files have 4 and 13
    // bytes, so they are no pair.
    auto byName = FileSystemDirectoryCommonFilesActivity::create("id", {folder / "src"}, {folder / "named"},
                                                                 FileEqualityAttributes(16 | 4));
    runToEnd(byName);
    EXPECT_EQ(byName->matchLevel(), MatchLevel::unmatched);
    EXPECT_FALSE(byName->matchGroups());
    EXPECT_FALSE(byName->writeReport(folder / "none"));

    // Hidden files take no part.
    auto hidden = FileSystemDirectoryCommonFilesActivity::create("id", {folder / "renamed"}, {folder / "hiddenonly"},
                                                                 std::vector<ChecksumType>{2});
    // Written after create, which shows that the folder needs to exist just when the activity
    // runs. Its content equals renamed/.hidden, so a match would appear if hidden files were read.
    writeFile(folder / "hiddenonly/.copy", "only here");
    runToEnd(hidden);
    EXPECT_EQ(hidden->matchLevel(), MatchLevel::unmatched);
}

TEST(FolderLoopTest, SymlinkLoopEnds) {
    TempFolder folder;
    writeFile(folder / "a/file.bin", "data");
    // The link points back to its own parent, so a walk that followed it blindly would go down
    // a/loop/loop without end.
    fs::create_directory_symlink(folder / "a", folder / "a/loop");
    writeFile(folder / "b/file.bin", "data");
    fs::create_directory_symlink(folder / "b", folder / "b/loop");
    auto equals = FileSystemDirectoryEqualsComparisonActivity::create("id", {folder / "a"}, {folder / "b"},
                                                                      std::vector<ChecksumType>{2});
    runToEnd(equals);
    EXPECT_EQ(equals->status(), RunStatus::completed);
    auto common = FileSystemDirectoryCommonFilesActivity::create("id", {folder / "a"}, {folder / "b"},
                                                                 std::vector<ChecksumType>{2});
    runToEnd(common);
    EXPECT_EQ(common->matchLevel(), MatchLevel::full);
}

TEST(FolderInputTest, PlainFileWhereAFolderIsExpected) {
    TempFolder folder;
    // Same content as real/file, so equal bytes alone must not make a file and a folder a full
    // match. The run itself completes; which lower level it reports is left open.
    writeFile(folder / "notafolder", "x");
    writeFile(folder / "real/file", "x");
    auto activity = FileSystemDirectoryEqualsComparisonActivity::create("id", {folder / "notafolder"}, {folder / "real"},
                                                                        std::vector<ChecksumType>{2});
    runToEnd(activity);
    EXPECT_EQ(activity->status(), RunStatus::completed);
    EXPECT_NE(activity->matchLevel(), MatchLevel::full);
}

TEST_F(FolderFixture, SavedFormsReopenThroughTheDecoders) {
    auto equals = FileSystemDirectoryEqualsComparisonActivity::create("eq", {folder / "src"}, {folder / "renamed"},
                                                                      std::vector<ChecksumType>{2});
    runToEnd(equals);
    equals->setEndDate(fnd::Date::now());
    // Saving this kind can fail, so the result is checked before use; the other two kinds below
    // return their JSON directly.
    auto json = equals->toJson();
    ASSERT_TRUE(json.ok());
    auto reopened = decodeComparisonActivity(*json);
    ASSERT_TRUE(reopened.ok());
    auto back = std::dynamic_pointer_cast<FileSystemDirectoryEqualsComparisonActivity>(reopened.value());
    ASSERT_TRUE(back);
    EXPECT_EQ(back->matchLevel(), MatchLevel::full);
    ASSERT_EQ(back->sourceToTargetsTreeAssociations().size(), 1u);
    // The path leads to the first source, then its first compare folder, then the tree of that
    // pair, whose level must survive saving.
    EXPECT_EQ(back->sourceToTargetsTreeAssociations()[0].second[0].second->rootMatchLevel(), MatchLevel::full);

    auto contains = *json;
    // A contains search is decoded into the same class as an equals search and differs just in
    // searchType.
    contains["searchType"] = 1;
    auto asEquals = decodeComparisonActivity(contains);
    ASSERT_TRUE(asEquals.ok());
    EXPECT_EQ(std::dynamic_pointer_cast<FileSystemDirectoryEqualsComparisonActivity>(asEquals.value())->searchType(),
              DirectorySearchType::contains);

    auto common = FileSystemDirectoryCommonFilesActivity::create("cf", {folder / "src"}, {folder / "renamed"},
                                                                 std::vector<ChecksumType>{2});
    runToEnd(common);
    common->setEndDate(fnd::Date::now());
    auto commonBack = decodeComparisonActivity(common->toJson());
    ASSERT_TRUE(commonBack.ok());
    auto commonTyped = std::dynamic_pointer_cast<FileSystemDirectoryCommonFilesActivity>(commonBack.value());
    ASSERT_TRUE(commonTyped);
    // src and renamed share files, so both sides have groups and can be dereferenced.
    EXPECT_EQ(commonTyped->matchGroups()->size(), common->matchGroups()->size());

    auto multi = FileSystemMultiFileComparisonActivity::create("mf", {folder / "src/readme.txt"}, {folder / "renamed/readme.txt"});
    multi->comparisonAttributes = FileEqualityAttributes(1);
    runToEnd(multi);
    multi->setEndDate(fnd::Date::now());
    auto multiJson = multi->toJson();
    auto multiBack = decodeComparisonActivity(multiJson);
    ASSERT_TRUE(multiBack.ok());
    ASSERT_TRUE(std::dynamic_pointer_cast<FileSystemMultiFileComparisonActivity>(multiBack.value()));
    EXPECT_EQ(FileSystemComparisonActivityViewModel(multiBack.value()).sourceDescription, "1 file");

    struct Case {
        const char* name;
        const char* key;
        fnd::Json value;
        bool decodes;
    };
    // A null begin date, missing source files and an unknown status number are refused. A missing
    // match level or malformed groups still decode, so damage there does not cost the whole entry.
    const std::vector<Case> cases = {
        {"beginDate null", "beginDate", nullptr, false},
        {"no matchLevel", "matchLevel", fnd::Json(), true},
        {"no sourceFiles", "sourceFiles", fnd::Json(), false},
        {"bad status", "encodedStatus", 9, false},
        {"matchGroups malformed", "matchGroups", "x", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto changed = multiJson;
        // As in the attribute tests, an empty value removes the key unless the row's name contains
        // "null", so the wording of a name matters.
        if (c.value.is_null() && std::string(c.name).find("null") == std::string::npos) {
            changed.erase(c.key);
        } else {
            changed[c.key] = c.value;
        }
        auto decoded = FileSystemMultiFileComparisonActivity::fromJson(changed);
        EXPECT_EQ(decoded.ok(), c.decodes);
        // A missing level must read back as unmatched and not as some kind of match.
        if (decoded.ok() && std::string(c.key) == "matchLevel") {
            EXPECT_EQ((*decoded)->matchLevel(), MatchLevel::unmatched);
        }
    }
}

TEST(ViewModelTest, CountTexts) {
    // Nothing is run and the paths need not exist: the texts come from the number of paths given
    // to create.
    auto multi = FileSystemMultiFileComparisonActivity::create("id", {"/a"}, {});
    FileSystemComparisonActivityViewModel multiModel(multi);
    EXPECT_EQ(multiModel.sourceDescription, "1 file");
    // Zero takes the singular form, as one does; the plural is expected for two.
    EXPECT_EQ(multiModel.compareDescription, "0 file");
    auto folders = FileSystemDirectoryCommonFilesActivity::create("id", {"/a", "/b"}, {"/c"}, FileEqualityAttributes(1));
    FileSystemComparisonActivityViewModel folderModel(folders);
    EXPECT_EQ(folderModel.sourceDescription, "2 folders");
    EXPECT_EQ(folderModel.compareDescription, "1 folder");
    auto single = FileSystemSingleFileComparisonActivity::create("id", "/a", "/b", FileEqualityAttributes(1));
    EXPECT_EQ(FileSystemComparisonActivityViewModel(single).compareDescription, "1 file");
}

}  // namespace
}  // namespace sumwise
