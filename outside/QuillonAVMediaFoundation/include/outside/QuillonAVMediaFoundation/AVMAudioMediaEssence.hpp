#pragma once
// What every audio essence answers.

#include <cstdint>

#include "outside/QuillonAVMediaFoundation/AVMAudioStreamDescription.hpp"

namespace outside::QuillonAVMediaFoundation {

class AVMAudioMediaEssence {
public:
    virtual ~AVMAudioMediaEssence() = default;
    virtual AVMAudioStreamBasicDescription audioStreamDescription() const = 0;
    virtual void setAudioStreamDescription(const AVMAudioStreamBasicDescription& description) = 0;
    virtual double sampleRate() const = 0;
    virtual std::uint32_t channels() const = 0;
    virtual std::uint32_t bitsPerChannel() const = 0;
    // Bits a second; 0 when not known.
    virtual std::uint64_t bitRate() const = 0;
    virtual void setBitRate(std::uint64_t bitRate) = 0;
};

}  // namespace outside::QuillonAVMediaFoundation
