// Fixed-case card paths found on file systems that keep case, and what counts as the
// same file.

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "formats/base/HDFFilePaths.hpp"
#include "formats/base/tests/FormatTestFolder.hpp"

namespace mediorb {
namespace {

namespace fs = std::filesystem;
using formats_tests::FormatTestFolder;

std::string upper(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::toupper(c); });
    return text;
}

TEST(FilePaths, FixedCaseNamesAreFoundIgnoringCase) {
    FormatTestFolder folder;
    const auto& root = folder.path();
    const auto cpi = folder.write("PRIVATE/AVCHD/BDMV/CLIPINF/00001.CPI");
    const auto xml = folder.write("clip/A001.xml");
    folder.write("Mixed/Case.TXT");
    const auto lower = folder.write("Mixed/case.txt");

    struct Case {
        fs::path asked;
        std::optional<fs::path> found;
    };
    const std::vector<Case> cases{
        {root / "private/avchd/bdmv/clipinf/00001.cpi", cpi},
        {root / "CLIP/A001.XML", xml},
        {fs::path(upper(xml.string())), xml},  // a path upper-cased as a whole, root folders included
        {root / "clip/A001.xml", xml},
        {root / "Mixed/case.txt", lower},                  // the name as written wins
        {root / "Mixed/CASE.txt", root / "Mixed/Case.TXT"},  // else the first in byte order
        {root / "clip/.." / "CLIP", root / "clip/.." / "clip"},
        {root / "clip/missing.xml", std::nullopt},
        {root / "CLIP/A001.XML/inside", std::nullopt},
        {fs::path(), std::nullopt},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(HDFFilePaths::resolveCaseInsensitive(c.asked), c.found) << c.asked;
    }
}

TEST(FilePaths, SameFileIsTheSamePathOrTheSameInode) {
    FormatTestFolder folder;
    const auto& root = folder.path();
    const auto clip = folder.write("CARD/CLIP.MOV");
    const auto other = folder.write("CARD/clip.mov");
    fs::create_hard_link(clip, root / "hardlink.mov");
    fs::create_symlink(clip, root / "symlink.mov");

    EXPECT_TRUE(HDFFilePaths::isSameFile(clip, root / "CARD/./CLIP.MOV"));
    EXPECT_TRUE(HDFFilePaths::isSameFile(clip, root / "CARD/../CARD/CLIP.MOV"));
    EXPECT_TRUE(HDFFilePaths::isSameFile(clip, root / "hardlink.mov"));
    EXPECT_TRUE(HDFFilePaths::isSameFile(clip, root / "symlink.mov"));
    EXPECT_FALSE(HDFFilePaths::isSameFile(clip, other)) << "names differing in case are different files";
    EXPECT_FALSE(HDFFilePaths::isSameFile(clip, root / "CARD/missing.mov"));
}

}  // namespace
}  // namespace mediorb
