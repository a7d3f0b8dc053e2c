#include "formats/sequences/HDFPanasonicCinemaDNGUtility.hpp"

namespace mediorb {

HDFPanasonicCinemaDNGUtility::HDFPanasonicCinemaDNGUtility() {
    setIdentity("CinemaDNG", HDFPlaybackEngineNone, 0, HDFMediaFileFormatImageSequence);
}

std::shared_ptr<HDFPanasonicCinemaDNGUtility> HDFPanasonicCinemaDNGUtility::sharedInstance() {
    return sharedInstanceOf<HDFPanasonicCinemaDNGUtility>();
}

}  // namespace mediorb
