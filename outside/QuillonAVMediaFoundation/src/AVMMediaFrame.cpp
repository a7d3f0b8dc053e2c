/*
 * Chains frames in both directions: a frame owns its successor but holds its predecessor weakly,
 * so neighbours don't keep each other alive.
 */
#include "outside/QuillonAVMediaFoundation/AVMMediaFrame.hpp"

namespace outside::QuillonAVMediaFoundation {

std::shared_ptr<AVMMediaFrame> AVMMediaFrame::nextFrame() const {
    std::lock_guard lock(mutex_);
    return next_;
}

std::shared_ptr<AVMMediaFrame> AVMMediaFrame::previousFrame() const {
    std::lock_guard lock(mutex_);
    return previous_.lock();
}

void AVMMediaFrame::setNextFrame(std::shared_ptr<AVMMediaFrame> next) {
    std::lock_guard lock(mutex_);
    next_ = std::move(next);
}

void AVMMediaFrame::setPreviousFrame(const std::shared_ptr<AVMMediaFrame>& previous) {
    std::lock_guard lock(mutex_);
    previous_ = previous;
}

// Each frame is locked in turn, never both together. This frame must already be owned by a
// shared_ptr.
void AVMMediaFrame::linkNextFrame(const std::shared_ptr<AVMMediaFrame>& next) {
    setNextFrame(next);
    if (next) next->setPreviousFrame(shared_from_this());
}

}  // namespace outside::QuillonAVMediaFoundation
