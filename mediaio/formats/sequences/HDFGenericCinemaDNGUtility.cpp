#include "formats/sequences/HDFGenericCinemaDNGUtility.hpp"

namespace mediorb {

HDFGenericCinemaDNGUtility::HDFGenericCinemaDNGUtility() {
    setIdentity("CinemaDNG", HDFPlaybackEngineNone, 0, HDFMediaFileFormatImageSequence);
}

std::shared_ptr<HDFGenericCinemaDNGUtility> HDFGenericCinemaDNGUtility::sharedInstance() {
    return sharedInstanceOf<HDFGenericCinemaDNGUtility>();
}

}  // namespace mediorb
