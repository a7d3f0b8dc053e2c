#include "Probe.hpp"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <memory>
#include <system_error>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/imgutils.h>
#include <libswscale/swscale.h>
}

#include <gtest/gtest.h>

#include "mediorb/testmedia/TestPattern.hpp"

extern char** environ;

namespace testmedia_tests {

TempDir::TempDir() {
    std::string pattern = (std::filesystem::temp_directory_path() / "testmedia-XXXXXX").string();
    if (char* made = ::mkdtemp(pattern.data())) path_ = made;
    EXPECT_FALSE(path_.empty()) << "mkdtemp failed";
}

TempDir::~TempDir() {
    std::error_code ec;
    if (!path_.empty()) std::filesystem::remove_all(path_, ec);
}

std::optional<nlohmann::json> ffprobe(const std::filesystem::path& file) {
    int out[2];
    if (::pipe2(out, O_CLOEXEC) != 0) return std::nullopt;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    std::vector<std::string> args{"ffprobe",      "-v",           "error",       "-count_frames",
                                  "-show_streams", "-show_format", "-of",         "json",
                                  file.string()};
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_t pid = 0;
    const int spawned = posix_spawnp(&pid, "ffprobe", &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(out[1]);
    std::string text;
    if (spawned == 0) {
        char buf[4096];
        ssize_t n;
        while ((n = ::read(out[0], buf, sizeof buf)) > 0) text.append(buf, static_cast<std::size_t>(n));
    }
    ::close(out[0]);
    if (spawned != 0) return std::nullopt;
    int status = 0;
    ::waitpid(pid, &status, 0);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return std::nullopt;
    auto json = nlohmann::json::parse(text, nullptr, false);
    if (json.is_discarded()) return std::nullopt;
    return json;
}

namespace {

struct InputClose { void operator()(AVFormatContext* c) const { avformat_close_input(&c); } };
struct DecoderFree { void operator()(AVCodecContext* c) const { avcodec_free_context(&c); } };
struct FrameFree { void operator()(AVFrame* f) const { av_frame_free(&f); } };
struct PacketFree { void operator()(AVPacket* p) const { av_packet_free(&p); } };

// Opens the file and the decoder of its first stream of a media type; calls take(frame) for
// every decoded frame, flush included.
template <class Take>
bool decodeAll(const std::filesystem::path& file, AVMediaType type, Take&& take) {
    AVFormatContext* raw = nullptr;
    if (avformat_open_input(&raw, file.c_str(), nullptr, nullptr) < 0) return false;
    std::unique_ptr<AVFormatContext, InputClose> input(raw);
    if (avformat_find_stream_info(input.get(), nullptr) < 0) return false;
    const AVCodec* codec = nullptr;
    const int index = av_find_best_stream(input.get(), type, -1, -1, &codec, 0);
    if (index < 0 || codec == nullptr) return false;
    std::unique_ptr<AVCodecContext, DecoderFree> decoder(avcodec_alloc_context3(codec));
    if (!decoder || avcodec_parameters_to_context(decoder.get(), input->streams[index]->codecpar) < 0 ||
        avcodec_open2(decoder.get(), codec, nullptr) < 0)
        return false;
    std::unique_ptr<AVPacket, PacketFree> packet(av_packet_alloc());
    std::unique_ptr<AVFrame, FrameFree> frame(av_frame_alloc());
    auto receive = [&] {
        while (avcodec_receive_frame(decoder.get(), frame.get()) == 0) {
            take(*frame);
            av_frame_unref(frame.get());
        }
    };
    while (av_read_frame(input.get(), packet.get()) >= 0) {
        if (packet->stream_index == index) {
            avcodec_send_packet(decoder.get(), packet.get());
            receive();
        }
        av_packet_unref(packet.get());
    }
    avcodec_send_packet(decoder.get(), nullptr);
    receive();
    return true;
}

}  // namespace

std::optional<std::vector<int>> decodedPatternFrames(const std::filesystem::path& file) {
    std::vector<int> frames;
    const bool ok = decodeAll(file, AVMEDIA_TYPE_VIDEO, [&](const AVFrame& f) {
        const int stride = f.width * 3;
        std::vector<std::uint8_t> rgb(static_cast<std::size_t>(stride) * static_cast<std::size_t>(f.height));
        SwsContext* sws = sws_getContext(f.width, f.height, static_cast<AVPixelFormat>(f.format), f.width, f.height,
                                         AV_PIX_FMT_RGB24, SWS_BICUBIC, nullptr, nullptr, nullptr);
        if (sws == nullptr) {
            frames.push_back(-1);
            return;
        }
        std::uint8_t* planes[1] = {rgb.data()};
        const int strides[1] = {stride};
        sws_scale(sws, f.data, f.linesize, 0, f.height, planes, strides);
        sws_freeContext(sws);
        frames.push_back(mediorb::testmedia::identifyPatternFrame(rgb.data(), stride, f.width, f.height).value_or(-1));
    });
    if (!ok) return std::nullopt;
    return frames;
}

std::optional<std::vector<std::vector<double>>> decodedAudio(const std::filesystem::path& file) {
    std::vector<std::vector<double>> channels;
    bool readable = true;
    const bool ok = decodeAll(file, AVMEDIA_TYPE_AUDIO, [&](const AVFrame& f) {
        const int count = f.ch_layout.nb_channels;
        channels.resize(static_cast<std::size_t>(count));
        const auto format = static_cast<AVSampleFormat>(f.format);
        const bool planar = av_sample_fmt_is_planar(format) != 0;
        for (int ch = 0; ch < count; ++ch) {
            for (int i = 0; i < f.nb_samples; ++i) {
                const int plane = planar ? ch : 0;
                const int at = planar ? i : i * count + ch;
                double v = 0;
                switch (av_get_packed_sample_fmt(format)) {
                case AV_SAMPLE_FMT_U8: v = (f.extended_data[plane][at] - 128) / 128.0; break;
                case AV_SAMPLE_FMT_S16: v = reinterpret_cast<const std::int16_t*>(f.extended_data[plane])[at] / 32768.0; break;
                case AV_SAMPLE_FMT_S32: v = reinterpret_cast<const std::int32_t*>(f.extended_data[plane])[at] / 2147483648.0; break;
                case AV_SAMPLE_FMT_FLT: v = reinterpret_cast<const float*>(f.extended_data[plane])[at]; break;
                case AV_SAMPLE_FMT_DBL: v = reinterpret_cast<const double*>(f.extended_data[plane])[at]; break;
                default: readable = false; break;
                }
                channels[static_cast<std::size_t>(ch)].push_back(v);
            }
        }
    });
    if (!ok || !readable) return std::nullopt;
    return channels;
}

}  // namespace testmedia_tests
