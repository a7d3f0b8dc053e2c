// Where listed paths lead (links inside and out of the list's folder, loops,
// FIFOs), with the kernel's confined lookup and with the portable walk; and
// the order, thread and stop promises of the verifiers on lists long enough to
// keep every worker busy. Checksums come from the coreutils tools.

#include <sys/inotify.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "../src/Internal.hpp"
#include "TestSupport.hpp"
#include "outside/Paperlyn/RPTReportChecksumFileVerifier.hpp"

namespace {

using namespace outside::Paperlyn;
using namespace paperlyn_test;
namespace fs = std::filesystem;

constexpr const char* kAnyMD5 = "0123456789abcdef0123456789abcdef";

struct Seen {
    std::string path;
    RPTVerificationFileError error;
    std::optional<std::string> cached, current;
};

struct ListRun {
    std::vector<Seen> seen;
    std::vector<double> fractions;
    RPTVerificationFileError overall = 0;
    bool offThread = false;
    bool overlapped = false;
};

ListRun verifyList(const fs::path& list, std::size_t stopAfter = SIZE_MAX) {
    ListRun run;
    auto verifier = RPTReportChecksumFileVerifier::verifierForFile(list);
    EXPECT_TRUE(verifier);
    if (!verifier) return run;
    const auto caller = std::this_thread::get_id();
    std::atomic<int> inside{0};
    bool stopped = false;
    run.overall = verifier->verifyWithFileEntryEnumerationBlock(
        [&](const std::shared_ptr<RPTVerificationFileEntry>& entry, RPTVerificationFileError error, bool& stop) {
            if (inside.fetch_add(1) != 0) run.overlapped = true;
            if (std::this_thread::get_id() != caller) run.offThread = true;
            EXPECT_FALSE(stopped) << "an entry call after the stop flag was set";
            run.seen.push_back({entry->pathFromRoot.value_or(""), error, entry->cachedChecksum, entry->currentChecksum});
            if (run.seen.size() >= stopAfter) stop = stopped = true;
            inside.fetch_sub(1);
        },
        [&](double fraction) {
            if (inside.fetch_add(1) != 0) run.overlapped = true;
            if (std::this_thread::get_id() != caller) run.offThread = true;
            EXPECT_FALSE(stopped) << "an update call after the stop flag was set";
            run.fractions.push_back(fraction);
            inside.fetch_sub(1);
        });
    return run;
}

void expectProgressSound(const ListRun& run) {
    ASSERT_FALSE(run.fractions.empty());
    for (std::size_t i = 0; i < run.fractions.size(); ++i) {
        EXPECT_GE(run.fractions[i], 0.0);
        EXPECT_LE(run.fractions[i], 1.0);
        if (i) { EXPECT_GE(run.fractions[i], run.fractions[i - 1]); }
    }
    EXPECT_DOUBLE_EQ(run.fractions.back(), 1.0);
}

// Every listed entry came once, in list order, on the caller's thread, one call
// at a time, with its expected problems (a good one with its digest), and the
// progress was sound.
void expectEveryEntryOnceInListOrder(const ListRun& run, const std::vector<std::string>& paths,
                                     const std::vector<RPTVerificationFileError>& expected) {
    EXPECT_FALSE(run.offThread);
    EXPECT_FALSE(run.overlapped);
    ASSERT_EQ(run.seen.size(), paths.size());
    RPTVerificationFileError overall = 0;
    for (std::size_t i = 0; i < paths.size(); ++i) {
        SCOPED_TRACE(paths[i]);
        EXPECT_EQ(run.seen[i].path, paths[i]);
        EXPECT_EQ(run.seen[i].error, expected[i]);
        if (expected[i] == 0) {
            ASSERT_TRUE(run.seen[i].current);
            EXPECT_EQ(run.seen[i].current, run.seen[i].cached);
        }
        overall |= expected[i];
    }
    EXPECT_EQ(run.overall, overall);
    expectProgressSound(run);
}

// Both ways of confining a lookup must judge every path alike.
class LinkTest : public ::testing::TestWithParam<bool> {
protected:
    void SetUp() override { detail::setKernelConfinedLookupAllowed(GetParam()); }
    void TearDown() override { detail::setKernelConfinedLookupAllowed(true); }
    TempDir temp;
};

TEST_P(LinkTest, LinksAreFollowedOnlyWhileTheyStayInTheListsFolder) {
    const fs::path root = temp.path();
    const fs::path card = root / "card";
    writeFile(root / "outside", "secret outside the card");
    writeFile(card / "A001/good.mov", "good content of a clip");
    // A sibling whose name begins with the card's: inside it is still outside.
    writeFile(root / "card-copy/A001/good.mov", "good content of a clip");
    writeFile(card / "plain", "a file where a folder is expected");
    fs::create_directories(card / "in");
    fs::create_symlink("../A001/good.mov", card / "in/relative.mov");
    fs::create_symlink(card / "A001/good.mov", card / "in/absolute.mov");
    fs::create_symlink(card / "A001", card / "absfolder");
    fs::create_symlink("A001", card / "relfolder");
    fs::create_symlink("../../outside", card / "in/out.mov");
    fs::create_symlink(root / "outside", card / "in/absout.mov");
    fs::create_symlink(root, card / "outfolder");
    fs::create_symlink("../../card-copy/A001/good.mov", card / "in/sibling.mov");
    fs::create_symlink(root / "card-copy/A001/good.mov", card / "in/abssibling.mov");
    fs::create_symlink("../card-copy", card / "siblingfolder");
    fs::create_symlink("loop.mov", card / "loop.mov");
    fs::create_symlink("nowhere.mov", card / "dangling.mov");
    fs::create_symlink("../../nowhere.mov", card / "danglingout.mov");
    fs::create_symlink(root / "nowhere.mov", card / "danglingabs.mov");
    ASSERT_EQ(::mkfifo((card / "fifo").c_str(), 0600), 0);

    const std::string good = toolChecksum("md5sum", card / "A001/good.mov");
    const struct {
        const char* path;
        RPTVerificationFileError expected;
    } cases[] = {
        {"A001/good.mov", 0},
        {"./A001/good.mov", 0},
        {"in/relative.mov", 0},
        {"in/absolute.mov", 0},
        {"absfolder/good.mov", 0},
        {"relfolder/good.mov", 0},
        {"in/out.mov", kRPTVerificationFileErrorPathOutsideRoot},
        {"in/absout.mov", kRPTVerificationFileErrorPathOutsideRoot},
        {"outfolder/outside", kRPTVerificationFileErrorPathOutsideRoot},
        {"outfolder/not-there", kRPTVerificationFileErrorPathOutsideRoot},
        {"in/sibling.mov", kRPTVerificationFileErrorPathOutsideRoot},
        {"in/abssibling.mov", kRPTVerificationFileErrorPathOutsideRoot},
        {"siblingfolder/A001/good.mov", kRPTVerificationFileErrorPathOutsideRoot},
        // "." and ".." are taken lexically: only a climb above the folder leaves it.
        {"A001/../A001/good.mov", 0},
        {"A001/./../A001/good.mov", 0},
        {"in/../A001/./good.mov", 0},
        {"../card/A001/good.mov", kRPTVerificationFileErrorPathOutsideRoot},
        {"A001/../../card/A001/good.mov", kRPTVerificationFileErrorPathOutsideRoot},
        {"A001/..", kRPTVerificationFileErrorNotARegularFile},
        {"A001/", kRPTVerificationFileErrorNotARegularFile},
        {"A001/good.mov/", kRPTVerificationFileErrorFileMissing},
        {"loop.mov", kRPTVerificationFileErrorReadFailed},
        {"dangling.mov", kRPTVerificationFileErrorFileMissing},
        {"danglingout.mov", kRPTVerificationFileErrorFileMissing},
        {"danglingabs.mov", kRPTVerificationFileErrorFileMissing},
        {"plain/child.mov", kRPTVerificationFileErrorFileMissing},
        {"A001/gone.mov", kRPTVerificationFileErrorFileMissing},
        {"fifo", kRPTVerificationFileErrorNotARegularFile},
        {"A001", kRPTVerificationFileErrorNotARegularFile},
    };
    std::string list;
    for (const auto& c : cases) list += (c.expected == 0 ? good : std::string(kAnyMD5)) + "  " + c.path + "\n";
    writeFile(card / "card.md5", list);

    const ListRun run = verifyList(card / "card.md5");
    ASSERT_EQ(run.seen.size(), std::size(cases));
    RPTVerificationFileError overall = 0;
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        SCOPED_TRACE(cases[i].path);
        EXPECT_EQ(run.seen[i].path, cases[i].path);
        EXPECT_EQ(run.seen[i].error, cases[i].expected);
        if (cases[i].expected == 0) { EXPECT_EQ(run.seen[i].current, good); }
        if (cases[i].expected == kRPTVerificationFileErrorPathOutsideRoot) { EXPECT_FALSE(run.seen[i].current); }
        overall |= cases[i].expected;
    }
    EXPECT_EQ(run.overall, overall);
    expectProgressSound(run);
}

