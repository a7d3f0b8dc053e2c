#include "history/ReportRunDescription.hpp"

#include <exception>
#include <mutex>
#include <utility>

#include "reports/ReportGenerationActivity.hpp"
#include "outside/Dupliset/REPSourceInspector.hpp"

namespace sumwise {

namespace {
struct DescriberSlot {
    std::mutex mutex;
    ReportRunDescriber describer;
};
DescriberSlot& slot() {
    static auto* instance = new DescriberSlot();
    return *instance;
}
// The report generation activity of this application.
std::optional<ReportRunDescription> describeReportGeneration(const SumwiseActivity& activity) {
    const auto* run = dynamic_cast<const ReportGenerationActivity*>(&activity);
    if (!run) return std::nullopt;
    ReportRunDescription description;
    description.reportName = run->reportName();
    description.workFolder = run->workFolder();
    for (const auto& [type, file] : run->generatedReportLookup()) {
        description.generatedReportLookup[static_cast<std::int64_t>(type)] = file;
    }
    description.totalFiles = run->totalFiles();
    description.totalVideoFiles = run->totalVideoFiles();
    if (auto inspector = run->sourceInspector()) {
        ReportRunInspection inspection;
        inspection.reportLocation = inspector->reportLocation();
        inspection.bytesAtSource = inspector->bytesAtSource();
        inspection.thumbnailsGenerated = inspector->thumbnailsGenerated();
        inspection.checksumTypes = static_cast<std::int64_t>(inspector->checksumTypes());
        description.sourceInspector = inspection;
    }
    return description;
}

}  // namespace

void registerReportRunDescriber(ReportRunDescriber describer) {
    std::lock_guard lock(slot().mutex);
    slot().describer = std::move(describer);
}

std::optional<ReportRunDescription> describeReportRun(const SumwiseActivity& activity) {
    ReportRunDescriber describer;
    {
        std::lock_guard lock(slot().mutex);
        describer = slot().describer;
    }
    try {
        if (auto builtIn = describeReportGeneration(activity)) return builtIn;
        if (!describer) return std::nullopt;
        return describer(activity);
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

}  // namespace sumwise
