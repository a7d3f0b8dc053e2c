// The stats folder: where it is, how it is made, what a listing holds and what a
// removal may touch.

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <set>

#include "TestSupport.hpp"
#include "outside/foundation/Log.hpp"
#include "tallyline/JobStatsManager.hpp"

namespace tallyline {
namespace {

namespace fs = std::filesystem;

using outside::foundation::log::Capture;
using outside::foundation::log::Level;
using testing::writeFile;

// Exercises the folder functions of JobStatsManager on a real file system below the fixture's
// temporary root. Paths come from the running application's platform id, so tests swap the
// application to move the folder, and put files, links or subfolders in the way to see what is
// refused. Failures are checked twice, by the returned value and by the number of logged errors.
// Since newStatsFile only proposes a path, tests write the file themselves whenever they need a
// record to exist.
class StatsFolderTest : public testing::StatsEnvironment {};

TEST_F(StatsFolderTest, FirstCallCreatesTheWholePathAndLaterCallsChangeNothing) {
    // Starting with nothing below the root proves that the call makes the parent folders too.
    ASSERT_FALSE(fs::exists(root() / "data"));
    auto dir = JobStatsManager::statsDir();
    ASSERT_TRUE(dir.has_value());
    EXPECT_EQ(*dir, expectedStatsDir());
    EXPECT_EQ(expectedStatsDir().parent_path().filename(), "6");  // Sumwise's platform id
    EXPECT_TRUE(fs::is_directory(*dir));
    // The marker file shows that a second call takes the existing folder as it is and does not
    // make it anew.
    writeFile(*dir / "keep.txt", "x");
    EXPECT_EQ(JobStatsManager::statsDir(), dir);
    EXPECT_TRUE(fs::exists(*dir / "keep.txt"));
}

TEST_F(StatsFolderTest, ApplicationsKeepTheirRecordsApart) {
    // A negative id is used as it stands and gives a folder named "-12".
    useApplication(std::make_shared<outside::QuillonApp::QuillonApplication>(-12));
    auto negative = JobStatsManager::statsDir();
    ASSERT_TRUE(negative.has_value());
    EXPECT_EQ(negative->parent_path().filename(), "-12");
    useApplication(std::make_shared<outside::QuillonApp::ReelforgeApplication>());
    auto reelforge = JobStatsManager::statsDir();
    ASSERT_TRUE(reelforge.has_value());
    EXPECT_NE(*reelforge, *negative);
}

TEST_F(StatsFolderTest, FileInTheWayGivesNoFolderListingOrNewFile) {
    for (int depth : {0, 1}) {  // "Stats" itself, then the platform-id folder
        SCOPED_TRACE(depth);
        // Clears the blocker of the previous round, which would otherwise keep the next parent
        // folder from being made.
        fs::remove_all(root() / "data");
        fs::path blocker = depth == 0 ? expectedStatsDir() : expectedStatsDir().parent_path();
        fs::create_directories(blocker.parent_path());
        writeFile(blocker, "in the way");
        Capture capture;
        EXPECT_FALSE(JobStatsManager::statsDir().has_value());
        EXPECT_FALSE(JobStatsManager::newStatsFile().has_value());
        EXPECT_FALSE(JobStatsManager::existingStatsFiles().has_value());
        // Each of the three calls tries to make the folder and logs its own failure, hence 3. The
        // new-file and listing calls then add one message each about what they could not do.
        EXPECT_EQ(capture.count(Level::error, "error caught while trying to create directory at "), 3u);
        EXPECT_EQ(capture.count(Level::error, "could not determine directory for a new stats file. stat will not be harvested."), 1u);
        EXPECT_EQ(capture.count(Level::error, "could not determine local stats directory to gather existing stats files."), 1u);
        // The file in the way must be neither replaced nor changed.
        EXPECT_EQ(testing::readFile(blocker), "in the way");
    }
}

TEST_F(StatsFolderTest, NoRunningApplicationGivesNoFolder) {
    // Without an application there is no platform id to build the path from; the result is empty
    // with exactly one logged error.
    useApplication(nullptr);
    Capture capture;
    EXPECT_FALSE(JobStatsManager::statsDir().has_value());
    EXPECT_EQ(capture.count(Level::error), 1u);
}

TEST_F(StatsFolderTest, NewFilesAreFreshUpperCaseUuidNamesThatDoNotExistYet) {
    auto first = JobStatsManager::newStatsFile();
    auto second = JobStatsManager::newStatsFile();
    ASSERT_TRUE(first && second);
    EXPECT_NE(*first, *second);
    // Groups of 8, 4, 4, 4 and 12 upper-case hexadecimal digits, then ".stat".
    auto isUuidRecordName = [](const std::string& name) {
        // Five is the length of ".stat". The size test has to come first, or the subtraction would
        // wrap for shorter names and substr would throw.
        if (name.size() < 5 || name.substr(name.size() - 5) != ".stat") return false;
        std::vector<std::size_t> groups;
        std::size_t length = 0;
        for (char c : name.substr(0, name.size() - 5)) {
            // A dash closes the current group. For 0A1B2C3D-0000-4000-8000-00000000000A the
            // lengths collected are 8, 4, 4, 4 and, after the loop, 12.
            if (c == '-') {
                groups.push_back(length);
                length = 0;
            } else if (std::isxdigit(static_cast<unsigned char>(c)) && !std::islower(static_cast<unsigned char>(c))) {
                // isxdigit also accepts a to f, so lower case is excluded separately. The casts
                // are needed because a negative char is undefined input for these functions.
                ++length;
            } else {
                return false;
            }
        }
        // No dash follows the last group, so it is added here.
        groups.push_back(length);
        return groups == std::vector<std::size_t>{8, 4, 4, 4, 12};
    };
    for (const auto& file : {*first, *second}) {
        EXPECT_EQ(file.parent_path(), expectedStatsDir());
        EXPECT_TRUE(isUuidRecordName(file.filename().string())) << file;
        // The library's own name check must accept what the library generates, or trashStat would
        // later refuse the file.
        EXPECT_TRUE(JobStatsManager::isStatsFileName(file.filename().string()));
        EXPECT_FALSE(fs::exists(file));
    }
}

TEST_F(StatsFolderTest, ListingHoldsEveryEntryHiddenAndFoldersIncluded) {
    auto dir = JobStatsManager::statsDir();
    ASSERT_TRUE(dir);
    auto empty = JobStatsManager::existingStatsFiles();
    ASSERT_TRUE(empty.has_value());
    // An empty folder gives an empty list, which differs from the missing value returned when
    // there is no folder.
    EXPECT_TRUE(empty->empty());

    std::set<fs::path> made;
    for (int i = 0; i < 2; ++i) {
        fs::path record = *JobStatsManager::newStatsFile();
        writeFile(record, "{}");
        made.insert(record);
    }
    writeFile(*dir / "notes.txt", "other");
    writeFile(*dir / ".hidden", "");
    fs::create_directory(*dir / "sub");
    // Must not appear in the listing: the subfolder is listed but not entered.
    writeFile(*dir / "sub" / "inner.stat", "{}");
    made.insert({*dir / "notes.txt", *dir / ".hidden", *dir / "sub"});

    auto listing = JobStatsManager::existingStatsFiles();
    ASSERT_TRUE(listing.has_value());
    EXPECT_EQ(std::set<fs::path>(listing->begin(), listing->end()), made);
    // The set above would hide an entry listed twice. Two records, two other files and one folder
    // make 5.
    EXPECT_EQ(listing->size(), 5u);
}

TEST_F(StatsFolderTest, TrashRemovesOnlyRecordFilesDirectlyInsideTheFolder) {
    auto dir = JobStatsManager::statsDir();
    ASSERT_TRUE(dir);
    testing::TemporaryFolder outside;
    fs::path outsideRecord = outside.path() / "0A1B2C3D-0000-4000-8000-00000000000A.stat";
    writeFile(outsideRecord, "{}");
    fs::create_directory(outside.path() / "target");
    writeFile(outside.path() / "target" / "precious", "keep");

    auto record = *JobStatsManager::newStatsFile();
    writeFile(record, "{}");
    // The links and the folder below all have valid record names, so the name alone cannot be what
    // protects them.
    fs::path linkToFolder = *dir / "0A1B2C3D-0000-4000-8000-00000000000B.stat";
    fs::create_directory_symlink(outside.path() / "target", linkToFolder);
    fs::path linkToFile = *dir / "0A1B2C3D-0000-4000-8000-00000000000C.stat";
    fs::create_symlink(outsideRecord, linkToFile);
    fs::path folderLikeRecord = *dir / "0A1B2C3D-0000-4000-8000-00000000000D.stat";
    fs::create_directory(folderLikeRecord);
    writeFile(folderLikeRecord / "x", "x");
    writeFile(*dir / "notes.txt", "other");

    Capture capture;
    struct Case {
        fs::path path;
        bool removed;
    };
    // The order matters: the first case removes the record and the last one asks for the same file
    // again by another spelling of its path.
    const std::vector<Case> cases = {
        {record, true},
        {outsideRecord, false},                               // not inside the folder
        {linkToFolder / "precious", false},                   // through a link out of the folder
        {*dir / ".." / "Stats" / "notes.txt", false},         // not a record file
        {linkToFile, false},                                  // a link, however named
        {folderLikeRecord, false},                            // a folder, however named
        {*dir / "." / fs::path(record).filename(), false},           // already gone: logged
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path.string());
        // symlink_status looks at the link itself. A plain exists would follow it and report on
        // the target instead.
        bool existed = fs::exists(fs::symlink_status(c.path));
        JobStatsManager::trashStat(c.path);
        // Counts as removed only if the entry was there before, so the last case, already gone,
        // gives false.
        EXPECT_EQ(existed && !fs::exists(fs::symlink_status(c.path)), c.removed);
    }
    // Besides the links themselves, whatever they point to must be untouched.
    EXPECT_TRUE(fs::exists(outsideRecord));
    EXPECT_EQ(testing::readFile(outside.path() / "target" / "precious"), "keep");
    EXPECT_TRUE(fs::is_symlink(linkToFolder));
    EXPECT_TRUE(fs::is_symlink(linkToFile));
    EXPECT_TRUE(fs::exists(folderLikeRecord / "x"));
    EXPECT_TRUE(fs::exists(*dir / "notes.txt"));
    // Each of the six refused cases logs exactly one error, and the successful first one logs
    // none.
    EXPECT_EQ(capture.count(Level::error), cases.size() - 1);
}

TEST_F(StatsFolderTest, TrashOfAMissingRecordLogsAndReturns) {
    auto file = *JobStatsManager::newStatsFile();
    Capture capture;
    JobStatsManager::trashStat(file);
    // The message names the full path, so a log reader can tell which record was left over.
    EXPECT_EQ(capture.count(Level::error, "error attempting to trash stat at " + file.string() + ". error: "), 1u);
}

TEST(StatsFileNameTest, OnlyTheLibrarysOwnNamesCount) {
    struct Case {
        const char* name;
        bool ok;
    };
    // Most refused names differ from the good one in a single respect. The one with a leading dot
    // has a digit fewer at the end and the one without its first dash has a zero there, so both
    // keep the right length and only a check of each position catches them.
    for (const Case& c : std::vector<Case>{{"0A1B2C3D-0000-4000-8000-00000000000A.stat", true},
                                           {"0a1b2c3d-0000-4000-8000-00000000000a.stat", false},
                                           {"0A1B2C3D-0000-4000-8000-00000000000A.json", false},
                                           {"0A1B2C3D-0000-4000-8000-00000000000A.stat.tmp", false},
                                           {".0A1B2C3D-0000-4000-8000-00000000000.stat", false},
                                           {"0A1B2C3D00000-4000-8000-00000000000A.stat", false},
                                           {"G0000000-0000-4000-8000-00000000000A.stat", false},
                                           {".stat", false},
                                           {"", false}}) {
        EXPECT_EQ(JobStatsManager::isStatsFileName(c.name), c.ok) << c.name;
    }
}

}  // namespace
}  // namespace tallyline