TEST_P(LinkTest, DevicesAndFIFOsAreJudgedWithoutBeingOpened) {
    const fs::path card = temp.path() / "card";
    fs::create_directories(card / "dev");
    ASSERT_EQ(::mkfifo((card / "dev/pipe").c_str(), 0600), 0);
    std::vector<std::string> listed = {"dev/pipe"};
    // A character device where the test may make one (as root in CI).
    if (::mknod((card / "dev/null").c_str(), S_IFCHR | 0600, makedev(1, 3)) == 0) listed.push_back("dev/null");
    // inotify reports every open of these names; a look through O_PATH is none.
    const int watcher = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    ASSERT_GE(watcher, 0);
    for (const auto& name : listed) ASSERT_GE(::inotify_add_watch(watcher, (card / name).c_str(), IN_OPEN), 0);
    std::string list;
    for (const auto& name : listed) list += std::string(kAnyMD5) + "  " + name + "\n";
    writeFile(card / "card.md5", list);

    const ListRun run = verifyList(card / "card.md5");
    ASSERT_EQ(run.seen.size(), listed.size());
    for (const auto& seen : run.seen) EXPECT_EQ(seen.error, kRPTVerificationFileErrorNotARegularFile) << seen.path;
    alignas(inotify_event) char events[4096];
    const ssize_t n = ::read(watcher, events, sizeof events);
    ::close(watcher);
    EXPECT_LT(n, 0) << "a device or FIFO was opened";
}

