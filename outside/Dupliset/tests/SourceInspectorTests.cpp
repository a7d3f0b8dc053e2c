// The replication layer: nodes, the inspection's files and counts, the walks'
// root URLs and checksums, and the report location it keeps and removes.

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>

#include "outside/Dupliset/REPReplicationBundle.hpp"
#include "outside/Dupliset/REPReportLocationManager.hpp"
#include "outside/Dupliset/REPSourceInspector.hpp"
#include "InspectionWait.hpp"
#include "testsupport/Files.hpp"
#include "testsupport/TemporaryFolder.hpp"
#include "testsupport/ToolRunner.hpp"

namespace outside::Dupliset {
namespace {

namespace fs = std::filesystem;

using Folder = testsupport::TemporaryFolder;
using testsupport::writeFile;

// The first word md5sum prints for the file; a failed run fails the test.
std::string md5Digest(const fs::path& file) {
    const auto result = testsupport::runTool({"md5sum", file.string()});
    EXPECT_TRUE(result.succeeded()) << result.describe();
    return result.standardOutput.substr(0, result.standardOutput.find(' '));
}

std::shared_ptr<REPSourceInspector> inspect(const std::vector<fs::path>& items, std::uint64_t checksum) {
    auto bundle = std::make_shared<REPReplicationBundle>();
    int ready = 0;
    bundle->createOrOptimizeReplicationNodeWithSources(items, {}, {}, [&](const auto&) { ++ready; });
    EXPECT_EQ(ready, static_cast<int>(items.size()));
    auto inspector = REPSourceInspector::create(bundle);
    inspector->addChecksumType(checksum);
    inspector->setShouldRunThumbnailGeneration(true);
    inspector->setName("Day 1");
    inspector->setReportFileName("Day 1");
    EXPECT_TRUE(initializeAndWait(inspector));
    return inspector;
}

TEST(SourceInspector, FindsCountsAndChecksumsEveryFile) {
    Folder temp;
    const fs::path card = temp.path() / "card";
    writeFile(card / "Clip" / "A.mov", "clip a");
    writeFile(card / "Clip" / "B.MXF", "clip b!");
    writeFile(card / "notes.txt", "notes");
    writeFile(temp.path() / "loose.wav", "loose");
    ::symlink("/etc", (card / "link").c_str());  // not followed
    ASSERT_TRUE(REPReportLocationManager::sharedInstance().setRootURLLocation(temp.path()));
    EXPECT_FALSE(REPReportLocationManager::sharedInstance().setRootURLLocation(temp.path() / "loose.wav"));

    auto inspector = inspect({card, temp.path() / "loose.wav"}, 1);
    EXPECT_EQ(inspector->totalFilesInReplicationStructure(), 4u);
    // Named like movies, but text inside: no thumbnails.
    EXPECT_EQ(inspector->totalFilesWithThumbnails(), 0u);
    EXPECT_EQ(inspector->bytesAtSource(), 6u + 7u + 5u + 5u);
    EXPECT_EQ(inspector->checksumTypes(), 1u);

    std::vector<std::pair<fs::path, fs::path>> seen;
    inspector->walkReplicationSource([&](const fs::path& root, const fs::path& file, const REPFileRecord* record,
                                         double fraction) {
        seen.emplace_back(root, file);
        ASSERT_NE(record, nullptr);
        ASSERT_TRUE(record->checksumValue);
        EXPECT_EQ(*record->checksumValue, md5Digest(file));
        EXPECT_GT(fraction, 0.0);
        EXPECT_LE(fraction, 1.0);
    });
    ASSERT_EQ(seen.size(), 4u);
    EXPECT_EQ(seen[0].first.native(), card.native());  // the item's own path text
    EXPECT_EQ(seen[3].first, temp.path() / "loose.wav");
    EXPECT_EQ(inspector->reportFileRecords().size(), 4u);
    EXPECT_EQ(inspector->reportFileRecords()[0].checksums.size(), 1u);

    const auto location = inspector->reportLocation();
    ASSERT_TRUE(location);
    EXPECT_EQ(location->parent_path(), temp.path());
    EXPECT_TRUE(fs::exists(*location / "Day 1.xml"));
}

// The inspector removes its report location only as far as it made it.
TEST(SourceInspector, DestroysOnlyWhatItMade) {
    Folder temp;
    writeFile(temp.path() / "card" / "a.mov", "a");
    writeFile(temp.path() / "Day 1" / "keep.txt", "someone else's folder");
    ASSERT_TRUE(REPReportLocationManager::sharedInstance().setRootURLLocation(temp.path()));
    fs::path mine, theirs;
    // The inspector goes when its last owner lets go, which may be its own queue.
    // The weak pointer expires before the destructor, on whichever thread runs
    // it, has removed anything; so the test waits for what it looks at.
    auto waitUntil = [](const std::function<bool()>& done) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(1);
        while (!done() && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        return done();
    };
    auto waitUntilGone = [&](std::weak_ptr<REPSourceInspector> weak) {
        return waitUntil([&] { return weak.expired(); });
    };
    {
        auto inspector = inspect({temp.path() / "card"}, 0);
        inspector->setDestroyReportLocationAfterReporting(true);
        ASSERT_TRUE(inspector->reportLocation());
        mine = *inspector->reportLocation();
        EXPECT_EQ(mine, temp.path() / "Day 1-2");  // the existing folder is not taken
        writeFile(mine / "added.pdf", "added by a caller");
        std::weak_ptr<REPSourceInspector> weak = inspector;
        inspector.reset();
        ASSERT_TRUE(waitUntilGone(weak));
        ASSERT_TRUE(waitUntil([&] { return !fs::exists(mine / "Day 1.xml"); }));
    }
    EXPECT_TRUE(fs::exists(temp.path() / "Day 1" / "keep.txt"));
    EXPECT_FALSE(fs::exists(mine / "Day 1.xml"));
    EXPECT_TRUE(fs::exists(mine / "added.pdf"));  // not its own: kept, and so is the folder
    {
        auto inspector = inspect({temp.path() / "card"}, 0);
        inspector->setDestroyReportLocationAfterReporting(true);
        theirs = *inspector->reportLocation();
        std::weak_ptr<REPSourceInspector> weak = inspector;
        inspector.reset();
        ASSERT_TRUE(waitUntilGone(weak));
        ASSERT_TRUE(waitUntil([&] { return !fs::exists(theirs); }));
    }
    EXPECT_FALSE(fs::exists(theirs));
}

TEST(SourceInspector, CancelStopsTheWalksAndAnswersOnce) {
    Folder temp;
    for (int i = 0; i < 20; ++i) writeFile(temp.path() / "card" / ("f" + std::to_string(i)), "x");
    auto inspector = inspect({temp.path() / "card"}, 2);
    int calls = 0;
    std::mutex mutex;
    std::condition_variable cv;
    bool answered = false;
    inspector->walkReplicationSource([&](const fs::path&, const fs::path&, const REPFileRecord*, double) {
        if (++calls == 3) {
            inspector->replicatorCancel([&] {
                std::lock_guard lock(mutex);
                answered = true;
                cv.notify_all();
            });
        }
    });
    EXPECT_EQ(calls, 3);
    std::unique_lock lock(mutex);
    EXPECT_TRUE(cv.wait_for(lock, std::chrono::minutes(1), [&] { return answered; }));
}

}  // namespace
}  // namespace outside::Dupliset
