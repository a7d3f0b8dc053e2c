/*
 * Checks file helpers by writing into a temporary folder and reading back, then checks a scoped
 * environment variable. The variable's cases nest, so each inner scope must hand back the value
 * its outer scope set.
 */
#include <cstdlib>
#include <filesystem>
#include <vector>

#include <gtest/gtest.h>

#include "testsupport/Files.hpp"
#include "testsupport/ScopedEnvironmentVariable.hpp"
#include "testsupport/TemporaryFolder.hpp"

namespace fs = std::filesystem;

namespace {

TEST(Files, WriteMakesTheFoldersAndReadGivesEveryByteBack) {
    testsupport::TemporaryFolder folder("tsup-files");
    // The explicit length 6 keeps the bytes after the NUL; without it the string would end at "a".
    const std::string bytes("a\0b\r\n\xff", 6);
    testsupport::writeFile(folder / "x/y/z.bin", bytes);
    EXPECT_EQ(testsupport::readFile(folder / "x/y/z.bin"), bytes);
    // Five bytes replace six, so a write that failed to truncate would leave the old 0xff at the
    // end.
    testsupport::writeFile(folder / "x/y/z.bin", "short");
    EXPECT_EQ(testsupport::readFile(folder / "x/y/z.bin"), "short");
    const std::vector<std::uint8_t> raw{0, 1, 254, 255};
    testsupport::writeBytes(folder / "raw.bin", raw);
    EXPECT_EQ(testsupport::readBytes(folder / "raw.bin"), raw);
    // A missing file reads as empty, so callers can't tell the two apart by this result.
    EXPECT_EQ(testsupport::readFile(folder / "missing"), "");
}

TEST(Files, AWriteThatCannotHappenThrows) {
    testsupport::TemporaryFolder folder("tsup-files");
    testsupport::writeFile(folder / "plain", "a file where a folder is expected");
    EXPECT_ANY_THROW(testsupport::writeFile(folder / "plain/inside.txt", "x"));
    fs::create_directory(folder / "folder");
    EXPECT_ANY_THROW(testsupport::writeFile(folder / "folder", "x"));
}

TEST(ScopedEnvironmentVariable, PutsBackTheOldValueOrTheAbsence) {
    // Cleared first, so the outermost scope has an absence to restore.
    const char* name = "TESTSUPPORT_SCOPED_VARIABLE";
    ::unsetenv(name);
    {
        testsupport::ScopedEnvironmentVariable set(name, "one");
        ASSERT_NE(std::getenv(name), nullptr);
        EXPECT_STREQ(std::getenv(name), "one");
        {
            testsupport::ScopedEnvironmentVariable unset(name, std::nullopt);
            EXPECT_EQ(std::getenv(name), nullptr);
        }
        EXPECT_STREQ(std::getenv(name), "one");
        {
            // Set but empty differs from unset: getenv gives "" here, not null.
            testsupport::ScopedEnvironmentVariable empty(name, "");
            EXPECT_STREQ(std::getenv(name), "");
        }
        EXPECT_STREQ(std::getenv(name), "one");
    }
    EXPECT_EQ(std::getenv(name), nullptr);
}

}  // namespace
