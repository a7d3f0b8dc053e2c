#include "formats/gopro/HDFGoProHeroUtility.hpp"

namespace mediorb {

HDFGoProHeroUtility::HDFGoProHeroUtility() {
    setIdentity("GoPro Hero", HDFPlaybackEngineAVFoundation, HDFManufacturerGoPro, HDFMediaFileFormatFile);
}

std::shared_ptr<HDFGoProHeroUtility> HDFGoProHeroUtility::sharedInstance() {
    return sharedInstanceOf<HDFGoProHeroUtility>();
}

}  // namespace mediorb
