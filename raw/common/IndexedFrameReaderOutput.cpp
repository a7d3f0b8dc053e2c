#include "common/IndexedFrameReaderOutput.hpp"

#include <limits>

#include "outside/QuillonAVMediaFoundation/AVMFoundationMediaBuffer.hpp"
#include "outside/QuillonAVMediaFoundation/AVMImage.hpp"
#include "outside/QuillonAVMediaFoundation/AVMSampleBuffer.hpp"

namespace rawbench {

namespace {
bool fitsTimeScale(const avm::AVMFramesPerSeconds& fps) {
    return fps.frames <= static_cast<std::uint64_t>(std::numeric_limits<avm::AVMTimeScale>::max());
}
}  // namespace

avm::AVMFramesPerSeconds IndexedFrameReaderOutput::nativeFPS() const {
    std::lock_guard lock(mutex_);
    return nativeFPS_;
}

void IndexedFrameReaderOutput::setNativeFPS(avm::AVMFramesPerSeconds fps) {
    std::lock_guard lock(mutex_);
    nativeFPS_ = fps;
}

void IndexedFrameReaderOutput::applyRangeOfInterest() {
    std::call_once(rangeToken_, [this] {
        const avm::AVMFramesPerSeconds fps = nativeFPS();
        const avm::AVMMediaTimeRange range = sourceRangeOfInterest();
        const bool rateUsable = policy_.rangeNeedsValidRate ? avm::AVMFramesPerSecondsIsValid(fps)
                                                            : fps.nominalSeconds != 0 && fps.frames != 0;
        // A clip without a rate cannot map times to frames: it is read whole.
        if (range.isValid() && rateUsable && fitsTimeScale(fps)) {
            const auto scale = static_cast<avm::AVMTimeScale>(fps.frames);
            const avm::AVMTime start = avm::AVMTimeConvertScale(range.start, scale);
            const avm::AVMTime end = avm::AVMTimeConvertScale(avm::AVMMediaTimeRangeGetEnd(range), scale);
            const auto index = [&fps](const avm::AVMTime& t) -> std::uint64_t {
                if (!t.isNumeric()) return t.isPositiveInfinity() ? kIndexedFrameUnset : 0;
                return t.value <= 0 ? 0 : static_cast<std::uint64_t>(t.value) / fps.nominalSeconds;
            };
            // Frames are counted in the frame length the buffers are stamped with, and the
            // range's end is not a frame of it: 5 frames asked give 5 frames.
            nextFrameToDecode_ = index(start);
            endIndexToDecode_ = index(end);
            if (stampsClipFrameTimes()) stampOrigin_ = nextFrameToDecode_.load();
        }
        if (const auto count = frameCountBound(); count && endIndexToDecode_ >= *count) endIndexToDecode_ = *count;
    });
}

avm::AVMSampleTimingInfo IndexedFrameReaderOutput::nextTiming() {
    const avm::AVMFramesPerSeconds fps = nativeFPS();
    const std::uint64_t n = stampOrigin_.load() + framesReturned_.fetch_add(1);
    avm::AVMSampleTimingInfo timing = avm::kAVMTimingInfoInvalid;
    if (fps.frames == 0 || !fitsTimeScale(fps)) return timing;
    const auto scale = static_cast<avm::AVMTimeScale>(fps.frames);
    timing.presentationTimeStamp = avm::AVMTimeMake(static_cast<avm::AVMTimeValue>(fps.nominalSeconds * n), scale);
    timing.duration = avm::AVMTimeMake(static_cast<avm::AVMTimeValue>(fps.nominalSeconds), scale);
    return timing;
}

std::shared_ptr<avm::AVMMediaBuffer> IndexedFrameReaderOutput::nextMediaBuffer() {
    if (policy_.endIsFinal && readingHasEnded()) return nullptr;
    applyRangeOfInterest();
    std::uint64_t uses = 1;
    if (frameRateConverter()) {
        avm::AVMPixelBufferRef cached;
        {
            std::lock_guard lock(mutex_);
            cached = cachedPixelBuffer_;
        }
        if (cached && remainingUses_ > 0) {
            if (auto buffer = avm::AVMFoundationMediaBuffer::mediaBufferCopiedFromPixelBuffer(cached, nextTiming())) {
                if (--remainingUses_ == 0) {
                    std::lock_guard lock(mutex_);
                    cachedPixelBuffer_.reset();
                }
                return buffer;
            }
        } else {
            uses = usageRateForNewlyReadFrame();
            // Each 0 skips one clip frame.
            while (uses == 0 && nextFrameToDecode_ < endIndexToDecode_) {
                ++nextFrameToDecode_;
                uses = usageRateForNewlyReadFrame();
            }
        }
    }
    std::shared_ptr<avm::AVMMediaBuffer> result;
    avm::AVMPixelBufferRef pixels;
    const std::uint64_t index = nextFrameToDecode_;
    if (uses > 0 && index < endIndexToDecode_ && decodeFrame(index, pixels) && pixels) {
        if (auto sample = avm::AVMSampleBuffer::sampleBufferWithPixelBuffer(pixels, nextTiming()))
            result = avm::AVMFoundationMediaBuffer::mediaBufferWithIndependentPixelBuffer(pixels, sample);
        if (result) {
            ++nextFrameToDecode_;
            avm::AVMPixelBufferRef repeat;
            if (uses >= 2) {
                if (policy_.cacheDecodedBuffer)
                    repeat = pixels;
                else
                    avm::AVMImage::copyContentsOfPixelBuffer(pixels, repeat);
            }
            if (repeat) {
                std::lock_guard lock(mutex_);
                cachedPixelBuffer_ = repeat;
                remainingUses_ = static_cast<std::int64_t>(uses - 1);
            }
        }
    }
    if (!result) setReadingHasEnded(true);
    return result;
}

}  // namespace rawbench
