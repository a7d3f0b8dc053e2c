#include "formats/avchd/HDFCanonAVCHDUtility.hpp"

namespace mediorb {

HDFCanonAVCHDUtility::HDFCanonAVCHDUtility() {
    setIdentity("Canon AVCHD", HDFPlaybackEngineFFmpeg, HDFManufacturerCanon, HDFMediaFileFormatAVCHD);
}

std::shared_ptr<HDFCanonAVCHDUtility> HDFCanonAVCHDUtility::sharedInstance() {
    return sharedInstanceOf<HDFCanonAVCHDUtility>();
}

}  // namespace mediorb
