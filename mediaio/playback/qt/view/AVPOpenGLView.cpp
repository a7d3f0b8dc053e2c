#include "view/AVPOpenGLView.hpp"

#include <QCoreApplication>
#include <QEvent>
#include <QMetaObject>
#include <QOpenGLContext>
#include <QResizeEvent>
#include <QScreen>
#include <QSurfaceFormat>
#include <QThread>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <shared_mutex>

#include "outside/QuillonAVMediaFoundation/AVMPixelFormat.hpp"
#include "outside/foundation/SerialQueue.hpp"
#include "view/AVPDisplayLink.hpp"
#include "view/AVPLoadIndicator.hpp"
#include "view/AVPOpenGLWindow.hpp"

namespace mediorb {

namespace avm = outside::QuillonAVMediaFoundation;

// What the player holds: forwards to the view while it lives. The view's destructor
// waits for a call in progress and cuts the link, so a player that still has the handle
// talks to nothing instead of to a destroyed widget.
class AVPOpenGLView::DelegateHandle : public AVPVideoFrameRenderDelegate {
public:
    explicit DelegateHandle(AVPOpenGLView* view) : view_(view) {}
    void requestedVideoFrame(const VideoFrameRef& frame, bool showBufferingGraphic) override {
        std::shared_lock lock(mutex_);
        if (view_ != nullptr) view_->requestedVideoFrame(frame, showBufferingGraphic);
    }
    void frameRenderingHasComeToAnEnd() override {
        std::shared_lock lock(mutex_);
        if (view_ != nullptr) view_->frameRenderingHasComeToAnEnd();
    }
    void detach() {
        std::unique_lock lock(mutex_);
        view_ = nullptr;
    }

private:
    std::shared_mutex mutex_;
    AVPOpenGLView* view_;
};

namespace {

int DisplayLinkCallback(AVPDisplayLink&, const AVPDisplayLink::TimeStamp*, const AVPDisplayLink::TimeStamp* inOutputTime,
                        void* displayLinkContext) {
    return static_cast<AVPOpenGLView*>(displayLinkContext)->getFrameForTime(inOutputTime);
}

bool isDrawableFormat(avm::FourCharCode format) {
    return format == avm::kAVMPixelFormat32ARGB || format == avm::kAVMPixelFormat32BGRA;
}

// The picture in a form the view can upload as it stands: 32 ARGB or BGRA as they are,
// anything else converted to 32 ARGB; nullptr when it cannot be.
AVPOpenGLView::ImageRef drawableImage(const avm::AVMImageRef& image) {
    if (!image || !image->isValid()) return nullptr;
    if (isDrawableFormat(image->pixelFormat())) return image;
    auto converted = avm::AVMImage::imageFromBitmap(image, avm::kAVMPixelFormat32ARGB);
    if (!converted || !converted->isValid()) return nullptr;
    return converted;
}

const char* const kVertexShader = R"(
attribute vec2 position;
attribute vec2 textureCoordinate;
varying vec2 coordinate;
void main() {
    coordinate = textureCoordinate;
    gl_Position = vec4(position, 0.0, 1.0);
}
)";

// Texels arrive as the picture's bytes in RGBA order: A R G B for 32 ARGB, B G R A for
// BGRA. Video is drawn opaque; drawImage blends, so its colours are premultiplied here.
const char* const kFragmentShader = R"(
#ifdef GL_ES
precision mediump float;
#endif
uniform sampler2D picture;
uniform float bytesAreARGB;
uniform float opaque;
uniform float premultiply;
varying vec2 coordinate;
void main() {
    vec4 t = texture2D(picture, coordinate);
    vec4 c = bytesAreARGB > 0.5 ? vec4(t.g, t.b, t.a, t.r) : vec4(t.b, t.g, t.r, t.a);
    if (opaque > 0.5) c.a = 1.0;
    if (premultiply > 0.5) c.rgb *= c.a;
    gl_FragColor = c;
}
)";

