/*
 * Handles MXF clips in the Clip and Sub folders of cards that have no XDROOT folder. Level, node
 * type and metadata are delegated to the shared sony::mxfCard functions with underXDROOT off,
 * while the merge list and the sidecar search root are worked out here from the clip's path.
 */
#include "formats/sony/HDFSonyXDCAMHDUtility.hpp"

#include "formats/base/HDFCardPaths.hpp"
#include "formats/sony/SonyMXFCard.hpp"
#include "outside/Crossconst/MakerValues.hpp"

namespace mediorb {

namespace fs = std::filesystem;
namespace cc = outside::Crossconst;

HDFSonyXDCAMHDUtility::HDFSonyXDCAMHDUtility() {
    // The two format flags are combined, as these clips are both MXF files and XDCAM recordings.
    setIdentity("Sony XDCAM-HD", HDFPlaybackEngineFFmpeg, HDFManufacturerSony,
                HDFMediaFileFormatMXF | HDFMediaFileFormatXDCAM);
}

std::shared_ptr<HDFSonyXDCAMHDUtility> HDFSonyXDCAMHDUtility::sharedInstance() {
    return sharedInstanceOf<HDFSonyXDCAMHDUtility>();
}

void HDFSonyXDCAMHDUtility::determineMediaPlaybackLevelOfItemAtURL(const fs::path& url,
                                                                   LevelHandler completionHandler) const {
    sony::mxfCardPlaybackLevel(*this, url, /*underXDROOT=*/false, std::move(completionHandler));
}

std::uint64_t HDFSonyXDCAMHDUtility::cardNodeType(const fs::path& url, std::uint64_t mxfLevel) {
    return sony::mxfCardNodeType(url, mxfLevel, /*underXDROOT=*/false);
}

MetadataDictionary HDFSonyXDCAMHDUtility::metadataDictionaryForFileAtURL(const fs::path& url,
                                                                         const std::vector<std::string>& keysToLoad) const {
    // The recording format is passed along with the display name, so the shared function gets
    // both.
    return sony::mxfCardMetadata(*this, url, keysToLoad, "XDCAM-HD", cc::QLBMediaRecordingFormatXDCAM);
}

std::optional<std::vector<std::string>> HDFSonyXDCAMHDUtility::volumeRootsList() const {
    return std::vector<std::string>{"/Clip/"};
}

std::vector<fs::path> HDFSonyXDCAMHDUtility::orderedVolumeURLsForVideoFile(const fs::path& url) const {
    // Only the extension and the parent folder's name are tested, ignoring case; a clip in a Sub
    // folder gets an empty list.
    if (!HDFCardPaths::hasExtension(url, "mxf") || !HDFCardPaths::equalIgnoringCase(HDFCardPaths::parentName(url), "clip")) {
        return {};
    }
    std::vector<fs::path> volumes;
    for (auto& entry : HDFCardPaths::listFolder(url.parent_path())) {
        if (!HDFCardPaths::hasExtension(entry, "mxf") || HDFCardPaths::isFolder(entry)) continue;
        // The name must also hold "clip": Clip0001.MXF is kept and A001.MXF is left out.
        if (HDFCardPaths::containsIgnoringCase(entry.filename().string(), "clip")) volumes.push_back(std::move(entry));
    }
    // One match alone is no merge, so the list is empty or has at least two entries.
    if (volumes.size() < 2) return {};
    return volumes;
}

std::vector<fs::path> HDFSonyXDCAMHDUtility::sidecarURLsForMediaFile(const fs::path& url) const {
    if (url.empty()) return {};
    // From Clip/Clip0001.MXF the search starts at the folder that holds Clip, so files in its
    // sibling folders are found too.
    return HDFUtility::sidecarURLsForMediaFile(url, url.parent_path().parent_path());
}

}  // namespace mediorb
