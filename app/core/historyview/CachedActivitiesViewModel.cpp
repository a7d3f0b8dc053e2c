#include "historyview/CachedActivitiesViewModel.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <set>
#include <system_error>

#include "progress/ProgressViewModel.hpp"
#include "support/ApplicationSupport.hpp"
#include "outside/foundation/FileSystem.hpp"
#include "outside/foundation/Log.hpp"

namespace sumwise::historyview {

namespace fs = std::filesystem;
namespace fnd = outside::foundation;

const std::array<CachedActivityTypeDescriptor, 5>& cachedActivityTypeTable() {
    static const std::array<CachedActivityTypeDescriptor, 5> table{{
        {ActivityType::compare, kCachedGenericActivityCellIdentifier, "No Saved Comparison Details", "comparison",
         "Clear All Comparison History"},
        {ActivityType::report, kCachedReportCellIdentifier, "No Saved Report Details", "report",
         "Clear All Reports History"},
        {ActivityType::search, kCachedGenericActivityCellIdentifier, "No Saved Search Details", "search",
         "Clear All Search History"},
        {ActivityType::checksum, kCachedGenericActivityCellIdentifier, "No Saved Checksum Details", "checksum",
         "Clear All Checksum History"},
        {ActivityType::verify, kCachedGenericActivityCellIdentifier, "No Saved MHL Details", "mhl generation",
         "Clear All Validation History"},
    }};
    return table;
}

const CachedActivityTypeDescriptor& cachedActivityTypeDescriptor(ActivityType type) {
    return cachedActivityTypeTable()[static_cast<std::size_t>(type)];
}

std::string clearAllMessage(ActivityType type) {
    return std::string("All saved ") + cachedActivityTypeDescriptor(type).activityDescription +
           " details are about to be deleted.  Are you sure you wish to continue";
}

fnd::Date rowDate(const CachedActivityRow& row) {
    return std::visit([](const auto& r) { return r.activityDate(); }, row);
}

const std::string& rowTitle(const CachedActivityRow& row) {
    return std::visit([](const auto& r) -> const std::string& { return r.activityTitle; }, row);
}

std::optional<fs::path> rowEntryFolder(const CachedActivityRow& row) {
    if (const auto* report = std::get_if<CachedReportDetails>(&row)) {
        if (report->cachedWorkDirectory.empty()) return std::nullopt;
        return report->cachedWorkDirectory.lexically_normal();
    }
    const auto& model = std::get<CachedActivityViewModel>(row);
    if (model.encodedModelURL) return model.encodedModelURL->parent_path().lexically_normal();
    if (model.cachedActivityURL) return model.cachedActivityURL->parent_path().lexically_normal();
    return std::nullopt;
}

void sortNewestFirst(std::vector<CachedActivityRow>& rows) {
    std::stable_sort(rows.begin(), rows.end(),
                     [](const CachedActivityRow& a, const CachedActivityRow& b) { return rowDate(a) > rowDate(b); });
}

CommandVisibility commandVisibility(std::size_t selectedCount, ActivityType loadedType) {
    CommandVisibility visibility;
    visibility.clearSelected = selectedCount > 0;
    visibility.importSelected = selectedCount > 0;
    visibility.exportSelected = selectedCount > 0 && loadedType == ActivityType::report;
    return visibility;
}

std::string reportDateText(fnd::Date date) {
    const double unix = date.timeIntervalSince1970();
    const std::time_t seconds = static_cast<std::time_t>(std::floor(unix));
    std::tm local{};
    if (::localtime_r(&seconds, &local) == nullptr) return {};
    char buffer[32];
    const std::size_t n = std::strftime(buffer, sizeof buffer, "%Y-%m-%d %H:%M:%S", &local);
    return std::string(buffer, n);
}

std::string memoryByteCountText(std::uint64_t bytes) {
    if (bytes < 1024) return std::to_string(bytes) + (bytes == 1 ? " byte" : " bytes");
    static const char* units[] = {"KB", "MB", "GB", "TB", "PB", "EB"};
    double value = static_cast<double>(bytes) / 1024.0;
    std::size_t unit = 0;
    while (value >= 1024.0 && unit + 1 < std::size(units)) {
        value /= 1024.0;
        ++unit;
    }
    char buffer[32];
    const double rounded = std::round(value * 10.0) / 10.0;
    if (rounded == std::floor(rounded))
        std::snprintf(buffer, sizeof buffer, "%.0f %s", rounded, units[unit]);
    else
        std::snprintf(buffer, sizeof buffer, "%.1f %s", rounded, units[unit]);
    return buffer;
}

ReportRowContent reportRowContent(const CachedReportDetails& report) {
    ReportRowContent content;
    content.title = report.activityTitle;
    content.dateText = reportDateText(report.activityDate());
    std::set<std::int64_t> present;
    const auto& images = reportTypeWhiteImageNameLookup();
    for (const auto& [type, file] : report.cachedReportLookup) {
        std::error_code ec;
        if (!fs::exists(file, ec)) continue;
        if (type >= 0 && images.count(static_cast<RPTReportType>(type)) != 0) present.insert(type);
    }
    // The size of the card the run read, not of the reports it wrote; a
    // record that does not know it shows none.
    const std::uint64_t total = report.totalBytes.value_or(0);
    using outside::Paperlyn::RPTReportType;
    for (RPTReportType type : {RPTReportType::CSV, RPTReportType::MHL, RPTReportType::PDF, RPTReportType::TXT}) {
        if (present.count(static_cast<std::int64_t>(type)) != 0) content.imageNames.push_back(images.at(type));
    }
    if (total > 0) content.detailsText += "Total size " + memoryByteCountText(total) + "\t";
    if (report.totalFiles) content.detailsText += "Total files " + std::to_string(*report.totalFiles) + "\t";
    if (report.videoFiles) content.detailsText += "Video files " + std::to_string(*report.videoFiles);
    return content;
}

std::string importFailureInformativeText(const std::vector<std::string>& failedTitles) {
    std::string text = "The following saved items could not be retrieved:\n";
    for (const auto& title : failedTitles) text += "\n" + title;
    return text;
}

CachedActivitiesViewModel::CachedActivitiesViewModel(CachedActivitiesManager& manager) : manager_(manager) {}

CachedActivitiesDisplay CachedActivitiesViewModel::fetchCachedDetails(ActivityType type) {
    CachedActivitiesDisplay display;
    display.type = type;
    display.buttonImages = activityTypeImageLookup();
    display.buttonImages[type] = activityTypeSelectedImageLookup().at(type);
    const auto& descriptor = cachedActivityTypeDescriptor(type);
    display.clearAllTitle = descriptor.clearAllTitle;
    if (type == ActivityType::report) {
        for (auto& report : manager_.cachedReports()) display.rows.emplace_back(std::move(report));
    } else if (auto models = manager_.cachedActivityViewModels(type)) {
        for (auto& model : *models) display.rows.emplace_back(std::move(model));
    }
    display.showsResults = !display.rows.empty();
    if (!display.showsResults) display.noCachedDetailsMessage = descriptor.noCachedDetailsMessage;
    sortNewestFirst(display.rows);
    // Entries the limit removed leave without a row: the window says so.
    display.prunedNotice = prunedEntriesNotice(manager_.prunedEntryCount(type), manager_.allowedRecordCount());
    return display;
}

std::string prunedEntriesNotice(std::size_t removed, std::int64_t kept) {
    if (removed == 0) return {};
    std::string text = removed == 1 ? "1 older entry was removed from the history folder"
                                    : std::to_string(removed) + " older entries were removed from the history folder";
    text += ": the history keeps the newest " + std::to_string(kept) +
            " of each kind (Preferences, History entries kept per kind).";
    return text;
}

bool CachedActivitiesViewModel::confirmed(const Confirm& confirm, const std::string& message) {
    if (skipConfirmation_) return true;
    const ClearConfirmation answer = confirm ? confirm(kClearHistoryTitle, message) : ClearConfirmation{};
    if (!answer.shouldContinue) return false;
    // Only a question the user went on from may be silenced; a box ticked
    // before Stop would otherwise turn the next clear into a silent delete.
    if (answer.doNotAskAgain) skipConfirmation_ = true;
    return true;
}

bool CachedActivitiesViewModel::clearHistoryForLoadedView(const Confirm& confirm) {
    const ActivityType type = loadedActivityType_.load();
    if (!confirmed(confirm, clearAllMessage(type))) return false;
    manager_.removeAllCachedDetailsForActivityType(type);
    return true;
}

bool CachedActivitiesViewModel::clearHistoryForSelectedItems(const std::vector<std::size_t>& selectedRows,
                                                              const Confirm& confirm) {
    // One type throughout, even if the window switches while the question is open.
    const ActivityType type = loadedActivityType_.load();
    std::set<fs::path> folders;
    for (std::size_t row : selectedRows) {
        if (row >= loadedActivityItems_.size()) continue;
        if (auto folder = rowEntryFolder(loadedActivityItems_[row])) folders.insert(*folder);
    }
    if (folders.empty()) return false;
    if (!confirmed(confirm, kClearSelectedMessage)) return false;

    // The cache's list as it is now, so its positions are those the removal uses.
    std::vector<std::optional<fs::path>> cacheFolders;
    if (type == ActivityType::report) {
        for (const auto& report : manager_.cachedReports()) cacheFolders.push_back(rowEntryFolder(report));
    } else if (auto models = manager_.cachedActivityViewModels(type)) {
        for (const auto& model : *models) cacheFolders.push_back(rowEntryFolder(model));
    }
    std::set<std::size_t> positions;
    for (std::size_t i = 0; i < cacheFolders.size(); ++i) {
        if (cacheFolders[i] && folders.count(*cacheFolders[i]) != 0) positions.insert(i);
    }
    if (positions.size() != folders.size())
        fnd::log::warning("History: {} of {} selected entries are no longer in the history", folders.size() - positions.size(),
                          folders.size());
    if (positions.empty()) return false;
    manager_.removeCachedDetails(positions, type);
    return true;
}

ImportResult CachedActivitiesViewModel::importSelectedItems(const std::vector<std::size_t>& selectedRows,
                                                            const RegisterActivity& registerActivity) {
    ImportResult result;
    std::vector<std::size_t> rows = selectedRows;
    std::sort(rows.begin(), rows.end());
    rows.erase(std::unique(rows.begin(), rows.end()), rows.end());
    for (std::size_t row : rows) {
        if (row >= loadedActivityItems_.size()) continue;
        const auto& item = loadedActivityItems_[row];
        std::shared_ptr<SumwiseActivity> activity;
        if (const auto* model = std::get_if<CachedActivityViewModel>(&item)) {
            activity = manager_.decodeCachedActivity(model->cachedActivityURL, model->encodedModelURL);
        } else {
            const auto& report = std::get<CachedReportDetails>(item);
            activity = manager_.decodeCachedActivity(report.cachedActivityURL, std::nullopt);
        }
        if (activity)
            result.activities.push_back(std::move(activity));
        else
            result.failedTitles.push_back(rowTitle(item));
    }
    if (registerActivity && !result.activities.empty()) {
        const std::string lastId = result.activities.back()->uniqueActivityId();
        for (const auto& activity : result.activities) registerActivity(activity, activity->uniqueActivityId() == lastId);
    }
    return result;
}

bool CachedActivitiesViewModel::selectionHasReports(const std::vector<std::size_t>& selectedRows) const {
    return std::any_of(selectedRows.begin(), selectedRows.end(), [this](std::size_t row) {
        return row < loadedActivityItems_.size() && std::holds_alternative<CachedReportDetails>(loadedActivityItems_[row]);
    });
}

namespace {

// Copies a regular file into a target that must not exist yet; never follows a
// link at either end, never opens a FIFO or a device as its source.
std::optional<std::string> copyExclusive(const fs::path& source, const fs::path& target) {
    auto opened = fnd::openRegularFileForReading(source, false);
    if (!opened) return opened.error().message();
    const int in = opened.value();
    const int out = ::open(target.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (out < 0) {
        const int error = errno;
        ::close(in);
        return std::string(std::strerror(error));
    }
    std::optional<std::string> failure;
    char buffer[1 << 16];
    for (;;) {
        const ssize_t n = ::read(in, buffer, sizeof buffer);
        if (n == 0) break;
        if (n < 0) {
            if (errno == EINTR) continue;
            failure = std::strerror(errno);
            break;
        }
        ssize_t done = 0;
        while (done < n) {
            const ssize_t w = ::write(out, buffer + done, static_cast<std::size_t>(n - done));
            if (w < 0) {
                if (errno == EINTR) continue;
                failure = std::strerror(errno);
                break;
            }
            done += w;
        }
        if (failure) break;
    }
    ::close(in);
    if (::close(out) != 0 && !failure) failure = std::strerror(errno);
    if (failure) {
        // A partial copy is no copy.
        std::error_code ec;
        fs::remove(target, ec);
    }
    return failure;
}

// True when path lies strictly below folder (both canonical).
bool isBelow(const fs::path& path, const fs::path& folder) {
    const std::string p = path.string();
    std::string f = folder.string();
    if (f.empty()) return false;
    if (f.back() != '/') f.push_back('/');
    return p.size() > f.size() && p.compare(0, f.size(), f) == 0;
}

std::string extensionOf(const fs::path& file) {
    std::string ext = file.extension().string();
    if (!ext.empty() && ext.front() == '.') ext.erase(0, 1);
    return ext;
}

}  // namespace

ExportResult CachedActivitiesViewModel::exportSelectedItems(const std::vector<std::size_t>& selectedRows,
                                                            const fs::path& folder,
                                                            const std::optional<std::string>& chosenBaseName) {
    ExportResult result;
    std::vector<std::size_t> rows = selectedRows;
    std::sort(rows.begin(), rows.end());
    rows.erase(std::unique(rows.begin(), rows.end()), rows.end());
    for (std::size_t row : rows) {
        if (row >= loadedActivityItems_.size()) continue;
        const auto* report = std::get_if<CachedReportDetails>(&loadedActivityItems_[row]);
        if (report == nullptr) continue;
        std::string baseName;
        if (chosenBaseName && !chosenBaseName->empty())
            baseName = *chosenBaseName;
        else if (!report->cachedReportLookup.empty())
            baseName = report->cachedReportLookup.begin()->second.stem().string();
        std::map<std::string, fs::path> byExtension;
        std::vector<std::string> extensions;
        for (const auto& [type, file] : report->cachedReportLookup) {
            const std::string ext = extensionOf(file);
            if (byExtension.count(ext) == 0) extensions.push_back(ext);
            byExtension[ext] = file;
        }
        const auto targets = availableOutputURLs(folder, baseName, extensions);
        // Only the entry's own copies are exported: files directly inside its
        // report folder, which lies inside the history's reports folder.
        const auto reportsFolder = manager_.appSupportFolderURL(ActivityType::report);
        std::error_code ec;
        const fs::path entryFolder = fs::weakly_canonical(report->cachedWorkDirectory, ec);
        const bool entryIsOurs = !ec && reportsFolder &&
                                 isBelow(entryFolder, fs::weakly_canonical(*reportsFolder, ec)) && !ec;
        for (const auto& [ext, source] : byExtension) {
            const auto target = targets.find(ext);
            if (target == targets.end()) continue;
            if (!entryIsOurs || source.lexically_normal().parent_path() != report->cachedWorkDirectory.lexically_normal()) {
                const std::string failure = "The file is not one of the history entry's own report copies";
                fnd::log::warning("History export: {} refused: {}", source.string(), failure);
                result.failures.push_back({source, target->second, failure});
                continue;
            }
            if (auto failure = copyExclusive(source, target->second)) {
                fnd::log::warning("History export: {} -> {} failed: {}", source.string(), target->second.string(), *failure);
                result.failures.push_back({source, target->second, *failure});
            } else {
                result.written.push_back(target->second);
            }
        }
    }
    return result;
}

}  // namespace sumwise::historyview
