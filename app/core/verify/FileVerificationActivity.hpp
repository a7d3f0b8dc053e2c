#pragma once
// The verification of one MHL file or checksum list against the disk. The
// reports library reads the list and judges each listed file; this activity
// files every entry into one result tree per top-level item beside the list,
// reports each file to its delegate, applies the stop policy after a failed
// file and writes the CSV report of the failed and the verified files.
//
// Queues: the verifier and its entry and progress handlers run on
// "Verification Queue"; the start, progress, error, stop, cancel and end steps
// run on "Verify Status Update Queue", where every SumwiseActivityDelegate call
// is made. The three FileVerificationActivityDelegate calls come straight from
// the entry handler, and the answer to shouldStopVerificationAfterError()
// holds the verification up until it is given.

#include <atomic>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "activity/SumwiseActivity.hpp"
#include "activity/SumwiseActivityBase.hpp"
#include "outside/Paperlyn/RPTVerificationBlocks.hpp"
#include "outside/Paperlyn/RPTVerificationFileEntry.hpp"
#include "outside/Paperlyn/RPTVerificationFileError.hpp"
#include "outside/foundation/Error.hpp"
#include "outside/foundation/JsonCoding.hpp"
#include "verify/VerifyReportTreeNode.hpp"

namespace sumwise {

class FileVerificationActivity;
using RPTVerificationFileEntryPtr = std::shared_ptr<outside::Paperlyn::RPTVerificationFileEntry>;

// The application delegate's extra calls for verifications; made only when the
// task delegate also is one of these.
class FileVerificationActivityDelegate : public SumwiseActivityDelegate {
public:
    // One listed file that verified.
    virtual void verificationActivity(const std::shared_ptr<FileVerificationActivity>& activity,
                                      const RPTVerificationFileEntryPtr& didVerify) = 0;
    // One listed file that failed, with its problems.
    virtual void verificationActivity(const std::shared_ptr<FileVerificationActivity>& activity,
                                      const RPTVerificationFileEntryPtr& didFail,
                                      outside::Paperlyn::RPTVerificationFileError error) = 0;
    // Asked at most once per run, after the first failed file: true stops the run.
    virtual bool shouldStopVerificationAfterError() = 0;
};

inline constexpr const char* kVerificationQueueLabel = "Verification Queue";
inline constexpr const char* kVerifyStatusUpdateQueueLabel = "Verify Status Update Queue";

using VerifyStructureLookup = std::map<std::string, VerifyReportTreeNodePtr>;

// The kind of list a verification reads, as its rows name it.
enum class VerificationListKind { mhl, ascMHL, checksumList };
// "MHL Verification", "ASC MHL Verification", "Checksum List Verification".
const std::string& verificationListKindName(VerificationListKind kind);
// The kind a list's place implies before it is read: ".mhl" is an MHL (an ASC
// MHL manifest inside an "ascmhl" folder), anything else a checksum list.
VerificationListKind verificationListKindForFile(const std::filesystem::path& file);

// Why an entry stands where it does, as every place that shows it says it:
// "verified", "checksum mismatch", "missing", "not in the list", "unreadable",
// "not checked", ...; several problems are joined by ", ".
std::string verificationOutcomeText(outside::Paperlyn::RPTVerificationFileError error);

class FileVerificationActivity : public SumwiseActivityBase, public SumwiseActivityReporter {
    struct Token {};

public:
    static std::shared_ptr<FileVerificationActivity> create(std::string activityId, std::filesystem::path filePath);

    // The saved form. Fails when "filePath", "activityId", "beginDate",
    // "endDate" or "progress" is missing, null or malformed, or when
    // "structureLookup" holds data that is no archive of result trees.
    static outside::foundation::Result<std::shared_ptr<FileVerificationActivity>> fromJson(
        const outside::foundation::Json& json);
    outside::foundation::Json toJson() const;

    FileVerificationActivity(Token, std::string activityId, std::filesystem::path filePath);
    FileVerificationActivity(Token, const SumwiseActivityCommonFields& fields, std::filesystem::path filePath);
    ~FileVerificationActivity() override;

    void begin() override;
    // Records the request and calls the completion at once; the run stops
    // between two reads of the file being read (one read buffer at most).
    void cancel(std::function<void()> completion) override;

    // Writes "<to>.csv" (or the next free "-N" name, never replacing a file) and
    // answers the path written; nothing when no file could be created.
    std::optional<std::filesystem::path> writeReport(const std::filesystem::path& to) override;
    // The report's text, as writeReport writes it.
    std::string reportText() const;

    const std::filesystem::path& verifyFilePath() const { return verifyFilePath_; }

