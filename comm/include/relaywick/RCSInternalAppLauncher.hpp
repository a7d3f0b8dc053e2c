#pragma once
// Starts a processing daemon and waits until its connection answers.

#include <sys/types.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "relaywick/NamedConnection.hpp"

namespace relaywick {

class RCSInternalAppLauncher {
public:
    // The prefix of daemon signatures, shared by the launcher and the daemon.
    static constexpr const char* kProcessingDaemonPrefix = "framewellproc1";

    // Starts the program at path (an absolute path to an executable file) with
    // the arguments, through posix_spawn and an argument vector. Looks the
    // daemon's signature up at once and up to 21 more times, 100 ms apart, and
    // answers its root proxy. When it never answers, the process gets SIGTERM
    // and the answer is nothing. The process identifier is written to
    // launchedTaskPID when one is given; the caller then reaps the process.
    // Without one, the launcher reaps it when it ends.
    static std::shared_ptr<Proxy> launchNewApplicationAtPath(const std::string& path,
                                                             const std::optional<std::vector<std::string>>& argumentList,
                                                             pid_t* launchedTaskPID);
    static std::shared_ptr<Proxy> launchNewProcessingDaemonApplicationAtPath(const std::string& path,
                                                                             pid_t* launchedTaskPID);
    static std::shared_ptr<Proxy> launchNewProcessingDaemonApplicationAtPath(const std::string& path);

    // Starts the program at path (an absolute path to an executable file) with the
    // arguments through posix_spawn, with default signal handling and no blocked
    // signals whatever the caller's threads set up. The caller reaps the child.
    static std::optional<pid_t> spawnExecutable(const std::string& path, const std::vector<std::string>& arguments);

    // "<prefix>_<pid>".
    static std::string communicationSignatureForProcessingDaemonWithProcessIdentifier(std::int32_t pid);
    // The signature the launcher waits for: the entry after "broadcastName"
    // when there is one, else the daemon signature of the process.
    static std::string signatureToAwait(std::int32_t pid, const std::optional<std::vector<std::string>>& argumentList);
};

}  // namespace relaywick
