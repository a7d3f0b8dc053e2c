#pragma once
// The history of finished work. One manager owns the type folders under the
// application folder ("Compare", "Reports", "Search", "Checksums", "Verify"),
// two serial queues and the in-memory lists of what is on disk:
//
//   <type>/SumwiseActivity-<stamp>/report.data   the activity's saved form
//   <type>/SumwiseActivity-<stamp>/model.data    its CachedActivityViewModel
//   Reports/SumwiseReport-<stamp>/report.data    a report run's CachedReportDetails
//   Reports/SumwiseReport-<stamp>/<report folder>/report.data   the run itself
//
// Writes run on "Cache to disk queue"; the lists are read and changed only on
// "Load from disk queue" (the readers copy them through it and wait). Records
// are written to a temporary file and renamed into place, entry folders are
// created exclusively (a clash moves on to "-2", "-3", ...), and every delete
// is confined to entry folders this history made, directly inside their type
// folder, checked after resolving the path. No failure reaches the caller.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "activity/SumwiseActivity.hpp"
#include "history/CachedActivityCoders.hpp"
#include "history/CachedActivityViewModel.hpp"
#include "history/CachedReportDetails.hpp"
#include "history/CompletionAlerts.hpp"
#include "outside/foundation/Executor.hpp"
#include "outside/foundation/NotificationCenter.hpp"
#include "outside/foundation/SerialQueue.hpp"
#include "outside/foundation/UserDefaults.hpp"

namespace sumwise {

inline constexpr const char* kCacheToDiskQueueLabel = "Cache to disk queue";
inline constexpr const char* kLoadFromDiskQueueLabel = "Load from disk queue";
inline constexpr const char* kCachedActivityFolderPrefix = "SumwiseActivity-";
inline constexpr const char* kCachedReportFolderPrefix = "SumwiseReport-";

class CachedActivitiesManager {
public:
    // Makes the history window's view controller; the manager holds it for its
    // whole life and calls nothing on it. Null (or an empty factory) headless.
    using ControllerFactory = std::function<std::shared_ptr<void>(CachedActivitiesManager&)>;
    using StatisticsHandOff = std::function<void(std::shared_ptr<SumwiseActivity>)>;

    // Every member left empty takes the process's own: the default
    // notification centre, the standard settings, the main queue, the D-Bus
    // notifier, the libcanberra player, the Tallyline hand-off and the shared
    // coder registry.
    struct Options {
        ControllerFactory controllerFactory;
        outside::foundation::NotificationCenter* notificationCenter = nullptr;
        outside::foundation::UserDefaults* userDefaults = nullptr;
        outside::foundation::Executor* mainQueue = nullptr;
        std::shared_ptr<DesktopNotifier> desktopNotifier;
        std::shared_ptr<SoundPlayer> soundPlayer;
        StatisticsHandOff statisticsHandOff;
        const CachedActivityCoders* coders = nullptr;
    };

    CachedActivitiesManager();
    explicit CachedActivitiesManager(Options options);
    // Finishes every queued write and list change first.
    ~CachedActivitiesManager();
    CachedActivitiesManager(const CachedActivitiesManager&) = delete;
    CachedActivitiesManager& operator=(const CachedActivitiesManager&) = delete;

    // The one manager of the process, made on first use with the options set
    // before (the application sets its controller factory there).
    static CachedActivitiesManager& shared();
    static void setSharedOptions(Options options);

    static constexpr const char* cachedReportFileName = "report.data";
    static constexpr const char* cachedViewModelFileName = "model.data";
    static const std::map<ActivityType, std::string>& appSupportFolderNameLookup();

    outside::foundation::SerialQueue& cacheToDiskQueue() { return *cacheToDiskQueue_; }
    outside::foundation::SerialQueue& loadFromDiskQueue() { return *loadFromDiskQueue_; }
    const std::shared_ptr<void>& cachedActivitiesController() const { return cachedActivitiesController_; }

    // ---- Loading and reading ----

    // Trims every type folder, then loads the lists; returns at once.
    void loadCachedActivities();
    // The type's folder, created when missing; nothing when it cannot be.
    std::optional<std::filesystem::path> appSupportFolderURL(ActivityType type) const;
    // A new, empty "Reports/SumwiseReport-<stamp>" work folder for a report run.
    std::optional<std::filesystem::path> newReportCacheDirectoryURL(outside::foundation::Date date) const;
    // Copies of the lists, as of every change queued before the call. Never
    // call them from "Load from disk queue".
    std::vector<CachedReportDetails> cachedReports();
    // Nothing for the report type; an empty list for a type without entries.
    std::optional<std::vector<CachedActivityViewModel>> cachedActivityViewModels(ActivityType type);

    // The records on disk, in stamp order; an entry whose record is missing,
    // unreadable or undecodable is skipped (a damaged one with one log line).
    void enumerateCachedReportsDetails(const std::function<void(const CachedReportDetails&, bool& stop)>& block) const;
    void enumerateCachedActivityViewModels(
        ActivityType type, const std::function<void(const CachedActivityViewModel&, bool& stop)>& block) const;

