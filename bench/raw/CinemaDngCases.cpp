// CinemaDNG frames per second: 12 uncompressed 16-bit DNG frames of 4096x2160, written
// with libtiff, decoded by Negvault's decode queues at the preferred widths 480 and 1920
// (the playback track reader's settings for an output of that width: minimum half of it,
// maximum twice it) into 32-bit ARGB images, against LibRaw's own dcraw_emu developing
// the same files.
//
// Both sides use the machine alike: ours runs one decode queue per worker, each with its
// share of the frames as one asynchronous request (n parallel decoders, as playback runs
// them); the peer runs as many dcraw_emu processes at once, one per frame. The peer is
// asked for what our decoder asks LibRaw for at these widths:
//   -h          half size (one RGB pixel per 2 x 2 block), the step that makes a
//               reduced decode fast; dcraw_emu has no smaller size, so it leaves out
//               the final resize to 480 or 1920 we do: there the peer does less work
//   -W -w -t 0  no automatic brightening, the camera's white balance, no rotation
//   -Z -        the 8-bit picture to standard output (discarded)
// Ours and the peer take turns in every round and each keeps its best round; our side
// runs in a forked child so its peak memory is the case's alone.

#include "CinemaDngCases.hpp"
#include "PeerRuns.hpp"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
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
#include "dng/ADBDecodeQueue.hpp"
#include "dng/tests/DngFixtures.hpp"

