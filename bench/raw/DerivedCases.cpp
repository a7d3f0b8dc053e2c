// CineForm decoding and DNxHR encoding against the ffmpeg command doing the same work.
//
// cineform/decode: 48 frames of 1920x1080 CineForm (10-bit 4:2:2, written by FFmpeg's
// cfhd encoder through the test-media generator) decoded by CineForm decode queues to
// the decoder's native 'v210' layout, one queue per worker, each worker decoding every
// workers-th packet of its own demuxer over the file; against
// `ffmpeg -c:v cfhd -i FILE -f null -` with its own threads.
//
// dnxhr/sq and dnxhr/hq: 48 frames of 1920x1080 4:2:0 encoded by DNx encoders, one per
// worker with four slice threads each (the encode queue's own setting): Avid image
// format 9 through the Avid encode queue (DNxHR SQ), and the same frames as DNxHR HQ
// through the encoder calls the queue makes. The peer reads the same frames as raw
// video and runs `ffmpeg -c:v dnxhd -profile:v dnxhr_sq|dnxhr_hq -f null -` with its own
// threads. Both sides convert 4:2:0 to 4:2:2 before encoding.
//
// Ours and the peer take turns in each of three rounds; each keeps its best.

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "BenchSupport.hpp"
#include "avid/AVDEncodeQueue.hpp"
#include "cineform/CINDecodeQueue.hpp"
#include "mediorb/testmedia/MediaGenerator.hpp"
#include "outside/QuillonFFmpegToolbox/FFMBase.hpp"
#include "outside/QuillonFFmpegToolbox/FFMFormatContext.hpp"
#include "outside/QuillonFFmpegToolbox/FFMPacketRouter.hpp"

