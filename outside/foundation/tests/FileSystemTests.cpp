/*
 * Tests the file helpers against a real file system: attribute reads, exclusive creation, atomic
 * replacement, capped reads and the lookup of the user's standard folders. Failed calls return an
 * error whose code is an errno value, and many checks compare that code. Symlinks come up
 * throughout: attribute reads follow them unless told otherwise, exclusive creation refuses them
 * and an atomic write replaces them. The folder lookups run under overridden environment variables
 * that last for one block.
 */
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <optional>

#include <gtest/gtest.h>

#include "testsupport/Files.hpp"
#include "testsupport/ScopedEnvironmentVariable.hpp"
#include "testsupport/TemporaryFolder.hpp"
#include "outside/foundation/testing/HostileFiles.hpp"
#include "outside/foundation/FileSystem.hpp"
#include "outside/foundation/Paths.hpp"

using namespace outside::foundation;
using testsupport::readFile;
using testsupport::writeFile;
using testsupport::ScopedEnvironmentVariable;
using testsupport::TemporaryFolder;
namespace fs = std::filesystem;

TEST(FileSystem, AttributesOfFileFolderAndSymlink) {
    TemporaryFolder dir;
    writeFile(dir / "f.bin", std::string(1234, 'x'));
    fs::create_directory(dir / "sub");
    // A relative target is resolved from the folder of the link, so this works whatever the
    // working directory is.
    fs::create_symlink("f.bin", dir / "link");
    fs::create_symlink("missing", dir / "dangling");

    struct stat st {};
    // The system's own answer serves as the reference for the fields compared below.
    ASSERT_EQ(::stat((dir / "f.bin").c_str(), &st), 0);
    auto file = attributesOfItem(dir / "f.bin");
    ASSERT_TRUE(file) << file.error().message();
    EXPECT_EQ(file->type, FileType::regular);
    EXPECT_EQ(file->size, 1234u);
    EXPECT_EQ(file->inode, st.st_ino);
    EXPECT_EQ(file->device, st.st_dev);
    EXPECT_EQ(file->mode, st.st_mode);
    EXPECT_EQ(file->linkCount, 1u);
    const double mtime = static_cast<double>(st.st_mtim.tv_sec) + st.st_mtim.tv_nsec * 1e-9;
    // Near today's dates neighbouring doubles lie about 0.24 microseconds apart, so nanoseconds
    // cannot survive the conversion and exact equality would fail.
    EXPECT_NEAR(file->modificationDate.timeIntervalSince1970(), mtime, 1e-5);
    // The creation date is optional, as not every file system records one. The extra second allows
    // for coarse or differing clocks.
    if (file->creationDate) {
        EXPECT_LE(file->creationDate->timeIntervalSince1970(), mtime + 1.0);
    }

    auto folder = attributesOfItem(dir / "sub");
    ASSERT_TRUE(folder);
    EXPECT_EQ(folder->type, FileType::directory);

    auto followed = attributesOfItem(dir / "link");
    ASSERT_TRUE(followed);
    EXPECT_EQ(followed->type, FileType::regular);
    EXPECT_EQ(followed->inode, st.st_ino);
    // With false as the second argument the link itself is described, which has an inode of its
    // own.
    auto link = attributesOfItem(dir / "link", false);
    ASSERT_TRUE(link);
    EXPECT_EQ(link->type, FileType::symlink);
    EXPECT_NE(link->inode, st.st_ino);

    auto dangling = attributesOfItem(dir / "dangling");
    ASSERT_FALSE(dangling);
    EXPECT_EQ(dangling.error().domain, kPOSIXErrorDomain);
    EXPECT_EQ(dangling.error().code, ENOENT);
    EXPECT_TRUE(attributesOfItem(dir / "dangling", false));

    // A dangling link still occupies its name, so itemExists must say yes here although following
    // the link fails with ENOENT.
    EXPECT_TRUE(itemExists(dir / "dangling"));
    EXPECT_TRUE(itemExists(dir / "sub"));
    EXPECT_FALSE(itemExists(dir / "nothing"));
    // A plain file where a folder is expected.
    EXPECT_EQ(attributesOfItem(dir / "f.bin" / "x").error().code, ENOTDIR);
}

