// The player program's sound as a person hears it: a movie whose picture turns from black to
// white each time a 1 kHz tone starts plays in the program's window, on a display and a
// sound server of the test's own (a null sink, whose monitor is recorded). What the sink
// played carries the tone at its frequency, at the sink's rate and the movie's pace, and
// each tone starts when the picture on screen turns white, within two frames.

#include <gtest/gtest.h>

#include <QGuiApplication>
#include <QImage>
#include <QProcess>
#include <QString>
#include <QStringList>
#include <QThread>

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "PlayerPrograms.hpp"
#include "testsupport/TemporaryFolder.hpp"

extern char** environ;

namespace {

using namespace vistrel::programtests;
using Clock = std::chrono::steady_clock;

constexpr int kFrameRate = 25;
constexpr double kFrameSeconds = 1.0 / kFrameRate;
constexpr double kTone = 1000.0;
constexpr int kMovieSeconds = 8;
constexpr int kMovieWidth = 320, kMovieHeight = 240;
constexpr int kMovieRate = 44100;  // not the sink's, so the output's resampling is heard too

QGuiApplication& ensureApplication() {
    static int argc = 1;
    static char name[] = "player_sound_tests";
    static char* argv[] = {name, nullptr};
    if (auto* app = qobject_cast<QGuiApplication*>(QCoreApplication::instance())) return *app;
    static auto* app = new QGuiApplication(argc, argv);
    return *app;
}

double secondsSince(Clock::time_point origin, Clock::time_point t) { return std::chrono::duration<double>(t - origin).count(); }

// The sink's sample rate as the server gives it ("... s16le 2ch 48000Hz ..."), 0 if unknown.
int sinkRate(const std::string& sink) {
    std::istringstream lines(runTool("pactl", {"list", "short", "sinks"}));
    for (std::string line; std::getline(lines, line);) {
        if (line.find("\t" + sink + "\t") == std::string::npos) continue;
        const auto hz = line.find("Hz");
        if (hz == std::string::npos) return 0;
        auto from = line.rfind(' ', hz);
        from = from == std::string::npos ? 0 : from + 1;
        return std::atoi(line.c_str() + from);
    }
    return 0;
}

// The rates of the streams that play to the server ("... float32le 2ch 48000Hz").
std::vector<int> playingStreamRates() {
    std::vector<int> rates;
    std::istringstream lines(runTool("pactl", {"list", "short", "sink-inputs"}));
    for (std::string line; std::getline(lines, line);) {
        const auto hz = line.rfind("Hz");
        if (hz == std::string::npos) continue;
        auto from = line.find_last_of(" \t", hz);
        from = from == std::string::npos ? 0 : from + 1;
        rates.push_back(std::atoi(line.c_str() + from));
    }
    return rates;
}

// Records a source of the sound server (parec) as mono float, and notes when each piece
// arrived, so that a recorded sample can be put on the test's clock.
class MonitorRecording {
public:
    MonitorRecording(const std::string& source, int rate) : rate_(rate) {
        int pipeEnds[2];
        if (::pipe(pipeEnds) != 0) return;
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, pipeEnds[1], STDOUT_FILENO);
        posix_spawn_file_actions_addclose(&actions, pipeEnds[0]);
        posix_spawn_file_actions_addclose(&actions, pipeEnds[1]);
        const std::string device = "--device=" + source;
        const std::string rateArgument = "--rate=" + std::to_string(rate);
        std::vector<std::string> arguments{"parec", device, rateArgument, "--channels=1", "--format=float32le",
                                           "--latency-msec=5", "--raw"};
        std::vector<char*> argv;
        for (auto& argument : arguments) argv.push_back(argument.data());
        argv.push_back(nullptr);
        if (posix_spawnp(&pid_, "parec", &actions, nullptr, argv.data(), environ) != 0) pid_ = -1;
        posix_spawn_file_actions_destroy(&actions);
        ::close(pipeEnds[1]);
        if (pid_ <= 0) {
            ::close(pipeEnds[0]);
            return;
        }
        fd_ = pipeEnds[0];
        reader_ = std::thread([this] { read(); });
    }
    ~MonitorRecording() { stop(); }
    MonitorRecording(const MonitorRecording&) = delete;
    MonitorRecording& operator=(const MonitorRecording&) = delete;

