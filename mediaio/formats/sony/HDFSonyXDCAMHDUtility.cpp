#include "formats/sony/HDFSonyXDCAMHDUtility.hpp"

namespace mediorb {

HDFSonyXDCAMHDUtility::HDFSonyXDCAMHDUtility() {
    setIdentity("Sony XDCAM-HD", HDFPlaybackEngineFFmpeg, HDFManufacturerSony, HDFMediaFileFormatMXF | HDFMediaFileFormatXDCAM);
}

std::shared_ptr<HDFSonyXDCAMHDUtility> HDFSonyXDCAMHDUtility::sharedInstance() {
    return sharedInstanceOf<HDFSonyXDCAMHDUtility>();
}

}  // namespace mediorb
