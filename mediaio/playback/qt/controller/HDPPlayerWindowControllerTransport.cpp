// The player window's transport: play and pause, steps, first and last frame, the position
// and trim sliders, the arrow keys, the end of a file, the in and out points, and the time
// display under the video.

#include <QAction>
#include <QComboBox>
#include <QCoreApplication>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPushButton>
#include <QSlider>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <thread>
#include <variant>

#include "controller/HDPPlayerWindowController.hpp"
#include "outside/QuillonAVMediaFoundation/AVMFrameRate.hpp"
#include "outside/foundation/Log.hpp"
#include "outside/foundation/MainQueue.hpp"
#include "outside/foundation/SerialQueue.hpp"
#include "playback/AVPCompositionPlayer.hpp"
#include "playback/AVPVideoFramePlayer.hpp"
#include "playback/window/HDPMediaPlayer.hpp"
#include "window/HDPPlaybackSlider.hpp"
#include "window/HDPTrimPointSlider.hpp"
#include "window/HDPVolumeSlider.hpp"

namespace mediorb {

namespace avm = outside::QuillonAVMediaFoundation;
namespace fnd = outside::foundation;

namespace {

constexpr const char* kHandlingLeftMouseUpProperty = "hdpHandlingLeftMouseUp";

// Runs the work now on the main thread, else queues it there.
void onMainThread(std::function<void()> work) {
    if (fnd::MainQueue::shared().isMainThread()) work();
    else fnd::MainQueue::shared().async(std::move(work));
}

bool isArrowKey(int key) { return key == Qt::Key_Left || key == Qt::Key_Right || key == Qt::Key_Up || key == Qt::Key_Down; }

// Marks a slider while it handles the release of the left mouse button, so that its action
// can tell the release that ends a drag from the drag itself.
class SliderMouseUpWatcher : public QObject {
public:
    using QObject::QObject;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (delivering_ || event->type() != QEvent::MouseButtonRelease) return false;
        if (static_cast<QMouseEvent*>(event)->button() != Qt::LeftButton) return false;
        delivering_ = true;
        watched->setProperty(kHandlingLeftMouseUpProperty, true);
        watched->event(event);
        watched->setProperty(kHandlingLeftMouseUpProperty, false);
        delivering_ = false;
        return true;
    }

private:
    bool delivering_ = false;
};

// The application's arrow keys: pressed and released. Every event goes on unchanged.
class ArrowKeyMonitor : public QObject {
public:
    ArrowKeyMonitor(QObject* parent, std::weak_ptr<HDPPlayerWindowController> controller)
        : QObject(parent), controller_(std::move(controller)) {}

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        // An arrow key that is a menu command's shortcut arrives as a shortcut override (the
        // command then takes it, and no key press follows): it is the key going down.
        const bool down = event->type() == QEvent::KeyPress || event->type() == QEvent::ShortcutOverride;
        if (!down && event->type() != QEvent::KeyRelease) return false;
        const auto* key = static_cast<QKeyEvent*>(event);
        if (!isArrowKey(key->key()) || key->isAutoRepeat()) return false;
        // A key event that travels up to the parents of its receiver reaches the monitor
        // once for each of them: it counts once.
        const Seen seen{down ? QEvent::KeyPress : QEvent::KeyRelease, key->key(), key->timestamp()};
        if (seen == lastSeen_) return false;
        lastSeen_ = seen;
        const auto controller = controller_.lock();
        if (!controller) return false;
        if (down) {
            controller->setDirectionalKeyPressed(true);
            controller->setDirectionalKeyReleased(false);
        } else {
            if (const auto player = controller->compositionPlayer(); player && controller->playbackSlider()) {
                const float position = float(HDPPlayerWindowController::sliderDoubleValue(controller->playbackSlider()));
                player->updateAudioPlaybackLocationToTimeStamp(position);
            }
            controller->setDirectionalKeyReleased(true);
            controller->setDirectionalKeyPressed(false);
        }
        (void)watched;
        return false;
    }

private:
    struct Seen {
        QEvent::Type type = QEvent::None;
        int key = 0;
        quint64 timestamp = 0;
        bool operator==(const Seen&) const = default;
    };
    std::weak_ptr<HDPPlayerWindowController> controller_;
    Seen lastSeen_;
};

// One hand-off per process, whichever window's file ends first.
std::atomic<bool>& playlistHandOffStarted() {
    static std::atomic<bool> started{false};
    return started;
}

}  // namespace

