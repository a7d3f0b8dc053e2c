#include "PeerRuns.hpp"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <mutex>
#include <thread>

namespace bench::raw {

namespace fs = std::filesystem;

std::optional<PeerMeasurement> runPeerOverShares(const std::vector<std::string>& arguments,
                                                 const std::vector<fs::path>& frames, unsigned workers) {
    std::atomic<bool> ok{true};
    std::mutex mutex;
    double largest = 0;
    const auto start = std::chrono::steady_clock::now();
    {
        std::vector<std::jthread> threads;
        for (unsigned w = 0; w < workers; ++w) {
            threads.emplace_back([&, w] {
                for (std::size_t i = w; i < frames.size() && ok; i += workers) {
                    const auto run = bench::checksum::measureTool(arguments, {frames[i]});
                    if (!run) {
                        ok = false;
                        return;
                    }
                    std::lock_guard lock(mutex);
                    largest = std::max(largest, run->peakMiB);
                }
            });
        }
    }
    if (!ok) return std::nullopt;
    PeerMeasurement measured;
    measured.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    measured.peakMiB = largest * std::min<std::size_t>(workers, frames.size());
    return measured;
}

void printResultWithPeerMemory(const std::string& name, const bench::checksum::Measurement& ours, const std::string& peer,
                               const PeerMeasurement& measured) {
    std::printf("RESULT %s ours_s=%.4f peer=%s peer_s=%.4f speedup=%.3f rss_mib=%.1f peer_rss_mib=%.1f\n", name.c_str(),
                ours.seconds, peer.c_str(), measured.seconds, measured.seconds / ours.seconds, ours.peakMiB, measured.peakMiB);
    std::fflush(stdout);
}

}  // namespace bench::raw
