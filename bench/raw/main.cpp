// ARRIRAW frames per second: 24 uncompressed frames of 2880x1620 decoded by the
// CPU decode queues at full size and at proxy factors 1 and 2, against LibRaw's
// own dcraw_emu decoding the same files with the same processing. Prints one
// RESULT line per case, with the frame rates of both sides beside it.
//
// Both sides use the machine alike: ours runs one decode queue per worker, each
// with its share of the frames scheduled one by one as playback does (each queue keeps
// its LibRaw decoder from frame to frame); the peer runs as many dcraw_emu
// processes at once, one per frame, each worker's share in turn. LibRaw is built with OpenMP:
// the peer runs its parallel steps with the environment's thread count in every process
// (OMP_NUM_THREADS=1 gives it one thread per worker); ours size them as the product does,
// each decoder taking its share of the machine's cores. Ours and the peer take turns in
// every round, so that a change of load on the machine falls on both, and each
// keeps its best round. Our side runs in a forked child, so that its peak memory
// is the case's alone (the checksum benchmark's support does the forking, the
// timing of a peer process and the RESULT line).

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <optional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "BenchSupport.hpp"
#include "CinemaDngCases.hpp"
#include "PeerRuns.hpp"
#include "arri/ARRDecodeQueue.hpp"
#include "arri/tests/AriFixtures.hpp"
#include "outside/QuillonAVMediaFoundation/AVMVideoMediaFrame.hpp"
#include "outside/Crossconst/OptionKeys.hpp"

