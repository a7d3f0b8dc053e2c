/*
 * Handles Canon Cinema EOS clips by combining the shared header test with helpers of the XF
 * utility. Timecodes come from the MXF utility, and volume and span lists from the shared XF
 * instance. What is its own is reading the clip XML: sidecars are searched, the first XML among
 * them is read, and its items are extracted. The XF utility calls back into that step, so a change
 * to it affects both kinds of clip.
 */
#include "formats/canon/HDFCanonEOSCinemaUtility.hpp"

#include "formats/avchd/HDFCardPaths.hpp"
#include "formats/canon/HDFCanonCardRules.hpp"
#include "formats/canon/HDFCanonXFUtility.hpp"
#include "formats/mxf/HDFMXFUtility.hpp"

namespace mediorb {

namespace fs = std::filesystem;

HDFCanonEOSCinemaUtility::HDFCanonEOSCinemaUtility() {
    setIdentity("Canon EOS Cinema", HDFPlaybackEngineFFmpeg, HDFManufacturerCanon, HDFMediaFileFormatMXF);
}

std::shared_ptr<HDFCanonEOSCinemaUtility> HDFCanonEOSCinemaUtility::sharedInstance() {
    return sharedInstanceOf<HDFCanonEOSCinemaUtility>();
}

void HDFCanonEOSCinemaUtility::determineMediaPlaybackLevelOfItemAtURL(const fs::path& url,
                                                                      LevelHandler completionHandler) const {
    if (completionHandler) completionHandler(canon::headerTestLevel(url, "EOS", true));
}

std::uint64_t HDFCanonEOSCinemaUtility::bcdStartTimecodeForVideoFileAtURL(const fs::path& url) const {
    return HDFMXFUtility::sharedInstance()->bcdStartTimecodeForVideoFileAtURL(url);
}

MetadataDictionary HDFCanonEOSCinemaUtility::metadataDictionaryForFileAtURL(
    const fs::path& url, const std::vector<std::string>& keysToLoad) const {
    // Passing this object lets the shared routine ask its virtual sidecar methods while it builds
    // the dictionary.
    return HDFCanonXFUtility::canonMXFMetadata(*this, url, keysToLoad, "EOS Cinema");
}

std::optional<MetadataDictionary> HDFCanonEOSCinemaUtility::sidecarFileMetadataForMediaFile(const fs::path& url) const {
    const auto xmlFile = metadataFileCorrespondingToVideoFile(url);
    // No clip XML gives an empty dictionary, not an empty optional; text that cannot be read is
    // treated the same way below.
    if (!xmlFile) return MetadataDictionary{};
    // Canon cards lay clips out as CONTENTS/<clips folder>/<clip folder>/.
    const auto xml = card::readSidecarText(*xmlFile, card::cardRootOfFile(url, {"CONTENTS/*/*"}));
    if (!xml) return MetadataDictionary{};
    return canon::clipXMLItems(*xml);
}

std::optional<fs::path> HDFCanonEOSCinemaUtility::metadataFileCorrespondingToVideoFile(const fs::path& url) const {
    return HDFCanonXFUtility::firstXMLSidecar(sidecarURLsForMediaFile(url));
}

std::vector<fs::path> HDFCanonEOSCinemaUtility::sidecarURLsForMediaFile(const fs::path& url) const {
    return HDFCanonXFUtility::clipFolderSidecars(url);
}

std::vector<fs::path> HDFCanonEOSCinemaUtility::orderedVolumeURLsForVideoFile(const fs::path& url) const {
    // The XF rule looks only at folder and file names, so it needs nothing specific to Cinema EOS.
    return HDFCanonXFUtility::sharedInstance()->orderedVolumeURLsForVideoFile(url);
}

std::vector<fs::path> HDFCanonEOSCinemaUtility::orderedSpanURLsForVideoFile(const fs::path& url) const {
    return HDFCanonXFUtility::sharedInstance()->orderedSpanURLsForVideoFile(url);
}

std::optional<std::vector<std::string>> HDFCanonEOSCinemaUtility::volumeRootsList() const {
    std::vector<std::string> roots{"/CONTENTS/", "CLIPS"};
    // The qualified call reaches the base version; an unqualified one would call this method again
    // without end. The complete list is "/CONTENTS/", "CLIPS", "/DCIM/", "EOS".
    const auto eos = HDFCanonEOSUtility::volumeRootsList();
    if (eos) roots.insert(roots.end(), eos->begin(), eos->end());
    return roots;
}

}  // namespace mediorb