INSTANTIATE_TEST_SUITE_P(Lookups, LinkTest, ::testing::Values(true, false),
                         [](const auto& info) { return info.param ? "KernelBeneath" : "PortableWalk"; });

// A list longer than the workers' window, with damaged files spread over it,
// some of them large enough to take several reads.
class LongListTest : public ::testing::Test {
protected:
    static constexpr std::size_t kFiles = 600;

    void SetUp() override {
        card = temp.path() / "card";
        std::vector<std::string> names;
        for (std::size_t i = 0; i < kFiles; ++i) {
            const std::string name = "d" + std::to_string(i % 7) + "/f" + std::to_string(i) + ".bin";
            std::string bytes = "file " + std::to_string(i);
            if (i % 97 == 3) bytes.append((3u << 20) + i, static_cast<char>('a' + i % 26));
            writeFile(card / name, bytes);
            paths.push_back(name);
            names.push_back(name);
        }
        for (const char* tool : {"md5sum", "sha256sum"}) {
            std::vector<std::string> arguments{tool};
            arguments.insert(arguments.end(), names.begin(), names.end());
            const auto written = runIn(card, arguments, false);
            ASSERT_EQ(written.status, 0);
            writeFile(card / (std::string("card.") + (tool[0] == 'm' ? "md5" : "sha256")), written.output);
        }
        for (std::size_t i = 0; i < kFiles; ++i) {
            if (i % 50 == 7) {
                writeFile(card / paths[i], "changed " + std::to_string(i));
                expected.push_back(kRPTVerificationFileErrorChecksumMismatch);
            } else if (i % 50 == 31) {
                fs::remove(card / paths[i]);
                expected.push_back(kRPTVerificationFileErrorFileMissing);
            } else {
                expected.push_back(0);
            }
        }
    }

    TempDir temp;
    fs::path card;
    std::vector<std::string> paths;
    std::vector<RPTVerificationFileError> expected;
};

