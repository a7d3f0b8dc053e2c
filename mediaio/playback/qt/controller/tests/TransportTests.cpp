// The player window's transport side: the value transformers of its buttons, the drawn time
// display controls and the in-and-out point view.

#include <gtest/gtest.h>
#include <stdlib.h>

#include <QApplication>
#include <QImage>
#include <QMouseEvent>
#include <QPainter>
#include <QKeyEvent>
#include <QPushButton>

#include <atomic>
#include <thread>

#include "controller/HDPInAndOutPointView.hpp"
#include "controller/HDPPlayerWindowController.hpp"
#include "controller/HDPTimingPopUpButton.hpp"
#include "controller/HDPValueTransformer.hpp"
#include "outside/QuillonAVMediaFoundation/AVMFrameRate.hpp"
#include "outside/QuillonAVMediaFoundation/AVMTimeCode.hpp"
#include "outside/foundation/MainQueue.hpp"
#include "outside/foundation/SerialQueue.hpp"
#include "playback/AVPCompositionPlayer.hpp"
#include "playback/AVPConstants.hpp"
#include "window/HDPPlaybackSlider.hpp"
#include "window/HDPPlayerWindowArtwork.hpp"
#include "window/HDPTrimPointSlider.hpp"
#include "TransportSizingTesting.hpp"

