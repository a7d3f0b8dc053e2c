// The checksum activity: delegate call order, cancel, bad input during a run,
// the checksum file and the saved form.

#include <gtest/gtest.h>

#include <atomic>
#include <fstream>

#include <condition_variable>
#include <future>
#include <mutex>

#include <sys/stat.h>
#include <unicode/locid.h>
#include <unicode/timezone.h>

#include "ChecksumTestSupport.hpp"
#include "checksum/ChecksumActivity.hpp"
#include "outside/foundation/JsonCoding.hpp"
#include "outside/foundation/NotificationCenter.hpp"
#include "outside/foundation/SerialQueue.hpp"

namespace sumwise {
namespace {

namespace fs = std::filesystem;
namespace fnd = outside::foundation;
namespace qs = outside::QuillonSecurity;
using testing::readFile;
using testing::oracleOutput;
using testing::TempFolder;
using testing::toolDigest;
using testing::writeFile;

// Records the status-queue calls in order ("status:<n>", "progress", "finish")
// and the generation-queue updates apart from them.
class RecordingDelegate : public ChecksumActivityDelegate {
public:
    // The status is read when the call arrives, so the entry shows what a delegate would see at
    // that moment.
    void activityStatusDidChange(const std::shared_ptr<SumwiseActivity>& a) override {
        add("status:" + std::to_string(rawValue(a->status())));
    }
    void activityProgressDidChange(const std::shared_ptr<SumwiseActivity>& a) override {
        std::lock_guard lock(mutex_);
        progressValues.push_back(a->progress());
        calls.push_back("progress");
    }
    // The entry is added before the promise is set, so a test woken by waitForFinish finds
    // "finish" in the list. A second finish would make set_value throw, as a promise can be set
    // just once.
    void activityDidFinish(const std::shared_ptr<SumwiseActivity>&) override {
        add("finish");
        finished.set_value();
    }
    void checksumActivity(const std::shared_ptr<ChecksumActivity>& a, const ChecksumFileSystemTreeNodePtr& node) override {
        {
            // The lock ends with this block, before onUpdate runs. A handler may wait for the
            // status queue, whose callbacks take the same mutex, so holding it across the handler
            // would deadlock.
            std::lock_guard lock(mutex_);
            updated.push_back(node->url());
        }
        if (onUpdate) onUpdate(a, node);
    }
    void add(const std::string& call) {
        std::lock_guard lock(mutex_);
        calls.push_back(call);
    }
    // ASSERT_EQ leaves just this helper, so after a timeout the calling test carries on with its
    // own checks.
    void waitForFinish() { ASSERT_EQ(finishedFuture.wait_for(std::chrono::seconds(60)), std::future_status::ready); }
    // The number of progress calls can vary between runs, so neighbouring ones are folded into
    // one. Running, progress, progress, completed becomes running, progress, completed; a progress
    // call after some other entry is kept, so its place in the order still counts.
    std::vector<std::string> callsWithoutRepeatedProgress() {
        std::lock_guard lock(mutex_);
        std::vector<std::string> out;
        for (const auto& c : calls) {
            if (c == "progress" && !out.empty() && out.back() == "progress") continue;
            out.push_back(c);
        }
        return out;
    }

