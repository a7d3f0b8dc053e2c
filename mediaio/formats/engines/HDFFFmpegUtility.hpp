#pragma once
// Any file FFmpeg opens: the reader of last resort.
// Identity only for now: every question gets the base answers.

#include <memory>
#include <string>

#include "formats/base/HDFPlaybackEngineUtility.hpp"

namespace mediorb {

class HDFFFmpegUtility : public HDFPlaybackEngineUtility {
public:
    HDFFFmpegUtility();
    std::string className() const override { return "HDFFFmpegUtility"; }
    static std::shared_ptr<HDFFFmpegUtility> sharedInstance();
};

}  // namespace mediorb
