#include "formats/jvc/HDFJVCProHDUtility.hpp"

namespace mediorb {

HDFJVCProHDUtility::HDFJVCProHDUtility() {
    setIdentity("JVC ProHD", HDFPlaybackEngineNone, 0, 0);
}

std::shared_ptr<HDFJVCProHDUtility> HDFJVCProHDUtility::sharedInstance() {
    return sharedInstanceOf<HDFJVCProHDUtility>();
}

}  // namespace mediorb
