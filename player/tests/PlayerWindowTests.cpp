// The player program's window on a display of its own, read back from the screen: its time
// display names the picture on screen by the source's timecode and moves on with it, and a
// second folder opened into an open frame window shows that folder's pictures.

#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QGuiApplication>
#include <QLabel>
#include <QProcess>
#include <QWidget>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstring>
#include <vector>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "ControllerTestSupport.hpp"
#include "PlayerApplication.hpp"
#include "PlayerMenus.hpp"
#include "ScreenPictures.hpp"
#include "TimecodeTexts.hpp"
#include "controller/HDPPlayerWindowController.hpp"
#include "mediorb/testmedia/MediaGenerator.hpp"
#include "playback/AVPCompositionPlayer.hpp"
#include "playback/AVPImageVolumeServicesProvider.hpp"
#include "testsupport/TemporaryFolder.hpp"
#include "view/AVPOpenGLView.hpp"

namespace {

namespace fs = std::filesystem;
namespace tm = mediorb::testmedia;
using mediorb::controllertests::runUntil;
using namespace vistrel::screentests;
using namespace vistrel::timecodetests;

bool onVirtualDisplay() { return std::getenv("DISPLAY") != nullptr && QGuiApplication::platformName() == "xcb"; }

// The mean absolute difference, per channel, between the picture (source rows from `from`
// on) and the reference (a whole source-sized RGB24 picture), over the pixels whose
// neighbours within 4 pixels in the reference are all of their colour.
double errorInsideBlocks(const QImage& picture, const std::vector<std::uint8_t>& reference, int from) {
    constexpr int kWidth = 320, kHeight = 180, kMargin = 4;
    const auto at = [&](int x, int y) { return reference.data() + (std::size_t(y) * kWidth + x) * 3; };
    double total = 0;
    std::size_t count = 0;
    for (int y = 0; y < picture.height(); ++y) {
        const int sy = y + from;
        if (sy < kMargin || sy >= kHeight - kMargin) continue;
        const std::uint8_t* row = picture.constScanLine(y);
        for (int x = kMargin; x < kWidth - kMargin; ++x) {
            bool flat = true;
            for (int dy = -kMargin; dy <= kMargin && flat; ++dy)
                for (int dx = -kMargin; dx <= kMargin && flat; ++dx)
                    flat = std::memcmp(at(x + dx, sy + dy), at(x, sy), 3) == 0;
            if (!flat) continue;
            for (int c = 0; c < 3; ++c) total += std::abs(int(row[3 * x + c]) - int(at(x, sy)[c]));
            count += 3;
        }
    }
    return count > std::size_t(kWidth * 3 * 20) ? total / double(count) : 1e9;
}

class PlayerWindow : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        mediorb::controllertests::ensureApplication();
        mediorb::registerPlaybackServices();
    }
    void SetUp() override {
        if (!onVirtualDisplay()) GTEST_SKIP() << "needs an X display (the test runs on a virtual one of its own)";
        player_ = std::make_unique<vistrel::PlayerApplication>(*qApp);
        controller_ = player_->controller();
        controller_->setAlertPresenter([this](const std::string& message, const std::string& information, const std::string&) {
            alerts_ += message + " (" + information + ") ";
        });
    }
    void TearDown() override {
        if (!player_) return;
        if (QWidget* window = controller_->activeWindow(); window && window->isVisible()) window->close();
        runUntil([&] { return !controller_->compositionPlayer(); }, std::chrono::seconds(10));
        player_.reset();
    }

    mediorb::AVPCompositionPlayer::PlayerRef video() const {
        const auto composition = controller_->compositionPlayer();
        return composition ? composition->videoPlayer() : nullptr;
    }
    // The pattern frame the window's video view shows on screen, -1 for none.
    int shownFrameOf(bool quickTime, int width, int height) const {
        const QWidget* view = quickTime ? controller_->avPlayerView() : controller_->openGLView();
        const auto shown = view ? locatePicture(grabFromScreen(*view), width, height) : std::nullopt;
        return shown ? shown->frame : -1;
    }
    // Seeks the window's player, sound along, and waits for the seek to end.
    bool seek(double seconds) {
        std::atomic<bool> done{false};
        controller_->compositionPlayer()->updatePlaybackLocationToTimeStamp(seconds, true, [&done](bool) { done = true; });
        return runUntil([&] { return done.load(); }, std::chrono::seconds(20));
    }
    // Opens the path and waits for its window.
    bool open(const fs::path& path) {
        const auto before = controller_->compositionPlayer();
        player_->openPath(path);
        return runUntil([&] {
            return controller_->compositionPlayer() != before && video() && controller_->activeWindow() &&
                   controller_->activeWindow()->isVisible() && video()->playbackDuration() > 0;
        }, std::chrono::seconds(30));
    }

    testsupport::TemporaryFolder folder_{"player-window"};
    std::unique_ptr<vistrel::PlayerApplication> player_;
    std::shared_ptr<mediorb::HDPPlayerWindowController> controller_;
    std::string alerts_;
};

