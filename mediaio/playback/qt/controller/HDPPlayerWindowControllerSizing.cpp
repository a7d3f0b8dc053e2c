// The player window's sizing commands, forced aspect ratios, the volume of every audio
// track, snapshots of the frame on screen, the help window and the sub-windows' visibility,
// and the Apple player view's part in the window.

#include <QAction>
#include <QLayout>
#include <QLayoutItem>
#include <QLabel>
#include <QPixmap>
#include <QSlider>
#include <QWidget>

#include <algorithm>
#include <cmath>
#include <numeric>
#include <thread>

#include "controller/HDPApplePlayerView.hpp"
#include "controller/HDPAudioWindowController.hpp"
#include "controller/HDPMetadataWindowController.hpp"
#include "controller/HDPPlayerWindow.hpp"
#include "controller/HDPPlayerWindowController.hpp"
#include "outside/foundation/MainQueue.hpp"
#include "outside/foundation/UserDefaults.hpp"
#include "playback/AVPAudioPlayer.hpp"
#include "playback/AVPCompositionPlayer.hpp"
#include "playback/AVPVideoFramePlayer.hpp"
#include "window/HDPVolumeSlider.hpp"
#include "window/HDPVolumeSliderCell.hpp"

#if HDP_HAS_OPENGL_VIEW
#include "view/AVPOpenGLView.hpp"
#endif