// The whole viewport (the picture's place) as a triangle strip: position x, y, then
// texture s, t. The picture's first row is its top.
constexpr GLfloat kQuad[] = {
    -1.0f, -1.0f, 0.0f, 1.0f,  //
    1.0f,  -1.0f, 1.0f, 1.0f,  //
    -1.0f, 1.0f,  0.0f, 0.0f,  //
    1.0f,  1.0f,  1.0f, 0.0f,
};

}  // namespace

AVPOpenGLView::AVPOpenGLView(QWidget* parent) : QOpenGLWidget(parent) {
    char address[64];
    std::snprintf(address, sizeof address, "<AVPOpenGLView: %p>", static_cast<const void*>(this));
    description_ = address;
    drawQueueLabel_ = description_ + " draw queue";
    bufferQueueLabel_ = description_ + " buffer queue";
    drawQueue_ = std::make_unique<outside::foundation::SerialQueue>(drawQueueLabel_);
    bufferQueue_ = std::make_unique<outside::foundation::SerialQueue>(bufferQueueLabel_);
    delegateHandle_ = std::make_shared<DelegateHandle>(this);

    // Buffer swaps wait for the vertical refresh: one swap per refresh.
    QSurfaceFormat surface = format();
    surface.setSwapInterval(1);
    surface.setAlphaBufferSize(8);
    setFormat(surface);
    // Keep what was drawn between paints, so an immediate drawImage blends over it.
    setUpdateBehavior(QOpenGLWidget::PartialUpdate);

    displayLink_ = std::make_unique<AVPDisplayLink>();
    displayLink_->setOutputCallback(DisplayLinkCallback, this);
    connect(this, &QOpenGLWidget::frameSwapped, this, [this] {
        if (openGLWindow_ && openGLWindow_->needsEnableUpdate()) openGLWindow_->flushWindow();
    });
}

AVPOpenGLView::~AVPOpenGLView() {
    // No refresh runs after this, and the player reaches nothing any more.
    displayLink_->stop();
    delegateHandle_->detach();
    if (watchedWindow_) watchedWindow_->removeEventFilter(this);
    // Frames and drawings still queued finish before the members they use go.
    bufferQueue_.reset();
    drawQueue_.reset();
    displayLink_.reset();
    QObject::disconnect(contextEnding_);
    releaseGLResources();
}

void AVPOpenGLView::releaseGLResources() {
    if (!program_ && !texture_ && !quad_.isCreated()) return;
    makeCurrent();
    texture_.reset();
    program_.reset();
    quad_.destroy();
    uploadedPixels_.reset();
    uploadedGeneration_ = 0;
    doneCurrent();
}

std::shared_ptr<AVPVideoFrameRenderDelegate> AVPOpenGLView::renderDelegate() const {
    return delegateHandle_;
}

void AVPOpenGLView::setVideoDataSource(DataSourceRef dataSource) {
    const bool present = dataSource != nullptr;
    // A ratio forced on the previous media is not this one's.
    setPictureAspectRatio({});
    videoDataSource_.set(std::move(dataSource));
    receivedFrame_.store(false);
    // Before OpenGL is ready its set-up starts the refreshes.
    if (present && glReady_.load()) displayLink_->start();
}

// --- Frames in ---

void AVPOpenGLView::requestedVideoFrame(const VideoFrameRef& frame, bool showBufferingGraphic) {
    if (frame) receivedFrame_.store(true);
    placeVideoFrameInTheDrawBuffer(frame, true);
    updateHoldPlayback(showBufferingGraphic);
}

void AVPOpenGLView::placeVideoFrameInTheDrawBuffer(const VideoFrameRef& frame, bool drawAfterInsertion) {
    bufferQueue_->async([this, frame, drawAfterInsertion] {
        if (!frame) return;
        // A frame whose picture is not there (yet) leaves the picture on screen as it is.
        ImageRef image = drawableImage(frame->coreVideoCapableImage());
        if (!image) return;
        cachedVideoFrame_.set(frame);
        updateImageToDraw(std::move(image));
        // The player chose this picture for the coming refresh, and putting it on screen
        // takes a paint and the window's composition: waiting for the next refresh before
        // asking for the paint would show it a refresh late. drawView asks only for a
        // picture not yet painted, once until its paint has run.
        if (drawAfterInsertion) drawView();
    });
}