// The time display shows the timecode of the picture on screen: the source's start timecode
// (as ffprobe reads it) plus the frame's place, before, during and after playing. A QuickTime
// movie plays on the platform path, an MPEG-4 movie on the frame player's.
struct TimecodeCase {
    const char* name;
    bool quickTime;
};

class PlayerTimeDisplay : public PlayerWindow, public ::testing::WithParamInterface<TimecodeCase> {};

TEST_P(PlayerTimeDisplay, ReadsTheSourcesTimecodeAndMovesOnWithThePicture) {
    constexpr int kFps = 25, kWidth = 320, kHeight = 180;
    tm::VideoOptions video;
    video.width = kWidth;
    video.height = kHeight;
    video.frameRate = {kFps, 1};
    video.frameCount = 100;
    const fs::path movie = folder_ / (GetParam().quickTime ? "timecode.mov" : "timecode.mp4");
    ASSERT_TRUE(writePatternMovie(movie, GetParam().quickTime, video, "10:00:00:00"));
    const auto start = framesOfTimecodeText(ffprobeTimecode(movie), kFps, false);
    ASSERT_TRUE(start) << "ffprobe reads no start timecode";

    ASSERT_TRUE(open(movie)) << alerts_;
    QLabel* label = controller_->timeStampLabel();
    ASSERT_TRUE(label);
    EXPECT_TRUE(label->isVisible());
    EXPECT_EQ(controller_->popUpTimestamp()->currentText().toStdString(), "Timecode");
    const auto text = [&] { return label->text().toStdString(); };
    // What the label says names the frame shown in the window.
    const auto shownFrame = [&]() -> std::optional<int> {
        const QWidget* view = GetParam().quickTime ? controller_->avPlayerView() : controller_->openGLView();
        if (!view) return std::nullopt;
        const auto shown = locatePicture(grabFromScreen(*view), kWidth, kHeight);
        return shown ? std::optional<int>(shown->frame) : std::nullopt;
    };
    const auto labelNamesTheShownFrame = [&] {
        const auto frame = shownFrame();
        return frame && text() == timecodeTextOfFrames(*start + *frame, kFps, false) && text() == controller_->frameTimeStampValue();
    };
    EXPECT_TRUE(runUntil(labelNamesTheShownFrame, std::chrono::seconds(10)))
        << "before playing the display reads \"" << text() << "\" with frame " << shownFrame().value_or(-1) << " shown";
    const std::string before = text();

    controller_->playPausePushed();
    EXPECT_TRUE(runUntil([&] {
        const auto now = framesOfTimecodeText(text(), kFps, false);
        return now && *now > *start + 5;
    }, std::chrono::seconds(20))) << "the display did not move on from \"" << before << "\"";
    controller_->playPausePushed();
    ASSERT_TRUE(controller_->compositionPlayer()->pauseRendering());
    EXPECT_TRUE(runUntil(labelNamesTheShownFrame, std::chrono::seconds(10)))
        << "paused, the display reads \"" << text() << "\" with frame " << shownFrame().value_or(-1) << " shown";
    EXPECT_GT(framesOfTimecodeText(text(), kFps, false).value_or(0), *start + 5);
}

