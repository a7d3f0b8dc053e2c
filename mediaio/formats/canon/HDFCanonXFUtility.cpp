#include "formats/canon/HDFCanonXFUtility.hpp"

namespace mediorb {

HDFCanonXFUtility::HDFCanonXFUtility() {
    setIdentity("Canon XF", HDFPlaybackEngineFFmpeg, HDFManufacturerCanon, HDFMediaFileFormatMXF);
}

std::shared_ptr<HDFCanonXFUtility> HDFCanonXFUtility::sharedInstance() {
    return sharedInstanceOf<HDFCanonXFUtility>();
}

}  // namespace mediorb
