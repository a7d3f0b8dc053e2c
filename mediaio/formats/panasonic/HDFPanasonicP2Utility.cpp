#include "formats/panasonic/HDFPanasonicP2Utility.hpp"

namespace mediorb {

HDFPanasonicP2Utility::HDFPanasonicP2Utility() {
    setIdentity("Panasonic P2", HDFPlaybackEngineQuickTime, HDFManufacturerPanasonic, HDFMediaFileFormatMXF);
}

std::shared_ptr<HDFPanasonicP2Utility> HDFPanasonicP2Utility::sharedInstance() {
    return sharedInstanceOf<HDFPanasonicP2Utility>();
}

}  // namespace mediorb
