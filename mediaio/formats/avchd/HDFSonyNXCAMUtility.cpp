#include "formats/avchd/HDFSonyNXCAMUtility.hpp"

namespace mediorb {

HDFSonyNXCAMUtility::HDFSonyNXCAMUtility() {
    setIdentity("Sony NXCAM", HDFPlaybackEngineFFmpeg, HDFManufacturerSony, HDFMediaFileFormatAVCHD);
}

std::shared_ptr<HDFSonyNXCAMUtility> HDFSonyNXCAMUtility::sharedInstance() {
    return sharedInstanceOf<HDFSonyNXCAMUtility>();
}

}  // namespace mediorb
