#pragma once
// Shows source frames more than once when the output rate is above the input's: the
// non-native track converter hands each decoded frame on framesPerLowerBound times (the
// ratio's numerator). One cycle covers N returned frames.

#include <atomic>
#include <cstdint>
#include <memory>

#include "conversion/converters/AVCFrameRateConverter.hpp"

namespace mediorb {

class AVCFrameRateExtender : public AVCFrameRateConverter {
public:
    // An extender with ratio 1/1; the options are not read.
    static std::shared_ptr<AVCFrameRateExtender> frameRateExtenderFromVideoConversionOptions(
        const AVCVideoConversionOptionsPtr& options);

    std::uint64_t frameDecodesThisRun() const { return frameDecodesThisRun_; }

    void resetForNextRun() override;
    // YES at the start of a cycle, and then only once framesPerLowerBound frames were returned.
    bool shouldDecodeTheNextFrame() const override;
    void newFrameWasDecoded() override { frameDecodesThisRun_ += 1; }
    // Counts the frame; the numerator's worth of returned frames ends the cycle.
    void frameWillBeReturned() override;

private:
    std::atomic<std::uint64_t> frameDecodesThisRun_{0};
};

}  // namespace mediorb