namespace mediorb {

namespace avm = outside::QuillonAVMediaFoundation;
namespace fnd = outside::foundation;

// --- Frames ----------------------------------------------------------------------------------

QRectF HDPPlayerWindowController::windowFrame(const QWidget* window) {
    if (!window) return {};
    const QRectF screen = mainScreenFrame();
    const QRect g = window->geometry();
    return QRectF(g.x() - screen.x(), screen.y() + screen.height() - (g.y() + g.height()), g.width(), g.height());
}

void HDPPlayerWindowController::setWindowFrame(QWidget* window, const QRectF& frame, bool display, bool /*animate*/) {
    if (!window) return;
    const QRect geometry = windowGeometryForFrame(frame, mainScreenFrame());
    if (auto* playerWindow = dynamic_cast<HDPPlayerWindow*>(window)) {
        playerWindow->placeGeometry(geometry);
    } else {
        window->setGeometry(geometry);
    }
    if (display) window->update();
}

std::optional<HDPPlayerWindowController::Size> HDPPlayerWindowController::videoSizeForSizing() const {
    if (const auto dims = playbackDimensions()) return dims;
    const auto player = compositionPlayer();
    const auto video = player ? player->videoPlayer() : nullptr;
    if (const auto* protocol = dynamic_cast<const AVPVideoPlayerProtocol*>(video.get())) return protocol->videoDimensions();
    return std::nullopt;
}

// --- Sizing commands -------------------------------------------------------------------------

void HDPPlayerWindowController::sizePlaybackWindowToHalfSize() {
    const auto size = videoSizeForSizing();
    QWidget* target = activeWindow();
    if (!size || !target) return;
    const QRectF fit = scaleSizeToFitTheScreen(QSizeF(size->width, size->height));
    QSizeF half(size->width / 2.0, size->height / 2.0);
    if (half.width() > fit.width() || half.height() > fit.height()) half = fit.size();
    const QRectF old = windowFrame(target);
    // The window keeps its left and its top edge.
    setWindowFrame(target, QRectF(old.x(), old.y() + old.height() - half.height(), half.width(), half.height()), true, true);
}

void HDPPlayerWindowController::sizePlaybackWindowToFitScreen() {
    const auto size = videoSizeForSizing();
    QWidget* target = activeWindow();
    if (!size || !target) return;
    setWindowFrame(target, scaleSizeToFitTheScreen(QSizeF(size->width, size->height)), true, true);
}

void HDPPlayerWindowController::sizePlaybackWindowToActualSize() {
    const auto size = videoSizeForSizing();
    QWidget* target = activeWindow();
    if (!size || !target) return;
    const QRectF fit = scaleSizeToFitTheScreen(QSizeF(size->width, size->height));
    const QRectF old = windowFrame(target);
    QRectF frame(old.topLeft(), QSizeF(size->width, size->height));
    if (size->width > fit.width() || size->height > fit.height()) frame = fit;
    frame.moveTop(old.height() + frame.y() - frame.height());
    setWindowFrame(target, frame, true, true);
}

// --- Aspect ratio ----------------------------------------------------------------------------

std::optional<HDPPlayerWindowController::Size> HDPPlayerWindowController::sizeMatchingRatio(Size size, double rw, double rh,
                                                                                            bool truncate) {
    // A ratio without area (a video of no width or height) has no multiples to grow through.
    if (!(rw > 0.0) || !(rh > 0.0) || !std::isfinite(rw) || !std::isfinite(rh)) return std::nullopt;
    if (!std::isfinite(size.width) || !std::isfinite(size.height)) return std::nullopt;
    double k = std::trunc(size.width / rw);
    // A size far taller than the ratio would take that many steps: start near the answer.
    if (size.height / rh - k > 1e6) k = std::trunc(size.height / rh) - 1;
    double w = rw * k;
    double h = rh * k;
    if (truncate) {
        w = std::trunc(w);
        h = std::trunc(h);
    }
    while (size.width > w || size.height > h) {
        w += rw;
        h += rh;
        if (truncate) {
            w = std::trunc(w);
            h = std::trunc(h);
        }
    }
    return Size{w, h};
}

namespace {

// The natural size over its greatest common divisor; none when a side is zero.
std::optional<std::pair<double, double>> reducedRatio(const avm::AVMSize& size) {
    const auto w = static_cast<unsigned>(size.width);
    const auto h = static_cast<unsigned>(size.height);
    const unsigned g = std::gcd(w, h);
    if (w == 0 || h == 0 || g == 0) return std::nullopt;
    return std::make_pair(double(w / g), double(h / g));
}

// A ratio forced on the window is the shape the frame window's view shows the picture at
// (the view keeps a picture's proportions, so without it a forced ratio would only add bars).
void showPicturesAtRatio(AVPOpenGLView* view, double width, double height) {
#if HDP_HAS_OPENGL_VIEW
    if (view) view->setPictureAspectRatio(QSizeF(width, height));
#else
    (void)view, (void)width, (void)height;
#endif
}

}  // namespace

void HDPPlayerWindowController::changeTheAspectRatio(const QAction* sender) {
    std::optional<std::pair<double, double>> ratio;
    if (sender && sender == menuItem16x9_) ratio = {16.0, 9.0};
    else if (sender && sender == menuItem4x3_) ratio = {4.0, 3.0};
    else if (sender && sender == menuItem5x4_) ratio = {5.0, 4.0};
    else if (sender && sender == menuDefaultAspectRatio_) {
        if (const auto natural = naturalDimensions()) ratio = reducedRatio(*natural);
    }
    const auto dims = playbackDimensions();
    if (!ratio || !dims) return;
    const auto size = sizeMatchingRatio(*dims, ratio->first, ratio->second, false);
    if (!size) return;
    setPlaybackDimensions(*size);
    QWidget* target = activeWindow();
    setWindowAspectRatio(target, QSizeF(ratio->first, ratio->second));
    showPicturesAtRatio(openGLView(), ratio->first, ratio->second);
    const QRectF old = windowFrame(target);
    setWindowFrame(target, QRectF(old.topLeft(), QSizeF(size->width, size->height)), true, false);
}

void HDPPlayerWindowController::changeAspectRatioToNativeSize() {
    const auto natural = naturalDimensions();
    if (!natural) return;
    if (const auto ratio = reducedRatio(*natural)) changeAspectRatioToMatchRatio(ratio->first, ratio->second);
}

void HDPPlayerWindowController::changeAspectRatioToMatchRatio(double width, double height) {
    const auto dims = playbackDimensions();
    if (!dims) return;
    const auto size = sizeMatchingRatio(*dims, width, height, true);
    if (!size) return;
    setPlaybackDimensions(*size);
    QWidget* target = activeWindow();
    setWindowAspectRatio(target, QSizeF(width, height));
    showPicturesAtRatio(openGLView(), width, height);
    const QRectF old = windowFrame(target);
    setWindowFrame(target, QRectF(old.topLeft(), QSizeF(size->width, size->height)), true, false);
}

void HDPPlayerWindowController::videoLoadedWithDimensions(Size dimensions) {
    // The models report from their own queues; the window changes on the main thread.
    const std::weak_ptr<HDPPlayerWindowController> weak = weak_from_this();
    fnd::MainQueue::shared().async([weak, dimensions] {
        const auto controller = weak.lock();
        if (!controller) return;
        QWidget* target = controller->activeWindow();
        const QRectF origin = windowFrame(controller->window());
        setWindowFrame(target, QRectF(origin.topLeft(), QSizeF(dimensions.width, dimensions.height)), true, true);
        // A size without width has no proportions to keep.
        if (dimensions.width > 0.0) {
            controller->setAspectRatioHeightMultiplier(dimensions.height / dimensions.width);
            setWindowAspectRatio(target, QSizeF(dimensions.width, dimensions.height));
        }
    });
}

// --- Volume ----------------------------------------------------------------------------------

void HDPPlayerWindowController::updateAllAudioTracksToVolumeLevel(double level) {
    const auto player = compositionPlayer();
    if (!player) return;
    const double v = std::isnan(level) ? 0.0 : std::clamp(level, 0.0, 1.0);
    for (const auto& track : player->audioTrackPlayers()) {
        if (auto* audio = dynamic_cast<AVPAudioPlayer*>(track.get())) audio->setAudioVolume(v);
    }
    setSliderDoubleValue(sliderAudioVolume_, v);
    if (volumeLevelImageView_) {
        const QImage image = HDPVolumeSliderCell::imageForAudioVolumeLevel(v);
        volumeLevelImageView_->setPixmap(image.isNull() ? QPixmap() : QPixmap::fromImage(image));
    }
}

void HDPPlayerWindowController::muteAudio() { updateAllAudioTracksToVolumeLevel(0.0); }

void HDPPlayerWindowController::audioSliderValueChanged() {
    updateAllAudioTracksToVolumeLevel(float(sliderDoubleValue(sliderAudioVolume_)));
}

// The steps are single-precision numbers, compared with the slider's single-precision value.
void HDPPlayerWindowController::increaseAudioLevel() {
    const float x = float(sliderDoubleValue(sliderAudioVolume_));
    double level = 1.0;
    for (const float step : {0.2f, 0.4f, 0.6f, 0.8f}) {
        if (x < step) {
            level = step;
            break;
        }
    }
    updateAllAudioTracksToVolumeLevel(level);
}

void HDPPlayerWindowController::decreaseAudioLevel() {
    const float x = float(sliderDoubleValue(sliderAudioVolume_));
    double level = 0.0;
    for (const float step : {0.8f, 0.6f, 0.4f, 0.2f}) {
        if (x > step) {
            level = step;
            break;
        }
    }
    updateAllAudioTracksToVolumeLevel(level);
}

// --- Snapshots -------------------------------------------------------------------------------

std::string HDPPlayerWindowController::snapshotFileName(const std::string& windowTitle, const std::string& timeStamp,
                                                        std::time_t when) {
    const std::string title = std::filesystem::path(windowTitle).replace_extension().string();
    std::string stamp = timeStamp;
    std::replace(stamp.begin(), stamp.end(), ':', '-');
    std::tm local{};
    localtime_r(&when, &local);
    char date[32];
    char time[32];
    std::strftime(date, sizeof date, "%Y-%m-%d", &local);
    std::strftime(time, sizeof time, "%I.%M.%S %p", &local);
    return "Snap Shot-" + title + "-" + stamp + "-" + date + " at " + time + ".png";
}

std::filesystem::path HDPPlayerWindowController::snapshotFolder() const {
    if (auto folder = snapshotFolder_.get(); !folder.empty()) return folder;
    if (const auto setting = fnd::UserDefaults::standard().stringForKey("snapshotFolder"); setting && !setting->empty())
        return *setting;
    return AVPVideoFramePlayer::defaultSnapshotFolder();
}

void HDPPlayerWindowController::takeSnapshotOfCurrentFrame() {
    const auto player = compositionPlayer();
    const auto video = player ? player->videoPlayer() : nullptr;
    if (!dynamic_cast<AVPVideoPlayerProtocol*>(video.get())) return;
    // What names the file is read here, on the main thread, where the window lives.
    // The window in use names it: the platform player's window on that road.
    const QWidget* shown = activeWindow() ? activeWindow() : window_.data();
    const std::string title = shown ? shown->windowTitle().toStdString() : std::string();
    const std::string timeStamp = frameTimeStampValue().value_or(std::string());
    const std::weak_ptr<HDPPlayerWindowController> weak = weak_from_this();
    std::thread([weak, video, title, timeStamp] {
        auto* protocol = dynamic_cast<AVPVideoPlayerProtocol*>(video.get());
        protocol->asynchronuslyRetrieveCurrentFrameImageWithCompletionHandler([weak, title, timeStamp](avm::AVMImageRef image) {
            if (const auto controller = weak.lock()) controller->writeSnapshot(image, title, timeStamp);
        });
    }).detach();
}

void HDPPlayerWindowController::writeSnapshot(const avm::AVMImageRef& image, const std::string& title,
                                              const std::string& timeStamp) {
    std::optional<std::filesystem::path> written;
    if (image && image->isValid()) {
        const auto bitmap = image->nsImageEquivalent();
        const auto tiff = bitmap ? bitmap->tiffRepresentation() : std::nullopt;
        const auto png = tiff ? avm::AVMImage::pngDataFromTiffData(*tiff) : std::nullopt;
        if (png) {
            std::string stem = snapshotFileName(title, timeStamp, std::time(nullptr));
            stem.resize(stem.size() - 4);  // the writer adds ".png" (or "-2.png" when the name is taken)
            written = AVPVideoFramePlayer::writeNewSnapshotFile(snapshotFolder(), stem, *png);
        }
    }
    if (!written) {
        const std::weak_ptr<HDPPlayerWindowController> weak = weak_from_this();
        fnd::MainQueue::shared().async([weak] {
            if (const auto controller = weak.lock())
                controller->presentAlert("Snapshot Failed",
                                         "Vistrel failed to retrieve the requested snapshot.  Please try again.", "OK");
        });
    }
    if (const auto done = snapshotCompletion_.get()) done(written);
}

// --- Help and sub-windows --------------------------------------------------------------------

void HDPPlayerWindowController::openTheHelpFile() {
    if (!helpWindow_) return;
    helpWindow_->show();
    helpWindow_->raise();
}

void HDPPlayerWindowController::toggleVisibilityForWindow(QWidget* window) {
    if (!window) return;
    if (window->isVisible()) {
        window->hide();
        return;
    }
    window->show();
    window->raise();
    window->activateWindow();
}

void HDPPlayerWindowController::toggleAudioWindowVisibility() {
    if (audioWindowController_) toggleVisibilityForWindow(audioWindowController_->window());
}

void HDPPlayerWindowController::toggleMetadataWindowVisibility() {
    if (metadataWindowController_) toggleVisibilityForWindow(metadataWindowController_->window());
}

// --- The Apple player view -------------------------------------------------------------------

std::shared_ptr<HDPPlayerView> HDPPlayerWindowController::playerView() { return applePlayerLayerHost_.get(); }

std::shared_ptr<HDPPlayerItemVideoOutput> HDPPlayerWindowController::playerItemVideoOutput() {
    return appleVideoOutput_.get();
}

void HDPPlayerWindowController::attachApplePlayerView() {
    auto* view = dynamic_cast<HDPApplePlayerView*>(avPlayerView_.data());
    QWidget* placeholder = avPlayerView_.data();
    QWidget* parent = placeholder ? placeholder->parentWidget() : nullptr;
    if (!view && parent && parent->layout()) {
        // The window keeps a plain view in this place; the Apple player view takes it over,
        // with its name and its place in the layout.
        view = new HDPApplePlayerView(parent);
        view->setObjectName(placeholder->objectName());
        delete parent->layout()->replaceWidget(placeholder, view);
        delete placeholder;
        avPlayerView_ = view;
    }
    if (!view) return;
    view->awakeFromNib();
    // Kept here for the Apple player model, which asks from its own threads.
    applePlayerLayerHost_.set(view->playerLayerHost());
    appleVideoOutput_.set(view->videoOutput());
}

}  // namespace mediorb
