#include "formats/raw/red/HDFRedEpicUtility.hpp"

namespace mediorb {

HDFRedEpicUtility::HDFRedEpicUtility() {
    setIdentity("RED Epic", "RED Epic Dragon", HDFPlaybackEngineNone, HDFManufacturerRED,
                HDFMediaFileFormatImageSequence);
}

}  // namespace mediorb
