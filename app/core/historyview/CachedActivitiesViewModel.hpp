#pragma once
// What the history window shows and does, without a window: the per-type
// texts, the rows of one type newest first, which commands are visible, the
// report rows' details, and the clear, import and export commands over the
// history cache. The window (app/ui/history) only draws this and asks the user.

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "activity/ActivityTypes.hpp"
#include "activity/SumwiseActivity.hpp"
#include "history/CachedActivitiesManager.hpp"
#include "history/CachedActivityViewModel.hpp"
#include "history/CachedReportDetails.hpp"

namespace sumwise::historyview {

inline constexpr const char* kCachedGenericActivityCellIdentifier = "CachedGenericActivityTableCellView";
inline constexpr const char* kCachedReportCellIdentifier = "CachedReportTableCellView";
inline constexpr const char* kClearHistoryTitle = "Clear History";
inline constexpr const char* kClearSelectedMessage =
    "All saved information for the selected entries are about to be deleted.  Are you sure you wish to continue?";
inline constexpr const char* kImportFailedMessage = "Failed to retrive saved items";
inline constexpr const char* kExportPanelTitle = "Report Export";
inline constexpr const char* kExportPanelMessage = "Please select a directory into which the reports should be exported";

struct CachedActivityTypeDescriptor {
    ActivityType type;
    const char* viewIdentifier;
    const char* noCachedDetailsMessage;
    const char* activityDescription;
    const char* clearAllTitle;
};

// In the order compare, report, search, checksum, verify.
const std::array<CachedActivityTypeDescriptor, 5>& cachedActivityTypeTable();
const CachedActivityTypeDescriptor& cachedActivityTypeDescriptor(ActivityType type);
// "All saved <description> details are about to be deleted.  Are you sure you wish to continue"
std::string clearAllMessage(ActivityType type);

using CachedActivityRow = std::variant<CachedActivityViewModel, CachedReportDetails>;
outside::foundation::Date rowDate(const CachedActivityRow& row);
const std::string& rowTitle(const CachedActivityRow& row);
// The entry folder a row stands for: where its record lives.
std::optional<std::filesystem::path> rowEntryFolder(const CachedActivityRow& row);

// Newest first; rows of equal date keep their order.
void sortNewestFirst(std::vector<CachedActivityRow>& rows);

// One load of a type, ready to be shown.
struct CachedActivitiesDisplay {
    ActivityType type = ActivityType::compare;
    std::string clearAllTitle;
    std::map<ActivityType, std::string> buttonImages;  // blue for `type`, gray for the others
    bool showsResults = false;
    std::string noCachedDetailsMessage;  // set when there are no rows
    std::vector<CachedActivityRow> rows; // newest first
    // Set when the limit removed older entries of the type (prunedEntriesNotice).
    std::string prunedNotice;
};

// "2 older entries were removed from the history folder: the history keeps
// the newest 10 of each kind (Preferences, History entries kept per kind).";
// empty for none.
std::string prunedEntriesNotice(std::size_t removed, std::int64_t kept);

struct CommandVisibility {
    bool clearSelected = false;
    bool exportSelected = false;
    bool importSelected = false;
};
CommandVisibility commandVisibility(std::size_t selectedCount, ActivityType loadedType);

// A report row's second line and icons.
struct ReportRowContent {
    std::string title;
    std::string dateText;     // "yyyy-MM-dd HH:mm:ss", local time
    std::string detailsText;  // "Total size 1.5 KB\t" "Total files 3\t" "Video files 1"
    std::vector<std::string> imageNames;  // CSV, MHL, PDF, TXT order; files that exist only
};
ReportRowContent reportRowContent(const CachedReportDetails& report);
// A date as "yyyy-MM-dd HH:mm:ss" in local time.
std::string reportDateText(outside::foundation::Date date);
// The byte-count text in memory style ("512 bytes", "1.5 KB", "2 MB").
std::string memoryByteCountText(std::uint64_t bytes);

// The answer of the continue-or-stop question.
struct ClearConfirmation {
    bool shouldContinue = false;
    bool doNotAskAgain = false;
};

struct ImportResult {
    std::vector<std::shared_ptr<SumwiseActivity>> activities;
    std::vector<std::string> failedTitles;
};
// The alert's informative text for the titles that failed.
std::string importFailureInformativeText(const std::vector<std::string>& failedTitles);

struct ExportFailure {
    std::filesystem::path source;
    std::filesystem::path target;
    std::string reason;
};
struct ExportResult {
    std::vector<std::filesystem::path> written;
    std::vector<ExportFailure> failures;
};

class CachedActivitiesViewModel {
public:
    using Confirm = std::function<ClearConfirmation(const std::string& title, const std::string& message)>;
    using RegisterActivity = std::function<void(const std::shared_ptr<SumwiseActivity>&, bool showInTab)>;

    explicit CachedActivitiesViewModel(CachedActivitiesManager& manager);

    CachedActivitiesManager& manager() { return manager_; }
    // Read also on the cache's queue, when a new entry reloads the window.
    ActivityType loadedActivityType() const { return loadedActivityType_.load(); }
    void setLoadedActivityType(ActivityType type) { loadedActivityType_.store(type); }
    const std::vector<CachedActivityRow>& loadedActivityItems() const { return loadedActivityItems_; }

    // Reads the type's rows from the cache (waits for its queue); any thread.
    CachedActivitiesDisplay fetchCachedDetails(ActivityType type);
    // Takes a fetched load as the shown rows (the window's thread).
    void applyDisplay(const CachedActivitiesDisplay& display) { loadedActivityItems_ = display.rows; }

    // The question is asked through confirm unless the user chose not to be
    // asked again in a run that went on; a Stop answer deletes nothing and
    // does not silence later questions. Answers whether anything was deleted.
    bool clearHistoryForLoadedView(const Confirm& confirm);
    // Rows are found in the cache's list by their entry folder, never by
    // their place on screen.
    bool clearHistoryForSelectedItems(const std::vector<std::size_t>& selectedRows, const Confirm& confirm);
    bool skipsConfirmation() const { return skipConfirmation_; }

    // Decodes the selected rows in row order and hands each decoded activity
    // to register, the last one flagged to be shown in its tab.
    ImportResult importSelectedItems(const std::vector<std::size_t>& selectedRows, const RegisterActivity& registerActivity);

    // Copies the files of the selected report rows into folder; base name from
    // the chosen file name (else from the report's first file). Never replaces
    // a file: each report's files share the first free "-N" suffix.
    ExportResult exportSelectedItems(const std::vector<std::size_t>& selectedRows, const std::filesystem::path& folder,
                                     const std::optional<std::string>& chosenBaseName);
    // Whether the selection holds a report row to export.
    bool selectionHasReports(const std::vector<std::size_t>& selectedRows) const;

private:
    bool confirmed(const Confirm& confirm, const std::string& message);

    CachedActivitiesManager& manager_;
    std::atomic<ActivityType> loadedActivityType_{ActivityType::compare};
    std::vector<CachedActivityRow> loadedActivityItems_;
    bool skipConfirmation_ = false;
};

}  // namespace sumwise::historyview
