#pragma once
// What a transcode reads of one of its sources: the file's media file detail and the
// video and audio essences to read it with, which the transcoder fills in while it
// prepares. Sources made here and sources that arrive inside the daemon's list tasks
// answer the same calls, so the engine takes either.

#include <memory>

#include "formats/base/HDFMediaFileDetail.hpp"
#include "outside/QuillonAVMediaFoundation/AVMMediaEssence.hpp"

namespace mediorb {

class FileConversionSource {
public:
    using EssencePtr = std::shared_ptr<outside::QuillonAVMediaFoundation::AVMMediaEssence>;

    virtual ~FileConversionSource() = default;

    virtual HDFMediaFileDetailPtr mediaFileDetail() const = 0;
    virtual void setMediaFileDetail(HDFMediaFileDetailPtr detail) = 0;
    // A video essence, or none while it is not known.
    virtual EssencePtr videoMediaEssence() const = 0;
    virtual void setVideoMediaEssence(EssencePtr essence) = 0;
    // An audio essence, or none while it is not known.
    virtual EssencePtr audioMediaEssence() const = 0;
    virtual void setAudioMediaEssence(EssencePtr essence) = 0;
};

}  // namespace mediorb
