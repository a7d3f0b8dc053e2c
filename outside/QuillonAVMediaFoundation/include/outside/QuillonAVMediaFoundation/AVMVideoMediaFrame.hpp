#pragma once
// A video frame of a channel: its picture (possibly none yet: a placeholder queued
// in order while its decode finishes), and whether it is interlaced. Converters
// replace the picture after resizing and drop it at the end of the frame's life.

#include <memory>

#include "outside/QuillonAVMediaFoundation/AVMImage.hpp"
#include "outside/QuillonAVMediaFoundation/AVMMediaFrame.hpp"

namespace outside::QuillonAVMediaFoundation {

class AVMVideoMediaFrame : public AVMMediaFrame {
public:
    static std::shared_ptr<AVMVideoMediaFrame> videoMediaFrameWithImage(AVMImageRef image,
                                                                       const AVMTimeRange& timeRange);

    AVMImageRef coreVideoCapableImage() const;
    void setCoreVideoCapableImage(AVMImageRef image);
    bool interlacedFrame() const;
    void setInterlacedFrame(bool interlaced);
    // Drops the frame's picture. An image shared with others stays valid for them;
    // a holder that owns the image alone calls AVMImage::invalidateImage itself.
    void invalidateImage();

    AVMVideoMediaFrame(AVMImageRef image, const AVMTimeRange& timeRange)
        : AVMMediaFrame(timeRange), image_(std::move(image)) {}

private:
    AVMImageRef image_;
    bool interlaced_ = false;
};

}  // namespace outside::QuillonAVMediaFoundation
