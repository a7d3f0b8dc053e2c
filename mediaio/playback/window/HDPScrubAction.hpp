#pragma once
// One scrub request of the frame player model: where to go, when it was asked, and how far
// serving it has come. The caller's thread makes it; the display refresh serves it.

#include <atomic>
#include <cstdint>
#include <memory>

#include "outside/QuillonAVMediaFoundation/AVMLocked.hpp"
#include "outside/QuillonAVMediaFoundation/AVMMediaFrame.hpp"

namespace mediorb {

class HDPScrubAction {
public:
    static constexpr std::int64_t kNoTimeStamp = INT64_MAX;
    static constexpr std::uint64_t kNoFrameNumber = static_cast<std::uint64_t>(INT64_MAX);

    // timeStamp: whole seconds since 1970; location: seconds into the media; frameNumber:
    // the frame asked for (kNoFrameNumber for a request by location).
    static std::shared_ptr<HDPScrubAction> scrubActionWithTimeStamp(std::int64_t timeStamp, double location,
                                                                    std::uint64_t frameNumber);

    bool acknowledged() const { return acknowledged_.load(); }
    void setAcknowledged(bool value) { acknowledged_.store(value); }
    bool purposeFulfilled() const { return purposeFulfilled_.load(); }
    void setPurposeFulfilled(bool value) { purposeFulfilled_.store(value); }
    bool bufferWasDumped() const { return bufferWasDumped_.load(); }
    void setBufferWasDumped(bool value) { bufferWasDumped_.store(value); }
    // Marks the buffer dumped; true when it already was.
    bool exchangeBufferWasDumped() { return bufferWasDumped_.exchange(true); }
    outside::QuillonAVMediaFoundation::AVMMediaFrameRef scrubFrame() const { return scrubFrame_.get(); }
    void setScrubFrame(outside::QuillonAVMediaFoundation::AVMMediaFrameRef frame) { scrubFrame_.set(std::move(frame)); }
    std::int64_t timeStamp() const { return timeStamp_.load(); }
    void setTimeStamp(std::int64_t value) { timeStamp_.store(value); }
    double scrubLocation() const { return scrubLocation_.load(); }
    void setScrubLocation(double seconds) { scrubLocation_.store(seconds); }
    std::uint64_t scrubFrameNumber() const { return scrubFrameNumber_.load(); }
    void setScrubFrameNumber(std::uint64_t value) { scrubFrameNumber_.store(value); }

private:
    std::atomic<bool> acknowledged_{false};
    std::atomic<bool> purposeFulfilled_{false};
    std::atomic<bool> bufferWasDumped_{false};
    outside::QuillonAVMediaFoundation::AVMLocked<outside::QuillonAVMediaFoundation::AVMMediaFrameRef> scrubFrame_;
    std::atomic<std::int64_t> timeStamp_{kNoTimeStamp};
    std::atomic<double> scrubLocation_{0.0};
    std::atomic<std::uint64_t> scrubFrameNumber_{kNoFrameNumber};
};

}  // namespace mediorb
