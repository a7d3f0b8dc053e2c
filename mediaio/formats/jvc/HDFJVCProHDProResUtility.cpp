#include "formats/jvc/HDFJVCProHDProResUtility.hpp"

namespace mediorb {

HDFJVCProHDProResUtility::HDFJVCProHDProResUtility() {
    setIdentity("JVC QuickTime Utility", "JVC ProHD", HDFPlaybackEngineAVFoundation, HDFManufacturerJVC,
                HDFMediaFileFormatFile);
}

std::shared_ptr<HDFJVCProHDProResUtility> HDFJVCProHDProResUtility::sharedInstance() {
    return sharedInstanceOf<HDFJVCProHDProResUtility>();
}

}  // namespace mediorb
