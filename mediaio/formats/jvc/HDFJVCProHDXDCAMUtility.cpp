#include "formats/jvc/HDFJVCProHDXDCAMUtility.hpp"

namespace mediorb {

HDFJVCProHDXDCAMUtility::HDFJVCProHDXDCAMUtility() {
    setIdentity("JVC XDCAM Utility", "JVC ProHD", HDFPlaybackEngineFFmpeg, HDFManufacturerJVC,
                HDFMediaFileFormatXDCAM);
}

std::shared_ptr<HDFJVCProHDXDCAMUtility> HDFJVCProHDXDCAMUtility::sharedInstance() {
    return sharedInstanceOf<HDFJVCProHDXDCAMUtility>();
}

}  // namespace mediorb
