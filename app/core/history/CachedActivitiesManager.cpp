#include "history/CachedActivitiesManager.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <exception>
#include <mutex>
#include <system_error>
#include <utility>

#include "activity/ActivityIdentifier.hpp"
#include "activity/ActivityTypes.hpp"
#include "history/ActivityStatistics.hpp"
#include "history/CanberraSoundPlayer.hpp"
#include "history/DBusDesktopNotifier.hpp"
#include "history/ReportRunDescription.hpp"
#include "progress/ProgressViewModel.hpp"
#include "verify/FileVerificationActivity.hpp"
#include "outside/foundation/DispatchGroup.hpp"
#include "outside/foundation/FileSystem.hpp"
#include "outside/foundation/Log.hpp"
#include "outside/foundation/MainQueue.hpp"
#include "settings/SumwisePreferences.hpp"
#include "support/ApplicationSupport.hpp"

namespace sumwise {

namespace fs = std::filesystem;
namespace fnd = outside::foundation;
namespace log = outside::foundation::log;

namespace {

// Records are small; anything larger is not one of ours.
constexpr std::uint64_t kMaxRecordBytes = 64ull << 20;
// A stored activity holds its whole tree, so it may be larger; what is saved is
// held to this limit too, so that every saved activity can be reopened.
constexpr std::uint64_t kMaxActivityRecordBytes = 256ull << 20;

int typeNumber(ActivityType type) { return static_cast<int>(type); }

const char* entryPrefix(ActivityType type) {
    return type == ActivityType::report ? kCachedReportFolderPrefix : kCachedActivityFolderPrefix;
}

// The folder's direct entries (hidden ones only when asked), sorted so that
// entries come in stamp order.
std::optional<std::vector<fs::path>> listFolder(const fs::path& folder, bool includeHidden) {
    std::error_code ec;
    fs::directory_iterator it(folder, ec);
    if (ec) return std::nullopt;
    std::vector<fs::path> entries;
    for (const auto& entry : it) {
        const std::string name = entry.path().filename().string();
        if (!includeHidden && !name.empty() && name.front() == '.') continue;
        entries.push_back(entry.path());
    }
    std::sort(entries.begin(), entries.end());
    return entries;
}

bool isDirectoryNoFollow(const fs::path& path) {
    struct stat info {};
    return ::lstat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

fs::path resolved(const fs::path& path) {
    std::error_code ec;
    auto canonical = fs::weakly_canonical(path, ec);
    return ec ? path.lexically_normal() : canonical;
}

std::string lowercase(std::string text) {
    for (auto& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

// Creates "<folder>/<name>" exclusively, or "<name>-2", "<name>-3", ... when it
// is taken, so no entry ever lands in another's folder.
fnd::Result<fs::path> createEntryFolder(const fs::path& folder, const std::string& name) {
    for (int n = 1; n < 10000; ++n) {
        fs::path candidate = folder / (n == 1 ? name : name + "-" + std::to_string(n));
        if (::mkdir(candidate.c_str(), 0755) == 0) return candidate;
        if (errno != EEXIST) return fnd::posixError(errno, candidate, "create the folder");
    }
    return fnd::posixError(EEXIST, folder / name, "create the folder");
}

fnd::Status writeRecord(const fs::path& path, const fnd::Json& json) {
    auto text = fnd::jsonText(json);
    if (!text) return text.error();
    if (text->size() > kMaxActivityRecordBytes) return fnd::posixError(EFBIG, path, "write");
    return fnd::writeFileAtomically(path, *text);
}

struct SharedSlot {
    std::mutex mutex;
    CachedActivitiesManager::Options options;
};
SharedSlot& sharedSlot() {
    static auto* slot = new SharedSlot();
    return *slot;
}

}  // namespace

// ---- Names and pruning order ----

std::optional<fnd::Date> stampOfEntryFolderName(const std::string& name, const std::string& prefix) {
    if (name.size() <= prefix.size() || name.compare(0, prefix.size(), prefix) != 0) return std::nullopt;
    std::string rest = name.substr(prefix.size());
    // "<digits>.<6 digits>" and an optional "-<digits>" clash suffix.
    std::size_t dot = rest.find('.');
    if (dot == std::string::npos || dot == 0) return std::nullopt;
    for (std::size_t i = 0; i < dot; ++i) {
        if (!std::isdigit(static_cast<unsigned char>(rest[i]))) return std::nullopt;
    }
    std::size_t end = dot + 1;
    while (end < rest.size() && std::isdigit(static_cast<unsigned char>(rest[end]))) ++end;
    if (end - dot - 1 != 6) return std::nullopt;
    if (end < rest.size()) {
        if (rest[end] != '-' || end + 1 == rest.size()) return std::nullopt;
        for (std::size_t i = end + 1; i < rest.size(); ++i) {
            if (!std::isdigit(static_cast<unsigned char>(rest[i]))) return std::nullopt;
        }
    }
    const double seconds = std::strtod(rest.substr(0, end).c_str(), nullptr);
    return fnd::Date::fromReferenceSeconds(seconds);
}

bool isCachedEntryFolderName(const std::string& name, const std::string& prefix) {
    return stampOfEntryFolderName(name, prefix).has_value();
}

void sortPruningCandidates(std::vector<PruningCandidate>& candidates) {
    // Dated entries first, oldest first; undated ones after them in listing
    // order, so an entry of unknown age is the last to go.
    std::stable_sort(candidates.begin(), candidates.end(), [](const PruningCandidate& a, const PruningCandidate& b) {
        if (a.creationDate && b.creationDate) return *a.creationDate < *b.creationDate;
        return a.creationDate.has_value() && !b.creationDate.has_value();
    });
}

// ---- Construction ----

const std::map<ActivityType, std::string>& CachedActivitiesManager::appSupportFolderNameLookup() {
    static const std::map<ActivityType, std::string> lookup = {
        {ActivityType::compare, "Compare"},   {ActivityType::report, "Reports"},
        {ActivityType::search, "Search"},     {ActivityType::checksum, "Checksums"},
        {ActivityType::verify, "Verify"},
    };
    return lookup;
}

CachedActivitiesManager::CachedActivitiesManager() : CachedActivitiesManager(Options{}) {}

CachedActivitiesManager::CachedActivitiesManager(Options options)
    : center_(options.notificationCenter ? *options.notificationCenter : fnd::NotificationCenter::defaultCenter()),
      defaults_(options.userDefaults ? *options.userDefaults : fnd::UserDefaults::standard()),
      mainQueue_(options.mainQueue ? *options.mainQueue : static_cast<fnd::Executor&>(fnd::MainQueue::shared())),
      coders_(options.coders ? *options.coders : CachedActivityCoders::shared()),
      notifier_(options.desktopNotifier ? options.desktopNotifier : std::make_shared<DBusDesktopNotifier>()),
      soundPlayer_(options.soundPlayer ? options.soundPlayer : std::make_shared<CanberraSoundPlayer>()),
      statisticsHandOff_(options.statisticsHandOff ? options.statisticsHandOff : StatisticsHandOff(&harvestActivityStatistics)),
      loadFromDiskQueue_(std::make_unique<fnd::SerialQueue>(kLoadFromDiskQueueLabel)),
      cacheToDiskQueue_(std::make_unique<fnd::SerialQueue>(kCacheToDiskQueueLabel)) {
    if (options.controllerFactory) cachedActivitiesController_ = options.controllerFactory(*this);
}

CachedActivitiesManager::~CachedActivitiesManager() {
    // Writes queue list changes, so the writer is emptied before the loader.
    cacheToDiskQueue_.reset();
    loadFromDiskQueue_.reset();
}

void CachedActivitiesManager::setSharedOptions(Options options) {
    std::lock_guard lock(sharedSlot().mutex);
    sharedSlot().options = std::move(options);
}

CachedActivitiesManager& CachedActivitiesManager::shared() {
    // Never destroyed: queued writes may still run while the process exits.
    static CachedActivitiesManager* manager = [] {
        Options options;
        {
            std::lock_guard lock(sharedSlot().mutex);
            options = sharedSlot().options;
        }
        return new CachedActivitiesManager(std::move(options));
    }();
    return *manager;
}

void CachedActivitiesManager::waitUntilIdle() {
    cacheToDiskQueue_->sync([] {});
    loadFromDiskQueue_->sync([] {});
}

std::int64_t CachedActivitiesManager::allowedRecords() const {
    return defaults_.integerForKey(SumwisePreferences::kAllowedCachedActivitiesRecords);
}

// ---- Folders ----

std::optional<fs::path> CachedActivitiesManager::appSupportFolderURL(ActivityType type) const {
    const auto& lookup = appSupportFolderNameLookup();
    auto found = lookup.find(type);
    if (found == lookup.end()) return std::nullopt;
    return sumwiseApplicationSupportSubFolderWithPath(found->second);
}

std::optional<fs::path> CachedActivitiesManager::newReportCacheDirectoryURL(fnd::Date date) const {
    auto reports = appSupportFolderURL(ActivityType::report);
    if (!reports) return std::nullopt;
    auto folder = createEntryFolder(*reports, kCachedReportFolderPrefix + formatActivityStamp(date));
    if (!folder) {
        log::error("Could not create the app support sub directory: \"{}\" with error {}",
                   (*reports / (kCachedReportFolderPrefix + formatActivityStamp(date))).string(),
                   folder.error().message());
        return std::nullopt;
    }
    return *folder;
}

std::optional<ActivityType> CachedActivitiesManager::typeOfFolder(const fs::path& folder) const {
    const fs::path wanted = resolved(folder);
    for (const auto& [type, name] : appSupportFolderNameLookup()) {
        auto typeFolder = appSupportFolderURL(type);
        if (typeFolder && resolved(*typeFolder) == wanted) return type;
    }
    return std::nullopt;
}

bool CachedActivitiesManager::removeEntryFolder(const fs::path& entryFolder, ActivityType type) const {
    const fs::path normal = entryFolder.lexically_normal();
    fs::path name = normal.filename();
    fs::path parent = normal.parent_path();
    if (name.empty()) {  // a trailing separator
        name = parent.filename();
        parent = parent.parent_path();
    }
    auto typeFolder = appSupportFolderURL(type);
    const bool inside = typeFolder && !parent.empty() && resolved(parent) == resolved(*typeFolder);
    const fs::path target = resolved(parent) / name;
    if (!inside || !isCachedEntryFolderName(name.string(), entryPrefix(type)) || !isDirectoryNoFollow(target)) {
        log::error("Refused to delete \"{}\": it is not a history entry of this application", entryFolder.string());
        return false;
    }
    std::error_code ec;
    fs::remove_all(target, ec);
    return !ec;
}

// ---- Loading ----

void CachedActivitiesManager::loadCachedActivities() {
    for (const auto& [type, name] : appSupportFolderNameLookup()) {
        if (auto folder = appSupportFolderURL(type)) {
            loadFromDiskQueue_->async([this, folder = *folder] { pruneNow(folder); });
        }
    }
    loadFromDiskQueue_->async([this] { loadCachedDetails(); });
}

void CachedActivitiesManager::loadCachedDetails() {
    for (const auto& [type, name] : appSupportFolderNameLookup()) {
        if (type == ActivityType::report) {
            std::vector<CachedReportDetails> reports;
            enumerateCachedReportsDetails([&](const CachedReportDetails& report, bool&) { reports.push_back(report); });
            cachedReports_ = std::move(reports);
        } else {
            std::vector<CachedActivityViewModel> models;
            enumerateCachedActivityViewModels(
                type, [&](const CachedActivityViewModel& model, bool&) { models.push_back(model); });
            cachedActivityViewModels_[type] = std::move(models);
        }
    }
}

void CachedActivitiesManager::enumerateCachedActivityViewModels(
    ActivityType type, const std::function<void(const CachedActivityViewModel&, bool&)>& block) const {
    auto folder = appSupportFolderURL(type);
    if (!folder) return;
    auto entries = listFolder(*folder, false);
    if (!entries) return;
    for (const auto& entry : *entries) {
        const fs::path file = entry / cachedViewModelFileName;
        if (!fnd::itemExists(file)) continue;
        auto bytes = fnd::readFileContents(file, kMaxRecordBytes, false);
        if (!bytes) continue;
        auto model = CachedActivityViewModel::fromData(*bytes);
        if (!model) {
            log::warning("Skipping the damaged history record \"{}\": {}", file.string(), model.error().message());
            continue;
        }
        bool stop = false;
        block(*model, stop);
        if (stop) return;
    }
}

void CachedActivitiesManager::enumerateCachedReportsDetails(
    const std::function<void(const CachedReportDetails&, bool&)>& block) const {
    auto folder = appSupportFolderURL(ActivityType::report);
    if (!folder) return;
    auto entries = listFolder(*folder, false);
    if (!entries) {
        log::warning("Could not locate the reports app support folder");
        return;
    }
    for (const auto& entry : *entries) {
        const fs::path file = entry / cachedReportFileName;
        if (!fnd::itemExists(file)) continue;
        auto bytes = fnd::readFileContents(file, kMaxRecordBytes, false);
        if (!bytes) continue;
        auto report = CachedReportDetails::fromData(*bytes);
        if (!report) {
            log::warning("Skipping the damaged history record \"{}\": {}", file.string(), report.error().message());
            continue;
        }
        bool stop = false;
        block(*report, stop);
        if (stop) return;
    }
}

std::vector<CachedReportDetails> CachedActivitiesManager::cachedReports() {
    std::vector<CachedReportDetails> result;
    fnd::DispatchGroup group;
    group.enter();
    loadFromDiskQueue_->async([&] {
        result = cachedReports_;
        group.leave();
    });
    group.wait();
    return result;
}

std::optional<std::vector<CachedActivityViewModel>> CachedActivitiesManager::cachedActivityViewModels(
    ActivityType type) {
    if (type == ActivityType::report) return std::nullopt;
    std::vector<CachedActivityViewModel> result;
    fnd::DispatchGroup group;
    group.enter();
    loadFromDiskQueue_->async([&] {
        auto found = cachedActivityViewModels_.find(type);
        if (found != cachedActivityViewModels_.end()) result = found->second;
        group.leave();
    });
    group.wait();
    return result;
}

// ---- Decoding ----

std::shared_ptr<SumwiseActivity> CachedActivitiesManager::decodeCachedActivity(
    const std::optional<fs::path>& activityFile, const std::optional<fs::path>& viewModelFile) const {
    std::optional<std::string> bytes;
    fs::path source;
    if (activityFile) {
        if (auto read = fnd::readFileContents(*activityFile, kMaxActivityRecordBytes, false)) {
            bytes = std::move(read.value());
            source = *activityFile;
        }
    }
    if (!bytes && viewModelFile) {
        auto modelBytes = fnd::readFileContents(*viewModelFile, kMaxRecordBytes, false);
        if (!modelBytes) return nullptr;
        auto model = CachedActivityViewModel::fromData(*modelBytes);
        if (!model || !model->cachedActivityURL) return nullptr;
        auto read = fnd::readFileContents(*model->cachedActivityURL, kMaxActivityRecordBytes, false);
        if (!read) return nullptr;
        bytes = std::move(read.value());
        source = *model->cachedActivityURL;
    }
    if (!bytes) return nullptr;
    auto json = fnd::parseJson(*bytes);
    std::shared_ptr<SumwiseActivity> activity = json ? coders_.decode(*json) : nullptr;
    if (!activity) log::warning("The stored activity \"{}\" could not be read back", source.string());
    return activity;
}

// ---- Removing ----

void CachedActivitiesManager::removeAllCachedDetailsForActivityType(ActivityType type) {
    loadFromDiskQueue_->async([this, type] {
        if (type == ActivityType::report) {
            for (const auto& report : cachedReports_) {
                removeEntryFolder(report.cachedWorkDirectory.parent_path(), ActivityType::report);
            }
            cachedReports_.clear();
            return;
        }
        if (auto folder = appSupportFolderURL(type)) {
            // Every entry folder of ours goes, loaded or not; the type folder
            // stays, empty of our entries.
            if (auto entries = listFolder(*folder, true)) {
                for (const auto& entry : *entries) {
                    if (!isCachedEntryFolderName(entry.filename().string(), entryPrefix(type))) continue;
                    std::error_code ec;
                    fs::remove_all(entry, ec);
                    if (ec) log::error("Could not remove activity folder: {}.", ec.message());
                }
            } else {
                log::error("Could not remove activity folder: {} cannot be listed.", folder->string());
            }
        }
        cachedActivityViewModels_[type] = {};
    });
}

void CachedActivitiesManager::removeCachedDetails(const std::set<std::size_t>& positions, ActivityType type) {
    std::vector<std::size_t> ordered(positions.rbegin(), positions.rend());
    loadFromDiskQueue_->async([this, ordered = std::move(ordered), type] {
        if (type == ActivityType::report) {
            for (std::size_t position : ordered) {
                if (position >= cachedReports_.size()) continue;
                removeEntryFolder(cachedReports_[position].cachedWorkDirectory.parent_path(), ActivityType::report);
                cachedReports_.erase(cachedReports_.begin() + static_cast<std::ptrdiff_t>(position));
            }
            return;
        }
        auto found = cachedActivityViewModels_.find(type);
        if (found == cachedActivityViewModels_.end()) return;
        auto& list = found->second;
        for (std::size_t position : ordered) {
            if (position >= list.size()) continue;
            if (list[position].encodedModelURL) removeEntryFolder(list[position].encodedModelURL->parent_path(), type);
            list.erase(list.begin() + static_cast<std::ptrdiff_t>(position));
        }
    });
}

// ---- Caching ----

void CachedActivitiesManager::cacheCompletedActivity(const std::shared_ptr<SumwiseActivity>& activity) {
    if (!activity) return;
    if (auto report = describeReportRun(*activity)) {
        if (report->sourceInspector && report->sourceInspector->reportLocation) {
            cacheReportGeneratorActivitiesToDisk(activity, report->reportName, *report->sourceInspector->reportLocation,
                                                 report->totalFiles, report->totalVideoFiles);
        }
    } else if (activity->activityType() != ActivityType::report) {
        std::string title;
        if (auto special = coders_.title(*activity)) {
            title = *special;
        } else {
            title = appSupportFolderNameLookup().at(activity->activityType()) + " Activity";
        }
        cachedCompletedActivityToDisk(activity, title);
    }
    statisticsHandOff_(activity);
    notifyActivityCompletion(activity);
}

void CachedActivitiesManager::cachedCompletedActivityToDisk(const std::shared_ptr<SumwiseActivity>& activity,
                                                            const std::string& activityTitle) {
    if (!activity) return;
    const ActivityType type = activity->activityType();
    auto typeFolder = appSupportFolderURL(type);
    if (!typeFolder) {
        log::error("Could not establish app support folder for activity type: {}", typeNumber(type));
        return;
    }
    const std::string stamp = formatActivityStamp(nextActivityStamp());
    auto entry = createEntryFolder(*typeFolder, kCachedActivityFolderPrefix + stamp);
    if (!entry) {
        log::error("Could not establish write folder for activity type: {} at {}", typeNumber(type),
                   appSupportFolderNameLookup().at(type));
        return;
    }
    cacheToDiskQueue_->async([this, entryFolder = *entry, activity, activityTitle, type, folder = *typeFolder] {
        writeActivity(entryFolder, activity, activityTitle, type, folder);
    });
}

void CachedActivitiesManager::writeActivity(const fs::path& entryFolder,
                                            const std::shared_ptr<SumwiseActivity>& activity,
                                            const std::string& title, ActivityType type,
                                            const fs::path& typeFolder) {
    const fs::path activityFile = entryFolder / cachedReportFileName;
    const fs::path modelFile = entryFolder / cachedViewModelFileName;

    bool activityWritten = false;
    if (auto json = coders_.encode(*activity)) {
        if (auto written = writeRecord(activityFile, *json)) {
            activityWritten = true;
        } else {
            log::error("Could not cache activity to disk: {}.", written.error().message());
        }
    }

    // A comparison or search says how far it matched ("Completed - Partial
    // Match"), never only that it ran; the description says what it checked.
    std::optional<MatchLevel> level;
    if (const auto* matching = dynamic_cast<const SumwiseMatchingActivity*>(activity.get());
        matching && activity->status() == RunStatus::completed) {
        level = matching->matchLevel();
    }
    // A sealed card with files its list does not name ends with its own
    // outcome, as its progress row does ("Completed - New Files (2)").
    std::int64_t newFiles = 0;
    if (const auto* verify = dynamic_cast<const FileVerificationActivity*>(activity.get())) newFiles = verify->newFileCount();
    CachedActivityViewModel model(activityWritten ? std::optional<fs::path>(activityFile) : std::nullopt, modelFile,
                                  title, activity->endDate().value_or(fnd::Date::now()),
                                  statusDescription(activity->status(), level, newFiles), coders_.description(*activity));
    addCachedActivityViewModel(model, type);

    if (auto written = writeRecord(modelFile, model.toJson()); !written) {
        log::error("Could not cache mhl activity to disk: {}.", written.error().message());
        return;
    }
    center_.post(activityWasCachedToDisk);
    pruneCachedActivities(typeFolder);
}

void CachedActivitiesManager::cacheReportGeneratorActivitiesToDisk(const std::shared_ptr<SumwiseActivity>& generator,
                                                                   const std::string& reportName,
                                                                   const fs::path& cachedInformationDirectory,
                                                                   std::optional<std::uint64_t> totalFiles,
                                                                   std::optional<std::uint64_t> videoFiles) {
    if (!generator) return;
    cacheToDiskQueue_->async([=, this] {
        cacheReportRun(generator, reportName, cachedInformationDirectory, totalFiles, videoFiles);
    });
}

void CachedActivitiesManager::cacheReportRun(const std::shared_ptr<SumwiseActivity>& generator,
                                             const std::string& reportName, const fs::path& reportFolder,
                                             std::optional<std::uint64_t> totalFiles,
                                             std::optional<std::uint64_t> videoFiles) {
    // The report folder is tidied (entries deleted) and becomes the entry, so it
    // must be a real folder directly inside one of our report work folders.
    const fs::path folder = resolved(reportFolder);
    const fs::path workFolder = folder.parent_path();
    auto reports = appSupportFolderURL(ActivityType::report);
    if (!reports || !isDirectoryNoFollow(folder) || resolved(workFolder.parent_path()) != resolved(*reports) ||
        !isCachedEntryFolderName(workFolder.filename().string(), kCachedReportFolderPrefix)) {
        log::error("Refused to cache the report run \"{}\": its report folder \"{}\" is not inside a report work "
                   "folder of the history",
                   reportName, reportFolder.string());
        return;
    }

    std::optional<fs::path> replicator;
    ReportFileLookup found;
    std::vector<fs::path> toDelete;
    for (const auto& entry : listFolder(folder, false).value_or(std::vector<fs::path>{})) {
        std::string extension = entry.extension().string();
        if (!extension.empty()) extension = lowercase(extension.substr(1));
        if (extension == "xml") {
            replicator = entry;
        } else if (extension == "csv") {
            found[4] = entry;
        } else if (extension == "pdf") {
            found[1] = entry;
        } else if (extension == "txt") {
            found[2] = entry;
        } else {
            toDelete.push_back(entry);
        }
    }
    for (const auto& entry : toDelete) {
        std::error_code ec;
        fs::remove_all(entry, ec);  // never follows a link: a link itself goes
    }

    ReportFileLookup output;
    auto description = describeReportRun(*generator);
    for (const auto& [type, file] : description ? description->generatedReportLookup : ReportFileLookup{}) {
        output[type] = file;
        if (found.count(type)) continue;
        const fs::path destination = folder / file.filename();
        std::error_code ec;
        // Fails on an existing destination, never replaces it.
        fs::copy_file(file, destination, fs::copy_options::none, ec);
        if (ec) {
            log::error("Failed to cache file \"{}\" to \"{}\" with error: {}", file.string(), destination.string(),
                       ec.message());
            found[type] = file;
        } else {
            found[type] = destination;
        }
    }

    std::optional<fs::path> activityURL;
    if (auto json = coders_.encode(*generator)) {
        const fs::path activityFile = folder / cachedReportFileName;
        if (auto written = writeRecord(activityFile, *json)) {
            activityURL = activityFile;
        } else {
            log::error("Could not cache activity to disk: {}.", written.error().message());
        }
    }

    CachedReportDetails record(reportName, folder, replicator, fnd::Date::now(), std::move(output), std::move(found),
                               videoFiles, totalFiles, activityURL);
    // The size of what the run read, for the history's "Total size".
    if (auto description = describeReportRun(*generator); description && description->sourceInspector)
        record.totalBytes = description->sourceInspector->bytesAtSource;
    const fs::path recordFile = workFolder / cachedReportFileName;
    auto text = fnd::jsonText(record.toJson());
    if (!text) return;
    if (auto written = fnd::writeFileAtomically(recordFile, *text); !written) {
        log::error("Failed to write cached file data to path \"{}\" with error: {}", recordFile.string(),
                   written.error().message());
        return;
    }
    addCachedReport(std::move(record));
    center_.post(activityWasCachedToDisk);
}

// ---- Lists and pruning ----

void CachedActivitiesManager::addCachedActivityViewModel(CachedActivityViewModel model, ActivityType type) {
    loadFromDiskQueue_->async(
        [this, model = std::move(model), type]() mutable { cachedActivityViewModels_[type].push_back(std::move(model)); });
}

void CachedActivitiesManager::addCachedReport(CachedReportDetails report) {
    loadFromDiskQueue_->async([this, report = std::move(report)]() mutable { appendReportAndPrune(std::move(report)); });
}

void CachedActivitiesManager::appendReportAndPrune(CachedReportDetails report) {
    cachedReports_.push_back(std::move(report));
    const std::int64_t limit = allowedRecords();
    if (limit < 1) return;
    while (cachedReports_.size() > static_cast<std::uint64_t>(limit)) {
        removeEntryFolder(cachedReports_.front().cachedWorkDirectory.parent_path(), ActivityType::report);
        cachedReports_.erase(cachedReports_.begin());
        ++prunedEntries_[ActivityType::report];
    }
}

std::size_t CachedActivitiesManager::prunedEntryCount(ActivityType type) {
    std::size_t count = 0;
    loadFromDiskQueue_->sync([&] {
        auto it = prunedEntries_.find(type);
        if (it != prunedEntries_.end()) count = it->second;
    });
    return count;
}

void CachedActivitiesManager::pruneCachedActivities(const fs::path& in) {
    loadFromDiskQueue_->async([this, in] { pruneNow(in); });
}

void CachedActivitiesManager::pruneNow(const fs::path& folder) {
    auto type = typeOfFolder(folder);
    if (!type) {
        log::error("Refused to prune \"{}\": it is not a history folder of this application", folder.string());
        return;
    }
    const std::int64_t limit = allowedRecords();
    if (limit < 0) return;  // a negative setting keeps everything rather than guess
    auto entries = listFolder(folder, true);
    if (!entries || static_cast<std::uint64_t>(limit) >= entries->size()) return;

    std::vector<PruningCandidate> candidates;
    const std::string prefix = entryPrefix(*type);
    for (const auto& entry : *entries) {
        PruningCandidate candidate{entry, std::nullopt};
        if (auto attributes = fnd::attributesOfItem(entry, false)) candidate.creationDate = attributes->creationDate;
        if (!candidate.creationDate) candidate.creationDate = stampOfEntryFolderName(entry.filename().string(), prefix);
        candidates.push_back(std::move(candidate));
    }
    sortPruningCandidates(candidates);

    std::size_t toRemove = entries->size() - static_cast<std::size_t>(limit);
    for (const auto& candidate : candidates) {
        if (toRemove == 0) break;
        const std::string name = candidate.path.filename().string();
        // Foreign items count towards the total but are never deleted.
        if (!isCachedEntryFolderName(name, prefix) || !isDirectoryNoFollow(candidate.path)) {
            log::info("Pruning leaves \"{}\" alone: it is not a history entry", candidate.path.string());
            continue;
        }
        std::error_code ec;
        fs::remove_all(candidate.path, ec);  // a failed delete still counts
        --toRemove;
        // Counted, so the history window can say that older entries went.
        ++prunedEntries_[*type];
    }
}

// ---- Alerts ----

void CachedActivitiesManager::notifyActivityCompletion(const std::shared_ptr<SumwiseActivity>& activity) {
    if (!activity) return;
    if (defaults_.boolForKey(SumwisePreferences::kEnableDesktopNotifications)) {
        // The alerts hold what they use, so they may run after the manager is gone.
        mainQueue_.async([notifier = notifier_, activity] {
            notifier->deliverNotification(completionNotificationTitle(activity->activityType()),
                                          completionNotificationText(*activity));
        });
    }
    if (defaults_.boolForKey(SumwisePreferences::kPlaySoundUponActivityCompletion)) {
        mainQueue_.async([player = soundPlayer_, activity] {
            if (auto sound = completionSoundName(*activity)) player->playSound(*sound);
        });
    }
}

void CachedActivitiesManager::postCompletionNotification(const SumwiseActivity& activity) {
    notifier_->deliverNotification(completionNotificationTitle(activity.activityType()),
                                   completionNotificationText(activity));
}

void CachedActivitiesManager::playCompletionSound(const SumwiseActivity& activity) {
    if (auto sound = completionSoundName(activity)) soundPlayer_->playSound(*sound);
}

}  // namespace sumwise
