#include "formats/raw/codex/HDFCodexARXUtility.hpp"

namespace mediorb {

HDFCodexARXUtility::HDFCodexARXUtility() {
    setIdentity("Codex ARX Raw", HDFPlaybackEngineNone, HDFManufacturerCodex, HDFMediaFileFormatImageSequence);
}

std::shared_ptr<HDFCodexARXUtility> HDFCodexARXUtility::sharedInstance() {
    return sharedInstanceOf<HDFCodexARXUtility>();
}

}  // namespace mediorb
