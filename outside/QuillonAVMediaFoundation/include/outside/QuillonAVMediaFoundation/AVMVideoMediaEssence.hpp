#pragma once
// What every video essence answers, and the extra of essences whose reader can deliver
// frames at a reduced size. Callers test an essence with dynamic_cast before they use
// these (the way they test for a protocol).

#include <cstdint>

#include "outside/QuillonAVMediaFoundation/AVMFramesPerSeconds.hpp"
#include "outside/QuillonAVMediaFoundation/AVMGeometry.hpp"

namespace outside::QuillonAVMediaFoundation {

class AVMVideoMediaEssence {
public:
    virtual ~AVMVideoMediaEssence() = default;
    virtual std::int64_t pixelBitDepth() const = 0;
    virtual AVMSize dimensions() const = 0;
    virtual void setDimensions(AVMSize dimensions) = 0;
    // A pixel-format code (FourCC in the low 32 bits); kAVMUnsetInteger when not set.
    virtual std::int64_t pixelFormat() const = 0;
    virtual void setPixelFormat(std::int64_t pixelFormat) = 0;
    virtual AVMFramesPerSeconds frameRate() const = 0;
    virtual void setFrameRate(AVMFramesPerSeconds frameRate) = 0;
};

class AVMAutoScaledVideoMediaEssence : public AVMVideoMediaEssence {
public:
    // The reader's reduction step (family-specific); below 1 means full size,
    // kAVMUnsetInteger not set.
    virtual std::int64_t scaleFactor() const = 0;
    virtual void setScaleFactor(std::int64_t scaleFactor) = 0;
    // The size of a full-size decode.
    virtual AVMSize nativeDimensions() const = 0;
    virtual void setNativeDimensions(AVMSize dimensions) = 0;
};

}  // namespace outside::QuillonAVMediaFoundation
