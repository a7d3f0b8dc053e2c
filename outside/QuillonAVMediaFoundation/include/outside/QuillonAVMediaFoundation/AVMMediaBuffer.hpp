#pragma once
// The unit readers hand to writers and players: one timed piece of media of one type.
// The families (this layer's, the FFmpeg toolbox's, the raw readers') derive from it.
//
// A reader with a range of interest shifts its buffers with setPtsOffset, so that
// the first buffer of the range is shown at 0: pts() is the original time stamp
// minus the offset; originalPts() stays as read.

#include <memory>

#include "outside/QuillonAVMediaFoundation/AVMMediaTypes.hpp"
#include "outside/QuillonAVMediaFoundation/AVMTime.hpp"

namespace outside::QuillonAVMediaFoundation {

class AVMMediaBuffer {
public:
    virtual ~AVMMediaBuffer() = default;

    AVMMediaType mediaType() const { return mediaType_; }
    void setMediaType(AVMMediaType type) { mediaType_ = type; }

    // The original time stamp less the offset; unchanged while either is not numeric.
    AVMTime pts() const;
    AVMTime originalPts() const { return pts_; }
    void setPts(const AVMTime& pts) { pts_ = pts; }
    AVMTime duration() const { return duration_; }
    void setDuration(const AVMTime& duration) { duration_ = duration; }
    AVMTime ptsOffset() const { return ptsOffset_; }
    void setPtsOffset(const AVMTime& offset) { ptsOffset_ = offset; }

protected:
    AVMMediaBuffer(AVMMediaType type, const AVMTime& pts, const AVMTime& duration)
        : mediaType_(type), pts_(pts), duration_(duration) {}

private:
    AVMMediaType mediaType_;
    AVMTime pts_;
    AVMTime duration_;
    AVMTime ptsOffset_ = kAVMTimeInvalid;
};

using AVMMediaBufferRef = std::shared_ptr<AVMMediaBuffer>;

}  // namespace outside::QuillonAVMediaFoundation
