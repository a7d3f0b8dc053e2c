#include "formats/mxf/HDFSonyMXFUtility.hpp"

namespace mediorb {

HDFSonyMXFUtility::HDFSonyMXFUtility() {
    setIdentity("Sony MXF", HDFPlaybackEngineFFmpeg, HDFManufacturerSony, HDFMediaFileFormatMXF);
}

}  // namespace mediorb
