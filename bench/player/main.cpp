// bench_player [seek|play|play_frames|play_lut]
// The player window as the player program opens a file, timed through its own classes:
//
// - seek: the time from a seek of the window's player until the window's picture is the
//   frame sought, 90 s into a 2-minute 1080p H.264 movie against 1 s into it (goal: within
//   2x, so a seek does not decode from the start of the file). The peer is ffmpeg seeking
//   (-ss) to the same place and decoding that one frame, in the same run (its time includes
//   starting the program and opening the file).
// - seek during read-ahead: the same seek 90 s in, made the moment the picture of a seek
//   elsewhere shows, while the player still reads ahead there (as when one scrubs), against
//   the seek 90 s in on an idle player (goal: within 2x, so the seek does not wait for the
//   read-ahead of the place it leaves).
// - play: the pictures the window is handed per second while a 1080p ProRes movie plays
//   (goal: the movie's own rate, with no frame of the movie left out). The peer is the
//   movie's rate itself: peer_s is the time the frames last in the movie.
// - play_frames: the same through the frame player (the road of movies the platform road
//   does not take, and of those with a colour lookup), with the same goal.
// - play_lut: the same movie opened with a colour lookup (a 33-point .cube file) set, so
//   that every picture is decoded, looked up and drawn by the frame player: the pictures
//   per second shown against the movie's rate (the goal), and against ffmpeg applying the
//   same .cube file with its lut3d filter to the whole movie as fast as it can, in the same
//   run (peer_s is ffmpeg's time for as many pictures as the window was timed over).
//
// The movies are written by the suite's test-media generator and kept between runs. Without
// a display the bench starts a virtual one (Xvfb, Mesa's OpenGL) for itself.

#include <sys/resource.h>
#include <unistd.h>

#include <QApplication>
#include <QWidget>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "BenchSupport.hpp"
#include "PlayerApplication.hpp"
#include "controller/HDPApplePlayerView.hpp"
#include "controller/HDPPlayerWindowController.hpp"
#include "outside/foundation/UserDefaults.hpp"
#include "mediorb/testmedia/MediaGenerator.hpp"
#include "outside/foundation/MainQueue.hpp"
#include "playback/AVPAssetPlayer.hpp"
#include "playback/AVPCompositionPlayer.hpp"
#include "playback/AVPVideoFramePlayer.hpp"
#include "outside/QuillonAVMediaFoundation/AVMVideoMediaFrame.hpp"