// --- Sliders ---------------------------------------------------------------------------------

double HDPPlayerWindowController::sliderDoubleValue(const QSlider* slider) {
    return slider ? slider->value() / double(kSliderUnitsPerValue) : 0.0;
}

double HDPPlayerWindowController::sliderMaxValue(const QSlider* slider) {
    return slider ? slider->maximum() / double(kSliderUnitsPerValue) : 0.0;
}

void HDPPlayerWindowController::setSliderDoubleValue(QSlider* slider, double value) {
    if (!slider || std::isnan(value)) return;
    const double units = std::clamp(value * kSliderUnitsPerValue, double(INT32_MIN), double(INT32_MAX));
    slider->setValue(int(std::lround(units)));
}

void HDPPlayerWindowController::setSliderMaxValue(QSlider* slider, double value) {
    if (!slider || std::isnan(value)) return;
    const double units = std::clamp(value * kSliderUnitsPerValue, 0.0, double(INT32_MAX));
    slider->setRange(0, int(std::lround(units)));
}

bool HDPPlayerWindowController::sliderIsHandlingLeftMouseUp(const QSlider* slider) {
    return slider && slider->property(kHandlingLeftMouseUpProperty).toBool();
}

void HDPPlayerWindowController::connectWindowControls() {
    if (windowControlsConnected_) return;
    windowControlsConnected_ = true;
    attachApplePlayerView();
    const std::weak_ptr<HDPPlayerWindowController> weak = weak_from_this();
    const auto call = [weak](void (HDPPlayerWindowController::*action)()) {
        return [weak, action] {
            if (const auto controller = weak.lock()) (controller.get()->*action)();
        };
    };
    if (playPauseButton_) {
        QObject::connect(playPauseButton_, &QPushButton::clicked, playPauseButton_, call(&HDPPlayerWindowController::playPausePushed));
        if (!playImage_.isNull()) playPauseButton_->setIcon(QIcon(QPixmap::fromImage(playImage_)));
    }
    for (QSlider* slider : {static_cast<QSlider*>(playbackSlider_), static_cast<QSlider*>(trimSlider_)}) {
        if (slider) slider->installEventFilter(new SliderMouseUpWatcher(slider));
    }
    if (playbackSlider_) playbackSlider_->setAction(call(static_cast<void (HDPPlayerWindowController::*)()>(&HDPPlayerWindowController::timingSliderClicked)));
    if (trimSlider_) {
        trimSlider_->setRange(0, kSliderUnitsPerValue);
        trimSlider_->setAction(call(static_cast<void (HDPPlayerWindowController::*)()>(&HDPPlayerWindowController::trimmingSliderClicked)));
    }
    if (sliderAudioVolume_) {
        sliderAudioVolume_->setRange(0, kSliderUnitsPerValue);
        sliderAudioVolume_->setValue(kSliderUnitsPerValue);
        sliderAudioVolume_->setAction(call(&HDPPlayerWindowController::audioSliderValueChanged));
    }
    if (popUpTimestamp_) {
        QObject::connect(popUpTimestamp_, &QComboBox::currentIndexChanged, popUpTimestamp_, [weak](int index) {
            const auto controller = weak.lock();
            if (!controller || index < 0) return;
            controller->setSelectedTimeStampIndex(std::uint64_t(index));
            controller->timecodeDisplayMenuSelectionOccured();
        });
    }
    if (menuItemShowInOutPoints_)
        QObject::connect(menuItemShowInOutPoints_, &QAction::triggered, menuItemShowInOutPoints_,
                         call(&HDPPlayerWindowController::toggleTrimPointVisibility));
    for (QAction* item : {menuDefaultAspectRatio_, menuItem16x9_, menuItem4x3_, menuItem5x4_}) {
        if (!item) continue;
        QObject::connect(item, &QAction::triggered, item, [weak, item] {
            if (const auto controller = weak.lock()) controller->changeTheAspectRatio(item);
        });
    }
}

// --- Play, pause, steps ----------------------------------------------------------------------

void HDPPlayerWindowController::playPausePushed() {
    if (const auto player = compositionPlayer()) {
        if (player->pauseRendering()) player->playMediaAtNormalForwardRate();
        else player->forcePause();
    }
    updateInterfaceToMatchPlayback();
}