INSTANTIATE_TEST_SUITE_P(Paths, PlayerTimeDisplay,
                         ::testing::Values(TimecodeCase{"PlatformPath", true}, TimecodeCase{"FramePlayer", false}),
                         [](const auto& info) { return std::string(info.param.name); });

// A sequence of pictures of the pattern's frames first .. first + 95.
fs::path writeTiffSequence(const fs::path& folder, int first) {
    fs::create_directories(folder);
    for (int i = 0; i < 96; ++i) {
        tm::ImageOptions image;
        image.kind = tm::ImageKind::TIFF;
        image.width = 320;
        image.height = 180;
        image.frameIndex = first + i;
        if (!tm::writeImageFrame(folder / ("A001." + std::to_string(1000 + i) + ".tif"), image).ok()) return {};
    }
    return folder;
}

// A second folder opened while the frame window shows the first: the window shows the second
// folder's pictures, as ffmpeg decodes them.
TEST_F(PlayerWindow, ASecondFolderOpenedIntoTheOpenFrameWindowShowsItsPictures) {
    constexpr int kSecondFirst = 128;
    const fs::path first = writeTiffSequence(folder_ / "first", 0);
    const fs::path second = writeTiffSequence(folder_ / "second", kSecondFirst);
    ASSERT_FALSE(first.empty());
    ASSERT_FALSE(second.empty());

    std::optional<Shown> shown;
    QImage grab;
    const auto showsFrameIn = [&](int from, int to) {
        const QWidget* view = controller_->openGLView();
        if (!view) return false;
        grab = grabFromScreen(*view);
        shown = locatePicture(grab, 320, 180);
        return shown && shown->frame >= from && shown->frame < to;
    };
    ASSERT_TRUE(open(first)) << alerts_;
    ASSERT_TRUE(runUntil([&] { return showsFrameIn(0, 96); }, std::chrono::seconds(20))) << "the first folder shows no picture";
    QWidget* window = controller_->activeWindow();

    ASSERT_TRUE(open(second)) << alerts_;
    EXPECT_EQ(controller_->activeWindow(), window) << "the second folder opened another window";
    ASSERT_TRUE(runUntil([&] { return showsFrameIn(kSecondFirst, kSecondFirst + 96); }, std::chrono::seconds(20)))
        << "the second folder shows no picture (frame " << (shown ? shown->frame : -1) << " on screen)";
    EXPECT_GT(shown->endRow - shown->firstRow, shown->height * 3 / 4);
    const fs::path file = second / ("A001." + std::to_string(1000 + shown->frame - kSecondFirst) + ".tif");
    // URL loads decode a reduced picture, which the window draws enlarged: compared at the
    // source's size, away from the edges of the pattern's blocks, which that softens.
    const int from = int(std::ceil(double(shown->firstRow - shown->top) * 180 / shown->height));
    const int to = int(std::floor(double(shown->endRow - shown->top) * 180 / shown->height));
    ASSERT_GT(to - from, 90);
    const int rowOf = shown->top + int(std::lround(double(from) * shown->height / 180));
    const int rows = int(std::lround(double(to - from) * shown->height / 180));
    const QImage picture = grab.copy(shown->left, rowOf, shown->width, rows)
                               .scaled(320, to - from, Qt::IgnoreAspectRatio, Qt::SmoothTransformation)
                               .convertToFormat(QImage::Format_RGB888);
    const auto reference = ffmpegFrame(file, 0, 320, 180);
    ASSERT_EQ(reference.size(), std::size_t(320 * 180 * 3));
    EXPECT_LT(errorInsideBlocks(picture, reference, from), 4.0) << "frame " << shown->frame;

    // And it plays on from there.
    const int still = shown->frame;
    controller_->playPausePushed();
    EXPECT_TRUE(runUntil([&] { return showsFrameIn(still + 1, kSecondFirst + 96); }, std::chrono::seconds(20)))
        << "the second folder does not play";
}

