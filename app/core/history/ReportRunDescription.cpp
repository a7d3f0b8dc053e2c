#include "history/ReportRunDescription.hpp"

#include <exception>
#include <mutex>
#include <utility>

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
    if (!describer) return std::nullopt;
    try {
        return describer(activity);
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

}  // namespace sumwise
