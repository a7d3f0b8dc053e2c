#include "outside/QuillonAVMediaFoundation/AVMAssetTrackIOPipeline.hpp"

#include <algorithm>

#include "outside/QuillonAVMediaFoundation/AVMMediaFrame.hpp"

namespace outside::QuillonAVMediaFoundation {

std::shared_ptr<AVMAssetTrackReader> AVMAssetTrackIOPipeline::unconfiguredTrackReaderForMediaType(
    AVMMediaType, const std::shared_ptr<AVMAssetTrack>& track,
    const std::shared_ptr<AVMAssetTrackFrameManagementDelegate>& delegate) {
    return AVMAssetTrackReader::trackReaderWithAssetTrack(track, delegate);
}

std::uint64_t AVMAssetTrackIOPipeline::mediaFramesNeededForSmoothPlayback() const {
    return std::min<std::uint64_t>(3, channelMediaFrameLimit());
}

std::uint64_t AVMAssetTrackIOPipeline::channelMediaFrameLimit() const { return channelLimit_.get(); }

void AVMAssetTrackIOPipeline::updateChannelMediaFrameLimit(std::uint64_t limit) {
    channelLimit_.set(std::max<std::uint64_t>(1, limit));
}

void AVMAssetTrackIOPipeline::enqueueFrame(const std::shared_ptr<AVMMediaFrame>& frame) {
    enqueueFrame(frame, 0, nullptr);
}

void AVMAssetTrackIOPipeline::enqueueFrame(const std::shared_ptr<AVMMediaFrame>& frame, std::int64_t channelIndex,
                                           const std::function<void(bool)>& completionBlock) {
    const auto track = assetTrack();
    const bool taken = frame && track;
    if (taken) track->channelAtIndex(channelIndex)->enqueueFrame(frame);
    if (completionBlock) completionBlock(taken);
}

bool AVMAssetTrackIOPipeline::simpleDequeueFrame(const std::shared_ptr<AVMMediaFrame>& frame, std::int64_t channelIndex,
                                                 std::size_t& enqueuedFramesAfterRemoval, bool readNextFrame) {
    enqueuedFramesAfterRemoval = 0;
    const auto track = assetTrack();
    if (!track) return false;
    const auto channel = track->channelAtIndex(channelIndex);
    const bool removed = channel->dequeueFrame(frame);
    enqueuedFramesAfterRemoval = channel->totalEnqueuedMediaFrames();
    if (removed && readNextFrame)
        if (const auto reader = trackReader()) reader->readNextDataSegment();
    return removed;
}

std::shared_ptr<AVMMediaFrame> AVMAssetTrackIOPipeline::asynchronuslyDequeueFrame(
    const std::shared_ptr<AVMMediaFrame>& frame, std::int64_t channelIndex, bool readNextFrame) {
    std::size_t left = 0;
    return simpleDequeueFrame(frame, channelIndex, left, readNextFrame) ? frame : nullptr;
}

void AVMAssetTrackIOPipeline::asynchronuslyDequeueAllFramesFromChannelAtIndex(
    std::int64_t channelIndex, bool readNextFrame, const std::function<void(std::size_t)>& completionHandler) {
    std::size_t removed = 0;
    if (const auto track = assetTrack()) removed = track->channelAtIndex(channelIndex)->dequeueAllFrames();
    if (readNextFrame)
        if (const auto reader = trackReader()) reader->readNextDataSegment();
    if (completionHandler) completionHandler(removed);
}

void AVMAssetTrackIOPipeline::closePipeline() {
    if (const auto reader = trackReader()) reader->haltReadOperations();
}

}  // namespace outside::QuillonAVMediaFoundation
