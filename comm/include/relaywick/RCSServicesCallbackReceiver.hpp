#pragma once
// The callbacks a client application answers: what the comm server and the media
// daemon tell it about its tasks. Every callback is one-way, so the sender never
// waits for the client.
//
// Receiving side: the two protocols a receiver implements and the method table that
// vends exactly these calls, each argument checked for its kind before the receiver
// sees it. Sending side: a typed conduit over the proxy of a client's root, used by
// the daemon (and the test comm server).
//
// A task object that travels itself (#3, #6, #8) goes as its keyed-archive bytes and
// is read back with the peer archive limits; one that does not read back as a
// per-file conversion task arrives as none.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "relaywick/NamedConnection.hpp"
#include "relaywick/RCSInternalDistributedTask.hpp"

namespace relaywick {

// The interface a client's receiver is vended under.
inline constexpr const char* kClientReceiverInterfaceName = "RCSServicesCommClientSideProtocolInternal";

using CallbackBytes = std::vector<std::uint8_t>;
using PerFileTask = std::shared_ptr<RCSInternalDistributedMediaFileConversionTask>;

// Method names as they travel.
namespace client_side_methods {
inline constexpr const char* kUpdatePercentageForTaskWithId =
    "updateCompletionPercentageForDistributedMediaFileConversionTaskWithId:updatedPercentage:";
inline constexpr const char* kListTaskEnded =
    "distributedFileConversionTaskWithIDHasComeToAnEnd:conversionStatus:convertedFilePath:encodedOutputMediaFileDetail:"
    "daemonProcessId:conversionFolder:";
inline constexpr const char* kUpdatePercentageForTask =
    "updateCompletionPercentageForDistributedMediaFileConversionTask:updatedPercentage:";
inline constexpr const char* kStatusChangedForTaskWithId = "transcodeStatusDidChangeForTaskWithId:status:";
inline constexpr const char* kEncodedTaskStatusChanged = "distributedEncodedFileConversionTaskStatusHasChanged:";
inline constexpr const char* kTaskStatusChanged = "distributedFileConversionTaskStatusHasChanged:";
inline constexpr const char* kTaskWithIdEndedWithOutputs =
    "distributedFileConversionTaskHasComeToAnEnd:conversionStatus:outputPaths:";
inline constexpr const char* kTaskEndedFromApp = "distributedFileConversionTaskHasComeToAnEnd:signatureOfDistributedApp:";
inline constexpr const char* kPerFileTaskEnded =
    "distributedFileConversionTaskWithIDHasComeToAnEnd:conversionStatus:convertedFilePath:daemonProcessId:"
    "conversionFolder:";
inline constexpr const char* kVolumeInspectionForURL = "videoVolumeInspectionConcludedForFileAtURL:isAVideoVolume:";
inline constexpr const char* kVolumeInspectionForEncodedTask =
    "videoVolumeInspectionConcludedForEncodedTask:isAVideoVolue:";
inline constexpr const char* kPresetDoesNotExist = "presetWithTitleDoesNotExist:";
inline constexpr const char* kFileAnalysisEnded = "fileAnalysisTaskHasEndedForTaskWithId:mediaURLDictionaries:nonMediaURLs:";
}  // namespace client_side_methods

// The transcode callbacks.
class QLBTranscodeDelegate {
public:
    virtual ~QLBTranscodeDelegate() = default;

