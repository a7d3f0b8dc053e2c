#include "formats/arri/HDFARRIUDFUtility.hpp"

namespace mediorb {

HDFARRIUDFUtility::HDFARRIUDFUtility() {
    setIdentity("Arri UDF", HDFPlaybackEngineNone, 0, 0);
}

std::shared_ptr<HDFARRIUDFUtility> HDFARRIUDFUtility::sharedInstance() {
    return sharedInstanceOf<HDFARRIUDFUtility>();
}

}  // namespace mediorb
