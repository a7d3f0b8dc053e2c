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

std::shared_ptr<avm::AVMVideoMediaFrame> AVPAppleAssetVideoTrackReader::videoFrameAtIndex(std::uint64_t index) {
    const auto item = playerItem();
    if (!item) return nullptr;
    auto frame = item->copyFrameAtIndex(index);
    if (!frame || !frame->pixelBuffer) return nullptr;
    avm::AVMPixelBufferRef picture = frame->pixelBuffer;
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
        auto frame = self.videoFrameAtIndex(index);
        if (!frame) return;
        if (const auto delegate = self.frameManagementDelegate()) delegate->enqueueFrame(frame);
    });
}

void AVPAppleAssetVideoTrackReader::readHeadRepositioned(std::uint64_t index) {
    nextFrameToDecode_.store(index);
    AVMAssetTrackReader::readHeadRepositioned(index);
}

}  // namespace mediorb
