#include "playback/AVPAppleAssetVideoTrackReader.hpp"

#include <cmath>

#include "outside/Crossconst/OptionKeys.hpp"
#include "outside/QuillonAVMediaFoundation/AVMAssetTrack.hpp"
#include "outside/QuillonAVMediaFoundation/AVMImage.hpp"
#include "outside/QuillonAVMediaFoundation/AVMPixelFormat.hpp"
#include "outside/QuillonAVMediaFoundation/AVMTimeRange.hpp"
#include "outside/foundation/SerialQueue.hpp"

namespace mediorb {

namespace avm = outside::QuillonAVMediaFoundation;

AVPAppleAssetVideoTrackReader::AVPAppleAssetVideoTrackReader()
    : colourQueue_(std::make_unique<outside::foundation::SerialQueue>("track colour queue")) {}

AVPAppleAssetVideoTrackReader::~AVPAppleAssetVideoTrackReader() {
    // A queue cannot join its own worker when the last reference goes there.
    if (colourQueue_ && colourQueue_->isCurrent()) (void)colourQueue_.release();
}

void AVPAppleAssetVideoTrackReader::configureReaderWithVolumeAtURL(const std::filesystem::path& url,
                                                                   const avm::AVMOptions& options,
                                                                   const std::function<void()>& completionHandler) {
    setColorTransformer(options.objectValue<avm::AVMColorTransformer>(outside::Crossconst::kAVMColorTransformerKey));
    nextFrameToDecode_.store(0);
    float scale = 1.0f;
    if (const avm::AVMOptionValue* value = options.find(outside::Crossconst::kAVMScaleFactorKey))
        if (const auto number = value->doubleValue(); number && std::isfinite(*number)) scale = static_cast<float>(*number);
    auto item = AVPAssetPlayerItem::playerItemWithURL(url, scale);
    if (item) trackDimensions_.set(item->renderSize());
    playerItem_.set(std::move(item));
    AVMAssetTrackReader::configureReaderWithVolumeAtURL(url, options, completionHandler);
}

avm::AVMPixelBufferRef AVPAppleAssetVideoTrackReader::decodedPictureAtIndex(std::uint64_t index) {
    const auto item = playerItem();
    if (!item) return nullptr;
    auto frame = item->copyFrameAtIndex(index);
    if (!frame) return nullptr;
    return frame->pixelBuffer;
}

std::shared_ptr<avm::AVMVideoMediaFrame> AVPAppleAssetVideoTrackReader::frameWithPicture(avm::AVMPixelBufferRef picture,
                                                                                         std::uint64_t index) {
    if (!picture) return nullptr;
    if (const auto transformer = colorTransformer()) {
        // The item keeps the picture it decoded last: transform a copy of it.
        picture = picture->copy();
        if (!picture || !transformer->transformColorsInPixelBuffer(*picture).ok()) return nullptr;
    }
    auto image = avm::AVMImage::imageWithPixelBuffer(picture, trackDimensions(), avm::kAVMPixelFormat32ARGB);
    if (!image) return nullptr;
    const auto track = assetTrack();
    const avm::AVMFramesPerSeconds fps = track ? track->naturalFrameRate() : avm::kInvalidFramesPerSeconds;
    const avm::AVMSecondsPerClockTicks timeBase =
        avm::AVMFramesPerSecondsIsValid(fps) ? avm::AVMTimeBaseForFramesPerSeconds(fps) : avm::kAVMUniversalTimeBase;
    return avm::AVMVideoMediaFrame::videoMediaFrameWithImage(std::move(image), avm::AVMTimeRangeMake(index, 1, timeBase));
}

std::shared_ptr<avm::AVMVideoMediaFrame> AVPAppleAssetVideoTrackReader::videoFrameAtIndex(std::uint64_t index) {
    return frameWithPicture(decodedPictureAtIndex(index), index);
}

void AVPAppleAssetVideoTrackReader::readNextDataSegment() {
    std::weak_ptr<AVMAssetTrackReader> weak = weak_from_this();
    readQueue().async([weak] {
        const auto base = weak.lock();
        if (!base) return;
        auto& self = static_cast<AVPAppleAssetVideoTrackReader&>(*base);
        if (self.readOperationsHalted() || self.repositioningReadHead()) return;
        const auto item = self.playerItem();
        const std::uint64_t index = self.nextFrameToDecode_.load();
        if (!item || index >= item->numberOfFrames()) return;  // the end of the media
        self.nextFrameToDecode_.store(index + 1);
        const std::uint64_t moves = self.readHeadMoves_.load();
        auto picture = self.decodedPictureAtIndex(index);
        if (!picture) return;
        // The colour transform runs beside the next picture's decode; the colour queue
        // hands the frames out in the order they were decoded.
        auto handOut = [weak, moves, index, picture = std::move(picture)]() mutable {
            const auto again = weak.lock();
            if (!again) return;
            auto& reader = static_cast<AVPAppleAssetVideoTrackReader&>(*again);
            if (reader.readOperationsHalted() || reader.readHeadMoves_.load() != moves) return;
            auto frame = reader.frameWithPicture(std::move(picture), index);
            if (!frame) return;
            if (const auto delegate = reader.frameManagementDelegate()) delegate->enqueueFrame(frame);
        };
        if (self.colorTransformer()) self.colourQueue_->async(std::move(handOut));
        else handOut();
    });
}

void AVPAppleAssetVideoTrackReader::haltReadOperations() {
    AVPAppleAssetTrackReader::haltReadOperations();
    // As with the reads queued before the halt, the frames they decoded are handed out first.
    if (!colourQueue_->isCurrent()) colourQueue_->sync([] {});
}

void AVPAppleAssetVideoTrackReader::readHeadRepositioned(std::uint64_t index) {
    readHeadMoves_.fetch_add(1);
    // A frame being transformed from before the move reaches the channel before the move
    // is reported done (as it did when decoding and transforming were one step), so that
    // emptying the channel after the move also takes it; those still waiting are dropped.
    if (!colourQueue_->isCurrent()) colourQueue_->sync([] {});
    nextFrameToDecode_.store(index);
    AVMAssetTrackReader::readHeadRepositioned(index);
}

}  // namespace mediorb
