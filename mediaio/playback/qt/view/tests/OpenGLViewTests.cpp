#include <gtest/gtest.h>

#include <QApplication>
#include <QImage>
#include <QOpenGLContext>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <thread>
#include <vector>

#include "PlaybackFixtures.hpp"
#include "mediorb/testmedia/TestPattern.hpp"
#include "outside/QuillonAVMediaFoundation/AVMPixelBuffer.hpp"
#include "view/AVPDisplayLink.hpp"
#include "view/AVPLoadIndicator.hpp"
#include "view/AVPOpenGLView.hpp"
#include "view/AVPOpenGLWindow.hpp"

namespace mediorb {
namespace {

namespace avm = outside::QuillonAVMediaFoundation;
using testmedia::patternColour;
using testmedia::PatternColour;

int argc = 1;
char programName[] = "playback_view_tests";
char* argv[] = {programName, nullptr};

QApplication& app() {
    static QApplication instance(argc, argv);
    return instance;
}

// Runs the GUI thread's events until the condition holds; false when it does not within
// the limit.
bool processUntil(const std::function<bool()>& condition, std::chrono::milliseconds limit = std::chrono::seconds(10)) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (!condition()) {
        if (std::chrono::steady_clock::now() > end) return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

// Waits until every frame handed to the view so far is stored.
void waitForStoredFrames(AVPOpenGLView& view) {
    std::atomic<bool> done{false};
    view.afterStoredFrames([&] { done = true; });
    ASSERT_TRUE(processUntil([&] { return done.load(); }));
}

// The pattern frame as 32 ARGB or BGRA bytes, rows `padding` bytes longer than needed.
avm::AVMImageRef patternImage(int frameIndex, int width, int height, avm::FourCharCode format, std::size_t padding = 0,
                              std::uint8_t alpha = 255) {
    const std::size_t row = static_cast<std::size_t>(width) * 4 + padding;
    auto* bytes = static_cast<std::uint8_t*>(std::malloc(row * static_cast<std::size_t>(height)));
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            const PatternColour c = patternColour(frameIndex, x, y, width, height);
            std::uint8_t* p = bytes + static_cast<std::size_t>(y) * row + static_cast<std::size_t>(x) * 4;
            if (format == avm::kAVMPixelFormat32BGRA) {
                p[0] = c.b, p[1] = c.g, p[2] = c.r, p[3] = alpha;
            } else {
                p[0] = alpha, p[1] = c.r, p[2] = c.g, p[3] = c.b;
            }
        }
    }
    const auto definition = format == avm::kAVMPixelFormat32BGRA ? avm::kAVMPixelFormatDefinitionBGRA
                                                                  : avm::kAVMPixelFormatDefinition32ARGB;
    auto buffer = avm::AVMPixelBuffer::createWithBytes(width, height, definition, bytes, row,
                                                       [](void* base) { std::free(base); });
    return buffer ? avm::AVMImage::imageWithPixelBuffer(std::move(buffer)) : nullptr;
}

avm::AVMImageRef solidImage(int width, int height, std::uint8_t a, std::uint8_t r, std::uint8_t g, std::uint8_t b) {
    std::vector<std::uint8_t> bytes(static_cast<std::size_t>(width) * height * 4);
    for (std::size_t i = 0; i < bytes.size(); i += 4) bytes[i] = a, bytes[i + 1] = r, bytes[i + 2] = g, bytes[i + 3] = b;
    return avm::AVMImage::imageWithWidth(width, height, avm::kAVMPixelFormat32ARGB, bytes.data());
}

std::shared_ptr<avm::AVMVideoMediaFrame> frameWith(avm::AVMImageRef image, std::uint64_t index = 0) {
    return avm::AVMVideoMediaFrame::videoMediaFrameWithImage(std::move(image),
                                                            avm::AVMTimeRangeMake(index, 1, avm::AVMTimeBaseMake(1, 30)));
}

// The frame of the pattern a grabbed view shows in the area given (the whole grab without
// one); nothing when that area does not show the pattern.
std::optional<int> patternFrameShown(const QImage& grabbed, QRect area = {}) {
    const QImage rgb = grabbed.copy(area.isNull() ? grabbed.rect() : area).convertToFormat(QImage::Format_RGB888);
    return testmedia::identifyPatternFrame(rgb.constBits(), static_cast<int>(rgb.bytesPerLine()), rgb.width(),
                                           rgb.height());
}

// The view pixels in the area whose source neighbourhood is one flat colour must show that
// colour: the picture fills the area exactly (a stretched, squashed or shifted picture
// fails near the edges). Returns how many pixels differ by more than the tolerance.
int pixelsOffThePattern(const QImage& grabbed, QRect area, int frameIndex, int sourceWidth, int sourceHeight,
                        int tolerance) {
    int off = 0;
    for (int y = 2; y < area.height(); y += 7) {
        for (int x = 2; x < area.width(); x += 7) {
            const int sx = static_cast<int>((x + 0.5) * sourceWidth / area.width());
            const int sy = static_cast<int>((y + 0.5) * sourceHeight / area.height());
            const PatternColour c = patternColour(frameIndex, sx, sy, sourceWidth, sourceHeight);
            bool flat = true;
            for (int dy = -3; dy <= 3 && flat; dy += 3) {
                for (int dx = -3; dx <= 3 && flat; dx += 3) {
                    const int nx = std::clamp(sx + dx, 0, sourceWidth - 1);
                    const int ny = std::clamp(sy + dy, 0, sourceHeight - 1);
                    const PatternColour n = patternColour(frameIndex, nx, ny, sourceWidth, sourceHeight);
                    flat = n.r == c.r && n.g == c.g && n.b == c.b;
                }
            }
            if (!flat) continue;
            const QRgb shown = grabbed.pixel(area.x() + x, area.y() + y);
            if (std::abs(qRed(shown) - c.r) > tolerance || std::abs(qGreen(shown) - c.g) > tolerance ||
                std::abs(qBlue(shown) - c.b) > tolerance || qAlpha(shown) != 255) {
                ++off;
            }
        }
    }
    return off;
}

// The smallest rectangle holding every pixel that is not black (any alpha); empty when all
// are.
QRect nonBlackBox(const QImage& grabbed) {
    const QImage argb = grabbed.convertToFormat(QImage::Format_ARGB32);
    QRect box;
    for (int y = 0; y < argb.height(); ++y) {
        for (int x = 0; x < argb.width(); ++x) {
            const QRgb p = argb.pixel(x, y);
            if (qRed(p) + qGreen(p) + qBlue(p) > 24) box |= QRect(x, y, 1, 1);
        }
    }
    return box;
}

// Pixels outside the area that are not opaque black.
int barPixelsNotBlack(const QImage& grabbed, QRect area) {
    const QImage argb = grabbed.convertToFormat(QImage::Format_ARGB32);
    int off = 0;
    for (int y = 0; y < argb.height(); ++y)
        for (int x = 0; x < argb.width(); ++x)
            if (!area.contains(x, y) && argb.pixel(x, y) != qRgba(0, 0, 0, 255)) ++off;
    return off;
}

// A white disc nearly as wide as the picture's shorter side, on grey: its drawn width and height tell a
// round picture from a stretched one.
avm::AVMImageRef discImage(int width, int height) {
    std::vector<std::uint8_t> bytes(static_cast<std::size_t>(width) * height * 4);
    const double cx = width / 2.0, cy = height / 2.0, r = std::min(width, height) * 0.45;
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            const bool inside = std::hypot(x + 0.5 - cx, y + 0.5 - cy) <= r;
            std::uint8_t* p = bytes.data() + (static_cast<std::size_t>(y) * width + x) * 4;
            p[0] = 255, p[1] = p[2] = p[3] = inside ? 255 : 96;
        }
    }
    return avm::AVMImage::imageWithWidth(width, height, avm::kAVMPixelFormat32ARGB, bytes.data());
}

