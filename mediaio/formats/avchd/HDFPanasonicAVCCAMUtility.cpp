#include "formats/avchd/HDFPanasonicAVCCAMUtility.hpp"

namespace mediorb {

HDFPanasonicAVCCAMUtility::HDFPanasonicAVCCAMUtility() {
    setIdentity("Panasonic AVCCAM", HDFPlaybackEngineFFmpeg, HDFManufacturerPanasonic, HDFMediaFileFormatAVCHD);
}

std::shared_ptr<HDFPanasonicAVCCAMUtility> HDFPanasonicAVCCAMUtility::sharedInstance() {
    return sharedInstanceOf<HDFPanasonicAVCCAMUtility>();
}

}  // namespace mediorb
