#include "formats/panasonic/HDFPanasonicVaricamUtility.hpp"

namespace mediorb {

HDFPanasonicVaricamUtility::HDFPanasonicVaricamUtility() {
    setIdentity("Panasonic VariCam", HDFPlaybackEngineFFmpeg, HDFManufacturerPanasonic, HDFMediaFileFormatMXF);
}

std::shared_ptr<HDFPanasonicVaricamUtility> HDFPanasonicVaricamUtility::sharedInstance() {
    return sharedInstanceOf<HDFPanasonicVaricamUtility>();
}

}  // namespace mediorb
