// The player window's sizing commands, forced aspect ratios, volume, snapshots and the two
// window views: geometry as tables, the commands on the controller's real windows, the volume
// on real channel players of a generated WAV, and snapshots of a real frame read back with
// an independent PNG reader (Qt's) and checked with ffprobe.

#include <gtest/gtest.h>
#include <stdlib.h>
#include <time.h>

#include <QAction>
#include <QImage>
#include <QLabel>
#include <QPainter>
#include <QResizeEvent>
#include <QSlider>

#include <atomic>
#include <chrono>
#include <fstream>
#include <mutex>
#include <thread>

#include "TransportSizingTesting.hpp"
#include "controller/HDPApplePlayerView.hpp"
#include "controller/HDPAudioWindowController.hpp"
#include "controller/HDPMetadataWindowController.hpp"
#include "controller/HDPPlayerWindow.hpp"
#include "mediorb/testmedia/MediaGenerator.hpp"
#include "outside/QuillonAVMediaFoundation/AVMImage.hpp"
#include "outside/foundation/SerialQueue.hpp"
#include "playback/AVPAppleVideoTrackPlayer.hpp"
#include "playback/AVPAudioPlayer.hpp"
#include "playback/AVPCompositionPlayer.hpp"
#include "playback/AVPVideoFramePlayer.hpp"
#include "testsupport/FFprobe.hpp"
#include "testsupport/ScopedEnvironmentVariable.hpp"
#include "testsupport/TemporaryFolder.hpp"
#include "window/HDPVolumeSlider.hpp"
#include "window/HDPVolumeSliderCell.hpp"

