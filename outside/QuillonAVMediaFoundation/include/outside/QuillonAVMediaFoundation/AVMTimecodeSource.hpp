#pragma once
// Something that can tell the running timecode of what it delivers (a reader, a daemon
// that keeps one) and hand out buffers on request.

#include <functional>
#include <memory>

#include "outside/QuillonAVMediaFoundation/AVMTimeCode.hpp"

namespace outside::QuillonAVMediaFoundation {

class AVMMediaBuffer;

class AVMTimecodeSource {
public:
    virtual ~AVMTimecodeSource() = default;
    virtual AVMBCDTimecode currentEncodedTimecode() = 0;
    // Asks for the next buffer; the block may never be called by a source that has none.
    virtual void nextMediaBuffer(std::function<void(const std::shared_ptr<AVMMediaBuffer>&)> block) = 0;
    virtual bool isFinished() = 0;
};

}  // namespace outside::QuillonAVMediaFoundation