namespace mediorb {
namespace {

using transportsizingtesting::ensureApplication;

class TransportViews : public ::testing::Test {
protected:
    void SetUp() override { ensureApplication(); }
};

QImage paintOf(QWidget& widget) {
    QImage image(widget.size(), QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    widget.render(&image, QPoint(), QRegion(), QWidget::DrawChildren);
    return image;
}

double greyAt(const QImage& image, int x, int y) { return image.pixelColor(x, y).redF(); }

// --- Value transformers -------------------------------------------------------------------

TEST_F(TransportViews, ImageTransformersPickTheirImageByTheValue) {
    const HDPPlayPauseImageTransformer playPause;
    const HDPPlaybackLoopingImageTransformer looping;
    const HDPTrimmingImageTransformer trimming;
    struct Case {
        QVariant value;
        bool playFirst, loopFirst;
    } cases[] = {
        {QVariant(), false, false},
        {QVariant(true), true, true},
        {QVariant(false), false, false},
        {QVariant(1), true, true},
        {QVariant(0.0), false, false},
        {QVariant(QStringLiteral("YES")), true, false},  // a string is no number: the loop stays dim
        {QVariant(QStringLiteral("1")), true, false},
        {QVariant(QStringLiteral("  -007")), true, false},
        {QVariant(QStringLiteral("no")), false, false},
        {QVariant(QStringLiteral("000")), false, false},
    };
    for (const Case& c : cases) {
        const QString what = c.value.toString();
        EXPECT_EQ(playPause.imageNameForValue(c.value),
                  c.playFirst ? QStringLiteral("play white-01") : QStringLiteral("pause-01"))
            << what.toStdString();
        EXPECT_EQ(trimming.imageNameForValue(c.value),
                  c.playFirst ? QStringLiteral("trimming white-01") : QStringLiteral("trimming-01"))
            << what.toStdString();
        EXPECT_EQ(looping.imageNameForValue(c.value),
                  c.loopFirst ? QStringLiteral("looping-1") : QStringLiteral("looping d-01"))
            << what.toStdString();
    }
    // The result is the artwork's image of that name, and the two images differ.
    const QImage play = playPause.transformedValue(QVariant(true)).value<QImage>();
    const QImage pause = playPause.transformedValue(QVariant(false)).value<QImage>();
    ASSERT_FALSE(play.isNull());
    ASSERT_FALSE(pause.isNull());
    EXPECT_EQ(play, HDPPlayerWindowArtwork::imageNamed(QStringLiteral("play white-01")));
    EXPECT_NE(play, pause);
    EXPECT_EQ(looping.transformedValue(QVariant(QStringLiteral("1"))).value<QImage>(),
              HDPPlayerWindowArtwork::imageNamed(QStringLiteral("looping d-01")));
    EXPECT_NE(HDPPlayerWindowArtwork::imageNamed(QStringLiteral("looping-1")),
              HDPPlayerWindowArtwork::imageNamed(QStringLiteral("looping d-01")));
    EXPECT_NE(HDPPlayerWindowArtwork::imageNamed(QStringLiteral("trimming white-01")),
              HDPPlayerWindowArtwork::imageNamed(QStringLiteral("trimming-01")));
    EXPECT_EQ(playPause.transformedValueClass(), HDPValueTransformer::ResultClass::image);
    EXPECT_FALSE(HDPValueTransformer::allowsReverseTransformation());
}

TEST_F(TransportViews, ShuttleTransformerGivesNothing) {
    const HDPShuttleValueTransformer shuttle;
    EXPECT_EQ(shuttle.transformedValueClass(), HDPValueTransformer::ResultClass::number);
    for (const QVariant& v : {QVariant(), QVariant(1.5), QVariant(QStringLiteral("x"))})
        EXPECT_FALSE(shuttle.transformedValue(v).isValid());
}

// --- Time display controls ----------------------------------------------------------------

TEST_F(TransportViews, TimingPopUpButtonEndsWithGreyToWhiteGradient) {
    HDPTimingPopUpButton button;
    button.addItems({QStringLiteral("Elapsed Time"), QStringLiteral("Frame Number")});
    button.resize(160, 40);
    const QImage image = paintOf(button);
    EXPECT_NEAR(greyAt(image, 80, 0), 0.25, 0.04);
    EXPECT_NEAR(greyAt(image, 80, 39), 1.0, 0.04);
    EXPECT_LT(greyAt(image, 80, 10), greyAt(image, 80, 30));
    EXPECT_EQ(image.pixelColor(80, 20).alpha(), 255);
}

TEST_F(TransportViews, TimingPopUpCellBezelIsLightGreyGradient) {
    HDPTimingPopUpButton button;
    button.addItem(QStringLiteral("Timecode"));
    button.resize(120, 30);
    QImage image(120, 30, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    {
        QPainter painter(&image);
        HDPTimingPopUpButtonCell().drawBezelWithFrame(painter, QRectF(0, 0, 120, 30), button);
    }
    EXPECT_NEAR(greyAt(image, 60, 0), 0.75, 0.03);
    EXPECT_NEAR(greyAt(image, 60, 29), 0.9, 0.03);
    EXPECT_LT(greyAt(image, 60, 5), greyAt(image, 60, 25));
}

TEST_F(TransportViews, InAndOutPointViewRemembersRightPressInWindowCoordinates) {
    QWidget window;
    window.resize(300, 200);
    HDPInAndOutPointView view(&window);
    view.setGeometry(40, 30, 100, 20);
    const auto press = [&](Qt::MouseButton button, QPointF at) {
        QMouseEvent event(QEvent::MouseButtonPress, at, view.mapToGlobal(at), button, button, Qt::NoModifier);
        QCoreApplication::sendEvent(&view, &event);
    };
    press(Qt::LeftButton, QPointF(5, 5));
    EXPECT_EQ(view.cachedRightMousePoint(), QPointF());
    press(Qt::RightButton, QPointF(15, 7));
    EXPECT_EQ(view.cachedRightMousePoint(), QPointF(55, 37));
    press(Qt::LeftButton, QPointF(1, 1));
    EXPECT_EQ(view.cachedRightMousePoint(), QPointF(55, 37));
    EXPECT_EQ(view.windowController(), nullptr);
}

// --- The controller's transport ------------------------------------------------------------

namespace avm = outside::QuillonAVMediaFoundation;
using transportsizingtesting::ControllerUnderTest;
using transportsizingtesting::waitFor;

// A controller playing an engine without tracks: transport state and seeks land at once.
struct TransportController : ControllerUnderTest {
    std::shared_ptr<AVPCompositionPlayer> player = AVPCompositionPlayer::unconfiguredPlayer();
    TransportController() { controller->setCompositionPlayer(player); }
    bool buttonShowsPlay() const { return controller->playPauseButton()->property("hdpShowsPlayImage").toBool(); }
};

class Transport : public ::testing::Test {
protected:
    void SetUp() override { ensureApplication(); }
};

TEST_F(Transport, PlayPauseTurnsTheEngineAndTheButtonOver) {
    TransportController t;
    ASSERT_TRUE(t.player->pauseRendering());
    t.controller->playPausePushed();
    EXPECT_FALSE(t.player->pauseRendering());
    EXPECT_FALSE(t.buttonShowsPlay());
    EXPECT_FALSE(t.controller->playPauseButton()->icon().isNull());
    t.controller->playPausePushed();
    EXPECT_TRUE(t.player->pauseRendering());
    EXPECT_TRUE(t.buttonShowsPlay());
    // The buffering player's "full again" plays on.
    t.controller->bufferingHasCompleted();
    EXPECT_FALSE(t.player->pauseRendering());
    // The real button reaches the action too.
    t.controller->playPauseButton()->click();
    EXPECT_TRUE(t.player->pauseRendering());
}

TEST_F(Transport, SlidersAndFirstFrameSeekTheEngine) {
    TransportController t;
    auto* position = t.controller->playbackSlider();
    HDPPlayerWindowController::setSliderMaxValue(position, 8.0);
    HDPPlayerWindowController::setSliderDoubleValue(position, 2.5);
    t.player->playMediaAtNormalForwardRate();
    t.controller->timingSliderClicked(true);
    EXPECT_DOUBLE_EQ(t.player->playbackLocation(), 2.5);
    EXPECT_TRUE(t.player->pauseRendering()) << "a seek pauses";

    // The trim slider's place on its own bar, on the position slider's range.
    auto* trim = t.controller->trimSlider();
    trim->setValue(HDPPlayerWindowController::kSliderUnitsPerValue / 4);
    t.controller->trimmingSliderClicked(false);
    EXPECT_DOUBLE_EQ(t.player->playbackLocation(), 2.0);

    // An empty trim bar has no place: nothing moves.
    trim->setRange(0, 0);
    t.controller->trimmingSliderClicked(true);
    EXPECT_DOUBLE_EQ(t.player->playbackLocation(), 2.0);

    t.player->playMediaAtNormalForwardRate();
    t.controller->resetPlaybackToFirstFrame();
    EXPECT_DOUBLE_EQ(t.player->playbackLocation(), 0.0);
    EXPECT_TRUE(t.player->pauseRendering());
    // Without a video player there is no last frame to go to.
    t.controller->timingSliderClicked(false);
    t.controller->resetPlaybackToLastFrame();
    EXPECT_DOUBLE_EQ(t.player->playbackLocation(), 2.5);
}

TEST_F(Transport, SliderKnowsTheReleaseThatEndsADrag) {
    TransportController t;
    auto* slider = t.controller->playbackSlider();
    slider->setParent(nullptr);
    slider->resize(200, 20);
    HDPPlayerWindowController::setSliderMaxValue(slider, 10.0);
    std::vector<bool> mouseUps;
    std::vector<double> values;
    slider->setAction([&] {
        mouseUps.push_back(HDPPlayerWindowController::sliderIsHandlingLeftMouseUp(slider));
        values.push_back(HDPPlayerWindowController::sliderDoubleValue(slider));
    });
    const auto send = [&](QEvent::Type type, double x, Qt::MouseButtons buttons) {
        const QPointF at(x, 10);
        QMouseEvent event(type, at, slider->mapToGlobal(at), Qt::LeftButton, buttons, Qt::NoModifier);
        QCoreApplication::sendEvent(slider, &event);
    };
    send(QEvent::MouseButtonPress, 20, Qt::LeftButton);
    send(QEvent::MouseMove, 100, Qt::LeftButton);
    send(QEvent::MouseButtonRelease, 100, Qt::NoButton);
    ASSERT_GE(mouseUps.size(), 2u);
    EXPECT_TRUE(mouseUps.back()) << "the release is a left mouse-up";
    for (std::size_t i = 0; i + 1 < mouseUps.size(); ++i) EXPECT_FALSE(mouseUps[i]) << "drag step " << i;
    EXPECT_GT(values.back(), 0.0);
    EXPECT_FALSE(HDPPlayerWindowController::sliderIsHandlingLeftMouseUp(slider)) << "only while the release is handled";
    delete slider;
}

TEST_F(Transport, ArrowKeysSetTheKeyFlags) {
    TransportController t;
    QWidget* window = t.controller->window();
    const auto key = [&](QEvent::Type type, int code, bool autoRepeat, quint64 when) {
        QKeyEvent event(type, code, Qt::NoModifier, QString(), autoRepeat);
        event.setTimestamp(when);
        QCoreApplication::sendEvent(window, &event);
    };
    key(QEvent::KeyPress, Qt::Key_A, false, 1);
    EXPECT_FALSE(t.controller->directionalKeyPressed());
    key(QEvent::KeyPress, Qt::Key_Right, false, 2);
    EXPECT_TRUE(t.controller->directionalKeyPressed());
    EXPECT_FALSE(t.controller->directionalKeyReleased());
    // While the key is held, the first frame is sought without sound; a repeat changes nothing.
    key(QEvent::KeyRelease, Qt::Key_Right, true, 3);
    EXPECT_TRUE(t.controller->directionalKeyPressed());
    t.controller->resetPlaybackToFirstFrame();
    EXPECT_DOUBLE_EQ(t.player->playbackLocation(), 0.0);
    key(QEvent::KeyRelease, Qt::Key_Right, false, 4);
    EXPECT_FALSE(t.controller->directionalKeyPressed());
    EXPECT_TRUE(t.controller->directionalKeyReleased());
    // An arrow key that a menu command takes as its shortcut comes as a shortcut override.
    key(QEvent::ShortcutOverride, Qt::Key_Left, false, 5);
    EXPECT_TRUE(t.controller->directionalKeyPressed());
    EXPECT_FALSE(t.controller->directionalKeyReleased());
    key(QEvent::KeyRelease, Qt::Key_Left, false, 6);
    EXPECT_FALSE(t.controller->directionalKeyPressed());
}

TEST_F(Transport, EndOfFileLoopsOnlyWhenAskedAndWithoutPlaylist) {
    TransportController t;
    t.controller->setLoopRestartDelay(std::chrono::milliseconds(50));
    HDPPlayerWindowController::setSliderMaxValue(t.controller->playbackSlider(), 10.0);
    HDPPlayerWindowController::setSliderDoubleValue(t.controller->playbackSlider(), 5.0);
    t.controller->timingSliderClicked(true);
    const int anObject = 0;
    const outside::foundation::Notification end{kAVPPlaybackReachedTheEndMessage, &anObject};

    // Without an object, or without looping, the player stays at the end, paused.
    t.controller->setLoopPlayback(true);
    t.controller->playerReachedTheEndNotification({kAVPPlaybackReachedTheEndMessage, nullptr});
    t.controller->setLoopPlayback(false);
    t.controller->playerReachedTheEndNotification(end);
    waitFor([] { return false; }, std::chrono::milliseconds(200));
    EXPECT_DOUBLE_EQ(t.player->playbackLocation(), 5.0);
    EXPECT_TRUE(t.player->pauseRendering());

    // Looping: back to the first frame, then playing again after the pause.
    t.controller->toggleLoopPlayback();
    ASSERT_TRUE(t.controller->loopPlayback());
    t.controller->playerReachedTheEndNotification(end);
    ASSERT_TRUE(waitFor([&] { return !t.player->pauseRendering(); }));
    EXPECT_DOUBLE_EQ(t.player->playbackLocation(), 0.0);
}

TEST_F(Transport, WithAPlaylistTheEndHandsOverOncePerProcess) {
    TransportController t;
    auto handOffs = std::make_shared<std::atomic<int>>(0);
    t.controller->setPlaylistHandOff([handOffs] { ++*handOffs; });
    t.controller->setMultipleFilePlaybackRegistry(MetadataDictionary{});
    t.controller->setLoopPlayback(true);
    const int anObject = 0;
    t.controller->playerReachedTheEndNotification({kAVPPlaybackReachedTheEndMessage, &anObject});
    t.controller->playerReachedTheEndNotification({kAVPPlaybackReachedTheEndMessage, &anObject});
    waitFor([] { return false; }, std::chrono::milliseconds(200));
    EXPECT_EQ(handOffs->load(), 1);
    EXPECT_TRUE(t.player->pauseRendering()) << "the loop setting is not consulted";
}

TEST_F(Transport, TrimPointsAreClampedAndIndependent) {
    TransportController t;
    struct Case {
        double in, out;
        double storedIn, storedOut;
    } cases[] = {
        {0.25, 0.75, 0.25, 0.75},
        {1.5, -0.2, 1.0, 0.0},  // no order is kept between the points here
        {-3.0, 2.0, 0.0, 1.0},
    };
    for (const Case& c : cases) {
        t.controller->updateInPointPercentage(c.in);
        t.controller->updateOutPointPercentage(c.out);
        EXPECT_DOUBLE_EQ(t.controller->inPointPercentage(), c.storedIn) << c.in;
        EXPECT_DOUBLE_EQ(t.controller->outPointPercentage(), c.storedOut) << c.out;
    }
    EXPECT_FALSE(t.controller->showTrimPoints());
    t.controller->toggleTrimPointVisibility();
    EXPECT_TRUE(t.controller->showTrimPoints());
    EXPECT_EQ(t.controller->menuItemShowInOutPoints()->text(), QStringLiteral("Hide Trim Points"));
    t.controller->menuItemShowInOutPoints()->trigger();
    EXPECT_FALSE(t.controller->showTrimPoints());
    EXPECT_EQ(t.controller->menuItemShowInOutPoints()->text(), QStringLiteral("Show Trim Points"));
}

// --- The time display ----------------------------------------------------------------------

// A clip starting at 01:00:00:00 at 25 frames a second.
std::shared_ptr<avm::AVMTimeCodeManager> oneHourManager() {
    return std::make_shared<avm::AVMTimeCodeManager>(
        avm::AVMTimeCodeManager::managerWithTimecodeFrameNumber(25 * 3600, avm::kAVMFrameRate25));
}

// Waits until every display update queued so far has reached the main thread.
void settle(HDPPlayerWindowController& controller) {
    controller.timecodeDisplayQueue()->sync([] {});
    // The display queue hands its text to the main queue, which runs its work in order: once a
    // marker queued behind it has run, so has every update.
    auto reached = std::make_shared<std::atomic<bool>>(false);
    outside::foundation::MainQueue::shared().async([reached] { reached->store(true); });
    waitFor([&] { return reached->load(); });
}

// The frame player counts on the 1200-a-second tick clock, truncating each frame's start:
// the display's frame is the one that tick count falls at.
TEST(TransportTicks, ATickCountNamesTheFrameItFallsAt) {
    struct Case {
        std::uint64_t ticks;
        avm::AVMVideoFrameRate rate;
        std::uint64_t frame;
    } cases[] = {
        {0, avm::kAVMFrameRate25, 0},
        {48 * 99, avm::kAVMFrameRate25, 99},
        {50 * 7, avm::kAVMFrameRate24, 7},
        // 23.976: frame 3 starts at 150.15 ticks, counted as 150.
        {150, avm::kAVMFrameRate23_976, 3},
        {5005, avm::kAVMFrameRate23_976, 100},  // frame 100 starts at 5005 ticks exactly
        // The last frame of a two-hour movie, and the frame an hour in: frames follow at the
        // true rate, not at 24 or 30 a second.
        {8648589, avm::kAVMFrameRate23_976, 172799},
        {4319995, avm::kAVMFrameRate29_97, 107892},
        {1234, avm::kAVMFrameRateUnknown, 1234},  // no rate: the number as it is
    };
    for (const Case& c : cases)
        EXPECT_EQ(HDPPlayerWindowController::frameNumberOfGlobalTicks(c.ticks, c.rate), c.frame) << c.ticks;
}

TEST_F(Transport, TimeDisplayShowsTheFrameInTheChosenType) {
    TransportController t;
    t.controller->setTimecodeManager(oneHourManager());
    t.controller->popUpTimestamp()->setCurrentIndex(2);  // timecode
    ASSERT_EQ(t.controller->preferredTimeStampDisplayType(), TimeStampDisplayType::timecode);
    t.controller->asynchronuslyUpdateVideoFrameRenderedAtFrameNumber(30, avm::kAVMFrameRate25);
    ASSERT_TRUE(waitFor([&] { return t.controller->frameTimeStampValue().has_value(); }));
    EXPECT_EQ(t.controller->frameTimeStampValue(), std::optional<std::string>("01:00:01:05"));
    EXPECT_EQ(t.controller->tsLastFrameNumber(), 30u);

    // The same frame in the same type again: the text is not set again.
    t.controller->setFrameTimeStampValue(std::string("untouched"));
    t.controller->asynchronuslyUpdateVideoFrameRenderedAtFrameNumber(30, avm::kAVMFrameRate25);
    settle(*t.controller);
    EXPECT_EQ(t.controller->frameTimeStampValue(), std::optional<std::string>("untouched"));

    // A new pop-up entry shows the last frame in its type at once.
    t.controller->popUpTimestamp()->setCurrentIndex(1);  // frame number
    ASSERT_TRUE(waitFor([&] { return t.controller->frameTimeStampValue() == std::optional<std::string>("30"); }));
    t.controller->popUpTimestamp()->setCurrentIndex(5);  // timecode frame number
    ASSERT_TRUE(waitFor([&] { return t.controller->frameTimeStampValue() == std::optional<std::string>("90030"); }));
}

TEST_F(Transport, EachWindowShowsItsOwnFirstFrame) {
    TransportController first;
    first.controller->setTimecodeManager(oneHourManager());
    first.controller->asynchronuslyUpdateVideoFrameRenderedAtFrameNumber(0, avm::kAVMFrameRate25);
    ASSERT_TRUE(waitFor([&] { return first.controller->frameTimeStampValue().has_value(); }));
    // A second window of the process shows the same frame number in the same type.
    TransportController second;
    second.controller->setTimecodeManager(oneHourManager());
    second.controller->asynchronuslyUpdateVideoFrameRenderedAtFrameNumber(0, avm::kAVMFrameRate25);
    EXPECT_TRUE(waitFor([&] { return second.controller->frameTimeStampValue().has_value(); }));
    EXPECT_EQ(second.controller->frameTimeStampValue(), first.controller->frameTimeStampValue());
}

TEST_F(Transport, WithoutTimeCodeManagerNothingIsShown) {
    TransportController t;
    t.controller->asynchronuslyUpdateVideoFrameRenderedAtFrameNumber(12, avm::kAVMFrameRate25);
    settle(*t.controller);
    EXPECT_FALSE(t.controller->frameTimeStampValue().has_value());
    EXPECT_EQ(t.controller->tsLastFrameNumber(), 12u);
}

TEST_F(Transport, DisplayTypeAndPopUpFollowEachOther) {
    TransportController t;
    const struct {
        TimeStampDisplayType native;
        int index;
    } cases[] = {{TimeStampDisplayType::frameNumber, 1}, {TimeStampDisplayType::timecode, 2},
                 {TimeStampDisplayType::nonDropFrameTimecode, 3}, {TimeStampDisplayType::dropFrameTimecode, 4},
                 {TimeStampDisplayType::timecodeFrameNumber, 5}, {TimeStampDisplayType::elapsedTime, 0}};
    for (const auto& c : cases) {
        t.controller->establishNativeTimeStampDisplayType(c.native);
        EXPECT_EQ(t.controller->nativeDisplayTypeForLoadedVideo(), c.native);
        EXPECT_EQ(t.controller->selectedTimeStampIndex(), std::uint64_t(c.index));
        EXPECT_EQ(t.controller->popUpTimestamp()->currentIndex(), c.index);
        EXPECT_EQ(t.controller->preferredTimeStampDisplayType(), c.native);
    }
    t.controller->setSelectedTimeStampIndex(9);
    EXPECT_EQ(t.controller->preferredTimeStampDisplayType(), TimeStampDisplayType::elapsedTime);

    // Texts from the window-side models.
    t.controller->frameNumberOfMostRecentleyPlayedFrame(1234);
    EXPECT_EQ(t.controller->frameTimeStampValue(), std::optional<std::string>("1234"));
    t.controller->timecodeStringForMostRecentlyPlayedFrame("00:00:49:09");
    EXPECT_EQ(t.controller->frameTimeStampValue(), std::optional<std::string>("00:00:49:09"));
}

}  // namespace
}  // namespace mediorb
