#include "playback/AVPVideoAssetTrackReader.hpp"

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <vector>

#include "outside/QuillonAVMediaFoundation/AVMImage.hpp"
#include "outside/QuillonAVMediaFoundation/AVMPixelFormat.hpp"
#include "outside/QuillonAVMediaFoundation/AVMTime.hpp"
#include "outside/QuillonAVMediaFoundation/AVMTimeRange.hpp"
#include "outside/QuillonAVMediaFoundation/AVMVideoMediaFrame.hpp"

namespace mediorb {

namespace avm = outside::QuillonAVMediaFoundation;
namespace avf = outside::AVFoundation;

std::shared_ptr<AVPVideoAssetTrackReader> AVPVideoAssetTrackReader::readerForAsset(
    const avf::AVAssetTrackRef& track, AVMVideoFrameRate videoframeRate,
    const std::shared_ptr<avm::AVMAssetTrackFrameManagementDelegate>& delegate) {
    auto reader = std::make_shared<AVPVideoAssetTrackReader>();
    reader->setFrameManagementDelegate(delegate);
    reader->videoFrameRate_ = videoframeRate;
    reader->videoFPS_ = avm::AVMFramesPerSecondsMakeWithFrameRate(videoframeRate);
    auto asset = track ? track->asset() : nullptr;
    // The frames field is the timescale of the times asked for: it must fit one.
    const bool usableRate = avm::AVMFramesPerSecondsIsValid(reader->videoFPS_) &&
                            reader->videoFPS_.frames <= static_cast<std::uint64_t>(std::numeric_limits<avm::AVMTimeScale>::max());
    if (!asset || !usableRate) return reader;
    reader->asset_ = asset;
    reader->imageGenerator_ = avf::AVAssetImageGenerator::assetImageGeneratorWithAsset(asset);
    const double duration = avm::AVMTimeGetSeconds(asset->duration());
    reader->trackDurationInSeconds_ = std::isfinite(duration) ? duration : 0.0;
    // A frame lasts its true length (1001/24000 s at 23.976), or the frames drift from the
    // movie's own 0.1 % a second.
    reader->frameDurationInSeconds_ =
        static_cast<double>(reader->videoFPS_.nominalSeconds) / static_cast<double>(reader->videoFPS_.frames);
    return reader;
}

void AVPVideoAssetTrackReader::readNextDataSegment() {
    if (!imageGenerator_ || readOperationsHalted()) return;
    const double requestedSeconds = state_->nextFrameTimeStampToRead.load();
    const auto timescale = static_cast<avm::AVMTimeScale>(videoFPS_.frames);
    const auto timeBase = avm::AVMTimeBaseMake(videoFPS_.nominalSeconds, videoFPS_.frames);
    const double frameDuration = frameDurationInSeconds_;
    std::weak_ptr<avm::AVMAssetTrackFrameManagementDelegate> delegate = frameManagementDelegate();
    imageGenerator_->generateCGImagesAsynchronouslyForTimes(
        {avm::AVMTimeMakeWithSeconds(requestedSeconds, timescale)},
        [state = state_, delegate, timeBase, frameDuration, requestedSeconds](
            avf::CMTime, avf::CGImageRef image, avf::CMTime, avf::AVAssetImageGeneratorResult result,
            const std::optional<outside::foundation::Error>&) {
            if (result != avf::AVAssetImageGeneratorResult::Succeeded) return;
            state->nextFrameTimeStampToRead.fetch_add(frameDuration);
            auto buffer = pixelBufferFromCGImage(image);
            if (!buffer) return;
            const avm::AVMSize dimensions{static_cast<double>(buffer->width()), static_cast<double>(buffer->height())};
            auto picture = avm::AVMImage::imageWithPixelBuffer(std::move(buffer), dimensions, avm::kAVMPixelFormat32ARGB);
            if (!picture) return;
            // The frame is placed at the time it was asked for and lasts one frame.
            auto frame = avm::AVMVideoMediaFrame::videoMediaFrameWithImage(
                std::move(picture), avm::AVMTimeRangeMakeFromSeconds(requestedSeconds, frameDuration, timeBase));
            if (!frame) return;
            if (auto target = delegate.lock()) target->enqueueFrame(frame);
        });
}

avm::AVMPixelBufferRef AVPVideoAssetTrackReader::pixelBufferFromCGImage(const avf::CGImageRef& image) {
    if (!image || image->pixelFormatType() != avm::kAVMPixelFormat32ARGB || image->isPlanar()) return nullptr;
    const int width = image->width();
    const int height = image->height();
    const std::size_t rowBytes = static_cast<std::size_t>(width) * 4;
    if (width <= 0 || height <= 0 || image->bytesPerRow() < rowBytes || !image->baseAddress()) return nullptr;
    auto copy = avm::AVMPixelBuffer::create(width, height, avm::kAVMPixelFormatDefinition32ARGB);
    if (!copy || copy->bytesPerRow() < rowBytes) return nullptr;
    for (int y = 0; y < height; ++y) {
        const std::uint8_t* from = image->baseAddress() + static_cast<std::size_t>(y) * image->bytesPerRow();
        std::uint8_t* to = copy->baseAddress() + static_cast<std::size_t>(y) * copy->bytesPerRow();
        std::memcpy(to, from, rowBytes);
        for (int x = 0; x < width; ++x) to[static_cast<std::size_t>(x) * 4] = 0xFF;
    }
    return copy;
}

void AVPVideoAssetTrackReader::haltReadOperations() {
    if (imageGenerator_) imageGenerator_->cancelAllCGImageGeneration();
    AVPAssetTrackReader::haltReadOperations();
}

}  // namespace mediorb
