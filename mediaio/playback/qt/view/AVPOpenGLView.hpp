#pragma once
// The view the frame player is seen on. It owns the display link that paces playback: on
// every refresh of its display the link's thread asks the view's video data source (the
// frame player) for the frame of that refresh and then has the view redrawn. Frames come
// back through requestedVideoFrame; the view keeps the newest one and its picture and
// draws that picture as large as the view holds it with its proportions kept, centred,
// black bars beside or above and below it: whatever size the window is given, a circle
// stays a circle. While the player is buffering, a spinning busy indicator is shown in the
// view's middle.
//
// Threads: the display link thread asks for frames and requests a redraw, and a frame the
// player hands in requests one as soon as it is stored; OpenGL work itself runs where Qt
// keeps the widget's context (the GUI thread, in paintGL), once per new picture since
// redraw requests coalesce until the paint has run. Incoming frames
// are stored on the view's serial buffer queue so that the player never waits for the
// view. The bounds the drawing uses are guarded by their own lock.
//
// The player holds its render delegate weakly while Qt owns the widget: hand the player
// renderDelegate(), which forwards to the view for as long as the view lives.

#include <QOpenGLBuffer>
#include <QOpenGLFunctions>
#include <QOpenGLShaderProgram>
#include <QOpenGLTexture>
#include <QOpenGLWidget>
#include <QPointer>
#include <QRect>
#include <QSizeF>

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "outside/QuillonAVMediaFoundation/AVMImage.hpp"
#include "outside/QuillonAVMediaFoundation/AVMLocked.hpp"
#include "outside/QuillonAVMediaFoundation/AVMVideoMediaFrame.hpp"
#include "outside/QuillonAVMediaFoundation/AVMVideoPlaybackDataSource.hpp"
#include "playback/AVPPlaybackDelegate.hpp"
#include "playback/AVPVideoPlayerProtocol.hpp"
#include "view/AVPLoadIndicator.hpp"
#include "view/AVPOpenGLWindow.hpp"

namespace outside::foundation {
class SerialQueue;
}

