#include "formats/raw/red/HDFRedScarletUtility.hpp"

namespace mediorb {

HDFRedScarletUtility::HDFRedScarletUtility() {
    setIdentity("RED Scarlet", HDFPlaybackEngineNone, HDFManufacturerRED, HDFMediaFileFormatImageSequence);
}

}  // namespace mediorb
