// Folder comparison benchmark: directory equals by xxHash64 against xxhsum
// over both trees, and common files against jdupes and rmlint on the same
// trees. Our work runs in a forked child so its peak memory and its bytes
// read are its own, in turns with the peers so that both see the same load;
// every case prints one RESULT line.

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <mutex>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "compare/FileSystemDirectoryCommonFilesActivity.hpp"
#include "compare/FileSystemDirectoryEqualsComparisonActivity.hpp"

namespace fs = std::filesystem;
using namespace sumwise;

namespace {

constexpr int kFiles = 10000;
constexpr int kRepetitions = 3;

struct Measurement {
    double seconds = 0;
    double peakMiB = 0;
    bool ok = false;
};

class WaitingDelegate : public SumwiseActivityDelegate {
public:
    void activityStatusDidChange(const std::shared_ptr<SumwiseActivity>&) override {}
    void activityProgressDidChange(const std::shared_ptr<SumwiseActivity>&) override {}
    void activityDidFinish(const std::shared_ptr<SumwiseActivity>&) override {
        std::lock_guard lock(mutex);
        done = true;
        changed.notify_all();
    }
    void wait() {
        std::unique_lock lock(mutex);
        changed.wait(lock, [&] { return done; });
    }
    std::mutex mutex;
    std::condition_variable changed;
    bool done = false;
};

// Two equal trees of kFiles files in 100 folders, sizes 1 to 96 KiB.
bool prepareTrees(const fs::path& data, std::uint64_t& totalBytes) {
    totalBytes = 0;
    std::mt19937_64 random(42);
    const fs::path marker = data / "ready";
    std::vector<std::pair<fs::path, std::size_t>> plan;
    for (int i = 0; i < kFiles; ++i) {
        const std::size_t size = 1024 + random() % (95 * 1024);
        // Names built piece by piece: GCC 12 at -O3 warns falsely on "d" + to_string().
        std::string folder = "d";
        folder += std::to_string(i % 100);
        std::string file = "clip";
        file += std::to_string(i);
        file += ".bin";
        plan.emplace_back(fs::path(folder) / file, size);
        totalBytes += size;
    }
    totalBytes *= 2;
    if (fs::exists(marker)) return true;
    std::error_code ec;
    fs::remove_all(data, ec);
    std::string buffer;
    for (const auto& [relative, size] : plan) {
        buffer.resize(size);
        for (auto& c : buffer) c = static_cast<char>(random());
        for (const char* tree : {"a", "b"}) {
            const fs::path path = data / tree / relative;
            fs::create_directories(path.parent_path());
            std::ofstream out(path, std::ios::binary);
            out.write(buffer.data(), static_cast<std::streamsize>(buffer.size()));
            if (!out) return false;
        }
    }
    std::ofstream(marker) << "ok";
    return true;
}

std::uint64_t bytesReadSoFar() {
    std::ifstream io("/proc/self/io");
    std::string key;
    std::uint64_t value = 0;
    while (io >> key >> value) {
        if (key == "rchar:") return value;
    }
    return 0;
}

// Runs work in a child `runs` times; answers its best wall time and peak
// memory. The child fails when it read more than maxBytes.
Measurement measureOurs(const std::function<bool()>& work, std::uint64_t maxBytes, int runs = kRepetitions) {
    Measurement best;
    for (int run = 0; run < runs; ++run) {
        int pipeFds[2];
        if (::pipe(pipeFds) != 0) return {};
        const pid_t pid = ::fork();
        if (pid == 0) {
            ::close(pipeFds[0]);
            const std::uint64_t before = bytesReadSoFar();
            const auto start = std::chrono::steady_clock::now();
            const bool ok = work();
            const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
            const std::uint64_t read = bytesReadSoFar() - before;
            if (read > maxBytes) std::fprintf(stderr, "read %llu bytes, more than each file once\n",
                                              static_cast<unsigned long long>(read));
            const double result = ok && read <= maxBytes ? seconds : -1.0;
            (void)!::write(pipeFds[1], &result, sizeof result);
            ::_exit(0);
        }
        ::close(pipeFds[1]);
        double seconds = -1.0;
        (void)!::read(pipeFds[0], &seconds, sizeof seconds);
        ::close(pipeFds[0]);
        int status = 0;
        struct rusage usage{};
        ::wait4(pid, &status, 0, &usage);
        if (seconds < 0) return {};
        const double peak = static_cast<double>(usage.ru_maxrss) / 1024.0;
        if (!best.ok || seconds < best.seconds) best = {seconds, peak, true};
    }
    return best;
}

std::optional<double> timeTool(const std::vector<std::string>& arguments, int runs = kRepetitions) {
    std::optional<double> best;
    for (int run = 0; run < runs; ++run) {
        const auto start = std::chrono::steady_clock::now();
        const pid_t pid = ::fork();
        if (pid == 0) {
            std::freopen("/dev/null", "w", stdout);
            std::freopen("/dev/null", "w", stderr);
            std::vector<char*> argv;
            for (const auto& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
            argv.push_back(nullptr);
            ::execvp(argv[0], argv.data());
            ::_exit(127);
        }
        int status = 0;
        ::waitpid(pid, &status, 0);
        const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        if (!WIFEXITED(status) || WEXITSTATUS(status) == 127) return std::nullopt;
        if (!best || seconds < *best) best = seconds;
    }
    return best;
}

// Our work and each peer's, taken in turns so that a change in the machine's
// load during the run falls on all alike; the best time of each. A peer that
// cannot be run has no time.
struct Paired {
    Measurement ours;
    std::vector<std::optional<double>> peers;
};

Paired measurePaired(const std::function<bool()>& work, std::uint64_t maxBytes,
                     const std::vector<std::vector<std::string>>& peerArguments) {
    Paired best{{}, std::vector<std::optional<double>>(peerArguments.size())};
    std::vector<bool> failed(peerArguments.size(), false);
    for (int run = 0; run < kRepetitions; ++run) {
        const Measurement ours = measureOurs(work, maxBytes, 1);
        if (!ours.ok) return {};
        if (!best.ours.ok || ours.seconds < best.ours.seconds) best.ours = ours;
        for (std::size_t i = 0; i < peerArguments.size(); ++i) {
            if (failed[i]) continue;
            const auto peer = timeTool(peerArguments[i], 1);
            if (!peer) {
                failed[i] = true;
                best.peers[i].reset();
            } else if (!best.peers[i] || *peer < *best.peers[i]) {
                best.peers[i] = peer;
            }
        }
    }
    return best;
}

void printResult(const std::string& name, const Measurement& ours, const std::string& peer, double peerSeconds) {
    std::printf("RESULT compare/%s ours_s=%.4f peer=%s peer_s=%.4f speedup=%.3f rss_mib=%.1f\n", name.c_str(),
                ours.seconds, peer.c_str(), peerSeconds, peerSeconds / ours.seconds, ours.peakMiB);
    std::fflush(stdout);
}

template <class Activity>
bool runActivity(const std::shared_ptr<Activity>& activity) {
    auto delegate = std::make_shared<WaitingDelegate>();
    activity->setTaskDelegate(delegate);
    activity->begin();
    delegate->wait();
    return activity->status() == RunStatus::completed && activity->matchLevel() == MatchLevel::full;
}

}  // namespace

// bench_compare [profile-equals [runs]]: the second form runs our side of the
// directory-equals case alone in this process, for profilers and strace.
int main(int argc, char** argv) {
    const fs::path data = BENCH_COMPARE_DATA_DIR;
    std::uint64_t totalBytes = 0;
    if (!prepareTrees(data, totalBytes)) {
        std::fprintf(stderr, "could not write the trees under %s\n", data.c_str());
        return 1;
    }
    if (argc > 1 && std::string(argv[1]) == "profile-equals") {
        const int runs = argc > 2 ? std::max(1, std::atoi(argv[2])) : 1;
        for (int run = 0; run < runs; ++run) {
            if (!runActivity(FileSystemDirectoryEqualsComparisonActivity::create("bench", {data / "a"}, {data / "b"},
                                                                               std::vector<ChecksumType>{2})))
                return 1;
        }
        return 0;
    }
    std::vector<std::string> allFiles;
    for (const char* tree : {"a", "b"}) {
        for (const auto& entry : fs::recursive_directory_iterator(data / tree)) {
            if (entry.is_regular_file()) allFiles.push_back(entry.path().string());
        }
    }
    // Warm the cache for everyone alike.
    std::vector<std::string> warm{"xxhsum", "-H1"};
    warm.insert(warm.end(), allFiles.begin(), allFiles.end());
    (void)timeTool(warm);
    // Each file once, plus room for folder listings and small reads.
    const std::uint64_t allowance = totalBytes + totalBytes / 50 + (8u << 20);

    const auto equals = measurePaired(
        [&] {
            return runActivity(FileSystemDirectoryEqualsComparisonActivity::create(
                "bench", {data / "a"}, {data / "b"}, std::vector<ChecksumType>{2}));
        },
        allowance, {warm});
    if (!equals.ours.ok) {
        std::fprintf(stderr, "directory equals failed\n");
        return 1;
    }
    if (equals.peers[0]) printResult("directory-equals-xxh64", equals.ours, "xxhsum", *equals.peers[0]);

    const std::vector<std::string> jdupes{"jdupes", "-r", "-q", (data / "a").string(), (data / "b").string()};
    const std::vector<std::string> rmlint{"rmlint", "-o", "summary:/dev/null", "-T", "df", (data / "a").string(),
                                          (data / "b").string()};
    const auto common = measurePaired(
        [&] {
            return runActivity(FileSystemDirectoryCommonFilesActivity::create("bench", {data / "a"}, {data / "b"},
                                                                             std::vector<ChecksumType>{2}));
        },
        allowance, {jdupes, rmlint});
    if (!common.ours.ok) {
        std::fprintf(stderr, "common files failed\n");
        return 1;
    }
    if (common.peers[0]) printResult("common-files-xxh64", common.ours, "jdupes", *common.peers[0]);
    if (common.peers[1]) printResult("common-files-xxh64", common.ours, "rmlint", *common.peers[1]);
    return 0;
}
