#include "formats/canon/HDFCanonEOSCinemaUtility.hpp"

namespace mediorb {

HDFCanonEOSCinemaUtility::HDFCanonEOSCinemaUtility() {
    setIdentity("Canon EOS Cinema", HDFPlaybackEngineFFmpeg, HDFManufacturerCanon, HDFMediaFileFormatMXF);
}

std::shared_ptr<HDFCanonEOSCinemaUtility> HDFCanonEOSCinemaUtility::sharedInstance() {
    return sharedInstanceOf<HDFCanonEOSCinemaUtility>();
}

}  // namespace mediorb
