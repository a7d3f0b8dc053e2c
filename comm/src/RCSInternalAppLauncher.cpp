/*
 * Starts a program as a child process and waits for it to become reachable as a Proxy.
 * launchNewApplicationAtPath spawns the child, works out the signature it should appear under, and
 * looks that up repeatedly with short pauses. If the child never shows up, it is asked to
 * terminate and null is returned. Who reaps the child depends on whether the caller asked for its
 * process identifier. The daemon launchers are the same path without arguments.
 */
#include "relaywick/RCSInternalAppLauncher.hpp"

#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <thread>

#include "outside/foundation/Log.hpp"

extern char** environ;

namespace relaywick {

namespace log = outside::foundation::log;

namespace {

// These lookups follow a first one made at once, so there are up to 22 in all. The 21 pauses of
// 100 ms make a failed launch block the calling thread for at least 2.1 seconds.
constexpr int kMoreLookups = 21;
constexpr auto kLookupPause = std::chrono::milliseconds(100);

bool isExecutableFile(const std::string& path) {
    // Relative paths are refused, so the result does not depend on the current directory.
    if (path.empty() || path.front() != '/') return false;
    struct stat st{};
    return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(path.c_str(), X_OK) == 0;
}

}  // namespace

std::optional<pid_t> RCSInternalAppLauncher::spawnExecutable(const std::string& path,
                                                             const std::vector<std::string>& arguments) {
    if (!isExecutableFile(path)) return std::nullopt;
    // The vector borrows the characters of path and arguments, which must stay alive until
    // posix_spawn returns. The path comes first as argv[0], and the closing null marks the end of
    // the list.
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(path.c_str()));
    for (const auto& a : arguments) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);

    posix_spawnattr_t attributes;
    if (posix_spawnattr_init(&attributes) != 0) return std::nullopt;
    sigset_t none;
    sigemptyset(&none);
    sigset_t defaults;
    sigemptyset(&defaults);
    // Ignored signals and the signal mask survive an exec. Resetting both keeps the child from
    // inheriting, for example, a blocked SIGTERM that would hold up the termination request below.
    for (int s : {SIGPIPE, SIGTERM, SIGINT, SIGHUP, SIGCHLD, SIGUSR1, SIGUSR2}) sigaddset(&defaults, s);
    posix_spawnattr_setsigmask(&attributes, &none);
    posix_spawnattr_setsigdefault(&attributes, &defaults);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
    pid_t pid = 0;
    int rc = ::posix_spawn(&pid, path.c_str(), nullptr, &attributes, argv.data(), environ);
    posix_spawnattr_destroy(&attributes);
    if (rc != 0) return std::nullopt;
    return pid;
}

std::string RCSInternalAppLauncher::communicationSignatureForProcessingDaemonWithProcessIdentifier(std::int32_t pid) {
    return std::string(kProcessingDaemonPrefix) + "_" + std::to_string(pid);
}

std::string RCSInternalAppLauncher::signatureToAwait(std::int32_t pid,
                                                     const std::optional<std::vector<std::string>>& argumentList) {
    if (argumentList && !argumentList->empty()) {
        auto it = std::find(argumentList->begin(), argumentList->end(), "broadcastName");
        // The value after "broadcastName" is the signature: {"broadcastName", "abc"} gives "abc".
        // If the word is the last argument, the signature built from the process identifier is
        // used.
        if (it != argumentList->end() && it + 1 != argumentList->end()) return *(it + 1);
    }
    return communicationSignatureForProcessingDaemonWithProcessIdentifier(pid);
}

std::shared_ptr<Proxy> RCSInternalAppLauncher::launchNewApplicationAtPath(
    const std::string& path, const std::optional<std::vector<std::string>>& argumentList, pid_t* launchedTaskPID) {
    const std::optional<pid_t> pid = spawnExecutable(path, argumentList.value_or(std::vector<std::string>{}));
    if (!pid) {
        log::error("Launch error occured");
        return nullptr;
    }
    // Taken while the child is certainly unreaped, so the termination signal
    // can never reach another process that got the identifier later.
    const int pidfd = static_cast<int>(::syscall(SYS_pidfd_open, *pid, 0));
    if (launchedTaskPID != nullptr) {
        *launchedTaskPID = *pid;
    } else {
        // Nobody else knows the process: reap it when it ends.
        std::thread([child = *pid] {
            int status = 0;
            while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
            }
        }).detach();
    }

    const std::string signature = signatureToAwait(*pid, argumentList);
    std::shared_ptr<Proxy> proxy = Proxy::lookup(signature);
    for (int attempt = 0; !proxy && attempt < kMoreLookups; ++attempt) {
        std::this_thread::sleep_for(kLookupPause);
        proxy = Proxy::lookup(signature);
    }
    if (!proxy) {
        // Without a pidfd, plain kill is used just when no reaping thread runs, because that
        // thread could free the number at any moment.
        if (pidfd >= 0) ::syscall(SYS_pidfd_send_signal, pidfd, SIGTERM, nullptr, 0);
        else if (launchedTaskPID != nullptr) ::kill(*pid, SIGTERM);  // still our unreaped child
        log::error("Could not connect");
    }
    if (pidfd >= 0) ::close(pidfd);
    return proxy;
}

std::shared_ptr<Proxy> RCSInternalAppLauncher::launchNewProcessingDaemonApplicationAtPath(const std::string& path,
                                                                                          pid_t* launchedTaskPID) {
    return launchNewApplicationAtPath(path, std::nullopt, launchedTaskPID);
}

std::shared_ptr<Proxy> RCSInternalAppLauncher::launchNewProcessingDaemonApplicationAtPath(const std::string& path) {
    return launchNewApplicationAtPath(path, std::nullopt, nullptr);
}

}  // namespace relaywick