void AVPOpenGLView::updateImageToDraw(ImageRef image) {
    // Keep the pixels themselves: whatever later happens to the frame's image, the
    // memory being drawn stays alive until a newer picture replaces it.
    std::lock_guard guard(drawableMutex_);
    const auto pixels = image ? image->pixelBuffer() : nullptr;
    // The same picture handed in again (a paused player hands its frame in on every
    // refresh) is neither uploaded nor drawn again.
    if (pixels && pixels == drawable_.pixels) return;
    drawable_ = Drawable{image, pixels, ++drawableGeneration_};
    cachedImageToDraw_.set(std::move(image));
}

bool AVPOpenGLView::immediateDrawingPending() const {
    std::lock_guard guard(drawableMutex_);
    return immediate_ != nullptr;
}

void AVPOpenGLView::afterStoredFrames(std::function<void()> work) {
    bufferQueue_->async(std::move(work));
}

// --- The display link ---

void AVPOpenGLView::invokeRenderCallback() {
    displayLink_->start();
}

void AVPOpenGLView::haltRenderCallback() {
    displayLink_->stop();
}

void AVPOpenGLView::frameRenderingHasComeToAnEnd() {
    displayLink_->stop();
}

bool AVPOpenGLView::renderCallbackIsRunning() const {
    return displayLink_->isRunning();
}

int AVPOpenGLView::getFrameForTime(const avm::AVMDisplayTimeStamp* outputTime) {
    if (const DataSourceRef source = videoDataSource()) {
        // Until a first frame has come the view asks regardless, so it has a picture.
        if (!receivedFrame_.load() || !source->suppressPlayback()) {
            source->requestVideoFrameCorrespondingToClockTimeStamp(outputTime);
        }
    }
    drawView();
    return 0;
}

// --- Drawing ---

void AVPOpenGLView::drawView() {
    {
        // A refresh with nothing new leaves the picture on screen as it is (a resize or an
        // expose repaints by itself): drawing it again costs a whole frame of fill each
        // refresh, in software on machines without a GPU.
        std::lock_guard guard(drawableMutex_);
        if (!immediate_ && drawable_.generation == paintedGeneration_) return;
    }
    if (QThread::currentThread() == thread()) {
        update();
        return;
    }
    // One request a refresh at most reaches the GUI thread; the paint clears the flag.
    if (drawPending_.exchange(true)) return;
    QMetaObject::invokeMethod(this, [this] { update(); }, Qt::QueuedConnection);
}

int AVPOpenGLView::drawImage(const ImageRef& image) {
    auto drawable = std::make_shared<Drawable>();
    drawQueue_->async([this, image, drawable] {
        if (image && image->isValid()) {
            ImageRef converted = isDrawableFormat(image->pixelFormat())
                                     ? image
                                     : drawableImage(std::const_pointer_cast<avm::AVMImage>(image));
            if (converted) *drawable = Drawable{converted, converted->pixelBuffer(), 0};
        }
        {
            std::lock_guard guard(drawableMutex_);
            immediate_ = drawable;
        }
        QMetaObject::invokeMethod(this, [this] { update(); }, Qt::QueuedConnection);
    });
    return 0;
}

void AVPOpenGLView::initializeGL() {
    initializeOpenGLFunctions();
    // The context goes when the view moves to another window; its objects go with it.
    QObject::disconnect(contextEnding_);
    contextEnding_ = connect(context(), &QOpenGLContext::aboutToBeDestroyed, this, [this] { releaseGLResources(); });
    initGL();
    configureCoreImage();
    if (QScreen* display = screen()) displayLink_->setCurrentDisplayRefreshRate(display->refreshRate());
    displayLink_->start();
    glReady_.store(true);
    // Moved into another window, the view is set up again: it then watches that one.
    if (QWidget* host = window(); host != watchedWindow_) {
        if (watchedWindow_) watchedWindow_->removeEventFilter(this);
        watchedWindow_ = host;
        if (host) host->installEventFilter(this);
    }
}