    bool started() const { return pid_ > 0; }
    std::size_t samplesSoFar() {
        std::lock_guard guard(mutex_);
        return samples_.size();
    }
    void stop() {
        if (pid_ > 0) {
            ::kill(pid_, SIGTERM);
            int status = 0;
            ::waitpid(pid_, &status, 0);
            pid_ = -1;
        }
        if (reader_.joinable()) reader_.join();
        if (fd_ >= 0) ::close(fd_);
        fd_ = -1;
    }
    const std::vector<float>& samples() const { return samples_; }

    // When sample 0 was played, on the test's clock. A piece arrives once the sink has
    // played up to its last sample, less the one block the sink hands its monitor as it
    // starts playing it (a few milliseconds at the latency asked), and later under load; so
    // the earliest arrival less its samples' duration is the closest bound.
    std::optional<Clock::time_point> startOnClock() const {
        std::optional<Clock::time_point> best;
        for (const auto& [count, at] : arrivals_) {
            const auto start = at - std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(double(count) / rate_));
            if (!best || start < *best) best = start;
        }
        return best;
    }

private:
    void read() {
        std::vector<char> buffer(1 << 14);
        std::vector<char> partial;
        for (;;) {
            const ssize_t got = ::read(fd_, buffer.data(), buffer.size());
            if (got <= 0) break;
            const auto now = Clock::now();
            partial.insert(partial.end(), buffer.begin(), buffer.begin() + got);
            const std::size_t whole = partial.size() / sizeof(float);
            std::lock_guard guard(mutex_);
            const std::size_t before = samples_.size();
            samples_.resize(before + whole);
            std::memcpy(samples_.data() + before, partial.data(), whole * sizeof(float));
            partial.erase(partial.begin(), partial.begin() + std::ptrdiff_t(whole * sizeof(float)));
            arrivals_.emplace_back(samples_.size(), now);
        }
    }

    int rate_;
    pid_t pid_ = -1;
    int fd_ = -1;
    std::thread reader_;
    std::mutex mutex_;
    std::vector<float> samples_;
    std::vector<std::pair<std::size_t, Clock::time_point>> arrivals_;
};

// Where each tone starts in the recording: the first sample past a tenth of the tone's
// level after at least a tenth of a second of silence.
std::vector<std::size_t> toneStarts(const std::vector<float>& samples, int rate) {
    std::vector<std::size_t> starts;
    const std::size_t quiet = std::size_t(rate) / 10;
    std::size_t silentFor = quiet;
    for (std::size_t i = 0; i < samples.size(); ++i) {
        if (std::abs(samples[i]) > 0.05f) {
            if (silentFor >= quiet) starts.push_back(i);
            silentFor = 0;
        } else {
            ++silentFor;
        }
    }
    return starts;
}

// The power of one frequency in the samples (Goertzel), per sample.
double powerAt(const float* samples, std::size_t count, double frequency, double rate) {
    const double k = 2.0 * std::cos(2.0 * M_PI * frequency / rate);
    double s1 = 0, s2 = 0;
    for (std::size_t i = 0; i < count; ++i) {
        const double s0 = samples[i] + k * s1 - s2;
        s2 = s1;
        s1 = s0;
    }
    return (s1 * s1 + s2 * s2 - k * s1 * s2) / double(count * count);
}