// The smallest rectangle of the grab holding every pixel that is not black: the picture
// between the view's black bars.
QRect litBox(const QImage& grab) {
    QRect box;
    for (int y = 0; y < grab.height(); ++y) {
        const std::uint8_t* row = grab.constScanLine(y);
        int first = -1, last = -1;
        for (int x = 0; x < grab.width(); ++x) {
            if (std::max({row[3 * x], row[3 * x + 1], row[3 * x + 2]}) > 8) {
                if (first < 0) first = x;
                last = x;
            }
        }
        if (first >= 0) box |= QRect(first, y, last - first + 1, 1);
    }
    return box;
}

// Every size of the frame window shows the picture with its proportions, as large as the
// window's video area holds it, centred, and where the view says it is: half size of a
// 1920 x 1080 movie (a 960 x 540 window, whose video area is wider than the picture), actual
// size and fit to the screen (both the screen's fit here), and a forced 4:3 ratio shown at
// 4:3 until the default ratio brings the movie's own back. The picture is read back from the
// screen; the window sizes are those the sizing commands give.
TEST_F(PlayerWindow, EveryWindowSizeShowsThePictureWithItsProportions) {
    constexpr int kWidth = 1920, kHeight = 1080;
    tm::VideoOptions picture;
    picture.width = kWidth;
    picture.height = kHeight;
    picture.frameRate = {25, 1};
    picture.frameCount = 10;
    const fs::path movie = folder_ / "sizes.mp4";
    ASSERT_TRUE(writePatternMovie(movie, false, picture));
    ASSERT_TRUE(open(movie)) << alerts_;
    ASSERT_TRUE(runUntil([&] { return shownFrameOf(false, kWidth, kHeight) >= 0; }, std::chrono::seconds(30)))
        << "the frame window shows no picture";
    auto* view = controller_->openGLView();
    ASSERT_TRUE(view);
    QWidget* window = controller_->activeWindow();
    ASSERT_EQ(window, controller_->window());
    const QSizeF fit = controller_->scaleSizeToFitTheScreen(QSizeF(kWidth, kHeight)).size();
    ASSERT_GT(fit.width(), 0);

    const struct Step {
        std::vector<const char*> commands;
        QSizeF window;  // the window's size the commands give
        QSizeF shape;   // the proportions the picture is shown at
    } steps[] = {
        {{"halfSize"}, {960, 540}, {16, 9}},
        {{"actualSize"}, fit, {16, 9}},
        {{"halfSize"}, {960, 540}, {16, 9}},
        {{"fitToScreen"}, fit, {16, 9}},
        // 4:3 grows the playback size to 1920 x 1440: half of it is 960 x 720.
        {{"menuItem4x3", "halfSize"}, {960, 720}, {4, 3}},
        // The movie's own 16:9 grows 1920 x 1440 to 2560 x 1440: half of it is 1280 x 720.
        {{"menuDefaultAspectRatio", "halfSize"}, {1280, 720}, {16, 9}},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.commands.front());
        for (const char* command : step.commands) {
            QAction* action = player_->menus()->action(command);
            ASSERT_TRUE(action) << command;
            action->trigger();
        }
        ASSERT_TRUE(runUntil([&] { return window->size() == step.window.toSize(); }, std::chrono::seconds(10)))
            << "the window is " << window->width() << " x " << window->height();
        // What the screen shows in the view, once it shows the picture where the view says.
        QImage grab;
        QRect box;
        const bool placed = runUntil([&] {
            grab = grabFromScreen(*view);
            box = litBox(grab);
            return !box.isEmpty() && box == view->pictureRect();
        }, std::chrono::seconds(10));
        EXPECT_TRUE(placed) << "drawn at " << box.x() << "," << box.y() << " " << box.width() << " x " << box.height()
                            << ", the view says " << view->pictureRect().width() << " x " << view->pictureRect().height();
        ASSERT_FALSE(box.isEmpty());
        const double heightForWidth = box.width() * step.shape.height() / step.shape.width();
        EXPECT_LE(std::abs(heightForWidth - box.height()), 1.0)
            << box.width() << " x " << box.height() << " in a " << view->width() << " x " << view->height() << " view";
        EXPECT_TRUE(box.width() == view->width() || box.height() == view->height());
        EXPECT_LE(std::abs(box.left() - (view->width() - 1 - box.right())), 1);
        EXPECT_LE(std::abs(box.top() - (view->height() - 1 - box.bottom())), 1);
        // The movie's own picture is the pattern, where the box is.
        if (step.shape == QSizeF(16, 9)) {
            const auto shown = locatePicture(grab, kWidth, kHeight);
            ASSERT_TRUE(shown);
            EXPECT_EQ(shown->left, box.left());
            EXPECT_EQ(shown->width, box.width());
            EXPECT_LT(errorAgainstFfmpeg(grab, *shown, movie, shown->frame), 4.0);
        }
    }
}

