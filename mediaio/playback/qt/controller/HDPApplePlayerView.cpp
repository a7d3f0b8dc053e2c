#include "controller/HDPApplePlayerView.hpp"

#include <QGuiApplication>
#include <QPaintEvent>
#include <QPainter>
#include <QPointer>
#include <QResizeEvent>
#include <QScreen>

#include <algorithm>
#include <chrono>
#include <cmath>

#include "outside/QuillonAVMediaFoundation/AVMImage.hpp"
#include "outside/foundation/MainQueue.hpp"
#include "outside/foundation/SerialQueue.hpp"
#include "playback/AVPAssetPlayer.hpp"

namespace mediorb {

namespace avm = outside::QuillonAVMediaFoundation;

namespace {

// The display link's clock: its ticks and the time a player starts playing from.
std::uint64_t displayLinkNanoseconds() {
    return static_cast<std::uint64_t>(
        std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch()).count());
}

// The picture in the toolkit's form (a null image when it cannot be shown).
QImage imageOfPicture(const avm::AVMPixelBufferRef& picture) {
    if (!picture) return QImage();
    const auto image = avm::AVMImage::imageWithPixelBuffer(picture);
    const auto rgb = image ? image->nsImageEquivalent() : nullptr;
    const auto& buffer = rgb ? rgb->pixelBuffer() : nullptr;
    if (!buffer || buffer->width() <= 0 || buffer->height() <= 0) return QImage();
    const int w = buffer->width();
    const int h = buffer->height();
    if (buffer->pixelFormatType() == avm::kAVMPixelFormat24RGB) {
        return QImage(buffer->baseAddress(), w, h, qsizetype(buffer->bytesPerRow()), QImage::Format_RGB888).copy();
    }
    if (buffer->pixelFormatType() != avm::kAVMPixelFormat32ARGB) return QImage();
    QImage out(w, h, QImage::Format_ARGB32);
    for (int y = 0; y < h; ++y) {
        const std::uint8_t* row = buffer->baseAddress() + std::size_t(y) * buffer->bytesPerRow();
        auto* line = reinterpret_cast<QRgb*>(out.scanLine(y));
        for (int x = 0; x < w; ++x) line[x] = qRgba(row[4 * x + 1], row[4 * x + 2], row[4 * x + 3], row[4 * x]);
    }
    return out;
}

}  // namespace

// --- The output --------------------------------------------------------------------------

void HDPPlayerItemPullOutput::setDelegate(const std::weak_ptr<HDPPlayerItemOutputPullDelegate>& delegate,
                                          const std::shared_ptr<outside::foundation::SerialQueue>& queue) {
    std::lock_guard guard(mutex_);
    delegate_ = delegate;
    queue_ = queue;
}

std::shared_ptr<HDPPlayerItemOutputPullDelegate> HDPPlayerItemPullOutput::delegate() const {
    std::lock_guard guard(mutex_);
    return delegate_.lock();
}

std::shared_ptr<outside::foundation::SerialQueue> HDPPlayerItemPullOutput::delegateQueue() const {
    std::lock_guard guard(mutex_);
    return queue_;
}

void HDPPlayerItemPullOutput::notify(void (HDPPlayerItemOutputPullDelegate::*call)(HDPPlayerItemPullOutput&)) {
    std::weak_ptr<HDPPlayerItemOutputPullDelegate> delegate;
    std::shared_ptr<outside::foundation::SerialQueue> queue;
    {
        std::lock_guard guard(mutex_);
        delegate = delegate_;
        queue = queue_;
    }
    if (!queue) return;
    // The call may come after the output has gone: it then reaches no one.
    queue->async([delegate, call, weakSelf = weak_from_this()] {
        const auto self = weakSelf.lock();
        const auto d = delegate.lock();
        if (self && d) (d.get()->*call)(*self);
    });
}

void HDPPlayerItemPullOutput::notifyMediaDataWillChange() { notify(&HDPPlayerItemOutputPullDelegate::outputMediaDataWillChange); }
void HDPPlayerItemPullOutput::notifySequenceWasFlushed() { notify(&HDPPlayerItemOutputPullDelegate::outputSequenceWasFlushed); }

// --- The layer host and the output delegate ------------------------------------------------