    // Stop at the first failed file without asking (default false).
    bool bailOnFirstError() const { return bailOnFirstError_.load(); }
    void setBailOnFirstError(bool value) { bailOnFirstError_.store(value); }
    // After the first failed file, ask the delegate once whether to stop (default true).
    bool informDelegateOfError() const { return informDelegateOfError_.load(); }
    void setInformDelegateOfError(bool value) { informDelegateOfError_.store(value); }

    // The verifier's overall result (the OR of every reported entry's problems).
    outside::Paperlyn::RPTVerificationFileError verificationError() const { return verificationError_.load(); }
    // A copy of the result trees, by root path.
    VerifyStructureLookup cachedStructureRoots() const;

    // Saved counts: set at the end of a run from the run's own account.
    std::int64_t totalValidatedFiles = 0;
    std::int64_t totalErredFiles = 0;

    // The run's account of the list so far: entries verified, failed (the
    // missing ones among them), listed but never checked (the run stopped or
    // was cancelled), and files of a sealed folder that the list does not
    // name (new files: never a failure, counted apart).
    std::int64_t verifiedFileCount() const { return verifiedCount_.load(); }
    std::int64_t failedFileCount() const { return failedCount_.load(); }
    std::int64_t missingFileCount() const { return missingCount_.load(); }
    std::int64_t notCheckedFileCount() const { return notCheckedCount_.load(); }
    std::int64_t newFileCount() const { return newCount_.load(); }
    // Why the list could not be verified (unreadable, empty, not a hash list,
    // at odds with its chain file), naming the list; nothing otherwise.
    std::optional<std::string> failureDescription() const;
    VerificationListKind listKind() const { return listKind_.load(); }
    // The ASC MHL generation verified against, and its manifest, for a
    // manifest of a chain.
    std::optional<std::uint32_t> generationVerified() const;
    std::filesystem::path manifestVerified() const;
    // "3 verified, 1 failed, 1 missing, 2 new (not in the list), 2 not
    // checked" (failed without the missing ones; parts that are 0 left out,
    // "no files checked" when all are), or the failure description.
    std::string accountDescription() const;

private:
    void runVerification();
    void handleEntry(const RPTVerificationFileEntryPtr& entry, outside::Paperlyn::RPTVerificationFileError error,
                     bool& stop);
    void handleProgress(double fraction);
    void fileEntry(const RPTVerificationFileEntryPtr& entry);
    void setCachedStructureRoots(VerifyStructureLookup roots);
    void storeTotals();
    void startStep();
    void errorStep();
    void stopStep();
    void cancelStep();
    void endStep();
    std::shared_ptr<FileVerificationActivityDelegate> verificationDelegate() const;

    const std::filesystem::path verifyFilePath_;
    std::atomic<bool> bailOnFirstError_{false};
    std::atomic<outside::Paperlyn::RPTVerificationFileError> verificationError_{0};
    std::atomic<bool> informDelegateOfError_{true};
    std::atomic<bool> cancelCommandIssued_{false};
    std::atomic<bool> executionHasExited_{false};
    std::atomic<bool> begun_{false};
    std::atomic<std::int64_t> verifiedCount_{0};
    std::atomic<std::int64_t> failedCount_{0};
    std::atomic<std::int64_t> notCheckedCount_{0};
    std::atomic<std::int64_t> missingCount_{0};
    std::atomic<std::int64_t> newCount_{0};
    std::atomic<VerificationListKind> listKind_{VerificationListKind::mhl};
    mutable std::mutex accountMutex_;
    std::optional<std::string> failureDescription_;
    std::optional<std::uint32_t> generation_;
    std::filesystem::path manifestVerified_;

    mutable std::mutex rootsMutex_;
    VerifyStructureLookup cachedStructureRoots_;

    // Owned by the verification queue during a run.
    VerifyStructureLookup runRoots_;
    // The root the last entry was filed under, and its key.
    std::string lastRootKey_;
    VerifyReportTreeNodePtr lastRoot_;
    bool questionAsked_ = false;
    // The folder the list's paths are relative to, with a trailing "/": the
    // prefix of every root key of the run. Read from the verifier's summary,
    // which names the folder before the first entry.
    std::string runFolderPrefix_;
    const outside::Paperlyn::RPTVerificationSummary* runSummary_ = nullptr;
    // A stop or cancel decided in the entry handler; its step is queued once
    // the verifier has returned, when the entries never checked are known.
    enum class RunEnd { none, stopped, canceled };
    RunEnd runEnd_ = RunEnd::none;
    void finishRun(const outside::Paperlyn::RPTVerificationSummary& summary,
                   const std::optional<outside::foundation::Error>& readError);
    float lastReportedProgress_ = 0.0f;
};

using FileVerificationActivityPtr = std::shared_ptr<FileVerificationActivity>;

}  // namespace sumwise