namespace mediorb {
namespace {

namespace avm = outside::QuillonAVMediaFoundation;
namespace fs = std::filesystem;
using transportsizingtesting::ControllerUnderTest;
using transportsizingtesting::ensureApplication;
using transportsizingtesting::waitFor;
using Size = HDPPlayerWindowController::Size;

class Sizing : public ::testing::Test {
protected:
    void SetUp() override { ensureApplication(); }
};

// --- Aspect ratio arithmetic ---------------------------------------------------------------

TEST_F(Sizing, RatioGrowsToTheSmallestMultipleThatHoldsTheSize) {
    const struct Case {
        Size size;
        double rw, rh;
        bool truncate;
        std::optional<Size> expected;
    } cases[] = {
        {{1000, 500}, 16, 9, false, Size{1008, 567}},  // k = 62 gives 992 x 558, one step more
        {{640, 480}, 4, 3, false, Size{640, 480}},     // already a multiple
        {{1920, 1080}, 16, 9, false, Size{1920, 1080}},
        {{1000, 1000}, 16, 9, false, Size{1792, 1008}},  // the height decides
        {{1000, 420}, 2.35, 1, true, Size{1000, 426}},   // cut to integers after every step
        {{1000, 500}, 0, 9, false, std::nullopt},        // no area: no multiples
        {{1000, 500}, 16, 0, true, std::nullopt},
    };
    for (const Case& c : cases) {
        const auto got = HDPPlayerWindowController::sizeMatchingRatio(c.size, c.rw, c.rh, c.truncate);
        ASSERT_EQ(got.has_value(), c.expected.has_value()) << c.size.width << "x" << c.size.height;
        if (got) {
            EXPECT_DOUBLE_EQ(got->width, c.expected->width) << c.rw << ":" << c.rh;
            EXPECT_DOUBLE_EQ(got->height, c.expected->height) << c.rw << ":" << c.rh;
            EXPECT_GE(got->width, c.size.width);
            EXPECT_GE(got->height, c.size.height);
        }
    }
    // A size far taller than its ratio ends at once, not after millions of steps.
    const auto tall = HDPPlayerWindowController::sizeMatchingRatio({16, 9e9}, 16, 9, false);
    ASSERT_TRUE(tall);
    EXPECT_GE(tall->height, 9e9);
    EXPECT_LT(tall->height, 9e9 + 10);
}

// --- Sizing commands on the controller's window ---------------------------------------------

struct SizingController : ControllerUnderTest {
    QWidget* window = nullptr;
    SizingController() {
        window = controller->window();
        controller->setActiveWindow(window);
        window->setGeometry(100, 50, 400, 300);
    }
    QRectF screen() const { return HDPPlayerWindowController::mainScreenFrame(); }
};

TEST_F(Sizing, CommandsWithoutAVideoSizeDoNothing) {
    SizingController s;
    s.controller->sizePlaybackWindowToHalfSize();
    s.controller->sizePlaybackWindowToFitScreen();
    s.controller->sizePlaybackWindowToActualSize();
    s.controller->changeTheAspectRatio(s.controller->menuItem16x9());
    EXPECT_EQ(s.window->geometry(), QRect(100, 50, 400, 300));
    EXPECT_FALSE(s.controller->playbackDimensions().has_value());
}

TEST_F(Sizing, HalfAndActualSizeKeepTheTopEdge) {
    SizingController s;
    s.controller->setPlaybackDimensions(Size{360, 240});
    s.controller->sizePlaybackWindowToHalfSize();
    EXPECT_EQ(s.window->geometry(), QRect(100, 50, 180, 120));
    s.controller->sizePlaybackWindowToActualSize();
    EXPECT_EQ(s.window->geometry(), QRect(100, 50, 360, 240));
}

TEST_F(Sizing, TooLargeSizesBecomeTheFitRectangle) {
    SizingController s;
    const QRectF screen = s.screen();
    ASSERT_GT(screen.width(), 0);
    // Four screens wide and high: its half is still larger than the screen.
    const Size huge{screen.width() * 4, screen.height() * 4};
    s.controller->setPlaybackDimensions(huge);
    const QRectF fit = s.controller->scaleSizeToFitTheScreen(QSizeF(huge.width, huge.height));
    const QSize fitSize = fit.size().toSize();
    s.controller->sizePlaybackWindowToHalfSize();
    EXPECT_EQ(s.window->geometry().size(), fitSize);
    EXPECT_EQ(s.window->geometry().topLeft(), QPoint(100, 50)) << "half size keeps the top edge";
    s.controller->sizePlaybackWindowToFitScreen();
    // The fit rectangle's origin is the screen's top: the window's top stays on the screen.
    EXPECT_EQ(s.window->geometry(), QRect(QPoint(int(screen.x()), int(screen.y())), fitSize));
    s.window->setGeometry(100, 50, 400, 300);
    s.controller->sizePlaybackWindowToActualSize();
    EXPECT_EQ(s.window->geometry().size(), fitSize);

    // 3840 x 2160 on a 1440 x 900 screen fits as 1440 x 810 (never wider than the screen),
    // and half of the video (1920 x 1080) exceeds that.
    const QRectF fitted = HDPPlayerWindowController::scaleSizeToFitScreenOfSize({3840, 2160}, {1440, 900});
    EXPECT_EQ(fitted.size(), QSizeF(1440, 810));
}

TEST_F(Sizing, AspectRatioMenuGrowsThePlaybackSize) {
    SizingController s;
    s.controller->setPlaybackDimensions(Size{1000, 500});
    s.controller->changeTheAspectRatio(s.controller->menuItem16x9());
    ASSERT_TRUE(s.controller->playbackDimensions());
    EXPECT_EQ(*s.controller->playbackDimensions(), (Size{1008, 567}));
    // The old origin: the bottom edge stays, as far as the top stays on the screen.
    const int top = std::max(int(s.screen().y()), 350 - 567);
    EXPECT_EQ(s.window->geometry(), QRect(100, top, 1008, 567));
    EXPECT_EQ(HDPPlayerWindowController::windowAspectRatio(s.window), QSizeF(16, 9));

    s.controller->setPlaybackDimensions(Size{640, 480});
    s.controller->menuItem4x3()->trigger();
    EXPECT_EQ(*s.controller->playbackDimensions(), (Size{640, 480}));
    EXPECT_EQ(HDPPlayerWindowController::windowAspectRatio(s.window), QSizeF(4, 3));

    // The default entry uses the video's own proportions; none without them.
    s.controller->setPlaybackDimensions(Size{1000, 500});
    s.controller->changeTheAspectRatio(s.controller->menuDefaultAspectRatio());
    EXPECT_EQ(*s.controller->playbackDimensions(), (Size{1000, 500}));
    s.controller->setNaturalDimensions(Size{1920, 1080});
    s.controller->changeTheAspectRatio(s.controller->menuDefaultAspectRatio());
    EXPECT_EQ(*s.controller->playbackDimensions(), (Size{1008, 567}));
    // A natural size without width has no ratio (it would divide by zero).
    s.controller->setNaturalDimensions(Size{0, 1080});
    s.controller->changeAspectRatioToNativeSize();
    EXPECT_EQ(*s.controller->playbackDimensions(), (Size{1008, 567}));
    // 5:4, the outlet the window has beside the others.
    s.controller->changeTheAspectRatio(s.controller->menuItem5x4());
    EXPECT_EQ(HDPPlayerWindowController::windowAspectRatio(s.window), QSizeF(5, 4));
    EXPECT_EQ(*s.controller->playbackDimensions(), (Size{1010, 808}));
}

TEST_F(Sizing, ReportedVideoSizeSizesTheActiveWindow) {
    SizingController s;
    s.controller->videoLoadedWithDimensions(Size{640, 360});
    ASSERT_TRUE(waitFor([&] { return s.window->geometry().size() == QSize(640, 360); }));
    EXPECT_DOUBLE_EQ(s.controller->aspectRatioHeightMultiplier(), 0.5625);
    EXPECT_EQ(HDPPlayerWindowController::windowAspectRatio(s.window), QSizeF(640, 360));
}

// --- The player window ------------------------------------------------------------------------

TEST_F(Sizing, PlayerWindowDrawsItsGradientAndKeepsItsRatio) {
    HDPPlayerWindow window(nullptr, Qt::Widget);
    window.resize(200, 100);
    QImage image(window.size(), QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    window.render(&image);
    EXPECT_NEAR(image.pixelColor(100, 0).redF(), 0.25, 0.03);
    EXPECT_NEAR(image.pixelColor(100, 99).redF(), 0.0, 0.03);
    EXPECT_EQ(image.pixelColor(100, 99).alpha(), 255);

    EXPECT_EQ(window.sizeForUserResize(QSize(300, 10)), QSize(300, 10)) << "no ratio: any size";
    HDPPlayerWindowController::setWindowAspectRatio(&window, QSizeF(16, 9));
    EXPECT_EQ(window.sizeForUserResize(QSize(320, 10)), QSize(320, 180));
    // Frames the controller sets are taken as they are.
    HDPPlayerWindowController::setWindowFrame(&window, QRectF(0, 0, 300, 300), false, false);
    EXPECT_EQ(window.size(), QSize(300, 300));
}

TEST_F(Sizing, BothPlayerWindowsKeepTheirRatioWhenTheUserResizesThem) {
    ControllerUnderTest s;
    for (QWidget* window : {s.controller->window(), s.controller->appleWindow()}) {
        ASSERT_TRUE(window);
        SCOPED_TRACE(window->objectName().toStdString());
        HDPPlayerWindowController::setWindowFrame(window, QRectF(0, 0, 320, 180), true, false);
        HDPPlayerWindowController::setWindowAspectRatio(window, QSizeF(16, 9));
        window->show();
        QCoreApplication::processEvents();
        // A drag of the right edge: the width is taken and the height follows the ratio.
        window->resize(480, 200);
        QCoreApplication::processEvents();
        EXPECT_EQ(window->size(), QSize(480, 270));
        window->hide();
    }
}

// --- The Apple player view ----------------------------------------------------------------------

class RecordingPullDelegate : public HDPPlayerItemOutputPullDelegate {
public:
    void outputMediaDataWillChange(HDPPlayerItemPullOutput&) override { record("change"); }
    void outputSequenceWasFlushed(HDPPlayerItemPullOutput&) override { record("flush"); }
    std::vector<std::string> calls() const {
        std::lock_guard guard(mutex_);
        return calls_;
    }

private:
    void record(const std::string& what) {
        std::lock_guard guard(mutex_);
        const auto* queue = outside::foundation::SerialQueue::current();
        calls_.push_back(what + "@" + (queue ? queue->label() : std::string("?")));
    }
    mutable std::mutex mutex_;
    std::vector<std::string> calls_;
};

TEST_F(Sizing, ApplePlayerViewStartsItsOutputAndDisplayLink) {
    HDPApplePlayerView view;
    EXPECT_FALSE(view.videoOutput());
    view.awakeFromNib();
    const auto output = view.videoOutput();
    ASSERT_TRUE(output);
    EXPECT_EQ(output->pixelBufferAttributes().at(HDPPlayerItemPullOutput::kCVPixelBufferPixelFormatTypeKey),
              avm::kAVMPixelFormat2vuy);
    ASSERT_TRUE(view.videoOutputQueue());
    EXPECT_EQ(view.videoOutputQueue()->label(), "videoOutputQueue");
    EXPECT_EQ(output->delegateQueue(), view.videoOutputQueue());
    EXPECT_TRUE(view.displayLinkIsRunning());
    EXPECT_EQ(HDPApplePlayerView::DisplayLinkCallback(&view), 0);
    view.haltRenderCallback();
    EXPECT_FALSE(view.displayLinkIsRunning());
    view.invokeRenderCallback();
    EXPECT_TRUE(view.displayLinkIsRunning());

    // The output's delegate hears on the output's queue.
    auto recorder = std::make_shared<RecordingPullDelegate>();
    output->setDelegate(recorder, view.videoOutputQueue());
    output->notifyMediaDataWillChange();
    output->notifySequenceWasFlushed();
    view.videoOutputQueue()->sync([] {});
    EXPECT_EQ(recorder->calls(), (std::vector<std::string>{"change@videoOutputQueue", "flush@videoOutputQueue"}));

    // The layer host follows the view's size.
    view.resize(320, 180);
    QResizeEvent resize(QSize(320, 180), QSize());
    QCoreApplication::sendEvent(&view, &resize);
    EXPECT_EQ(view.playerLayerHost()->layerBounds(), (avm::AVMSize{320, 180}));
}

// The view's display link halted for a second while the movie is paused (a hidden window, a
// busy main thread): the first tick after playing counts only the time since playing, not
// the second the link stood still.
TEST_F(Sizing, ApplePlayerViewPlaysFromItsClocksTimeAfterAStall) {
    testsupport::TemporaryFolder folder{"view-stall"};
    testmedia::QuickTimeOptions movie;
    movie.video.frameRate = {25, 1};
    movie.video.frameCount = 75;
    movie.audio.clear();
    const auto written = testmedia::writeQuickTimeMovie(folder.path() / "stall.mov", movie);
    ASSERT_TRUE(written.ok());
    const auto player = AVPAppleVideoTrackPlayer::videoPlayerWithAssetFile(written.value().path);
    ASSERT_TRUE(player);
    HDPApplePlayerView view;
    view.awakeFromNib();
    player->tiePlaybackToView(view.playerLayerHost().get());
    const auto platform = player->platformPlayer();
    ASSERT_TRUE(platform);
    platform->drainQueue();
    // A few ticks while paused, then the stall: standing still is what is simulated here.
    const auto start = std::chrono::steady_clock::now();
    waitFor([&] { return std::chrono::steady_clock::now() - start > std::chrono::milliseconds(100); });
    view.haltRenderCallback();
    std::this_thread::sleep_for(std::chrono::seconds(1));
    player->playMediaAtNormalForwardRate();
    view.invokeRenderCallback();
    ASSERT_TRUE(waitFor([&] { return platform->currentSeconds() > 0.0; }));
    EXPECT_LT(platform->currentSeconds(), 0.7);
    player->forcePause();
    view.haltRenderCallback();
    platform->drainQueue();
}

TEST_F(Sizing, ControllerHandsTheAppleViewsPartsToTheModel) {
    ControllerUnderTest c;
    auto* view = dynamic_cast<HDPApplePlayerView*>(c.controller->avPlayerView());
    ASSERT_TRUE(view) << "the Apple window shows the Apple player view";
    EXPECT_EQ(view->objectName(), QStringLiteral("avPlayerView"));
    EXPECT_EQ(view->parentWidget(), c.controller->appleWindow());
    EXPECT_EQ(c.controller->playerView(), view->playerLayerHost());
    ASSERT_TRUE(c.controller->playerItemVideoOutput());
    EXPECT_EQ(c.controller->playerItemVideoOutput(), view->videoOutput());
    EXPECT_TRUE(view->displayLinkIsRunning());
}

// --- Volume ------------------------------------------------------------------------------------

struct VolumeController : ControllerUnderTest {
    testsupport::TemporaryFolder folder{"wintx-volume"};
    std::shared_ptr<AVPCompositionPlayer> player = AVPCompositionPlayer::unconfiguredPlayer();

    // Two channel players from a generated stereo WAV.
    bool addAudio() {
        testmedia::WavOptions wav;
        const auto written = testmedia::writeWaveFile(folder / "tone.wav", wav);
        if (!written.ok()) return false;
        std::atomic<int> done{-1};
        player->asynchronuslyAddExternalAudioFileURLs({written.value().path}, [&](bool ok) { done = ok ? 1 : 0; });
        if (!waitFor([&] { return done.load() >= 0; })) return false;
        controller->setCompositionPlayer(player);
        return done.load() == 1 && !player->audioTrackPlayers().empty();
    }
    std::vector<double> volumes() const {
        std::vector<double> out;
        for (const auto& p : player->audioTrackPlayers())
            if (const auto* audio = dynamic_cast<const AVPAudioPlayer*>(p.get())) out.push_back(audio->audioVolume());
        return out;
    }
    double slider() const { return HDPPlayerWindowController::sliderDoubleValue(controller->sliderAudioVolume()); }
};

TEST_F(Sizing, VolumeReachesEveryAudioTrackAndTheControls) {
    VolumeController v;
    ASSERT_TRUE(v.addAudio());
    ASSERT_EQ(v.volumes().size(), 2u);
    const struct {
        double level;
        double expected;
    } levels[] = {{1.7, 1.0}, {-0.2, 0.0}, {0.5, 0.5}};
    for (const auto& l : levels) {
        v.controller->updateAllAudioTracksToVolumeLevel(l.level);
        for (const double volume : v.volumes()) EXPECT_DOUBLE_EQ(volume, l.expected) << l.level;
        EXPECT_DOUBLE_EQ(v.slider(), l.expected);
        EXPECT_EQ(v.controller->volumeLevelImageView()->pixmap().toImage().convertToFormat(QImage::Format_ARGB32_Premultiplied),
                  HDPVolumeSliderCell::imageForAudioVolumeLevel(l.expected).convertToFormat(QImage::Format_ARGB32_Premultiplied))
            << l.level;
    }
    v.controller->muteAudio();
    EXPECT_DOUBLE_EQ(v.volumes().front(), 0.0);

    // Steps up and down from the slider's value; the steps are single-precision numbers.
    const struct {
        double from;
        double up, down;
    } steps[] = {
        {0.0, 0.2f, 0.0},   {0.1, 0.2f, 0.0},   {0.2, 0.4f, 0.0},  {0.5, 0.6f, 0.4f},
        {0.8, 1.0, 0.6f},   {0.9, 1.0, 0.8f},   {1.0, 1.0, 0.8f},
    };
    for (const auto& s : steps) {
        v.controller->updateAllAudioTracksToVolumeLevel(s.from);
        v.controller->increaseAudioLevel();
        EXPECT_DOUBLE_EQ(v.volumes().front(), s.up) << "up from " << s.from;
        v.controller->updateAllAudioTracksToVolumeLevel(s.from);
        v.controller->decreaseAudioLevel();
        EXPECT_DOUBLE_EQ(v.volumes().front(), s.down) << "down from " << s.from;
    }

    // The slider itself sets the level.
    v.controller->sliderAudioVolume()->setValue(HDPPlayerWindowController::kSliderUnitsPerValue / 4);
    v.controller->audioSliderValueChanged();
    EXPECT_DOUBLE_EQ(v.volumes().back(), double(0.25f));
}

TEST_F(Sizing, VolumeWithoutEngineChangesNothing) {
    ControllerUnderTest c;
    HDPPlayerWindowController::setSliderDoubleValue(c.controller->sliderAudioVolume(), 0.5);
    c.controller->muteAudio();
    EXPECT_DOUBLE_EQ(HDPPlayerWindowController::sliderDoubleValue(c.controller->sliderAudioVolume()), 0.5);
}

// --- Snapshots ---------------------------------------------------------------------------------

TEST_F(Sizing, SnapshotFileNameCarriesTitleTimeDisplayAndMoment) {
    testsupport::ScopedEnvironmentVariable tz("TZ", "UTC");
    tzset();
    // 2026-12-27 08:05:09 UTC
    const std::time_t when = 1798358709;
    EXPECT_EQ(HDPPlayerWindowController::snapshotFileName("clip.mov", "01:00:00:00", when),
              "Snap Shot-clip-01-00-00-00-2026-12-27 at 08.05.09 AM.png");
    EXPECT_EQ(HDPPlayerWindowController::snapshotFileName("A001.R3D", "", when + 6 * 3600),
              "Snap Shot-A001--2026-12-27 at 02.05.09 PM.png");
}

// Where the frames go in place of the window's video view.
class FrameSink : public AVPVideoFrameRenderDelegate {
public:
    void requestedVideoFrame(const std::shared_ptr<avm::AVMVideoMediaFrame>&, bool) override {}
};

// A composition whose FFmpeg-played video has shown its first frame.
struct SnapshotController : ControllerUnderTest {
    std::shared_ptr<FrameSink> sink = std::make_shared<FrameSink>();
    testsupport::TemporaryFolder folder{"wintx-snapshot"};
    std::shared_ptr<AVPCompositionPlayer> player = AVPCompositionPlayer::unconfiguredPlayer();
    std::shared_ptr<AVPVideoFramePlayer> video;

    bool load(int frames = 5) {
        // A QuickTime movie under a name the platform player does not take: FFmpeg plays it.
        testmedia::QuickTimeOptions movie;
        movie.video.width = 64;
        movie.video.height = 36;
        movie.video.frameCount = frames;
        movie.audio.clear();
        const auto written = testmedia::writeQuickTimeMovie(folder / "clip.qtm", movie);
        if (!written.ok()) return false;
        std::atomic<int> done{-1};
        player->asynchronuslyConfigurePlayerForMultiMediaFileAtURL(written.value().path, {}, nullptr,
                                                                   [&](bool ok) { done = ok ? 1 : 0; });
        if (!waitFor([&] { return done.load() >= 0; }) || done.load() != 1) {
            ADD_FAILURE() << "configuration " << done.load();
            return false;
        }
        video = std::dynamic_pointer_cast<AVPVideoFramePlayer>(player->videoPlayer());
        if (!video) {
            ADD_FAILURE() << "no frame player";
            return false;
        }
        video->setVideoFrameRenderDelegate(sink);
        controller->setCompositionPlayer(player);
        controller->window()->setWindowTitle(QStringLiteral("clip.qtm"));
        controller->setFrameTimeStampValue(std::string("01:00:00:00"));
        // A seek to the first frame, served by display refreshes, puts it on screen.
        player->updatePlaybackLocationToTimeStamp(0.0, false, nullptr);
        return refreshUntil([&] { return video->lastRenderedFrame() != nullptr; });
    }

    // Display refreshes (the view's part) until the condition holds.
    bool refreshUntil(const std::function<bool()>& done) {
        return waitFor([&] {
            const avm::AVMDisplayTimeStamp stamp{now, 1'000'000'000};
            video->requestVideoFrameCorrespondingToClockTimeStamp(&stamp);
            now += 16'666'667;
            return done();
        });
    }
    std::uint64_t now = 1'000'000'000'000ULL;

    // Takes a snapshot and waits for its end.
    std::optional<fs::path> snapshot() {
        auto result = std::make_shared<std::optional<std::optional<fs::path>>>();
        auto mutex = std::make_shared<std::mutex>();
        controller->setSnapshotCompletionHandler([result, mutex](std::optional<fs::path> written) {
            std::lock_guard guard(*mutex);
            *result = written;
        });
        controller->takeSnapshotOfCurrentFrame();
        const auto finished = [&] {
            std::lock_guard guard(*mutex);
            return result->has_value();
        };
        if (!waitFor(finished)) return std::nullopt;
        std::lock_guard guard(*mutex);
        return **result;
    }
};

TEST_F(Sizing, SnapshotWritesTheFrameOnScreenAsPng) {
    SnapshotController s;
    ASSERT_TRUE(s.load());
    const fs::path shots = s.folder / "shots";
    fs::create_directory(shots);
    s.controller->setSnapshotFolder(shots);
    const auto written = s.snapshot();
    ASSERT_TRUE(written);
    EXPECT_EQ(written->parent_path(), shots);
    const std::string name = written->filename().string();
    EXPECT_EQ(name.rfind("Snap Shot-clip-01-00-00-00-", 0), 0u) << name;
    EXPECT_TRUE(s.alerts->empty());

    // ffprobe reads a 64 x 36 PNG picture.
    const auto probe = testsupport::ffprobeOutput(*written, {"-v", "error", "-select_streams", "v:0", "-show_entries",
                                                             "stream=codec_name,width,height", "-of", "csv=p=0"});
    ASSERT_TRUE(probe);
    EXPECT_EQ(probe->substr(0, probe->find_last_not_of("\n") + 1), "png,64,36");

    // Qt's PNG reader gives back the pixels of the frame on screen.
    QImage png(QString::fromStdString(written->string()));
    ASSERT_FALSE(png.isNull());
    avm::AVMImageRef onScreen;
    s.video->asynchronuslyRetrieveCurrentFrameImageWithCompletionHandler([&](avm::AVMImageRef image) { onScreen = image; });
    ASSERT_TRUE(onScreen);
    const auto frameImage = onScreen->nsImageEquivalent();
    ASSERT_TRUE(frameImage);
    const auto& buffer = frameImage->pixelBuffer();
    const int bytesPerPixel = frameImage->pixelFormat() == avm::kAVMPixelFormat24RGB ? 3 : 4;
    const int offset = bytesPerPixel == 4 ? 1 : 0;  // 32 ARGB: alpha first
    int differing = 0;
    for (int y = 0; y < 36; ++y) {
        const std::uint8_t* row = buffer->baseAddress() + std::size_t(y) * buffer->bytesPerRow();
        for (int x = 0; x < 64; ++x) {
            const QColor c = png.pixelColor(x, y);
            const std::uint8_t* p = row + x * bytesPerPixel + offset;
            if (std::abs(c.red() - p[0]) > 1 || std::abs(c.green() - p[1]) > 1 || std::abs(c.blue() - p[2]) > 1) ++differing;
        }
    }
    EXPECT_EQ(differing, 0);

    // A second snapshot in the same second never replaces the first.
    const auto again = s.snapshot();
    ASSERT_TRUE(again);
    EXPECT_NE(*again, *written);
    EXPECT_TRUE(fs::exists(*written));
}

TEST_F(Sizing, LastFrameOfAFramePlayedFileIsTenFramesBeforeTheEnd) {
    SnapshotController s;
    ASSERT_TRUE(s.load(30));  // 30 frames at 25 a second: 1.2 s
    ASSERT_NEAR(s.video->playbackDuration(), 1.2, 1e-6);
    s.controller->resetPlaybackToLastFrame();
    EXPECT_TRUE(s.player->pauseRendering());
    // The frame that starts at 0.8 s (the seek aims at its middle).
    ASSERT_TRUE(s.refreshUntil([&] { return s.player->playbackLocation() >= 0.8 - 1e-6 && s.player->playbackLocation() < 0.84; }))
        << s.player->playbackLocation();
    s.controller->resetPlaybackToFirstFrame();
    ASSERT_TRUE(s.refreshUntil([&] { return s.player->playbackLocation() == 0.0; }));
}

TEST_F(Sizing, LastFrameOfAShortFramePlayedFileIsItsFirst) {
    SnapshotController s;
    ASSERT_TRUE(s.load(5));  // shorter than ten frames
    s.controller->timingSliderClicked(true);
    s.controller->resetPlaybackToLastFrame();
    ASSERT_TRUE(s.refreshUntil([&] { return s.player->playbackLocation() == 0.0; }));
}

TEST_F(Sizing, SnapshotThatCannotBeWrittenShowsTheAlert) {
    SnapshotController s;
    ASSERT_TRUE(s.load());
    // A plain file where the folder should be.
    const fs::path notAFolder = s.folder / "plain";
    std::ofstream(notAFolder) << "x";
    s.controller->setSnapshotFolder(notAFolder);
    EXPECT_FALSE(s.snapshot());
    ASSERT_TRUE(waitFor([&] { return !s.alerts->empty(); }));
    EXPECT_EQ(s.alerts->front(),
              "Snapshot Failed|Vistrel failed to retrieve the requested snapshot.  Please try again.|OK");
}

// --- Help and sub-windows ------------------------------------------------------------------------

TEST_F(Sizing, WindowsToggleAndHelpComesForward) {
    ControllerUnderTest c;
    QWidget* help = c.controller->helpWindow();
    ASSERT_TRUE(help);
    EXPECT_FALSE(help->isVisible());
    c.controller->openTheHelpFile();
    EXPECT_TRUE(help->isVisible());
    HDPPlayerWindowController::toggleVisibilityForWindow(help);
    EXPECT_FALSE(help->isVisible());
    HDPPlayerWindowController::toggleVisibilityForWindow(help);
    EXPECT_TRUE(help->isVisible());
    help->hide();

    // The audio and metadata windows show and hide on their commands.
    ASSERT_TRUE(c.controller->audioWindowController());
    ASSERT_TRUE(c.controller->metadataWindowController());
    QWidget* audio = c.controller->audioWindowController()->window();
    QWidget* metadata = c.controller->metadataWindowController()->window();
    ASSERT_TRUE(audio && metadata);
    EXPECT_FALSE(audio->isVisible());
    c.controller->toggleAudioWindowVisibility();
    EXPECT_TRUE(audio->isVisible());
    EXPECT_FALSE(metadata->isVisible());
    c.controller->toggleMetadataWindowVisibility();
    EXPECT_TRUE(metadata->isVisible());
    c.controller->toggleAudioWindowVisibility();
    c.controller->toggleMetadataWindowVisibility();
    EXPECT_FALSE(audio->isVisible());
    EXPECT_FALSE(metadata->isVisible());
}

}  // namespace
}  // namespace mediorb
