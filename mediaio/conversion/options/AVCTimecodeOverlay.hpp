#pragma once
// What both timecode overlays answer: where their timecode starts, where it is, and
// the rates it counts by.
//
// framesPerTimecodeValue is the number of video frames that share one timecode value;
// a value of 0 is taken as 1 wherever the timecode advances.

#include <cstdint>

#include "outside/QuillonAVMediaFoundation/AVMTimeCode.hpp"

namespace mediorb {

class AVCTimecodeOverlay {
public:
    virtual ~AVCTimecodeOverlay() = default;
    virtual outside::QuillonAVMediaFoundation::AVMBCDTimecode bcdStartTimecode() const = 0;
    virtual void setBcdStartTimecode(outside::QuillonAVMediaFoundation::AVMBCDTimecode timecode) = 0;
    virtual outside::QuillonAVMediaFoundation::AVMBCDTimecode bcdCurrentTimecode() const = 0;
    virtual std::uint64_t timecodeFrameRate() const = 0;
    virtual void setTimecodeFrameRate(std::uint64_t frameRate) = 0;
    virtual std::uint64_t videoFrameRate() const = 0;
    virtual void setVideoFrameRate(std::uint64_t frameRate) = 0;
    virtual bool useNaturalOutputFrameRate() const = 0;
    virtual void setUseNaturalOutputFrameRate(bool use) = 0;
    virtual std::uint64_t framesPerTimecodeValue() const = 0;
    virtual void setFramesPerTimecodeValue(std::uint64_t frames) = 0;
};

}  // namespace mediorb
