#include "formats/engines/HDFAppleAVUtility.hpp"

namespace mediorb {

HDFAppleAVUtility::HDFAppleAVUtility() {
    setIdentity("Apple", "Apple QuickTime", HDFPlaybackEngineAVFoundation, 0,
                HDFMediaFileFormatFile);
}

std::shared_ptr<HDFAppleAVUtility> HDFAppleAVUtility::sharedInstance() {
    return sharedInstanceOf<HDFAppleAVUtility>();
}

}  // namespace mediorb
