#include "formats/sequences/HDFDPXUtility.hpp"

namespace mediorb {

HDFDPXUtility::HDFDPXUtility() {
    setIdentity("DPX", HDFPlaybackEngineNone, 0, HDFMediaFileFormatImageSequence);
}

std::shared_ptr<HDFDPXUtility> HDFDPXUtility::sharedInstance() {
    return sharedInstanceOf<HDFDPXUtility>();
}

}  // namespace mediorb