namespace bench::raw {
namespace {

namespace fs = std::filesystem;
namespace avm = outside::QuillonAVMediaFoundation;
using negvault::ADBDecodeQueue;

constexpr std::uint32_t kWidth = 4096;
constexpr std::uint32_t kHeight = 2160;
constexpr int kFrames = 12;
constexpr int kRounds = 3;

// A sensor's picture: soft shapes drifting from frame to frame over a gradient, with a
// little noise on every site.
std::vector<std::uint16_t> sceneMosaic(int frame) {
    std::vector<double> column(kWidth), row(kHeight);
    for (std::uint32_t x = 0; x < kWidth; ++x) column[x] = std::sin(x * 0.0031 + frame * 0.3);
    for (std::uint32_t y = 0; y < kHeight; ++y) row[y] = std::cos(y * 0.0053 - frame * 0.2);
    std::vector<std::uint16_t> mosaic(std::size_t(kWidth) * kHeight);
    std::mt19937_64 random(2000 + std::uint64_t(frame));
    for (std::uint32_t y = 0; y < kHeight; ++y) {
        for (std::uint32_t x = 0; x < kWidth; x += 8) {
            std::uint64_t noise = random();
            for (std::uint32_t k = x; k < std::min(x + 8, kWidth); ++k, noise >>= 8) {
                const double value = 4096.0 + 24000.0 * (1.0 + column[k] * row[y]) + 3.0 * k + double(noise & 255);
                mosaic[std::size_t(y) * kWidth + k] = static_cast<std::uint16_t>(std::min(value, 65535.0));
            }
        }
    }
    return mosaic;
}

std::optional<std::vector<fs::path>> prepareFrames(const fs::path& folder) {
    std::vector<fs::path> frames;
    for (int i = 0; i < kFrames; ++i) {
        char name[32];
        std::snprintf(name, sizeof name, "A001_%06d.dng", i);
        frames.push_back(folder / name);
    }
    const fs::path done = folder / ".complete";
    if (fs::exists(done)) return frames;
    std::error_code ec;
    fs::remove_all(folder, ec);
    fs::create_directories(folder, ec);
    for (int i = 0; i < kFrames; ++i) {
        negvault::testing::DngRecipe recipe(kWidth, kHeight);
        recipe.mosaic = sceneMosaic(i);
        negvault::testing::writeDngFrame(frames[std::size_t(i)], recipe);
        if (!ADBDecodeQueue::frameURLCanBeRead(frames[std::size_t(i)])) {
            std::fprintf(stderr, "bench_raw: cannot write %s\n", frames[std::size_t(i)].c_str());
            return std::nullopt;
        }
    }
    std::ofstream(done) << "ok\n";
    return frames;
}

std::vector<std::vector<fs::path>> shares(const std::vector<fs::path>& frames, unsigned workers) {
    std::vector<std::vector<fs::path>> result(workers);
    for (std::size_t i = 0; i < frames.size(); ++i) result[i % workers].push_back(frames[i]);
    return result;
}

bool decodeWithQueues(std::uint32_t width, const std::vector<fs::path>& frames, unsigned workers) {
    std::vector<std::shared_ptr<ADBDecodeQueue>> queues;
    for (unsigned w = 0; w < workers; ++w)
        queues.push_back(ADBDecodeQueue::decodeQueueWithPreferredWidth(width, width / 2, 2 * width));
    const auto work = shares(frames, workers);
    std::mutex mutex;
    std::condition_variable finished;
    unsigned pending = workers;
    std::size_t decoded = 0;
    bool sizesRight = true;
    for (unsigned w = 0; w < workers; ++w) {
        queues[w]->asynchronuslyDecodeFrameURLs(work[w], std::nullopt, [&](negvault::ADBDecodedFrameRegistry registry) {
            std::lock_guard lock(mutex);
            decoded += registry.images.size();
            for (const auto& [url, image] : registry.images) sizesRight = sizesRight && image->dimensions().width == width;
            if (--pending == 0) finished.notify_all();
        });
    }
    std::unique_lock lock(mutex);
    finished.wait(lock, [&] { return pending == 0; });
    if (decoded != frames.size() || !sizesRight) {
        std::fprintf(stderr, "bench_raw: dng %u: %zu of %zu frames decoded%s\n", width, decoded, frames.size(),
                     sizesRight ? "" : ", some at the wrong width");
        return false;
    }
    return true;
}

}  // namespace

int runCinemaDngCases(unsigned workers) {
    const auto frames = prepareFrames(fs::path(BENCH_RAW_DATA_DIR) / ("dng-" + std::to_string(kWidth) + "x" +
                                                                        std::to_string(kHeight)));
    if (!frames) return 1;
    const std::uint32_t widths[] = {480, 1920};
    std::vector<bench::checksum::Measurement> ours(2, {1e30, 0});
    bench::raw::PeerMeasurement peer{1e30, 0};  // the peer's work is the same at both widths
    const std::vector<std::string> peerArguments{"dcraw_emu", "-h", "-W", "-w", "-t", "0", "-Z", "-"};
    for (int round = 0; round < kRounds; ++round) {
        for (std::size_t i = 0; i < 2; ++i) {
            for (int turn = 0; turn < 2; ++turn) {
                if ((turn + round) % 2 == 0) {
                    const auto m = bench::checksum::measureOurs(
                        [&] { return decodeWithQueues(widths[i], *frames, workers); }, 1);
                    if (!m) {
                        std::fprintf(stderr, "bench_raw: our DNG decoding at %u failed\n", widths[i]);
                        return 1;
                    }
                    ours[i].seconds = std::min(ours[i].seconds, m->seconds);
                    ours[i].peakMiB = std::max(ours[i].peakMiB, m->peakMiB);
                } else {
                    const auto s = runPeerOverShares(peerArguments, *frames, workers);
                    if (!s) {
                        std::fprintf(stderr, "bench_raw: dcraw_emu failed on the DNG frames (is libraw-bin installed?)\n");
                        return 1;
                    }
                    peer.seconds = std::min(peer.seconds, s->seconds);
                    peer.peakMiB = std::max(peer.peakMiB, s->peakMiB);
                }
            }
        }
    }
    for (std::size_t i = 0; i < 2; ++i) {
        std::printf("raw/dng%u: %d DNG frames of %ux%u decoded at preferred width %u on %u decoders: ours %.1f fps, "
                    "dcraw_emu -h %.1f fps; peak memory ours %.0f MiB, dcraw_emu %.0f MiB\n",
                    widths[i], kFrames, kWidth, kHeight, widths[i], workers, kFrames / ours[i].seconds,
                    kFrames / peer.seconds, ours[i].peakMiB, peer.peakMiB);
        printResultWithPeerMemory("raw/dng" + std::to_string(widths[i]), ours[i], "dcraw_emu", peer);
    }
    return 0;
}

}  // namespace bench::raw
