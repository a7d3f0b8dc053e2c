#pragma once
// The video output of a clip reader whose decode queue hands out frame n on request (the
// Blackmagic RAW and Canon RAW readers): once, at the first read, the reader's range of
// interest picks the first frame and the end (the frame at the end not included, as the other
// readers do; both counted in the frame length the buffers are stamped with); a frame-rate
// converter repeats frames from a cached copy or skips them; buffer n is stamped
// n x nominalSeconds on the timescale of the clip's frames, counting the buffers
// returned; a failed decode or a passed end ends the reading.
//
// listedScaleFactor is the scale a reader lists for an essence: from kAVMScaleFactorKey
// (below 1: 2 from 0.5, else 4; else its integer part) or the largest step (2, 4, ...
// up to maximumStep) at which the native size still covers the output essence.

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>

#include "outside/QuillonAVMediaFoundation/AVMFoundationMediaReaderOutput.hpp"
#include "outside/QuillonAVMediaFoundation/AVMFramesPerSeconds.hpp"
#include "outside/QuillonAVMediaFoundation/AVMGeometry.hpp"
#include "outside/QuillonAVMediaFoundation/AVMMediaEssence.hpp"
#include "outside/QuillonAVMediaFoundation/AVMMediaReader.hpp"
#include "outside/QuillonAVMediaFoundation/AVMPixelBuffer.hpp"
#include "outside/QuillonAVMediaFoundation/AVMVideoMediaEssence.hpp"

namespace rawbench {

namespace avm = outside::QuillonAVMediaFoundation;

inline constexpr std::uint64_t kClipIndexUnset = 0x7FFFFFFFFFFFFFFFULL;

std::int64_t listedScaleFactor(const avm::AVMOptions& options, avm::AVMSize native, std::int64_t maximumStep);

class ClipVideoReaderOutput : public avm::AVMFoundationMediaReaderOutput {
public:
    std::shared_ptr<avm::AVMMediaBuffer> nextMediaBuffer() override;

    std::shared_ptr<avm::AVMMediaReader> reader() const;
    void setReader(const std::shared_ptr<avm::AVMMediaReader>& reader);
    avm::AVMFramesPerSeconds nativeFPS() const;
    void setNativeFPS(avm::AVMFramesPerSeconds fps);
    std::uint64_t nextFrameToDecode() const { return nextFrameToDecode_.load(); }
    std::uint64_t endIndexToDecode() const { return endIndexToDecode_.load(); }
    std::uint64_t framesReturned() const { return framesReturned_.load(); }
    std::int64_t remainingUsesOfCachedBuffer() const { return remainingUses_.load(); }

protected:
    // Frame `index` as a buffer the output may hand on; false when it cannot be had.
    virtual bool decodeFrame(std::uint64_t index, avm::AVMPixelBufferRef& pixels) = 0;

private:
    void applyRangeOfInterest();
    avm::AVMSampleTimingInfo nextTiming();

    mutable std::mutex mutex_;
    std::weak_ptr<avm::AVMMediaReader> reader_;
    avm::AVMFramesPerSeconds nativeFPS_{};
    std::once_flag readerOffsetToken_;
    std::atomic<std::uint64_t> nextFrameToDecode_{0};
    std::atomic<std::uint64_t> endIndexToDecode_{kClipIndexUnset};
    std::atomic<std::uint64_t> framesReturned_{0};
    std::atomic<std::int64_t> remainingUses_{0};
    avm::AVMPixelBufferRef cachedPixelBuffer_;
};

// An output that decodes through a queue of type Queue.
template <class Queue, class Derived>
class QueueVideoReaderOutput : public ClipVideoReaderOutput {
public:
    static std::shared_ptr<Derived> mediaReaderOutputWithMediaType(avm::AVMMediaType mediaType,
                                                                   const avm::AVMOptions& options,
                                                                   std::shared_ptr<Queue> decodeQueue) {
        auto output = AVMFoundationMediaReaderOutput::mediaReaderOutputWithMediaType<Derived>(mediaType, options);
        if (output) output->setDecodeQueue(std::move(decodeQueue));
        return output;
    }
    // The output in a one-element list; empty for a missing queue.
    static std::vector<avm::AVMReaderOutputPointer> unattachedVideoReaderOutputWithOptions(
        const avm::AVMOptions& options, std::shared_ptr<Queue> decodeQueue) {
        if (!decodeQueue) return {};
        auto output = mediaReaderOutputWithMediaType(avm::kAVMMediaTypeVideo, options, std::move(decodeQueue));
        if (!output) return {};
        return {output};
    }
    std::shared_ptr<Queue> decodeQueue() const { return decodeQueue_; }
    void setDecodeQueue(std::shared_ptr<Queue> queue) { decodeQueue_ = std::move(queue); }

private:
    std::shared_ptr<Queue> decodeQueue_;
};

// A video track of `frames` frames at `rate` from time 0; invalid without a usable rate.
avm::AVMMediaTimeRange clipTrackTimeRange(double rate, std::uint64_t frames);

// Sets a listed essence: format, source 0, size reduced by the scale, scale, native size, rate.
void fillListedEssence(avm::AVMMediaEssence& essence, avm::AVMAutoScaledVideoMediaEssence& video, std::int64_t format,
                       avm::AVMSize native, std::int64_t scale, double rate);

}  // namespace rawbench