// The strongest frequency between 100 Hz and 5 kHz, in 1 Hz steps.
double strongestFrequency(const float* samples, std::size_t count, double rate) {
    double best = 0, bestPower = -1;
    for (double f = 100; f <= 5000; f += 1.0) {
        const double power = powerAt(samples, count, f, rate);
        if (power > bestPower) {
            bestPower = power;
            best = f;
        }
    }
    return best;
}

// A sine crosses zero twice a period.
double frequencyByZeroCrossings(const float* samples, std::size_t count, double rate) {
    std::size_t crossings = 0;
    for (std::size_t i = 1; i < count; ++i)
        if ((samples[i - 1] < 0) != (samples[i] < 0)) ++crossings;
    return count > 1 ? double(crossings) / 2.0 * rate / double(count - 1) : 0.0;
}

// The mean brightness of the middle of the window, where the picture is.
double middleBrightness(const QImage& grab) {
    if (grab.isNull()) return -1;
    const int x0 = grab.width() / 3, x1 = 2 * grab.width() / 3;
    const int y0 = grab.height() / 3, y1 = grab.height() / 2;
    double sum = 0;
    std::size_t count = 0;
    for (int y = y0; y < y1; ++y) {
        const std::uint8_t* row = grab.constScanLine(y);
        for (int x = x0; x < x1; ++x, ++count) sum += row[3 * x] + row[3 * x + 1] + row[3 * x + 2];
    }
    return count ? sum / (3.0 * double(count)) : -1;
}

// The picture's turns from black to white, each between two moments of the test's clock:
// the start of the last grab that still showed black and the end of the first that showed
// white (a grab reads the screen at some moment while it runs).
struct Turn {
    double after = 0;
    double before = 0;
};

struct MovieCase {
    const char* name;
    const char* file;
    QStringList codecs;  // ffmpeg's encoder arguments
    // How far the middle turn's tone may be from its picture. The MPEG-4 movie plays on
    // the frame player's road: its sound starts with the picture's time, and its OpenGL
    // view paints each picture as it comes, a refresh before its time; but on the virtual
    // display Qt composes the window around the view in software, 20-35 ms a picture on a
    // quiet machine and 40-60 ms on a loaded one, longer than a frame, so that pictures
    // queue behind the composition before them and are seen up to about 120 ms after
    // their tone: that road holds only the coarse bound. Put at the movie's own size, the
    // window is a sixteenth of those pixels, its composition fits in a frame, and the
    // same road holds two frames.
    double syncBoundSeconds;
    // The key a person presses to give the window its size before the movie plays (the
    // window is then as large as the movie); none keeps the size the window opens at.
    const char* sizeKey = nullptr;
};

class PlayerSound : public ::testing::TestWithParam<MovieCase> {};

