#include "formats/raw/canon/HDFCanonCRMUtility.hpp"

namespace mediorb {

HDFCanonCRMUtility::HDFCanonCRMUtility() {
    setIdentity("Canon Raw CRM", HDFPlaybackEngineQuickTime, HDFManufacturerCanon, HDFMediaFileFormatFile);
}

std::shared_ptr<HDFCanonCRMUtility> HDFCanonCRMUtility::sharedInstance() {
    return sharedInstanceOf<HDFCanonCRMUtility>();
}

}  // namespace mediorb
