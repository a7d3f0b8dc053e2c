/*
 * Gives the Canon EOS utilities a base identity without a playback engine and the still-camera
 * card roots.
 */
#include "formats/canon/HDFCanonEOSUtility.hpp"

namespace mediorb {

HDFCanonEOSUtility::HDFCanonEOSUtility() {
    setIdentity("Canon EOS", HDFPlaybackEngineNone, 0, 0);
}

std::optional<std::vector<std::string>> HDFCanonEOSUtility::volumeRootsList() const {
    return std::vector<std::string>{"/DCIM/", "EOS"};
}

}  // namespace mediorb