// A seek to the last frame, to the end or past it shows the last frame on screen, on the
// platform road (QuickTime) and through the frame player (MPEG-4), never a place past the end.
class PlayerSeekToTheEnd : public PlayerWindow, public ::testing::WithParamInterface<TimecodeCase> {};

TEST_P(PlayerSeekToTheEnd, ShowsTheLastFrame) {
    constexpr int kFps = 25, kWidth = 320, kHeight = 180, kFrames = 50;
    tm::VideoOptions picture;
    picture.width = kWidth;
    picture.height = kHeight;
    picture.frameRate = {kFps, 1};
    picture.frameCount = kFrames;
    const fs::path movie = folder_ / (GetParam().quickTime ? "end.mov" : "end.mp4");
    ASSERT_TRUE(writePatternMovie(movie, GetParam().quickTime, picture));
    ASSERT_TRUE(open(movie)) << alerts_;
    const auto shownFrame = [&] { return shownFrameOf(GetParam().quickTime, kWidth, kHeight); };
    const double duration = video()->playbackDuration();
    // The last frame's start, the end, and past it.
    for (const double seconds : {double(kFrames - 1) / kFps, duration, duration + 5.0}) {
        SCOPED_TRACE(seconds);
        ASSERT_TRUE(seek(0.5));
        ASSERT_TRUE(runUntil([&] { return shownFrame() == 12; }, std::chrono::seconds(10))) << "frame " << shownFrame();
        ASSERT_TRUE(seek(seconds)) << "the seek never ended";
        EXPECT_TRUE(runUntil([&] { return shownFrame() == kFrames - 1; }, std::chrono::seconds(10)))
            << "frame " << shownFrame() << " on screen";
        EXPECT_LE(video()->playbackLocation(), duration + 1e-6);
    }
}

INSTANTIATE_TEST_SUITE_P(Paths, PlayerSeekToTheEnd,
                         ::testing::Values(TimecodeCase{"FramePlayer", false}, TimecodeCase{"PlatformPath", true}),
                         [](const auto& info) { return std::string(info.param.name); });


