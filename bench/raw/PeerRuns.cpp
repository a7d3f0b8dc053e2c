#include "PeerRuns.hpp"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <thread>

namespace bench::raw {

namespace fs = std::filesystem;

std::optional<PeerMeasurement> runPeerOverShares(const std::vector<std::string>& arguments,
                                                 const std::vector<fs::path>& frames, unsigned workers) {
    std::atomic<bool> ok{true};
    double largest = 0;
    const auto start = std::chrono::steady_clock::now();
    {
        std::vector<std::jthread> threads;
        for (unsigned w = 0; w < workers; ++w) {
            threads.emplace_back([&, w] {
                for (std::size_t i = w; i < frames.size() && ok; i += workers) {
                    if (!bench::checksum::timeTool(arguments, {frames[i]})) {
                        ok = false;
                        return;
                    }
                }
            });
        }
    }
    if (!ok) return std::nullopt;
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    // The peak of one process, from untimed runs over as many frames as run at once: a
    // process started from this one would be charged this process's own peak as well.
    const std::size_t sampled = std::min<std::size_t>(workers, frames.size());
    for (std::size_t i = 0; i < sampled; ++i) {
        const auto peak = bench::checksum::toolPeakMiB(arguments, {frames[i]});
        if (!peak) return std::nullopt;
        largest = std::max(largest, *peak);
    }
    PeerMeasurement measured;
    measured.seconds = seconds;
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