namespace mediorb {

class AVPDisplayLink;

class AVPOpenGLView : public QOpenGLWidget,
                      protected QOpenGLFunctions,
                      public AVPVideoFrameRenderDelegate,
                      public AVPPlaybackDelegate {
    Q_OBJECT
public:
    using VideoFrameRef = std::shared_ptr<outside::QuillonAVMediaFoundation::AVMVideoMediaFrame>;
    // A frame's picture as the view draws it.
    using ImageRef = std::shared_ptr<const outside::QuillonAVMediaFoundation::AVMImage>;
    using DataSourceRef = std::shared_ptr<outside::QuillonAVMediaFoundation::AVMVideoPlaybackDataSource>;

    // Sets up the queues, the bounds lock and the surface format (vertical sync: one
    // buffer swap per refresh); the display link starts once OpenGL is ready.
    explicit AVPOpenGLView(QWidget* parent = nullptr);
    // Stops and releases the display link, then lets the queues finish.
    ~AVPOpenGLView() override;

    // --- Wiring ---
    DataSourceRef videoDataSource() const { return videoDataSource_.get(); }
    // A new source is asked for a first picture, and the refreshes that show it run (the
    // source before may have stopped them when its player was torn down).
    void setVideoDataSource(DataSourceRef dataSource);
    AVPOpenGLWindow* openGLWindow() const { return openGLWindow_; }
    void setOpenGLWindow(AVPOpenGLWindow* window) { openGLWindow_ = window; }
    // What the player keeps as its render delegate (it holds it weakly).
    std::shared_ptr<AVPVideoFrameRenderDelegate> renderDelegate() const;

    // --- AVPVideoFrameRenderDelegate (any thread) ---
    void requestedVideoFrame(const VideoFrameRef& frame, bool showBufferingGraphic) override;
    void frameRenderingHasComeToAnEnd() override;

    // --- The display link (any thread) ---
    void invokeRenderCallback() override;
    void haltRenderCallback() override;
    bool renderCallbackIsRunning() const;
    AVPDisplayLink* displayLink() const { return displayLink_.get(); }

    // --- One refresh: asks for the frame of the refresh's output time, then draws.
    // Returns 0 (success) to the display link.
    int getFrameForTime(const outside::QuillonAVMediaFoundation::AVMDisplayTimeStamp* outputTime);

    // --- Drawing ---
    // Has the cached picture drawn (on the GUI thread, at the next paint; requests made
    // before that paint has run count once).
    void drawView();
    // Draws the picture in its place in the cached bounds (pictureRectInBounds) on black,
    // or clears to transparent black without one. Needs the view's context current
    // (paintGL). Returns 0.
    int drawVideoFrame(const ImageRef& image);
    // Draws one picture at once, in its place as a frame's picture is placed, blended over
    // what the view shows (source one, destination one minus source alpha); without one
    // clears to transparent black.
    // Not used by playback. Returns 0.
    int drawImage(const ImageRef& image);
    void updateImageToDraw(ImageRef image);
    // Stores the frame and its picture on the buffer queue. Objects that are not video
    // frames with a picture, and nil, are ignored. With drawAfterInsertion a new picture
    // is painted as soon as it is stored (the player hands in the picture of the coming
    // refresh, which waiting for that refresh would show late); without, at the next
    // refresh. Either way a picture is painted once.
    void placeVideoFrameInTheDrawBuffer(const VideoFrameRef& frame, bool drawAfterInsertion);
    // Shows (YES) or hides (NO) the busy indicator; nothing happens when the flag is
    // what it already is. Callable from any thread; the widget changes run on the GUI
    // thread.
    void updateHoldPlayback(bool hold);
    // --- Where the picture is ---
    // The rectangle a picture of the shape (width by height, any unit) takes in bounds:
    // the largest that fits with the shape's proportions, centred, in whole pixels. Empty
    // for a shape or bounds without area.
    static QRect pictureRectInBounds(QSizeF shape, QRect bounds);
    // Where the cached picture is drawn, in the view's coordinates; empty without one (GUI
    // thread: it reads the view's size).
    QRect pictureRect() const;
    // The proportions pictures are shown at when a ratio is forced on the window (4:3 on a
    // 16:9 picture); an empty ratio shows each picture at its own. A new video data source
    // shows its pictures at their own proportions again.
    void setPictureAspectRatio(QSizeF ratio);
    QSizeF pictureAspectRatio() const;

    // A 50 x 50 spinning indicator centred in the view.
    AVPLoadIndicator* defaultLoadIndicator();
    // Builds the drawing program and the picture's texture (context current).
    void configureCoreImage();
    // Makes the context current and checks vertical sync.
    void initGL();

    // --- State ---
    VideoFrameRef cachedVideoFrame() const { return cachedVideoFrame_.get(); }
    ImageRef cachedImageToDraw() const { return cachedImageToDraw_.get(); }
    // The view's bounds as last seen by resizeGL; {0, 0, 1, 1} until then.
    QRect cachedBounds() const;
    bool holdPlayback() const { return holdPlayback_.load(); }
    AVPLoadIndicator* loadIndicator() const { return loadIndicator_; }
    const std::string& drawQueueLabel() const { return drawQueueLabel_; }
    const std::string& bufferQueueLabel() const { return bufferQueueLabel_; }
    // Runs the closure after every frame already handed to the buffer queue is stored.
    void afterStoredFrames(std::function<void()> work);
    // Paints done since the view was made (a paint draws the cached picture once).
    std::uint64_t paintCount() const { return paintCount_.load(); }
    // True from when a drawImage picture is ready until the paint that draws it.
    bool immediateDrawingPending() const;

protected:
    void initializeGL() override;  // prepareOpenGL
    void resizeGL(int width, int height) override;  // reshape
    void paintGL() override;  // drawRect
    void resizeEvent(QResizeEvent* event) override;  // renewGState
    bool eventFilter(QObject* watched, QEvent* event) override;  // windowWillClose

private:
    class DelegateHandle;

    void windowWillClose();
    void renewGState();
    void reshape(int width, int height);
    void placeLoadIndicator();
    void releaseGLResources();

    std::string description_;
    std::string drawQueueLabel_;
    std::string bufferQueueLabel_;
    std::unique_ptr<outside::foundation::SerialQueue> drawQueue_;
    std::unique_ptr<outside::foundation::SerialQueue> bufferQueue_;
    std::unique_ptr<AVPDisplayLink> displayLink_;
    std::shared_ptr<DelegateHandle> delegateHandle_;

    outside::QuillonAVMediaFoundation::AVMLocked<DataSourceRef> videoDataSource_;
    QPointer<AVPOpenGLWindow> openGLWindow_;
    outside::QuillonAVMediaFoundation::AVMLocked<VideoFrameRef> cachedVideoFrame_;
    outside::QuillonAVMediaFoundation::AVMLocked<ImageRef> cachedImageToDraw_;
    // Set once a frame has been asked for and received: from then on the data source's
    // suppressPlayback is honoured.
    std::atomic<bool> receivedFrame_{false};
    // OpenGL is set up, and with it the refreshes have been started once.
    std::atomic<bool> glReady_{false};

    mutable std::mutex boundsMutex_;  // guards cachedBounds_
    QRect cachedBounds_{0, 0, 1, 1};

    mutable std::mutex ratioMutex_;  // guards pictureAspectRatio_
    QSizeF pictureAspectRatio_;

    std::atomic<bool> holdPlayback_{false};
    QPointer<AVPLoadIndicator> loadIndicator_;

    // Redraw requests not yet served by a paint.
    std::atomic<bool> drawPending_{false};
    std::atomic<std::uint64_t> paintCount_{0};
    QMetaObject::Connection contextEnding_;
    QPointer<QWidget> watchedWindow_;  // whose closing stops the display link

    // A picture with its pixels held, so the memory drawn stays alive whatever becomes
    // of the frame's image; the generation tells a new picture from one already uploaded.
    struct Drawable {
        ImageRef image;
        outside::QuillonAVMediaFoundation::AVMPixelBufferRef pixels;
        std::uint64_t generation = 0;
    };
    mutable std::mutex drawableMutex_;  // guards drawable_, drawableGeneration_, immediate_ and paintedGeneration_
    Drawable drawable_;
    std::uint64_t drawableGeneration_ = 0;
    // The generation of the cached picture the last paint drew.
    static constexpr std::uint64_t kNothingPainted = UINT64_MAX;
    std::uint64_t paintedGeneration_ = kNothingPainted;
    // What drawImage asked for, drawn at the next paint instead of the cached picture.
    std::shared_ptr<Drawable> immediate_;

    // The picture's shape as shown: the forced ratio, else its size in pixels.
    QSizeF shownShape(const Drawable& drawable) const;
    void drawFrame(const Drawable& drawable);
    void drawImmediate(const Drawable& drawable);
    // The viewport on the picture's place in the bounds (view coordinates).
    void setViewport(const QRect& bounds, QSizeF shape);
    bool uploadPicture(const Drawable& drawable);
    void drawTexturedQuad(bool opaque, bool premultiply);

    // GL objects (GUI thread only).
    std::unique_ptr<QOpenGLShaderProgram> program_;
    std::unique_ptr<QOpenGLTexture> texture_;
    QOpenGLBuffer quad_{QOpenGLBuffer::VertexBuffer};
    GLint maxTextureSize_ = 0;
    outside::QuillonAVMediaFoundation::AVMPixelBufferRef uploadedPixels_;
    std::uint64_t uploadedGeneration_ = 0;
    bool uploadedBytesAreARGB_ = true;
};

}  // namespace mediorb
