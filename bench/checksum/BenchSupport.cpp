#include "BenchSupport.hpp"

#include <fcntl.h>
#include <malloc.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <memory>

extern char** environ;

namespace bench::checksum {

namespace fs = std::filesystem;

namespace {

double now() {
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

bool writeAll(int fd, const void* bytes, std::size_t count) {
    const auto* p = static_cast<const char*>(bytes);
    while (count > 0) {
        const ssize_t written = ::write(fd, p, count);
        if (written < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        p += written;
        count -= static_cast<std::size_t>(written);
    }
    return true;
}

// splitmix64: fast, and random enough that no hash gets an easy input.
std::uint64_t nextRandom(std::uint64_t& state) {
    std::uint64_t z = (state += 0x9e3779b97f4a7c15ull);
    z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ull;
    z = (z ^ (z >> 27)) * 0x94d049bb133111ebull;
    return z ^ (z >> 31);
}

bool makeRandomFile(const fs::path& file, std::uint64_t size, std::uint64_t seed) {
    const fs::path partial = file.string() + ".partial";
    const int fd = ::open(partial.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) {
        std::fprintf(stderr, "bench_checksum: cannot create %s: %s\n", partial.c_str(), std::strerror(errno));
        return false;
    }
    constexpr std::size_t kChunk = 4u << 20;
    std::vector<std::uint64_t> chunk(kChunk / sizeof(std::uint64_t));
    std::uint64_t state = seed;
    bool ok = true;
    for (std::uint64_t done = 0; ok && done < size;) {
        for (auto& word : chunk) word = nextRandom(state);
        const std::size_t count = static_cast<std::size_t>(std::min<std::uint64_t>(kChunk, size - done));
        ok = writeAll(fd, chunk.data(), count);
        done += count;
    }
    ok = ::close(fd) == 0 && ok;
    std::error_code error;
    if (ok) fs::rename(partial, file, error);
    if (!ok || error) {
        std::fprintf(stderr, "bench_checksum: cannot write %s\n", file.c_str());
        fs::remove(partial, error);
        return false;
    }
    return true;
}

}  // namespace

std::optional<std::vector<fs::path>> prepareFiles(const fs::path& folder, int count, std::uint64_t size) {
    std::error_code error;
    fs::create_directories(folder, error);
    if (error) {
        std::fprintf(stderr, "bench_checksum: cannot create %s: %s\n", folder.c_str(), error.message().c_str());
        return std::nullopt;
    }
    std::vector<fs::path> files;
    for (int i = 0; i < count; ++i) {
        const fs::path file = folder / ("random-" + std::to_string(i) + ".bin");
        struct stat status{};
        const bool reusable = ::lstat(file.c_str(), &status) == 0 && S_ISREG(status.st_mode) &&
                              static_cast<std::uint64_t>(status.st_size) == size;
        if (!reusable && !makeRandomFile(file, size, 0xC0FFEEull + static_cast<std::uint64_t>(i))) {
            return std::nullopt;
        }
        files.push_back(file);
    }
    return files;
}

bool warmCache(const std::vector<fs::path>& files) {
    constexpr std::size_t kChunk = 4u << 20;
    std::unique_ptr<char[]> buffer(new char[kChunk]);
    for (const fs::path& file : files) {
        const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0) return false;
        ssize_t count;
        while ((count = ::read(fd, buffer.get(), kChunk)) > 0 || (count < 0 && errno == EINTR)) {
        }
        ::close(fd);
        if (count < 0) return false;
    }
    return true;
}

std::optional<Measurement> measureOurs(const std::function<bool()>& work, int repetitions) {
    std::optional<Measurement> best;
    for (int run = 0; run < repetitions; ++run) {
        // The child starts with this process's resident pages as its own: hand the heap this
        // process has freed back first, so that the child's peak is as near its work's as it
        // can be (what stays, the libraries and live data, still counts against us).
        ::malloc_trim(0);
        int fds[2];
        if (::pipe2(fds, O_CLOEXEC) != 0) return std::nullopt;
        std::fflush(nullptr);
        const pid_t pid = ::fork();
        if (pid < 0) {
            ::close(fds[0]);
            ::close(fds[1]);
            return std::nullopt;
        }
        if (pid == 0) {
            ::close(fds[0]);
            const double start = now();
            const bool ok = work();
            const double seconds = now() - start;
            const bool sent = ok && writeAll(fds[1], &seconds, sizeof seconds);
            ::_exit(sent ? 0 : 1);
        }
        ::close(fds[1]);
        double seconds = -1;
        std::size_t got = 0;
        while (got < sizeof seconds) {
            const ssize_t count = ::read(fds[0], reinterpret_cast<char*>(&seconds) + got, sizeof seconds - got);
            if (count < 0 && errno == EINTR) continue;
            if (count <= 0) break;
            got += static_cast<std::size_t>(count);
        }
        ::close(fds[0]);
        int status = 0;
        struct rusage usage{};
        while (::wait4(pid, &status, 0, &usage) < 0 && errno == EINTR) {
        }
        if (got != sizeof seconds || !WIFEXITED(status) || WEXITSTATUS(status) != 0) return std::nullopt;
        const double peakMiB = static_cast<double>(usage.ru_maxrss) / 1024.0;  // ru_maxrss is in KiB
        if (!best) {
            best = Measurement{seconds, peakMiB};
        } else {
            best->seconds = std::min(best->seconds, seconds);
            best->peakMiB = std::max(best->peakMiB, peakMiB);
        }
    }
    return best;
}

std::optional<double> timeTool(const std::vector<std::string>& arguments, const std::vector<fs::path>& files) {
    const auto measured = measureTool(arguments, files);
    return measured ? std::make_optional(measured->seconds) : std::nullopt;
}

std::optional<Measurement> measureTool(const std::vector<std::string>& arguments, const std::vector<fs::path>& files) {
    std::vector<std::string> words = arguments;
    for (const fs::path& file : files) words.push_back(file.string());
    std::vector<char*> argv;
    for (std::string& word : words) argv.push_back(word.data());
    argv.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    // Some tools redraw a status line on stderr; it would garble the RESULT lines.
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    pid_t pid = 0;
    const double start = now();
    const int spawned = ::posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0) {
        std::fprintf(stderr, "bench_checksum: cannot run %s: %s\n", argv[0], std::strerror(spawned));
        return std::nullopt;
    }
    int status = 0;
    struct rusage usage {};
    while (::wait4(pid, &status, 0, &usage) < 0 && errno == EINTR) {
    }
    const double seconds = now() - start;
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        std::fprintf(stderr, "bench_checksum: %s failed\n", argv[0]);
        return std::nullopt;
    }
    return Measurement{seconds, static_cast<double>(usage.ru_maxrss) / 1024.0};  // kilobytes on Linux
}

