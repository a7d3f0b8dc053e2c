#include "formats/raw/arri/HDFARRIRawUtility.hpp"

namespace mediorb {

HDFARRIRawUtility::HDFARRIRawUtility() {
    setIdentity("ARRI Alexa Raw", HDFPlaybackEngineNone, HDFManufacturerARRI, HDFMediaFileFormatImageSequence);
}

std::shared_ptr<HDFARRIRawUtility> HDFARRIRawUtility::sharedInstance() {
    return sharedInstanceOf<HDFARRIRawUtility>();
}

}  // namespace mediorb
