#include "formats/arri/HDFARRIAlexaUtility.hpp"

namespace mediorb {

HDFARRIAlexaUtility::HDFARRIAlexaUtility() {
    setIdentity("ARRI Alexa ProRes", HDFPlaybackEngineAVFoundation, HDFManufacturerARRI, HDFMediaFileFormatFile);
}

std::shared_ptr<HDFARRIAlexaUtility> HDFARRIAlexaUtility::sharedInstance() {
    return sharedInstanceOf<HDFARRIAlexaUtility>();
}

}  // namespace mediorb
