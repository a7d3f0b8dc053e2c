#pragma once
// The video output of a clip reader whose decode queue hands out frame n on request (the
// Blackmagic RAW and Canon RAW readers); the reading itself is IndexedFrameReaderOutput's.
//
// listedScaleFactor is the scale a reader lists for an essence: from kAVMScaleFactorKey
// (below 1: 2 from 0.5, else 4; else its integer part) or the largest step (2, 4, ...
// up to maximumStep) at which the native size still covers the output essence.

#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "common/IndexedFrameReaderOutput.hpp"
#include "outside/QuillonAVMediaFoundation/AVMFramesPerSeconds.hpp"
#include "outside/QuillonAVMediaFoundation/AVMGeometry.hpp"
#include "outside/QuillonAVMediaFoundation/AVMMediaEssence.hpp"
#include "outside/QuillonAVMediaFoundation/AVMMediaReader.hpp"
#include "outside/QuillonAVMediaFoundation/AVMPixelBuffer.hpp"
#include "outside/QuillonAVMediaFoundation/AVMVideoMediaEssence.hpp"

namespace rawbench {

namespace avm = outside::QuillonAVMediaFoundation;

inline constexpr std::uint64_t kClipIndexUnset = kIndexedFrameUnset;

std::int64_t listedScaleFactor(const avm::AVMOptions& options, avm::AVMSize native, std::int64_t maximumStep);

class ClipVideoReaderOutput : public IndexedFrameReaderOutput {
public:
    std::shared_ptr<avm::AVMMediaReader> reader() const;
    void setReader(const std::shared_ptr<avm::AVMMediaReader>& reader);

protected:
    avm::AVMMediaTimeRange sourceRangeOfInterest() const override;

private:
    mutable std::mutex mutex_;
    std::weak_ptr<avm::AVMMediaReader> reader_;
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
