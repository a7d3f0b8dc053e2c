#include "formats/sony/HDFSonyXDCAMExUtility.hpp"

namespace mediorb {

HDFSonyXDCAMExUtility::HDFSonyXDCAMExUtility() {
    setIdentity("Sony XDCAM-EX", HDFPlaybackEngineFFmpeg, HDFManufacturerSony, HDFMediaFileFormatXDCAM);
}

std::shared_ptr<HDFSonyXDCAMExUtility> HDFSonyXDCAMExUtility::sharedInstance() {
    return sharedInstanceOf<HDFSonyXDCAMExUtility>();
}

}  // namespace mediorb
