#include "formats/engines/HDFFFmpegUtility.hpp"

namespace mediorb {

HDFFFmpegUtility::HDFFFmpegUtility() {
    setIdentity("FFmpeg Utility", "Video", HDFPlaybackEngineFFmpeg, 0,
                0);
}

std::shared_ptr<HDFFFmpegUtility> HDFFFmpegUtility::sharedInstance() {
    return sharedInstanceOf<HDFFFmpegUtility>();
}

}  // namespace mediorb
