/*
 * Recognises MXF clips by their place under an XDROOT folder and supplies their metadata, merge
 * list and sidecar files. The level and folder rules come from the shared sony::mxfCard functions,
 * called here with underXDROOT set. Metadata is built in two layers, card values first and clip
 * XML values on top, with the XDCAM utility reading the XML.
 */
#include "formats/sony/HDFSonyXAVCMXFUtility.hpp"

#include "formats/base/HDFCardPaths.hpp"
#include "formats/sony/HDFSonyXDCAMUtility.hpp"
#include "formats/sony/SonyMXFCard.hpp"

namespace mediorb {

namespace fs = std::filesystem;

HDFSonyXAVCMXFUtility::HDFSonyXAVCMXFUtility() {
    setIdentity("Sony XAVC", HDFPlaybackEngineFFmpeg, HDFManufacturerSony, HDFMediaFileFormatMXF);
}

std::shared_ptr<HDFSonyXAVCMXFUtility> HDFSonyXAVCMXFUtility::sharedInstance() {
    return sharedInstanceOf<HDFSonyXAVCMXFUtility>();
}

void HDFSonyXAVCMXFUtility::determineMediaPlaybackLevelOfItemAtURL(const fs::path& url,
                                                                   LevelHandler completionHandler) const {
    sony::mxfCardPlaybackLevel(*this, url, /*underXDROOT=*/true, std::move(completionHandler));
}

std::uint64_t HDFSonyXAVCMXFUtility::cardNodeType(const fs::path& url, std::uint64_t mxfLevel) {
    return sony::mxfCardNodeType(url, mxfLevel, /*underXDROOT=*/true);
}

MetadataDictionary HDFSonyXAVCMXFUtility::metadataDictionaryForFileAtURL(const fs::path& url,
                                                                         const std::vector<std::string>& keysToLoad) const {
    MetadataDictionary metadata = sony::mxfCardMetadata(*this, url, keysToLoad, "XAVC", nullptr);
    if (auto xml = sidecarFileMetadataForMediaFile(url)) {
        // The XML goes in last, so it replaces card values under the same key; keys it lacks keep
        // the card's value.
        for (auto& [key, value] : *xml) metadata.insert_or_assign(key, value);
    }
    return metadata;
}

std::optional<std::vector<std::string>> HDFSonyXAVCMXFUtility::volumeRootsList() const {
    return std::vector<std::string>{"/XDROOT/", "/CINEROOT/"};
}

std::vector<fs::path> HDFSonyXAVCMXFUtility::orderedVolumeURLsForVideoFile(const fs::path& url) const {
    // All three names must fit, ignoring case: XDROOT/Clip/C0001.MXF passes, while a clip in
    // XDROOT/Sub gets an empty list.
    if (!HDFCardPaths::hasExtension(url, "mxf") || !HDFCardPaths::equalIgnoringCase(HDFCardPaths::parentName(url), "clip") ||
        !HDFCardPaths::equalIgnoringCase(HDFCardPaths::grandparentName(url), "XDROOT")) {
        return {};
    }
    std::vector<fs::path> volumes;
    for (auto& entry : HDFCardPaths::listFolder(url.parent_path())) {
        if (HDFCardPaths::hasExtension(entry, "mxf") && !HDFCardPaths::isFolder(entry)) volumes.push_back(std::move(entry));
    }
    // A lone clip has nothing to merge with, so callers get either an empty list or at least two
    // files.
    if (volumes.size() < 2) return {};
    return volumes;
}

std::vector<fs::path> HDFSonyXAVCMXFUtility::sidecarURLsForMediaFile(const fs::path& url) const {
    if (url.empty()) return {};
    // For XDROOT/Clip/C0001.MXF the search starts at XDROOT, so it also reaches folders beside
    // Clip.
    return HDFUtility::sidecarURLsForMediaFile(url, url.parent_path().parent_path());
}

std::optional<MetadataDictionary> HDFSonyXAVCMXFUtility::sidecarFileMetadataForMediaFile(const fs::path& url) const {
    return HDFSonyXDCAMUtility::sharedInstance()->sidecarFileMetadataForMediaFile(url);
}

}  // namespace mediorb
