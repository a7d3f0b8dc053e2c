#pragma once
// Holds one frame size for a conversion, read and written as a whole.

#include "outside/QuillonAVMediaFoundation/AVMGeometry.hpp"
#include "outside/QuillonAVMediaFoundation/AVMLocked.hpp"

namespace mediorb {

class QAVConversionArguments {
public:
    outside::QuillonAVMediaFoundation::AVMSize dimensions() const { return dimensions_.get(); }
    void setDimensions(outside::QuillonAVMediaFoundation::AVMSize dimensions) { dimensions_.set(dimensions); }

private:
    outside::QuillonAVMediaFoundation::AVMLocked<outside::QuillonAVMediaFoundation::AVMSize> dimensions_;
};

}  // namespace mediorb
