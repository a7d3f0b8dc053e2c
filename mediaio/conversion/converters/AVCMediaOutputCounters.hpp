/*
 * Keeps four atomic progress counts for the classes that derive from it. Each count is read and
 * stored on its own, so a reader may see one updated before another.
 */
#pragma once
// The counters that writer inputs and encoders keep of what they handed to their output.

#include <atomic>
#include <cstdint>

namespace mediorb {

class AVCMediaOutputCounters {
public:
    explicit AVCMediaOutputCounters(std::uint64_t initialOutputPTS = 0) : currentOutputPTS_(initialOutputPTS) {}

    std::uint64_t currentOutputPTS() const { return currentOutputPTS_.load(); }
    void setCurrentOutputPTS(std::uint64_t value) { currentOutputPTS_.store(value); }
    std::uint64_t packetsProcessed() const { return packetsProcessed_.load(); }
    void setPacketsProcessed(std::uint64_t value) { packetsProcessed_.store(value); }
    std::uint64_t framesEncoded() const { return framesEncoded_.load(); }
    void setFramesEncoded(std::uint64_t value) { framesEncoded_.store(value); }
    std::uint64_t framesWritten() const { return framesWritten_.load(); }
    void setFramesWritten(std::uint64_t value) { framesWritten_.store(value); }

protected:
    // Protected so that a subclass can use fetch_add: reading through a getter and storing the sum
    // through a setter are two steps, and a concurrent update between them would be lost.
    std::atomic<std::uint64_t> currentOutputPTS_;
    std::atomic<std::uint64_t> packetsProcessed_{0};
    std::atomic<std::uint64_t> framesEncoded_{0};
    std::atomic<std::uint64_t> framesWritten_{0};
};

}  // namespace mediorb