std::optional<double> toolPeakMiB(const std::vector<std::string>& arguments, const std::vector<fs::path>& files) {
    char report[] = "/tmp/bench-peak-XXXXXX";
    const int fd = ::mkstemp(report);
    if (fd < 0) {
        std::fprintf(stderr, "bench: no temporary file for the peak size: %s\n", std::strerror(errno));
        return std::nullopt;
    }
    ::close(fd);
    // GNU time forks the tool from its own process of a megabyte or two and writes the
    // tool's peak resident size, in KiB, to the report.
    std::vector<std::string> words{"/usr/bin/time", "-f", "%M", "-o", report};
    words.insert(words.end(), arguments.begin(), arguments.end());
    const bool ran = measureTool(words, files).has_value();
    std::optional<double> peak;
    if (std::FILE* in = std::fopen(report, "r")) {
        long kib = -1;
        if (std::fscanf(in, "%ld", &kib) == 1 && kib >= 0 && ran) peak = static_cast<double>(kib) / 1024.0;
        std::fclose(in);
    }
    ::unlink(report);
    if (!peak) std::fprintf(stderr, "bench: no peak size of %s from /usr/bin/time\n", arguments.empty() ? "" : arguments[0].c_str());
    return peak;
}

std::optional<double> measureTools(const std::vector<std::vector<std::string>>& tools,
                                   const std::vector<fs::path>& files, int repetitions) {
    std::optional<double> best;
    for (int run = 0; run < repetitions; ++run) {
        double total = 0;
        for (const auto& tool : tools) {
            const auto seconds = timeTool(tool, files);
            if (!seconds) return std::nullopt;
            total += *seconds;
        }
        best = best ? std::min(*best, total) : total;
    }
    return best;
}

void printResult(const std::string& name, const Measurement& ours, const std::string& peer, double peerSeconds) {
    std::printf("RESULT %s ours_s=%.4f peer=%s peer_s=%.4f speedup=%.3f rss_mib=%.1f\n", name.c_str(), ours.seconds,
                peer.c_str(), peerSeconds, peerSeconds / ours.seconds, ours.peakMiB);
    std::fflush(stdout);
}

}  // namespace bench::checksum