// Outlives the view when the player model holds it: the view it repaints is cut off before
// the view goes.
class HDPApplePlayerView::LayerHost : public HDPPlayerView, public std::enable_shared_from_this<LayerHost> {
public:
    explicit LayerHost(HDPApplePlayerView* view) : view_(view) {}
    ~LayerHost() override {
        for (const auto& [layer, token] : pictureTokens_) layer->removePictureObserver(token);
    }
    avm::AVMSize layerBounds() const override {
        std::lock_guard guard(mutex_);
        return bounds_;
    }
    void addPlayerLayer(const std::shared_ptr<AVPAssetPlayerLayer>& layer) override {
        if (!layer) return;
        // Playing starts from the display link's time then, not from its last tick.
        if (const auto player = layer->player()) player->setDisplayClock(displayLinkNanoseconds);
        // Each new picture of the layer repaints the view.
        std::weak_ptr<LayerHost> weak = weak_from_this();
        const auto token = layer->addPictureObserver([weak] {
            if (const auto host = weak.lock()) host->repaintView();
        });
        std::lock_guard guard(mutex_);
        layers_.push_back(layer);
        pictureTokens_.emplace_back(layer, token);
    }
    // The view is going: nothing repaints it any more.
    void detachView() {
        std::lock_guard guard(viewMutex_);
        view_ = nullptr;
    }
    void repaintView() {
        // Under the lock, so the view cannot go while it is asked.
        std::lock_guard guard(viewMutex_);
        if (view_) view_->requestRepaint();
    }
    void setBounds(avm::AVMSize bounds) {
        std::lock_guard guard(mutex_);
        bounds_ = bounds;
        for (const auto& layer : layers_) layer->frameSize = bounds;
    }
    std::vector<std::shared_ptr<AVPAssetPlayerLayer>> layers() const {
        std::lock_guard guard(mutex_);
        return layers_;
    }

private:
    mutable std::mutex mutex_;
    avm::AVMSize bounds_{};
    std::vector<std::shared_ptr<AVPAssetPlayerLayer>> layers_;
    std::vector<std::pair<std::shared_ptr<AVPAssetPlayerLayer>, AVPAssetPlayer::Token>> pictureTokens_;
    std::mutex viewMutex_;
    HDPApplePlayerView* view_ = nullptr;
};

// The view's part as the output's delegate. The view's own handling of both calls is to do
// nothing; this object does the same without touching the view from the output's queue.
class HDPApplePlayerView::OutputDelegate : public HDPPlayerItemOutputPullDelegate {
public:
    void outputMediaDataWillChange(HDPPlayerItemPullOutput&) override {}
    void outputSequenceWasFlushed(HDPPlayerItemPullOutput&) override {}
};

// --- The view ------------------------------------------------------------------------------

HDPApplePlayerView::HDPApplePlayerView(QWidget* parent)
    : QWidget(parent), host_(std::make_shared<LayerHost>(this)), outputDelegate_(std::make_shared<OutputDelegate>()) {
    // Shown on a black layer background.
    setAttribute(Qt::WA_OpaquePaintEvent);
    QObject::connect(&displayLink_, &QTimer::timeout, this, [this] { displayLinkFired(); });
}

HDPApplePlayerView::~HDPApplePlayerView() {
    host_->detachView();
    haltRenderCallback();
}

void HDPApplePlayerView::requestRepaint() {
    if (repaintQueued_.exchange(true)) return;
    // Painted on the main thread by the queue that brings the window its other news (the
    // time display among them), so the picture and the time on screen move on together,
    // and painted there and then: an update would wait for another turn of the event loop,
    // which a loaded machine may not give for a while.
    QPointer<HDPApplePlayerView> view(this);
    outside::foundation::MainQueue::shared().async([view] {
        if (!view) return;
        view->repaintQueued_.store(false);
        if (view->isVisible()) view->repaint();
    });
}

void HDPApplePlayerView::awakeFromNib() {
    auto output = std::make_shared<HDPPlayerItemPullOutput>(HDPPlayerItemPullOutput::Attributes{
        {HDPPlayerItemPullOutput::kCVPixelBufferPixelFormatTypeKey, avm::kAVMPixelFormat2vuy}});
    auto queue = std::make_shared<outside::foundation::SerialQueue>("videoOutputQueue");
    output->setDelegate(outputDelegate_, queue);
    setVideoOutput(std::move(output));
    setVideoOutputQueue(std::move(queue));
    invokeRenderCallback();
}