namespace {

namespace fs = std::filesystem;
namespace avm = outside::QuillonAVMediaFoundation;
namespace cc = outside::Crossconst;
using rawbench::ARRCpuDecodeQueue;
using rawbench::ARRDecodeQueue;

constexpr std::uint32_t kWidth = 2880;
constexpr std::uint32_t kHeight = 1620;
constexpr int kFrames = 24;
constexpr int kRounds = 3;
constexpr unsigned kMaximumWorkers = 12;

// A moving picture as a sensor sees it: soft shapes that drift from frame to
// frame, a gradient, and a few bits of noise on every site.
std::vector<std::uint16_t> sceneMosaic(int frame) {
    std::vector<double> column(kWidth), row(kHeight);
    for (std::uint32_t x = 0; x < kWidth; ++x) column[x] = std::sin(x * 0.0041 + frame * 0.3);
    for (std::uint32_t y = 0; y < kHeight; ++y) row[y] = std::cos(y * 0.0067 - frame * 0.2);
    std::vector<std::uint16_t> mosaic(static_cast<std::size_t>(kWidth) * kHeight);
    std::mt19937_64 random(1000 + static_cast<std::uint64_t>(frame));
    for (std::uint32_t y = 0; y < kHeight; ++y) {
        for (std::uint32_t x = 0; x < kWidth; x += 8) {
            std::uint64_t noise = random();
            for (std::uint32_t k = x; k < std::min(x + 8, kWidth); ++k, noise >>= 8) {
                const double value = 256.0 + 1500.0 * (1.0 + column[k] * row[y]) + 0.2 * k + (noise & 63);
                mosaic[static_cast<std::size_t>(y) * kWidth + k] = static_cast<std::uint16_t>(std::min(value, 4095.0));
            }
        }
    }
    return mosaic;
}

// The frames, written once and kept while complete.
std::optional<std::vector<fs::path>> prepareFrames(const fs::path& folder) {
    std::vector<fs::path> frames;
    for (int i = 0; i < kFrames; ++i) {
        char name[32];
        std::snprintf(name, sizeof name, "A001C001_%07d.ari", i);
        frames.push_back(folder / name);
    }
    const fs::path done = folder / ".complete";
    if (fs::exists(done)) return frames;
    std::error_code ec;
    fs::remove_all(folder, ec);
    fs::create_directories(folder, ec);
    for (int i = 0; i < kFrames; ++i) {
        rawbench::testing::writeFile(frames[i],
                                     rawbench::testing::ariFrame(rawbench::testing::basicHeader(kWidth, kHeight),
                                                                 sceneMosaic(i)));
        if (fs::file_size(frames[i], ec) == 0 || ec) {
            std::fprintf(stderr, "bench_raw: cannot write %s\n", frames[i].c_str());
            return std::nullopt;
        }
    }
    std::ofstream(done) << "ok\n";
    return frames;
}

struct Case {
    std::string name;
    int proxyFactor = 0;  // 0: full size
    // The decoder's proxy size of a side (LibRaw's half size, then halvings).
    std::uint32_t side(std::uint32_t full) const {
        return proxyFactor == 0 ? full : std::max<std::uint32_t>(1, ((full + 1) / 2) >> (proxyFactor - 1));
    }
    avm::AVMOptions decoderSettings() const {
        // 16-bit RGB out, as the peer's 16-bit TIFF.
        avm::AVMOptions options{{cc::kAVMFormatTypeKey, static_cast<unsigned>(avm::kAVMPixelFormatB64a)}};
        if (proxyFactor > 0) {
            options.set(rawbench::kARRProxyModeKey, true);
            options.set(rawbench::kARRProxyFactorKey, proxyFactor);
        }
        return options;
    }
    // dcraw_emu with the processing our decoder asks LibRaw for:
    //   -4           linear 16-bit output (gamma 1, no automatic brightening)
    //   -o 0         the camera's raw colour, no colour matrix
    //   -q 0         bilinear demosaic
    //   -r 1 1 1 1   unit white balance multipliers
    //   -k 0 -S 4095 black level 0 and the 12-bit white point
    //   -c 0         no adjustment of the maximum to the frame's content
    //   -T -Z -      a TIFF written to standard output (sent to /dev/null): the peer
    //                writes out the 16-bit RGB image where we convert it into one
    //   -h           (proxies) LibRaw's half size, our first proxy step. dcraw_emu has
    //                no smaller size, so at factor 2 it leaves out the area reduction
    //                we do: there the peer does less work than we do.
    // The frame's path goes last.
    std::vector<std::string> peerArguments() const {
        std::vector<std::string> argv{"dcraw_emu", "-4", "-o", "0", "-q", "0", "-r", "1", "1", "1", "1",
                                      "-k", "0", "-S", "4095", "-c", "0", "-T", "-Z", "-"};
        if (proxyFactor > 0) argv.emplace_back("-h");
        return argv;
    }
};

// The frames worker w decodes, on both sides: every workers-th frame from w on.
std::vector<std::vector<fs::path>> shares(const std::vector<fs::path>& frames, unsigned workers) {
    std::vector<std::vector<fs::path>> result(workers);
    for (std::size_t i = 0; i < frames.size(); ++i) result[i % workers].push_back(frames[i]);
    return result;
}

// Ours: one CPU decode queue per worker, each given its share of the frames one by one
// on the playback road (a frame scheduled for decoding comes back to the queue's
// delegate, which lets it go as a player does once it is shown); done when every frame
// has come back at the case's size.
class CountingDelegate : public rawbench::ARRDecodeQueueDelegate {
public:
    CountingDelegate(avm::AVMSize expected, std::size_t frames) : expected_(expected), remaining_(frames) {}
    void videoFrameDecoded(std::shared_ptr<avm::AVMVideoMediaFrame> frame) override {
        const bool right = frame && frame->coreVideoCapableImage() && frame->coreVideoCapableImage()->dimensions() == expected_;
        frame.reset();
        std::lock_guard lock(mutex_);
        if (right) ++decoded_;
        if (--remaining_ == 0) finished_.notify_all();
    }
    std::size_t waitForAll() {
        std::unique_lock lock(mutex_);
        finished_.wait(lock, [&] { return remaining_ == 0; });
        return decoded_;
    }

private:
    const avm::AVMSize expected_;
    std::mutex mutex_;
    std::condition_variable finished_;
    std::size_t remaining_;
    std::size_t decoded_ = 0;
};

bool decodeWithQueues(const Case& c, const std::vector<fs::path>& frames, unsigned workers) {
    const avm::AVMSize expected{static_cast<double>(c.side(kWidth)), static_cast<double>(c.side(kHeight))};
    auto delegate = std::make_shared<CountingDelegate>(expected, frames.size());
    std::vector<std::shared_ptr<ARRCpuDecodeQueue>> queues;
    for (unsigned w = 0; w < workers; ++w) {
        queues.push_back(ARRDecodeQueue::decodeQueue<ARRCpuDecodeQueue>());
        queues.back()->setDelegate(delegate);
    }
    const auto work = shares(frames, workers);
    const auto settings = c.decoderSettings();
    for (unsigned w = 0; w < workers; ++w)
        for (std::size_t i = 0; i < work[w].size(); ++i)
            queues[w]->scheduleFrameAtURLForDecoding(work[w][i], avm::AVMTimeRange{}, settings);
    const std::size_t decoded = delegate->waitForAll();
    if (decoded != frames.size()) {
        std::fprintf(stderr, "bench_raw: %s: %zu of %zu frames decoded at the case's size\n", c.name.c_str(), decoded,
                     frames.size());
        return false;
    }
    return true;
}

}  // namespace

