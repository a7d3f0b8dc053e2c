/*
 * Builds the timed one-track composition for a clip and runs the reader that feeds it frames.
 * assetForR3DFileAtURL gets rate and frame count from REDDecodeQueue's class operations, and the
 * track pipeline hands out a REDVideoAssetTrackReader for video. Once configuration has stored the
 * decode queue, the reader claims an index from the atomic nextVideoFrameToDecode_, decodes it and
 * wraps the image in a media frame, which is either returned or given to the frame management
 * delegate. readMutex_, decodeGroup_ and shutDownAllReading_ together let haltReadOperations wait
 * out the decodes already started.
 */
#include "red/REDAssetIOPipeline.hpp"

#include <cmath>

#include "outside/Crossconst/OptionKeys.hpp"
#include "outside/QuillonAVMediaFoundation/AVMVideoMediaFrame.hpp"
#include "outside/foundation/SerialQueue.hpp"

namespace rawbench {

namespace cc = outside::Crossconst;
namespace fs = std::filesystem;

std::shared_ptr<avm::AVMMutableComposition> REDAssetIOPipeline::assetForR3DFileAtURL(const fs::path& url) {
    if (url.empty()) return nullptr;
    const auto r = static_cast<float>(REDDecodeQueue::videoFrameRateForR3DFile(url));
    // The negated comparison also turns away NaN, which a plain r <= 0 would let through.
    if (!(r > 0.0f) || !std::isfinite(r)) return nullptr;
    const float R = std::round(r);
    const auto frames = static_cast<std::uint64_t>(R * 1000.0f);
    // A rate of 24 equals its rounded value and gives 24000 / 1000; 29.97 rounds to 30, differs,
    // and gives 30000 / 1001. One frame lasts denominator / frames seconds, so the two swap places
    // in the time base.
    const std::uint64_t denominator = R != r ? 1001 : 1000;
    const avm::AVMFramesPerSeconds rate = avm::AVMFramesPerSecondsMakeWithRealAndNominal(frames, 1000, denominator);
    // kREDUnset marks a count that could not be read; it must not become the composition's length,
    // so it turns into 0 frames.
    const std::uint64_t count = REDDecodeQueue::videoFramesInR3DFileAtURL(url);
    auto composition = avm::AVMMutableComposition::mutableCompositionWithTimeBase(
        avm::AVMTimeBaseMake(denominator, frames), count == kREDUnset ? std::uint64_t{0} : count);
    if (composition) addVideoTrackToComposition(composition, rate);
    return composition;
}

std::shared_ptr<avm::AVMAssetTrack> REDAssetIOPipeline::addVideoTrackToComposition(
    const std::shared_ptr<avm::AVMMutableComposition>& composition, avm::AVMFramesPerSeconds naturalFrameRate) {
    if (!composition) return nullptr;
    auto track = composition->addMutableTrackOfMediaType(avm::kAVMMediaTypeVideo, composition->naturalTimeRange(), 0);
    if (track) {
        track->setNaturalFrameRate(naturalFrameRate);
        track->setPlaybackFrameRate(naturalFrameRate);
    }
    return track;
}

std::shared_ptr<avm::AVMAssetTrackIOPipeline> REDAssetIOPipeline::trackIOPipelineStub() {
    return std::make_shared<REDAssetTrackIOPipeline>();
}

std::shared_ptr<avm::AVMAssetTrackIOPipeline> REDAssetIOPipeline::defaultTrackPipelineInstance() {
    return std::make_shared<REDAssetTrackIOPipeline>();
}

std::shared_ptr<avm::AVMAssetTrackIOPipeline> REDAssetIOPipeline::makeTrackIOPipeline() {
    return defaultTrackPipelineInstance();
}

void REDAssetIOPipeline::fillAllPipelinesToCapacity() {
    for (const auto& pipeline : trackIOPipelines()) {
        const auto reader = pipeline->trackReader();
        if (!reader || std::dynamic_pointer_cast<REDAssetTrackReader>(reader)) continue;
        reader->readNextDataSegment();
    }
}

// Blocks until the decodes in flight have delivered, because the reader's halt waits for them.
void REDAssetTrackIOPipeline::closePipeline() {
    if (const auto reader = trackReader()) reader->haltReadOperations();
}

std::shared_ptr<avm::AVMAssetTrackReader> REDAssetTrackIOPipeline::unconfiguredTrackReaderForMediaType(
    avm::AVMMediaType mediaType, const std::shared_ptr<avm::AVMAssetTrack>& track,
    const std::shared_ptr<avm::AVMAssetTrackFrameManagementDelegate>& delegate) {
    if (mediaType == avm::kAVMMediaTypeVideo)
        return avm::AVMAssetTrackReader::trackReaderWithAssetTrack<REDVideoAssetTrackReader>(track, delegate);
    return AVMAssetTrackIOPipeline::unconfiguredTrackReaderForMediaType(mediaType, track, delegate);
}

// --- Track reader ---

REDVideoAssetTrackReader::REDVideoAssetTrackReader() = default;

std::shared_ptr<REDDecodeQueue> REDVideoAssetTrackReader::redDecodeQueue() const {
    std::lock_guard lock(mutex_);
    return decodeQueue_;
}

void REDVideoAssetTrackReader::configureReaderWithVolumeAtURL(const fs::path& url, const avm::AVMOptions& options,
                                                              const std::function<void()>& completionHandler) {
    // The base class gets no handler, because this method calls it itself once the decode queue is
    // in place.
    AVMAssetTrackReader::configureReaderWithVolumeAtURL(url, options, nullptr);
    std::shared_ptr<REDDecodeQueue> queue;
    if (!url.empty()) queue = REDDecodeQueue::decodeQueueForRedFileAtURL(url, options);
    if (queue) {
        queue->setColorTransformer(options.objectValue<avm::AVMColorTransformer>(cc::kAVMColorTransformerKey));
        if (auto s = options.doubleValue(cc::kAVMScaleFactorKey)) {
            const double v = *s;
            // The scale becomes a divisor: 0.5 to below 1 asks for 2, 0.25 to below 0.5 for 4, and
            // smaller values or NaN for 8. A finite value from 1 up is taken as the divisor
            // itself, cut to an integer and capped at a million so that the cast stays defined.
            std::uint64_t asked = 8;
            if (v >= 1 && std::isfinite(v))
                asked = static_cast<std::uint64_t>(std::min(v, 1.0e6));
            else if (v >= 0.5)
                asked = 2;
            else if (v >= 0.25)
                asked = 4;
            queue->updateDecodeQueueScaleFactor(asked);
        }
        if (auto format = options.unsignedValue(cc::kAVMFormatTypeKey))
            queue->setDecodedPixelFormat(static_cast<avm::FourCharCode>(*format));
    }
    {
        // Stored only after its setup, so a concurrent read sees the former queue or a finished
        // one. A failed open stores nullptr, and the completion handler still runs.
        std::lock_guard lock(mutex_);
        decodeQueue_ = queue;
    }
    if (completionHandler) completionHandler();
}

void REDVideoAssetTrackReader::haltReadOperations() {
    // The flag must be set before the semaphore is taken: a read holding it has then already
    // entered decodeGroup_, and a later one sees the flag and starts nothing. Waiting on the group
    // first could miss a decode about to start.
    shutDownAllReading_ = true;
    readMutex_->wait();
    readMutex_->signal();
    // Must not be reached from the delegate's enqueueFrame, since the group is left only after
    // that call returns.
    decodeGroup_->wait();
    AVMAssetTrackReader::haltReadOperations();
}

std::shared_ptr<avm::AVMMediaFrame> REDVideoAssetTrackReader::frameForImage(const avm::AVMImageRef& image,
                                                                            std::uint64_t index) const {
    if (!image) return nullptr;
    return avm::AVMVideoMediaFrame::videoMediaFrameWithImage(
        image, avm::AVMTimeRangeMake(index, 1, avm::AVMTimeBaseForFramesPerSeconds(avm::kAVMFpsGlobal)));
}

void REDVideoAssetTrackReader::readNextDataSegment() {
    std::weak_ptr<REDVideoAssetTrackReader> weak =
        std::static_pointer_cast<REDVideoAssetTrackReader>(shared_from_this());
    readQueue().async([weak] {
        auto self = weak.lock();
        // Returning before the index is claimed keeps a read dropped during repositioning from
        // skipping a frame.
        if (!self || self->repositioningReadHead()) return;
        const std::uint64_t index = self->nextVideoFrameToDecode_.fetch_add(1);
        const auto queue = self->redDecodeQueue();
        self->readMutex_->wait();
        if (queue && index < queue->totalClipFrames() && !self->shutDownAllReading_) {
            auto group = self->decodeGroup_;
            group->enter();
            queue->asynchronuslyDecodeFramesAtIndexes(
                {index}, [weak, group](REDDecodeQueue::ImagesByIndex images) {
                    if (auto owner = weak.lock()) {
                        const auto delegate = owner->frameManagementDelegate();
                        for (const auto& [frameIndex, image] : images)
                            if (auto frame = owner->frameForImage(image, frameIndex); frame && delegate)
                                delegate->enqueueFrame(frame);
                    }
                    // Runs even when the reader is gone; the captured group keeps the count
                    // balanced, without which a halt would never return.
                    group->leave();
                });
        }
        self->readMutex_->signal();
    });
}

std::vector<std::shared_ptr<avm::AVMMediaFrame>> REDVideoAssetTrackReader::nextDecodedAndTransformedFrames() {
    const std::uint64_t index = nextVideoFrameToDecode_.fetch_add(1);
    const auto queue = redDecodeQueue();
    if (!queue || index >= queue->totalClipFrames()) return {};
    auto frame = frameForImage(queue->decodedFrameAtIndex(index), index);
    if (!frame) return {};
    return {frame};
}

std::vector<std::shared_ptr<avm::AVMMediaFrame>>
REDVideoAssetTrackReader::nextDecodedAndTransformedFramesAfterByPassingNumberOfFrames(std::uint64_t count) {
    const auto queue = redDecodeQueue();
    const std::uint64_t total = queue ? queue->totalClipFrames() : 0;
    const std::uint64_t head = nextVideoFrameToDecode_;
    // The comparison guards the sum against overflow. With head 10 and 100 frames, a count of 5
    // decodes frame 15 and leaves the head at 16; a count of 500 is pulled back to 100, returns
    // nothing and leaves the head at 101. Taking the larger of head and total keeps the head from
    // moving backwards.
    std::uint64_t index = count > kREDUnset - head ? kREDUnset : head + count;
    if (index > total) index = std::max(head, total);
    nextVideoFrameToDecode_ = index + 1;
    if (!queue || index >= total) return {};
    auto frame = frameForImage(queue->decodedFrameAtIndex(index), index);
    if (!frame) return {};
    return {frame};
}

avm::AVMSize REDVideoAssetTrackReader::decodedDimensions() {
    const auto queue = redDecodeQueue();
    return queue ? queue->decodedVideoDimensions() : avm::AVMSize{0, 0};
}

void REDVideoAssetTrackReader::readHeadRepositioned(std::uint64_t index) {
    AVMAssetTrackReader::readHeadRepositioned(index);
    nextVideoFrameToDecode_ = index;
}

}  // namespace rawbench
