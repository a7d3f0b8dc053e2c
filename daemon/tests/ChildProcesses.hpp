#pragma once
// What the daemon's process tests ask of the programs they start: how a child ended, and
// what it left behind in a folder.

#include <signal.h>
#include <sys/wait.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace framewell::tests {

// The wait status of the child once it ended; none (and the child killed and reaped)
// when it still runs at the limit.
inline std::optional<int> reapChild(pid_t pid, std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    for (;;) {
        int status = 0;
        const pid_t reaped = ::waitpid(pid, &status, WNOHANG);
        if (reaped == pid) return status;
        if (reaped < 0) return std::nullopt;
        if (std::chrono::steady_clock::now() >= deadline) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    ::kill(pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);
    return std::nullopt;
}

// Everything inside the folder, as paths relative to it.
inline std::vector<std::string> folderContents(const std::filesystem::path& folder) {
    std::vector<std::string> found;
    std::error_code ec;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(folder, ec))
        found.push_back(std::filesystem::relative(entry.path(), folder).string());
    return found;
}

}  // namespace framewell::tests
