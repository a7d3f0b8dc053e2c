#include "formats/sequences/HDFDJIAppleUtility.hpp"

namespace mediorb {

HDFDJIAppleUtility::HDFDJIAppleUtility() {
    setIdentity("DJI", HDFPlaybackEngineAVFoundation, HDFManufacturerDJI, HDFMediaFileFormatFile);
}

std::shared_ptr<HDFDJIAppleUtility> HDFDJIAppleUtility::sharedInstance() {
    return sharedInstanceOf<HDFDJIAppleUtility>();
}

}  // namespace mediorb
