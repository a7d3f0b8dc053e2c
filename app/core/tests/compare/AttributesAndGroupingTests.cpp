// File attributes, their saved form, and the grouping engine.

#include <gtest/gtest.h>

#include "compare/FileComparisonAttributes.hpp"
#include "compare/FileComparisonAttributesGroup.hpp"
#include "compare/FileMatchGrouping.hpp"
#include "tests/compare/CompareTestSupport.hpp"

namespace sumwise {
namespace {

namespace fs = std::filesystem;
namespace fnd = outside::foundation;
using testing::TempFolder;
using testing::writeFile;

// Exercises three layers: how two sets of file attributes differ, how they are saved and read
// back, and how files are grouped by attributes or checksums. The attribute tests either put fixed
// values into FileComparisonAttributes through its cache, built by fixedAttributes, or let it read
// real files in a TempFolder. The grouping tests write small files, call groupMatchingFiles or
// checksumAttributes, and check names, digests and progress reports. Attribute sets are plain bit
// numbers throughout, and a creation date that is not given stays unknown, which the comparison
// treats differently from a date that agrees.
fnd::FileAttributes fixedAttributes(std::uint64_t size, double modified, std::optional<double> created) {
    fnd::FileAttributes attributes;
    attributes.type = fnd::FileType::regular;
    attributes.size = size;
    attributes.modificationDate = fnd::Date::fromReferenceSeconds(modified);
    if (created) attributes.creationDate = fnd::Date::fromReferenceSeconds(*created);
    return attributes;
}

// One row: the receiver's bit set, both sides' cached attributes, checksums and names, and the
// bits expected to differ. As the rows show, 1 is size, 2 creation date, 4 modification date, 8
// checksum and 16 name, so a set of 7 asks for size and both dates.
struct DifferencesCase {
    const char* name;
    std::int64_t receiverSet;
    std::optional<fnd::FileAttributes> mine;
    std::optional<fnd::FileAttributes> theirs;
    std::map<ChecksumType, std::string> myChecksums;
    std::map<ChecksumType, std::string> theirChecksums;
    std::string myName;
    std::string theirName;
    std::int64_t expected;
};

TEST(FileComparisonAttributesTest, DifferencesTable) {
    TempFolder folder;
    const auto a = fixedAttributes(10, 100, 50);
    const auto bigger = fixedAttributes(11, 100, 50);
    const auto noBirth = fixedAttributes(10, 100, std::nullopt);
    const auto later = fixedAttributes(10, 100.5, 50);
    // A value unknown on both sides still counts as a difference, so two missing sizes give 1.
    // Among checksums just the algorithms held by both sides decide, and "ff" equals "FF". Letter
    // case matters in names, while the composed and decomposed forms of one accented letter are
    // equal. With set 1 the differing date and name are left out and the result is 0.
    const std::vector<DifferencesCase> cases = {
        {"all equal", 31, a, a, {{2, "ab"}}, {{2, "AB"}}, "x.mov", "x.mov", 0},
        {"size differs", 7, a, bigger, {}, {}, "x", "x", 1},
        {"both sizes unknown", 1, std::nullopt, std::nullopt, {}, {}, "x", "x", 1},
        {"both creation dates unknown", 2, noBirth, noBirth, {}, {}, "x", "x", 2},
        {"modification differs by half a second", 4, a, later, {}, {}, "x", "x", 4},
        {"checksum wanted, none held", 8, a, a, {}, {{2, "ab"}}, "x", "x", 8},
        {"no common algorithm", 8, a, a, {{1, "aa"}}, {{2, "aa"}}, "x", "x", 8},
        {"only the common algorithm decides", 8, a, a, {{1, "00"}, {2, "ff"}}, {{2, "FF"}}, "x", "x", 0},
        {"checksum differs", 8, a, a, {{2, "fe"}}, {{2, "ff"}}, "x", "x", 8},
        {"name differs in case only", 16, a, a, {}, {}, "Clip.MOV", "clip.mov", 16},
        {"composed and decomposed name", 16, a, a, {}, {}, "caf\xc3\xa9", "cafe\xcc\x81", 0},
        {"receiver's set only", 1, a, later, {}, {}, "x", "y", 0},
        {"empty set", 0, std::nullopt, std::nullopt, {}, {}, "x", "y", 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The subfolders 1 and 2 keep the two paths apart when both names are equal. No file is
        // written there, so sizes and dates have to come from the cached values set below.
        FileComparisonAttributes mine(folder / ("1/" + c.myName));
        FileComparisonAttributes theirs(folder / ("2/" + c.theirName));
        mine.cachedFileSystemAttributes = c.mine;
        theirs.cachedFileSystemAttributes = c.theirs;
        mine.checksumLookup = c.myChecksums;
        theirs.checksumLookup = c.theirChecksums;
        mine.equalityAttributes = FileEqualityAttributes(c.receiverSet);
        EXPECT_EQ(mine.differences(theirs).rawValue(), c.expected);
    }
}

TEST(FileComparisonAttributesTest, SameFileOnlyWhenTheSameItem) {
    TempFolder folder;
    // Needs a file system that tells names apart by case; elsewhere the second write would land in
    // the first file and both objects would name one item.
    writeFile(folder / "Clip.MOV", "one");
    writeFile(folder / "clip.mov", "two!");
    FileComparisonAttributes upper(folder / "Clip.MOV");
    FileComparisonAttributes lower(folder / "clip.mov");
    FileComparisonAttributes again(folder / "Clip.MOV");
    EXPECT_FALSE(upper.isEquivalent(lower)) << "two files whose names differ in case are two files";
    EXPECT_TRUE(upper.isEquivalent(again));
    FileComparisonAttributes missingA(folder / "gone");
    FileComparisonAttributes missingB(folder / "gone");
    EXPECT_TRUE(missingA.isEquivalent(missingB)) << "the same path is the same file even when unreadable";
}

TEST(FileComparisonAttributesTest, FreshObjectsReadTheDiskDecodedOnesKeepTheirValues) {
    TempFolder folder;
    const fs::path file = folder / "a.bin";
    writeFile(file, "12345");
    FileComparisonAttributes fresh(file);
    EXPECT_EQ(fresh.size(), 5u);
    // Saved while the file has 5 bytes. After the next write the disk says 7, so the two sources
    // can be told apart: fresh follows the disk, the decoded object keeps 5.
    auto saved = fresh.toJson();
    writeFile(file, "1234567");
    EXPECT_EQ(fresh.size(), 7u);
    auto decoded = FileComparisonAttributes::fromJson(saved);
    ASSERT_TRUE(decoded.ok());
    EXPECT_EQ((*decoded)->size(), 5u);
    EXPECT_TRUE((*decoded)->shouldCacheAttributes);

    // An unknown saved value is filled from the disk once, and then kept.
    saved["size"] = nullptr;
    auto filled = FileComparisonAttributes::fromJson(saved);
    ASSERT_TRUE(filled.ok());
    EXPECT_EQ((*filled)->size(), 7u);
    // Cutting the file to 1 byte shows that the 7 was stored in the object and is not read again.
    writeFile(file, "1");
    EXPECT_EQ((*filled)->size(), 7u);
}

TEST(FileComparisonAttributesTest, SavedFormRequiredAndOptionalKeys) {
    FileComparisonAttributes object("/nowhere/clip.mov");
    // 3000000000 is above the signed 32-bit limit of 2147483647, so a size forced into an int
    // would show. Nothing exists at this path, so the creation date checked after decoding must
    // come from the saved form.
    object.cachedFileSystemAttributes = fixedAttributes(3000000000ull, 700000000, 600000000);
    object.checksumLookup = {{2, "0123456789abcdef"}, {1, "d41d8cd98f00b204e9800998ecf8427e"}};
    object.equalityAttributes = FileEqualityAttributes(9);
    const auto json = object.toJson();
    EXPECT_EQ(json["url"], "file:///nowhere/clip.mov");
    EXPECT_EQ(json["size"], 3000000000ull);
    EXPECT_EQ(json["equalityAttributes"], 9);

    auto back = FileComparisonAttributes::fromJson(json);
    ASSERT_TRUE(back.ok());
    EXPECT_EQ((*back)->url(), fs::path("/nowhere/clip.mov"));
    EXPECT_EQ((*back)->checksumLookup, object.checksumLookup);
    EXPECT_EQ((*back)->dateCreated(), fnd::Date::fromReferenceSeconds(600000000));

    struct Case {
        const char* name;
        const char* key;
        fnd::Json value;
        bool decodes;
    };
    // Each row spoils one key of a form that decodes. The url and the equality attributes are
    // required and must be well formed; the other keys tried here may be missing, null or odd
    // without failing the object.
    const std::vector<Case> cases = {
        {"no url", "url", fnd::Json(), false},
        {"url not a file URL", "url", "http://host/x", false},
        {"no equality attributes", "equalityAttributes", fnd::Json(), false},
        {"equality attributes a text", "equalityAttributes", "7", false},
        {"no checksum lookup", "checksumLookup", fnd::Json(), true},
        {"odd checksum lookup", "checksumLookup", fnd::Json::array({2}), true},
        {"size a text", "size", "12", true},
        {"date created null", "dateCreated", nullptr, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto changed = json;
        // An empty Json value means that the key is removed. A row with "null" in its name stores
        // a real null instead, so renaming a row can change what it tests.
        if (c.value.is_null() && std::string(c.name).find("null") == std::string::npos) {
            changed.erase(c.key);
        } else {
            changed[c.key] = c.value;
        }
        EXPECT_EQ(FileComparisonAttributes::fromJson(changed).ok(), c.decodes);
    }
    fnd::Json group = {{"sourceAttributes", json}, {"matchingAttributes", fnd::Json::array({json})}};
    auto decodedGroup = FileComparisonAttributesGroup::fromJson(group);
    ASSERT_TRUE(decodedGroup.ok());
    EXPECT_EQ((*decodedGroup)->matchingAttributes.size(), 1u);
    group.erase("matchingAttributes");
    EXPECT_FALSE(FileComparisonAttributesGroup::fromJson(group).ok());
}

// The grouping edge cases, one fixture: a.bin and b.bin equal, c.bin other.
TEST(FileMatchGroupingTest, EdgeCases) {
    TempFolder folder;
    const fs::path a = folder / "src/a.bin", a2 = folder / "src/a2.bin", b = folder / "dst/b.bin",
                   c = folder / "dst/c.bin", cSrc = folder / "src/c.bin";
    // a, a2 and b hold the same 10 bytes, c has 5 and cSrc has 7. The two files named c.bin
    // therefore never pair up.
    writeFile(a, "same bytes");
    writeFile(a2, "same bytes");
    writeFile(b, "same bytes");
    writeFile(c, "other");
    writeFile(cSrc, "unique!");
    for (const auto& path : {a, a2, b, c, cSrc}) testing::setModificationTime(path, 1700000000);

    using Paths = std::vector<fs::path>;
    using Algorithms = std::optional<std::vector<ChecksumType>>;
    struct Case {
        const char* name;
        Paths sources;
        Paths targets;
        // Chooses the branch: no value compares by attributes, a list compares by checksum, and an
        // empty list still counts as a list.
        Algorithms algorithms;
        std::int64_t attributes;
        // per group: source file name and match names
        std::vector<std::pair<std::string, std::vector<std::string>>> expected;
    };
    const std::vector<ChecksumType> xx{2};
    const std::vector<ChecksumType> two{1, 2};
    // A source without a copy keeps a group with no matches, and of two equal sources the first
    // heads the group while the second is not listed. Set 8 in the attribute branch pairs nothing,
    // as no checksum is known there. Two algorithms list b.bin twice, once for each.
    const std::vector<Case> cases = {
        {"nothing by attributes", {}, {}, std::nullopt, 1, {}},
        {"nothing by checksum", {}, {}, xx, 8, {}},
        {"only targets give no group", {}, {b, c}, xx, 8, {}},
        {"source without a copy keeps its group", {cSrc}, {b}, xx, 8, {{"c.bin", {}}}},
        {"two equal sources, first heads", {a, a2}, {b}, std::nullopt, 1, {{"a.bin", {"b.bin"}}}},
        {"same file as source and target", {a}, {a}, std::nullopt, 1, {{"a.bin", {"a.bin"}}}},
        {"checksum set in attribute branch", {a}, {b}, std::nullopt, 8, {{"a.bin", {}}}},
        {"two algorithms give two matches", {a}, {b}, two, 8, {{"a.bin", {"b.bin", "b.bin"}}}},
        {"empty algorithm list groups nothing", {a}, {b}, std::vector<ChecksumType>{}, 8, {}},
        {"size only pairs the equal-sized", {a, cSrc}, {b, c}, std::nullopt, 1, {{"a.bin", {"b.bin"}}, {"c.bin", {}}}},
    };
    for (const auto& c_ : cases) {
        SCOPED_TRACE(c_.name);
        int reports = 0;
        // -1 is outside the allowed range, so a final 1 proves that the callback ran, even for
        // empty inputs.
        float last = -1;
        auto groups = groupMatchingFiles(c_.sources, c_.targets, c_.algorithms, FileEqualityAttributes(c_.attributes),
                                         false, [&](float fraction, bool&) {
                                             ++reports;
                                             EXPECT_GE(fraction, 0.0f);
                                             EXPECT_LE(fraction, 1.0f);
                                             last = fraction;
                                         });
        // A mismatch ends the test here, because the loop uses i for both lists.
        ASSERT_EQ(groups.size(), c_.expected.size());
        for (std::size_t i = 0; i < groups.size(); ++i) {
            EXPECT_EQ(groups[i]->sourceAttributes->url().filename(), c_.expected[i].first);
            std::vector<std::string> names;
            for (const auto& match : groups[i]->matchingAttributes) names.push_back(match->url().filename());
            EXPECT_EQ(names, c_.expected[i].second);
        }
        // Asks whether a list was given, not whether it has entries, so the empty list must report
        // 1 too.
        if (c_.algorithms) {
            EXPECT_EQ(last, 1.0f) << "the checksum branch always ends with 1";
        } else {
            EXPECT_EQ(reports, 0);
        }
    }
}

TEST(FileMatchGroupingTest, StoppedPassesGiveNoMatch) {
    TempFolder folder;
    writeFile(folder / "a", std::string(100000, 'x'));
    writeFile(folder / "b", std::string(100000, 'x'));
    // Both files hold the same bytes and would match in a full pass; the stop at the first report
    // prevents it. The number of groups is left open.
    auto groups = groupMatchingFiles({folder / "a"}, {folder / "b"}, std::vector<ChecksumType>{2},
                                     FileEqualityAttributes::checksum, false, [](float, bool& stop) { stop = true; });
    for (const auto& group : groups) EXPECT_TRUE(group->matchingAttributes.empty());
}

TEST(FileMatchGroupingTest, ChecksumAttributesOnlyWhenSizesLeaveItOpen) {
    TempFolder folder;
    writeFile(folder / "a", "abc");
    writeFile(folder / "b", "abcd");
    writeFile(folder / "c", "abc");
    const std::string oracle = testing::toolDigest("xxhsum -H1", folder / "a");
    // Sizes 3 and 4 already settle the question, so no checksum is taken and the set stays at 1.
    // With true in the next call it becomes 9, size plus checksum, in spite of that.
    auto differentSizes = checksumAttributes({folder / "a", folder / "b"}, {2}, false, {});
    EXPECT_EQ(differentSizes[0]->equalityAttributes.rawValue(), 1);
    EXPECT_TRUE(differentSizes[0]->checksumLookup.empty());
    auto forced = checksumAttributes({folder / "a", folder / "b"}, {2}, true, {});
    EXPECT_EQ(forced[1]->equalityAttributes.rawValue(), 9);
    auto same = checksumAttributes({folder / "a", folder / "c"}, {2}, false, {});
    EXPECT_EQ(same[0]->checksumLookup[2], oracle);
    EXPECT_TRUE(same[0]->isEquivalent(*same[1]));
    // After a stop both objects fall back to size alone with an empty lookup, so an unfinished
    // digest cannot be taken for a result.
    auto stopped = checksumAttributes({folder / "a", folder / "c"}, {2}, false, [](float, bool& stop) { stop = true; });
    EXPECT_EQ(stopped[0]->equalityAttributes.rawValue(), 1);
    EXPECT_EQ(stopped[1]->equalityAttributes.rawValue(), 1);
    EXPECT_TRUE(stopped[0]->checksumLookup.empty());
}

}  // namespace
}  // namespace sumwise
