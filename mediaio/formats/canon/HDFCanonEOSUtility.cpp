#include "formats/canon/HDFCanonEOSUtility.hpp"

namespace mediorb {

HDFCanonEOSUtility::HDFCanonEOSUtility() {
    setIdentity("Canon EOS", HDFPlaybackEngineNone, 0, 0);
}

}  // namespace mediorb
