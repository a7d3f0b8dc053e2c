#pragma once
// The video output of a reader that hands out clip frame n on request (the ARRI frame
// sequences, RED clips, Blackmagic RAW and Canon RAW clips). Once, at the first read, the
// reader's range of interest picks the first frame and the end (the frame at the end not
// included; both counted in the frame length the buffers are stamped with). A frame-rate
// converter repeats frames from a cached buffer or skips clip frames. Buffer n is stamped
// n x nominalSeconds on the timescale of the clip's frames, counting the buffers returned
// (from the range's first frame where the family stamps the clip's own frame times);
// a failed decode or a passed end ends the reading.
//
// Where the readers differ, the family says so: how frames are decoded and where the range
// comes from (hooks), and the IndexedFramePolicy below.

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>

#include "outside/QuillonAVMediaFoundation/AVMFoundationMediaReaderOutput.hpp"
#include "outside/QuillonAVMediaFoundation/AVMFramesPerSeconds.hpp"
#include "outside/QuillonAVMediaFoundation/AVMPixelBuffer.hpp"
#include "outside/QuillonAVMediaFoundation/AVMTimeRange.hpp"

namespace rawbench {

namespace avm = outside::QuillonAVMediaFoundation;

inline constexpr std::uint64_t kIndexedFrameUnset = 0x7FFFFFFFFFFFFFFFULL;

struct IndexedFramePolicy {
    // The range maps to frames only with a fully valid rate (else any rate with frames and
    // a frame length will do).
    bool rangeNeedsValidRate = false;
    // A repeated frame is cached as decoded (the decoded buffer is the output's alone) rather
    // than as a copy.
    bool cacheDecodedBuffer = false;
    // Once the reading has ended every further read answers nothing without trying again.
    bool endIsFinal = true;
};

class IndexedFrameReaderOutput : public avm::AVMFoundationMediaReaderOutput {
public:
    std::shared_ptr<avm::AVMMediaBuffer> nextMediaBuffer() override;

    avm::AVMFramesPerSeconds nativeFPS() const;
    void setNativeFPS(avm::AVMFramesPerSeconds fps);
    std::uint64_t nextFrameToDecode() const { return nextFrameToDecode_.load(); }
    // One past the last frame to decode.
    std::uint64_t endIndexToDecode() const { return endIndexToDecode_.load(); }
    std::uint64_t framesReturned() const { return framesReturned_.load(); }
    std::int64_t remainingUsesOfCachedBuffer() const { return remainingUses_.load(); }

protected:
    explicit IndexedFrameReaderOutput(IndexedFramePolicy policy = {}) : policy_(policy) {}

    // The reader's range of interest; invalid when there is none (the clip is read whole).
    virtual avm::AVMMediaTimeRange sourceRangeOfInterest() const = 0;
    // Frame `index` as a buffer the output may hand on; false when it cannot be had.
    virtual bool decodeFrame(std::uint64_t index, avm::AVMPixelBufferRef& pixels) = 0;
    // The clip's frame count when the end must not pass it; nothing when the decode answers
    // for frames past the clip.
    virtual std::optional<std::uint64_t> frameCountBound() const { return std::nullopt; }
    // True where buffers carry the clip's own frame times: the first buffer of a range
    // from frame k is stamped k x nominalSeconds (else every reading is stamped from 0).
    virtual bool stampsClipFrameTimes() const { return false; }

private:
    void applyRangeOfInterest();
    avm::AVMSampleTimingInfo nextTiming();

    const IndexedFramePolicy policy_;
    mutable std::mutex mutex_;
    avm::AVMFramesPerSeconds nativeFPS_{};
    std::once_flag rangeToken_;
    std::atomic<std::uint64_t> nextFrameToDecode_{0};
    std::atomic<std::uint64_t> endIndexToDecode_{kIndexedFrameUnset};
    std::atomic<std::uint64_t> framesReturned_{0};
    std::atomic<std::uint64_t> stampOrigin_{0};
    std::atomic<std::int64_t> remainingUses_{0};
    avm::AVMPixelBufferRef cachedPixelBuffer_;
};

}  // namespace rawbench
