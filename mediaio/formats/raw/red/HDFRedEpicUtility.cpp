/*
 * Gives the RED clip rules the identity of RED Epic clips: an image sequence format with no
 * playback engine.
 */
#include "formats/raw/red/HDFRedEpicUtility.hpp"

namespace mediorb {

HDFRedEpicUtility::HDFRedEpicUtility() {
    setIdentity("RED Epic", "RED Epic Dragon", HDFPlaybackEngineNone, HDFManufacturerRED,
                HDFMediaFileFormatImageSequence);
}

std::optional<std::vector<std::string>> HDFRedEpicUtility::volumeRootsList() const {
    return std::vector<std::string>{".RDM", ".RDC"};
}

}  // namespace mediorb
