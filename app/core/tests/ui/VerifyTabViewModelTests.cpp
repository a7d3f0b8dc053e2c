#include <gtest/gtest.h>

#include "tabs/verify/VerifyFileViewModel.hpp"

namespace sumwise::tabs {
namespace {

namespace fs = std::filesystem;
using outside::Paperlyn::RPTVerificationFileEntry;

RPTVerificationFileEntryPtr entry(const std::string& path, std::uint32_t problems = 0) {
    auto e = std::make_shared<RPTVerificationFileEntry>();
    e->filePath = path;
    e->problemsWithMHLFileEntry = problems;
    return e;
}

TEST(VerifyTabViewModel, ListFilesByExtensionInAnyCase) {
    const struct {
        const char* path;
        bool accepted;
    } cases[] = {{"/c/A.mhl", true}, {"/c/A.MHL", true}, {"/c/x.md5", true},  {"/c/x.xxhash", true},
                 {"/c/x.sha", true}, {"/c/x.SHA256", true}, {"/c/x.sha512", true}, {"/c/x.txt", false},
                 {"/c/mhl", false},  {"/c/x.", false}, {"/c/x.sha1", true}, {"/c/x.XXH64", true},
                 {"/c/x.xxh128", true}, {"/c/x.xxh", true}};
    for (const auto& c : cases) EXPECT_EQ(isValidationFile(c.path), c.accepted) << c.path;
    EXPECT_EQ(firstValidationFile({"/a.txt", "/b.md5", "/c.mhl"}), fs::path("/b.md5"));
    EXPECT_TRUE(firstValidationFile({"/a.txt"}).empty());
}

TEST(VerifyTabViewModel, TheOpenDialogOffersEveryListKind) {
    const auto filters = validationFileDialogFilters();
    ASSERT_EQ(filters.size(), 4u);
    EXPECT_EQ(filters[0].rfind("Hash lists (", 0), 0u);
    for (const char* pattern : {"*.mhl", "*.MHL", "*.md5", "*.sha1", "*.sha256", "*.sha512", "*.xxhash", "*.xxh64",
                                "*.XXH64", "*.sha"})
        EXPECT_NE(filters[0].find(std::string(pattern) + " "), std::string::npos) << pattern;
    EXPECT_EQ(filters[1], "MHL files (*.mhl *.MHL)");
    EXPECT_EQ(filters[2].find("*.mhl"), std::string::npos);
    EXPECT_NE(filters[2].find("*.md5"), std::string::npos);
    EXPECT_EQ(filters[3], "All files (*)");
    // Every extension offered is one the tab takes when it is dropped or typed.
    for (const auto& extension : validationFileExtensions()) EXPECT_TRUE(isValidationFile("/c/list." + extension));
}

TEST(VerifyTabViewModel, LeavesSplitIntoFailedAndVerified) {
    auto root = std::make_shared<VerifyReportTreeNode>("/card");
    auto folder = std::make_shared<VerifyReportTreeNode>("clips", root);
    folder->fileEntry = entry("/card/clips", 4);  // a node with children is never a result
    auto good = std::make_shared<VerifyReportTreeNode>("a.mov", folder);
    good->fileEntry = entry("/card/clips/a.mov");
    auto bad = std::make_shared<VerifyReportTreeNode>("b.mov", folder);
    bad->fileEntry = entry("/card/clips/b.mov", 2);
    auto bare = std::make_shared<VerifyReportTreeNode>("c.mov", folder);
    auto unread = std::make_shared<VerifyReportTreeNode>("d.mov", folder);
    unread->fileEntry = entry("/card/clips/d.mov", outside::Paperlyn::kRPTVerificationFileErrorNotChecked);
    folder->setChildren({good, bad, bare, unread});
    root->setChildren({folder});
    const auto results = classifyVerificationResults({{"/card", root}});
    // A file the run never reached is neither failed nor verified.
    ASSERT_EQ(results.notChecked.size(), 1u);
    EXPECT_EQ(results.notChecked[0]->filePath, fs::path("/card/clips/d.mov"));
    ASSERT_EQ(results.failed.size(), 1u);
    EXPECT_EQ(results.failed[0]->filePath, fs::path("/card/clips/b.mov"));
    ASSERT_EQ(results.verified.size(), 1u);
    EXPECT_EQ(results.verified[0]->filePath, fs::path("/card/clips/a.mov"));
}

TEST(VerifyTabViewModel, DetailsTable) {
    EXPECT_EQ(groupedByteCountText(1234567), "1,234,567 bytes");
    EXPECT_EQ(groupedByteCountText(0), "0 bytes");
    EXPECT_EQ(groupedByteCountText(999), "999 bytes");

    struct Case {
        const char* name;
        bool present;
        std::optional<std::uint64_t> algorithm;
        std::optional<std::string> cached, current;
        const char* comparison;
        const char* disk;
        const char* calculated;
        bool checksumHidden;
    };
    const Case cases[] = {
        {"checksum, present", true, 2, "aa", "bb", "xxHash64 comparison", "20 bytes", "bb", false},
        {"checksum, gone", false, 1, "aa", "bb", "MD5 comparison", "File not found", "File not found", false},
        {"no calculated checksum", true, 2, "aa", std::nullopt, "File size comparison", "20 bytes", "", true},
        {"no algorithm", true, std::nullopt, "aa", "bb", "File size comparison", "20 bytes", "", true},
        {"unknown algorithm", true, 64, "aa", "bb", "Unknown checksum comparison", "20 bytes", "bb", false},
    };
    {
        VerifyFileViewControllerSelectedFileViewModel model;
        model.update(entry("/card/a.md5"), false, [](const fs::path&) { return true; });
        EXPECT_EQ(model.mhlSizeDescription, "N/A") << "checksum lists record no sizes";
        EXPECT_TRUE(listRecordsSizes("/c/A.MHL"));
        EXPECT_FALSE(listRecordsSizes("/c/a.md5"));
    }
    // Missing when the run looked: no size on disk, whatever is there now.
    for (const bool sizesListed : {true, false}) {
        VerifyFileViewControllerSelectedFileViewModel model;
        auto e = entry("/card/a.mov");
        e->cachedSize = 10;
        e->problemsWithMHLFileEntry = outside::Paperlyn::kRPTVerificationFileErrorFileMissing;
        model.update(e, sizesListed, [](const fs::path&) { return false; });
        EXPECT_EQ(model.diskSizeDescription, sizesListed ? "File no longer exists" : "N/A");
        EXPECT_EQ(model.mhlSizeDescription, sizesListed ? "10 bytes" : "N/A");
    }
    for (const auto& c : cases) {
        VerifyFileViewControllerSelectedFileViewModel model;
        auto e = entry("/card/a.mov");
        e->cachedSize = 10;
        e->currentSize = 20;
        e->wrappedChecksumAlgorithm = c.algorithm;
        e->cachedChecksum = c.cached;
        e->currentChecksum = c.current;
        model.update(e, true, [&](const fs::path&) { return c.present; });
        EXPECT_FALSE(model.hideMHLFileDetails) << c.name;
        EXPECT_EQ(model.selectedFilePath, "/card/a.mov") << c.name;
        EXPECT_EQ(model.mhlSizeDescription, "10 bytes") << c.name;
        EXPECT_EQ(model.diskSizeDescription, c.disk) << c.name;
        EXPECT_EQ(model.fileComparisonTypeDescription, c.comparison) << c.name;
        EXPECT_EQ(model.calculatedChecksum, c.calculated) << c.name;
        EXPECT_EQ(model.hideMHLFileChecksumDetails, c.checksumHidden) << c.name;
        model.clear();
        EXPECT_TRUE(model.hideMHLFileDetails);
        EXPECT_TRUE(model.selectedFilePath.empty());
        EXPECT_EQ(model.fileComparisonTypeDescription, c.comparison) << "kept by clear";
        model.update(nullptr, true, {});
        EXPECT_TRUE(model.hideMHLFileChecksumDetails);
        EXPECT_TRUE(model.mhlChecksum.empty());
    }
}

}  // namespace
}  // namespace sumwise::tabs
