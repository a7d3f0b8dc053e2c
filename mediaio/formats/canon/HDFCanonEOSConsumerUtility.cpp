#include "formats/canon/HDFCanonEOSConsumerUtility.hpp"

namespace mediorb {

HDFCanonEOSConsumerUtility::HDFCanonEOSConsumerUtility() {
    setIdentity("Canon EOS Consumer", "Canon EOS Digital SLR", HDFPlaybackEngineAVFoundation, HDFManufacturerCanon,
                HDFMediaFileFormatFile);
}

std::shared_ptr<HDFCanonEOSConsumerUtility> HDFCanonEOSConsumerUtility::sharedInstance() {
    return sharedInstanceOf<HDFCanonEOSConsumerUtility>();
}

}  // namespace mediorb