void AVPOpenGLView::initGL() {
    makeCurrent();
    GLint largest = 0;
    glGetIntegerv(GL_MAX_TEXTURE_SIZE, &largest);
    maxTextureSize_ = largest;
}

void AVPOpenGLView::configureCoreImage() {
    program_ = std::make_unique<QOpenGLShaderProgram>();
    program_->addShaderFromSourceCode(QOpenGLShader::Vertex, kVertexShader);
    program_->addShaderFromSourceCode(QOpenGLShader::Fragment, kFragmentShader);
    program_->bindAttributeLocation("position", 0);
    program_->bindAttributeLocation("textureCoordinate", 1);
    if (!program_->link()) {
        qWarning("AVPOpenGLView: the drawing program does not link: %s", qPrintable(program_->log()));
        program_.reset();
    }
    quad_.create();
    quad_.bind();
    quad_.allocate(kQuad, sizeof kQuad);
    quad_.release();
}

void AVPOpenGLView::resizeGL(int width, int height) {
    reshape(width, height);
}

void AVPOpenGLView::reshape(int, int) {
    std::lock_guard guard(boundsMutex_);
    cachedBounds_ = rect();
}

QRect AVPOpenGLView::cachedBounds() const {
    std::lock_guard guard(boundsMutex_);
    return cachedBounds_;
}

void AVPOpenGLView::resizeEvent(QResizeEvent* event) {
    renewGState();
    QOpenGLWidget::resizeEvent(event);
    placeLoadIndicator();
}

void AVPOpenGLView::renewGState() {
    if (openGLWindow_) openGLWindow_->disableScreenUpdatesUntilFlush();
}

void AVPOpenGLView::paintGL() {
    drawPending_.store(false);
    ++paintCount_;
    std::shared_ptr<Drawable> immediate;
    Drawable drawable;
    {
        std::lock_guard guard(drawableMutex_);
        immediate = std::move(immediate_);
        immediate_.reset();
        drawable = drawable_;
    }
    if (immediate) {
        drawImmediate(*immediate);
    } else {
        drawFrame(drawable);
    }
    {
        // After a picture drawn at once the next refresh draws the cached one again.
        std::lock_guard guard(drawableMutex_);
        paintedGeneration_ = immediate ? kNothingPainted : drawable.generation;
    }
}

int AVPOpenGLView::drawVideoFrame(const ImageRef& image) {
    drawFrame(Drawable{image, image ? image->pixelBuffer() : nullptr, 0});
    return 0;
}

void AVPOpenGLView::drawFrame(const Drawable& drawable) {
    // A widget grabbed before it was ever shown gets no resizeGL: take its size here.
    if (cachedBounds() != rect()) reshape(width(), height());
    const QRect bounds = cachedBounds();
    const bool drawn = drawable.pixels && uploadPicture(drawable);
    // Around a picture the view is black; before any it is transparent black.
    setViewport(bounds, {});
    glClearColor(0.0f, 0.0f, 0.0f, drawn ? 1.0f : 0.0f);
    glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
    if (drawn) {
        // Only the picture's place is drawn: its proportions are kept whatever the view's.
        setViewport(bounds, shownShape(drawable));
        glDisable(GL_BLEND);
        drawTexturedQuad(/*opaque=*/true, /*premultiply=*/false);
    }
    glFlush();
}

void AVPOpenGLView::drawImmediate(const Drawable& drawable) {
    if (drawable.pixels && uploadPicture(drawable)) {
        setViewport(rect(), shownShape(drawable));
        glEnable(GL_BLEND);
        glBlendFunc(GL_ONE, GL_ONE_MINUS_SRC_ALPHA);
        drawTexturedQuad(/*opaque=*/false, /*premultiply=*/true);
        glDisable(GL_BLEND);
    } else {
        setViewport(rect(), {});
        glClearColor(0.0f, 0.0f, 0.0f, 0.0f);
        glClear(GL_COLOR_BUFFER_BIT);
    }
    glFlush();
}