    // #1: the daemon's progress of a task, a fraction 0.0 to 1.0.
    virtual void updateCompletionPercentageForDistributedMediaFileConversionTaskWithId(
        const std::optional<std::string>& taskId, double updatedPercentage) = 0;
    // #2: the daemon's end of a list conversion.
    virtual void distributedFileConversionTaskWithIDHasComeToAnEnd(
        const std::optional<std::string>& taskId, std::int64_t conversionStatus,
        const std::optional<std::string>& convertedFilePath, const std::optional<CallbackBytes>& encodedOutputMediaFileDetail,
        std::uint64_t daemonProcessId, const std::optional<std::string>& conversionFolder) = 0;
    // #3
    virtual void updateCompletionPercentageForDistributedMediaFileConversionTask(const PerFileTask& task,
                                                                                 double updatedPercentage) = 0;
    // #4
    virtual void transcodeStatusDidChangeForTaskWithId(const std::optional<std::string>& taskId, std::int64_t status) = 0;
    // #5
    virtual void distributedEncodedFileConversionTaskStatusHasChanged(const std::optional<CallbackBytes>& encodedTask) = 0;
    // #6
    virtual void distributedFileConversionTaskStatusHasChanged(const PerFileTask& task) = 0;
    // #7
    virtual void distributedFileConversionTaskHasComeToAnEnd(const std::optional<std::string>& taskId,
                                                             std::int64_t conversionStatus,
                                                             const std::vector<std::string>& outputPaths) = 0;
    // #8
    virtual void distributedFileConversionTaskHasComeToAnEnd(const PerFileTask& task,
                                                             const std::optional<std::string>& signatureOfDistributedApp) = 0;
    // #9: the daemon's end of a per-file conversion.
    virtual void distributedFileConversionTaskWithIDHasComeToAnEnd(const std::optional<std::string>& taskId,
                                                                   std::int64_t conversionStatus,
                                                                   const std::optional<std::string>& convertedFilePath,
                                                                   std::uint64_t daemonProcessId,
                                                                   const std::optional<std::string>& conversionFolder) = 0;
};

// What the client side adds: inspection, preset and analysis results.
class RCSServicesCommClientSideProtocolInternal : public QLBTranscodeDelegate {
public:
    // #10: the URL travels as its path.
    virtual void videoVolumeInspectionConcludedForFileAtURL(const std::optional<std::string>& filePath,
                                                            bool isAVideoVolume) = 0;
    // #11
    virtual void videoVolumeInspectionConcludedForEncodedTask(const std::optional<CallbackBytes>& encodedTask,
                                                              bool isAVideoVolue) = 0;
    // #12
    virtual void presetWithTitleDoesNotExist(const std::optional<std::string>& presetTitle) = 0;
    // #13: dictionaries of the analysis and the URLs (URL values or paths) without media.
    virtual void fileAnalysisTaskHasEndedForTaskWithId(const std::optional<std::string>& taskId,
                                                       const std::vector<Json>& mediaURLDictionaries,
                                                       const std::vector<Json>& nonMediaURLs) = 0;
};

// The table a client's receiver is vended with: the thirteen callbacks and nothing
// else. The receiver is held weakly; once it is gone calls are dropped.
MethodTable clientSideMethodTable(const std::shared_ptr<RCSServicesCommClientSideProtocolInternal>& receiver);

// Sends the callbacks to a client's root. Every send is one-way; a send fails only
// when the connection is gone.
class RCSServicesCommClientSideConduit {
public:
    explicit RCSServicesCommClientSideConduit(std::shared_ptr<Proxy> proxy) : proxy_(std::move(proxy)) {}

    Status updateCompletionPercentageForDistributedMediaFileConversionTaskWithId(const std::string& taskId,
                                                                                 double updatedPercentage);
    Status distributedFileConversionTaskWithIDHasComeToAnEnd(const std::optional<std::string>& taskId,
                                                             std::int64_t conversionStatus,
                                                             const std::optional<std::string>& convertedFilePath,
                                                             const std::optional<CallbackBytes>& encodedOutputMediaFileDetail,
                                                             std::uint64_t daemonProcessId,
                                                             const std::optional<std::string>& conversionFolder);
    Status updateCompletionPercentageForDistributedMediaFileConversionTask(
        const RCSInternalDistributedMediaFileConversionTask& task, double updatedPercentage);
    Status transcodeStatusDidChangeForTaskWithId(const std::string& taskId, std::int64_t status);
    Status distributedEncodedFileConversionTaskStatusHasChanged(const CallbackBytes& encodedTask);
    Status distributedFileConversionTaskStatusHasChanged(const RCSInternalDistributedMediaFileConversionTask& task);
    Status distributedFileConversionTaskHasComeToAnEnd(const std::string& taskId, std::int64_t conversionStatus,
                                                       const std::vector<std::string>& outputPaths);
    Status distributedFileConversionTaskHasComeToAnEnd(const RCSInternalDistributedMediaFileConversionTask& task,
                                                       const std::optional<std::string>& signatureOfDistributedApp);
    Status distributedFileConversionTaskWithIDHasComeToAnEnd(const std::optional<std::string>& taskId,
                                                             std::int64_t conversionStatus,
                                                             const std::optional<std::string>& convertedFilePath,
                                                             std::uint64_t daemonProcessId,
                                                             const std::optional<std::string>& conversionFolder);
    Status videoVolumeInspectionConcludedForFileAtURL(const std::string& filePath, bool isAVideoVolume);
    Status videoVolumeInspectionConcludedForEncodedTask(const CallbackBytes& encodedTask, bool isAVideoVolue);
    Status presetWithTitleDoesNotExist(const std::string& presetTitle);
    Status fileAnalysisTaskHasEndedForTaskWithId(const std::string& taskId, const std::vector<Json>& mediaURLDictionaries,
                                                 const std::vector<Json>& nonMediaURLs);

    const std::shared_ptr<Proxy>& proxy() const { return proxy_; }

private:
    std::shared_ptr<Proxy> proxy_;
};

}  // namespace relaywick