    // A live activity from its saved form (or, without one, through the view
    // model's cachedActivityURL); nothing when nothing decodes.
    std::shared_ptr<SumwiseActivity> decodeCachedActivity(
        const std::optional<std::filesystem::path>& activityFile,
        const std::optional<std::filesystem::path>& viewModelFile) const;

    // ---- Removing ----

    void removeAllCachedDetailsForActivityType(ActivityType type);
    void removeCachedDetails(const std::set<std::size_t>& positions, ActivityType type);

    // ---- Caching a finished activity ----

    // Writes it (a report run in place), hands off its usage record and raises
    // the completion alerts; returns once the write is queued.
    void cacheCompletedActivity(const std::shared_ptr<SumwiseActivity>& activity);
    void cachedCompletedActivityToDisk(const std::shared_ptr<SumwiseActivity>& activity,
                                       const std::string& activityTitle);
    // A finished report run: its report folder (directly inside the run's work
    // folder) becomes the history entry.
    void cacheReportGeneratorActivitiesToDisk(const std::shared_ptr<SumwiseActivity>& generator,
                                              const std::string& reportName,
                                              const std::filesystem::path& cachedInformationDirectory,
                                              std::optional<std::uint64_t> totalFiles,
                                              std::optional<std::uint64_t> videoFiles);

    // ---- The lists and pruning (queued on "Load from disk queue") ----

    void addCachedActivityViewModel(CachedActivityViewModel model, ActivityType type);
    // Appends, then drops the oldest runs beyond the limit (a limit below 1: none).
    void addCachedReport(CachedReportDetails report);
    // Deletes the oldest entries of a type folder beyond the limit.
    void pruneCachedActivities(const std::filesystem::path& in);
    // How many entries of the type the limit removed since the manager began
    // (as of every change queued before the call); never call it from "Load
    // from disk queue".
    std::size_t prunedEntryCount(ActivityType type);
    // The entries kept per kind (the setting; below 0 keeps everything).
    std::int64_t allowedRecordCount() const { return allowedRecords(); }

    // ---- Completion alerts ----

    void notifyActivityCompletion(const std::shared_ptr<SumwiseActivity>& activity);
    void postCompletionNotification(const SumwiseActivity& activity);
    void playCompletionSound(const SumwiseActivity& activity);

    // Waits until both queues have run everything queued so far.
    void waitUntilIdle();

private:
    void loadCachedDetails();
    void writeActivity(const std::filesystem::path& entryFolder, const std::shared_ptr<SumwiseActivity>& activity,
                       const std::string& title, ActivityType type, const std::filesystem::path& typeFolder);
    void cacheReportRun(const std::shared_ptr<SumwiseActivity>& generator, const std::string& reportName,
                        const std::filesystem::path& reportFolder, std::optional<std::uint64_t> totalFiles,
                        std::optional<std::uint64_t> videoFiles);
    void appendReportAndPrune(CachedReportDetails report);
    void pruneNow(const std::filesystem::path& folder);
    std::optional<ActivityType> typeOfFolder(const std::filesystem::path& folder) const;
    // Deletes entryFolder when it is one of our entries directly in type's folder.
    bool removeEntryFolder(const std::filesystem::path& entryFolder, ActivityType type) const;
    std::int64_t allowedRecords() const;

    outside::foundation::NotificationCenter& center_;
    outside::foundation::UserDefaults& defaults_;
    outside::foundation::Executor& mainQueue_;
    const CachedActivityCoders& coders_;
    std::shared_ptr<DesktopNotifier> notifier_;
    std::shared_ptr<SoundPlayer> soundPlayer_;
    StatisticsHandOff statisticsHandOff_;

    // Touched only on loadFromDiskQueue_.
    std::vector<CachedReportDetails> cachedReports_;
    std::map<ActivityType, std::vector<CachedActivityViewModel>> cachedActivityViewModels_;
    std::map<ActivityType, std::size_t> prunedEntries_;

    std::shared_ptr<void> cachedActivitiesController_;
    // Declared last: destroyed first, so queued work never outlives the lists;
    // the writer queues onto the loader, so it goes before it.
    std::unique_ptr<outside::foundation::SerialQueue> loadFromDiskQueue_;
    std::unique_ptr<outside::foundation::SerialQueue> cacheToDiskQueue_;
};

// True for a folder name this history gives its entries: the prefix, a
// "%f" stamp and at most a "-N" clash suffix.
bool isCachedEntryFolderName(const std::string& name, const std::string& prefix);
// The stamp of such a name as a date; nothing for another name.
std::optional<outside::foundation::Date> stampOfEntryFolderName(const std::string& name, const std::string& prefix);

// The pruning order: oldest first by creation date (the birth time where the
// file system keeps one, else the stamp in the entry's name), a stable sort in
// which undated entries keep their place relative to each other.
struct PruningCandidate {
    std::filesystem::path path;
    std::optional<outside::foundation::Date> creationDate;
};
void sortPruningCandidates(std::vector<PruningCandidate>& candidates);

}  // namespace sumwise