namespace {

namespace fs = std::filesystem;
namespace tm = mediorb::testmedia;
using Clock = std::chrono::steady_clock;
using bench::checksum::Measurement;

double peakMiB() {
    struct rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return double(usage.ru_maxrss) / 1024.0;
}

// Runs the Qt loop and the main queue until the predicate holds or the time is up.
bool runUntil(const std::function<bool()>& done, std::chrono::milliseconds limit) {
    const auto deadline = Clock::now() + limit;
    while (Clock::now() < deadline) {
        outside::foundation::MainQueue::shared().drain();
        QCoreApplication::processEvents(QEventLoop::AllEvents, 1);
        if (done()) return true;
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    return done();
}

// A 1080p movie of the test pattern, written once and kept.
std::optional<fs::path> movie(const fs::path& folder, const char* name, bool quickTime, tm::Rational rate, int frames) {
    const fs::path path = folder / name;
    std::error_code ec;
    if (fs::exists(path, ec)) return path;
    fs::create_directories(folder, ec);
    std::fprintf(stderr, "bench_player: writing %s (%d frames of 1920x1080)\n", name, frames);
    tm::VideoOptions video;
    video.width = 1920;
    video.height = 1080;
    video.frameRate = rate;
    video.frameCount = frames;
    const fs::path partial = folder / (std::string("partial-") + name);
    fs::remove(partial, ec);
    bool written = false;
    if (quickTime) {
        tm::QuickTimeOptions options;
        options.video = video;
        options.audio = {};
        written = tm::writeQuickTimeMovie(partial, options).ok();
    } else {
        tm::Mp4Options options;
        options.video = video;
        options.audio = {};
        written = tm::writeMp4Movie(partial, options).ok();
    }
    if (!written) {
        std::fprintf(stderr, "bench_player: cannot write %s\n", name);
        return std::nullopt;
    }
    fs::rename(partial, path, ec);
    if (ec) return std::nullopt;
    return path;
}

// The pictures the window is handed, in order, with the time each came.
class PictureLog {
public:
    struct Entry {
        std::uint64_t index;
        Clock::time_point when;
    };
    void add(std::uint64_t index) {
        std::lock_guard guard(mutex_);
        entries_.push_back({index, Clock::now()});
    }
    std::vector<Entry> entries() const {
        std::lock_guard guard(mutex_);
        return entries_;
    }
    void clear() {
        std::lock_guard guard(mutex_);
        entries_.clear();
    }
    std::optional<Entry> last() const {
        std::lock_guard guard(mutex_);
        if (entries_.empty()) return std::nullopt;
        return entries_.back();
    }

private:
    mutable std::mutex mutex_;
    std::vector<Entry> entries_;
};

// The player program's window with one file open; the pictures its view is handed are
// logged.
class OpenWindow {
public:
    OpenWindow(QApplication& app, const fs::path& file, double fps) : fps_(fps), player_(std::make_unique<vistrel::PlayerApplication>(app)) {
        controller_ = player_->controller();
        const auto start = Clock::now();
        player_->openPath(file);
        opened_ = runUntil([&] { return watchPictures(); }, std::chrono::seconds(60));
        std::fprintf(stderr, "bench_player: %s opened in %.2f s\n", file.filename().c_str(),
                     std::chrono::duration<double>(Clock::now() - start).count());
        // The first picture is there before anything is timed.
        if (opened_) opened_ = runUntil([&] { return log_.last().has_value(); }, std::chrono::seconds(30));
    }
    ~OpenWindow() {
        if (asset_) asset_->removeObserver(token_);
        if (QWidget* window = controller_ ? controller_->activeWindow() : nullptr; window && window->isVisible())
            window->close();
        runUntil([&] { return !controller_->compositionPlayer(); }, std::chrono::seconds(10));
        player_.reset();
    }
    OpenWindow(const OpenWindow&) = delete;
    OpenWindow& operator=(const OpenWindow&) = delete;

    bool opened() const { return opened_; }
    PictureLog& log() { return log_; }
    const std::shared_ptr<mediorb::HDPPlayerWindowController>& controller() const { return controller_; }
    std::shared_ptr<mediorb::AVPCompositionPlayer> composition() const { return controller_->compositionPlayer(); }
    bool framePlayer() const { return recorder_ != nullptr; }

    // Seeks as the position slider does when it is let go, and answers how long until the
    // view is handed the frame sought (nothing when it never is).
    std::optional<double> secondsToShowAfterSeek(double seconds, std::uint64_t frame) {
        log_.clear();
        const auto start = Clock::now();
        composition()->updatePlaybackLocationToTimeStamp(seconds, true, [](bool) {});
        std::optional<Clock::time_point> shown;
        runUntil([&] {
            for (const auto& entry : log_.entries())
                if (entry.index == frame) {
                    shown = entry.when;
                    return true;
                }
            return false;
        }, std::chrono::seconds(60));
        if (!shown) return std::nullopt;
        return std::chrono::duration<double>(*shown - start).count();
    }

private:
    // Stands between the frame player and the view it draws into, and logs each picture.
    class Recorder : public mediorb::AVPVideoFrameRenderDelegate {
    public:
        Recorder(std::shared_ptr<mediorb::AVPVideoFrameRenderDelegate> view, PictureLog& log, double fps)
            : view_(std::move(view)), log_(log), fps_(fps) {}
        void requestedVideoFrame(const std::shared_ptr<outside::QuillonAVMediaFoundation::AVMVideoMediaFrame>& frame,
                                 bool showBufferingGraphic) override {
            if (frame) log_.add(std::uint64_t(std::max<long long>(0, std::llround(frame->naturalInTime() * fps_))));
            view_->requestedVideoFrame(frame, showBufferingGraphic);
        }
        void frameRenderingHasComeToAnEnd() override { view_->frameRenderingHasComeToAnEnd(); }

    private:
        std::shared_ptr<mediorb::AVPVideoFrameRenderDelegate> view_;
        PictureLog& log_;
        double fps_;
    };

    // Once the window shows its player: logs what its view is handed (a platform player's
    // pictures, or a frame player's frames).
    bool watchPictures() {
        QWidget* window = controller_->activeWindow();
        const auto composition = controller_->compositionPlayer();
        const auto video = composition ? composition->videoPlayer() : nullptr;
        if (!window || !window->isVisible() || !video) return false;
        if (const auto frames = std::dynamic_pointer_cast<mediorb::AVPVideoFramePlayer>(video)) {
            const auto view = frames->videoFrameRenderDelegate();
            if (!view) return false;
            recorder_ = std::make_shared<Recorder>(view, log_, fps_);
            frames->setVideoFrameRenderDelegate(recorder_);
            return true;
        }
        auto* view = dynamic_cast<mediorb::HDPApplePlayerView*>(controller_->avPlayerView());
        for (const auto& layer : view ? view->playerLayers() : std::vector<std::shared_ptr<mediorb::AVPAssetPlayerLayer>>{}) {
            if (auto player = layer->player()) {
                asset_ = player;
                token_ = asset_->addFrameObserver([this](const mediorb::AVPAssetPlayerItem::Frame& frame) { log_.add(frame.index); });
                if (const auto current = asset_->currentFrame()) log_.add(current->index);
                return true;
            }
        }
        return false;
    }

    double fps_;
    std::shared_ptr<Recorder> recorder_;

    std::unique_ptr<vistrel::PlayerApplication> player_;
    std::shared_ptr<mediorb::HDPPlayerWindowController> controller_;
    std::shared_ptr<mediorb::AVPAssetPlayer> asset_;
    mediorb::AVPAssetPlayer::Token token_ = 0;
    PictureLog log_;
    bool opened_ = false;
};

std::optional<double> ffmpegSeek(const fs::path& file, double seconds, int repetitions) {
    std::optional<double> best;
    for (int i = 0; i < repetitions; ++i) {
        const auto time = bench::checksum::timeTool(
            {"ffmpeg", "-v", "error", "-ss", std::to_string(seconds), "-i", "file:" + file.string(), "-frames:v", "1", "-f",
             "null", "-"},
            {});
        if (!time) return std::nullopt;
        best = best ? std::min(*best, *time) : *time;
    }
    return best;
}

// Seeks of the H.264 movie: 1 s and 90 s in, each from elsewhere in the file, best of three.
bool benchSeek(QApplication& app, const fs::path& data) {
    constexpr int kFps = 25;
    const auto file = movie(data, "h264-1080p-2min.mp4", false, {kFps, 1}, 120 * kFps);
    if (!file) return false;
    OpenWindow window(app, *file, kFps);
    if (!window.opened()) {
        std::fprintf(stderr, "bench_player: the window did not open %s\n", file->c_str());
        return false;
    }
    struct Case {
        const char* name;
        double seconds;
        double away;   // where the window is before the timed seek
        bool settled;  // whether the player has filled its read-ahead there first
        std::optional<double> ours, peer;
    };
    // The first two seek from a settled player, as one does after watching for a moment.
    // The third seeks the moment the picture before it shows, while the player still reads
    // ahead there.
    std::vector<Case> cases{{"seek_1s", 1.0, 60.0, true, {}, {}},
                            {"seek_90s", 90.0, 30.0, true, {}, {}},
                            {"seek_during_readahead", 90.0, 30.0, false, {}, {}}};
    for (int round = 0; round < 3; ++round) {
        for (Case& c : cases) {
            window.secondsToShowAfterSeek(c.away, std::uint64_t(std::llround(c.away * kFps)));
            if (c.settled) runUntil([] { return false; }, std::chrono::seconds(2));
            const auto time = window.secondsToShowAfterSeek(c.seconds, std::uint64_t(std::llround(c.seconds * kFps)));
            if (!time) {
                std::fprintf(stderr, "bench_player: the window never showed the frame %.0f s in\n", c.seconds);
                return false;
            }
            c.ours = c.ours ? std::min(*c.ours, *time) : *time;
        }
    }
    for (Case& c : cases) {
        if (!c.settled) continue;
        c.peer = ffmpegSeek(*file, c.seconds, 3);
        if (!c.peer) return false;
        bench::checksum::printResult(std::string("player/") + c.name, Measurement{*c.ours, peakMiB()}, "ffmpeg", *c.peer);
    }
    const double ratio = *cases[1].ours / *cases[0].ours;
    std::printf("GOAL player/seek 90s_over_1s=%.2f peer_90s_over_1s=%.2f goal=2.00 %s\n", ratio,
                *cases[1].peer / *cases[0].peer, ratio <= 2.0 ? "met" : "missed");
    // The seek during read-ahead against the same seek on an idle player.
    const Case& busy = cases[2];
    bench::checksum::printResult(std::string("player/") + busy.name, Measurement{*busy.ours, peakMiB()}, "idle_player",
                                 *cases[1].ours);
    const double busyRatio = *busy.ours / *cases[1].ours;
    std::printf("GOAL player/seek_during_readahead over_idle=%.2f goal=2.00 %s\n", busyRatio,
                busyRatio <= 2.0 ? "met" : "missed");
    std::fflush(stdout);
    return true;
}

// A 33-point look that is not separable by channel (each output mixes the inputs), so no
// short cut of a 1D table would give its pictures.
std::optional<fs::path> lookFile(const fs::path& folder) {
    const fs::path path = folder / "look-33.cube";
    std::error_code ec;
    if (fs::exists(path, ec)) return path;
    const fs::path partial = folder / "partial-look-33.cube";
    std::FILE* out = std::fopen(partial.c_str(), "w");
    if (!out) return std::nullopt;
    constexpr int kSize = 33;
    std::fprintf(out, "TITLE \"bench look\"\nLUT_3D_SIZE %d\n", kSize);
    for (int b = 0; b < kSize; ++b)
        for (int g = 0; g < kSize; ++g)
            for (int r = 0; r < kSize; ++r) {
                const double R = r / double(kSize - 1), G = g / double(kSize - 1), B = b / double(kSize - 1);
                const double luma = 0.2126 * R + 0.7152 * G + 0.0722 * B;
                auto grade = [&](double c, double lift, double gamma) {
                    const double mixed = luma + 1.3 * (c - luma);  // more saturation
                    return std::clamp(lift + (1 - lift) * std::pow(std::clamp(mixed, 0.0, 1.0), gamma), 0.0, 1.0);
                };
                std::fprintf(out, "%.6f %.6f %.6f\n", grade(R, 0.02, 0.9), grade(G, 0.01, 1.0), grade(B, 0.04, 1.15));
            }
    const bool written = std::fclose(out) == 0;
    if (!written) return std::nullopt;
    fs::rename(partial, path, ec);
    if (ec) return std::nullopt;
    return path;
}

enum class Road { platform, framePlayer, lut };

// Plays the ProRes movie for a while from its start and counts the pictures the window is
// handed once playing has settled (the first second left out), and the movie's frames left
// out between them.
bool benchPlay(QApplication& app, const fs::path& data, Road road) {
    constexpr tm::Rational kRate{24000, 1001};
    const double fps = double(kRate.num) / kRate.den;
    auto file = movie(data, "prores-1080p-23976.mov", true, kRate, 240);
    if (!file) return false;
    constexpr const char* kLookSetting = mediorb::kHDPBrowseColorLUTPathSetting;
    auto& settings = outside::foundation::UserDefaults::standard();
    settings.removeObjectForKey(kLookSetting);
    std::optional<fs::path> look;
    if (road == Road::lut) {
        look = lookFile(data);
        if (!look) {
            std::fprintf(stderr, "bench_player: cannot write the look-up file\n");
            return false;
        }
        // The window reads the look of the setting when a file is opened, as one set there.
        settings.setObject(outside::foundation::DefaultsValue(look->string()), kLookSetting);
    }
    const bool framePlayer = road == Road::framePlayer;
    if (framePlayer) {
        // The platform road takes QuickTime files by their ".mov" name; under another name
        // the same movie plays through the frame player, as a movie of another container
        // or one with a colour lookup does.
        const fs::path other = data / "prores-1080p-23976.qt";
        std::error_code ec;
        if (!fs::exists(other, ec)) fs::create_hard_link(*file, other, ec);
        if (ec) return false;
        file = other;
    }
    std::optional<OpenWindow> opened;
    opened.emplace(app, *file, fps);
    OpenWindow& window = *opened;
    settings.removeObjectForKey(kLookSetting);
    std::fprintf(stderr, "bench_player: played by the %s\n", window.framePlayer() ? "frame player" : "platform player");
    if (!window.opened()) {
        std::fprintf(stderr, "bench_player: the window did not open %s\n", file->c_str());
        return false;
    }
    if (road == Road::lut && !window.framePlayer()) {
        std::fprintf(stderr, "bench_player: the movie with a look did not play through the frame player\n");
        return false;
    }
    window.log().clear();
    window.controller()->playPausePushed();
    // About eight seconds of the ten the movie lasts.
    runUntil([&] {
        const auto last = window.log().last();
        return last && last->index >= 216;
    }, std::chrono::seconds(30));
    window.controller()->playPausePushed();
    const auto entries = window.log().entries();
    std::vector<PictureLog::Entry> settled;
    // A frame player hands its view the frame of each refresh, the same one again until the
    // next is due: a picture counts once.
    for (const auto& entry : entries)
        if (entry.index >= std::uint64_t(std::llround(fps)) && (settled.empty() || settled.back().index != entry.index))
            settled.push_back(entry);
    if (settled.size() < 2) {
        std::fprintf(stderr, "bench_player: the movie did not play (%zu pictures)\n", entries.size());
        return false;
    }
    std::uint64_t leftOut = 0;
    for (std::size_t i = 1; i < settled.size(); ++i)
        if (settled[i].index > settled[i - 1].index + 1) leftOut += settled[i].index - settled[i - 1].index - 1;
    const double seconds = std::chrono::duration<double>(settled.back().when - settled.front().when).count();
    const double frames = double(settled.back().index - settled.front().index);
    const double shownPerSecond = double(settled.size() - 1) / seconds;
    const std::string name = road == Road::lut           ? "play_prores_1080p_lut"
                             : road == Road::framePlayer ? "play_prores_1080p_frame_player"
                                                         : "play_prores_1080p";
    const double memory = peakMiB();
    bench::checksum::printResult("player/" + name, Measurement{seconds, memory}, "source_rate", frames / fps);
    if (road == Road::lut) {
        // The window is closed first, so that ffmpeg has the machine as the window had it.
        opened.reset();
        const auto peer = bench::checksum::timeTool({"ffmpeg", "-v", "error", "-nostdin", "-i", "file:" + file->string(),
                                                     "-vf", "lut3d=file=" + look->string(), "-f", "null", "-"},
                                                    {});
        if (!peer) {
            std::fprintf(stderr, "bench_player: ffmpeg did not apply the look\n");
            return false;
        }
        constexpr double kMovieFrames = 240;
        bench::checksum::printResult("player/" + name + "_vs_ffmpeg", Measurement{seconds, memory}, "ffmpeg_lut3d",
                                     *peer * double(settled.size() - 1) / kMovieFrames);
        std::printf("PEER player/%s ffmpeg_lut3d_pictures_per_s=%.2f\n", name.c_str(), kMovieFrames / *peer);
    }
    std::printf("GOAL player/%s pictures_per_s=%.2f source_fps=%.3f left_out=%llu %s\n", name.c_str(), shownPerSecond, fps,
                static_cast<unsigned long long>(leftOut),
                leftOut == 0 && shownPerSecond >= fps * 0.98 ? "met" : "missed");
    std::fflush(stdout);
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    // Without a display of its own the bench runs on a virtual one with Mesa's OpenGL, which
    // the frame window draws with (the wrapper runs the command as it is without Xvfb).
    if (!std::getenv("DISPLAY") && !std::getenv("BENCH_PLAYER_ON_VIRTUAL_DISPLAY")) {
        ::setenv("BENCH_PLAYER_ON_VIRTUAL_DISPLAY", "1", 1);
        std::vector<char*> arguments{const_cast<char*>(BENCH_PLAYER_DISPLAY_WRAPPER)};
        for (int i = 0; i < argc; ++i) arguments.push_back(argv[i]);
        arguments.push_back(nullptr);
        ::execv(BENCH_PLAYER_DISPLAY_WRAPPER, arguments.data());
        std::perror("bench_player: cannot start the virtual display");
    }
    QApplication app(argc, argv);
    const fs::path data = BENCH_PLAYER_DATA_DIR;
    // The settings of the window stay out of the user's own.
    const fs::path home = data / "home";
    ::setenv("XDG_CONFIG_HOME", (home / "config").c_str(), 1);
    ::setenv("XDG_DATA_HOME", (home / "data").c_str(), 1);
    ::setenv("XDG_CACHE_HOME", (home / "cache").c_str(), 1);
    const std::string only = argc > 1 ? argv[1] : "";
    bool ok = true;
    if (only.empty() || only == "seek") ok = benchSeek(app, data) && ok;
    if (only.empty() || only == "play") ok = benchPlay(app, data, Road::platform) && ok;
    if (only.empty() || only == "play_frames") ok = benchPlay(app, data, Road::framePlayer) && ok;
    if (only.empty() || only == "play_lut") ok = benchPlay(app, data, Road::lut) && ok;
    return ok ? 0 : 1;
}
