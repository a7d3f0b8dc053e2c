/*
 * Keeps a client's side of its link to a separate server process: finding the server, offering it
 * an object to call back, and remembering tasks whose end is awaited. servicesProvider() builds
 * the receiver and fills in the communication id, without which no lookup is made. The
 * connections, the delegate and the task map are shared between threads under mutex_, while
 * lookups and vending run before the lock is taken. A callback finds its task again by the id it
 * was added under.
 */
#include "relaywick/RCSServicesProviderInternal.hpp"

#include <filesystem>

#include <fmt/format.h>

#include "outside/foundation/Date.hpp"
#include "outside/foundation/FileSystem.hpp"
#include "relaywick/COMCommunicatorInternal.hpp"
#include "relaywick/CommServerNames.hpp"

namespace relaywick {

RCSServicesProviderInternal::RCSServicesProviderInternal(
    std::shared_ptr<outside::QuillonApp::QuillonApplication> application)
    : COMServicesProviderInternal(std::move(application)) {}

std::shared_ptr<RCSServicesProviderInternal> RCSServicesProviderInternal::servicesProvider() {
    auto receiver = servicesProviderForApplication<RCSServicesProviderInternal>(
        std::make_shared<outside::QuillonApp::ReelforgeApplication>());
    receiver->communicationId_ = interAppCommunicationId(receiver->servicesApplication().get());
    if (receiver->communicationId_) receiver->setConduitToServer(Proxy::lookup(*receiver->communicationId_));
    return receiver;
}

std::string RCSServicesProviderInternal::generateServicesClientCommunicationSignature() {
    return fmt::format("RCSServicesClient-{:.6f}", outside::foundation::Date::now().timeIntervalSinceReferenceDate());
}

std::string RCSServicesProviderInternal::generateTaskId() {
    return fmt::format("RCSServicesClientTranscodeTask-{:.6F}",
                       outside::foundation::Date::now().timeIntervalSinceReferenceDate());
}

std::string RCSServicesProviderInternal::uniqueOutputPathForFileAtPath(const std::string& path) {
    if (!outside::foundation::itemExists(path)) return path;
    const std::filesystem::path p(path);
    const std::string folder = p.parent_path().string();
    const std::string base = p.stem().string();
    std::string extension = p.extension().string();
    // extension() keeps the leading dot and the format below writes its own, so leaving it would
    // give a-2..mov.
    if (!extension.empty()) extension.erase(0, 1);
    for (int counter = 2;; ++counter) {
        std::string candidate = (std::filesystem::path(folder) / fmt::format("{}-{}.{}", base, counter, extension)).string();
        if (!outside::foundation::itemExists(candidate)) return candidate;
    }
}

void RCSServicesProviderInternal::establishServicesConnection() {
    std::shared_ptr<Proxy> proxy = communicationId_ ? Proxy::lookup(*communicationId_) : nullptr;
    std::lock_guard lock(mutex_);
    actualServerConnection_ = std::move(proxy);
}

bool RCSServicesProviderInternal::distributedServicesCanBeReached() {
    if (!servicesApplication() || !communicationId_) return false;
    // Asks anew on each call, so the answer does not depend on establishServicesConnection()
    // having run.
    return Proxy::lookup(*communicationId_) != nullptr;
}

bool RCSServicesProviderInternal::isConnectedToDistributedServices() {
    std::shared_ptr<Proxy> proxy = actualServerConnection();
    if (!proxy) return false;
    if (proxy->isValid()) return true;
    std::lock_guard lock(mutex_);
    // isValid() ran without the lock, so another thread may have stored a new proxy meanwhile; the
    // comparison clears only the one found invalid.
    if (actualServerConnection_ == proxy) actualServerConnection_.reset();
    return false;
}

Status RCSServicesProviderInternal::vendCommunicationServicesUsingSignature(const std::string& signature) {
    auto vended = COMCommunicatorInternal::servicesConnectionWithRootObject(remoteMethodTable(), signature);
    std::lock_guard lock(mutex_);
    if (!vended) {
        // A failed vend also gives up the connection vended before, so vendedConnection() returns
        // null after an error.
        vendedConnection_.reset();
        return vended.error();
    }
    vendedConnection_ = std::move(vended.value());
    return {};
}

std::shared_ptr<Proxy> RCSServicesProviderInternal::conduitToServer() const {
    std::lock_guard lock(mutex_);
    return conduitToServer_;
}

void RCSServicesProviderInternal::setConduitToServer(std::shared_ptr<Proxy> proxy) {
    std::lock_guard lock(mutex_);
    conduitToServer_ = std::move(proxy);
}

std::shared_ptr<Proxy> RCSServicesProviderInternal::actualServerConnection() const {
    std::lock_guard lock(mutex_);
    return actualServerConnection_;
}

std::shared_ptr<RCSServicesProviderDelegate> RCSServicesProviderInternal::serviceDelegateRef() const {
    std::lock_guard lock(mutex_);
    // The reference is weak: the receiver does not keep its delegate alive, and null comes back
    // once it is gone.
    return serviceDelegateRef_.lock();
}

void RCSServicesProviderInternal::setServiceDelegateRef(const std::shared_ptr<RCSServicesProviderDelegate>& delegate) {
    std::lock_guard lock(mutex_);
    serviceDelegateRef_ = delegate;
}

std::shared_ptr<NamedConnection> RCSServicesProviderInternal::vendedConnection() const {
    std::lock_guard lock(mutex_);
    return vendedConnection_;
}

void RCSServicesProviderInternal::addPendingDistributedTask(
    const std::shared_ptr<RCSInternalDistributedMediaFileConversionTask>& task) {
    auto id = task ? task->taskId() : std::nullopt;
    if (!id) return;
    std::lock_guard lock(mutex_);
    // A second task with the same id replaces the first.
    pendingDistributedTasks_[*id] = task;
}

std::shared_ptr<RCSInternalDistributedMediaFileConversionTask> RCSServicesProviderInternal::pendingDistributedTask(
    const std::string& taskId) const {
    std::lock_guard lock(mutex_);
    auto it = pendingDistributedTasks_.find(taskId);
    return it == pendingDistributedTasks_.end() ? nullptr : it->second;
}

std::size_t RCSServicesProviderInternal::pendingDistributedTaskCount() const {
    std::lock_guard lock(mutex_);
    return pendingDistributedTasks_.size();
}

MethodTable RCSServicesProviderInternal::remoteMethodTable() {
    // shared_from_this() needs a shared_ptr to own the receiver already, so this cannot be called
    // from a constructor.
    return clientSideMethodTable(shared_from_this());
}

}  // namespace relaywick
