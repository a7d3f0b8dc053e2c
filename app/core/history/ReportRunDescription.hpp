#pragma once
// What the history needs to know of a finished report run: report-run
// caching, the usage record and the alerts read this. The report generation
// activity is described built in; a describer registered here answers for any
// other report-run class (tests use it for stand-in runs).

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "activity/SumwiseActivity.hpp"
#include "history/CachedReportDetails.hpp"

namespace sumwise {

// The replication library's source inspector, as far as the history reads it.
struct ReportRunInspection {
    // The inspector's report folder: the run's output, expected directly inside
    // the run's "SumwiseReport-<stamp>" work folder.
    std::optional<std::filesystem::path> reportLocation;
    std::uint64_t bytesAtSource = 0;
    std::uint64_t thumbnailsGenerated = 0;
    // The checksum algorithm number(s) of the run; several algorithms add up.
    std::int64_t checksumTypes = 0;
};

struct ReportRunDescription {
    std::string reportName;
    std::filesystem::path workFolder;
    // Report type number to the file the run generated.
    ReportFileLookup generatedReportLookup;
    std::optional<std::uint64_t> totalFiles;
    std::optional<std::uint64_t> totalVideoFiles;
    // Absent when the run has no source inspector.
    std::optional<ReportRunInspection> sourceInspector;
};

using ReportRunDescriber = std::function<std::optional<ReportRunDescription>(const SumwiseActivity&)>;

// Sets (empty: removes) the describer; any thread.
void registerReportRunDescriber(ReportRunDescriber describer);
// The description when the activity is a report run the describer knows.
std::optional<ReportRunDescription> describeReportRun(const SumwiseActivity& activity);

}  // namespace sumwise
