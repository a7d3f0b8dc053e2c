/*
 * Finds the movies that belong to one recording and labels their metadata as Alexa material. The
 * grouping compares file names, not contents: the tail of the given name is searched for in the
 * names of its folder.
 */
#include "formats/arri/HDFARRIAlexaUtility.hpp"

#include "formats/arri/ArriMovieMetadata.hpp"
#include "formats/base/HDFCardPaths.hpp"

namespace mediorb {

namespace fs = std::filesystem;

HDFARRIAlexaUtility::HDFARRIAlexaUtility() {
    setIdentity("ARRI Alexa ProRes", HDFPlaybackEngineAVFoundation, HDFManufacturerARRI, HDFMediaFileFormatFile);
}

std::shared_ptr<HDFARRIAlexaUtility> HDFARRIAlexaUtility::sharedInstance() {
    return sharedInstanceOf<HDFARRIAlexaUtility>();
}

MetadataDictionary HDFARRIAlexaUtility::metadataDictionaryForFileAtURL(const fs::path& url,
                                                                       const std::vector<std::string>& keysToLoad) const {
    return arri::arriMovieMetadata(url, keysToLoad, "Alexa");
}

std::vector<fs::path> HDFARRIAlexaUtility::orderedVolumeURLsForVideoFile(const fs::path& url) const {
    if (!HDFCardPaths::hasExtension(url, "mov")) return {};
    const std::string name = url.filename().string();
    // Counts the parts between underscores: A001C001_130101_R1AB.mov has three and goes on,
    // A001C001.mov has one and gets no volumes.
    std::size_t pieces = 1;
    for (char c : name) pieces += (c == '_');
    if (pieces < 3) return {};
    // The name from its first "_" on, extension included: _130101_R1AB.mov.
    const std::string key = name.substr(name.find('_'));
    std::vector<fs::path> volumes;
    for (auto& entry : HDFCardPaths::listFolder(url.parent_path())) {
        if (HDFCardPaths::containsIgnoringCase(entry.filename().string(), key) && HDFCardPaths::isFile(entry)) {
            volumes.push_back(std::move(entry));
        }
    }
    // The listing normally includes the movie itself, so a single match means it has no partner
    // and the answer is empty.
    if (volumes.size() < 2) return {};
    return volumes;
}

}  // namespace mediorb