void HDPPlayerWindowController::updateInterfaceToMatchPlayback() {
    const std::weak_ptr<HDPPlayerWindowController> weak = weak_from_this();
    onMainThread([weak] {
        const auto controller = weak.lock();
        if (!controller || !controller->playPauseButton_) return;
        const auto player = controller->compositionPlayer();
        // Without an engine nothing plays: the button offers to play.
        const bool paused = !player || player->pauseRendering();
        // The button shows a picture only: a screen reader reads what it does.
        controller->playPauseButton_->setAccessibleName(paused ? QStringLiteral("Play") : QStringLiteral("Pause"));
        const QImage& image = paused ? controller->playImage_ : controller->pauseImage_;
        if (image.isNull()) return;
        controller->playPauseButton_->setIcon(QIcon(QPixmap::fromImage(image)));
        controller->playPauseButton_->setProperty("hdpShowsPlayImage", paused);
    });
}

void HDPPlayerWindowController::forcePause() {
    if (const auto model = activePlayer()) model->forcePause();
    updateInterfaceToMatchPlayback();
}

void HDPPlayerWindowController::bufferingHasCompleted() { playPausePushed(); }

void HDPPlayerWindowController::stepForward() {
    const auto player = compositionPlayer();
    if (!player) return;
    player->forcePause();
    if (auto* video = dynamic_cast<AVPVideoPlayerProtocol*>(player->videoPlayer().get())) video->stepToNextVideoFrame();
}

void HDPPlayerWindowController::stepBack() {
    const auto player = compositionPlayer();
    if (!player) return;
    player->forcePause();
    if (auto* video = dynamic_cast<AVPVideoPlayerProtocol*>(player->videoPlayer().get())) video->stepToPriorVideoFrame();
}

void HDPPlayerWindowController::seekComposition(double seconds, bool syncAudio) {
    const auto player = compositionPlayer();
    if (!player || std::isnan(seconds)) return;
    player->updatePlaybackLocationToTimeStamp(seconds, syncAudio, [](bool) {});
}

void HDPPlayerWindowController::resetPlaybackToFirstFrame() {
    const auto player = compositionPlayer();
    if (!player) return;
    player->forcePause();
    seekComposition(0.0, !directionalKeyPressed());
}

void HDPPlayerWindowController::resetPlaybackToLastFrame() {
    const auto player = compositionPlayer();
    if (!player) return;
    player->forcePause();
    const auto video = player->videoPlayer();
    if (!video) return;
    double seconds = video->playbackDuration();
    if (const auto frames = std::dynamic_pointer_cast<AVPVideoFramePlayer>(video)) {
        // The frame that starts ten frames before the end (the time of its middle: its start,
        // rounded to the stream's clock, can fall in the frame before); a clip shorter than
        // that starts at its first frame.
        const auto fps = frames->framesPerSeconds();
        if (const double rate = avm::AVMFramesPerSecondsNumericRate(fps); rate > 0) seconds -= 9.5 / rate;
        seconds = std::max(0.0, seconds);
    }
    seekComposition(seconds, !directionalKeyPressed());
}

// --- Sliders' actions ------------------------------------------------------------------------

void HDPPlayerWindowController::timingSliderClicked() {
    timingSliderClicked(sliderIsHandlingLeftMouseUp(playbackSlider_));
}

void HDPPlayerWindowController::timingSliderClicked(bool leftMouseUp) {
    if (!playbackSlider_) return;
    seekComposition(sliderDoubleValue(playbackSlider_), leftMouseUp);
}

void HDPPlayerWindowController::trimmingSliderClicked() { trimmingSliderClicked(sliderIsHandlingLeftMouseUp(trimSlider_)); }

void HDPPlayerWindowController::trimmingSliderClicked(bool leftMouseUp) {
    if (!trimSlider_ || !playbackSlider_) return;
    // An empty trim range has no place on the media.
    const double trimMax = sliderMaxValue(trimSlider_);
    if (!(trimMax > 0.0)) return;
    seekComposition(sliderDoubleValue(trimSlider_) / trimMax * sliderMaxValue(playbackSlider_), leftMouseUp);
}

// --- Arrow keys, the end of a file, looping and trim visibility -------------------------------

void HDPPlayerWindowController::monitorKeyPressActions() {
    setDirectionalKeyPressed(false);
    setDirectionalKeyReleased(false);
    if (!keyMonitor_ && QCoreApplication::instance()) {
        keyMonitor_ = new ArrowKeyMonitor(window_ ? static_cast<QObject*>(window_.data()) : QCoreApplication::instance(),
                                          weak_from_this());
        QCoreApplication::instance()->installEventFilter(keyMonitor_);
    }
    // Start-up is also when the window's layout connected its controls to these actions.
    connectWindowControls();
}

