#include "formats/raw/red/HDFRedUtility.hpp"

namespace mediorb {

HDFRedUtility::HDFRedUtility() {
    setIdentity("RED", HDFPlaybackEngineQuickTime, HDFManufacturerRED, HDFMediaFileFormatFile);
}

std::shared_ptr<HDFRedUtility> HDFRedUtility::sharedInstance() {
    return sharedInstanceOf<HDFRedUtility>();
}

}  // namespace mediorb
