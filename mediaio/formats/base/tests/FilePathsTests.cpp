// Fixed-case card paths found on file systems that keep case, and what counts as the
// same file.

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "formats/base/HDFCardPaths.hpp"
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

// ASCII names compare byte by byte, every other one by full case folding; the two must
// agree where they meet (a Kelvin sign is a "k", "ß" is "ss").
TEST(CardPaths, CaseIsIgnoredByFullFoldingWithASCIIAsItsOwnCase) {
    struct Case {
        const char* text;
        const char* other;
        bool equal, contains, prefix, suffix;
    };
    const Case cases[] = {
        {"reel.0000001.DPX", "REEL.0000001.dpx", true, true, true, true},
        {"reel.0000001.dpx", ".DPX", false, true, false, true},
        {"reel.0000001.dpx", "REEL", false, true, true, false},
        {"frame.dpxx", ".dpx", false, true, false, false},
        {"dp", ".dpx", false, false, false, false},
        {"[@`{", "[@`{", true, true, true, true},   // the neighbours of A-Z and a-z
        {"[@`{", "{`@[", false, false, false, false},
        {"A001.MOV", "", false, false, true, true},  // nothing is contained; every text begins and ends with ""
        {"\xE2\x84\xAA", "k", true, true, true, true},  // KELVIN SIGN
        {"STRASSE.XML", "stra\xC3\x9F" "e.xml", true, true, true, true},
        {"Stra\xC3\x9F" "e", "SS", false, true, false, false},
        {"\xC3\x89T\xC3\x89.dpx", "\xC3\xA9t\xC3\xA9.DPX", true, true, true, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.text) + " / " + c.other);
        EXPECT_EQ(HDFCardPaths::equalIgnoringCase(c.text, c.other), c.equal);
        EXPECT_EQ(HDFCardPaths::equalIgnoringCase(c.other, c.text), c.equal);
        EXPECT_EQ(HDFCardPaths::containsIgnoringCase(c.text, c.other), c.contains);
        EXPECT_EQ(HDFCardPaths::hasPrefixIgnoringCase(c.text, c.other), c.prefix);
        EXPECT_EQ(HDFCardPaths::hasSuffixIgnoringCase(c.text, c.other), c.suffix);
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
