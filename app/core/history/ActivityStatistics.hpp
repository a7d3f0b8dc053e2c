#pragma once
// The usage record of a finished activity, handed to Tallyline on the serial
// "Harvest stats queue" so the thread that finished the activity never waits.

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "activity/SumwiseActivity.hpp"
#include "history/ReportRunDescription.hpp"
#include "outside/foundation/SerialQueue.hpp"
#include "tallyline/SumwiseStat.hpp"

namespace sumwise {

inline constexpr const char* kHarvestStatsQueueLabel = "Harvest stats queue";
// The Boolean setting that tells whether the live-streaming integration was on.
inline constexpr const char* kORBQuillonZenthLiveStreaming = "kORBQuillonZenthLiveStreaming";
// Sumwise's version and its full text (with the build number), as the build
// sets them; the statistics report the full text.
inline constexpr const char* kSumwiseVersion = SUMWISE_VERSION;
inline constexpr const char* kSumwiseFullAppVersion = SUMWISE_VERSION " (" SUMWISE_BUILD_NUMBER ")";

// What the record takes from the running application and its surroundings.
struct StatisticsEnvironment {
    std::string applicationName;
    std::string applicationVersion;
    std::string operatingSystem;
    bool wasZenthIntegrationOn = false;
    std::optional<std::string> fid;
};

// The application's name and version from the registered application object;
// nothing when Sumwise is not the registered application.
std::optional<StatisticsEnvironment> currentStatisticsEnvironment();

// The record's fields for a finished activity (report: its description, when
// the activity is a report run).
tallyline::SumwiseStat::Fields makeSumwiseStatFields(const SumwiseActivity& activity,
                                                     const StatisticsEnvironment& environment,
                                                     const std::optional<ReportRunDescription>& report);

// Queues the building and harvest of the record and returns at once. Nothing
// is handed off while Sumwise is not the registered application.
void harvestActivityStatistics(std::shared_ptr<SumwiseActivity> activity);
outside::foundation::SerialQueue& harvestStatsQueue();

// ISO 8601 in UTC with milliseconds: "2024-03-01T12:34:56.789Z".
std::string isoStringWithDate(outside::foundation::Date date);
// The operating system's name and kernel release ("Debian GNU/Linux 12 (bookworm), Linux 6.1.0").
std::string operatingSystemVersionString();

// Who is signed in to the cloud service: none by default. Any thread.
void setSignedInUserIdentifierProvider(std::function<std::optional<std::string>()> provider);

}  // namespace sumwise