bool runDerivedBenchCases(const std::filesystem::path& dataFolder);

int main() {
    const unsigned workers = std::clamp(std::thread::hardware_concurrency(), 1u, kMaximumWorkers);
    const auto frames = prepareFrames(fs::path(BENCH_RAW_DATA_DIR) / (std::to_string(kWidth) + "x" + std::to_string(kHeight)));
    if (!frames) return 1;

    const std::vector<Case> cases{{"full", 0}, {"proxy1", 1}, {"proxy2", 2}};
    std::vector<bench::checksum::Measurement> ours(cases.size(), {1e30, 0});
    std::vector<bench::raw::PeerMeasurement> peer(cases.size(), {1e30, 0});
    for (int round = 0; round < kRounds; ++round) {
        for (std::size_t i = 0; i < cases.size(); ++i) {
            const Case& c = cases[i];
            for (int turn = 0; turn < 2; ++turn) {
                if ((turn + round) % 2 == 0) {
                    const auto m = bench::checksum::measureOurs([&] { return decodeWithQueues(c, *frames, workers); }, 1);
                    if (!m) {
                        std::fprintf(stderr, "bench_raw: our decoding of %s failed\n", c.name.c_str());
                        return 1;
                    }
                    ours[i].seconds = std::min(ours[i].seconds, m->seconds);
                    ours[i].peakMiB = std::max(ours[i].peakMiB, m->peakMiB);
                } else {
                    const auto s = bench::raw::runPeerOverShares(c.peerArguments(), *frames, workers);
                    if (!s) {
                        std::fprintf(stderr, "bench_raw: dcraw_emu failed on the %s frames (is libraw-bin installed?)\n",
                                     c.name.c_str());
                        return 1;
                    }
                    peer[i].seconds = std::min(peer[i].seconds, s->seconds);
                    peer[i].peakMiB = std::max(peer[i].peakMiB, s->peakMiB);
                }
            }
        }
    }

    for (std::size_t i = 0; i < cases.size(); ++i) {
        const Case& c = cases[i];
        std::printf("raw/%s: %d frames of %ux%u decoded to %ux%u on %u workers: ours %.1f fps, dcraw_emu %.1f fps; "
                    "peak memory ours %.0f MiB, dcraw_emu %.0f MiB (%u processes at once)\n",
                    c.name.c_str(), kFrames, kWidth, kHeight, c.side(kWidth), c.side(kHeight), workers,
                    kFrames / ours[i].seconds, kFrames / peer[i].seconds, ours[i].peakMiB, peer[i].peakMiB, workers);
        bench::raw::printResultWithPeerMemory("raw/" + c.name, ours[i], "dcraw_emu", peer[i]);
    }
    const bool derivedMet = runDerivedBenchCases(fs::path(BENCH_RAW_DATA_DIR));
    const int dngResult = bench::raw::runCinemaDngCases(workers);
    return derivedMet ? dngResult : 1;
}