// The box of the pixels brighter than the disc's grey background.
QRect discBox(const QImage& grabbed) {
    const QImage argb = grabbed.convertToFormat(QImage::Format_ARGB32);
    QRect box;
    for (int y = 0; y < argb.height(); ++y)
        for (int x = 0; x < argb.width(); ++x)
            if (qRed(argb.pixel(x, y)) > 176) box |= QRect(x, y, 1, 1);
    return box;
}

// A view that can draw: skips the test (with the reason) where the platform gives no
// OpenGL widget. CTest runs these tests on a virtual X display that does.
#define REQUIRE_GL(view)                                                                                  \
    do {                                                                                                  \
        if ((view).grabFramebuffer().isNull())                                                            \
            GTEST_SKIP() << "no OpenGL context for widgets on the Qt platform \""                         \
                         << QGuiApplication::platformName().toStdString()                                 \
                         << "\" (run the tests through tests/with-virtual-display.sh)";                   \
    } while (false)

struct WithApplication {
    WithApplication() { app(); }
};

// A view that draws: skips the test where the platform gives no OpenGL widget.
class OpenGLViewDrawing : public ::testing::Test, private WithApplication {
protected:
    void SetUp() override {
        view.resize(64, 40);
        REQUIRE_GL(view);
    }
    AVPOpenGLView view;
};

// A view filling the window that hosts it (not shown yet).
class OpenGLViewInWindow : public ::testing::Test, private WithApplication {
protected:
    void SetUp() override {
        window.resize(320, 200);
        view = new AVPOpenGLView(&window);
        view->setOpenGLWindow(&window);
        view->resize(320, 200);
        REQUIRE_GL(*view);
    }
    AVPOpenGLWindow window;
    AVPOpenGLView* view = nullptr;  // owned by the window
};

