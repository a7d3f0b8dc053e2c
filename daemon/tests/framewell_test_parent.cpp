// framewell_test_parent: the parent application of the daemon's process tests.
//
//   framewell_test_parent --daemon PATH --mode transcode|discovery [--hold-ms N] [--kill-message] [--wait-daemon]
//
// transcode: vends a table under the comm server's name, starts the daemon through the
//            launcher (which waits for the daemon's own name to answer) and prints
//            "daemon <pid>" and "signature <name> <pid of the process answering under it>".
// discovery: vends a table under a name of its own, starts the daemon with "parent" and
//            "broadcastName", waits for the daemon's name to answer and prints "daemon <pid>".
// Then it waits N ms (default 1000) and prints "alive" when the daemon still answers.
// With --kill-message it then sends the daemon "issueKillMessage", stays, and prints
// "ended <ms>" once the daemon stops answering (or "still-running" after 40 s).
// With --wait-daemon it instead stays, still answering under its name, until the daemon
// has ended (at most 60 s, then it kills it) and prints "daemon-ended signal <n>" or
// "daemon-ended exit <status>" (or "daemon-ended unknown").
// Finally it exits without waiting for the daemon: the daemon's parent is gone.
// Exit status 0, or 3 with a line on standard error when something failed.

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "relaywick/CommServerNames.hpp"
#include "relaywick/NamedConnection.hpp"
#include "relaywick/RCSInternalAppLauncher.hpp"

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;

[[noreturn]] void fail(const std::string& text) {
    std::fprintf(stderr, "framewell_test_parent: %s\n", text.c_str());
    std::exit(3);
}

std::shared_ptr<relaywick::Proxy> waitForName(const std::string& name, std::chrono::milliseconds limit) {
    const auto end = Clock::now() + limit;
    while (Clock::now() < end) {
        if (auto proxy = relaywick::Proxy::lookup(name)) return proxy;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return nullptr;
}

// How the child ended, as a line; it is killed when it outlives the limit.
std::string endOfChild(pid_t child, std::chrono::seconds limit) {
    const auto end = Clock::now() + limit;
    int status = 0;
    pid_t waited = 0;
    while ((waited = ::waitpid(child, &status, WNOHANG)) == 0 && Clock::now() < end)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    if (waited == 0) {
        ::kill(child, SIGKILL);
        waited = ::waitpid(child, &status, 0);
        if (waited == child) return "daemon-ended still-running";
    }
    if (waited != child) return "daemon-ended unknown";
    if (WIFSIGNALED(status)) return "daemon-ended signal " + std::to_string(WTERMSIG(status));
    return "daemon-ended exit " + std::to_string(WEXITSTATUS(status));
}

}  // namespace

int main(int argc, char** argv) {
    std::string daemon, mode;
    int holdMs = 1000;
    bool killMessage = false;
    bool waitDaemon = false;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        auto next = [&]() -> std::string { return i + 1 < argc ? argv[++i] : ""; };
        if (a == "--daemon") daemon = next();
        else if (a == "--mode") mode = next();
        else if (a == "--hold-ms") holdMs = std::atoi(next().c_str());
        else if (a == "--kill-message") killMessage = true;
        else if (a == "--wait-daemon") waitDaemon = true;
        else fail("unknown argument " + a);
    }
    if (daemon.empty() || (mode != "transcode" && mode != "discovery")) fail("needs --daemon PATH and --mode");

    const std::string ownName = mode == "transcode" ? std::string(relaywick::kReelforgeInterAppCommunicationId)
                                                    : "framewell-test-parent-" + std::to_string(::getpid());
    auto vended = relaywick::NamedConnection::vend(ownName, relaywick::MethodTable("FramewellTestParent"));
    if (!vended) fail("cannot vend " + ownName + ": " + vended.error().message());

    pid_t daemonPid = -1;
    std::shared_ptr<relaywick::Proxy> daemonProxy;
    std::string daemonName;
    if (mode == "transcode") {
        daemonProxy = relaywick::RCSInternalAppLauncher::launchNewApplicationAtPath(daemon, std::nullopt, &daemonPid);
        if (!daemonProxy) fail("the launcher found no daemon");
        daemonName = daemonProxy->name();
        std::printf("daemon %d\nsignature %s %d\n", static_cast<int>(daemonPid), daemonName.c_str(),
                    static_cast<int>(daemonProxy->peerPid()));
    } else {
        daemonName = "framewell-test-daemon-" + std::to_string(::getpid());
        std::vector<std::string> arguments{daemon, "parent", ownName, "broadcastName", daemonName};
        std::vector<char*> argv2;
        for (auto& a : arguments) argv2.push_back(a.data());
        argv2.push_back(nullptr);
        if (::posix_spawn(&daemonPid, daemon.c_str(), nullptr, nullptr, argv2.data(), environ) != 0) fail("cannot start the daemon");
        daemonProxy = waitForName(daemonName, std::chrono::seconds(20));
        if (!daemonProxy) fail("the daemon never answered under " + daemonName);
        std::printf("daemon %d\n", static_cast<int>(daemonPid));
    }
    std::fflush(stdout);

    if (waitDaemon) {
        daemonProxy.reset();
        std::printf("%s\n", endOfChild(daemonPid, std::chrono::seconds(60)).c_str());
        return 0;
    }

    std::this_thread::sleep_for(std::chrono::milliseconds(holdMs));
    daemonProxy.reset();
    if (relaywick::Proxy::lookup(daemonName)) std::printf("alive\n");
    std::fflush(stdout);

    if (killMessage) {
        auto proxy = relaywick::Proxy::lookup(daemonName);
        if (!proxy || !proxy->send("issueKillMessage")) fail("cannot send the kill message");
        const auto sent = Clock::now();
        bool ended = false;
        while (Clock::now() - sent < std::chrono::seconds(40)) {
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
            if (!proxy->isValid()) {
                ended = true;
                break;
            }
        }
        const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - sent).count();
        if (ended) std::printf("ended %lld\n", static_cast<long long>(ms));
        else std::printf("still-running\n");
        std::fflush(stdout);
    }
    return 0;
}
