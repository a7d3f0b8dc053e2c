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
    // Records the request and calls the completion at once; the run stops at its
    // next entry.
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

    std::int64_t totalValidatedFiles = 0;
    std::int64_t totalErredFiles = 0;

private:
    void runVerification();
    void handleEntry(const RPTVerificationFileEntryPtr& entry, outside::Paperlyn::RPTVerificationFileError error,
                     bool& stop);
    void handleProgress(double fraction);
    void fileEntry(const RPTVerificationFileEntryPtr& entry);
    void setCachedStructureRoots(VerifyStructureLookup roots);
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

    mutable std::mutex rootsMutex_;
    VerifyStructureLookup cachedStructureRoots_;

    // Owned by the verification queue during a run.
    VerifyStructureLookup runRoots_;
    bool questionAsked_ = false;
    // The verification file's folder with a trailing "/", the prefix of every
    // root key of the run.
    std::string runFolderPrefix_;
    float lastReportedProgress_ = 0.0f;
};

using FileVerificationActivityPtr = std::shared_ptr<FileVerificationActivity>;

}  // namespace sumwise