namespace {

namespace fs = std::filesystem;
namespace avm = outside::QuillonAVMediaFoundation;
namespace ffm = outside::QuillonFFmpegToolbox;

constexpr int kWidth = 1920;
constexpr int kHeight = 1080;
constexpr int kFrames = 48;
constexpr int kRounds = 3;

std::optional<fs::path> cineformClip(const fs::path& folder) {
    const fs::path clip = folder / "cineform-1080.mov";
    const fs::path done = folder / ".cineform-complete";
    if (fs::exists(done) && fs::exists(clip)) return clip;
    std::error_code ec;
    fs::create_directories(folder, ec);
    mediorb::testmedia::CineFormOptions options;
    options.video.width = kWidth;
    options.video.height = kHeight;
    options.video.frameCount = kFrames;
    if (auto written = mediorb::testmedia::writeCineFormMovie(clip, options); !written.ok()) {
        std::fprintf(stderr, "bench_raw: cannot write the CineForm clip: %s\n", written.error().message().c_str());
        return std::nullopt;
    }
    std::ofstream(done) << "ok\n";
    return clip;
}

bool decodeCineForm(const fs::path& clip, unsigned workers) {
    std::atomic<int> decoded{0};
    std::atomic<bool> ok{true};
    {
        std::vector<std::jthread> threads;
        for (unsigned w = 0; w < workers; ++w) {
            threads.emplace_back([&, w] {
                auto input = ffm::FFMFormatContext::openURL(clip);
                if (!input.ok()) {
                    ok = false;
                    return;
                }
                AVFormatContext* context = (*input)->context();
                const AVStream* stream = ffm::FFMBase::firstVideoStreamInContext(context);
                sidebench::CINDecodeQueue queue;
                queue.setDesiredDecodedFormat(static_cast<std::int32_t>(avm::makeFourCharCode('v', '2', '1', '0')));
                ffm::FFMPacketPtr packet(av_packet_alloc());
                for (unsigned n = 0; stream && av_read_frame(context, packet.get()) >= 0;) {
                    if (packet->stream_index == stream->index && n++ % workers == w) {
                        auto buffer = queue.mediaBufferFromPacket(packet.get(), ffm::FFMBase::timeFromRational(stream->time_base));
                        if (buffer && buffer->imageBuffer() && buffer->imageBuffer()->width() == kWidth) ++decoded;
                        else ok = false;
                    }
                    av_packet_unref(packet.get());
                }
            });
        }
    }
    return ok && decoded == kFrames;
}

// Planar 4:2:0 frames with moving soft shapes and a little noise.
std::vector<std::vector<std::uint8_t>> pictures() {
    std::vector<std::vector<std::uint8_t>> frames;
    const std::size_t luma = static_cast<std::size_t>(kWidth) * kHeight;
    std::uint32_t noise = 12345;
    for (int f = 0; f < kFrames; ++f) {
        std::vector<std::uint8_t> frame(luma * 3 / 2);
        for (int y = 0; y < kHeight; ++y)
            for (int x = 0; x < kWidth; ++x) {
                noise = noise * 1664525u + 1013904223u;
                const double v = 128 + 80 * std::sin(x * 0.01 + f * 0.2) * std::cos(y * 0.013 - f * 0.1);
                frame[static_cast<std::size_t>(y) * kWidth + x] = static_cast<std::uint8_t>(std::clamp(v + (noise >> 29), 16.0, 235.0));
            }
        for (std::size_t i = luma; i < frame.size(); ++i) frame[i] = static_cast<std::uint8_t>(112 + (i * 7 / kWidth) % 32);
        frames.push_back(std::move(frame));
    }
    return frames;
}

struct EncodeCase {
    std::string name;
    std::string profile;
    bool throughQueue;  // the Avid encode queue (format 9); else the encoder calls with DNxHR HQ
};

bool encodeDNx(const EncodeCase& c, const std::vector<std::vector<std::uint8_t>>& frames, unsigned workers) {
    std::atomic<int> encoded{0};
    {
        std::vector<std::jthread> threads;
        for (unsigned w = 0; w < workers; ++w) {
            threads.emplace_back([&, w] {
                if (c.throughQueue) {
                    auto queue = rawbench::AVDEncodeQueue::encodeQueueWithImageFormat(9);
                    for (std::size_t i = w; queue && i < frames.size(); i += workers)
                        if (queue->encodedDataFromUncompressedFrame(frames[i])) ++encoded;
                    return;
                }
                rawbench::DNX_CompressedParams_t compressed = compress420_compressedParams;
                compressed.values[2] = 1272;
                const rawbench::DNX_EncodeOperationParams_t op{12, 4};
                rawbench::DNX_Encoder encoder = nullptr;
                if (rawbench::DNX_CreateEncoder(&compressed, &compress420_uncompressedParams_in, &op, &encoder) != 0) return;
                std::vector<std::uint8_t> out(rawbench::DNX_GetCompressedBufferSize(&compressed));
                for (std::size_t i = w; i < frames.size(); i += workers) {
                    std::uint32_t size = 0;
                    if (rawbench::DNX_EncodeFrame(encoder, frames[i].data(), out.data(), static_cast<std::uint32_t>(frames[i].size()),
                                                  static_cast<std::uint32_t>(out.size()), &size) == 0 && size > 0)
                        ++encoded;
                }
                rawbench::DNX_DeleteEncoder(encoder);
            });
        }
    }
    return encoded == kFrames;
}

}  // namespace

