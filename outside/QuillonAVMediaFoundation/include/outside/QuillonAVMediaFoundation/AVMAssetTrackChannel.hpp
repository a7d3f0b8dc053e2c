#pragma once
// One channel of decoded frames of a track, in the order the track reader delivered
// them. Enqueued frames are linked to their neighbours (AVMMediaFrame nextFrame and
// previousFrame) so a player can walk the list; a dequeued frame is unlinked and its
// neighbours joined.

#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

namespace outside::QuillonAVMediaFoundation {

class AVMMediaFrame;

class AVMAssetTrackChannel {
public:
    void enqueueFrame(const std::shared_ptr<AVMMediaFrame>& frame);
    // False when the frame is not in the channel.
    bool dequeueFrame(const std::shared_ptr<AVMMediaFrame>& frame);
    // Removes every frame; the count removed.
    std::size_t dequeueAllFrames();

    std::size_t totalEnqueuedMediaFrames() const;
    std::vector<std::shared_ptr<AVMMediaFrame>> channelFrames() const;
    // The frame at the index (0 is the oldest still enqueued), nullptr when there is none;
    // the handler runs once, on the caller's thread.
    void mediaFrameAtIndex(std::size_t index,
                           const std::function<void(const std::shared_ptr<AVMMediaFrame>&)>& completionHandler) const;
    std::shared_ptr<AVMMediaFrame> mediaFrameAtIndex(std::size_t index) const;

private:
    mutable std::mutex mutex_;
    std::vector<std::shared_ptr<AVMMediaFrame>> frames_;
};

}  // namespace outside::QuillonAVMediaFoundation
