#pragma once
// The types and the state behind the daemon's progress and end reports.

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "mediorb/services/ConversionServices.hpp"
#include "relaywick/NamedConnection.hpp"
#include "relaywick/RCSInternalDistributedTask.hpp"
#include "relaywick/RCSServicesCallbackReceiver.hpp"

namespace framewell {

// A per-file converter as the daemon sees it.
using ReportConverter = mediorb::services::AVCMediaAssetConverter2;
using ReportConverterPtr = std::shared_ptr<ReportConverter>;
using ReportListTaskPtr = std::shared_ptr<relaywick::RCSInternalDistributedMediaListConversionTask>;
using ReportFileTaskPtr = std::shared_ptr<relaywick::RCSInternalDistributedMediaFileConversionTask>;

// Texts of the progress file.
inline constexpr const char* kFWProgressFileEndText = "Transcoding has finished with status:\n{}";
// An output of this size or smaller is no conversion.
inline constexpr std::uint64_t kFWSmallestOutputSize = 1000;
// A progress rise smaller than this is not reported, below kFWAlwaysReportFromPercent.
inline constexpr unsigned kFWProgressStep = 2;
inline constexpr unsigned kFWAlwaysReportFromPercent = 95;

// The word of a status in the progress file's end text.
const char* progressFileStatusWord(std::int64_t status);

namespace detail {

// One started per-file converter and its task ("converter", "task").
struct ConversionRegistryEntry {
    ReportConverterPtr converter;
    ReportFileTaskPtr task;
};

struct ReportsState {
    // Read and written on the comm queue only.
    std::map<std::string, unsigned> percentCompleteRegistry;
    int progressFile = -1;
    // List tasks whose end was reported: nothing more is reported of them, whatever
    // their status (a task whose engine never reported ends with status 0).
    std::set<std::weak_ptr<relaywick::RCSInternalDistributedMediaListConversionTask>, std::owner_less<>> endedListTasks;

    mutable std::mutex conversionRegistryMutex;
    std::vector<ConversionRegistryEntry> conversionRegistry;

    // Tasks taken for conversion whose end has not been reported yet, and those whose end
    // the signal's end reported in their place (their own later end is dropped).
    std::mutex owedEndsMutex;
    std::condition_variable owedEndsChanged;
    std::vector<ReportFileTaskPtr> owedFileEnds;
    std::vector<ReportListTaskPtr> owedListEnds;
    std::set<std::weak_ptr<relaywick::RCSInternalDistributedTask>, std::owner_less<>> endsReportedOnSignal;
    bool signalEndReported = false;
    // The signal whose end has begun; 0 while none has.
    std::atomic<int> endingSignal{0};

    std::mutex converterDelegateMutex;
    std::shared_ptr<mediorb::services::AVCMediaConverterDelegate> converterDelegate;

    ~ReportsState();
};

}  // namespace detail

}  // namespace framewell