void HDPPlayerWindowController::playerReachedTheEndNotification(const fnd::Notification& notification) {
    if (!notification.object) return;
    if (multipleFilePlaybackRegistry()) {
        if (playlistHandOffStarted().exchange(true)) return;
        if (const auto handOff = playlistHandOff_.get()) handOff();
        else handOverToNextPlaylistEntry();
        return;
    }
    if (!loopPlayback()) return;
    const std::weak_ptr<HDPPlayerWindowController> weak = weak_from_this();
    const auto delay = loopRestartDelay_.load();
    fnd::MainQueue::shared().async([weak, delay] {
        const auto controller = weak.lock();
        if (!controller) return;
        controller->forcePause();
        controller->resetPlaybackToFirstFrame();
        // The pause at the first frame lasts a second without holding the main thread.
        std::thread([weak, delay] {
            std::this_thread::sleep_for(delay);
            fnd::MainQueue::shared().async([weak] {
                if (const auto c = weak.lock()) c->playPausePushed();
            });
        }).detach();
    });
}

void HDPPlayerWindowController::toggleLoopPlayback() { setLoopPlayback(!loopPlayback()); }

void HDPPlayerWindowController::toggleTrimPointVisibility() {
    setShowTrimPoints(!showTrimPoints());
    // The trim bar under the position bar is what the command shows and hides.
    if (trimSlider_) trimSlider_->setVisible(showTrimPoints());
    if (menuItemShowInOutPoints_)
        menuItemShowInOutPoints_->setText(showTrimPoints() ? QStringLiteral("Hide Trim Points")
                                                           : QStringLiteral("Show Trim Points"));
}

void HDPPlayerWindowController::openTimeDisplayOptions() { fnd::log::info(""); }

// --- In and out points -----------------------------------------------------------------------
// The cell keeps each point as a fraction of the bar, 0 to 1.

double HDPPlayerWindowController::inPointPercentage() const { return trimSlider_ ? trimSlider_->cell().inPointValue() : 0.0; }

double HDPPlayerWindowController::outPointPercentage() const {
    return trimSlider_ ? trimSlider_->cell().outPointValue() : 1.0;
}

void HDPPlayerWindowController::updateInPointPercentage(double value) {
    if (!trimSlider_) return;
    trimSlider_->cell().setInPointValue(std::isnan(value) ? 0.0 : std::clamp(value, 0.0, 1.0));
    trimSlider_->update();
}

void HDPPlayerWindowController::updateOutPointPercentage(double value) {
    if (!trimSlider_) return;
    trimSlider_->cell().setOutPointValue(std::isnan(value) ? 0.0 : std::clamp(value, 0.0, 1.0));
    trimSlider_->update();
}

// --- Time display ----------------------------------------------------------------------------

std::string HDPPlayerWindowController::timeRepresentationForPlaybackFrameNumber(
    const avm::AVMTimeCodeManager& manager, std::uint64_t frameNumber, FrameRate playingAtRate,
    TimeStampDisplayType displayType) {
    const FrameRate rate = playingAtRate != 0 ? playingAtRate : manager.videoFrameRate();
    const FrameRate presentation = manager.presentationFrameRate();
    const bool halfStep = presentation != 0 && presentation != manager.videoFrameRate();
    const HDPMediaPlayer::DisplayValue value = HDPMediaPlayer::displayValue(
        displayType, HDPMediaPlayer::DisplayState{frameNumber, manager.startFrameNumber(), rate, presentation, halfStep});
    if (const auto* number = std::get_if<std::uint64_t>(&value)) return std::to_string(*number);
    return std::get<std::string>(value);
}

std::uint64_t HDPPlayerWindowController::frameNumberOfGlobalTicks(std::uint64_t ticks, FrameRate rate) {
    const avm::AVMFramesPerSeconds fps = avm::AVMFrameRate::fpsForVideoFrameRate(rate);
    if (!avm::AVMFramesPerSecondsIsValid(fps) || fps.frames == 0 || fps.realSeconds == 0) return ticks;
    // A frame starts a whole number of its frames in; its tick count was truncated from
    // that start, a fraction of a tick below it, so the nearest frame is the one.
    const double seconds = double(ticks) * double(avm::kAVMFpsGlobal.realSeconds) / double(avm::kAVMFpsGlobal.frames);
    // Frames follow one another at the true rate (24000/1001 a second at 23.976).
    const double frame = seconds * avm::AVMFramesPerSecondsNumericRate(fps);
    return std::isfinite(frame) && frame > 0 ? std::uint64_t(std::llround(std::min(frame, 9.0e18))) : 0;
}