void AVPOpenGLView::setViewport(const QRect& bounds, QSizeF shape) {
    const qreal ratio = devicePixelRatioF();
    // The drawable's pixels, and the picture's place among them: OpenGL counts rows from
    // the bottom.
    const QRect pixels(0, 0, int(std::lround(bounds.width() * ratio)), int(std::lround(bounds.height() * ratio)));
    const QRect place = shape.isEmpty() ? pixels : pictureRectInBounds(shape, pixels);
    glViewport(place.x(), pixels.height() - place.y() - place.height(), place.width(), place.height());
}

QRect AVPOpenGLView::pictureRectInBounds(QSizeF shape, QRect bounds) {
    const double w = shape.width();
    const double h = shape.height();
    if (!(w > 0.0) || !(h > 0.0) || !std::isfinite(w) || !std::isfinite(h) || bounds.isEmpty()) return {};
    int width = bounds.width();
    int height = bounds.height();
    // Wider than the picture: bars left and right; else above and below.
    if (double(bounds.width()) * h > double(bounds.height()) * w) {
        width = std::clamp(int(std::lround(bounds.height() * w / h)), 1, bounds.width());
    } else {
        height = std::clamp(int(std::lround(bounds.width() * h / w)), 1, bounds.height());
    }
    return QRect(bounds.x() + (bounds.width() - width) / 2, bounds.y() + (bounds.height() - height) / 2, width, height);
}

QRect AVPOpenGLView::pictureRect() const {
    Drawable drawable;
    {
        std::lock_guard guard(drawableMutex_);
        drawable = drawable_;
    }
    if (!drawable.pixels) return {};
    return pictureRectInBounds(shownShape(drawable), rect());
}

void AVPOpenGLView::setPictureAspectRatio(QSizeF ratio) {
    {
        std::lock_guard guard(ratioMutex_);
        if (ratio == pictureAspectRatio_) return;
        pictureAspectRatio_ = ratio.isEmpty() ? QSizeF() : ratio;
    }
    // The picture on screen moves to its new place at once, also while paused.
    {
        std::lock_guard guard(drawableMutex_);
        paintedGeneration_ = kNothingPainted;
    }
    if (QThread::currentThread() == thread()) update();
    else QMetaObject::invokeMethod(this, [this] { update(); }, Qt::QueuedConnection);
}

QSizeF AVPOpenGLView::pictureAspectRatio() const {
    std::lock_guard guard(ratioMutex_);
    return pictureAspectRatio_;
}

QSizeF AVPOpenGLView::shownShape(const Drawable& drawable) const {
    if (const QSizeF forced = pictureAspectRatio(); !forced.isEmpty()) return forced;
    if (!drawable.pixels) return {};
    return QSizeF(drawable.pixels->width(), drawable.pixels->height());
}

