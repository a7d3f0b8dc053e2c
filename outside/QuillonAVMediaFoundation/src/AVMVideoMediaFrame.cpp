/*
 * Keeps a picture and an interlace flag for a stretch of time, with one mutex around each access
 * to either. The picture can be dropped while the frame object itself lives on.
 */
#include "outside/QuillonAVMediaFoundation/AVMVideoMediaFrame.hpp"

namespace outside::QuillonAVMediaFoundation {

std::shared_ptr<AVMVideoMediaFrame> AVMVideoMediaFrame::videoMediaFrameWithImage(AVMImageRef image,
                                                                                 const AVMTimeRange& timeRange) {
    return std::make_shared<AVMVideoMediaFrame>(std::move(image), timeRange);
}

AVMImageRef AVMVideoMediaFrame::coreVideoCapableImage() const {
    std::lock_guard lock(mutex_);
    return image_;
}

void AVMVideoMediaFrame::setCoreVideoCapableImage(AVMImageRef image) {
    std::lock_guard lock(mutex_);
    image_ = std::move(image);
}

bool AVMVideoMediaFrame::interlacedFrame() const {
    std::lock_guard lock(mutex_);
    return interlaced_;
}

void AVMVideoMediaFrame::setInterlacedFrame(bool interlaced) {
    std::lock_guard lock(mutex_);
    interlaced_ = interlaced;
}

void AVMVideoMediaFrame::invalidateImage() {
    // Declared before the inner scope so that it is destroyed after the lock guard; moving the
    // picture out under the lock keeps other threads' reads consistent.
    AVMImageRef dropped;
    {
        std::lock_guard lock(mutex_);
        dropped = std::move(image_);
    }
    // Released outside the lock: the last reference may free a large picture.
}

}  // namespace outside::QuillonAVMediaFoundation
