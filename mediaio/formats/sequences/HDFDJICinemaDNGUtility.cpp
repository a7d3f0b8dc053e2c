#include "formats/sequences/HDFDJICinemaDNGUtility.hpp"

namespace mediorb {

HDFDJICinemaDNGUtility::HDFDJICinemaDNGUtility() {
    setIdentity("DJI", HDFPlaybackEngineNone, HDFManufacturerDJI, HDFMediaFileFormatImageSequence);
}

std::shared_ptr<HDFDJICinemaDNGUtility> HDFDJICinemaDNGUtility::sharedInstance() {
    return sharedInstanceOf<HDFDJICinemaDNGUtility>();
}

}  // namespace mediorb