TEST_F(LongListTest, EveryEntryComesOnceInListOrderOnTheCallersThread) {
    for (const char* list : {"card.md5", "card.sha256"}) {
        SCOPED_TRACE(list);
        const ListRun run = verifyList(card / list);
        expectEveryEntryOnceInListOrder(run, paths, expected);
    }
}

TEST_F(LongListTest, TheStopFlagEndsTheCallsAnywhereInTheList) {
    for (std::size_t stopAfter : {std::size_t{1}, std::size_t{8}, std::size_t{300}, kFiles - 1}) {
        SCOPED_TRACE(stopAfter);
        const ListRun run = verifyList(card / "card.md5", stopAfter);
        ASSERT_EQ(run.seen.size(), stopAfter);
        RPTVerificationFileError overall = 0;
        for (std::size_t i = 0; i < stopAfter; ++i) {
            EXPECT_EQ(run.seen[i].path, paths[i]);
            overall |= run.seen[i].error;
        }
        EXPECT_EQ(run.overall, overall);
    }
}

// A list with two files far larger than the rest among many small ones, and
// damaged files before, between and after them: the slow files hold up no
// other (the files listed after one are read while it is), and the entry
// calls still come once each, in list order, with every outcome in its place.
TEST(SlowEntryTest, ASlowFileHoldsUpNoOtherAndTheCallsStayInListOrder) {
    TempDir temp;
    const fs::path card = temp.path() / "card";
    constexpr std::size_t kFiles = 2400;
    constexpr std::size_t kSlow[] = {3, 1500};
    std::vector<std::string> names;
    for (std::size_t i = 0; i < kFiles; ++i) {
        names.push_back("s/f" + std::to_string(i) + ".bin");
        writeFile(card / names.back(), "file " + std::to_string(i));
    }
    for (std::size_t i : kSlow) fs::resize_file(card / names[i], 48u << 20);  // a hole: read, not stored
    const auto written = runIn(card, [&] {
        std::vector<std::string> arguments{"md5sum"};
        arguments.insert(arguments.end(), names.begin(), names.end());
        return arguments;
    }(), false);
    ASSERT_EQ(written.status, 0);
    writeFile(card / "card.md5", written.output);
    std::vector<RPTVerificationFileError> expected(kFiles, 0);
    for (std::size_t i : {std::size_t{1}, std::size_t{4}, std::size_t{700}, std::size_t{1501}, kFiles - 1}) {
        writeFile(card / names[i], "changed " + std::to_string(i));
        expected[i] = kRPTVerificationFileErrorChecksumMismatch;
    }
    for (std::size_t i : {std::size_t{2}, std::size_t{5}, std::size_t{1499}, kFiles - 2}) {
        fs::remove(card / names[i]);
        expected[i] = kRPTVerificationFileErrorFileMissing;
    }

    // The order in which the files were done with, from their last close.
    const int watcher = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    ASSERT_GE(watcher, 0);
    ASSERT_GE(::inotify_add_watch(watcher, (card / "s").c_str(), IN_CLOSE_NOWRITE), 0);
    const ListRun run = verifyList(card / "card.md5");
    std::vector<std::string> closed;
    alignas(inotify_event) char buffer[64 * 1024];
    for (ssize_t count; (count = ::read(watcher, buffer, sizeof buffer)) > 0;) {
        for (char* at = buffer; at < buffer + count;) {
            const auto* event = reinterpret_cast<const inotify_event*>(at);
            if (event->len > 0) closed.emplace_back(event->name);
            at += sizeof(inotify_event) + event->len;
        }
    }
    ::close(watcher);

    expectEveryEntryOnceInListOrder(run, names, expected);

    const std::string firstSlow = fs::path(names[kSlow[0]]).filename().string();
    const auto slowDone = std::find(closed.rbegin(), closed.rend(), firstSlow);
    ASSERT_NE(slowDone, closed.rend()) << "no close of the slow file was seen";
    std::size_t laterDoneBefore = 0;
    for (auto it = slowDone + 1; it != closed.rend(); ++it) {
        const std::size_t index = std::stoul(it->substr(1));
        if (index > kSlow[0]) ++laterDoneBefore;
    }
    EXPECT_GT(laterDoneBefore, 0u) << "the files after the slow one waited for it";
}

}  // namespace
