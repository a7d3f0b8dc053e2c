/*
 * Carries a client's requests to the comm server over a named connection. The client calls the
 * conduit, which holds the proxy; the server implements the abstract class, whose calls the method
 * table exposes under the names listed here. Tasks cross as encoded bytes, the other arguments as
 * plain strings and numbers. Four calls answer with a value, and the other six have no result of
 * their own, so the conduit returns just a Status for them.
 */
#pragma once
// The comm server's interface as clients call it: the server side (what a comm
// server implements, and the method table it vends) and the client side (a
// typed conduit over the proxy, every call able to fail).

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "relaywick/NamedConnection.hpp"

namespace relaywick {

inline constexpr const char* kCommServerInterfaceName = "RCSServicesCommServerSideProtocolInternal";

// Method names as they travel.
namespace comm_server_methods {
// Each colon in a name stands for one argument: this one takes a signature, while
// kShallowDiscovery has three colons for task, timeout and pid. Keep the two in step when a
// signature changes.
inline constexpr const char* kConnectBack = "connectCommServerToAppWithBroadcastSignature:";
inline constexpr const char* kPidOfDistributedApp = "pidOfDistributedApp";
inline constexpr const char* kVideoVolumeDiscovery = "invokeEncodedVideoVolumeDiscoveryTask:";
inline constexpr const char* kShallowDiscovery = "invokeShallowMediaFormatDiscoveryTaskWithEncodedFileAnalysisTask:timeout:pid:";
inline constexpr const char* kSuggestedConversions = "updateSuggestedNumberOfSimultaneousConversions:";
inline constexpr const char* kVideoConversion = "invokeEncodedVideoConversionTaskForDovoPreset:";
inline constexpr const char* kServiceProviderTask = "invokeEncodedDistributedServiceProviderTask:pid:";
inline constexpr const char* kSharedPresetTitles = "requestSharedPresetTitles";
inline constexpr const char* kRedRocketDevices = "redRocketDeviceDetailDictionaries";
// The string is what travels, so its spelling is part of the protocol and has to change on both
// sides together.
inline constexpr const char* kCancelTask = "canacelTranscodeTaskWithId:";
}  // namespace comm_server_methods

using Bytes = std::vector<std::uint8_t>;

class RCSServicesCommServerSideProtocolInternal {
public:
    virtual ~RCSServicesCommServerSideProtocolInternal() = default;

    virtual bool connectCommServerToAppWithBroadcastSignature(const std::string& signature) = 0;
    virtual std::int32_t pidOfDistributedApp() = 0;
    virtual void invokeEncodedVideoVolumeDiscoveryTask(const Bytes& encodedTask) = 0;
    // The pid has 32 bits here, but a task's taskPid has 64. Check the range before narrowing:
    // kRCSNoValue cast to this type becomes -1.
    virtual void invokeShallowMediaFormatDiscoveryTaskWithEncodedFileAnalysisTask(const Bytes& encodedTask,
                                                                                  std::uint64_t timeout,
                                                                                  std::int32_t pid) = 0;
    virtual void updateSuggestedNumberOfSimultaneousConversions(std::int64_t count) = 0;
    virtual void invokeEncodedVideoConversionTaskForDovoPreset(const Bytes& encodedTask) = 0;
    virtual void invokeEncodedDistributedServiceProviderTask(const Bytes& encodedTask, std::int32_t pid) = 0;
    // None and an empty list are different answers, so an implementation must choose between them
    // deliberately.
    virtual std::optional<std::vector<std::string>> requestSharedPresetTitles() = 0;
    virtual std::vector<Json> redRocketDeviceDetailDictionaries() = 0;
    virtual void canacelTranscodeTaskWithId(const std::string& taskId) = 0;
};

// The table a comm server vends: exactly the calls above, nothing else.
MethodTable commServerMethodTable(std::shared_ptr<RCSServicesCommServerSideProtocolInternal> server);

// The client's side of the same calls.
class RCSServicesCommServerConduit {
public:
    explicit RCSServicesCommServerConduit(std::shared_ptr<Proxy> proxy) : proxy_(std::move(proxy)) {}

    // Two layers of outcome: an error means the call itself failed, while a false value is the
    // server's own answer. Test the Result before reading the bool.
    Result<bool> connectCommServerToAppWithBroadcastSignature(const std::string& signature);
    Result<std::int32_t> pidOfDistributedApp();
    Status invokeEncodedVideoVolumeDiscoveryTask(const Bytes& encodedTask);
    Status invokeShallowMediaFormatDiscoveryTaskWithEncodedFileAnalysisTask(const Bytes& encodedTask,
                                                                            std::uint64_t timeout, std::int32_t pid);
    Status updateSuggestedNumberOfSimultaneousConversions(std::int64_t count);
    Status invokeEncodedVideoConversionTaskForDovoPreset(const Bytes& encodedTask);
    Status invokeEncodedDistributedServiceProviderTask(const Bytes& encodedTask, std::int32_t pid);
    // Three outcomes to tell apart: an error, a successful reply holding none, and a successful
    // reply holding a list that may be empty.
    Result<std::optional<std::vector<std::string>>> requestSharedPresetTitles();
    Result<std::vector<Json>> redRocketDeviceDetailDictionaries();
    Status canacelTranscodeTaskWithId(const std::string& taskId);

    // Returns a reference to the member, so copy the pointer if it must outlive the conduit.
    const std::shared_ptr<Proxy>& proxy() const { return proxy_; }

private:
    std::shared_ptr<Proxy> proxy_;
};

}  // namespace relaywick
