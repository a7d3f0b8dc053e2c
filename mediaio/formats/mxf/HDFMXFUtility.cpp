#include "formats/mxf/HDFMXFUtility.hpp"

namespace mediorb {

HDFMXFUtility::HDFMXFUtility() {
    setIdentity("MXF", "MXF", HDFPlaybackEngineNone, 0,
                HDFMediaFileFormatMXF);
}

std::shared_ptr<HDFMXFUtility> HDFMXFUtility::sharedInstance() {
    return sharedInstanceOf<HDFMXFUtility>();
}

}  // namespace mediorb