std::shared_ptr<HDPPlayerItemPullOutput> HDPApplePlayerView::videoOutput() const {
    std::lock_guard guard(outputMutex_);
    return videoOutput_;
}

void HDPApplePlayerView::setVideoOutput(std::shared_ptr<HDPPlayerItemPullOutput> output) {
    std::lock_guard guard(outputMutex_);
    videoOutput_ = std::move(output);
}

std::shared_ptr<outside::foundation::SerialQueue> HDPApplePlayerView::videoOutputQueue() const {
    std::lock_guard guard(outputMutex_);
    return videoOutputQueue_;
}

void HDPApplePlayerView::setVideoOutputQueue(std::shared_ptr<outside::foundation::SerialQueue> queue) {
    std::lock_guard guard(outputMutex_);
    videoOutputQueue_ = std::move(queue);
}

std::shared_ptr<HDPPlayerView> HDPApplePlayerView::playerLayerHost() const { return host_; }

std::vector<std::shared_ptr<AVPAssetPlayerLayer>> HDPApplePlayerView::playerLayers() const { return host_->layers(); }

void HDPApplePlayerView::invokeRenderCallback() {
    // The display of the view's window's screen sets the pace.
    const QScreen* s = screen();
    if (!s) s = QGuiApplication::primaryScreen();
    const double rate = s && s->refreshRate() > 1 ? s->refreshRate() : 60.0;
    displayLink_.setTimerType(Qt::PreciseTimer);
    displayLink_.start(std::max(1, int(std::lround(1000.0 / rate))));
}

void HDPApplePlayerView::haltRenderCallback() { displayLink_.stop(); }

int HDPApplePlayerView::DisplayLinkCallback(HDPApplePlayerView*) { return 0; }

void HDPApplePlayerView::displayLinkFired() {
    DisplayLinkCallback(this);
    // The display's refresh is the clock of every player shown here that plays no sound of
    // its own (a player with its own audio output keeps time by its render cycles).
    const auto now = displayLinkNanoseconds();
    for (const auto& layer : host_->layers()) {
        if (const auto player = layer->player(); player && !player->audioOutputUnit()) player->displayClockTick(now);
    }
    // A layer shown since its last picture came (its picture's repaint found it hidden).
    bool changed = false;
    for (const auto& layer : host_->layers())
        if (!layer->hidden.load() && layer->needsDisplay.exchange(false) && layer->currentPicture()) changed = true;
    if (changed) update();
}

void HDPApplePlayerView::displayLayer(const AVPAssetPlayerLayer& layer) const { (void)layer.currentPicture(); }

void HDPApplePlayerView::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    host_->setBounds(avm::AVMSize{double(event->size().width()), double(event->size().height())});
}

void HDPApplePlayerView::paintEvent(QPaintEvent* event) {
    QPainter painter(this);
    painter.fillRect(event->rect(), Qt::black);
    std::vector<DrawnPicture> drawn;
    for (const auto& layer : host_->layers()) {
        if (layer->hidden.load()) continue;
        // Cleared before the picture is read: one that comes after asks for its own repaint.
        layer->needsDisplay.store(false);
        const avm::AVMPixelBufferRef current = layer->currentPicture();
        if (!current) continue;
        const auto known = std::find_if(drawn_.begin(), drawn_.end(), [&](const DrawnPicture& d) { return d.picture == current; });
        drawn.push_back(DrawnPicture{current, known != drawn_.end() ? known->image : imageOfPicture(current)});
        const QImage& picture = drawn.back().image;
        if (picture.isNull()) continue;
        // Fills the view, keeping the picture's proportions; what overhangs is cut off.
        const double scale = std::max(width() / double(picture.width()), height() / double(picture.height()));
        const QSizeF shown(picture.width() * scale, picture.height() * scale);
        const QRectF target((width() - shown.width()) / 2, (height() - shown.height()) / 2, shown.width(), shown.height());
        painter.setRenderHint(QPainter::SmoothPixmapTransform);
        painter.drawImage(target, picture);
    }
    drawn_ = std::move(drawn);
}

}  // namespace mediorb
