#pragma once
// The checksum run over the items dropped into the checksum tab: one checksum
// tree builder per distinct item, progress weighted by bytes, and on request a
// checksum file (comma-separated: path, algorithm name and value pairs, size,
// date created, date modified).
//
// Queues: the tree building and every checksum pass run as one work item on
// "Checksum Generation Queue"; the start step, each progress update, the end
// step and cancel run on "Checksum Status Update Queue", so the delegate sees
// the start before any progress and every progress before the end. The one
// exception is checksumActivity(didUpdate), made at once on the generation
// queue for each node whose checksum was just stored.

#include <atomic>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "activity/SumwiseActivity.hpp"
#include "activity/SumwiseActivityBase.hpp"
#include "outside/foundation/Error.hpp"
#include "outside/foundation/JsonCoding.hpp"
#include "trees/ChecksumFileSystemTreeNode.hpp"
#include "trees/ChecksumTreeBuilder.hpp"

namespace sumwise {

class ChecksumActivity;

// The application delegate's extra call for checksum runs.
class ChecksumActivityDelegate : public SumwiseActivityDelegate {
public:
    // node's checksums were just stored; called on the generation queue.
    virtual void checksumActivity(const std::shared_ptr<ChecksumActivity>& activity,
                                  const ChecksumFileSystemTreeNodePtr& node) = 0;
};

inline constexpr const char* kChecksumGenerationQueueLabel = "Checksum Generation Queue";
inline constexpr const char* kChecksumStatusUpdateQueueLabel = "Checksum Status Update Queue";

// One item whose checksums a running pass has stored, copied at that moment,
// so a window can show the pass as it goes without reading the trees that the
// pass is still building on its own threads.
struct ChecksummedItem {
    std::filesystem::path url;
    bool isDirectory = false;
    std::optional<std::uint64_t> size;
    std::map<ChecksumType, std::string> checksums;
};

class ChecksumActivity : public SumwiseActivityBase, public SumwiseActivityReporter {
    struct Token {};

public:
    // A new run in yetToBegin with one builder per distinct item (the same
    // path, resolved path or device and inode counts as one item; the first
    // one stays).
    static std::shared_ptr<ChecksumActivity> create(std::string activityId,
                                                    const std::vector<std::filesystem::path>& items,
                                                    std::vector<ChecksumType> algorithms);
    // The saved form; fails when "progress", "activityId", "beginDate",
    // "endDate" or "trees" is missing, null or malformed.
    static outside::foundation::Result<std::shared_ptr<ChecksumActivity>> decode(
        const outside::foundation::Json& json);
    outside::foundation::Json encode() const;

    ChecksumActivity(Token, std::string activityId, std::vector<ChecksumType> algorithms);
    ChecksumActivity(Token, const SumwiseActivityCommonFields& fields, std::vector<ChecksumType> algorithms);
    ~ChecksumActivity() override;

    void begin() override;
    void cancel(std::function<void()> completion) override;

    // Writes "<to>.csv" (or the next free "-N" name) and answers the path
    // written; nothing when no file could be created.
    std::optional<std::filesystem::path> writeReport(const std::filesystem::path& to) override;

    // The roots split into (files, folders), in list order; an item that does
    // not exist counts as a file.
    std::pair<std::vector<std::filesystem::path>, std::vector<std::filesystem::path>> itemCounts() const;

    const std::vector<ChecksumType>& checksumAlgorithms() const { return checksumAlgorithms_; }
    // The items checksummed so far in this run, in the order they were done
    // (a folder after everything inside it); any thread.
    std::vector<ChecksummedItem> checksummedItems() const;
    const std::vector<ChecksumTreeBuilderPtr>& treesToChecksum() const { return treesToChecksum_; }

    // The checksum file at exactly this path, created exclusively; fails when
    // something is already there or the file cannot be written.
    outside::foundation::Status writeChecksumFile(const std::filesystem::path& to) const;
    // The fields of one file's line, unquoted: the path, the named checksum
    // pairs in name order (or one empty field), then size and dates when the
    // item can be read; a trailing empty field stands for a line ending in a comma.
    std::vector<std::string> checksumFileLineFields(const ChecksumFileSystemTreeNode& node) const;

private:
    void runChecksumGeneration();
    void startStep();
    void endStep();

    std::vector<ChecksumType> checksumAlgorithms_;
    std::vector<ChecksumTreeBuilderPtr> treesToChecksum_;
    std::atomic<bool> cancelOrderIssued_{false};
    std::atomic<bool> begun_{false};
    std::atomic<bool> finishReported_{false};
    mutable std::mutex checksummedMutex_;
    std::vector<ChecksummedItem> checksummed_;
};

using ChecksumActivityPtr = std::shared_ptr<ChecksumActivity>;

}  // namespace sumwise
