#pragma once
// The view of the player window that shows platform-played video. It hands the Apple player
// model two things: a host for the player layer (the model adds its layer there) and the
// pixel-buffer output to attach to the player item ("2vuy" pictures, its delegate calls on
// the serial queue "videoOutputQueue").
//
// The display link is a timer at the screen's refresh rate that runs while the view is in
// use. Its callback does nothing and reports success; each tick moves the clock of the
// players whose layers are here (those without a sound output of their own). The view is
// repainted from the layers' current pictures whenever a shown layer gets a new one: the
// thread that decoded it asks the main queue, so the picture is drawn as soon as the main
// thread next turns, however seldom the display link gets to tick. That is the compositing
// the platform did for the layer on its own. Nothing is repainted while the pictures stay
// the same.

#include <QImage>
#include <QTimer>
#include <QWidget>

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "outside/QuillonAVMediaFoundation/AVMPixelFormat.hpp"
#include "playback/window/HDPApplePlayerDelegate.hpp"

namespace outside::foundation {
class SerialQueue;
}

namespace mediorb {

class AVPOpenGLView;
class HDPPlayerItemPullOutput;

// What the output tells its delegate (on the delegate's queue).
class HDPPlayerItemOutputPullDelegate {
public:
    virtual ~HDPPlayerItemOutputPullDelegate() = default;
    virtual void outputMediaDataWillChange(HDPPlayerItemPullOutput& output) = 0;
    virtual void outputSequenceWasFlushed(HDPPlayerItemPullOutput& output) = 0;
};

// A player item's pixel-buffer output with the attributes it asks for and a delegate called
// on a queue of the delegate's choosing.
class HDPPlayerItemPullOutput : public HDPPlayerItemVideoOutput,
                                public std::enable_shared_from_this<HDPPlayerItemPullOutput> {
public:
    using Attributes = std::map<std::string, outside::QuillonAVMediaFoundation::FourCharCode>;
    static constexpr const char* kCVPixelBufferPixelFormatTypeKey = "PixelFormatType";

    explicit HDPPlayerItemPullOutput(Attributes pixelBufferAttributes)
        : pixelBufferAttributes_(std::move(pixelBufferAttributes)) {}

    const Attributes& pixelBufferAttributes() const { return pixelBufferAttributes_; }
    void setDelegate(const std::weak_ptr<HDPPlayerItemOutputPullDelegate>& delegate,
                     const std::shared_ptr<outside::foundation::SerialQueue>& queue);
    std::shared_ptr<HDPPlayerItemOutputPullDelegate> delegate() const;
    std::shared_ptr<outside::foundation::SerialQueue> delegateQueue() const;
    // Tells the delegate on its queue (nothing without one).
    void notifyMediaDataWillChange();
    void notifySequenceWasFlushed();

private:
    void notify(void (HDPPlayerItemOutputPullDelegate::*call)(HDPPlayerItemPullOutput&));

    const Attributes pixelBufferAttributes_;
    mutable std::mutex mutex_;
    std::weak_ptr<HDPPlayerItemOutputPullDelegate> delegate_;
    std::shared_ptr<outside::foundation::SerialQueue> queue_;
};

class HDPApplePlayerView : public QWidget {
public:
    explicit HDPApplePlayerView(QWidget* parent = nullptr);
    ~HDPApplePlayerView() override;

    // What loading from the window's layout did: the output, its queue and delegate, and the
    // display link, started.
    void awakeFromNib();

    std::shared_ptr<HDPPlayerItemPullOutput> videoOutput() const;
    void setVideoOutput(std::shared_ptr<HDPPlayerItemPullOutput> output);
    std::shared_ptr<outside::foundation::SerialQueue> videoOutputQueue() const;
    void setVideoOutputQueue(std::shared_ptr<outside::foundation::SerialQueue> queue);

    // Where the Apple player model puts its player layer; lives as long as its holders.
    std::shared_ptr<HDPPlayerView> playerLayerHost() const;
    // The layers added so far.
    std::vector<std::shared_ptr<AVPAssetPlayerLayer>> playerLayers() const;

    AVPOpenGLView* openGLView() const { return openGLView_; }
    void setOpenGLView(AVPOpenGLView* view) { openGLView_ = view; }

    // The display link.
    void invokeRenderCallback();
    void haltRenderCallback();
    bool displayLinkIsRunning() const { return displayLink_.isActive(); }
    // The display link's output callback: does nothing, reports success (0).
    static int DisplayLinkCallback(HDPApplePlayerView* context);

    void outputMediaDataWillChange(HDPPlayerItemPullOutput&) {}
    void outputSequenceWasFlushed(HDPPlayerItemPullOutput&) {}
    // Reads the layer's contents; nothing is done with them.
    void displayLayer(const AVPAssetPlayerLayer& layer) const;

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    class LayerHost;
    class OutputDelegate;

    void displayLinkFired();
    // From any thread: the view is repainted when the main queue next runs (once, however
    // often it is asked for meanwhile).
    void requestRepaint();

    std::shared_ptr<LayerHost> host_;
    std::shared_ptr<OutputDelegate> outputDelegate_;
    mutable std::mutex outputMutex_;
    std::shared_ptr<HDPPlayerItemPullOutput> videoOutput_;
    std::shared_ptr<outside::foundation::SerialQueue> videoOutputQueue_;
    AVPOpenGLView* openGLView_ = nullptr;
    QTimer displayLink_;
    std::atomic<bool> repaintQueued_{false};
    // The last pictures drawn in the toolkit's form: a picture is converted once, not at
    // every paint.
    struct DrawnPicture {
        outside::QuillonAVMediaFoundation::AVMPixelBufferRef picture;
        QImage image;
    };
    std::vector<DrawnPicture> drawn_;
};

}  // namespace mediorb
