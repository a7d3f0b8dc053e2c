// The comparison builder: which activities the two sides give, in which
// order, and how each compares under the compare settings.

#include <gtest/gtest.h>

#include <map>
#include <set>

#include "CompareTestSupport.hpp"
#include "compare/FileSystemDirectoryCommonFilesActivity.hpp"
#include "compare/FileSystemDirectoryEqualsComparisonActivity.hpp"
#include "compare/FileSystemMultiFileComparisonActivity.hpp"
#include "compare/FileSystemSingleFileComparisonActivity.hpp"
#include "locate/FileSystemDirectoryContainsDirectoryActivity.hpp"
#include "locate/FileSystemFileLocationComparisonActivity.hpp"
#include "tabs/compare/ComparisonBuilder.hpp"

namespace sumwise {
namespace {

namespace fs = std::filesystem;
using testing::CompareTempDir;
using Prefs = SumwisePreferences;

// Names an activity by its dynamic type so that results can be compared as plain strings. A null
// pointer fails every cast and comes out as "other", which matches no expected kind.
std::string kindOf(const std::shared_ptr<SumwiseActivity>& a) {
    if (std::dynamic_pointer_cast<FileSystemSingleFileComparisonActivity>(a)) return "single";
    if (std::dynamic_pointer_cast<FileSystemMultiFileComparisonActivity>(a)) return "multi";
    if (std::dynamic_pointer_cast<FileSystemFileLocationComparisonActivity>(a)) return "location";
    if (std::dynamic_pointer_cast<FileSystemDirectoryEqualsComparisonActivity>(a)) return "equals";
    if (std::dynamic_pointer_cast<FileSystemDirectoryContainsDirectoryActivity>(a)) return "contains";
    if (std::dynamic_pointer_cast<FileSystemDirectoryCommonFilesActivity>(a)) return "common";
    return "other";
}

// Gives each test its own folder, settings store and set of items. Tests change the settings
// freely because SetUp makes new ones every time.
class ComparisonBuilderTest : public ::testing::Test {
protected:
    void SetUp() override {
        defaults = testing::makeCompareDefaults(dir.path());
        // Every file holds its own name as content, so the files all have the same size of 6 bytes
        // but differ in their bytes.
        for (const char* n : {"s1.mov", "s2.mov", "t1.mov", "t2.mov", "t3.mov"}) files[n] = dir.file(n, n);
        for (const char* n : {"SD1", "SD2", "TD1"}) files[n] = dir.folder(n);
    }
    std::vector<fs::path> items(const std::vector<std::string>& names) {
        std::vector<fs::path> out;
        // A name that SetUp did not create becomes a path in the folder with nothing behind it,
        // which is how the table gets its vanished gone.mov.
        for (const auto& n : names) out.push_back(files.count(n) ? files[n] : dir.path() / n);
        return out;
    }
    // Declared ahead of defaults, so it is destroyed after the settings store that was made with
    // its path.
    CompareTempDir dir;
    std::unique_ptr<outside::foundation::UserDefaults> defaults;
    std::map<std::string, fs::path> files;
};

TEST_F(ComparisonBuilderTest, SidesGiveTheActivitiesOfTheTableInOrder) {
    struct Case {
        std::vector<std::string> sources, targets, kinds;
    };
    // Files against files give one single or multi activity, source files against target folders a
    // location, and folders against folders an equals, in that order. One file on each side is
    // needed for single; 1 against 2 is already multi. Target files are looked for in source
    // folders only in the row where neither side has anything else: SD1 against t1.mov gives a
    // location, but adding TD1 to the targets gives equals alone.
    const std::vector<Case> cases{
        {{"s1.mov"}, {"t1.mov"}, {"single"}},
        {{"s1.mov"}, {"t1.mov", "t2.mov"}, {"multi"}},
        {{"s1.mov", "s2.mov"}, {"t1.mov"}, {"multi"}},
        {{"s1.mov"}, {"TD1"}, {"location"}},
        {{"s1.mov"}, {"t1.mov", "TD1"}, {"single", "location"}},
        {{"SD1"}, {"t1.mov"}, {"location"}},
        {{"SD1"}, {"TD1"}, {"equals"}},
        {{"SD1"}, {"t1.mov", "TD1"}, {"equals"}},
        {{"s1.mov", "SD1"}, {"t1.mov"}, {"single"}},
        {{"s1.mov", "SD1"}, {"TD1"}, {"location", "equals"}},
        {{"s1.mov", "SD1"}, {"t1.mov", "TD1"}, {"single", "location", "equals"}},
        {{"s1.mov", "s2.mov", "SD1"}, {"t1.mov", "t2.mov", "t3.mov", "TD1"}, {"multi", "location", "equals"}},
        // Vanished items are left out; a side with nothing left builds nothing.
        {{"gone.mov"}, {"t1.mov"}, {}},
        {{"s1.mov"}, {"gone.mov"}, {}},
        {{}, {"t1.mov"}, {}},
        {{"s1.mov", "gone.mov"}, {"t1.mov"}, {"single"}},
    };
    for (const auto& c : cases) {
        const auto built = ComparisonBuilder(*defaults).buildComparisons(items(c.sources), items(c.targets));
        std::vector<std::string> kinds;
        std::set<std::string> ids;
        for (const auto& a : built) {
            kinds.push_back(kindOf(a));
            ids.insert(a->uniqueActivityId());
            // Building only prepares the activities; none has been started when the builder
            // returns.
            EXPECT_EQ(a->status(), RunStatus::yetToBegin);
            EXPECT_EQ(a->activityType(), ActivityType::compare);
            // Searching backwards from position 0 can match only at the start, so this is a prefix
            // test.
            EXPECT_EQ(a->uniqueActivityId().rfind("ComparisonTask-", 0), 0U);
        }
        EXPECT_EQ(kinds, c.kinds) << ::testing::PrintToString(c.sources) << " vs " << ::testing::PrintToString(c.targets);
        // The set drops repeated ids, so equal sizes mean that no two activities share one.
        EXPECT_EQ(ids.size(), built.size()) << "every activity has its own id";
    }
}

// The roles follow the kind of item and not the side it came from: the folders are the sources
// here, yet they become the places to search. Two files and two folders still make one activity,
// not four.
TEST_F(ComparisonBuilderTest, FileLocationLooksForTheFileSideInTheFolderSide) {
    auto built = ComparisonBuilder(*defaults).buildComparisons(items({"SD1", "SD2"}), items({"t1.mov", "t2.mov"}));
    ASSERT_EQ(built.size(), 1U);
    auto location = std::dynamic_pointer_cast<FileSystemFileLocationComparisonActivity>(built[0]);
    ASSERT_TRUE(location);
    EXPECT_EQ(location->filesToLocate(), items({"t1.mov", "t2.mov"}));
    EXPECT_EQ(location->directoriesToSearch(), items({"SD1", "SD2"}));
}

TEST_F(ComparisonBuilderTest, SettingsChooseChecksumOrAttributesAlgorithmAndFolderKind) {
    // The file and folder settings differ on purpose, checksum on with algorithm 1 against
    // checksum off with algorithm 16, so each result shows which of the two groups was read.
    defaults->setBool(true, Prefs::kCompareByChecksum);
    defaults->setInteger(1, Prefs::kCompareChecksumAlgorithm);
    defaults->setBool(false, Prefs::kCompareDirectoriesByChecksum);
    defaults->setInteger(16, Prefs::kCompareDirectoriesChecksumAlgorithm);
    // One builder serves the whole test. It reads the settings on each make call, which the loop
    // at the end depends on when it changes the switches between calls.
    ComparisonBuilder builder(*defaults);

    auto single = std::dynamic_pointer_cast<FileSystemSingleFileComparisonActivity>(
        builder.makeSingleFileComparison(files["s1.mov"], files["t1.mov"]));
    ASSERT_TRUE(single);
    EXPECT_EQ(single->comparisonAlgorithms(), std::optional<std::vector<ChecksumType>>(std::vector<ChecksumType>{1}));
    EXPECT_EQ(single->firstFile(), files["s1.mov"]);
    EXPECT_EQ(single->secondFile(), files["t1.mov"]);

    auto multi = std::dynamic_pointer_cast<FileSystemMultiFileComparisonActivity>(
        builder.makeMultiFileComparison(items({"s1.mov"}), items({"t1.mov", "t2.mov"})));
    ASSERT_TRUE(multi);
    // The size attribute is set alongside the checksum, so a multi-file comparison carries both.
    EXPECT_EQ(multi->comparisonAttributes, FileEqualityAttributes::size);
    EXPECT_EQ(multi->checksumAlgorithms, std::optional<std::vector<ChecksumType>>(std::vector<ChecksumType>{1}));

    // Files against folders: the file switch, with the folder algorithm.
    auto location = std::dynamic_pointer_cast<FileSystemFileLocationComparisonActivity>(
        builder.makeFileLocationComparison(items({"s1.mov"}), items({"TD1"})));
    ASSERT_TRUE(location);
    // The result is 16 although the folder checksum switch is off, so only the algorithm comes
    // from the folder settings.
    EXPECT_EQ(location->checksumAlgorithms(), std::optional<std::vector<ChecksumType>>(std::vector<ChecksumType>{16}));

    // Folders against folders: the folder switch is off, so the folder attributes.
    auto equals = std::dynamic_pointer_cast<FileSystemDirectoryEqualsComparisonActivity>(
        builder.makeDirectoryComparison(items({"SD1"}), items({"TD1"})));
    ASSERT_TRUE(equals);
    // An empty optional, not an empty list, marks a comparison by attributes.
    EXPECT_FALSE(equals->checksumAlgorithms());
    EXPECT_EQ(equals->comparisonAttributes(), Prefs::enabledDirectoryEqualityAttributes(*defaults));

    struct KindCase {
        bool equalsOn, containsOn, contentsOn;
        const char* kind;
    };
    // Equals wins over contains, and contains over common files. With equals and contains both on
    // the result is equals, and with all three off it falls back to common files.
    for (const auto& k : std::vector<KindCase>{{true, true, false, "equals"},
                                               {true, false, true, "equals"},
                                               {false, true, false, "contains"},
                                               {false, false, true, "common"},
                                               {false, false, false, "common"}}) {
        // All three switches are written for every case, so nothing carries over from the one
        // before.
        defaults->setBool(k.equalsOn, Prefs::kDirectoryCompareEquals);
        defaults->setBool(k.containsOn, Prefs::kDirectoryCompareContains);
        defaults->setBool(k.contentsOn, Prefs::kDirectoryCompareFileContents);
        EXPECT_EQ(kindOf(builder.makeDirectoryComparison(items({"SD1"}), items({"TD1"}))), k.kind);
    }
}

TEST_F(ComparisonBuilderTest, AttributeBranchTakesTheEnabledAttributesEvenWhenNone) {
    defaults->setBool(false, Prefs::kCompareByChecksum);
    // Every file attribute is turned off, so that an empty set can be told apart from a default
    // put in its place.
    for (const char* key : {Prefs::kFileCompareByNameAttribute, Prefs::kFileCompareBySizeAttribute,
                            Prefs::kFileCompareByDateCreatedAttribute, Prefs::kFileCompareByDateModifiedAttribute})
        defaults->setBool(false, key);
    ComparisonBuilder builder(*defaults);
    auto single = std::dynamic_pointer_cast<FileSystemSingleFileComparisonActivity>(
        builder.makeSingleFileComparison(files["s1.mov"], files["t1.mov"]));
    ASSERT_TRUE(single);
    // The empty set is passed on as it is: no attribute is added and no checksum takes over.
    EXPECT_EQ(single->fileSystemAttributes(), FileEqualityAttributes(0));
    EXPECT_FALSE(single->comparisonAlgorithms());
    auto multi = std::dynamic_pointer_cast<FileSystemMultiFileComparisonActivity>(
        builder.makeMultiFileComparison(items({"s1.mov"}), items({"t1.mov", "t2.mov"})));
    EXPECT_EQ(multi->comparisonAttributes, FileEqualityAttributes(0));
    EXPECT_FALSE(multi->checksumAlgorithms);

    defaults->setBool(true, Prefs::kDirectoryCompareBySizeAttribute);
    defaults->setBool(false, Prefs::kDirectoryCompareByNameAttribute);
    auto location = std::dynamic_pointer_cast<FileSystemFileLocationComparisonActivity>(
        builder.makeFileLocationComparison(items({"s1.mov"}), items({"TD1"})));
    // The file switch is off, so a file location also goes without checksums, whatever the folder
    // attributes are.
    EXPECT_FALSE(location->checksumAlgorithms());
}

TEST_F(ComparisonBuilderTest, NegativeStoredAlgorithmReadsAsXxHash64) {
    defaults->setBool(true, Prefs::kCompareByChecksum);
    defaults->setInteger(-3, Prefs::kCompareChecksumAlgorithm);
    auto single = std::dynamic_pointer_cast<FileSystemSingleFileComparisonActivity>(
        ComparisonBuilder(*defaults).makeSingleFileComparison(files["s1.mov"], files["t1.mov"]));
    // The stored -3 is replaced by 2, the value of xxHash64, and does not reach the activity.
    EXPECT_EQ(single->comparisonAlgorithms(), std::optional<std::vector<ChecksumType>>(std::vector<ChecksumType>{2}));
}

}  // namespace
}  // namespace sumwise
