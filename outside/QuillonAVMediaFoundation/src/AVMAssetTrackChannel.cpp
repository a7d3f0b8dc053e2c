#include "outside/QuillonAVMediaFoundation/AVMAssetTrackChannel.hpp"

#include <algorithm>

#include "outside/QuillonAVMediaFoundation/AVMMediaFrame.hpp"

namespace outside::QuillonAVMediaFoundation {

void AVMAssetTrackChannel::enqueueFrame(const std::shared_ptr<AVMMediaFrame>& frame) {
    if (!frame) return;
    std::lock_guard guard(mutex_);
    if (!frames_.empty()) frames_.back()->linkNextFrame(frame);
    frames_.push_back(frame);
}

bool AVMAssetTrackChannel::dequeueFrame(const std::shared_ptr<AVMMediaFrame>& frame) {
    std::lock_guard guard(mutex_);
    auto it = std::find(frames_.begin(), frames_.end(), frame);
    if (it == frames_.end()) return false;
    const std::shared_ptr<AVMMediaFrame> previous = it == frames_.begin() ? nullptr : *std::prev(it);
    const std::shared_ptr<AVMMediaFrame> next = std::next(it) == frames_.end() ? nullptr : *std::next(it);
    if (previous) previous->linkNextFrame(next);
    else if (next) next->setPreviousFrame(nullptr);
    frame->setNextFrame(nullptr);
    frame->setPreviousFrame(nullptr);
    frames_.erase(it);
    return true;
}

std::size_t AVMAssetTrackChannel::dequeueAllFrames() {
    std::vector<std::shared_ptr<AVMMediaFrame>> removed;
    {
        std::lock_guard guard(mutex_);
        removed.swap(frames_);
    }
    // Unlink front to back so that a long list is freed without deep recursion.
    for (const auto& frame : removed) {
        frame->setNextFrame(nullptr);
        frame->setPreviousFrame(nullptr);
    }
    return removed.size();
}

std::size_t AVMAssetTrackChannel::totalEnqueuedMediaFrames() const {
    std::lock_guard guard(mutex_);
    return frames_.size();
}

std::vector<std::shared_ptr<AVMMediaFrame>> AVMAssetTrackChannel::channelFrames() const {
    std::lock_guard guard(mutex_);
    return frames_;
}

std::shared_ptr<AVMMediaFrame> AVMAssetTrackChannel::mediaFrameAtIndex(std::size_t index) const {
    std::lock_guard guard(mutex_);
    return index < frames_.size() ? frames_[index] : nullptr;
}

void AVMAssetTrackChannel::mediaFrameAtIndex(
    std::size_t index, const std::function<void(const std::shared_ptr<AVMMediaFrame>&)>& completionHandler) const {
    const std::shared_ptr<AVMMediaFrame> frame = mediaFrameAtIndex(index);
    if (completionHandler) completionHandler(frame);
}

}  // namespace outside::QuillonAVMediaFoundation
