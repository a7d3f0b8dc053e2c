// relaywick_comm_server: the second process of the Relaywick tests.
//
// By default it stands in for the outside comm server: it vends the comm
// server's table under the comm server's names, answers the client's calls and
// records every request, which the tests read back through the extra waiting
// call "recordedRequests". Options:
//   --vend-after-ms N          wait N ms before vending
//   --refuse-connect-back      answer NO to connectCommServerToAppWithBroadcastSignature:
//   --exit-on-connect-back     end the process instead of answering it
//   --no-presets               answer requestSharedPresetTitles with nothing
//   --devices N                the number of RED Rocket devices to report
//   --as-daemon                vend the echo table under the daemon signature of this
//                              process, or under the entry after "broadcastName"
//   --echo NAME                vend the echo table under NAME
//   --connect-as-other-user P  become uid 65534 (keeping the right to enter private
//                              folders) and connect to the socket file P; exit 0 when
//                              the other end closes without a hello, 1 when it greets
//   --listen-as-other-user P   bind the socket file P, become uid 65534, listen and
//                              accept until killed
// It never handles SIGTERM, so a test can tell the launcher's signal from an exit.

#include <linux/capability.h>
#include <poll.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "relaywick/COMCommunicatorInternal.hpp"
#include "relaywick/CommServerNames.hpp"
#include "relaywick/RCSInternalAppLauncher.hpp"
#include "relaywick/RCSServicesCommServerSideProtocolInternal.hpp"

using namespace relaywick;

namespace {

struct Options {
    int vendAfterMs = 0;
    bool refuseConnectBack = false;
    bool exitOnConnectBack = false;
    bool noPresets = false;
    int devices = 3;
    bool asDaemon = false;
    std::string echoName;
    std::string broadcastName;
    std::string connectAsOtherUser;
    std::string listenAsOtherUser;
};

Options parse(int argc, char** argv) {
    Options o;
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        auto next = [&]() -> std::string { return i + 1 < argc ? argv[++i] : ""; };
        if (a == "--vend-after-ms") o.vendAfterMs = std::atoi(next().c_str());
        else if (a == "--refuse-connect-back") o.refuseConnectBack = true;
        else if (a == "--exit-on-connect-back") o.exitOnConnectBack = true;
        else if (a == "--no-presets") o.noPresets = true;
        else if (a == "--devices") o.devices = std::atoi(next().c_str());
        else if (a == "--as-daemon") o.asDaemon = true;
        else if (a == "--echo") o.echoName = next();
        else if (a == "broadcastName") o.broadcastName = next();
        else if (a == "--connect-as-other-user") o.connectAsOtherUser = next();
        else if (a == "--listen-as-other-user") o.listenAsOtherUser = next();
    }
    return o;
}

class TestCommServer : public RCSServicesCommServerSideProtocolInternal {
public:
    explicit TestCommServer(const Options& options) : options_(options) {}

    bool connectCommServerToAppWithBroadcastSignature(const std::string& signature) override {
        record(comm_server_methods::kConnectBack, Json::array({signature}));
        if (options_.exitOnConnectBack) std::_Exit(0);
        if (options_.refuseConnectBack) return false;
        auto proxy = Proxy::lookup(signature);
        std::lock_guard lock(mutex_);
        if (proxy) clients_.push_back(proxy);
        return proxy != nullptr;
    }
    std::int32_t pidOfDistributedApp() override { return static_cast<std::int32_t>(::getpid()); }
    void invokeEncodedVideoVolumeDiscoveryTask(const Bytes& task) override {
        record(comm_server_methods::kVideoVolumeDiscovery, Json::array({Json::binary(task)}));
    }
    void invokeShallowMediaFormatDiscoveryTaskWithEncodedFileAnalysisTask(const Bytes& task, std::uint64_t timeout,
                                                                          std::int32_t pid) override {
        record(comm_server_methods::kShallowDiscovery, Json::array({Json::binary(task), timeout, pid}));
    }
    void updateSuggestedNumberOfSimultaneousConversions(std::int64_t count) override {
        record(comm_server_methods::kSuggestedConversions, Json::array({count}));
    }
    void invokeEncodedVideoConversionTaskForDovoPreset(const Bytes& task) override {
        record(comm_server_methods::kVideoConversion, Json::array({Json::binary(task)}));
    }
    void invokeEncodedDistributedServiceProviderTask(const Bytes& task, std::int32_t pid) override {
        record(comm_server_methods::kServiceProviderTask, Json::array({Json::binary(task), pid}));
    }
    std::optional<std::vector<std::string>> requestSharedPresetTitles() override {
        record(comm_server_methods::kSharedPresetTitles, Json::array());
        if (options_.noPresets) return std::nullopt;
        return std::vector<std::string>{"Dailies H.264", "Editorial DNxHD"};
    }
    std::vector<Json> redRocketDeviceDetailDictionaries() override {
        record(comm_server_methods::kRedRocketDevices, Json::array());
        std::vector<Json> devices;
        for (int i = 0; i < options_.devices; ++i) {
            devices.push_back(Json{{"deviceNumber", static_cast<std::uint64_t>(i + 1)},
                                   {"description", "Rocket " + std::to_string(i + 1)},
                                   {"isValid", i % 2 == 0}});
        }
        return devices;
    }
    void canacelTranscodeTaskWithId(const std::string& taskId) override {
        record(comm_server_methods::kCancelTask, Json::array({taskId}));
    }