// A data source that counts the refreshes that asked it for a frame.
class CountingDataSource : public avm::AVMVideoPlaybackDataSource {
public:
    bool suppressPlayback() const override { return suppress.load(); }
    void requestVideoFrameCorrespondingToClockTimeStamp(const avm::AVMDisplayTimeStamp* timeStamp) override {
        std::lock_guard guard(mutex);
        stamps.push_back(*timeStamp);
    }
    double playbackFrameRate() const override { return 30.0; }
    std::size_t requests() const {
        std::lock_guard guard(mutex);
        return stamps.size();
    }

    std::atomic<bool> suppress{false};
    mutable std::mutex mutex;
    std::vector<avm::AVMDisplayTimeStamp> stamps;
};

// --- What is drawn ---

struct PictureCase {
    const char* name;
    avm::FourCharCode format;  // of the frame handed to the view
    std::size_t padding;       // bytes after each row
    int tolerance;
};

void PrintTo(const PictureCase& c, std::ostream* os) {
    *os << c.name;
}

class OpenGLViewPictures : public ::testing::TestWithParam<PictureCase> {};

TEST_P(OpenGLViewPictures, AFullHdFrameFillsTheViewsWidthWithItsProportionsBetweenBlackBars) {
    app();
    const PictureCase& c = GetParam();
    AVPOpenGLView view;
    view.resize(960, 600);
    REQUIRE_GL(view);
    // Frame 133 lights the first and the last number block, so the picture's four corners
    // all show something other than black.
    constexpr int kFrame = 133;
    avm::AVMImageRef image;
    if (c.format == avm::kAVMPixelFormat32ARGB || c.format == avm::kAVMPixelFormat32BGRA) {
        image = patternImage(kFrame, 1920, 1080, c.format, c.padding);
    } else {
        image = avm::AVMImage::imageFromBitmap(patternImage(kFrame, 1920, 1080, avm::kAVMPixelFormat32ARGB), c.format);
    }
    ASSERT_TRUE(image);
    ASSERT_EQ(image->pixelFormat(), c.format);
    view.requestedVideoFrame(frameWith(image), false);
    waitForStoredFrames(view);

    const QImage shown = view.grabFramebuffer();
    ASSERT_EQ(shown.size(), QSize(960, 600));
    // 960 x 540 in the middle, 30 rows of black above and below.
    const QRect picture(0, 30, 960, 540);
    EXPECT_EQ(view.pictureRect(), picture);
    EXPECT_EQ(patternFrameShown(shown, picture), kFrame);
    EXPECT_EQ(pixelsOffThePattern(shown, picture, kFrame, 1920, 1080, c.tolerance), 0);
    EXPECT_EQ(barPixelsNotBlack(shown, picture), 0);
    for (const QPoint corner : {QPoint(1, 31), QPoint(958, 31), QPoint(1, 568), QPoint(958, 568)}) {
        const QRgb pixel = shown.pixel(corner);
        EXPECT_GT(qRed(pixel) + qGreen(pixel) + qBlue(pixel), 60) << "corner " << corner.x() << "," << corner.y();
    }
}

INSTANTIATE_TEST_SUITE_P(Formats, OpenGLViewPictures,
                         ::testing::Values(PictureCase{"ARGB", avm::kAVMPixelFormat32ARGB, 0, 2},
                                           PictureCase{"BGRA", avm::kAVMPixelFormat32BGRA, 0, 2},
                                           PictureCase{"ARGBPaddedRows", avm::kAVMPixelFormat32ARGB, 64, 2},
                                           PictureCase{"YCbCr422", avm::kAVMPixelFormat2vuy, 0, 8}),
                         [](const auto& info) { return std::string(info.param.name); });

