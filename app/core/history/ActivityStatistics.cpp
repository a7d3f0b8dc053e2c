#include "history/ActivityStatistics.hpp"

#include <sys/utsname.h>

#include <cmath>
#include <ctime>
#include <exception>
#include <fstream>
#include <limits>
#include <mutex>
#include <utility>

#include "activity/ActivityTypes.hpp"
#include "outside/QuillonApp/QuillonApplication.hpp"
#include "outside/foundation/Log.hpp"
#include "outside/foundation/UserDefaults.hpp"
#include "tallyline/JobStatsManager.hpp"

namespace sumwise {

namespace fnd = outside::foundation;

namespace {

struct ProviderSlot {
    std::mutex mutex;
    std::function<std::optional<std::string>()> provider;
};
ProviderSlot& providerSlot() {
    static auto* slot = new ProviderSlot();
    return *slot;
}

std::optional<std::string> signedInUserIdentifier() {
    std::function<std::optional<std::string>()> provider;
    {
        std::lock_guard lock(providerSlot().mutex);
        provider = providerSlot().provider;
    }
    if (!provider) return std::nullopt;
    auto id = provider();
    if (id && id->empty()) return std::nullopt;
    return id;
}

std::int64_t taskTypeNumber(ActivityType type) {
    switch (type) {
        case ActivityType::compare: return 1;
        case ActivityType::report: return 2;
        case ActivityType::search: return 3;
        case ActivityType::checksum: return 4;
        case ActivityType::verify: return 5;
    }
    return 0;
}

std::int64_t saturatedSigned(std::uint64_t value) {
    constexpr auto max = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
    return static_cast<std::int64_t>(value > max ? max : value);
}

std::string osReleasePrettyName() {
    std::ifstream in("/etc/os-release");
    std::string line;
    while (std::getline(in, line)) {
        if (line.rfind("PRETTY_NAME=", 0) != 0) continue;
        std::string value = line.substr(12);
        if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') && value.back() == value.front()) {
            value = value.substr(1, value.size() - 2);
        }
        return value;
    }
    return "Linux";
}

}  // namespace

void setSignedInUserIdentifierProvider(std::function<std::optional<std::string>()> provider) {
    std::lock_guard lock(providerSlot().mutex);
    providerSlot().provider = std::move(provider);
}

std::string isoStringWithDate(fnd::Date date) {
    const double unix = date.timeIntervalSince1970();
    if (!std::isfinite(unix)) return {};
    double whole = std::floor(unix);
    auto millis = static_cast<int>(std::lround((unix - whole) * 1000.0));
    if (millis >= 1000) {
        whole += 1.0;
        millis -= 1000;
    }
    const auto seconds = static_cast<std::time_t>(whole);
    std::tm tm{};
    if (!::gmtime_r(&seconds, &tm)) return {};
    char buffer[64];
    const std::size_t n = std::strftime(buffer, sizeof buffer, "%Y-%m-%dT%H:%M:%S", &tm);
    if (n == 0) return {};
    char full[80];
    std::snprintf(full, sizeof full, "%s.%03dZ", buffer, millis);
    return full;
}

std::string operatingSystemVersionString() {
    std::string text = osReleasePrettyName();
    struct utsname names {};
    if (::uname(&names) == 0) {
        text += ", ";
        text += names.sysname;
        text += ' ';
        text += names.release;
    }
    return text;
}

std::optional<StatisticsEnvironment> currentStatisticsEnvironment() {
    auto application = outside::QuillonApp::QuillonApplication::shared();
    if (!application || !dynamic_cast<const outside::QuillonApp::SumwiseApplication*>(application.get())) {
        return std::nullopt;
    }
    StatisticsEnvironment environment;
    environment.applicationName = "Sumwise";
    environment.applicationVersion = kSumwiseFullAppVersion;
    environment.operatingSystem = operatingSystemVersionString();
    environment.wasZenthIntegrationOn = fnd::UserDefaults::standard().boolForKey(kORBQuillonZenthLiveStreaming);
    environment.fid = signedInUserIdentifier();
    return environment;
}

tallyline::SumwiseStat::Fields makeSumwiseStatFields(const SumwiseActivity& activity,
                                                     const StatisticsEnvironment& environment,
                                                     const std::optional<ReportRunDescription>& report) {
    tallyline::SumwiseStat::Fields fields;
    fields.applicationName = environment.applicationName;
    fields.applicationVersion = environment.applicationVersion;
    fields.operatingSystem = environment.operatingSystem;
    fields.wasZenthIntegrationOn = environment.wasZenthIntegrationOn;
    fields.taskType = taskTypeNumber(activity.activityType());
    fields.status = rawValue(activity.status());
    fields.fid = environment.fid;

    if (report && report->sourceInspector) {
        const auto& inspector = *report->sourceInspector;
        fields.bytesAtSource = saturatedSigned(inspector.bytesAtSource);
        fields.checksumType = checksumTypeName(static_cast<ChecksumType>(inspector.checksumTypes));
        if (inspector.checksumTypes < 0 || inspector.checksumTypes > std::numeric_limits<int>::max()) {
            fields.checksumType.reset();
        }
        fields.numberOfMediaItemsDetected = saturatedSigned(inspector.thumbnailsGenerated);
    }

    const auto begin = activity.beginDate();
    const auto end = activity.endDate();
    if (begin) fields.dateStarted = isoStringWithDate(*begin);
    if (end) fields.dateFinished = isoStringWithDate(*end);
    if (begin && end) {
        const double millis = std::trunc(end->timeIntervalSince(*begin) * 1000.0);
        if (std::isfinite(millis) && std::fabs(millis) < 9.0e18) {
            fields.durationTotalMS = static_cast<std::int64_t>(millis);
            fields.durationReportingMS = fields.durationTotalMS;
        }
    }
    fields.searchParameter = {};
    fields.settings = {};
    return fields;
}

fnd::SerialQueue& harvestStatsQueue() {
    static auto* queue = new fnd::SerialQueue(kHarvestStatsQueueLabel);
    return *queue;
}

void harvestActivityStatistics(std::shared_ptr<SumwiseActivity> activity) {
    if (!activity) return;
    harvestStatsQueue().async([activity = std::move(activity)] {
        try {
            auto environment = currentStatisticsEnvironment();
            if (!environment) return;
            auto report = describeReportRun(*activity);
            auto stat = std::make_shared<const tallyline::SumwiseStat>(
                makeSumwiseStatFields(*activity, *environment, report));
            tallyline::JobStatsManager::harvest(std::move(stat));
        } catch (const std::exception&) {
            // The hand-off never reaches the caller, even when something throws.
        }
    });
}

}  // namespace sumwise
