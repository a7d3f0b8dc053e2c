/*
 * Receives what the comm server reports and passes it on to the client's delegate. A callback may
 * arrive on a connection's thread, so it copies its arguments and queues the work, which then runs
 * in order on one serial queue. The receiver also holds the proxies towards the server, the
 * connection it is vended on and a table of pending tasks by id. The proxies, the connection and
 * the table are reached from several threads, which is what mutex_ is for.
 */
#pragma once
// The client's callback receiver: it holds the comm server's proxy, is vended
// under the client's own signature, and keeps the per-file tasks the client
// sent. Callbacks are re-dispatched onto its serial "command receipt queue".

#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "outside/foundation/SerialQueue.hpp"
#include "relaywick/COMServicesProviderInternal.hpp"
#include "relaywick/NamedConnection.hpp"
#include "relaywick/RCSServicesCallbackReceiver.hpp"
#include "relaywick/RCSInternalDistributedTask.hpp"
#include "relaywick/RCSServicesProviderDelegate.hpp"

namespace relaywick {

// Must be owned by a std::shared_ptr before anything calls shared_from_this, which otherwise
// throws std::bad_weak_ptr. servicesProvider() returns a receiver that is owned that way.
class RCSServicesProviderInternal : public COMServicesProviderInternal,
                                    public RCSServicesCommClientSideProtocolInternal,
                                    public std::enable_shared_from_this<RCSServicesProviderInternal> {
public:
    // Public, but an instance built directly, for example on the stack, has no shared owner. Use
    // servicesProvider() for ordinary clients.
    explicit RCSServicesProviderInternal(std::shared_ptr<outside::QuillonApp::QuillonApplication> application);
    // Lets the work still queued on the receipt queue finish first.
    ~RCSServicesProviderInternal() override;

    // A receiver for a new Reelforge application: the comm server's signature
    // is looked up at once; no vended connection, no delegate, no pending tasks.
    static std::shared_ptr<RCSServicesProviderInternal> servicesProvider();
    // An alias: each call makes another receiver through servicesProvider(), so two calls do not
    // return the same object.
    static std::shared_ptr<RCSServicesProviderInternal> cliploom5ServiceProvider() { return servicesProvider(); }

    // "RCSServicesClient-%f", seconds since 2001-01-01 UTC.
    static std::string generateServicesClientCommunicationSignature();
    // "RCSServicesClientTranscodeTask-%F".
    static std::string generateTaskId();
    // The path itself when nothing is there, else the first free "name-N.ext", N from 2.
    static std::string uniqueOutputPathForFileAtPath(const std::string& path);

    void establishServicesConnection();
    bool distributedServicesCanBeReached();
    bool isConnectedToDistributedServices();
    // The outcome comes back as a Status, which has to be checked: if vending failed, the server
    // has no receiver to call under this signature.
    Status vendCommunicationServicesUsingSignature(const std::string& signature);

    std::shared_ptr<Proxy> conduitToServer() const;
    void setConduitToServer(std::shared_ptr<Proxy> proxy);
    std::shared_ptr<Proxy> actualServerConnection() const;
    // The member is weak and the result strong, so a caller tests it for null once and then uses
    // that copy for the whole message.
    std::shared_ptr<RCSServicesProviderDelegate> serviceDelegateRef() const;
    void setServiceDelegateRef(const std::shared_ptr<RCSServicesProviderDelegate>& delegate);
    // Returns the queue itself, not a copy, so the reference is good only while the receiver
    // lives.
    outside::foundation::SerialQueue& receivingQueue() { return receivingQueue_; }
    std::shared_ptr<NamedConnection> vendedConnection() const;
    std::optional<std::string> communicationId() const { return communicationId_; }

    // The task is shared, not copied, so the table and the sender see the same object.
    void addPendingDistributedTask(const std::shared_ptr<RCSInternalDistributedMediaFileConversionTask>& task);
    // The table is keyed by the task id, so one id stands for at most one task.
    std::shared_ptr<RCSInternalDistributedMediaFileConversionTask> pendingDistributedTask(const std::string& taskId) const;
    std::size_t pendingDistributedTaskCount() const;

    // The table the receiver is vended with: the callbacks, nothing else.
    MethodTable remoteMethodTable();

    // Callbacks (RCSServicesProviderInternalReceiver.cpp). Each takes its own copies
    // of the arguments, queues the work on receivingQueue and returns at once.
    void updateCompletionPercentageForDistributedMediaFileConversionTaskWithId(const std::optional<std::string>& taskId,
                                                                               double updatedPercentage) override;
    // This form carries the output's media detail as encoded bytes. The overload further down has
    // the same name and meaning but no detail, and the compiler picks between them by the number
    // of arguments.
    void distributedFileConversionTaskWithIDHasComeToAnEnd(const std::optional<std::string>& taskId,
                                                           std::int64_t conversionStatus,
                                                           const std::optional<std::string>& convertedFilePath,
                                                           const std::optional<CallbackBytes>& encodedOutputMediaFileDetail,
                                                           std::uint64_t daemonProcessId,
                                                           const std::optional<std::string>& conversionFolder) override;
    // Takes the task itself instead of its id, so the percentage can be reported without a lookup
    // in the pending table.
    void updateCompletionPercentageForDistributedMediaFileConversionTask(const PerFileTask& task,
                                                                         double updatedPercentage) override;
    void transcodeStatusDidChangeForTaskWithId(const std::optional<std::string>& taskId, std::int64_t status) override;
    // The task arrives as bytes that still have to be decoded, and the optional may have no value.
    // The next method is the form for a task that is already an object.
    void distributedEncodedFileConversionTaskStatusHasChanged(const std::optional<CallbackBytes>& encodedTask) override;
    void distributedFileConversionTaskStatusHasChanged(const PerFileTask& task) override;
    // Reports a list of output paths for one task id, where the per-file forms carry a single
    // optional path.
    void distributedFileConversionTaskHasComeToAnEnd(const std::optional<std::string>& taskId,
                                                     std::int64_t conversionStatus,
                                                     const std::vector<std::string>& outputPaths) override;
    void distributedFileConversionTaskHasComeToAnEnd(const PerFileTask& task,
                                                     const std::optional<std::string>& signatureOfDistributedApp) override;
    void distributedFileConversionTaskWithIDHasComeToAnEnd(const std::optional<std::string>& taskId,
                                                           std::int64_t conversionStatus,
                                                           const std::optional<std::string>& convertedFilePath,
                                                           std::uint64_t daemonProcessId,
                                                           const std::optional<std::string>& conversionFolder) override;
    void videoVolumeInspectionConcludedForFileAtURL(const std::optional<std::string>& filePath,
                                                    bool isAVideoVolume) override;
    void videoVolumeInspectionConcludedForEncodedTask(const std::optional<CallbackBytes>& encodedTask,
                                                      bool isAVideoVolue) override;
    void presetWithTitleDoesNotExist(const std::optional<std::string>& presetTitle) override;
    // Splits the analysed files into two lists: dictionaries for those with media and plain values
    // for the rest.
    void fileAnalysisTaskHasEndedForTaskWithId(const std::optional<std::string>& taskId,
                                               const std::vector<Json>& mediaURLDictionaries,
                                               const std::vector<Json>& nonMediaURLs) override;

private:
    // Mutable so that the const getters can lock it. Take a copy of a shared pointer under the
    // lock and call through the copy after releasing it, since a call to the server or the
    // delegate may lead back here.
    mutable std::mutex mutex_;
    std::shared_ptr<Proxy> conduitToServer_;
    std::shared_ptr<Proxy> actualServerConnection_;
    // Weak, so pending callbacks do not keep a client's delegate alive.
    std::weak_ptr<RCSServicesProviderDelegate> serviceDelegateRef_;
    // The members declared below are destroyed before this queue, so relying on the queue's own
    // destruction would come too late for work that uses them. That is why the destructor lets the
    // queued work finish first.
    outside::foundation::SerialQueue receivingQueue_{"command receipt queue"};
    std::shared_ptr<NamedConnection> vendedConnection_;
    std::map<std::string, std::shared_ptr<RCSInternalDistributedMediaFileConversionTask>> pendingDistributedTasks_;
    std::optional<std::string> communicationId_;
};

}  // namespace relaywick
