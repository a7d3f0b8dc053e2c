/*
 * Forwards metadata requests to the shared ARRI reader with its own format label, and sets an
 * identity with no playback engine and zero for the last two codes.
 */
#include "formats/arri/HDFARRIUDFUtility.hpp"

#include "formats/arri/ArriMovieMetadata.hpp"

namespace mediorb {

HDFARRIUDFUtility::HDFARRIUDFUtility() { setIdentity("Arri UDF", HDFPlaybackEngineNone, 0, 0); }

std::shared_ptr<HDFARRIUDFUtility> HDFARRIUDFUtility::sharedInstance() {
    return sharedInstanceOf<HDFARRIUDFUtility>();
}

MetadataDictionary HDFARRIUDFUtility::metadataDictionaryForFileAtURL(const std::filesystem::path& url,
                                                                     const std::vector<std::string>& keysToLoad) const {
    return arri::arriMovieMetadata(url, keysToLoad, "UDF");
}

}  // namespace mediorb
