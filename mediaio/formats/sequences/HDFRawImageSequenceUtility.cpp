#include "formats/sequences/HDFRawImageSequenceUtility.hpp"

namespace mediorb {

HDFRawImageSequenceUtility::HDFRawImageSequenceUtility() {
    setIdentity("Raw Image Sequence", "Image Sequence", HDFPlaybackEngineNone, 0,
                HDFMediaFileFormatImageSequence);
}

std::shared_ptr<HDFRawImageSequenceUtility> HDFRawImageSequenceUtility::sharedInstance() {
    return sharedInstanceOf<HDFRawImageSequenceUtility>();
}

}  // namespace mediorb
