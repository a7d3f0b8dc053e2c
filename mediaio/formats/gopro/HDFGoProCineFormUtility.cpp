#include "formats/gopro/HDFGoProCineFormUtility.hpp"

namespace mediorb {

HDFGoProCineFormUtility::HDFGoProCineFormUtility() {
    setIdentity("GoPro CineForm", HDFPlaybackEngineFFmpeg, HDFManufacturerGoPro, 0);
}

std::shared_ptr<HDFGoProCineFormUtility> HDFGoProCineFormUtility::sharedInstance() {
    return sharedInstanceOf<HDFGoProCineFormUtility>();
}

}  // namespace mediorb
