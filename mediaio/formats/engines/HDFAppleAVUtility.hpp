#pragma once
// Files the AVFoundation layer reads: the QuickTime and MP4 family, WAV, AIFF, MP3 and program streams.
// Identity only for now: every question gets the base answers.

#include <memory>
#include <string>

#include "formats/base/HDFPlaybackEngineUtility.hpp"

namespace mediorb {

class HDFAppleAVUtility : public HDFPlaybackEngineUtility {
public:
    HDFAppleAVUtility();
    std::string className() const override { return "HDFAppleAVUtility"; }
    static std::shared_ptr<HDFAppleAVUtility> sharedInstance();
};

}  // namespace mediorb
