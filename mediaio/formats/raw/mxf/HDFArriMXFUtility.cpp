#include "formats/raw/mxf/HDFArriMXFUtility.hpp"

namespace mediorb {

HDFArriMXFUtility::HDFArriMXFUtility() {
    setIdentity("ARRI MXF", HDFPlaybackEngineNone, HDFManufacturerARRI, HDFMediaFileFormatMXF);
}

std::shared_ptr<HDFArriMXFUtility> HDFArriMXFUtility::sharedInstance() {
    return sharedInstanceOf<HDFArriMXFUtility>();
}

}  // namespace mediorb