// Runs the CineForm and DNxHR cases and prints their RESULT lines; false on a failure.
bool runDerivedBenchCases(const fs::path& dataFolder) {
    ffm::FFMBase::registerCodecs();
    const unsigned threads = std::max(1u, std::thread::hardware_concurrency());
    const auto clip = cineformClip(dataFolder);
    if (!clip) return false;
    const auto frames = pictures();
    const fs::path raw = dataFolder / "dnx-source-420.yuv";
    {
        std::ofstream out(raw, std::ios::binary | std::ios::trunc);
        for (const auto& frame : frames) out.write(reinterpret_cast<const char*>(frame.data()), static_cast<std::streamsize>(frame.size()));
        if (!out) return false;
    }
    const std::vector<std::string> cfhdPeer{"ffmpeg", "-nostdin", "-v", "error", "-c:v", "cfhd", "-i", "file:" + clip->string(), "-f", "null", "-"};
    const std::vector<EncodeCase> encodes{{"dnxhr/sq", "dnxhr_sq", true}, {"dnxhr/hq", "dnxhr_hq", false}};
    const unsigned encodeWorkers = std::max(1u, threads / 4);

    bench::checksum::Measurement cfhdOurs{1e30, 0};
    double cfhdPeerSeconds = 1e30;
    std::vector<bench::checksum::Measurement> encodeOurs(encodes.size(), {1e30, 0});
    std::vector<double> encodePeer(encodes.size(), 1e30);
    const auto keep = [](bench::checksum::Measurement& best, const std::optional<bench::checksum::Measurement>& m) {
        if (!m) return false;
        best.seconds = std::min(best.seconds, m->seconds);
        best.peakMiB = std::max(best.peakMiB, m->peakMiB);
        return true;
    };
    for (int round = 0; round < kRounds; ++round) {
        for (int turn = 0; turn < 2; ++turn) {
            if ((turn + round) % 2 == 0) {
                if (!keep(cfhdOurs, bench::checksum::measureOurs([&] { return decodeCineForm(*clip, threads); }, 1))) {
                    std::fprintf(stderr, "bench_raw: our CineForm decoding failed\n");
                    return false;
                }
            } else if (auto s = bench::checksum::timeTool(cfhdPeer, {})) {
                cfhdPeerSeconds = std::min(cfhdPeerSeconds, *s);
            } else {
                std::fprintf(stderr, "bench_raw: ffmpeg failed to decode the CineForm clip\n");
                return false;
            }
        }
        for (std::size_t i = 0; i < encodes.size(); ++i) {
            const EncodeCase& c = encodes[i];
            const std::vector<std::string> peer{"ffmpeg", "-nostdin", "-v", "error", "-f", "rawvideo", "-pix_fmt", "yuv420p",
                                                "-s", "1920x1080", "-r", "25", "-i", "file:" + raw.string(), "-c:v", "dnxhd",
                                                "-profile:v", c.profile, "-pix_fmt", "yuv422p", "-f", "null", "-"};
            for (int turn = 0; turn < 2; ++turn) {
                if ((turn + round) % 2 == 0) {
                    if (!keep(encodeOurs[i], bench::checksum::measureOurs([&] { return encodeDNx(c, frames, encodeWorkers); }, 1))) {
                        std::fprintf(stderr, "bench_raw: our %s encoding failed\n", c.name.c_str());
                        return false;
                    }
                } else if (auto s = bench::checksum::timeTool(peer, {})) {
                    encodePeer[i] = std::min(encodePeer[i], *s);
                } else {
                    std::fprintf(stderr, "bench_raw: ffmpeg failed to encode %s\n", c.name.c_str());
                    return false;
                }
            }
        }
    }
    std::printf("cineform/decode: %d frames of %dx%d on %u workers: ours %.1f fps, ffmpeg %.1f fps\n", kFrames, kWidth, kHeight,
                threads, kFrames / cfhdOurs.seconds, kFrames / cfhdPeerSeconds);
    bench::checksum::printResult("cineform/decode", cfhdOurs, "ffmpeg", cfhdPeerSeconds);
    for (std::size_t i = 0; i < encodes.size(); ++i) {
        std::printf("%s: %d frames of %dx%d on %u workers: ours %.1f fps, ffmpeg %.1f fps\n", encodes[i].name.c_str(), kFrames,
                    kWidth, kHeight, encodeWorkers, kFrames / encodeOurs[i].seconds, kFrames / encodePeer[i]);
        bench::checksum::printResult(encodes[i].name, encodeOurs[i], "ffmpeg", encodePeer[i]);
    }
    return true;
}
