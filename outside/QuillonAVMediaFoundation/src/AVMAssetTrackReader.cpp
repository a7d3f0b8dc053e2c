#include "outside/QuillonAVMediaFoundation/AVMAssetTrackReader.hpp"

#include "outside/QuillonAVMediaFoundation/AVMAssetTrack.hpp"
#include "outside/QuillonAVMediaFoundation/AVMMediaTransformer.hpp"
#include "outside/foundation/SerialQueue.hpp"

namespace outside::QuillonAVMediaFoundation {

AVMAssetTrackReader::AVMAssetTrackReader()
    : readQueue_(std::make_unique<foundation::SerialQueue>("track read queue")),
      gatekeeperQueue_(std::make_unique<foundation::SerialQueue>("track gatekeeper queue")) {}

AVMAssetTrackReader::~AVMAssetTrackReader() {
    // A queue cannot join its own worker: when the last reference goes on one of them,
    // that queue is left to end with the process instead.
    if (readQueue_ && readQueue_->isCurrent()) (void)readQueue_.release();
    if (gatekeeperQueue_ && gatekeeperQueue_->isCurrent()) (void)gatekeeperQueue_.release();
}

void AVMAssetTrackReader::configureReaderWithVolumeAtURL(const std::filesystem::path&, const AVMOptions& options,
                                                         const std::function<void()>& completionHandler) {
    configurationOptions_ = options;
    if (completionHandler) completionHandler();
}

void AVMAssetTrackReader::repositionReadHeadToFrameAtIndex(std::uint64_t index,
                                                           const std::function<void(bool)>& completionBlock) {
    repositioning_.store(true);
    std::weak_ptr<AVMAssetTrackReader> weak = weak_from_this();
    readQueue_->async([weak, index, completionBlock] {
        const auto self = weak.lock();
        if (!self) return;
        self->readHeadRepositioned(index);
        self->repositioning_.store(false);
        if (completionBlock) completionBlock(true);
    });
}

void AVMAssetTrackReader::haltReadOperations() {
    halted_.store(true);
    // Everything queued before the halt runs to its end first.
    if (!readQueue_->isCurrent()) readQueue_->sync([] {});
    if (!gatekeeperQueue_->isCurrent()) gatekeeperQueue_->sync([] {});
}

}  // namespace outside::QuillonAVMediaFoundation