    std::mutex mutex_;
    std::vector<std::string> calls;
    std::vector<float> progressValues;
    std::vector<fs::path> updated;
    std::function<void(const std::shared_ptr<ChecksumActivity>&, const ChecksumFileSystemTreeNodePtr&)> onUpdate;
    // The promise has to be declared before the future, because members are initialised in
    // declaration order and the future is taken from the promise.
    std::promise<void> finished;
    std::future<void> finishedFuture = finished.get_future();
};

// Waits until the status queue has run everything queued so far.
void drainStatusQueue(const ChecksumActivityPtr& activity) {
    std::promise<void> done;
    // The completion runs on the status queue behind what is already there. Call this after the
    // activity has ended, since on a running one it would be a real cancel.
    activity->cancel([&] { done.set_value(); });  // a no-op on an activity that has ended
    done.get_future().wait();
}

// These must match the text that add receives from activityStatusDidChange: "status:" followed by
// the raw value of the RunStatus.
const std::string running = "status:2", canceled = "status:4", completed = "status:5";

TEST(ChecksumActivity, NormalRunReportsInOrderAndWeighsByBytes) {
    TempFolder dir;
    // The sizes add up to 1000 bytes, which makes the shares easy to read: 100 is 0.1, 300 is 0.3
    // and the folder's 600 is 0.6.
    writeFile(dir / "one.bin", std::string(100, '1'));
    writeFile(dir / "three.bin", std::string(300, '3'));
    writeFile(dir / "six/six.bin", std::string(600, '6'));
    auto activity = ChecksumActivity::create("ChecksumTask-1.000000",
                                             {dir / "one.bin", dir / "three.bin", dir / "six"},
                                             {qs::kChecksumTypeMD5});
    auto delegate = std::make_shared<RecordingDelegate>();
    activity->setTaskDelegate(delegate);
    EXPECT_EQ(activity->status(), RunStatus::yetToBegin);
    activity->begin();
    delegate->waitForFinish();
    EXPECT_EQ(delegate->callsWithoutRepeatedProgress(),
              (std::vector<std::string>{running, "progress", completed, "finish"}));
    EXPECT_EQ(activity->status(), RunStatus::completed);
    EXPECT_FLOAT_EQ(activity->progress(), 1.0f);
    EXPECT_TRUE(activity->beginDate());
    // A finished run leaves the end date unset; it is set from outside through setEndDate, as the
    // saved form test does.
    EXPECT_FALSE(activity->endDate());
    // Each tree's progress lands on its share: 0.1, then 0.1 + 0.3, then all.
    const auto& values = delegate->progressValues;
    auto near = [&](float wanted) {
        // The sums are floats, so 0.1 + 0.3 is accepted within a small tolerance instead of by
        // equality.
        return std::any_of(values.begin(), values.end(), [&](float v) { return std::fabs(v - wanted) < 1e-4f; });
    };
    EXPECT_TRUE(near(0.1f));
    EXPECT_TRUE(near(0.4f));
    for (std::size_t i = 1; i < values.size(); ++i) EXPECT_GE(values[i], values[i - 1]);
    EXPECT_EQ(delegate->updated.size(), 4u);  // three files and the folder
    // Index 2 is the folder, in the order the items were given. It has a checksum of its own
    // besides its file's, one per requested algorithm.
    EXPECT_EQ(activity->treesToChecksum()[2]->rootNode->checksumLookup.size(), 1u);
    const auto [files, folders] = activity->itemCounts();
    // Just the items handed to create are listed, split by kind and in the given order; six.bin
    // inside the folder is not among them.
    EXPECT_EQ(files, (std::vector<fs::path>{dir / "one.bin", dir / "three.bin"}));
    EXPECT_EQ(folders, (std::vector<fs::path>{dir / "six"}));
}

TEST(ChecksumActivity, NoItemsCompletesAtOnceWithAHeaderOnlyFile) {
    TempFolder dir;
    auto activity = ChecksumActivity::create("ChecksumTask-2.000000", {}, {qs::kChecksumTypeMD5});
    auto delegate = std::make_shared<RecordingDelegate>();
    activity->setTaskDelegate(delegate);
    activity->begin();
    delegate->waitForFinish();
    // The raw list is compared here, without folding, so exactly one progress call is expected.
    // With no bytes to weigh, progress must still reach 1.
    EXPECT_EQ(delegate->calls, (std::vector<std::string>{running, "progress", completed, "finish"}));
    EXPECT_FLOAT_EQ(activity->progress(), 1.0f);
    auto written = activity->writeReport(dir / "report");
    ASSERT_TRUE(written);
    EXPECT_EQ(*written, dir / "report.csv");
    EXPECT_EQ(readFile(*written), "Path,Type,Checksum,Size,Date Created,Date Modified\n");
    // Writing again never replaces the first file.
    EXPECT_EQ(activity->writeReport(dir / "report"), std::optional<fs::path>(dir / "report-2.csv"));
    // The extension is appended and never replaced, so a name that already ends in .csv gets a
    // second one.
    EXPECT_EQ(activity->writeReport(dir / "report.csv"), std::optional<fs::path>(dir / "report.csv.csv"));
    // A folder that is a plain file: nothing can be written, and that is said.
    writeFile(dir / "blocker", "x");
    EXPECT_EQ(activity->writeReport(dir / "blocker/report"), std::nullopt);
}

TEST(ChecksumActivity, CancelWhileRunningStopsAndFinishesOnce) {
    TempFolder dir;
    for (int i = 0; i < 20; ++i) writeFile(dir / "card" / ("f" + std::to_string(i)), std::string(1000, 'x'));
    auto activity = ChecksumActivity::create("ChecksumTask-3.000000", {dir / "card"}, {qs::kChecksumTypeSHA1});
    auto delegate = std::make_shared<RecordingDelegate>();
    bool first = true;
    delegate->onUpdate = [&](const std::shared_ptr<ChecksumActivity>& a, const ChecksumFileSystemTreeNodePtr&) {
        // Later updates must not cancel again, as each cancel would add another "completion" entry
        // to the recorded order.
        if (!first) return;
        first = false;
        // Cancel from inside the pass and wait until it is recorded: the rest
        // of the run happens after the cancel, deterministically.
        std::promise<void> recorded;
        a->cancel([&] {
            delegate->add("completion");
            recorded.set_value();
        });
        // Blocking here holds up the pass itself, so no second file can be finished before the
        // cancel is recorded. It works because the completion runs on the status queue and not on
        // this one.
        recorded.get_future().wait();
    };
    activity->setTaskDelegate(delegate);
    activity->begin();
    delegate->waitForFinish();
    // The new status is reported before the completion of the cancel runs, and the finish call
    // comes last. No progress may follow the canceled status.
    EXPECT_EQ(delegate->callsWithoutRepeatedProgress(),
              (std::vector<std::string>{running, "progress", canceled, "completion", "finish"}));
    EXPECT_EQ(activity->status(), RunStatus::canceled);
    // A canceled activity also shows full progress, so 1 means that it has ended, not that
    // everything was hashed.
    EXPECT_FLOAT_EQ(activity->progress(), 1.0f);
    EXPECT_EQ(delegate->updated.size(), 1u);
    int withChecksum = 0;
    for (const auto& child : activity->treesToChecksum()[0]->rootNode->children()) {
        // The children come as base class pointers; the cast is needed to reach the checksums of
        // the node.
        withChecksum += std::dynamic_pointer_cast<ChecksumFileSystemTreeNode>(child)->checksumLookup.empty() ? 0 : 1;
    }
    EXPECT_EQ(withChecksum, 1);
    // The folder gets no checksum of its own, because 19 of its 20 files have none.
    EXPECT_TRUE(activity->treesToChecksum()[0]->rootNode->checksumLookup.empty());
    // Cancel after the end: only the completion.
    delegate->calls.clear();
    drainStatusQueue(activity);
    EXPECT_TRUE(delegate->calls.empty());
}

// Bytes this process has read so far, as the kernel counts them.
std::uint64_t bytesReadByProcess() {
    // The file holds "name: value" pairs, so reading a word and a number in turn walks through it,
    // with the colon left on the key. The rchar count includes reads served without touching the
    // disk, which is why a file without data still counts.
    std::ifstream io("/proc/self/io");
    std::string key;
    std::uint64_t value = 0;
    while (io >> key >> value)
        if (key == "rchar:") return value;
    return 0;
}

TEST(ChecksumActivity, ACancelStopsTheReadOfALongFileWithinOneReadBuffer) {
    TempFolder dir;
    fs::create_directories(dir / "card");
    {
        // The inner block closes the empty file before it is resized.
        std::ofstream out(dir / "card" / "big.mov", std::ios::binary);
    }
    // 2 GiB without data on disk: the reads are real, the disk is spared.
    fs::resize_file(dir / "card" / "big.mov", 2ull << 30);
    // Cancels from a progress call once the read is well under way: 2% of 2 GiB is about 43 MB.
    // The completion then notes how much the process had read when the cancel was recorded.
    struct CancellingDelegate : RecordingDelegate {
        std::atomic<bool> asked{false};
        std::atomic<std::uint64_t> readAtCancel{0};
        void activityProgressDidChange(const std::shared_ptr<SumwiseActivity>& a) override {
            RecordingDelegate::activityProgressDidChange(a);
            // The upper bound leaves out the final report of 1, and the exchange lets just the
            // first matching call cancel. Both members are atomic because the test thread reads
            // what the activity's callbacks write.
            if (a->progress() > 0.02f && a->progress() < 1.0f && !asked.exchange(true))
                a->cancel([this] { readAtCancel.store(bytesReadByProcess()); });
        }
    };
    auto activity = ChecksumActivity::create("ChecksumTask-4.000000", {dir / "card"}, {qs::kChecksumTypeMD5});
    auto delegate = std::make_shared<CancellingDelegate>();
    activity->setTaskDelegate(delegate);
    activity->begin();
    delegate->waitForFinish();
    // Nothing holds the pass up here, so the drain makes sure that the cancel's completion has
    // stored readAtCancel before it is used.
    drainStatusQueue(activity);
    // This check is fatal because without a cancel inside the file the byte count below would mean
    // nothing.
    ASSERT_TRUE(delegate->asked.load()) << "no progress within the file";
    EXPECT_EQ(activity->status(), RunStatus::canceled);
    const std::uint64_t after = bytesReadByProcess() - delegate->readAtCancel.load();
    // One buffer may already be on its way when the cancel lands. The extra 256 KiB leaves room
    // for other reads, since the counter covers the whole process, including the reads of the
    // counter file.
    EXPECT_LE(after, qs::ChecksumGenerator::kReadSize + 256 * 1024);
    EXPECT_TRUE(activity->treesToChecksum()[0]->rootNode->checksumLookup.empty());
}

TEST(ChecksumActivity, CancelBeforeBeginStaysCanceled) {
    TempFolder dir;
    writeFile(dir / "card/a.mov", "a");
    auto activity = ChecksumActivity::create("ChecksumTask-4.000000", {dir / "card"}, {qs::kChecksumTypeMD5});
    auto delegate = std::make_shared<RecordingDelegate>();
    activity->setTaskDelegate(delegate);
    std::promise<void> recorded;
    activity->cancel([&] { recorded.set_value(); });
    // Waiting here puts the cancel firmly before begin; otherwise the two could run in either
    // order.
    recorded.get_future().wait();
    EXPECT_EQ(delegate->calls, (std::vector<std::string>{"progress", canceled}));
    activity->begin();
    delegate->waitForFinish();
    // Begin on a canceled activity adds nothing but the finish call, so a waiting owner is still
    // released. The running status never shows.
    EXPECT_EQ(delegate->calls, (std::vector<std::string>{"progress", canceled, "finish"}));
    EXPECT_EQ(activity->status(), RunStatus::canceled);
    EXPECT_TRUE(delegate->updated.empty());
    // The folder's content was not listed either, neither by create nor by the begin that followed
    // the cancel.
    EXPECT_TRUE(activity->treesToChecksum()[0]->rootNode->children().empty());
}

TEST(ChecksumActivity, ItemsAreDistinctByExactPathOrSameFile) {
    TempFolder dir;
    writeFile(dir / "Card/a", "a");
    writeFile(dir / "card/b", "b");
    // Four entries give two trees. The third repeats the first, and the fourth comes to the same
    // path once "x/.." is folded away, although x is never created. Card and card differ in case
    // alone and both stay.
    auto activity = ChecksumActivity::create("ChecksumTask-5.000000",
                                             {dir / "Card", dir / "card", dir / "Card", dir / "x/../Card"},
                                             {qs::kChecksumTypeMD5});
    ASSERT_EQ(activity->treesToChecksum().size(), 2u);
    EXPECT_EQ(activity->treesToChecksum()[0]->rootNode->url(), dir / "Card");
    EXPECT_EQ(activity->treesToChecksum()[1]->rootNode->url(), dir / "card");
}

TEST(ChecksumActivity, FilesThatVanishOrTurnIntoFoldersGetNoChecksum) {
    TempFolder dir;
    writeFile(dir / "first.bin", "first");
    writeFile(dir / "card/gone.mov", "gone");
    writeFile(dir / "card/becomes-folder.mov", "file");
    writeFile(dir / "card/kept.mov", "kept");
    // The link's target does not exist, so this entry is listed in the folder but cannot be
    // opened.
    fs::create_symlink(dir / "nowhere", dir / "card/unreadable.mov");
    // The order matters: first.bin has to be hashed first, so that its update can change the card
    // folder before that tree's pass starts.
    auto activity = ChecksumActivity::create("ChecksumTask-6.000000", {dir / "first.bin", dir / "card"},
                                             {qs::kChecksumTypeMD5});
    auto delegate = std::make_shared<RecordingDelegate>();
    bool changed = false;
    delegate->onUpdate = [&](const std::shared_ptr<ChecksumActivity>&, const ChecksumFileSystemTreeNodePtr& node) {
        // Both trees are listed before the first pass; change the second one now.
        if (changed || node->url() != dir / "first.bin") return;
        changed = true;
        fs::remove(dir / "card/gone.mov");
        // The file has to go first, since a folder cannot be created under a name that a file
        // still holds.
        fs::remove(dir / "card/becomes-folder.mov");
        writeFile(dir / "card/becomes-folder.mov/inner.mov", "inner");
    };
    activity->setTaskDelegate(delegate);
    activity->begin();
    delegate->waitForFinish();
    // Entries that cannot be hashed do not fail the run; it completes, and the gaps show in the
    // nodes.
    EXPECT_EQ(activity->status(), RunStatus::completed);
    // Keyed by name, so the comparison does not depend on the order in which the folder was
    // listed.
    std::map<std::string, std::size_t> checksums;
    for (const auto& child : activity->treesToChecksum()[1]->rootNode->children()) {
        checksums[child->pathComponent()] =
            std::dynamic_pointer_cast<ChecksumFileSystemTreeNode>(child)->checksumLookup.size();
    }
    EXPECT_EQ(checksums, (std::map<std::string, std::size_t>{
                             {"becomes-folder.mov", 0}, {"gone.mov", 0}, {"kept.mov", 1}, {"unreadable.mov", 0}}));
    // With three children lacking a checksum, the folder goes without one too, even though
    // kept.mov has its own.
    EXPECT_TRUE(activity->treesToChecksum()[1]->rootNode->checksumLookup.empty());
}

// A short date as en_US prints it in UTC, from the tools rather than ICU.
std::string usShortDate(long long unixSeconds) {
    // The dash in %-m and %-d drops the leading zero. The stamp 1700000000 used below gives
    // 11/14/23.
    return oracleOutput({"date", "-u", "-d", "@" + std::to_string(unixSeconds), "+%-m/%-d/%y"});
}

TEST(ChecksumActivity, GoldenChecksumFile) {
    // ICU functions do nothing when handed a failed status, so it has to start out as zero error.
    UErrorCode icuStatus = U_ZERO_ERROR;
    icu::Locale::setDefault(icu::Locale("en_US"), icuStatus);
    ASSERT_TRUE(U_SUCCESS(icuStatus));
    // The locale and time zone are defaults of the whole process and are not put back afterwards.
    // ICU takes ownership of the zone passed here, so it must not be deleted.
    icu::TimeZone::adoptDefault(icu::TimeZone::createTimeZone("UTC"));
    TempFolder dir;
    const fs::path card = dir / "card";
    writeFile(card / "a,b.mov", "comma");
    writeFile(card / "vanish.mov", "soon gone");
    writeFile(card / "sub/deep.mov", "deep");
    const long long stamp = 1700000000;  // 2023-11-14 22:13:20 UTC
    for (const char* name : {"a,b.mov", "vanish.mov", "sub/deep.mov"}) {
        // Just the modification time is set. The creation time stays that of the test run and has
        // to be asked for separately.
        oracleOutput({"touch", "-m", "-d", "@" + std::to_string(stamp), (card / name).string()});
    }
    // The algorithms are requested with xxHash64 first, yet the expected lines have MD5 first, so
    // the report does not follow the order of the request.
    auto activity = ChecksumActivity::create("ChecksumTask-7.000000", {card},
                                             {qs::kChecksumTypeXXHash64, qs::kChecksumTypeMD5});
    auto delegate = std::make_shared<RecordingDelegate>();
    activity->setTaskDelegate(delegate);
    activity->begin();
    delegate->waitForFinish();

    auto created = [&](const char* name) {
        const std::string birth = oracleOutput({"stat", "-c", "%W", (card / name).string()});
        // Where the file system gives no creation time, the column is expected to be empty instead
        // of showing a date in 1970.
        return birth == "0" || birth == "-" ? std::string() : usShortDate(std::stoll(birth));
    };
    // A line is the path, a name and digest pair for each algorithm, and then the tail. With two
    // algorithms it has more columns than the header names. The digests come from the tools, so
    // the file must still exist when this is called.
    auto line = [&](const char* name, const std::string& tail) {
        const fs::path path = card / name;
        return path.string() + ",MD5," + toolDigest("md5sum", path) + ",xxHash64," + toolDigest("xxhsum -H1", path) +
               "," + tail + "\n";
    };
    const std::string modified = usShortDate(stamp);
    // This line is built before the file is removed, because the tools need its content. The empty
    // tail leaves a line that ends right after the comma: the digests are kept from the run, while
    // size and dates can no longer be read.
    std::string vanishLine = line("vanish.mov", "");
    fs::remove(card / "vanish.mov");
    // The comma in the name is quoted, and only there.
    std::string commaLine = line("a,b.mov", "5," + created("a,b.mov") + "," + modified);
    // The unquoted path at the start is cut off by its length and put back in quotes.
    commaLine = "\"" + (card / "a,b.mov").string() + "\"" + commaLine.substr((card / "a,b.mov").string().size());
    const std::string deepLine = line("sub/deep.mov", "4," + created("sub/deep.mov") + "," + modified);

    auto written = activity->writeReport(dir / "sums");
    ASSERT_TRUE(written);
    const std::string text = readFile(*written);
    const std::string header = "Path,Type,Checksum,Size,Date Created,Date Modified\n";
    ASSERT_EQ(text.substr(0, header.size()), header);
    // The root's files come in listing order, then the level below.
    std::vector<std::string> rootLines;
    // The two files of the root may be listed in either order, so the expected lines are taken in
    // the order of the tree.
    for (const auto& child : activity->treesToChecksum()[0]->rootNode->children()) {
        if (child->pathComponent() == "a,b.mov") rootLines.push_back(commaLine);
        if (child->pathComponent() == "vanish.mov") rootLines.push_back(vanishLine);
    }
    EXPECT_EQ(text, header + rootLines[0] + rootLines[1] + deepLine);
}

TEST(ChecksumActivity, SavedFormReadsBackAfterTheFilesAreDeleted) {
    TempFolder dir;
    writeFile(dir / "card/a.mov", "aaa");
    writeFile(dir / "card/s/b.mov", "bbbb");
    auto activity = ChecksumActivity::create("ChecksumTask-8.000000", {dir / "card"},
                                             {qs::kChecksumTypeMD5, qs::kChecksumTypeSHA256});
    auto delegate = std::make_shared<RecordingDelegate>();
    activity->setTaskDelegate(delegate);
    activity->begin();
    delegate->waitForFinish();
    // The run leaves the end date unset, and decode refuses a form without one, as the loop at the
    // end of this test shows.
    activity->setEndDate(Date::now());
    auto text = fnd::jsonText(activity->encode());
    ASSERT_TRUE(text.ok());
    const auto expectedRoot = activity->treesToChecksum()[0]->rootNode->checksumLookup;
    // Deleting before decoding proves that checksums, size and kind come from the saved form and
    // not from the disk.
    fs::remove_all(dir / "card");

    auto json = fnd::parseJson(text.value());
    ASSERT_TRUE(json.ok());
    auto back = ChecksumActivity::decode(json.value());
    ASSERT_TRUE(back.ok()) << back.error().message();
    const auto& decoded = back.value();
    EXPECT_EQ(decoded->status(), RunStatus::completed);
    EXPECT_EQ(decoded->uniqueActivityId(), "ChecksumTask-8.000000");
    EXPECT_EQ(decoded->activityType(), ActivityType::checksum);
    // These are the raw values of MD5 and SHA-256, in the order they were requested.
    EXPECT_EQ(decoded->checksumAlgorithms(), (std::vector<ChecksumType>{1, 16}));
    EXPECT_EQ(decoded->beginDate(), activity->beginDate());
    ASSERT_EQ(decoded->treesToChecksum().size(), 1u);
    EXPECT_EQ(decoded->treesToChecksum()[0]->rootNode->checksumLookup, expectedRoot);
    // The 3 bytes of a.mov and the 4 of b.mov.
    EXPECT_EQ(decoded->treesToChecksum()[0]->totalTreeSize, 7u);
    const auto [files, folders] = decoded->itemCounts();
    // The item still counts as a folder although nothing is left at its path.
    EXPECT_EQ(folders, (std::vector<fs::path>{dir / "card"}));
    // Written again from the history: checksums kept, lines end where the files are gone.
    auto written = decoded->writeReport(dir / "again");
    ASSERT_TRUE(written);
    const std::string report = readFile(*written);
    EXPECT_NE(report.find((dir / "card/a.mov").string() + ",MD5,"), std::string::npos);
    EXPECT_NE(report.find(",SHA-2 256,"), std::string::npos);

    // Lenient members and strict ones.
    auto status9 = json.value();
    // No status has the value 9, so decoding falls back to yetToBegin; missing algorithms become
    // an empty list. Neither makes the whole form unreadable.
    status9["encodedStatus"] = 9;
    status9.erase("algorithms");
    auto lenient = ChecksumActivity::decode(status9);
    ASSERT_TRUE(lenient.ok());
    EXPECT_EQ(lenient.value()->status(), RunStatus::yetToBegin);
    EXPECT_TRUE(lenient.value()->checksumAlgorithms().empty());
    // These entries are required. Each round erases one key from a fresh copy, so each refusal is
    // due to that key alone.
    for (const char* key : {"progress", "activityId", "beginDate", "endDate", "trees"}) {
        auto missing = json.value();
        missing.erase(key);
        EXPECT_FALSE(ChecksumActivity::decode(missing).ok()) << key;
    }
    auto nullBegin = json.value();
    // A null is not the same as a missing entry: the key is there, and it must be refused all the
    // same.
    nullBegin["beginDate"] = nullptr;
    EXPECT_FALSE(ChecksumActivity::decode(nullBegin).ok());
}

}  // namespace
}  // namespace sumwise