    Json recorded() {
        std::lock_guard lock(mutex_);
        return records_;
    }

private:
    void record(const char* method, Json arguments) {
        std::lock_guard lock(mutex_);
        records_.push_back(Json{{"method", method}, {"arguments", std::move(arguments)}});
    }

    Options options_;
    std::mutex mutex_;
    Json records_ = Json::array();
    std::vector<std::shared_ptr<Proxy>> clients_;
};

MethodTable echoTable(std::vector<std::string>& remembered, std::mutex& mutex) {
    using K = ValueKind;
    MethodTable table("RelaywickEchoTest");
    table.waiting("echo:", {{K::any}}, [](const Json& a, const PeerInfo&) -> Result<Json> { return a[0]; });
    table.oneWay("remember:", {{K::string}}, [&](const Json& a, const PeerInfo&) -> Result<Json> {
        std::lock_guard lock(mutex);
        remembered.push_back(a[0].get<std::string>());
        return Json(nullptr);
    });
    table.waiting("remembered", {}, [&](const Json&, const PeerInfo&) -> Result<Json> {
        std::lock_guard lock(mutex);
        return Json(remembered);
    });
    // Calls back into the caller while the caller still waits for this answer.
    table.waiting("callPeer:", {{K::string}}, [](const Json& a, const PeerInfo&) -> Result<Json> {
        auto peer = Proxy::lookup(a[0].get<std::string>());
        if (!peer) return Json(nullptr);
        if (auto sent = peer->send("note:", Json::array({"from the second process"})); !sent) return sent.error();
        return peer->call("ping", Json::array());
    });
    table.waiting("pid", {}, [](const Json&, const PeerInfo&) -> Result<Json> {
        return Json(static_cast<std::int64_t>(::getpid()));
    });
    return table;
}

// Becomes uid 65534 but keeps the capability to pass folder permissions, so
// that only the peer check can keep it out.
bool becomeOtherUser() {
    if (::prctl(PR_SET_KEEPCAPS, 1L, 0L, 0L, 0L) != 0) return false;
    if (::setgid(65534) != 0 || ::setuid(65534) != 0) return false;
    __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct data[2] = {};
    const unsigned bit = CAP_DAC_OVERRIDE;
    data[0].effective = data[0].permitted = 1u << bit;
    return ::syscall(SYS_capset, &header, data) == 0;
}

bool fillAddress(const std::string& path, sockaddr_un& address) {
    std::memset(&address, 0, sizeof address);
    address.sun_family = AF_UNIX;
    if (path.size() >= sizeof address.sun_path) return false;
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    return true;
}

int connectAsOtherUser(const std::string& path) {
    if (!becomeOtherUser()) return 77;
    sockaddr_un address{};
    if (!fillAddress(path, address)) return 2;
    int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0 || ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) return 3;
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, 5000) <= 0) return 4;
    char byte;
    ssize_t n = ::recv(fd, &byte, 1, 0);
    return n <= 0 ? 0 : 1;
}

int listenAsOtherUser(const std::string& path) {
    sockaddr_un address{};
    if (!fillAddress(path, address)) return 2;
    int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) return 3;
    // The kernel keeps the credentials of the listen call.
    if (!becomeOtherUser()) return 77;
    if (::listen(fd, 8) != 0) return 4;
    std::printf("listening\n");
    std::fflush(stdout);
    for (;;) {
        int peer = ::accept(fd, nullptr, nullptr);
        if (peer >= 0) ::close(peer);
    }
}

}  // namespace

int main(int argc, char** argv) {
    Options options = parse(argc, argv);
    if (!options.connectAsOtherUser.empty()) return connectAsOtherUser(options.connectAsOtherUser);
    if (!options.listenAsOtherUser.empty()) return listenAsOtherUser(options.listenAsOtherUser);
    if (options.vendAfterMs > 0) std::this_thread::sleep_for(std::chrono::milliseconds(options.vendAfterMs));

    std::vector<std::shared_ptr<NamedConnection>> vended;
    std::vector<std::string> remembered;
    std::mutex rememberedMutex;
    std::shared_ptr<TestCommServer> server;

    auto vend = [&](const std::string& name, MethodTable table) {
        auto connection = COMCommunicatorInternal::servicesConnectionWithRootObject(std::move(table), name);
        if (!connection) {
            std::fprintf(stderr, "relaywick_comm_server: cannot vend %s: %s\n", name.c_str(),
                         connection.error().message().c_str());
            std::exit(5);
        }
        vended.push_back(*connection);
    };

    if (options.asDaemon || !options.echoName.empty()) {
        std::string name = options.echoName;
        if (name.empty()) {
            name = options.broadcastName.empty()
                       ? RCSInternalAppLauncher::communicationSignatureForProcessingDaemonWithProcessIdentifier(::getpid())
                       : options.broadcastName;
        }
        vend(name, echoTable(remembered, rememberedMutex));
    } else {
        server = std::make_shared<TestCommServer>(options);
        for (const char* name : {kReelforgeInterAppCommunicationId, kReelforgeCommServicesConnectionKey}) {
            MethodTable table = commServerMethodTable(server);
            table.waiting("recordedRequests", {}, [server](const Json&, const PeerInfo&) -> Result<Json> {
                return server->recorded();
            });
            vend(name, std::move(table));
        }
    }
    for (;;) ::pause();
}
