#include "formats/raw/red/HDFRedONEUtility.hpp"

namespace mediorb {

HDFRedONEUtility::HDFRedONEUtility() {
    setIdentity("RED ONE", HDFPlaybackEngineQuickTime, HDFManufacturerRED, HDFMediaFileFormatFile);
}

std::shared_ptr<HDFRedONEUtility> HDFRedONEUtility::sharedInstance() {
    return sharedInstanceOf<HDFRedONEUtility>();
}

}  // namespace mediorb
