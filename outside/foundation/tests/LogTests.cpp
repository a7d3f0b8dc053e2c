/*
 * Checks the log functions through in-memory Capture objects, from several threads at once, and
 * through a rolling file in a temporary folder. The output level outlasts a single test, so the
 * tests that change it finish by setting it to info.
 */
#include <sys/stat.h>
#include <utime.h>

#include <filesystem>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "testsupport/Files.hpp"
#include "testsupport/TemporaryFolder.hpp"
#include "outside/foundation/Log.hpp"

using namespace outside::foundation;
using testsupport::readFile;
using testsupport::writeFile;
using testsupport::TemporaryFolder;
namespace fs = std::filesystem;

TEST(Log, CaptureSeesEveryLevelAndSeveralCapturesCoexist) {
    log::setLevel(log::Level::error);  // output filtering must not hide lines from a capture
    log::Capture outer;
    log::write(log::Level::verbose, "v-line");
    log::debug("d-line {}", 1);
    {
        // Made after two lines were written, so it holds only the three lines of this block, while
        // outer goes on receiving them too.
        log::Capture inner;
        log::info("i-line");
        log::warning("w-line");
        log::error("e-line {}", "X");
        EXPECT_EQ(inner.lines().size(), 3u);
        EXPECT_EQ(inner.count(log::Level::error, "e-line X"), 1u);
    }
    // Written after inner is gone; with "e-line X" it makes the two errors that outer must count.
    log::error("after");
    log::setLevel(log::Level::info);
    EXPECT_EQ(outer.count(log::Level::verbose), 1u);
    // With a text argument, count takes only lines of that level that contain the text.
    EXPECT_EQ(outer.count(log::Level::debug, "d-line 1"), 1u);
    EXPECT_EQ(outer.count(log::Level::info), 1u);
    EXPECT_EQ(outer.count(log::Level::warning), 1u);
    EXPECT_EQ(outer.count(log::Level::error), 2u);
    EXPECT_EQ(outer.count(log::Level::error, "nothing like it"), 0u);
    outer.clear();
    EXPECT_TRUE(outer.lines().empty());
}

TEST(Log, CaptureIsThreadSafe) {
    log::Capture capture;
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([] {
            for (int i = 0; i < 250; ++i) log::debug("from a thread {}", i);
        });
    for (auto& t : threads) t.join();
    // 4 threads times 250 lines; the text leaves out the number that differs from line to line.
    EXPECT_EQ(capture.count(log::Level::debug, "from a thread"), 1000u);
}

TEST(Log, RollingFileWritesOurLevelNamesAndRemovesOldFiles) {
    TemporaryFolder dir;
    const auto folder = dir / "logs";
    fs::create_directories(folder);
    const auto old = folder / "sumwise.3.log";
    // As old as sumwise.3.log but under another name, so age alone must not get a file removed.
    const auto oldOther = folder / "other.log";
    const auto recent = folder / "sumwise.1.log";
    for (const auto& p : {old, oldOther, recent}) writeFile(p, "old\n");
    struct utimbuf eightDays {};
    // Access and modification time go back 691200 seconds; sumwise.1.log keeps its fresh time and
    // must survive.
    eightDays.actime = eightDays.modtime = ::time(nullptr) - 8 * 24 * 3600;
    ::utime(old.c_str(), &eightDays);
    ::utime(oldOther.c_str(), &eightDays);

    ASSERT_TRUE(log::setupRollingFile(folder, "sumwise"));
    EXPECT_FALSE(fs::exists(old));
    EXPECT_TRUE(fs::exists(oldOther)) << "only our own files are removed";
    EXPECT_TRUE(fs::exists(recent));

    log::setLevel(log::Level::verbose);
    log::error("file-error");
    log::warning("file-warning");
    log::write(log::Level::verbose, "file-verbose");
    log::setLevel(log::Level::info);
    log::debug("file-hidden");
    // Read with no flush call before it, so the lines must have reached the file when the log
    // calls return.
    const std::string text = readFile(folder / "sumwise.log");
    EXPECT_NE(text.find("[error] "), std::string::npos) << text;
    EXPECT_NE(text.find("[warning] "), std::string::npos) << text;
    EXPECT_NE(text.find("[verbose] "), std::string::npos) << text;
    EXPECT_EQ(text.find("file-hidden"), std::string::npos) << text;

    // A plain file where the log folder should be.
    writeFile(dir / "plain", "x");
    // A folder cannot be made below a regular file, and the failure must come back as false.
    EXPECT_FALSE(log::setupRollingFile(dir / "plain" / "logs", "sumwise"));
}
