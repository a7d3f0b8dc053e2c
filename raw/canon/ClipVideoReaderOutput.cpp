#include "canon/ClipVideoReaderOutput.hpp"

#include <cmath>
#include <limits>

#include "outside/Crossconst/OptionKeys.hpp"
#include "outside/QuillonAVMediaFoundation/AVMFoundationMediaBuffer.hpp"
#include "outside/QuillonAVMediaFoundation/AVMFrameRate.hpp"
#include "outside/QuillonAVMediaFoundation/AVMImage.hpp"
#include "outside/QuillonAVMediaFoundation/AVMMediaEssence.hpp"
#include "outside/QuillonAVMediaFoundation/AVMSampleBuffer.hpp"
#include "outside/QuillonAVMediaFoundation/AVMVideoMediaEssence.hpp"

namespace rawbench {

namespace cc = outside::Crossconst;

std::int64_t listedScaleFactor(const avm::AVMOptions& options, avm::AVMSize native, std::int64_t maximumStep) {
    if (auto x = options.doubleValue(cc::kAVMScaleFactorKey)) {
        if (*x < 1) return *x >= 0.5 ? 2 : 4;
        return static_cast<std::int64_t>(*x);
    }
    auto output = options.objectValue<avm::AVMMediaEssence>(cc::kAVMOutputEssenceKey);
    const auto* video = dynamic_cast<const avm::AVMVideoMediaEssence*>(output.get());
    if (!video || !avm::AVMFrameDimensionsAreValid(video->dimensions()) || !avm::AVMFrameDimensionsAreValid(native))
        return 1;
    const avm::AVMSize want = video->dimensions();
    const auto width = static_cast<std::int64_t>(native.width), height = static_cast<std::int64_t>(native.height);
    if (want.width > static_cast<double>(width) || want.height > static_cast<double>(height)) return 1;
    std::int64_t chosen = 1;
    for (std::int64_t step = 2; step <= maximumStep; step *= 2) {
        if (want.width > static_cast<double>(width / step) || want.height > static_cast<double>(height / step)) break;
        chosen = step;
    }
    return chosen;
}

avm::AVMMediaTimeRange clipTrackTimeRange(double rate, std::uint64_t frames) {
    const avm::AVMFramesPerSeconds fps = avm::AVMFrameRate::fpsForFloatingPointFrameRate(static_cast<float>(rate));
    if (fps.frames == 0 || fps.frames > static_cast<std::uint64_t>(std::numeric_limits<avm::AVMTimeScale>::max()) ||
        frames > static_cast<std::uint64_t>(std::numeric_limits<std::int32_t>::max()))
        return avm::kAVMMediaTimeRangeInvalid;
    const auto scale = static_cast<avm::AVMTimeScale>(fps.frames);
    return avm::AVMMediaTimeRangeMake(
        avm::AVMTimeMake(0, scale),
        avm::AVMTimeMake(static_cast<avm::AVMTimeValue>(frames) * static_cast<avm::AVMTimeValue>(fps.nominalSeconds), scale));
}

void fillListedEssence(avm::AVMMediaEssence& essence, avm::AVMAutoScaledVideoMediaEssence& video, std::int64_t format,
                       avm::AVMSize native, std::int64_t scale, double rate) {
    essence.setFormatId(format);
    essence.setMediaSource(0);
    video.setPixelFormat(format);
    const double divisor = static_cast<double>(scale);
    video.setDimensions(scale < 2 ? native : avm::AVMSize{native.width / divisor, native.height / divisor});
    video.setScaleFactor(scale);
    video.setNativeDimensions(native);
    video.setFrameRate(avm::AVMFrameRate::fpsForFloatingPointFrameRate(rate));
}

std::shared_ptr<avm::AVMMediaReader> ClipVideoReaderOutput::reader() const {
    std::lock_guard lock(mutex_);
    return reader_.lock();
}

void ClipVideoReaderOutput::setReader(const std::shared_ptr<avm::AVMMediaReader>& reader) {
    std::lock_guard lock(mutex_);
    reader_ = reader;
}

avm::AVMFramesPerSeconds ClipVideoReaderOutput::nativeFPS() const {
    std::lock_guard lock(mutex_);
    return nativeFPS_;
}

void ClipVideoReaderOutput::setNativeFPS(avm::AVMFramesPerSeconds fps) {
    std::lock_guard lock(mutex_);
    nativeFPS_ = fps;
}

void ClipVideoReaderOutput::applyRangeOfInterest() {
    std::call_once(readerOffsetToken_, [this] {
        const auto owner = reader();
        const avm::AVMFramesPerSeconds fps = nativeFPS();
        if (!owner || !owner->mediaRangeOfInterest().isValid() || fps.nominalSeconds == 0 || fps.frames == 0 ||
            fps.frames > static_cast<std::uint64_t>(std::numeric_limits<avm::AVMTimeScale>::max()))
            return;
        const avm::AVMMediaTimeRange range = owner->mediaRangeOfInterest();
        const auto scale = static_cast<avm::AVMTimeScale>(fps.frames);
        const avm::AVMTime start = avm::AVMTimeConvertScale(range.start, scale);
        const avm::AVMTime end = avm::AVMTimeConvertScale(avm::AVMMediaTimeRangeGetEnd(range), scale);
        const auto index = [&fps](const avm::AVMTime& t) -> std::uint64_t {
            if (!t.isNumeric()) return t.isPositiveInfinity() ? kClipIndexUnset : 0;
            return t.value <= 0 ? 0 : static_cast<std::uint64_t>(t.value) / fps.nominalSeconds;
        };
        // Frames are counted in the frame length the buffers are stamped with, and the
        // range's end is not a frame of it: 5 frames asked give 5 frames.
        nextFrameToDecode_ = index(start);
        endIndexToDecode_ = index(end);
    });
}

avm::AVMSampleTimingInfo ClipVideoReaderOutput::nextTiming() {
    const avm::AVMFramesPerSeconds fps = nativeFPS();
    const std::uint64_t n = framesReturned_.fetch_add(1);
    avm::AVMSampleTimingInfo timing = avm::kAVMTimingInfoInvalid;
    if (fps.frames == 0 || fps.frames > static_cast<std::uint64_t>(std::numeric_limits<avm::AVMTimeScale>::max()))
        return timing;
    const auto scale = static_cast<avm::AVMTimeScale>(fps.frames);
    timing.presentationTimeStamp = avm::AVMTimeMake(static_cast<avm::AVMTimeValue>(fps.nominalSeconds * n), scale);
    timing.duration = avm::AVMTimeMake(static_cast<avm::AVMTimeValue>(fps.nominalSeconds), scale);
    return timing;
}

std::shared_ptr<avm::AVMMediaBuffer> ClipVideoReaderOutput::nextMediaBuffer() {
    if (readingHasEnded()) return nullptr;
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
    if (uses > 0 && nextFrameToDecode_ < endIndexToDecode_ && decodeFrame(nextFrameToDecode_, pixels) && pixels) {
        if (auto sample = avm::AVMSampleBuffer::sampleBufferWithPixelBuffer(pixels, nextTiming()))
            result = avm::AVMFoundationMediaBuffer::mediaBufferWithIndependentPixelBuffer(pixels, sample);
        if (result) {
            ++nextFrameToDecode_;
            avm::AVMPixelBufferRef copy;
            if (uses >= 2 && avm::AVMImage::copyContentsOfPixelBuffer(pixels, copy)) {
                std::lock_guard lock(mutex_);
                cachedPixelBuffer_ = copy;
                remainingUses_ = static_cast<std::int64_t>(uses - 1);
            }
        }
    }
    if (!result) setReadingHasEnded(true);
    return result;
}

}  // namespace rawbench
