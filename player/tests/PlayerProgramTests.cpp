// The player program as a person uses it: started with a movie on a display of its own, its
// window shows the movie's pictures moving, each one what ffmpeg decodes for that frame,
// and its time display moves with them and reads the source's timecode. The pictures are
// read back from the X server, the time text as a screen reader reads it.

#include <gtest/gtest.h>

#include <QGuiApplication>
#include <QImage>
#include <QProcess>
#include <QProcessEnvironment>
#include <QRegularExpression>
#include <QScreen>
#include <QThread>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <bit>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <utility>
#include <optional>
#include <string>
#include <vector>

#include "AccessibleTexts.hpp"
#include "PlayerPrograms.hpp"
#include "ControllerTestSupport.hpp"
#include "ScreenPictures.hpp"
#include "TimecodeTexts.hpp"
#include "controller/HDPPlayerWindowController.hpp"
#include "mediorb/testmedia/MediaGenerator.hpp"
#include "mediorb/testmedia/TestPattern.hpp"
#include "testsupport/TemporaryFolder.hpp"

namespace {

namespace tm = mediorb::testmedia;
namespace accessibletests = vistrel::accessibletests;
using namespace vistrel::programtests;
using namespace vistrel::screentests;
using namespace vistrel::timecodetests;
using Clock = std::chrono::steady_clock;

// Accessibility roles of a push button and a slider.
constexpr unsigned kRolePushButton = 43;
constexpr unsigned kRoleSlider = 51;

bool onVirtualDisplay() { return std::getenv("DISPLAY") != nullptr && QGuiApplication::platformName() == "xcb"; }

// The window above its transport bar, where the video is.
QImage videoArea(const QImage& grab) {
    return grab.copy(0, 0, grab.width(), grab.height() - mediorb::HDPPlayerWindowController::kPlaybackControllerViewHeight);
}

// Whether two grabs differ in the rows below the picture (the transport bar and its time
// display).
bool barsDiffer(const QImage& a, const QImage& b, int fromRow) {
    if (a.size() != b.size()) return true;
    for (int y = fromRow; y < a.height(); ++y)
        if (std::memcmp(a.constScanLine(y), b.constScanLine(y), std::size_t(a.width()) * 3) != 0) return true;
    return false;
}

struct MovieCase {
    const char* name;
    bool quickTime;
    tm::Rational rate;
    int nominal;  // frames a timecode second counts
    bool dropFrame;
};

class PlayerProgramTest : public ::testing::TestWithParam<MovieCase> {};

TEST_P(PlayerProgramTest, ShowsTheMovieMovingFrameForFrameAsFfmpegDecodesIt) {
    mediorb::controllertests::ensureApplication();
    if (!onVirtualDisplay()) GTEST_SKIP() << "needs an X display (the test runs on a virtual one of its own)";
    const MovieCase movieCase = GetParam();
    testsupport::TemporaryFolder home("player-program");
    constexpr int kWidth = 1920, kHeight = 1080, kFrames = 100;
    tm::VideoOptions video;
    video.width = kWidth;
    video.height = kHeight;
    video.frameRate = movieCase.rate;
    video.frameCount = kFrames;
    tm::AudioOptions stereo;
    stereo.channels = 2;
    const std::filesystem::path movie = home / movieCase.name;
    if (movieCase.quickTime) {
        tm::QuickTimeOptions options;
        options.video = video;
        options.audio = {stereo};
        options.startTimecode = "01:00:00:00";
        ASSERT_TRUE(tm::writeQuickTimeMovie(movie, options).ok());
    } else {
        tm::Mp4Options options;
        options.video = video;
        options.audio = {stereo};
        options.startTimecode = "00:00:59:00";
        options.dropFrame = true;
        ASSERT_TRUE(tm::writeMp4Movie(movie, options).ok());
    }
    const auto start = framesOfTimecodeText(ffprobeTimecode(movie), movieCase.nominal, movieCase.dropFrame);
    ASSERT_TRUE(start) << "ffprobe reads no start timecode of that kind: \"" << ffprobeTimecode(movie) << "\"";

    // A session bus with the desktop's accessibility service on, as under a screen reader.
    std::filesystem::create_directories(home / "runtime");
    std::filesystem::permissions(home / "runtime", std::filesystem::perms::owner_all);
    accessibletests::PrivateSessionBus bus(QString::fromStdString((home / "runtime").string()));
    ASSERT_TRUE(bus.ready()) << "no accessibility bus (dbus-daemon and at-spi2-core's bus launcher are needed)";

    PlayerProgram player(home.path(), {QString::fromStdString(movie.string())}, bus.address());
    ASSERT_TRUE(player.running());
    std::optional<WindowGeometry> window;
    const auto deadline = Clock::now() + std::chrono::seconds(60);
    std::optional<Shown> first;
    QImage firstGrab;
    while (Clock::now() < deadline && player.running()) {
        if (!window) window = findWindow(movieCase.name);
        if (window) {
            firstGrab = grabWindow(*window);
            first = locatePicture(videoArea(firstGrab), kWidth, kHeight);
            if (first) break;
        }
        QThread::msleep(100);
    }
    ASSERT_TRUE(window) << "the player window never opened";
    ASSERT_TRUE(first) << "the window never showed a picture of the movie";

    // The time display as a screen reader finds it: the window's label that reads a timecode.
    const accessibletests::AccessibleTree tree(bus.accessibilityBus());
    const QRegularExpression timecodeText(QStringLiteral("^\\d\\d:\\d\\d:\\d\\d[:;]\\d\\d$"));
    std::optional<accessibletests::AccessibleRef> timeDisplay;
    const auto searchEnd = Clock::now() + std::chrono::seconds(30);
    while (!timeDisplay && Clock::now() < searchEnd) {
        if (const auto application = tree.application(QStringLiteral("Vistrel Player")))
            timeDisplay = tree.find(*application, [&](const accessibletests::AccessibleRef& object) {
                return tree.role(object) == accessibletests::kRoleLabel &&
                       timecodeText.match(tree.name(object).value_or(QString())).hasMatch();
            });
        if (!timeDisplay) QThread::msleep(200);
    }
    ASSERT_TRUE(timeDisplay) << "no label of the player's window reads a timecode to the accessibility service";
    const auto spoken = [&] { return tree.name(*timeDisplay).value_or(QString()).toStdString(); };
    // The label's place on the screen, as the service gives it, and what the screen shows there.
    const auto labelPixels = [&] {
        QScreen* screen = QGuiApplication::primaryScreen();
        const auto box = tree.extents(*timeDisplay);
        if (!screen || !box || box->isEmpty()) return QImage();
        return screen->grabWindow(0, box->x(), box->y(), box->width(), box->height()).toImage().convertToFormat(QImage::Format_RGB888);
    };
    const std::string firstText = spoken();
    const QImage firstLabel = labelPixels();
    const auto firstFrames = framesOfTimecodeText(firstText, movieCase.nominal, movieCase.dropFrame);
    ASSERT_TRUE(firstFrames) << "the time display reads \"" << firstText << "\"";
    EXPECT_GE(*firstFrames, *start) << "the time display reads \"" << firstText << "\", before the source's start";
    EXPECT_LT(*firstFrames, *start + kFrames) << "the time display reads \"" << firstText << "\", past the source's end";

    // A person presses space if it does not play by itself (the play button says what it
    // would do); then the picture moves on, however slowly a loaded machine decodes it.
    const auto playButtonSays = [&]() -> std::optional<QString> {
        const auto application = tree.application(QStringLiteral("Vistrel Player"));
        if (!application) return std::nullopt;
        const auto button = tree.find(*application, [&](const accessibletests::AccessibleRef& object) {
            const QString name = tree.name(object).value_or(QString());
            return tree.role(object) == kRolePushButton && (name == QStringLiteral("Play") || name == QStringLiteral("Pause"));
        });
        return button ? tree.name(*button) : std::nullopt;
    };
    std::optional<QString> offers;
    const auto buttonEnd = Clock::now() + std::chrono::seconds(30);
    while (!(offers = playButtonSays()) && Clock::now() < buttonEnd) QThread::msleep(200);
    ASSERT_TRUE(offers) << "the play button tells a screen reader nothing";
    if (*offers == QStringLiteral("Play"))
        pressKey(*window, "space");
    std::optional<Shown> second;
    QImage secondGrab;
    const auto motionEnd = Clock::now() + std::chrono::seconds(120);
    while (!second && Clock::now() < motionEnd && player.running()) {
        QThread::msleep(200);
        secondGrab = grabWindow(*window);
        auto later = locatePicture(videoArea(secondGrab), kWidth, kHeight);
        if (later && later->frame > first->frame) second = later;
    }
    ASSERT_TRUE(second) << "the picture did not move on (still frame " << first->frame << ")";

    for (const auto* shown : {&*first, &*second}) {
        const QImage& grab = shown == &*first ? firstGrab : secondGrab;
        // Most of the picture is in view, and it is the frame ffmpeg decodes.
        EXPECT_GT(shown->endRow - shown->firstRow, shown->height * 3 / 4) << "frame " << shown->frame;
        EXPECT_LT(errorAgainstFfmpeg(videoArea(grab), *shown, movie, shown->frame), 4.0) << "frame " << shown->frame;
    }
    // The transport bar at the foot of the window, with its time display, moved with it.
    EXPECT_TRUE(barsDiffer(firstGrab, secondGrab,
                           firstGrab.height() - mediorb::HDPPlayerWindowController::kPlaybackControllerViewHeight));

    // Paused (space), the time display reads the source's timecode of the picture on screen,
    // later than it read at first, and the label's pixels on screen changed with it.
    pressKey(*window, "space");
    std::string stillText, expected;
    int stillFrame = -1, previousFrame = -2;
    bool readsTheShownFrame = false;
    const auto pauseEnd = Clock::now() + std::chrono::seconds(30);
    while (!readsTheShownFrame && Clock::now() < pauseEnd && player.running()) {
        QThread::msleep(250);
        const auto shown = locatePicture(videoArea(grabWindow(*window)), kWidth, kHeight);
        stillFrame = shown ? shown->frame : -1;
        stillText = spoken();
        expected = stillFrame >= 0 ? timecodeTextOfFrames(*start + stillFrame, movieCase.nominal, movieCase.dropFrame) : "";
        readsTheShownFrame = stillFrame >= 0 && stillFrame == previousFrame && stillText == expected;
        previousFrame = stillFrame;
    }
    EXPECT_TRUE(readsTheShownFrame) << "frame " << stillFrame << " on screen, the time display reads \"" << stillText
                                    << "\", not \"" << expected << "\"";
    EXPECT_GT(framesOfTimecodeText(stillText, movieCase.nominal, movieCase.dropFrame).value_or(-1), *firstFrames)
        << "the time display did not move on from \"" << firstText << "\"";
    const QImage stillLabel = labelPixels();
    ASSERT_FALSE(firstLabel.isNull());
    EXPECT_EQ(stillLabel.size(), firstLabel.size());
    EXPECT_NE(stillLabel, firstLabel) << "the label's pixels on screen did not change";
    EXPECT_TRUE(player.quit(*window));
}

// The pictures of a generated movie: width x height, frames at the rate.
tm::VideoOptions patternPicture(int width, int height, tm::Rational rate, int frames) {
    tm::VideoOptions picture;
    picture.width = width;
    picture.height = height;
    picture.frameRate = rate;
    picture.frameCount = frames;
    return picture;
}

bool processIsAlive(qint64 pid) { return pid > 0 && ::kill(pid_t(pid), 0) == 0; }

// Two files on the command line are a playlist: when the first has played to its end, a
// second player program takes the playlist and shows the next file, and the first ends.
TEST(PlayerProgramHandOff, TheNextEntryOfAPlaylistPlaysInASecondPlayerProgram) {
    mediorb::controllertests::ensureApplication();
    if (!onVirtualDisplay()) GTEST_SKIP() << "needs an X display (the test runs on a virtual one of its own)";
    testsupport::TemporaryFolder home("player-handoff");
    const auto first = mediorb::controllertests::writeControllerMovie(home / "first-entry.mov", true, 15, {30, 1});
    const auto second = mediorb::controllertests::writeControllerMovie(home / "second-entry.mov", true, 15, {30, 1});
    ASSERT_FALSE(first.empty());
    ASSERT_FALSE(second.empty());

    PlayerProgram player(home.path(), {QString::fromStdString(first.string()), QString::fromStdString(second.string())});
    const auto window = waitForWindow("first-entry", std::chrono::seconds(30));
    ASSERT_TRUE(window) << "the first entry never opened";
    pressKey(*window, "space");

    const auto next = waitForWindow("second-entry", std::chrono::seconds(60));
    ASSERT_TRUE(next) << "no player showed the second entry";
    const std::string nextPid = runTool("xdotool", {"getwindowpid", QString::fromStdString(next->id)});
    const qint64 handedTo = std::atoll(nextPid.c_str());
    EXPECT_GT(handedTo, 0);
    EXPECT_NE(handedTo, player.pid()) << "the second entry must play in another process";
    EXPECT_TRUE(player.endsWithin(15'000)) << "the first player did not end after the hand-off";

    // The second player ends as a person ends it.
    pressKey(*next, "ctrl+q");
    const auto deadline = Clock::now() + std::chrono::seconds(15);
    while (processIsAlive(handedTo) && Clock::now() < deadline) QThread::msleep(100);
    EXPECT_FALSE(processIsAlive(handedTo));
    if (processIsAlive(handedTo)) ::kill(pid_t(handedTo), SIGKILL);
}

// Paused, a person steps, goes to the first or last frame, and sees that frame at once: the
// picture on screen is the frame sought, as ffmpeg decodes it, within a second of the key
// (a release build takes about a tenth of that; the bound leaves room for a sanitizer build
// on a loaded machine), on the frame player's road (MPEG-4) and the platform's (QuickTime).
struct PausedSeekCase {
    const char* name;
    bool quickTime;
    int lastFrameCommandShows;  // the frame player's Last Frame goes ten frames before the end
};

class PlayerProgramPausedSeek : public ::testing::TestWithParam<PausedSeekCase> {};

TEST_P(PlayerProgramPausedSeek, ShowsTheFrameSoughtWithinASecond) {
    mediorb::controllertests::ensureApplication();
    if (!onVirtualDisplay()) GTEST_SKIP() << "needs an X display (the test runs on a virtual one of its own)";
    const PausedSeekCase seekCase = GetParam();
    constexpr int kWidth = 320, kHeight = 180, kFrames = 100;
    testsupport::TemporaryFolder home("player-paused-seek");
    const tm::VideoOptions picture = patternPicture(kWidth, kHeight, {25, 1}, kFrames);
    const std::string name = std::string("paused-seek") + (seekCase.quickTime ? ".mov" : ".mp4");
    const std::filesystem::path movie = home / name;
    ASSERT_TRUE(writePatternMovie(movie, seekCase.quickTime, picture));
    PlayerProgram player(home.path(), {QString::fromStdString(movie.string())});
    ASSERT_TRUE(player.running());
    const auto window = waitForWindow(name, std::chrono::seconds(60));
    ASSERT_TRUE(window) << "the player window never opened";
    const auto video = [&] { return videoArea(grabWindow(*window)); };
    const auto shownIn = [&](const QImage& grab) {
        const auto shown = locatePicture(grab, kWidth, kHeight);
        return shown ? shown->frame : -1;
    };
    const auto press = [&](const char* key) {
        pressKey(*window, key);
    };
    const auto untilShown = Clock::now() + std::chrono::seconds(30);
    while (shownIn(video()) < 0 && Clock::now() < untilShown) QThread::msleep(50);
    // Paused: a picture that moves on by itself is stopped first.
    const int first = shownIn(video());
    QThread::msleep(300);
    if (shownIn(video()) != first) press("space");
    QThread::msleep(300);
    ASSERT_GE(shownIn(video()), 0) << "the window shows no picture of the movie";

    const struct Step {
        const char* key;
        int frame;
    } steps[] = {{"End", seekCase.lastFrameCommandShows}, {"Left", seekCase.lastFrameCommandShows - 1},
                 {"Home", 0}, {"Right", 1}, {"Right", 2}, {"Left", 1}};
    int previous = shownIn(video());
    for (const Step& step : steps) {
        SCOPED_TRACE(step.key);
        ASSERT_NE(previous, step.frame) << "the window shows the frame sought before the key";
        const QImage before = video();
        // The screen is read back as fast as it goes; which frame each new picture shows is
        // worked out afterwards, so the reading takes nothing from the wait.
        std::vector<std::pair<double, QImage>> changes;
        const auto pressed = Clock::now();
        press(step.key);
        QImage last = before;
        // Until the picture has changed and then stayed for a while, or a generous time.
        auto lastChange = Clock::time_point{};
        while (Clock::now() - pressed < std::chrono::milliseconds(1500) &&
               (changes.empty() || Clock::now() - lastChange < std::chrono::milliseconds(300))) {
            QImage now = video();
            if (now != last) {
                lastChange = Clock::now();
                changes.emplace_back(std::chrono::duration<double>(lastChange - pressed).count(), now);
            }
            last = std::move(now);
        }
        std::optional<double> shownAfter;
        for (const auto& [seconds, grab] : changes)
            if (shownIn(grab) == step.frame) {
                shownAfter = seconds;
                break;
            }
        ASSERT_TRUE(shownAfter) << "frame " << step.frame << " never reached the screen (frame " << shownIn(last) << " shown)";
        EXPECT_LT(*shownAfter, 1.0) << "frame " << step.frame << " reached the screen " << *shownAfter << " s after the key";
        // And it stays, the frame ffmpeg decodes.
        const auto settled = locatePicture(last, kWidth, kHeight);
        ASSERT_TRUE(settled);
        EXPECT_EQ(settled->frame, step.frame);
        EXPECT_LT(errorAgainstFfmpeg(last, *settled, movie, step.frame), 4.0);
        previous = settled->frame;
    }
    EXPECT_TRUE(player.quit(*window));
}

// At every rate the time display names the frame on screen, at every point of a movie of
// some thousand frames: after End, after a click in the middle of the position bar, after
// playing and pausing, after a step on and a step back, the time text is the source's
// timecode (its start as ffprobe reads it, counted on frame by frame) of the frame the
// picture shows, and that picture is ffmpeg's decode of the frame. Frames counted at the
// whole rate (24, 30, 60 a second) drift from the picture by a frame every thousand.
struct TimeDisplayCase {
    const char* name;
    bool quickTime;
    tm::Rational rate;
    int nominal;  // frames a timecode second counts
    bool dropFrame;
    const char* start;
};

class PlayerProgramTimeDisplay : public ::testing::TestWithParam<TimeDisplayCase> {};

TEST_P(PlayerProgramTimeDisplay, NamesTheFrameOnScreenAfterEachMove) {
    mediorb::controllertests::ensureApplication();
    if (!onVirtualDisplay()) GTEST_SKIP() << "needs an X display (the test runs on a virtual one of its own)";
    const TimeDisplayCase c = GetParam();
    constexpr int kWidth = 320, kHeight = 180, kFrames = 2400;
    testsupport::TemporaryFolder home("player-time-display");
    const tm::VideoOptions picture = patternPicture(kWidth, kHeight, c.rate, kFrames);
    const std::string name = std::string(c.name) + (c.quickTime ? ".mov" : ".mp4");
    const std::filesystem::path movie = home / name;
    ASSERT_TRUE(writePatternMovie(movie, c.quickTime, picture, c.start, c.dropFrame));
    const auto start = framesOfTimecodeText(ffprobeTimecode(movie), c.nominal, c.dropFrame);
    ASSERT_TRUE(start) << "ffprobe reads no start timecode of that kind: \"" << ffprobeTimecode(movie) << "\"";

    std::filesystem::create_directories(home / "runtime");
    std::filesystem::permissions(home / "runtime", std::filesystem::perms::owner_all);
    accessibletests::PrivateSessionBus bus(QString::fromStdString((home / "runtime").string()));
    ASSERT_TRUE(bus.ready()) << "no accessibility bus (dbus-daemon and at-spi2-core's bus launcher are needed)";
    PlayerProgram player(home.path(), {QString::fromStdString(movie.string())}, bus.address());
    ASSERT_TRUE(player.running());
    const auto window = waitForWindow(name, std::chrono::seconds(60));
    ASSERT_TRUE(window) << "the player window never opened";
    const auto video = [&] { return videoArea(grabWindow(*window)); };
    const auto press = [&](const char* key) {
        pressKey(*window, key);
    };
    const auto shownIn = [&](const QImage& grab) {
        const auto shown = locatePicture(grab, kWidth, kHeight);
        return shown ? shown->frame : -1;
    };
    const auto untilShown = Clock::now() + std::chrono::seconds(60);
    while (shownIn(video()) < 0 && Clock::now() < untilShown) QThread::msleep(100);
    ASSERT_GE(shownIn(video()), 0) << "the window shows no picture of the movie";

    // The time display and the position bar as a screen reader finds them.
    const accessibletests::AccessibleTree tree(bus.accessibilityBus());
    const QRegularExpression timecodeText(QStringLiteral("^\\d\\d:\\d\\d:\\d\\d[:;]\\d\\d$"));
    std::optional<accessibletests::AccessibleRef> timeDisplay;
    std::optional<QRect> positionBar;
    const auto searchEnd = Clock::now() + std::chrono::seconds(30);
    while ((!timeDisplay || !positionBar) && Clock::now() < searchEnd) {
        if (const auto application = tree.application(QStringLiteral("Vistrel Player"))) {
            timeDisplay = tree.find(*application, [&](const accessibletests::AccessibleRef& object) {
                return tree.role(object) == accessibletests::kRoleLabel &&
                       timecodeText.match(tree.name(object).value_or(QString())).hasMatch();
            });
            // The position bar is the widest slider, above the trim bar that is as wide.
            tree.find(*application, [&](const accessibletests::AccessibleRef& object) {
                if (tree.role(object) != kRoleSlider) return false;
                const auto box = tree.extents(object);
                if (!box || box->isEmpty()) return false;
                if (!positionBar || box->width() > positionBar->width() ||
                    (box->width() == positionBar->width() && box->y() < positionBar->y()))
                    positionBar = *box;
                return false;
            });
        }
        if (!timeDisplay || !positionBar) QThread::msleep(200);
    }
    ASSERT_TRUE(timeDisplay) << "no label of the player's window reads a timecode to the accessibility service";
    ASSERT_TRUE(positionBar) << "the window has no position bar a screen reader finds";
    const auto spoken = [&] { return tree.name(*timeDisplay).value_or(QString()).toStdString(); };

    // Paused: a picture that moves on by itself is stopped first.
    const int first = shownIn(video());
    QThread::msleep(500);
    if (shownIn(video()) != first) press("space");

    // Reads the screen until the picture and the time text hold still, agree with each other
    // and name another frame than `before`; the frame they name.
    const auto settle = [&](const char* after, long before) -> std::optional<long> {
        std::string lastText;
        int lastShown = -2;
        std::string text;
        int shownFrame = -1;
        const auto deadline = Clock::now() + std::chrono::seconds(30);
        while (Clock::now() < deadline && player.running()) {
            QThread::msleep(200);
            const QImage grab = video();
            const auto shown = locatePicture(grab, kWidth, kHeight);
            shownFrame = shown ? shown->frame : -1;
            text = spoken();
            const auto counted = framesOfTimecodeText(text, c.nominal, c.dropFrame);
            const long frame = counted ? *counted - *start : -1;
            const bool steady = text == lastText && shownFrame == lastShown;
            lastText = text;
            lastShown = shownFrame;
            if (!shown || frame < 0 || frame == before || !steady) continue;
            if (frame % (1 << tm::kPatternFrameBits) != shownFrame) continue;
            EXPECT_LT(errorAgainstFfmpeg(grab, *shown, movie, int(frame)), 4.0) << after << ": frame " << frame;
            return frame;
        }
        ADD_FAILURE() << after << ": the picture shows frame " << shownFrame << " (of every "
                      << (1 << tm::kPatternFrameBits) << "), the time display reads \"" << text << "\"";
        return std::nullopt;
    };
    const long atStart = settle("at the start", -1).value_or(-1);

    press("End");
    const auto atEnd = settle("after End", atStart);
    ASSERT_TRUE(atEnd);
    // The platform player's End shows the last frame, the frame player's the tenth before the end.
    EXPECT_EQ(*atEnd, c.quickTime ? kFrames - 1 : kFrames - 10);

    runTool("xdotool", {"mousemove", "--sync", QString::number(positionBar->center().x()),
                        QString::number(positionBar->center().y()), "click", "1"});
    const auto inTheMiddle = settle("after a click in the middle of the position bar", *atEnd);
    ASSERT_TRUE(inTheMiddle);
    EXPECT_NEAR(double(*inTheMiddle), kFrames / 2.0, kFrames / 10.0);

    // Played for a moment and paused.
    press("space");
    QThread::msleep(1000);
    press("space");
    const auto played = settle("after playing and Space", *inTheMiddle);
    ASSERT_TRUE(played);
    EXPECT_GT(*played, *inTheMiddle);

    press("Right");
    const auto stepped = settle("after Right", *played);
    ASSERT_TRUE(stepped);
    EXPECT_EQ(*stepped, *played + 1);
    press("Left");
    const auto back = settle("after Left", *stepped);
    ASSERT_TRUE(back);
    EXPECT_EQ(*back, *played);
    EXPECT_TRUE(player.quit(*window));
}

INSTANTIATE_TEST_SUITE_P(Rates, PlayerProgramTimeDisplay,
                         ::testing::Values(TimeDisplayCase{"prores-23976", true, {24000, 1001}, 24, false, "01:00:00:00"},
                                           TimeDisplayCase{"h264-2997df", false, {30000, 1001}, 30, true, "01:00:00;00"},
                                           TimeDisplayCase{"h264-50", false, {50, 1}, 50, false, "10:00:00:00"},
                                           TimeDisplayCase{"prores-5994", true, {60000, 1001}, 60, false, "01:00:00:00"}),
                         [](const auto& info) {
                             std::string name = info.param.name;
                             for (char& ch : name)
                                 if (ch == '-') ch = '_';
                             return name;
                         });

// A DPX sequence of the pattern's frames 0 .. count - 1 whose headers say `rate` frames a
// second and start at the time code `timeCode` (SMPTE BCD). FFmpeg writes each frame
// (little-endian, with no room for the film and television headers); the 384 bytes of
// those headers are put in before the picture, as the public layout places them, and the
// offsets moved on.
bool writeRatedDpxSequence(const std::filesystem::path& folder, int count, float rate, std::uint32_t timeCode) {
    constexpr std::size_t kGenericEnd = 1664, kIndustrySize = 384;
    std::filesystem::create_directories(folder);
    const auto le32 = [](std::string& bytes, std::size_t at, std::uint32_t value) {
        for (int i = 0; i < 4; ++i) bytes[at + std::size_t(i)] = char(value >> (8 * i));
    };
    const auto at32 = [](const std::string& bytes, std::size_t at) {
        std::uint32_t value = 0;
        for (int i = 3; i >= 0; --i) value = (value << 8) | std::uint8_t(bytes[at + std::size_t(i)]);
        return value;
    };
    for (int i = 0; i < count; ++i) {
        const std::filesystem::path frame = folder / ("A001." + std::to_string(864000 + i) + ".dpx");
        tm::ImageOptions image;
        image.kind = tm::ImageKind::DPX;
        image.width = 320;
        image.height = 180;
        image.frameIndex = i;
        if (!tm::writeImageFrame(frame, image).ok()) return false;
        std::ifstream in(frame, std::ios::binary);
        std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        if (bytes.size() <= kGenericEnd || bytes.compare(0, 4, "XPDS") != 0 || at32(bytes, 4) != kGenericEnd) return false;
        bytes.insert(kGenericEnd, kIndustrySize, '\xff');
        le32(bytes, 4, kGenericEnd + kIndustrySize);      // image data offset
        le32(bytes, 16, std::uint32_t(bytes.size()));      // file size
        le32(bytes, 28, kIndustrySize);                    // industry header size
        le32(bytes, 808, kGenericEnd + kIndustrySize);    // the element's data offset
        le32(bytes, 1724, std::bit_cast<std::uint32_t>(rate));  // film header: frames a second
        le32(bytes, 1920, timeCode);                             // television header: time code
        le32(bytes, 1940, std::bit_cast<std::uint32_t>(rate));  // television header: frame rate
        std::ofstream(frame, std::ios::binary | std::ios::trunc) << bytes;
    }
    return true;
}

// A DPX sequence whose headers say 24 frames a second and start at 10:00:00:00 opens in the
// program's window with its first picture named by that time code; played, its pictures
// move on 24 a second by the wall clock, and paused, the time display names the picture on
// screen counted at 24 a second.
TEST(PlayerProgramSequence, ADpxSequencePlaysAtItsHeadersRateFromItsTimeCode) {
    mediorb::controllertests::ensureApplication();
    if (!onVirtualDisplay()) GTEST_SKIP() << "needs an X display (the test runs on a virtual one of its own)";
    constexpr int kWidth = 320, kHeight = 180, kFrames = 240;
    constexpr long kStart = 10L * 3600 * 24;  // 10:00:00:00 counted at 24 a second
    testsupport::TemporaryFolder home("player-dpx-rate");
    const std::filesystem::path clip = home / "dpx-at-24";
    ASSERT_TRUE(writeRatedDpxSequence(clip, kFrames, 24.0f, 0x10000000u));

    std::filesystem::create_directories(home / "runtime");
    std::filesystem::permissions(home / "runtime", std::filesystem::perms::owner_all);
    accessibletests::PrivateSessionBus bus(QString::fromStdString((home / "runtime").string()));
    ASSERT_TRUE(bus.ready()) << "no accessibility bus (dbus-daemon and at-spi2-core's bus launcher are needed)";
    PlayerProgram player(home.path(), {QString::fromStdString(clip.string())}, bus.address());
    ASSERT_TRUE(player.running());
    const auto window = waitForWindow("dpx-at-24", std::chrono::seconds(60));
    ASSERT_TRUE(window) << "the player window never opened";
    const auto shownFrame = [&]() -> int {
        const auto shown = locatePicture(videoArea(grabWindow(*window)), kWidth, kHeight);
        return shown ? shown->frame : -1;
    };

    const accessibletests::AccessibleTree tree(bus.accessibilityBus());
    const QRegularExpression timecodeText(QStringLiteral("^\\d\\d:\\d\\d:\\d\\d[:;]\\d\\d$"));
    std::optional<accessibletests::AccessibleRef> timeDisplay, playButton;
    const auto searchEnd = Clock::now() + std::chrono::seconds(30);
    while ((!timeDisplay || !playButton) && Clock::now() < searchEnd) {
        if (const auto application = tree.application(QStringLiteral("Vistrel Player"))) {
            timeDisplay = tree.find(*application, [&](const accessibletests::AccessibleRef& object) {
                return tree.role(object) == accessibletests::kRoleLabel &&
                       timecodeText.match(tree.name(object).value_or(QString())).hasMatch();
            });
            playButton = tree.find(*application, [&](const accessibletests::AccessibleRef& object) {
                const QString name = tree.name(object).value_or(QString());
                return tree.role(object) == kRolePushButton && (name == QStringLiteral("Play") || name == QStringLiteral("Pause"));
            });
        }
        if (!timeDisplay || !playButton) QThread::msleep(200);
    }
    ASSERT_TRUE(timeDisplay) << "no label of the player's window reads a timecode to the accessibility service";
    ASSERT_TRUE(playButton) << "the play button tells a screen reader nothing";
    const auto spoken = [&] { return tree.name(*timeDisplay).value_or(QString()).toStdString(); };
    const auto playing = [&] { return tree.name(*playButton).value_or(QString()) == QStringLiteral("Pause"); };
    // Space until the play button says the player plays (or pauses), within a bound.
    const auto playOrPause = [&](bool play) {
        const auto end = Clock::now() + std::chrono::seconds(30);
        while (playing() != play && Clock::now() < end) {
            pressKey(*window, "space");
            for (int i = 0; i < 20 && playing() != play; ++i) QThread::msleep(100);
        }
        return playing() == play;
    };
    // Reads the screen and the display until both hold still; the text and the frame shown.
    const auto settled = [&](const std::function<bool(const std::string&, int)>& wanted) {
        std::string text, lastText;
        int frame = -1, lastFrame = -2;
        const auto end = Clock::now() + std::chrono::seconds(30);
        while (Clock::now() < end && player.running()) {
            text = spoken();
            frame = shownFrame();
            if (text == lastText && frame == lastFrame && wanted(text, frame)) break;
            lastText = text;
            lastFrame = frame;
            QThread::msleep(200);
        }
        return std::pair{text, frame};
    };

    ASSERT_TRUE(playOrPause(false)) << "the player does not pause";
    pressKey(*window, "Home");
    const auto [startText, startFrame] = settled([](const std::string& text, int frame) {
        return text == "10:00:00:00" && frame == 0;
    });
    EXPECT_EQ(startText, "10:00:00:00") << "the first picture is not named by the headers' time code";
    EXPECT_EQ(startFrame, 0);

    // Played, the picture moves on at the headers' rate: the frames it advanced over some
    // seconds against the wall clock's.
    // Each look's frame was on screen at some time between the grab's start and end (a
    // loaded machine takes long over a grab): the rate lies between the frames over the
    // longest and over the shortest span the two looks allow.
    struct Look {
        int frame = -1;
        Clock::time_point before, after;
    };
    const auto look = [&] {
        Look seen;
        seen.before = Clock::now();
        const QImage grab = videoArea(grabWindow(*window));
        seen.after = Clock::now();
        const auto shown = locatePicture(grab, kWidth, kHeight);
        seen.frame = shown ? shown->frame : -1;
        return seen;
    };
    // The interval measured, not a wait for something to happen: up to 4 s, ending three
    // seconds of frames before the last. A loaded machine can stall a look for longer than
    // that; where the last look found the sequence at its end, the rate is not known and
    // the interval is measured again from the first frame.
    std::optional<std::pair<double, double>> rate;  // the slowest and fastest rates the looks allow
    double framesMeasured = 0;
    for (int attempt = 0; attempt < 3 && !rate; ++attempt) {
        if (attempt > 0) {
            ASSERT_TRUE(playOrPause(false)) << "the player does not pause";
            pressKey(*window, "Home");
            const auto [text, frame] = settled([](const std::string&, int frame) { return frame == 0; });
            ASSERT_EQ(frame, 0) << "Home did not show the first picture";
        }
        ASSERT_TRUE(playOrPause(true)) << "the player does not play";
        Look from;
        const auto movingEnd = Clock::now() + std::chrono::seconds(30);
        while (Clock::now() < movingEnd && (from = look()).frame < 12) QThread::msleep(20);
        ASSERT_GE(from.frame, 12) << "the picture did not move on";
        const double secondsLeft = (kFrames - 72 - from.frame) / 24.0;
        if (secondsLeft < 2.0) continue;  // the first look came too near the end to measure
        QThread::msleep(static_cast<unsigned long>(1000 * std::min(4.0, secondsLeft)));
        const Look to = look();
        ASSERT_GT(to.frame, from.frame) << "frame " << to.frame << " on screen after frame " << from.frame;
        if (to.frame >= kFrames - 1) continue;  // the sequence ended inside the interval
        framesMeasured = to.frame - from.frame;
        rate = std::pair{framesMeasured / std::chrono::duration<double>(to.after - from.before).count(),
                         framesMeasured / std::chrono::duration<double>(to.before - from.after).count()};
    }
    ASSERT_TRUE(rate) << "in three tries the sequence never played an interval that ended before its last frame";
    const auto [slowest, fastest] = *rate;
    EXPECT_GE(24.0, slowest - 1.0) << framesMeasured << " frames shown: " << slowest << " to " << fastest << " a second";
    EXPECT_LE(24.0, fastest + 1.0) << framesMeasured << " frames shown: " << slowest << " to " << fastest << " a second";

    // Paused, the display names the picture on screen, counted at 24 a second.
    ASSERT_TRUE(playOrPause(false)) << "the player does not pause";
    const auto names = [&](const std::string& text, int frame) {
        const auto counted = framesOfTimecodeText(text, 24, false);
        return counted && frame >= 0 && *counted - kStart == frame;
    };
    const auto [pausedText, pausedFrame] = settled(names);
    EXPECT_TRUE(names(pausedText, pausedFrame)) << "frame " << pausedFrame << " on screen, the display reads \"" << pausedText
                                                << "\"";
    EXPECT_TRUE(player.quit(*window));
}

// The peak signal-to-noise ratio, in dB, of the rows [first, end) of two RGB24 pictures
// `width` wide (picture b's rows counted from `bTop`).
double psnrOfRows(const QImage& a, const std::vector<std::uint8_t>& b, int width, int first, int end, int bTop) {
    double squares = 0;
    std::size_t count = 0;
    for (int y = first; y < end; ++y) {
        const std::uint8_t* row = a.constScanLine(y);
        const std::uint8_t* other = b.data() + std::size_t(y - bTop) * std::size_t(width) * 3;
        for (int i = 0; i < width * 3; ++i) squares += double(row[i] - other[i]) * double(row[i] - other[i]);
        count += std::size_t(width) * 3;
    }
    if (!count) return 0;
    return squares == 0 ? 99.0 : 10.0 * std::log10(255.0 * 255.0 * double(count) / squares);
}

// A 64x36 TIFF sequence, drawn enlarged in the program's window, is the picture FFmpeg decodes
// scaled to the size drawn: no further from FFmpeg's bilinear scaling of it, by PSNR, than
// 2 dB below FFmpeg's bicubic scaling is (a picture decoded reduced and enlarged again is
// far blurrier).
TEST(PlayerProgramSequence, ATiffSequenceShowsItsPicturesAtTheirOwnSharpness) {
    mediorb::controllertests::ensureApplication();
    if (!onVirtualDisplay()) GTEST_SKIP() << "needs an X display (the test runs on a virtual one of its own)";
    constexpr int kWidth = 64, kHeight = 36;
    testsupport::TemporaryFolder home("player-tiff-sharpness");
    const std::filesystem::path clip = home / "tiff-64x36";
    std::filesystem::create_directories(clip);
    for (int i = 0; i < 96; ++i) {
        tm::ImageOptions image;
        image.kind = tm::ImageKind::TIFF;
        image.width = kWidth;
        image.height = kHeight;
        image.frameIndex = i;
        ASSERT_TRUE(tm::writeImageFrame(clip / ("A001." + std::to_string(1000 + i) + ".tif"), image).ok());
    }
    PlayerProgram player(home.path(), {QString::fromStdString(clip.string())});
    ASSERT_TRUE(player.running());
    const auto window = waitForWindow("tiff-64x36", std::chrono::seconds(60));
    ASSERT_TRUE(window) << "the player window never opened";
    const auto shownIn = [&](const QImage& grab) { return locatePicture(grab, kWidth, kHeight); };
    const auto untilShown = Clock::now() + std::chrono::seconds(30);
    while (!shownIn(videoArea(grabWindow(*window))) && Clock::now() < untilShown) QThread::msleep(100);
    // Paused: a picture that moves on by itself is stopped first.
    const auto first = shownIn(videoArea(grabWindow(*window)));
    ASSERT_TRUE(first) << "the window shows no picture of the sequence";
    QThread::msleep(300);
    const auto later = shownIn(videoArea(grabWindow(*window)));
    if (!later || later->frame != first->frame) pressKey(*window, "space");
    // Until two grabs in a row show the same picture.
    QImage grab, previous;
    std::optional<Shown> shown;
    const auto untilStill = Clock::now() + std::chrono::seconds(30);
    while (Clock::now() < untilStill) {
        QThread::msleep(300);
        grab = videoArea(grabWindow(*window));
        shown = shownIn(grab);
        if (shown && grab == previous) break;
        previous = grab;
    }
    ASSERT_TRUE(shown && grab == previous) << "the picture does not hold still";
    ASSERT_GT(shown->endRow - shown->firstRow, shown->height * 3 / 4);
    // The columns of the picture (the window may show black beside it).
    grab = pictureColumnsOf(grab, *shown);
    const std::filesystem::path file = clip / ("A001." + std::to_string(1000 + shown->frame) + ".tif");
    const auto bilinear = ffmpegFrame(file, 0, grab.width(), shown->height, "bilinear");
    const auto bicubic = ffmpegFrame(file, 0, grab.width(), shown->height, "bicubic");
    ASSERT_FALSE(bilinear.empty());
    ASSERT_FALSE(bicubic.empty());
    QImage bicubicImage(bicubic.data(), grab.width(), shown->height, grab.width() * 3, QImage::Format_RGB888);
    // The reference picture's rows as the window's: the rows shown, counted from the picture's top.
    QImage placed(grab.width(), grab.height(), QImage::Format_RGB888);
    placed.fill(Qt::black);
    for (int y = shown->firstRow; y < shown->endRow; ++y)
        std::memcpy(placed.scanLine(y), bicubicImage.constScanLine(y - shown->top), std::size_t(grab.width()) * 3);
    const double onScreen = psnrOfRows(grab, bilinear, grab.width(), shown->firstRow, shown->endRow, shown->top);
    const double scalers = psnrOfRows(placed, bilinear, grab.width(), shown->firstRow, shown->endRow, shown->top);
    EXPECT_GE(onScreen, scalers - 2.0) << "on screen " << onScreen << " dB from FFmpeg's bilinear scaling, its bicubic "
                                       << scalers << " dB (the picture drawn " << grab.width() << "x" << shown->height << ")";
    EXPECT_TRUE(player.quit(*window));
}

// Started with nothing named, the program asks for a file; the file chosen opens in its
// window (loading runs in the background, and the program waits for it).
TEST(PlayerProgramStart, AFileChosenInTheOpenPanelOpensInTheWindow) {
    mediorb::controllertests::ensureApplication();
    if (!onVirtualDisplay()) GTEST_SKIP() << "needs an X display (the test runs on a virtual one of its own)";
    testsupport::TemporaryFolder home("player-open-panel");
    const tm::VideoOptions picture = patternPicture(320, 180, {25, 1}, 25);
    const std::filesystem::path movie = home / "chosen-in-panel.mp4";
    ASSERT_TRUE(writePatternMovie(movie, false, picture));
    PlayerProgram player(home.path(), {});
    ASSERT_TRUE(player.running());
    const auto panel = waitForWindow("Select a video file", std::chrono::seconds(60));
    ASSERT_TRUE(panel) << "no open panel";
    // A person types the file's path into the panel's name field and presses Return.
    runTool("xdotool", {"windowfocus", "--sync", QString::fromStdString(panel->id), "type", "--delay", "20",
                        QString::fromStdString(movie.string())});
    pressKey(*panel, "Return");
    const auto window = waitForWindow("chosen-in-panel", std::chrono::seconds(60));
    ASSERT_TRUE(window) << "the file chosen did not open (the program " << (player.running() ? "runs" : "ended") << ")";
    EXPECT_TRUE(player.running());
    const auto untilShown = Clock::now() + std::chrono::seconds(30);
    std::optional<Shown> shown;
    while (!shown && Clock::now() < untilShown) {
        shown = locatePicture(videoArea(grabWindow(*window)), 320, 180);
        if (!shown) QThread::msleep(100);
    }
    EXPECT_TRUE(shown) << "the window shows no picture of the file chosen";
    EXPECT_TRUE(player.quit(*window));
}

// A file that cannot be played, opened with no window to go back to, ends the program with
// the reason on its standard error and a failing status: no process is left without a window.
TEST(PlayerProgramStart, AFileThatCannotBePlayedEndsTheProgramSayingWhy) {
    mediorb::controllertests::ensureApplication();
    if (!onVirtualDisplay()) GTEST_SKIP() << "needs an X display (the test runs on a virtual one of its own)";
    testsupport::TemporaryFolder home("player-failed-load");
    const std::filesystem::path notAMovie = home / "not-a-movie.mov";
    {
        std::ofstream out(notAMovie, std::ios::binary);
        for (int i = 0; i < 4096; ++i) out.put(char(i * 37));
    }
    PlayerProgram player(home.path(), {QString::fromStdString(notAMovie.string())}, {}, true);
    ASSERT_TRUE(player.endedWithin(60'000)) << "the program still runs, with no window";
    EXPECT_NE(player.exitCode(), 0);
    EXPECT_NE(player.errors().find("Could not play"), std::string::npos);
}

// The frame window's sizes, chosen with their keys as a person does, show the whole picture
// with its proportions: Ctrl+2 (half size) puts a 1920x1080 movie in a 960x540 window, whose
// video area is wider than the picture, and the picture is 16:9 in its middle, black beside
// it; so it is at Ctrl+3 (fit to the screen) and Ctrl+1 (actual size, the screen's fit
// here). The picture is read back from the screen and compared with ffmpeg's decode.
TEST(PlayerProgramSizes, EverySizeKeyShowsTheWholePictureWithItsProportions) {
    mediorb::controllertests::ensureApplication();
    if (!onVirtualDisplay()) GTEST_SKIP() << "needs an X display (the test runs on a virtual one of its own)";
    constexpr int kWidth = 1920, kHeight = 1080;
    testsupport::TemporaryFolder home("player-sizes");
    const std::filesystem::path movie = home / "sizes.mp4";
    ASSERT_TRUE(writePatternMovie(movie, false, patternPicture(kWidth, kHeight, {25, 1}, 10)));
    PlayerProgram player(home.path(), {QString::fromStdString(movie.string())});
    ASSERT_TRUE(player.running());
    auto window = waitForWindow("sizes.mp4", std::chrono::seconds(60));
    ASSERT_TRUE(window) << "the player window never opened";
    std::optional<WindowGeometry> previous;
    for (const char* key : {"ctrl+2", "ctrl+3", "ctrl+2", "ctrl+1"}) {
        SCOPED_TRACE(key);
        pressKey(*window, key);
        // The window takes its new size (half size: 960 x 540), then the picture holds still.
        const auto until = Clock::now() + std::chrono::seconds(20);
        std::optional<Shown> shown;
        QImage grab, last;
        while (Clock::now() < until) {
            QThread::msleep(200);
            if (const auto now = findWindow("sizes.mp4")) window = now;
            const bool sized = std::string(key) == "ctrl+2" ? window->width == 960 && window->height == 540
                                                            : window->width != 960;
            if (!sized) continue;
            grab = videoArea(grabWindow(*window));
            shown = locatePicture(grab, kWidth, kHeight);
            if (shown && grab == last) break;
            last = grab;
        }
        ASSERT_TRUE(shown && grab == last) << "no still picture in a " << window->width << " x " << window->height
                                           << " window";
        // As wide as the rows that show it are high, at 16:9 (within a pixel or two: the rows at
        // the picture's edges may be read as not agreeing with the pattern), centred.
        const int rows = shown->endRow - shown->firstRow;
        EXPECT_LE(std::abs(shown->width * 9.0 / 16.0 - rows), 2.0)
            << shown->width << " x " << rows << " in a " << window->width << " x " << window->height << " window";
        EXPECT_LE(std::abs(shown->left - (grab.width() - shown->left - shown->width)), 1);
        EXPECT_LT(errorAgainstFfmpeg(grab, *shown, movie, shown->frame), 4.0) << "frame " << shown->frame;
    }
    EXPECT_TRUE(player.quit(*window));
}

// Quitting while a file opened into the window still loads: the load reads the file on
// another thread, and the program waits for it (the objects it uses go as the program
// ends) before it ends well. The file is a named pipe, so the load is still reading when
// the person quits: the program must still be there to take the file's bytes after the
// Quit, and end with status 0 and no failure on its standard error, every time.
TEST(PlayerProgramStart, QuittingWhileAFileStillLoadsWaitsForTheLoadAndEndsWell) {
    mediorb::controllertests::ensureApplication();
    if (!onVirtualDisplay()) GTEST_SKIP() << "needs an X display (the test runs on a virtual one of its own)";
    testsupport::TemporaryFolder home("player-quit-loading");
    const tm::VideoOptions picture = patternPicture(320, 180, {25, 1}, 25);
    const std::filesystem::path shown = home / "shown-first.mp4";
    const std::filesystem::path fed = home / "fed-later.mov";
    ASSERT_TRUE(writePatternMovie(shown, false, picture));
    ASSERT_TRUE(writePatternMovie(fed, true, picture));
    std::string bytes;
    {
        std::ifstream in(fed, std::ios::binary);
        bytes.assign(std::istreambuf_iterator<char>(in), {});
    }
    ASSERT_FALSE(bytes.empty());
    // A reader that goes while the pipe is written to must not end the test.
    struct sigaction ignore {}, previous{};
    ignore.sa_handler = SIG_IGN;
    ::sigaction(SIGPIPE, &ignore, &previous);

    for (int run = 1; run <= 4; ++run) {
        SCOPED_TRACE(run);
        const std::filesystem::path pipe = home / ("still-loading-" + std::to_string(run) + ".mov");
        ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
        PlayerProgram player(home / ("run-" + std::to_string(run)), {QString::fromStdString(shown.string())}, {}, true);
        ASSERT_TRUE(player.running());
        const auto window = waitForWindow("shown-first", std::chrono::seconds(60));
        ASSERT_TRUE(window) << "the first file did not open";
        pressKey(*window, "ctrl+o");
        const auto panel = waitForWindow("Select a video file", std::chrono::seconds(60));
        ASSERT_TRUE(panel) << "no open panel";
        runTool("xdotool", {"windowfocus", "--sync", QString::fromStdString(panel->id), "type", "--delay", "10",
                            QString::fromStdString(pipe.string())});
        pressKey(*panel, "Return");
        // The panel has handed the file on (it loads from here) once it has gone.
        const auto untilClosed = Clock::now() + std::chrono::seconds(30);
        while (findWindow("Select a video file") && Clock::now() < untilClosed) QThread::msleep(50);
        ASSERT_FALSE(findWindow("Select a video file")) << "the open panel did not close";
        // The load reads the first part of the file, and waits for the rest.
        const std::size_t firstPart = std::min<std::size_t>(4096, bytes.size() / 2);
        int fd = -1;
        const auto untilOpened = Clock::now() + std::chrono::seconds(30);
        while ((fd = ::open(pipe.c_str(), O_WRONLY | O_NONBLOCK)) < 0 && player.running() && Clock::now() < untilOpened)
            player.endedWithin(20);  // no reader yet
        ASSERT_GE(fd, 0) << "the load never opened the file";
        const auto unread = [&] {
            int left = 0;
            return ::ioctl(fd, FIONREAD, &left) == 0 ? left : -1;
        };
        // Writes bytes and waits until the readers have taken them, or the last has gone;
        // how many they took.
        const auto feed = [&](const char* data, std::size_t size) -> std::size_t {
            std::size_t written = 0;
            const auto until = Clock::now() + std::chrono::seconds(30);
            while (Clock::now() < until && (written < size || unread() > 0)) {
                if (written < size) {
                    const ssize_t n = ::write(fd, data + written, size - written);
                    if (n > 0) written += std::size_t(n);
                    else if (n < 0 && errno != EAGAIN) break;  // no reader any more
                }
                pollfd ready{fd, POLLOUT, 0};
                ::poll(&ready, 1, 20);
                if (ready.revents & POLLERR) break;
            }
            const int left = unread();
            return left >= 0 && std::size_t(left) <= written ? written - std::size_t(left) : 0;
        };
        ASSERT_EQ(feed(bytes.data(), firstPart), firstPart) << "the load did not read the file";
        pressKey(*window, "ctrl+q");
        // Quitting, the windows go at once; the load is still reading then, and the program
        // lets it read on before it ends.
        const auto untilHidden = Clock::now() + std::chrono::seconds(30);
        while (findWindow("shown-first") && Clock::now() < untilHidden) QThread::msleep(50);
        EXPECT_FALSE(findWindow("shown-first")) << "the window stayed after Quit";
        EXPECT_GT(feed(bytes.data() + firstPart, bytes.size() - firstPart), 0u)
            << "the program ended while its load was still reading the file, without waiting for it";
        ::close(fd);
        EXPECT_TRUE(player.endsWithin(20'000)) << "the program did not end well after Quit (status " << player.exitCode() << ")";
        const std::string errors = player.errors();
        for (const char* failure : {"threw", "Segmentation", "Aborted", "terminate called", "AddressSanitizer"})
            EXPECT_EQ(errors.find(failure), std::string::npos) << failure << " in: " << errors;
    }
    ::sigaction(SIGPIPE, &previous, nullptr);
}

INSTANTIATE_TEST_SUITE_P(Roads, PlayerProgramPausedSeek,
                         ::testing::Values(PausedSeekCase{"FramePlayer", false, 90}, PausedSeekCase{"PlatformPath", true, 99}),
                         [](const auto& info) { return std::string(info.param.name); });

INSTANTIATE_TEST_SUITE_P(Movies, PlayerProgramTest,
                         ::testing::Values(MovieCase{"prores-23976.mov", true, {24000, 1001}, 24, false},
                                           MovieCase{"h264-2997.mp4", false, {30000, 1001}, 30, true}),
                         [](const auto& info) { return std::string(info.param.quickTime ? "ProRes" : "H264"); });

}  // namespace
