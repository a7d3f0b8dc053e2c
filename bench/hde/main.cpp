// bench_hde [THREADS]
// Decodes synthetic 12-bit ARRI frames (3840x2160 and 4448x3096, smooth
// content with a few bits of noise, as a camera's residuals look) through
// libdensepack's C interface: slice 0 of 1 on one thread, and one slice per
// core on as many threads. The peer is memcpy of the output size in the same
// run, the physical limit. Row location (context creation) is timed against
// its 1 ms budget, and CRC-32C's instruction path against its table path.

#include <sys/resource.h>

#include <algorithm>
#include <atomic>
#include <barrier>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "Crc32c.hpp"
#include "densepack/codex_hde.h"
#include "support/HdeTestEncoder.hpp"

namespace {

using Clock = std::chrono::steady_clock;

double seconds(const std::function<void()>& work, int repetitions) {
    double best = 1e30;
    for (int i = 0; i < repetitions; ++i) {
        const auto start = Clock::now();
        work();
        best = std::min(best, std::chrono::duration<double>(Clock::now() - start).count());
    }
    return best;
}

// Workers that run one slice each per round; started once, so that thread
// start-up is not timed.
class SliceWorkers {
public:
    SliceWorkers(unsigned count, std::function<bool(unsigned)> work)
        : work_(std::move(work)), start_(count + 1), done_(count + 1) {
        for (unsigned i = 0; i < count; ++i) {
            threads_.emplace_back([this, i] {
                for (;;) {
                    start_.arrive_and_wait();
                    if (stop_) return;
                    if (!work_(i)) failed_ = true;
                    done_.arrive_and_wait();
                }
            });
        }
    }
    ~SliceWorkers() {
        stop_ = true;
        start_.arrive_and_wait();
        for (auto& thread : threads_) thread.join();
    }
    void runRound() {
        start_.arrive_and_wait();
        done_.arrive_and_wait();
    }
    bool failed() const { return failed_; }

private:
    std::function<bool(unsigned)> work_;
    std::barrier<> start_;
    std::barrier<> done_;
    std::atomic<bool> stop_{false};
    std::atomic<bool> failed_{false};
    std::vector<std::thread> threads_;
};

double peakMiB() {
    struct rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return static_cast<double>(usage.ru_maxrss) / 1024.0;
}

void printResult(const std::string& name, double ours, const std::string& peer, double peerSeconds) {
    std::printf("RESULT hde/%s ours_s=%.6f peer=%s peer_s=%.6f speedup=%.3f rss_mib=%.1f\n", name.c_str(), ours,
                peer.c_str(), peerSeconds, peerSeconds / ours, peakMiB());
    std::fflush(stdout);
}

bool benchFrame(std::uint32_t width, std::uint32_t height, unsigned threads) {
    using namespace densepack::testing;
    const Planes planes = makePlanes(width / 2, height / 2, 12, width, 5);
    const std::vector<std::uint8_t> file = wrapAri(encodeStream(planes, 0, GroupKind::TableDelta).bytes, width, height, {});
    const std::string size = std::to_string(width) + "x" + std::to_string(height);

    codex_hde_file_decode_ctx* context = nullptr;
    const double locate = seconds([&] {
        codex_hde_file_decode_destroy(context);
        context = nullptr;
        codex_hde_file_decode_ctx_new_from_encoded_file(&context, file.data(), file.size(), 0);
    }, 20);
    if (context == nullptr) {
        std::fprintf(stderr, "bench_hde: the %s frame does not decode\n", size.c_str());
        return false;
    }
    const std::uint64_t bytes = codex_hde_file_decode_sizeof_output_vendor_file(context);
    std::vector<std::uint8_t> output(bytes, 1);
    std::vector<std::uint8_t> copy(bytes, 2);

    // Ours and the peer are timed in turns, so that a change of load on the
    // machine falls on both; each keeps its best round.
    bool ok = true;
    SliceWorkers workers(threads, [&](unsigned i) {
        return codex_hde_file_decode_execute_vendor_file(context, output.data(), bytes, i, threads) == 0;
    });
    double one = 1e30, many = 1e30, memcpySeconds = 1e30;
    for (int round = 0; round < 12; ++round) {
        one = std::min(one, seconds([&] {
            ok = codex_hde_file_decode_execute_vendor_file(context, output.data(), bytes, 0, 1) == 0 && ok;
        }, 1));
        many = std::min(many, seconds([&] { workers.runRound(); }, 1));
        memcpySeconds = std::min(memcpySeconds, seconds([&] { std::memcpy(copy.data(), output.data(), bytes); }, 1));
    }
    ok = ok && !workers.failed();
    codex_hde_file_decode_destroy(context);
    if (!ok) {
        std::fprintf(stderr, "bench_hde: decoding the %s frame failed\n", size.c_str());
        return false;
    }
    std::printf("INFO hde/%s output %.1f MB, input %.1f MB; 1 thread %.2f GB/s, %u threads %.2f GB/s, memcpy %.2f GB/s\n",
                size.c_str(), bytes / 1e6, file.size() / 1e6, bytes / one / 1e9, threads, bytes / many / 1e9,
                bytes / memcpySeconds / 1e9);
    printResult("decode_" + size + "_1thread", one, "memcpy", memcpySeconds);
    printResult("decode_" + size + "_" + std::to_string(threads) + "threads", many, "memcpy", memcpySeconds);
    printResult("locate_" + size, locate, "budget_1ms", 0.001);
    return true;
}

void benchCrc() {
    std::vector<std::uint8_t> data(std::size_t{64} << 20);
    for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<std::uint8_t>(i * 2654435761u >> 13);
    volatile std::uint32_t sink = 0;
    const double software = seconds([&] { sink = densepack::crc32cSoftware(0, data.data(), data.size()); }, 3);
    if (!densepack::crc32cHardwareAvailable()) {
        std::printf("INFO hde/crc32c software %.2f GB/s; no CRC-32C instruction here\n", data.size() / software / 1e9);
        return;
    }
    const double hardware = seconds([&] { sink = densepack::crc32cHardware(0, data.data(), data.size()); }, 5);
    (void)sink;
    std::printf("INFO hde/crc32c hardware %.2f GB/s, software %.2f GB/s\n", data.size() / hardware / 1e9,
                data.size() / software / 1e9);
    printResult("crc32c_hardware", hardware, "crc32c_software", software);
}

}  // namespace

int main(int argc, char** argv) {
    // An argument sets the thread count of the sliced runs (one per core by default).
    const unsigned threads = argc > 1 ? static_cast<unsigned>(std::max(1, std::atoi(argv[1])))
                                      : std::max(1u, std::thread::hardware_concurrency());
    bool ok = benchFrame(3840, 2160, threads);
    ok = benchFrame(4448, 3096, threads) && ok;
    benchCrc();
    return ok ? EXIT_SUCCESS : EXIT_FAILURE;
}
