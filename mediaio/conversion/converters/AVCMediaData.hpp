#pragma once
// Carries one frame-rate value between converters, read and written as a whole.

#include "outside/QuillonAVMediaFoundation/AVMFramesPerSeconds.hpp"
#include "outside/QuillonAVMediaFoundation/AVMLocked.hpp"

namespace mediorb {

class AVCMediaData {
public:
    outside::QuillonAVMediaFoundation::AVMFramesPerSeconds timeBase() const { return timeBase_.get(); }
    void setTimeBase(const outside::QuillonAVMediaFoundation::AVMFramesPerSeconds& timeBase) { timeBase_.set(timeBase); }

private:
    outside::QuillonAVMediaFoundation::AVMLocked<outside::QuillonAVMediaFoundation::AVMFramesPerSeconds> timeBase_;
};

}  // namespace mediorb
