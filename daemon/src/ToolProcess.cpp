#include "ToolProcess.hpp"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <thread>

#include <fmt/format.h>

extern char** environ;

namespace framewell::detail {

namespace fnd = outside::foundation;

std::optional<std::string> usableToolPath(const std::optional<std::string>& path) {
    if (!path || path->empty() || path->front() != '/') return std::nullopt;
    struct stat st {};
    if (::stat(path->c_str(), &st) != 0 || !S_ISREG(st.st_mode) || ::access(path->c_str(), X_OK) != 0) return std::nullopt;
    return path;
}

std::string absolutePath(const std::string& path) {
    if (!path.empty() && path.front() == '/') return path;
    std::error_code error;
    const auto folder = std::filesystem::current_path(error);
    return error ? "/" + path : (folder / path).string();
}

bool isRegularInputFile(const std::string& path) {
    struct stat st {};
    return !path.empty() && ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

namespace {

fnd::Error toolError(std::int64_t code, std::string description) {
    return fnd::Error::make(kFWToolErrorDomain, code, std::move(description));
}

// Kept together so every exit path releases the spawn attributes.
struct SpawnSetup {
    posix_spawn_file_actions_t actions{};
    posix_spawnattr_t attributes{};
    SpawnSetup() {
        posix_spawn_file_actions_init(&actions);
        posix_spawnattr_init(&attributes);
    }
    ~SpawnSetup() {
        posix_spawn_file_actions_destroy(&actions);
        posix_spawnattr_destroy(&attributes);
    }
    SpawnSetup(const SpawnSetup&) = delete;
    SpawnSetup& operator=(const SpawnSetup&) = delete;
};

}  // namespace

fnd::Status runToolProcess(const std::string& tool, const std::vector<std::string>& arguments, int outputFd,
                           std::chrono::milliseconds timeLimit) {
    if (!usableToolPath(tool)) return toolError(kFWToolMissingError, fmt::format("The tool \"{}\" cannot be run", tool));
    std::vector<char*> argv;
    argv.reserve(arguments.size() + 2);
    argv.push_back(const_cast<char*>(tool.c_str()));
    for (const auto& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
    argv.push_back(nullptr);

    SpawnSetup setup;
    posix_spawn_file_actions_addopen(&setup.actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    if (outputFd >= 0) {
        posix_spawn_file_actions_adddup2(&setup.actions, outputFd, STDOUT_FILENO);
        posix_spawn_file_actions_adddup2(&setup.actions, outputFd, STDERR_FILENO);
    } else {
        posix_spawn_file_actions_addopen(&setup.actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
        posix_spawn_file_actions_addopen(&setup.actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    }
    // Its own process group, so a tool stopped for running too long takes its children along.
    posix_spawnattr_setflags(&setup.attributes, POSIX_SPAWN_SETPGROUP);
    posix_spawnattr_setpgroup(&setup.attributes, 0);
    pid_t pid = 0;
    const int spawned = ::posix_spawn(&pid, tool.c_str(), &setup.actions, &setup.attributes, argv.data(), environ);
    if (spawned != 0) {
        return toolError(kFWToolFailedError, fmt::format("The tool \"{}\" could not be started: {}", tool, std::strerror(spawned)));
    }
    const auto deadline = std::chrono::steady_clock::now() + timeLimit;
    int status = 0;
    bool killed = false;
    for (;;) {
        const pid_t ended = ::waitpid(pid, &status, WNOHANG);
        if (ended == pid) break;
        if (ended < 0 && errno != EINTR) {
            return toolError(kFWToolFailedError, fmt::format("The tool \"{}\" could not be waited for", tool));
        }
        if (!killed && std::chrono::steady_clock::now() >= deadline) {
            ::kill(-pid, SIGKILL);
            killed = true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    if (killed) return toolError(kFWToolFailedError, fmt::format("The tool \"{}\" ran too long and was stopped", tool));
    if (WIFSIGNALED(status)) {
        return toolError(kFWToolFailedError, fmt::format("The tool \"{}\" ended by signal {}", tool, WTERMSIG(status)));
    }
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        return toolError(kFWToolFailedError, fmt::format("The tool \"{}\" failed with status {}", tool, WEXITSTATUS(status)));
    }
    return {};
}

}  // namespace framewell::detail