// The number of video frames as ffprobe counts them by decoding.
long ffprobeFrameCount(const fs::path& movie) {
    QProcess process;
    process.start("ffprobe", {"-v", "error", "-count_frames", "-select_streams", "v:0", "-show_entries",
                              "stream=nb_read_frames", "-of", "default=nw=1:nk=1", QString::fromStdString(movie.string())});
    if (!process.waitForFinished(30'000)) return -1;
    return QString::fromUtf8(process.readAllStandardOutput()).trimmed().toLong();
}

// At the end of the movie, reached by a seek to the end, a seek past it or by playing into
// it, the time display reads the timecode of the last frame, the one on screen, never the
// place one frame past it.
struct EndTimecodeCase {
    const char* name;
    bool quickTime;
    tm::Rational rate;
    int nominal;  // frames a timecode second counts
    bool dropFrame;
    const char* start;
};

class PlayerTimeDisplayAtTheEnd : public PlayerWindow, public ::testing::WithParamInterface<EndTimecodeCase> {};

TEST_P(PlayerTimeDisplayAtTheEnd, ReadsTheLastFramesTimecode) {
    const EndTimecodeCase c = GetParam();
    constexpr int kWidth = 320, kHeight = 180, kFrames = 40;
    tm::VideoOptions picture;
    picture.width = kWidth;
    picture.height = kHeight;
    picture.frameRate = c.rate;
    picture.frameCount = kFrames;
    const fs::path movie = folder_ / (std::string(c.name) + (c.quickTime ? ".mov" : ".mp4"));
    ASSERT_TRUE(writePatternMovie(movie, c.quickTime, picture, c.start, c.dropFrame));
    const auto start = framesOfTimecodeText(ffprobeTimecode(movie), c.nominal, c.dropFrame);
    ASSERT_TRUE(start) << "ffprobe reads no start timecode of that kind: \"" << ffprobeTimecode(movie) << "\"";
    const long frames = ffprobeFrameCount(movie);
    ASSERT_EQ(frames, kFrames);
    const std::string lastFrame = timecodeTextOfFrames(*start + frames - 1, c.nominal, c.dropFrame);

    ASSERT_TRUE(open(movie)) << alerts_;
    QLabel* label = controller_->timeStampLabel();
    ASSERT_TRUE(label);
    const auto text = [&] { return label->text().toStdString(); };
    const auto shownFrame = [&] { return shownFrameOf(c.quickTime, kWidth, kHeight); };
    const auto composition = controller_->compositionPlayer();
    const double duration = video()->playbackDuration();
    const double frameSeconds = double(c.rate.den) / double(c.rate.num);
    const std::string early = timecodeTextOfFrames(*start + 5, c.nominal, c.dropFrame);
    const auto showsTheLastFrame = [&] { return shownFrame() == kFrames - 1 && text() == lastFrame; };

    for (const double seconds : {duration, duration + 5.0}) {
        SCOPED_TRACE(seconds);
        ASSERT_TRUE(seek(5.5 * frameSeconds));
        ASSERT_TRUE(runUntil([&] { return shownFrame() == 5 && text() == early; }, std::chrono::seconds(10)))
            << "frame " << shownFrame() << " shown, the display reads \"" << text() << "\", not \"" << early << "\"";
        ASSERT_TRUE(seek(seconds)) << "the seek never ended";
        EXPECT_TRUE(runUntil(showsTheLastFrame, std::chrono::seconds(10)))
            << "frame " << shownFrame() << " shown, the display reads \"" << text() << "\", not \"" << lastFrame << "\"";
    }

    // Played into the end from ten frames before it: it stops there, on the last frame.
    ASSERT_TRUE(seek((kFrames - 10 + 0.5) * frameSeconds));
    ASSERT_TRUE(runUntil([&] { return shownFrame() == kFrames - 10; }, std::chrono::seconds(10))) << "frame " << shownFrame();
    controller_->playPausePushed();
    ASSERT_TRUE(runUntil([&] { return composition->pauseRendering() && video()->playbackLocation() >= duration - frameSeconds; },
                         std::chrono::seconds(20)))
        << "playing never reached the end (at " << video()->playbackLocation() << " s of " << duration << ")";
    EXPECT_TRUE(runUntil(showsTheLastFrame, std::chrono::seconds(10)))
        << "frame " << shownFrame() << " shown, the display reads \"" << text() << "\", not \"" << lastFrame << "\"";
    // And it stays there.
    runUntil([] { return false; }, std::chrono::milliseconds(300));
    EXPECT_EQ(text(), lastFrame);
}

INSTANTIATE_TEST_SUITE_P(
    Rates, PlayerTimeDisplayAtTheEnd,
    ::testing::Values(EndTimecodeCase{"PlatformPath23976", true, {24000, 1001}, 24, false, "01:00:00:00"},
                      EndTimecodeCase{"FramePlayer23976", false, {24000, 1001}, 24, false, "01:00:00:00"},
                      EndTimecodeCase{"PlatformPath25", true, {25, 1}, 25, false, "10:00:00:00"},
                      EndTimecodeCase{"FramePlayer25", false, {25, 1}, 25, false, "10:00:00:00"},
                      EndTimecodeCase{"PlatformPath2997DropFrame", true, {30000, 1001}, 30, true, "00:00:59;20"},
                      EndTimecodeCase{"FramePlayer2997DropFrame", false, {30000, 1001}, 30, true, "00:00:59;20"}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
