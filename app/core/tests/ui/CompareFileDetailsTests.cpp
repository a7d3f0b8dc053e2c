// The rows of the file details pane, the byte-count text and the row height.

#include <gtest/gtest.h>

#include "CompareTestSupport.hpp"
#include "tabs/compare/FileDetailsViewModel.hpp"

namespace sumwise {
namespace {

using testing::CompareTempDir;

// Keeps the rows in their order, so comparing the result with a list checks both which rows exist
// and where they stand.
std::vector<std::string> labels(const FileSystemFileDetailsViewModel& m) {
    std::vector<std::string> out;
    for (const auto& r : m.viewModels) out.push_back(r.at(kFileDetailsLabelKey));
    return out;
}
std::string valueOf(const FileSystemFileDetailsViewModel& m, const std::string& label) {
    for (const auto& r : m.viewModels)
        if (r.at(kFileDetailsLabelKey) == label) return r.at(kFileDetailsValueKey);
    return "<none>";
}

TEST(CompareFileDetails, RowsFollowWhatIsKnownOfTheFile) {
    CompareTempDir dir;
    // The file really holds 1536 bytes, the same count that is put into the cached attributes
    // below.
    const auto path = dir.file("a/clip.mov", std::string(1536, 'x'));
    struct Case {
        std::map<ChecksumType, std::string> checksums;
        bool created;
        std::vector<std::string> rows;
        std::string type, value;
    };
    // Each case pairs the known checksums and a creation date with the rows they should give. With
    // keys 1 and 2 both present the row shows 2, yet with 8 and 16 it shows 8, so the choice is
    // neither the lowest nor the highest key. Key 64 alone gives no checksum rows, the same as an
    // empty lookup.
    const std::vector<Case> cases{
        {{{1, "md5v"}, {2, "xxv"}}, true, {"Size:", "Created:", "Modified:", "Where:", "Type:", "Value:"}, "xxHash64", "xxv"},
        {{{32, "sha512v"}}, false, {"Size:", "Modified:", "Where:", "Type:", "Value:"}, "SHA-2 512", "sha512v"},
        {{{8, "sha1v"}, {16, "sha256v"}}, true, {"Size:", "Created:", "Modified:", "Where:", "Type:", "Value:"}, "SHA-1", "sha1v"},
        {{{64, "other"}}, false, {"Size:", "Modified:", "Where:"}, "<none>", "<none>"},
        {{}, false, {"Size:", "Modified:", "Where:"}, "<none>", "<none>"},
    };
    for (const auto& c : cases) {
        auto attributes = std::make_shared<FileComparisonAttributes>(path);
        // Size and dates are set by hand, so the rows depend on the case and not on when the
        // temporary file was written.
        outside::foundation::FileAttributes cached;
        cached.size = 1536;
        // Without this date the optional stays empty and the "Created:" row must be left out, not
        // shown blank.
        if (c.created) cached.creationDate = Date::fromReferenceSeconds(700000000.0);
        cached.modificationDate = Date::fromReferenceSeconds(700000100.0);
        attributes->cachedFileSystemAttributes = cached;
        attributes->checksumLookup = c.checksums;

        FileSystemFileDetailsViewModel model;
        model.loadAttributes(attributes);
        EXPECT_EQ(model.loadedAttributes, attributes);
        EXPECT_EQ(model.fileName, "clip.mov");
        EXPECT_EQ(labels(model), c.rows);
        EXPECT_EQ(valueOf(model, "Where:"), (dir.path() / "a").string());
        // 1536 / 1000 is 1.536, which reads as 2 because kilobytes carry no decimals. The exact
        // count follows in parentheses.
        EXPECT_EQ(valueOf(model, "Size:"), "2 KB (1,536 bytes)");
        EXPECT_EQ(valueOf(model, "Type:"), c.type);
        EXPECT_EQ(valueOf(model, "Value:"), c.value);
        if (c.created) {
            // Only checked for some text, since the wording of a date depends on the locale and
            // time zone of the machine.
            EXPECT_FALSE(valueOf(model, "Created:").empty());
        }
    }
}

TEST(CompareFileDetails, ByteCountsReadInDecimalUnitsWithTheExactCount) {
    // Units step by 1000 and gain precision as they grow: 1,536,000 gives 1.5 MB, and
    // 1,234,567,890,123 gives 1.23 TB. 999,999 would round to 1000 KB, so it moves up to 1 MB.
    // Below 1000 the text is already exact and has no parentheses.
    const std::vector<std::pair<std::uint64_t, std::string>> cases{
        {0, "Zero KB"},
        {1, "1 byte"},
        {999, "999 bytes"},
        {1000, "1 KB (1,000 bytes)"},
        {1536000, "1.5 MB (1,536,000 bytes)"},
        {999999, "1 MB (999,999 bytes)"},
        {2000000000, "2 GB (2,000,000,000 bytes)"},
        {1234567890123, "1.23 TB (1,234,567,890,123 bytes)"},
    };
    for (const auto& [count, text] : cases) EXPECT_EQ(fileByteCountText(count), text) << count;
}

TEST(CompareFileDetails, WrappedValueRowsGrowByThePadding) {
    // Text up to the standard height of 17 leaves the row alone. Taller text gets 6 added: 42
    // becomes 48.
    EXPECT_EQ(fileDetailsRowHeight(17.0, 14.0), 17.0);
    EXPECT_EQ(fileDetailsRowHeight(17.0, 17.0), 17.0);
    EXPECT_EQ(fileDetailsRowHeight(17.0, 42.0), 48.0);
}

TEST(CompareFileDetails, KindIsEmptyWithoutATypeAndNothingLeftFromTheFileBefore) {
    CompareTempDir dir;
    FileSystemFileDetailsViewModel model;
    auto first = std::make_shared<FileComparisonAttributes>(dir.file("one.mov", "1"));
    first->checksumLookup = {{2, "abc"}};
    model.loadAttributes(first);
    // The model is the one that just showed a file with a checksum. This file has none, so a
    // "Type:" row found now could only be left over from the first load.
    auto second = std::make_shared<FileComparisonAttributes>(dir.file("noext", "22"));
    model.loadAttributes(second);
    EXPECT_EQ(model.fileName, "noext");
    EXPECT_EQ(valueOf(model, "Type:"), "<none>");
    EXPECT_EQ(model.loadedAttributes, second);
}

}  // namespace
}  // namespace sumwise
