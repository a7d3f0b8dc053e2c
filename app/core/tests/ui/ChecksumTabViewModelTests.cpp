/*
 * Exercises the checksum tab's view model without a window, from its algorithm menu and the queue
 * of dropped paths to the three texts of a row. The selected algorithm is the shared state:
 * selectAlgorithmAtIndex turns a menu index into a stored algorithm value, and rowTexts uses that
 * value as the key into a node's checksumLookup. The queue rules are called as static functions,
 * so they are checked with no model at all.
 */
#include <gtest/gtest.h>

#include "tabs/checksum/ChecksumUtilityViewModel.hpp"

namespace sumwise::tabs {
namespace {

namespace fs = std::filesystem;

TEST(ChecksumTabViewModel, MenuTitlesAndStoredIndex) {
    ChecksumUtilityViewModel model;
    EXPECT_EQ(model.algorithmTitles(),
              (std::vector<std::string>{"xxHash64", "MD5", "SHA-1", "SHA-2 256", "SHA-2 512"}));
    EXPECT_EQ(model.selectedAlgorithm, 2u);
    // A stored index outside the menu falls back to the first entry.
    const struct {
        std::int64_t stored;
        std::size_t index;
    } cases[] = {{0, 0}, {3, 3}, {4, 4}, {5, 0}, {-1, 0}, {99, 0}};
    // What is stored here is a menu position, not an algorithm value: 3 stays 3, while choosing
    // index 3 below selects algorithm 16.
    for (const auto& c : cases) EXPECT_EQ(model.menuIndexForStoredIndex(c.stored), c.index) << c.stored;
}

TEST(ChecksumTabViewModel, AlgorithmChoice) {
    ChecksumUtilityViewModel model;
    EXPECT_FALSE(model.selectAlgorithmAtIndex(0)) << "already xxHash64";
    EXPECT_TRUE(model.selectAlgorithmAtIndex(3));
    EXPECT_EQ(model.selectedAlgorithm, 16u);
    EXPECT_FALSE(model.selectAlgorithmAtIndex(-1)) << "no selection changes nothing";
    EXPECT_FALSE(model.selectAlgorithmAtIndex(5));
    EXPECT_EQ(model.selectedAlgorithm, 16u);
}

TEST(ChecksumTabViewModel, QueueKeepsOnlyNewPathsComparedExactly) {
    const std::vector<fs::path> queued{"/card/Clip.mov", "/card/B"};
    // The paths clip.mov and Clip.mov differ only in case, so the first counts as new.
    EXPECT_EQ(ChecksumUtilityViewModel::urlsToQueue({"/card/clip.mov", "/card/Clip.mov", "/card/C"}, queued),
              (std::vector<fs::path>{"/card/clip.mov", "/card/C"}));
    EXPECT_EQ(ChecksumUtilityViewModel::urlsToQueue({"/x", "/x"}, {}), (std::vector<fs::path>{"/x", "/x"}))
        << "one drop's own URLs are not compared with each other";
    EXPECT_TRUE(ChecksumUtilityViewModel::urlsToQueue({"/card/B"}, queued).empty());
    EXPECT_TRUE(ChecksumUtilityViewModel::queueIsActionable(0, 2)) << "queued items can begin";
    EXPECT_TRUE(ChecksumUtilityViewModel::queueIsActionable(1, 0));
    EXPECT_FALSE(ChecksumUtilityViewModel::queueIsActionable(0, 0));
}

TEST(ChecksumTabViewModel, ByteCountTexts) {
    const struct {
        std::uint64_t bytes;
        const char* text;
    } cases[] = {{0, "Zero KB"},          {1, "1 byte"},          {999, "999 bytes"},     {1000, "1 KB"},
                 {1499, "1 KB"},          {12345, "12 KB"},       {1500000, "1.5 MB"},    {1000000, "1 MB"},
                 {2250000000ull, "2.25 GB"}, {999999, "1 MB"}};
    // Units are decimal and KB is rounded to whole numbers: 1499 gives 1 KB, and 999999 would
    // round to 1000 KB, so it moves up to 1 MB.
    for (const auto& c : cases) EXPECT_EQ(fileByteCountText(c.bytes), c.text) << c.bytes;
}

TEST(ChecksumTabViewModel, RowTextsFollowTheChosenAlgorithm) {
    ChecksumUtilityViewModel model;
    auto file = std::make_shared<ChecksumFileSystemTreeNode>("/no/such/file.mov");
    auto texts = model.rowTexts(*file);
    EXPECT_EQ(texts[0], "/no/such/file.mov");
    EXPECT_EQ(texts[1], "Unknown Size");
    EXPECT_EQ(texts[2], "Waiting...");
    file->setCachedFileSize(1500000);
    // Keys are algorithm values: 2 is the default xxHash64, 1 is the MD5 entry chosen below.
    file->checksumLookup[2] = "0123456789abcdef";
    file->checksumLookup[1] = "d41d8cd98f00b204e9800998ecf8427e";
    texts = model.rowTexts(*file);
    EXPECT_EQ(texts[1], "1.5 MB");
    EXPECT_EQ(texts[2], "0123456789abcdef");
    ASSERT_TRUE(model.selectAlgorithmAtIndex(1));
    EXPECT_EQ(model.rowTexts(*file)[2], "d41d8cd98f00b204e9800998ecf8427e");
    ASSERT_TRUE(model.selectAlgorithmAtIndex(2));
    EXPECT_EQ(model.rowTexts(*file)[2], "Waiting...") << "no SHA-1 stored";
}

}  // namespace
}  // namespace sumwise::tabs