// Whatever shape the window gives the view, the picture keeps its own: as large as fits,
// centred, black beside it. The view sizes are those of the frame window's sizes of a
// 1920 x 1080 movie (the window less its title and transport bars: half size leaves
// 960 x 477), a user's drag to a tall window, and pictures of other shapes.
TEST(OpenGLView, EveryViewSizeShowsThePictureWithItsProportions) {
    app();
    const struct Case {
        const char* name;
        QSize picture;
        QSize view;
    } cases[] = {
        {"half size of 1080p", {1920, 1080}, {960, 477}},
        {"actual size of 1080p", {1920, 1080}, {1920, 1017}},
        {"fitted to a 1280 x 1024 screen", {1920, 1080}, {1280, 657}},
        {"window of the picture's shape", {1920, 1080}, {640, 360}},
        {"dragged tall", {1920, 1080}, {400, 700}},
        {"4:3 in a wide view", {640, 480}, {900, 437}},
        {"2.39:1 scope", {2048, 858}, {1024, 600}},
        {"portrait phone video", {1080, 1920}, {960, 477}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        AVPOpenGLView view;
        view.resize(c.view);
        REQUIRE_GL(view);
        view.requestedVideoFrame(frameWith(discImage(c.picture.width(), c.picture.height())), false);
        waitForStoredFrames(view);
        const QImage shown = view.grabFramebuffer();
        ASSERT_EQ(shown.size(), c.view);

        // The picture's place as read back: its proportions within a pixel, as large as the
        // view holds, centred.
        const QRect box = nonBlackBox(shown);
        ASSERT_FALSE(box.isEmpty());
        const double heightForWidth = double(box.width()) * c.picture.height() / c.picture.width();
        EXPECT_LE(std::abs(heightForWidth - box.height()), 1.0) << box.width() << " x " << box.height();
        EXPECT_TRUE(box.width() == c.view.width() || box.height() == c.view.height())
            << box.width() << " x " << box.height() << " in " << c.view.width() << " x " << c.view.height();
        EXPECT_LE(std::abs(box.left() - (c.view.width() - 1 - box.right())), 1);
        EXPECT_LE(std::abs(box.top() - (c.view.height() - 1 - box.bottom())), 1);
        EXPECT_EQ(barPixelsNotBlack(shown, box), 0);
        // What the view says of the picture's place is where it is drawn.
        EXPECT_EQ(view.pictureRect(), box);
        // The disc stays round.
        const QRect disc = discBox(shown);
        EXPECT_LE(std::abs(disc.width() - disc.height()), 2) << disc.width() << " x " << disc.height();
    }
}

// A ratio forced on the window (4:3 for a 16:9 picture) is the shape the picture is shown
// at, until it is lifted or another source comes.
TEST(OpenGLView, AForcedRatioIsTheShapeThePictureIsShownAt) {
    app();
    AVPOpenGLView view;
    view.resize(960, 600);
    REQUIRE_GL(view);
    view.requestedVideoFrame(frameWith(discImage(1920, 1080)), false);
    waitForStoredFrames(view);
    ASSERT_EQ(nonBlackBox(view.grabFramebuffer()), QRect(0, 30, 960, 540));

    view.setPictureAspectRatio(QSizeF(4, 3));
    EXPECT_EQ(view.pictureRect(), QRect(80, 0, 800, 600));
    EXPECT_EQ(nonBlackBox(view.grabFramebuffer()), QRect(80, 0, 800, 600));

    view.setPictureAspectRatio(QSizeF());
    EXPECT_EQ(nonBlackBox(view.grabFramebuffer()), QRect(0, 30, 960, 540));

    view.setPictureAspectRatio(QSizeF(4, 3));
    view.setVideoDataSource(std::make_shared<CountingDataSource>());
    EXPECT_TRUE(view.pictureAspectRatio().isEmpty());
    view.setVideoDataSource(nullptr);
    EXPECT_EQ(nonBlackBox(view.grabFramebuffer()), QRect(0, 30, 960, 540));
}

TEST(OpenGLView, ThePicturesPlaceIsTheLargestCentredRectangleOfItsShape) {
    const struct Case {
        QSizeF shape;
        QRect bounds;
        QRect place;
    } cases[] = {
        {{1920, 1080}, {0, 0, 960, 477}, {56, 0, 848, 477}},   // 477 * 16 / 9 = 848
        {{1920, 1080}, {0, 0, 960, 600}, {0, 30, 960, 540}},
        {{1920, 1080}, {0, 0, 1920, 1080}, {0, 0, 1920, 1080}},
        {{16, 9}, {0, 0, 101, 57}, {0, 0, 101, 57}},            // 56.8 rows round to 57
        {{4, 3}, {10, 20, 400, 100}, {143, 20, 133, 100}},      // offset bounds, odd bar
        {{1, 1000}, {0, 0, 100, 10}, {49, 0, 1, 10}},           // never thinner than a pixel
        {{0, 1080}, {0, 0, 100, 100}, {}},                      // no shape, no place
        {{1920, 1080}, {0, 0, 0, 100}, {}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(AVPOpenGLView::pictureRectInBounds(c.shape, c.bounds), c.place)
            << c.shape.width() << "x" << c.shape.height() << " in " << c.bounds.width() << "x" << c.bounds.height();
    }
}

TEST_F(OpenGLViewDrawing, BeforeAnyFrameTheViewIsTransparentBlack) {
    const QImage shown = view.grabFramebuffer().convertToFormat(QImage::Format_ARGB32);
    for (int y = 0; y < shown.height(); ++y) {
        for (int x = 0; x < shown.width(); ++x) ASSERT_EQ(shown.pixel(x, y), 0u) << x << "," << y;
    }
}

TEST_F(OpenGLViewDrawing, ANilFrameOrAFrameWithoutAPictureLeavesThePictureAsItIs) {
    const auto red = frameWith(solidImage(16, 16, 255, 255, 0, 0));
    view.requestedVideoFrame(red, false);
    waitForStoredFrames(view);
    ASSERT_EQ(view.grabFramebuffer().pixel(30, 20), qRgba(255, 0, 0, 255));

    // A placeholder whose decode has not finished, a picture already dropped, and nil.
    const auto dropped = solidImage(16, 16, 255, 0, 0, 255);
    dropped->invalidateImage();
    view.requestedVideoFrame(frameWith(nullptr, 1), false);
    view.requestedVideoFrame(frameWith(dropped, 2), false);
    view.requestedVideoFrame(nullptr, false);
    waitForStoredFrames(view);
    EXPECT_EQ(view.cachedVideoFrame(), red);
    EXPECT_EQ(view.grabFramebuffer().pixel(30, 20), qRgba(255, 0, 0, 255));
}

TEST_F(OpenGLViewDrawing, TheVideoPictureIsOpaqueAndAnImmediateDrawingBlendsOverIt) {
    // A frame with transparent pixels still shows its colours, at full opacity (in the
    // middle of the view, where the square picture is).
    view.requestedVideoFrame(frameWith(solidImage(8, 8, 0, 255, 0, 0)), false);
    waitForStoredFrames(view);
    ASSERT_EQ(view.grabFramebuffer().pixel(32, 20), qRgba(255, 0, 0, 255));

    // Half-transparent blue over that red: source one, destination one minus source alpha.
    view.drawImage(solidImage(8, 8, 128, 0, 0, 255));
    ASSERT_TRUE(processUntil([&] { return view.immediateDrawingPending(); }));
    const QRgb blended = view.grabFramebuffer().pixel(32, 20);
    EXPECT_NEAR(qRed(blended), 127, 2);
    EXPECT_EQ(qGreen(blended), 0);
    EXPECT_NEAR(qBlue(blended), 128, 2);
    // The next paint shows the video picture again.
    EXPECT_EQ(view.grabFramebuffer().pixel(32, 20), qRgba(255, 0, 0, 255));
}

// The frame player hands the view its frames through the render delegate: the view shows
// the frame the player reports as rendered.
TEST_F(OpenGLViewDrawing, ThePlayersFramesAreWhatTheViewShows) {
    view.haltRenderCallback();  // the test's own simulated clock paces the refreshes

    playbacktests::HandFedTrack feed(30);
    for (std::uint64_t i = 0; i < 30; ++i) {
        feed.pipeline->enqueueFrame(frameWith(patternImage(static_cast<int>(i), 64, 36, avm::kAVMPixelFormat32ARGB), i));
    }
    auto player = AVPVideoFramePlayer::videoPlayerWithAppleVideoTrackPipeLine(feed.pipeline, avm::AVMSize{64, 36});
    player->setVideoFrameRenderDelegate(view.renderDelegate());
    view.setVideoDataSource(player);

    playbacktests::SimulatedDisplayClock clock;
    const auto refresh = [&] {
        const auto stamp = clock.stamp();
        view.getFrameForTime(&stamp);
        playbacktests::waitUntil([&] { return !player->videoFrameSearchInProgress(); });
        clock.advance();
    };
    ASSERT_TRUE(playbacktests::refreshUntilPlayerCanBegin(*player, refresh));
    player->playMediaAtNormalForwardRate();
    for (int i = 0; i < 20; ++i) refresh();
    player->forcePause();
    refresh();

    const auto rendered = player->lastRenderedFrame();
    ASSERT_TRUE(rendered);
    const int expected = static_cast<int>(rendered->timeRange().start);
    EXPECT_GT(expected, 0);
    ASSERT_TRUE(processUntil([&] {
        waitForStoredFrames(view);
        return view.cachedVideoFrame() == rendered;
    }));
    EXPECT_EQ(view.pictureRect(), QRect(0, 2, 64, 36));
    EXPECT_EQ(patternFrameShown(view.grabFramebuffer(), view.pictureRect()), expected);
}

// --- Asking for frames ---

struct RequestCase {
    bool frameReceivedBefore;
    bool suppress;
    bool asks;
};

TEST(OpenGLView, ARefreshAsksForItsFrameUnlessTheSourceSuppressesPlaybackAfterAFirstFrame) {
    app();
    const RequestCase cases[] = {
        {false, false, true},
        {false, true, true},  // before any frame the view asks regardless
        {true, false, true},
        {true, true, false},
    };
    for (const RequestCase& c : cases) {
        AVPOpenGLView view;
        auto source = std::make_shared<CountingDataSource>();
        source->suppress = c.suppress;
        view.setVideoDataSource(source);
        if (c.frameReceivedBefore) view.requestedVideoFrame(frameWith(solidImage(2, 2, 255, 1, 2, 3)), false);
        const avm::AVMDisplayTimeStamp stamp{123'456'789, 1'000'000'000};
        EXPECT_EQ(view.getFrameForTime(&stamp), 0);
        ASSERT_EQ(source->requests(), c.asks ? 1u : 0u) << c.frameReceivedBefore << c.suppress;
        if (c.asks) {
            EXPECT_EQ(source->stamps.front().hostTime, stamp.hostTime);
        }
    }
    // Without a data source a refresh only draws.
    AVPOpenGLView lonely;
    const avm::AVMDisplayTimeStamp stamp{1, 1'000'000'000};
    EXPECT_EQ(lonely.getFrameForTime(&stamp), 0);
}

TEST_F(OpenGLViewInWindow, ClosingTheWindowStopsFrameRequests) {
    auto source = std::make_shared<CountingDataSource>();
    view->setVideoDataSource(source);
    window.show();
    // The display link runs once OpenGL is ready and asks for a frame every refresh.
    ASSERT_TRUE(processUntil([&] { return source->requests() >= 3; }));
    EXPECT_TRUE(view->renderCallbackIsRunning());

    window.close();
    EXPECT_FALSE(view->renderCallbackIsRunning());
    const std::size_t afterClose = source->requests();
    processUntil([] { return false; }, std::chrono::milliseconds(100));
    EXPECT_EQ(source->requests(), afterClose);
}

// Refreshes draw only what is new: the same picture handed in again (a paused player hands
// its frame in on every refresh) draws nothing, a new picture is drawn once.
TEST_F(OpenGLViewInWindow, OnlyANewPictureIsDrawnAgain) {
    auto source = std::make_shared<CountingDataSource>();
    view->setVideoDataSource(source);
    window.show();
    const auto frame = frameWith(solidImage(8, 8, 255, 0, 255, 0));
    view->requestedVideoFrame(frame, false);
    const auto refreshesFromNow = [&](std::size_t count) {
        const std::size_t from = source->requests();
        return processUntil([&] { return source->requests() >= from + count; });
    };
    ASSERT_TRUE(processUntil([&] {
        waitForStoredFrames(*view);
        return view->cachedVideoFrame() == frame && view->paintCount() > 0;
    }));
    ASSERT_TRUE(refreshesFromNow(5));
    const std::uint64_t painted = view->paintCount();
    for (int i = 0; i < 10; ++i) {
        view->requestedVideoFrame(frame, false);
        ASSERT_TRUE(refreshesFromNow(1));
    }
    // One paint of slack for an expose of the window's own.
    EXPECT_LE(view->paintCount(), painted + 1);

    // Painted when it is handed in, the refreshes after it do not paint it again.
    for (std::uint8_t shade = 1; shade <= 5; ++shade) {
        const std::uint64_t before = view->paintCount();
        view->requestedVideoFrame(frameWith(solidImage(8, 8, 255, std::uint8_t(50 * shade), 0, 0), shade), false);
        EXPECT_TRUE(processUntil([&] { return view->paintCount() > before; }));
        ASSERT_TRUE(refreshesFromNow(3));
        EXPECT_LE(view->paintCount(), before + 2) << "picture " << int(shade);  // one of slack for an expose
    }
    EXPECT_EQ(view->grabFramebuffer().pixelColor(160, 100), QColor(250, 0, 0));
}

// The player hands in the picture of the coming refresh: it is painted as it comes, not
// a refresh later (the composition that follows the paint takes long enough on its own).
// A picture placed without asking for it to be drawn waits for a refresh.
TEST_F(OpenGLViewInWindow, AHandedInPictureIsPaintedWithoutWaitingForARefresh) {
    window.show();
    ASSERT_TRUE(processUntil([&] { return view->paintCount() > 0; }));
    view->haltRenderCallback();  // from here on no refresh asks for a paint
    // The paints of the window's showing end first.
    const auto settle = [] { processUntil([] { return false; }, std::chrono::milliseconds(200)); };
    settle();
    const std::uint64_t before = view->paintCount();
    view->requestedVideoFrame(frameWith(solidImage(8, 8, 255, 0, 0, 255), 1), false);
    EXPECT_TRUE(processUntil([&] { return view->paintCount() > before; }))
        << "the picture handed in waits for a refresh to be painted";
    EXPECT_EQ(view->grabFramebuffer().pixelColor(160, 100), QColor(0, 0, 255));

    settle();
    const std::uint64_t placed = view->paintCount();
    view->placeVideoFrameInTheDrawBuffer(frameWith(solidImage(8, 8, 255, 0, 255, 0), 2), false);
    waitForStoredFrames(*view);
    settle();
    EXPECT_EQ(view->paintCount(), placed);
    view->invokeRenderCallback();
    EXPECT_TRUE(processUntil([&] { return view->paintCount() > placed; }));
    EXPECT_EQ(view->grabFramebuffer().pixelColor(160, 100), QColor(0, 255, 0));
}

// A view moved into another window gets a new context: it draws there as before and
// watches the new window's closing.
TEST_F(OpenGLViewInWindow, AViewMovedToAnotherWindowDrawsThereAndStopsWhenItCloses) {
    window.show();
    view->requestedVideoFrame(frameWith(solidImage(8, 8, 255, 0, 255, 0)), false);
    waitForStoredFrames(*view);
    ASSERT_EQ(view->grabFramebuffer().pixel(100, 100), qRgba(0, 255, 0, 255));

    AVPOpenGLWindow other;
    other.resize(320, 200);
    view->setParent(&other);
    view->setOpenGLWindow(&other);
    other.show();
    view->show();
    EXPECT_EQ(view->grabFramebuffer().pixel(100, 100), qRgba(0, 255, 0, 255));
    ASSERT_TRUE(processUntil([&] { return view->renderCallbackIsRunning(); }));
    window.close();  // the old window no longer matters
    EXPECT_TRUE(view->renderCallbackIsRunning());
    other.close();
    EXPECT_FALSE(view->renderCallbackIsRunning());
    view->setParent(&window);  // the fixture's window owns it again
}

// Resizing asks the window to hold updates; the view's next frame flushes the window.
TEST_F(OpenGLViewInWindow, AResizeHoldsWindowUpdatesUntilTheNextFrameIsShown) {
    window.show();
    ASSERT_TRUE(processUntil([&] { return view->paintCount() > 0 && !window.needsEnableUpdate(); }));
    view->haltRenderCallback();
    view->resize(200, 100);
    EXPECT_TRUE(window.needsEnableUpdate());
    view->update();
    EXPECT_TRUE(processUntil([&] { return !window.needsEnableUpdate(); }));
    EXPECT_EQ(view->cachedBounds(), QRect(0, 0, 200, 100));
}

TEST(OpenGLView, TheEndOfRenderingStopsTheDisplayLinkAndInvokingStartsItAgain) {
    app();
    AVPOpenGLView view;
    auto source = std::make_shared<CountingDataSource>();
    view.setVideoDataSource(source);
    view.invokeRenderCallback();
    ASSERT_TRUE(processUntil([&] { return source->requests() >= 2; }));
    view.frameRenderingHasComeToAnEnd();
    EXPECT_FALSE(view.renderCallbackIsRunning());
    const std::size_t stopped = source->requests();
    view.invokeRenderCallback();
    ASSERT_TRUE(processUntil([&] { return source->requests() >= stopped + 2; }));
    view.haltRenderCallback();
    EXPECT_FALSE(view.renderCallbackIsRunning());
}

// The player keeps its render delegate; the view may go first.
TEST(OpenGLView, TheRenderDelegateOutlivingTheViewReachesNothing) {
    app();
    std::shared_ptr<AVPVideoFrameRenderDelegate> delegate;
    {
        AVPOpenGLView view;
        delegate = view.renderDelegate();
        delegate->requestedVideoFrame(frameWith(solidImage(2, 2, 255, 9, 9, 9)), true);
    }
    delegate->requestedVideoFrame(frameWith(solidImage(2, 2, 255, 9, 9, 9)), false);
    delegate->frameRenderingHasComeToAnEnd();
}

// --- The busy indicator ---

TEST(OpenGLView, HoldingPlaybackShowsOneSpinningIndicatorInTheMiddle) {
    app();
    AVPOpenGLView view;
    view.resize(400, 300);
    EXPECT_EQ(view.loadIndicator(), nullptr);
    view.updateHoldPlayback(true);
    view.updateHoldPlayback(true);
    AVPLoadIndicator* indicator = view.loadIndicator();
    ASSERT_NE(indicator, nullptr);
    EXPECT_EQ(view.findChildren<AVPLoadIndicator*>().size(), 1);
    EXPECT_EQ(indicator->animationStarts(), 1);
    EXPECT_TRUE(indicator->isAnimating());
    EXPECT_TRUE(indicator->isVisibleTo(&view));
    EXPECT_EQ(indicator->geometry(), QRect(175, 125, 50, 50));

    // It moves with the middle of a view that is resized on screen.
    view.show();
    view.resize(600, 200);
    ASSERT_TRUE(processUntil([&] { return view.size() == QSize(600, 200); }));
    EXPECT_EQ(indicator->geometry(), QRect(275, 75, 50, 50));

    view.updateHoldPlayback(false);
    EXPECT_FALSE(indicator->isAnimating());
    EXPECT_FALSE(indicator->isVisibleTo(&view));
    EXPECT_FALSE(view.holdPlayback());
}

TEST(OpenGLView, AFrameDeliveredWhileBufferingFromAnotherThreadShowsTheIndicator) {
    app();
    AVPOpenGLView view;
    view.resize(200, 200);
    std::thread player([&] { view.requestedVideoFrame(frameWith(solidImage(2, 2, 255, 1, 1, 1)), true); });
    player.join();
    EXPECT_TRUE(view.holdPlayback());
    ASSERT_TRUE(processUntil([&] { return view.loadIndicator() != nullptr && view.loadIndicator()->isAnimating(); }));
    EXPECT_TRUE(view.loadIndicator()->isVisibleTo(&view));
}

// --- The display link ---

TEST(AVPDisplayLink, CallsOncePerRefreshWithTheComingRefreshTime) {
    AVPDisplayLink link;
    link.setCurrentDisplayRefreshRate(100.0);
    std::mutex mutex;
    std::vector<std::pair<std::uint64_t, std::uint64_t>> calls;  // now, output time
    int context = 0;
    link.setOutputCallback(
        [&](AVPDisplayLink&, const AVPDisplayLink::TimeStamp* now, const AVPDisplayLink::TimeStamp* output, void* c) {
            EXPECT_EQ(c, &context);
            std::lock_guard guard(mutex);
            calls.emplace_back(now->hostTime, output->hostTime);
            return 0;
        },
        &context);
    link.start();
    EXPECT_TRUE(link.isRunning());
    ASSERT_TRUE(playbacktests::waitUntil([&] {
        std::lock_guard guard(mutex);
        return calls.size() >= 5;
    }));
    link.stop();
    EXPECT_FALSE(link.isRunning());
    std::lock_guard guard(mutex);
    const std::size_t stopped = calls.size();
    for (std::size_t i = 0; i < calls.size(); ++i) {
        EXPECT_GT(calls[i].second, calls[i].first);
        if (i > 0) {
            // Output times are whole refreshes (10 ms) apart, however late the thread woke.
            const std::uint64_t step = calls[i].second - calls[i - 1].second;
            EXPECT_EQ(step % 10'000'000, 0u) << step;
            EXPECT_GE(step, 10'000'000u);
        }
    }
    EXPECT_EQ(calls.size(), stopped);  // stop returned: no callback after it
}

TEST(AVPDisplayLink, StopsAndStartsAgainFromItsOwnCallback) {
    AVPDisplayLink link;
    link.setCurrentDisplayRefreshRate(500.0);
    std::atomic<int> calls{0};
    std::atomic<bool> restarted{false};
    link.setOutputCallback(
        [&](AVPDisplayLink& self, const AVPDisplayLink::TimeStamp*, const AVPDisplayLink::TimeStamp*, void*) {
            const int n = ++calls;
            if (n == 2) {
                self.stop();
                self.start();  // in the same callback: the link goes on
                restarted = true;
            }
            if (n == 4) self.stop();
            return 0;
        },
        nullptr);
    link.start();
    ASSERT_TRUE(playbacktests::waitUntil([&] { return calls.load() >= 4 && !link.isRunning(); }));
    EXPECT_TRUE(restarted.load());
    EXPECT_EQ(calls.load(), 4);
    // Started again from outside after it stopped itself.
    link.start();
    ASSERT_TRUE(playbacktests::waitUntil([&] { return calls.load() >= 6; }));
    link.stop();
}

// The view stops its link before it goes while the player may be stopping it too: every
// stop must wait for the callback, not only the first.
TEST(AVPDisplayLink, EveryStopReturnsOnlyOnceNoCallbackRuns) {
    AVPDisplayLink link;
    std::atomic<bool> inCallback{false};
    std::atomic<int> calls{0};
    link.setOutputCallback(
        [&](AVPDisplayLink&, const AVPDisplayLink::TimeStamp*, const AVPDisplayLink::TimeStamp*, void*) {
            inCallback = true;
            ++calls;
            std::this_thread::sleep_for(std::chrono::milliseconds(30));
            inCallback = false;
            return 0;
        },
        nullptr);
    link.start();
    ASSERT_TRUE(playbacktests::waitUntil([&] { return inCallback.load(); }));
    std::atomic<bool> seenRunning{false};
    std::thread first([&] {
        link.stop();
        if (inCallback.load()) seenRunning = true;
    });
    std::thread second([&] {
        link.stop();
        if (inCallback.load()) seenRunning = true;
    });
    first.join();
    second.join();
    EXPECT_FALSE(seenRunning.load());
    EXPECT_FALSE(link.isRunning());
}

TEST(AVPDisplayLink, AnUnknownRefreshRateFallsBackToSixtyHertz) {
    AVPDisplayLink link;
    for (const double rate : {0.0, -5.0, std::numeric_limits<double>::infinity(), std::nan("")}) {
        link.setCurrentDisplayRefreshRate(rate);
        EXPECT_NEAR(link.refreshRate(), 60.0, 1e-4) << rate;
    }
    link.setCurrentDisplayRefreshRate(50.0);
    EXPECT_NEAR(link.refreshRate(), 50.0, 1e-4);
}

}  // namespace
}  // namespace mediorb
