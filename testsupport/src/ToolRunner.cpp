#include "testsupport/ToolRunner.hpp"

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <string_view>
#include <system_error>

extern char** environ;

namespace testsupport {

namespace {

class Fd {
public:
    Fd() = default;
    explicit Fd(int fd) : fd_(fd) {}
    ~Fd() { reset(); }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    int get() const { return fd_; }
    void reset(int fd = -1) {
        if (fd_ >= 0) ::close(fd_);
        fd_ = fd;
    }

private:
    int fd_ = -1;
};

struct Pipe {
    Fd readEnd, writeEnd;
    bool open() {
        int ends[2];
        if (::pipe2(ends, O_CLOEXEC) != 0) return false;
        readEnd.reset(ends[0]);
        writeEnd.reset(ends[1]);
        return true;
    }
};

std::string errnoText(int code) { return std::generic_category().message(code); }

// Writes to the program's standard input without letting a program that stopped reading
// end the test process with SIGPIPE: the signal is blocked for this thread while writing
// and a SIGPIPE raised here is taken off the thread again.
ssize_t writeWithoutSigpipe(int fd, const char* data, std::size_t size) {
    sigset_t pipeOnly, previous;
    sigemptyset(&pipeOnly);
    sigaddset(&pipeOnly, SIGPIPE);
    sigset_t pending;
    sigemptyset(&pending);
    pthread_sigmask(SIG_BLOCK, &pipeOnly, &previous);
    sigpending(&pending);
    const bool wasPending = sigismember(&pending, SIGPIPE) == 1;
    const ssize_t n = ::write(fd, data, size);
    const int saved = errno;
    if (n < 0 && saved == EPIPE && !wasPending) {
        const timespec zero{0, 0};
        while (sigtimedwait(&pipeOnly, nullptr, &zero) < 0 && errno == EINTR) {
        }
    }
    pthread_sigmask(SIG_SETMASK, &previous, nullptr);
    errno = saved;
    return n;
}

}  // namespace

std::string ToolResult::describe() const {
    std::string text;
    if (!started) return "could not start: " + startError;
    if (timedOut) text = "killed after its time limit";
    else if (signal != 0) text = "ended by signal " + std::to_string(signal);
    else text = "exited with " + std::to_string(exitStatus);
    if (!standardError.empty()) text += ": " + standardError;
    return text;
}

ToolResult runTool(const std::vector<std::string>& arguments, const ToolOptions& options) {
    ToolResult result;
    if (arguments.empty() || arguments.front().empty()) {
        result.startError = "no program named";
        return result;
    }
    Pipe input, output, error;
    // Without input the program reads an empty pipe, not /dev/null: a machine whose /dev/null
    // is a plain file (seen on a CI machine where something had replaced it) would hand the
    // program whatever was written there.
    if (!input.open() || !output.open() || !error.open()) {
        result.startError = "pipe: " + errnoText(errno);
        return result;
    }

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, input.readEnd.get(), STDIN_FILENO);
    posix_spawn_file_actions_adddup2(&actions, output.writeEnd.get(), STDOUT_FILENO);
    posix_spawn_file_actions_adddup2(&actions, error.writeEnd.get(), STDERR_FILENO);
    if (!options.workingDirectory.empty())
        posix_spawn_file_actions_addchdir_np(&actions, options.workingDirectory.c_str());

    // The program gets its own process group (so a time-out ends whatever it started too),
    // no blocked signals and the default SIGPIPE, whatever the test process set for itself.
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    sigset_t none, defaults;
    sigemptyset(&none);
    sigemptyset(&defaults);
    sigaddset(&defaults, SIGPIPE);
    posix_spawnattr_setsigmask(&attributes, &none);
    posix_spawnattr_setsigdefault(&attributes, &defaults);
    posix_spawnattr_setpgroup(&attributes, 0);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETPGROUP);

    std::vector<char*> argv;
    argv.reserve(arguments.size() + 1);
    for (const auto& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
    argv.push_back(nullptr);
    pid_t pid = -1;
    const int spawned = ::posix_spawnp(&pid, argv[0], &actions, &attributes, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    input.readEnd.reset();
    output.writeEnd.reset();
    error.writeEnd.reset();
    if (spawned != 0) {
        result.startError = arguments.front() + ": " + errnoText(spawned);
        return result;
    }
    result.started = true;

    std::string_view pendingInput;
    if (options.standardInput) pendingInput = *options.standardInput;
    ::fcntl(input.writeEnd.get(), F_SETFL, O_NONBLOCK);
    if (pendingInput.empty()) input.writeEnd.reset();
    const auto deadline = std::chrono::steady_clock::now() + options.timeout;
    std::array<char, 65536> buffer;
    while (output.readEnd.get() >= 0 || error.readEnd.get() >= 0) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) {
            result.timedOut = true;
            break;
        }
        std::array<pollfd, 3> watched{};
        nfds_t count = 0;
        auto watch = [&](const Fd& fd, short events) {
            if (fd.get() >= 0) watched[count++] = pollfd{fd.get(), events, 0};
        };
        watch(output.readEnd, POLLIN);
        watch(error.readEnd, POLLIN);
        watch(input.writeEnd, POLLOUT);
        const int ready = ::poll(watched.data(), count, static_cast<int>(std::min<long long>(left.count(), 1000)));
        if (ready < 0 && errno != EINTR) break;
        for (nfds_t i = 0; i < count; ++i) {
            if (watched[i].revents == 0) continue;
            const int fd = watched[i].fd;
            if (fd == input.writeEnd.get()) {
                const ssize_t n = writeWithoutSigpipe(fd, pendingInput.data(), pendingInput.size());
                if (n > 0) pendingInput.remove_prefix(static_cast<std::size_t>(n));
                if ((n < 0 && errno != EAGAIN && errno != EINTR) || pendingInput.empty()) input.writeEnd.reset();
                continue;
            }
            Fd& source = fd == output.readEnd.get() ? output.readEnd : error.readEnd;
            std::string& sink = fd == output.readEnd.get() ? result.standardOutput : result.standardError;
            const ssize_t n = ::read(fd, buffer.data(), buffer.size());
            if (n > 0) sink.append(buffer.data(), static_cast<std::size_t>(n));
            else if (n == 0 || (errno != EINTR && errno != EAGAIN)) source.reset();
        }
    }
    input.writeEnd.reset();
    output.readEnd.reset();
    error.readEnd.reset();

    // A program may close its outputs and still run: the time limit holds for the wait too.
    int status = 0;
    for (;;) {
        if (result.timedOut) ::kill(-pid, SIGKILL);
        const pid_t waited = ::waitpid(pid, &status, result.timedOut ? 0 : WNOHANG);
        if (waited == pid) break;
        if (waited < 0 && errno != EINTR) {
            result.startError = "waitpid: " + errnoText(errno);
            return result;
        }
        if (waited == 0) {
            if (std::chrono::steady_clock::now() >= deadline) result.timedOut = true;
            else ::usleep(2000);
        }
    }
    if (WIFEXITED(status)) result.exitStatus = WEXITSTATUS(status);
    else if (WIFSIGNALED(status)) result.signal = WTERMSIG(status);
    return result;
}

std::string toolOutput(const std::vector<std::string>& arguments, const ToolOptions& options) {
    ToolResult result = runTool(arguments, options);
    return result.succeeded() ? std::move(result.standardOutput) : std::string();
}

}  // namespace testsupport