void HDPPlayerWindowController::asynchronuslyUpdateVideoFrameRenderedAtFrameNumber(std::uint64_t frameNumber,
                                                                                  FrameRate playbackRate) {
    // The frame player counts its frames on the media library's tick clock (1200 a second),
    // the platform player in frames of the video: the display names frames of the video.
    const auto composition = compositionPlayer();
    if (const auto frames = composition ? std::dynamic_pointer_cast<AVPVideoFramePlayer>(composition->videoPlayer()) : nullptr)
        frameNumber = frames->frameIndexForReportedFrameNumber(frameNumber);
    refreshTimeDisplay(frameNumber, playbackRate);
}

void HDPPlayerWindowController::refreshTimeDisplay(std::uint64_t frameNumber, FrameRate rate) {
    if (!timecodeDisplayQueue_) return;
    const std::weak_ptr<HDPPlayerWindowController> weak = weak_from_this();
    timecodeDisplayQueue_->async([weak, frameNumber, rate] {
        const auto controller = weak.lock();
        if (!controller) return;
        controller->setTsLastVideoFrameRate(rate);
        controller->setTsLastFrameNumber(frameNumber);
        const TimeStampDisplayType type = controller->preferredTimeStampDisplayType();
        if (frameNumber == controller->frameNumberForRender_ &&
            static_cast<std::uint64_t>(type) == controller->lastDisplayedType_ && controller->initialTcDisplayed_.load())
            return;
        controller->lastDisplayedType_ = static_cast<std::uint64_t>(type);
        controller->frameNumberForRender_ = frameNumber;
        const auto manager = controller->timecodeManager();
        if (!manager) return;
        fnd::MainQueue::shared().async([weak, manager, frameNumber, rate, type] {
            const auto c = weak.lock();
            if (!c) return;
            c->setFrameTimeStampValue(timeRepresentationForPlaybackFrameNumber(*manager, frameNumber, rate, type));
            c->initialTcDisplayed_.store(true);
            // The position slider follows the engine, unless the user holds it.
            // The video player keeps the place of the composition.
            if (const auto player = c->compositionPlayer(); player && c->playbackSlider_ && !c->playbackSlider_->isSliderDown()) {
                const auto video = player->videoPlayer();
                const AVPPlayer& timed = video ? *video : *player;
                setSliderMaxValue(c->playbackSlider_, timed.playbackDuration());
                setSliderDoubleValue(c->playbackSlider_, timed.playbackLocation());
            }
        });
    });
}

void HDPPlayerWindowController::timecodeDisplayMenuSelectionOccured() {
    refreshTimeDisplay(tsLastFrameNumber(), tsLastVideoFrameRate());
}

TimeStampDisplayType HDPPlayerWindowController::preferredTimeStampDisplayType() {
    return timeStampDisplayTypeForPopUpIndex(selectedTimeStampIndex());
}

void HDPPlayerWindowController::establishNativeTimeStampDisplayType(TimeStampDisplayType type) {
    setNativeDisplayTypeForLoadedVideo(type);
    const std::uint64_t index = popUpIndexForTimeStampDisplayType(type);
    setSelectedTimeStampIndex(index);
    const std::weak_ptr<HDPPlayerWindowController> weak = weak_from_this();
    onMainThread([weak, index] {
        const auto controller = weak.lock();
        if (controller && controller->popUpTimestamp_ && controller->popUpTimestamp_->currentIndex() != int(index))
            controller->popUpTimestamp_->setCurrentIndex(int(index));
    });
}

void HDPPlayerWindowController::frameNumberOfMostRecentleyPlayedFrame(std::uint64_t frameNumber) {
    setFrameTimeStampValue(std::to_string(frameNumber));
}

void HDPPlayerWindowController::timecodeStringForMostRecentlyPlayedFrame(const std::string& timecode) {
    if (frameTimeStampValue() != timecode) setFrameTimeStampValue(timecode);
}

void HDPPlayerWindowController::slideActionEnded() {}

}  // namespace mediorb
