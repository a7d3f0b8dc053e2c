#include "formats/raw/braw/HDFBlackmagicRAWUtility.hpp"

namespace mediorb {

HDFBlackmagicRAWUtility::HDFBlackmagicRAWUtility() {
    setIdentity("Blackmagic RAW", HDFPlaybackEngineNone, HDFManufacturerBlackmagic, 0);
}

std::shared_ptr<HDFBlackmagicRAWUtility> HDFBlackmagicRAWUtility::sharedInstance() {
    return sharedInstanceOf<HDFBlackmagicRAWUtility>();
}

}  // namespace mediorb
