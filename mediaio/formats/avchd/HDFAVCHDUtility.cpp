#include "formats/avchd/HDFAVCHDUtility.hpp"

namespace mediorb {

HDFAVCHDUtility::HDFAVCHDUtility() {
    setIdentity("AVCHD", HDFPlaybackEngineFFmpeg, 0, HDFMediaFileFormatAVCHD);
}

std::shared_ptr<HDFAVCHDUtility> HDFAVCHDUtility::sharedInstance() {
    return sharedInstanceOf<HDFAVCHDUtility>();
}

}  // namespace mediorb