TEST(FileSystem, CreateFileExclusivelyNeverReplacesOrFollows) {
    TemporaryFolder dir;
    auto created = createFileExclusively(dir / "new");
    ASSERT_TRUE(created);
    // The result is an open file descriptor that belongs to the caller, who has to close it.
    ASSERT_EQ(::write(*created, "ab", 2), 2);
    ::close(*created);
    struct stat st {};
    ASSERT_EQ(::stat((dir / "new").c_str(), &st), 0);
    // The process's umask may take permissions away, so the test just forbids bits beyond 0644: a
    // mode of 0600 leaves 0, while 0664 would leave 0020.
    EXPECT_EQ(st.st_mode & 0777 & ~0644, 0u);

    auto again = createFileExclusively(dir / "new");
    ASSERT_FALSE(again);
    EXPECT_EQ(again.error().code, EEXIST);
    EXPECT_EQ(readFile(dir / "new"), "ab");

    fs::create_symlink(dir / "target", dir / "dangling");
    // A check that follows links would call this name free, because the target is missing, and the
    // file would then appear at the target. Creation has to fail on the link itself.
    auto viaLink = createFileExclusively(dir / "dangling");
    ASSERT_FALSE(viaLink);
    EXPECT_EQ(viaLink.error().code, EEXIST);
    EXPECT_FALSE(itemExists(dir / "target")) << "the link was followed";

    writeFile(dir / "plain", "x");
    EXPECT_FALSE(createFileExclusively(dir / "plain" / "child"));
}

TEST(FileSystem, WriteFileAtomicallyReplacesContentAndCleansUp) {
    TemporaryFolder dir;
    const auto file = dir / "record.json";
    ASSERT_TRUE(writeFileAtomically(file, std::string("first")));
    EXPECT_EQ(readFile(file), "first");
    ASSERT_TRUE(writeFileAtomically(file, std::string("second, longer")));
    EXPECT_EQ(readFile(file), "second, longer");
    // Empty content is a valid write that leaves an empty file; it is neither an error nor a
    // request to keep the old text.
    ASSERT_TRUE(writeFileAtomically(file, std::string()));
    EXPECT_EQ(readFile(file), "");

    // A symlink at the path is replaced, not written through.
    writeFile(dir / "elsewhere", "keep");
    fs::create_symlink(dir / "elsewhere", dir / "link");
    // A rename acts on the name in the folder, so it takes the place of the link and does not
    // touch the link's target.
    ASSERT_TRUE(writeFileAtomically(dir / "link", std::string("new")));
    EXPECT_EQ(readFile(dir / "elsewhere"), "keep");
    EXPECT_FALSE(fs::is_symlink(dir / "link"));
    EXPECT_EQ(readFile(dir / "link"), "new");

    // A folder in the way: the rename fails and the temporary file goes.
    fs::create_directory(dir / "folder");
    writeFile(dir / "folder" / "inside", "x");
    EXPECT_FALSE(writeFileAtomically(dir / "folder", std::string("data")));
    // A plain file where the parent folder should be.
    EXPECT_FALSE(writeFileAtomically(dir / "elsewhere" / "x", std::string("data")));

    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(dir.path())) names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    // A temporary file left over from one of the writes above, the failed ones included, would
    // show up as a fifth name.
    EXPECT_EQ(names, (std::vector<std::string>{"elsewhere", "folder", "link", "record.json"}));
}

TEST(FileSystem, ReadFileContentsHonoursTheCap) {
    TemporaryFolder dir;
    writeFile(dir / "f", "0123456789");
    EXPECT_EQ(readFileContents(dir / "f").value(), "0123456789");
    // The cap is inclusive: ten bytes pass with a cap of 10. With 9 the read fails as a whole and
    // does not return a shortened text that a caller could take for the full content.
    EXPECT_EQ(readFileContents(dir / "f", 10).value(), "0123456789");
    EXPECT_EQ(readFileContents(dir / "f", 9).error().code, EFBIG);
    EXPECT_EQ(readFileContents(dir / "none").error().code, ENOENT);
    // On Linux a folder can be opened for reading and fails later, at the read itself, so both
    // steps need their errors checked.
    EXPECT_EQ(readFileContents(dir.path()).error().code, EISDIR);
}

TEST(FileSystem, ReadFileContentsRefusesWhatIsNoRegularFileWithoutBlocking) {
    using namespace outside::foundation::testing;
    TemporaryFolder dir;
    writeFile(dir / "real", "content");
    fs::create_symlink("real", dir / "link-to-real");
    for (const HostileKind kind : allHostileKinds()) {
        SCOPED_TRACE(hostileKindName(kind));
        const fs::path item = dir / "item";
        ASSERT_TRUE(makeHostileItem(kind, item, 16));
        // Following links or not must make no difference here, as the item has to be refused
        // either way.
        for (const bool follow : {true, false}) {
            // Carries the error out of the lambda. It stays empty if the read succeeded, which the
            // ASSERT below reports.
            std::optional<Error> error;
            EXPECT_TRUE(finishesWithin(
                [&] {
                    auto read = readFileContents(item, 16, follow);
                    if (!read) error = read.error();
                },
                std::chrono::seconds(5), {item}));
            ASSERT_TRUE(error.has_value()) << "read as if it were a record";
            EXPECT_EQ(error->domain, kPOSIXErrorDomain);
            EXPECT_FALSE(error->description.empty());
        }
    }
    // A link is followed only when links are meant.
    EXPECT_EQ(readFileContents(dir / "link-to-real", 16, true).value(), "content");
    // ELOOP is what the system reports when a path opened without following links ends in one.
    EXPECT_EQ(readFileContents(dir / "link-to-real", 16, false).error().code, ELOOP);
    // The real file beside them is untouched.
    EXPECT_EQ(readFileContents(dir / "real").value(), "content");
}