TEST_P(PlayerSound, PlaysTheMoviesToneAtItsFrequencyAndPaceStartingWithItsPicture) {
    ensureApplication();
    if (std::getenv("DISPLAY") == nullptr || QGuiApplication::platformName() != "xcb")
        GTEST_SKIP() << "needs an X display (the test runs on a virtual one of its own)";
    const char* monitor = std::getenv("SUITE_SOUND_MONITOR");
    if (monitor == nullptr || std::getenv("PULSE_SERVER") == nullptr)
        GTEST_SKIP() << "needs a sound server of its own (with-sound-server.sh found no PulseAudio: scripts/setup installs it)";
    const MovieCase movieCase = GetParam();
    testsupport::TemporaryFolder home("player-sound");

    // Of every two seconds, the first black and silent, the second white with the tone. The
    // tone is worked out sample by sample, so it starts on the first sample of the first
    // white frame's time.
    const std::filesystem::path movie = home / movieCase.file;
    QStringList arguments{"-v", "error", "-y", "-f", "lavfi", "-i",
                          QString("color=c=black:s=%4x%5:r=%1:d=%2,format=yuv420p,"
                                  "geq=lum='if(gte(mod(N\\,%3)\\,%1)\\,235\\,16)':cb=128:cr=128")
                              .arg(kFrameRate).arg(kMovieSeconds).arg(2 * kFrameRate).arg(kMovieWidth).arg(kMovieHeight),
                          "-f", "lavfi", "-i",
                          QString("aevalsrc=exprs='0.5*sin(2*PI*%1*t)*gte(mod(t\\,2)\\,1)':s=%2:d=%3")
                              .arg(kTone).arg(kMovieRate).arg(kMovieSeconds)};
    arguments << movieCase.codecs << QString::fromStdString(movie.string());
    QProcess ffmpeg;
    ffmpeg.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    ffmpeg.start("ffmpeg", arguments);
    ASSERT_TRUE(ffmpeg.waitForFinished(120'000) && ffmpeg.exitCode() == 0) << "ffmpeg could not write the movie";

    const std::string sink = std::string(monitor).substr(0, std::string(monitor).rfind(".monitor"));
    const int rate = sinkRate(sink);
    ASSERT_GT(rate, 0) << "the sound server names no rate for its sink " << sink;
    MonitorRecording recording(monitor, rate);
    ASSERT_TRUE(recording.started()) << "parec could not be started (pulseaudio-utils)";

    PlayerProgram player(home.path(), {QString::fromStdString(movie.string())});
    ASSERT_TRUE(player.running());
    auto window = waitForWindow(movieCase.file, std::chrono::seconds(60));
    ASSERT_TRUE(window) << "the player window never opened";
    if (movieCase.sizeKey) {
        // The size is chosen with its key, and the play starts once the window has it.
        pressKey(*window, movieCase.sizeKey);
        const auto until = Clock::now() + std::chrono::seconds(20);
        while (Clock::now() < until && !(window->width == kMovieWidth && window->height == kMovieHeight)) {
            QThread::msleep(100);
            if (const auto now = findWindow(movieCase.file)) window = now;
        }
        ASSERT_TRUE(window->width == kMovieWidth && window->height == kMovieHeight)
            << movieCase.sizeKey << " left the window at " << window->width << " x " << window->height;
    }

    // The screen is read as fast as it goes; each grab's moments are kept.
    const auto origin = Clock::now();
    std::vector<Turn> turns;
    std::vector<int> streamRates;
    std::optional<double> blackSince;  // the start of the last grab that showed black
    bool sawBlack = false, pressed = false;
    const auto shownAt = Clock::now();
    const auto deadline = Clock::now() + std::chrono::seconds(40);
    while (Clock::now() < deadline && turns.size() < 3 && player.running()) {
        const auto before = Clock::now();
        const double brightness = middleBrightness(grabWindow(*window));
        const auto after = Clock::now();
        if (brightness >= 0 && brightness < 40) {
            sawBlack = true;
            blackSince = secondsSince(origin, before);
        } else if (brightness > 200 && blackSince) {
            turns.push_back({*blackSince, secondsSince(origin, after)});
            blackSince.reset();
            if (streamRates.empty()) streamRates = playingStreamRates();
        }
        // The movie opens paused or playing; shown black and silent for longer than its
        // first black second, it is paused, and a person presses space.
        if (!pressed && sawBlack && turns.empty() && recording.samplesSoFar() > 0 &&
            Clock::now() - shownAt > std::chrono::milliseconds(2500)) {
            pressKey(*window, "space");
            pressed = true;
            blackSince.reset();
        }
    }
    // What the sink plays lags what it was given by its latency: a last moment for it.
    QThread::msleep(500);
    recording.stop();
    EXPECT_TRUE(player.quit(*window));
    ASSERT_GE(turns.size(), 3u) << "the picture did not turn from black to white three times while playing";

    const std::vector<float>& samples = recording.samples();
    const auto starts = toneStarts(samples, rate);
    ASSERT_GE(starts.size(), 2u) << "the sink played no tone twice (" << samples.size() << " samples recorded)";
    const auto soundOrigin = recording.startOnClock();
    ASSERT_TRUE(soundOrigin);

    // At the sink's rate: the player's stream is at the device's rate (the output resamples,
    // not the server), the tone at its frequency, and the tones two seconds apart.
    EXPECT_FALSE(streamRates.empty()) << "no stream played to the sound server";
    for (const int streamRate : streamRates) EXPECT_EQ(streamRate, rate) << "the player's stream is not at the sink's rate";
    for (std::size_t i = 0; i + 1 < starts.size(); ++i)
        EXPECT_NEAR(double(starts[i + 1] - starts[i]) / rate, 2.0, 0.01) << "tones " << i << " and " << i + 1;
    for (const std::size_t start : starts) {
        // The middle of the tone's second, clear of its edges.
        const std::size_t from = start + std::size_t(rate) / 4;
        const std::size_t count = std::size_t(rate) / 2;
        if (from + count > samples.size()) continue;
        EXPECT_NEAR(strongestFrequency(samples.data() + from, count, rate), kTone, 2) << "tone at sample " << start;
        EXPECT_NEAR(frequencyByZeroCrossings(samples.data() + from, count, rate), kTone, 5) << "tone at sample " << start;
        EXPECT_NEAR(std::sqrt(4 * powerAt(samples.data() + from, count, kTone, rate)), 0.5, 0.1) << "tone at sample " << start;
    }

    // Each turn of the picture has a tone that starts with it: together within two frames
    // as a rule (the middle of the turns, so that a fault that puts one beside the other
    // shows, while a picture late once on a loaded machine does not), and never apart by
    // more than a quarter of a second.
    std::vector<double> offsets;
    for (const Turn& turn : turns) {
        std::optional<double> nearest;
        for (const std::size_t start : starts) {
            const double heard = secondsSince(origin, *soundOrigin) + double(start) / rate;
            const double off = heard < turn.after ? heard - turn.after : heard > turn.before ? heard - turn.before : 0.0;
            if (!nearest || std::abs(off) < std::abs(*nearest)) nearest = off;
        }
        ASSERT_TRUE(nearest);
        std::cout << "picture turned white in [" << turn.after << " s, " << turn.before << " s]; tone " << *nearest * 1000
                  << " ms from that\n";
        EXPECT_LE(std::abs(*nearest), 0.25)
            << "the picture turned white between " << turn.after << " s and " << turn.before << " s; the tone started "
            << *nearest * 1000 << " ms " << (*nearest < 0 ? "before" : "after") << " that";
        // The screen was read often enough for that to say something.
        EXPECT_LT(turn.before - turn.after, 0.5) << "the screen could not be read in time";
        offsets.push_back(*nearest);
    }
    std::sort(offsets.begin(), offsets.end());
    const double middle = offsets[offsets.size() / 2];
#ifdef SUITE_SANITIZED_BUILD
    const double bound = 0.25;
#else
    const double bound = GetParam().syncBoundSeconds;
#endif
    EXPECT_LE(std::abs(middle), bound)
        << "the tones start " << middle * 1000 << " ms " << (middle < 0 ? "before" : "after") << " the picture turns white";
}

const QStringList kMpeg4Codecs{"-c:v", "libx264", "-pix_fmt", "yuv420p", "-c:a", "aac"};

INSTANTIATE_TEST_SUITE_P(Roads, PlayerSound,
                         ::testing::Values(MovieCase{"QuickTime", "tone-flash.mov", {"-c:v", "prores_ks", "-c:a", "pcm_s16le"},
                                                     2 * kFrameSeconds},
                                           MovieCase{"Mpeg4", "tone-flash.mp4", kMpeg4Codecs, 0.25},
                                           MovieCase{"Mpeg4AtItsOwnSize", "tone-flash.mp4", kMpeg4Codecs, 2 * kFrameSeconds,
                                                     "ctrl+1"}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
