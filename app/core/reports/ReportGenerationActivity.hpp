#pragma once
// The report run behind the reports tab: for the dropped files and folders it
// writes, as the settings ask, one MHL file and one checksum list per dropped
// folder and one PDF, TXT and CSV report over the whole list, and records
// where each landed. The replication library inspects and walks the sources;
// the reports library builds the lists and renders the reports.
//
// Queues: the first half of the run (builders, node creation, inspector set-up)
// runs on "Report Generation Queue"; the walk and the rendering run on the
// thread the inspection calls back on; the start, completed, cancel and end
// steps run on "Status Update Queue", so the finish is always reported after
// the final status.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "activity/SumwiseActivity.hpp"
#include "activity/SumwiseActivityBase.hpp"
#include "outside/Dupliset/REPSourceInspector.hpp"
#include "outside/Paperlyn/RPTReportChecksumFileBuilder.hpp"
#include "outside/Paperlyn/RPTReportMHLBuilder.hpp"
#include "outside/Paperlyn/RPTReportType.hpp"
#include "outside/foundation/Error.hpp"
#include "outside/foundation/JsonCoding.hpp"

namespace outside::foundation {
class UserDefaults;
}

namespace sumwise {

inline constexpr const char* kReportGenerationQueueLabel = "Report Generation Queue";
inline constexpr const char* kReportStatusUpdateQueueLabel = "Status Update Queue";

using RPTReportType = outside::Paperlyn::RPTReportType;
using GeneratedReportLookup = std::map<std::uint64_t, std::filesystem::path>;

class ReportGenerationActivity : public SumwiseActivityBase {
    struct Token {};

public:
    static std::shared_ptr<ReportGenerationActivity> create(std::string activityId, std::string reportName,
                                                            std::vector<std::filesystem::path> reportItems,
                                                            std::filesystem::path outputFolder,
                                                            std::filesystem::path workFolder);
    // The saved form; fails when any key but "totalFiles" and "videoFiles" is
    // missing or malformed (null dates included).
    static outside::foundation::Result<std::shared_ptr<ReportGenerationActivity>> fromJson(
        const outside::foundation::Json& json);
    outside::foundation::Json toJson() const;

    ReportGenerationActivity(Token, std::string activityId, std::string reportName,
                             std::vector<std::filesystem::path> reportItems, std::filesystem::path outputFolder,
                             std::filesystem::path workFolder);
    ReportGenerationActivity(Token, const SumwiseActivityCommonFields& fields, std::string reportName,
                             std::vector<std::filesystem::path> reportItems, std::filesystem::path outputFolder,
                             std::filesystem::path workFolder);
    ~ReportGenerationActivity() override;

    void begin() override;
    void cancel(std::function<void()> completion) override;

    const std::string& reportName() const { return reportName_; }
    const std::filesystem::path& outputFolder() const { return outputFolder_; }
    const std::filesystem::path& workFolder() const { return workFolder_; }
    const std::vector<std::filesystem::path>& reportItems() const { return reportItems_; }

    // Filled by the creator before the run: MHL, checksum list, PDF, TXT, CSV.
    std::vector<RPTReportType> reportTypesRequested;

    // One file per kind produced (for several folders, the last one processed).
    GeneratedReportLookup generatedReportLookup() const;
    // Every file this run created, all kinds and folders.
    std::vector<std::filesystem::path> createdFiles() const;
    std::optional<std::uint64_t> totalFiles() const;
    std::optional<std::uint64_t> totalVideoFiles() const;
    std::shared_ptr<outside::Dupliset::REPSourceInspector> sourceInspector() const;
    // What the run could not do, one line each: an output that could not be
    // written, or a file left out of a list, named with the reason. A run with
    // any ends errored, never completed. The first kMaximumNamedProblems are
    // kept; the rest are counted.
    std::vector<std::string> problems() const;
    std::uint64_t problemCount() const;
    // The problems as one text ("3 problems: ...", "... and 12 more"), or nothing.
    std::optional<std::string> failureDescription() const;
    static constexpr std::size_t kMaximumNamedProblems = 100;
    bool cancelOrderIssued() const { return cancelOrderIssued_.load(); }

    // The settings store the run reads (the standard one unless set).
    void setUserDefaults(outside::foundation::UserDefaults* defaults) { defaults_ = defaults; }
    // How long the run waits for the replication library to ready the nodes;
    // running out is an error.
    void setNodeReadyTimeout(std::chrono::milliseconds timeout) { nodeReadyTimeout_ = timeout; }

    // The two halves of the run; begin() queues the first with the end step as
    // its completion.
    void runReportGeneration(std::function<void()> completionBlock);

    struct Builders {
        std::map<std::string, std::shared_ptr<outside::Paperlyn::RPTReportMHLBuilder>> mhl;
        std::map<std::string, std::shared_ptr<outside::Paperlyn::RPTReportChecksumFileBuilder>> checksumList;
        bool includeChecksums = false;
    };
    void generateReports(const std::shared_ptr<outside::Dupliset::REPSourceInspector>& inspector,
                         const std::shared_ptr<Builders>& builders, std::function<void()> completionBlock);

private:
    outside::foundation::UserDefaults& defaults() const;
    bool requested(RPTReportType type) const;
    void setLookup(std::uint64_t kind, const std::filesystem::path& url);
    void eraseLookup(std::uint64_t kind);
    void noteCreated(const std::filesystem::path& path);
    void forgetCreated(const std::filesystem::path& path);
    void reportWalkProgress(double fraction);
    void completedStep();
    void cancelFinish(const std::function<void()>& completion);
    void endStep();
    void removeCreatedFiles();
    void noteProblem(std::string problem);

    const std::string reportName_;
    const std::vector<std::filesystem::path> reportItems_;
    const std::filesystem::path outputFolder_;
    const std::filesystem::path workFolder_;

    std::atomic<bool> cancelOrderIssued_{false};
    std::atomic<bool> begun_{false};
    std::atomic<bool> finishReported_{false};
    outside::foundation::UserDefaults* defaults_ = nullptr;
    std::chrono::milliseconds nodeReadyTimeout_{std::chrono::minutes(5)};

    mutable std::mutex mutex_;
    GeneratedReportLookup generatedReportLookup_;
    // Files made by this run, with the device and inode they had when made, so
    // a cancel removes exactly those and nothing that took their place.
    std::map<std::filesystem::path, std::pair<std::uint64_t, std::uint64_t>> createdFiles_;
    std::optional<std::uint64_t> totalFiles_;
    std::optional<std::uint64_t> totalVideoFiles_;
    std::shared_ptr<outside::Dupliset::REPSourceInspector> sourceInspector_;
    std::vector<std::string> problems_;
    std::uint64_t problemCount_ = 0;
};

using ReportGenerationActivityPtr = std::shared_ptr<ReportGenerationActivity>;

}  // namespace sumwise
