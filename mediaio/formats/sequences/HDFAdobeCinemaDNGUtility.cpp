#include "formats/sequences/HDFAdobeCinemaDNGUtility.hpp"

namespace mediorb {

HDFAdobeCinemaDNGUtility::HDFAdobeCinemaDNGUtility() {
    setIdentity("Adobe CinemaDNG", HDFPlaybackEngineNone, HDFManufacturerAdobe, HDFMediaFileFormatImageSequence);
}

std::shared_ptr<HDFAdobeCinemaDNGUtility> HDFAdobeCinemaDNGUtility::sharedInstance() {
    return sharedInstanceOf<HDFAdobeCinemaDNGUtility>();
}

}  // namespace mediorb