TEST(Paths, FollowTheXdgRules) {
    TemporaryFolder dir;
    const std::string home = (dir / "home").string();
    // This folder does not exist yet, so the lookups below must not depend on finding it. It holds
    // for the whole test, while the XDG variables change from block to block.
    ScopedEnvironmentVariable h("HOME", home.c_str());
    {
        ScopedEnvironmentVariable a("XDG_DATA_HOME", std::nullopt), b("XDG_CONFIG_HOME", std::nullopt), c("XDG_CACHE_HOME", std::nullopt),
            d("XDG_DOCUMENTS_DIR", std::nullopt), e("XDG_RUNTIME_DIR", std::nullopt);
        EXPECT_EQ(homeDirectory(), home);
        EXPECT_EQ(applicationSupportDirectory(), fs::path(home) / ".local/share");
        EXPECT_EQ(configDirectory(), fs::path(home) / ".config");
        EXPECT_EQ(cacheDirectory(), fs::path(home) / ".cache");
        EXPECT_EQ(documentsDirectory(), fs::path(home) / "Documents");
        // Unlike the other folders, the runtime folder has no default below the home folder. The
        // empty path tells the caller that there is none.
        EXPECT_EQ(runtimeDirectory(), fs::path());
        EXPECT_EQ(temporaryItemsDirectory("Sumwise"), fs::path(home) / ".cache/QuillonWorks/Sumwise-TemporaryItems");

        fs::create_directories(fs::path(home) / ".config");
        writeFile(fs::path(home) / ".config/user-dirs.dirs",
                 "# written by xdg-user-dirs-update\nXDG_DESKTOP_DIR=\"$HOME/Desktop\"\n"
                 "XDG_DOCUMENTS_DIR=\"$HOME/Docs Here\"\n");
        // The file is rewritten twice more in this block with a different answer each time, so the
        // result must not be cached. $HOME inside the quotes is expanded by the lookup, and the
        // space in the name is kept.
        EXPECT_EQ(documentsDirectory(), fs::path(home) / "Docs Here");
        writeFile(fs::path(home) / ".config/user-dirs.dirs", "XDG_DOCUMENTS_DIR=\"/srv/papers\"\n");
        EXPECT_EQ(documentsDirectory(), "/srv/papers");
        writeFile(fs::path(home) / ".config/user-dirs.dirs", "XDG_DOCUMENTS_DIR=\"relative\"\n");
        // A relative entry is ignored as if the file did not mention the folder, so the default
        // comes back.
        EXPECT_EQ(documentsDirectory(), fs::path(home) / "Documents");
    }
    {
        ScopedEnvironmentVariable a("XDG_DATA_HOME", "/x/data"), b("XDG_CONFIG_HOME", "/x/config"), c("XDG_CACHE_HOME", "/x/cache"),
            d("XDG_DOCUMENTS_DIR", "/x/docs"), e("XDG_RUNTIME_DIR", "/run/user/1");
        // These paths are returned as given; the folders do not have to exist.
        EXPECT_EQ(applicationSupportDirectory(), "/x/data");
        EXPECT_EQ(configDirectory(), "/x/config");
        EXPECT_EQ(cacheDirectory(), "/x/cache");
        EXPECT_EQ(documentsDirectory(), "/x/docs");
        EXPECT_EQ(runtimeDirectory(), "/run/user/1");
    }
    {
        // Relative values do not count.
        ScopedEnvironmentVariable a("XDG_DATA_HOME", "rel/data"), b("XDG_RUNTIME_DIR", "");
        EXPECT_EQ(applicationSupportDirectory(), fs::path(home) / ".local/share");
        // An empty value counts as unset, so there is again no runtime folder.
        EXPECT_EQ(runtimeDirectory(), fs::path());
    }
    {
        ScopedEnvironmentVariable noHome("HOME", std::nullopt);
        // Without HOME the answer depends on the account that runs the test, so the check asks
        // just for an absolute path.
        EXPECT_TRUE(homeDirectory().is_absolute());
    }
}
