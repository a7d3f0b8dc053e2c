#include "formats/sony/HDFSonyXAVCMXFUtility.hpp"

namespace mediorb {

HDFSonyXAVCMXFUtility::HDFSonyXAVCMXFUtility() {
    setIdentity("Sony XAVC", HDFPlaybackEngineFFmpeg, HDFManufacturerSony, HDFMediaFileFormatMXF);
}

std::shared_ptr<HDFSonyXAVCMXFUtility> HDFSonyXAVCMXFUtility::sharedInstance() {
    return sharedInstanceOf<HDFSonyXAVCMXFUtility>();
}

}  // namespace mediorb
