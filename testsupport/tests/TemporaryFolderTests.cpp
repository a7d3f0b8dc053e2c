/*
 * Exercises the life of a temporary folder on the real file system: creation, writing inside it,
 * moving, and removal by destructor or by an explicit call. Tests that rely on the destructor copy
 * the path out of an inner scope, then look at it once the folder object is gone. Removal is tried
 * against links, swapped folders and restrictive modes.
 */
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

#include <gtest/gtest.h>

#include "testsupport/Files.hpp"
#include "testsupport/TemporaryFolder.hpp"

namespace fs = std::filesystem;
using testsupport::TemporaryFolder;

namespace {

TEST(TemporaryFolder, IsAPrivateFolderUnderTheSystemTemporaryFolderAndGoesWithItsContents) {
    fs::path made;
    {
        TemporaryFolder folder("tsup-remove");
        made = folder.path();
        ASSERT_TRUE(fs::is_directory(made));
        // The parent is compared in canonical form because the system's temporary path may itself
        // run through a link.
        EXPECT_EQ(made.parent_path(), fs::canonical(fs::temp_directory_path()));
        EXPECT_EQ(made.filename().string().rfind("tsup-remove-", 0), 0U) << made;
        struct stat info {};
        ASSERT_EQ(::stat(made.c_str(), &info), 0);
        EXPECT_EQ(info.st_mode & 0777, 0700U);
        folder.write("a/b/c/deep.txt", "deep");
        folder.write("top.txt", "top");
        fs::create_directories(folder / "empty/inner");
        EXPECT_EQ(testsupport::readFile(folder / "a/b/c/deep.txt"), "deep");
    }
    // symlink_status doesn't follow links, so even a dangling link left at this path would count
    // as a leftover.
    EXPECT_FALSE(fs::exists(fs::symlink_status(made)));
}

TEST(TemporaryFolder, RemovesTheLinksInsideButNeverWhatTheyPointAt) {
    TemporaryFolder outside("tsup-outside");
    const fs::path kept = outside.write("kept/file.txt", "kept");
    fs::path made;
    {
        TemporaryFolder folder("tsup-links");
        made = folder.path();
        fs::create_directory_symlink(outside / "kept", folder / "folderLink");
        fs::create_symlink(kept, folder / "fileLink");
        fs::create_directories(folder / "sub");
        // A removal that followed this link would empty the whole outside folder, not just "kept".
        fs::create_directory_symlink(outside.path(), folder / "sub/outsideLink");
        fs::create_symlink("/nonexistent/target", folder / "dangling");
    }
    EXPECT_FALSE(fs::exists(fs::symlink_status(made)));
    EXPECT_EQ(testsupport::readFile(kept), "kept");
    EXPECT_TRUE(fs::is_directory(outside / "kept"));
}

TEST(TemporaryFolder, ALinkPutInPlaceOfTheFolderIsRemovedAsALink) {
    TemporaryFolder outside("tsup-target");
    const fs::path kept = outside.write("kept.txt", "kept");
    TemporaryFolder folder("tsup-swapped");
    const fs::path path = folder.path();
    // Takes the real folder away while the object still holds its path, making room for the link.
    ASSERT_TRUE(testsupport::removeTree(path));
    fs::create_directory_symlink(outside.path(), path);
    EXPECT_TRUE(folder.remove());
    EXPECT_FALSE(fs::exists(fs::symlink_status(path)));
    EXPECT_EQ(testsupport::readFile(kept), "kept");
}

TEST(TemporaryFolder, RemovesFoldersATestMadeReadOnlyOrUnreadable) {
    fs::path made;
    {
        TemporaryFolder folder("tsup-modes");
        made = folder.path();
        folder.write("locked/file.txt", "x");
        folder.write("hidden/inner/file.txt", "x");
        // Mode 0500 allows listing but not unlinking entries, so removal has to restore write
        // permission first.
        ASSERT_EQ(::chmod((folder / "locked").c_str(), 0500), 0);
        // The inner folder is changed before its parent: once "hidden" has mode 0, an ordinary
        // user can't reach "inner".
        ASSERT_EQ(::chmod((folder / "hidden/inner").c_str(), 0), 0);
        ASSERT_EQ(::chmod((folder / "hidden").c_str(), 0), 0);
    }
    EXPECT_FALSE(fs::exists(fs::symlink_status(made)));
}

TEST(TemporaryFolder, MovesOwnership) {
    TemporaryFolder first("tsup-move");
    const fs::path path = first.path();
    TemporaryFolder second = std::move(first);
    // The moved-from object holds an empty path, leaving one owner to remove the folder.
    EXPECT_TRUE(first.path().empty());
    EXPECT_EQ(second.path(), path);
    EXPECT_TRUE(fs::is_directory(path));
    EXPECT_TRUE(second.remove());
    EXPECT_FALSE(fs::exists(path));
}

TEST(TemporaryFolder, RefusesNamesThatLeaveIt) {
    EXPECT_THROW(TemporaryFolder("../escape"), std::invalid_argument);
    TemporaryFolder folder("tsup-inside");
    EXPECT_THROW(folder.write("/etc/escape.txt", "x"), std::invalid_argument);
    // This resolves to "../escape.txt", one level above the folder, which is where the next check
    // looks.
    EXPECT_THROW(folder.write("a/../../escape.txt", "x"), std::invalid_argument);
    EXPECT_FALSE(fs::exists(folder.path().parent_path() / "escape.txt"));
    EXPECT_EQ(testsupport::readFile(folder.write("a/./b.txt", "in")), "in");
}

}  // namespace
