/*
 * Puts a RED Scarlet identity and its own card roots on the RED clip rules, which stay as
 * inherited.
 */
#include "formats/raw/red/HDFRedScarletUtility.hpp"

namespace mediorb {

HDFRedScarletUtility::HDFRedScarletUtility() {
    setIdentity("RED Scarlet", HDFPlaybackEngineNone, HDFManufacturerRED, HDFMediaFileFormatImageSequence);
}

std::optional<std::vector<std::string>> HDFRedScarletUtility::volumeRootsList() const {
    return std::vector<std::string>{".RDM", ".RDC"};
}

}  // namespace mediorb