bool AVPOpenGLView::uploadPicture(const Drawable& drawable) {
    if (program_ == nullptr) return false;
    const avm::AVMPixelBuffer& pixels = *drawable.pixels;
    const int width = pixels.width();
    const int height = pixels.height();
    if (width <= 0 || height <= 0 || width > maxTextureSize_ || height > maxTextureSize_) return false;
    if (!isDrawableFormat(pixels.pixelFormatType()) || pixels.baseAddress() == nullptr) return false;
    const bool sameAsUploaded = drawable.generation != 0 && drawable.generation == uploadedGeneration_ &&
                                drawable.pixels == uploadedPixels_;
    if (!texture_) {
        texture_ = std::make_unique<QOpenGLTexture>(QOpenGLTexture::Target2D);
        texture_->create();
    }
    glBindTexture(GL_TEXTURE_2D, texture_->textureId());
    if (!sameAsUploaded) {
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
        glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
        const std::size_t tightRow = static_cast<std::size_t>(width) * 4;
        if (pixels.bytesPerRow() == tightRow) {
            glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA, width, height, 0, GL_RGBA, GL_UNSIGNED_BYTE, pixels.baseAddress());
        } else {
            // Rows with padding go up one by one (row length is not in every GL).
            glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA, width, height, 0, GL_RGBA, GL_UNSIGNED_BYTE, nullptr);
            for (int row = 0; row < height; ++row) {
                glTexSubImage2D(GL_TEXTURE_2D, 0, 0, row, width, 1, GL_RGBA, GL_UNSIGNED_BYTE,
                                pixels.baseAddress() + static_cast<std::size_t>(row) * pixels.bytesPerRow());
            }
        }
        uploadedPixels_ = drawable.pixels;
        uploadedGeneration_ = drawable.generation;
    }
    uploadedBytesAreARGB_ = pixels.pixelFormatType() == avm::kAVMPixelFormat32ARGB;
    return true;
}

void AVPOpenGLView::drawTexturedQuad(bool opaque, bool premultiply) {
    program_->bind();
    program_->setUniformValue("picture", 0);
    program_->setUniformValue("bytesAreARGB", uploadedBytesAreARGB_ ? 1.0f : 0.0f);
    program_->setUniformValue("opaque", opaque ? 1.0f : 0.0f);
    program_->setUniformValue("premultiply", premultiply ? 1.0f : 0.0f);
    glActiveTexture(GL_TEXTURE0);
    glBindTexture(GL_TEXTURE_2D, texture_->textureId());
    quad_.bind();
    program_->enableAttributeArray(0);
    program_->enableAttributeArray(1);
    program_->setAttributeBuffer(0, GL_FLOAT, 0, 2, 4 * sizeof(GLfloat));
    program_->setAttributeBuffer(1, GL_FLOAT, 2 * sizeof(GLfloat), 2, 4 * sizeof(GLfloat));
    glDrawArrays(GL_TRIANGLE_STRIP, 0, 4);
    program_->disableAttributeArray(0);
    program_->disableAttributeArray(1);
    quad_.release();
    program_->release();
}

// --- Busy indicator ---

void AVPOpenGLView::updateHoldPlayback(bool hold) {
    bool expected = !hold;
    if (!holdPlayback_.compare_exchange_strong(expected, hold)) return;
    // Widgets change on the GUI thread only; the newest flag wins whatever the order the
    // requests arrive in.
    auto apply = [this] {
        const bool show = holdPlayback_.load();
        if (!loadIndicator_) loadIndicator_ = defaultLoadIndicator();
        if (show) {
            loadIndicator_->show();
            loadIndicator_->raise();
            loadIndicator_->startAnimation();
        } else {
            loadIndicator_->hide();
            loadIndicator_->stopAnimation();
        }
    };
    if (QThread::currentThread() == thread()) {
        apply();
    } else {
        QMetaObject::invokeMethod(this, apply, Qt::QueuedConnection);
    }
}

AVPLoadIndicator* AVPOpenGLView::defaultLoadIndicator() {
    auto* indicator = new AVPLoadIndicator(this);
    indicator->hide();
    indicator->resize(AVPLoadIndicator::kSide, AVPLoadIndicator::kSide);
    indicator->move((width() - AVPLoadIndicator::kSide) / 2, (height() - AVPLoadIndicator::kSide) / 2);
    return indicator;
}

void AVPOpenGLView::placeLoadIndicator() {
    if (loadIndicator_) {
        loadIndicator_->move((width() - loadIndicator_->width()) / 2, (height() - loadIndicator_->height()) / 2);
    }
}

// --- The window closing ---

bool AVPOpenGLView::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() == QEvent::Close && watched == window()) windowWillClose();
    return QOpenGLWidget::eventFilter(watched, event);
}

void AVPOpenGLView::windowWillClose() {
    haltRenderCallback();
}

}  // namespace mediorb
