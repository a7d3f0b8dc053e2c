/*
 * Recognises MP4 clips on JVC cards in the XDCAM layout and hands most of the reading to other
 * utilities. FFmpeg supplies the level and the basic metadata, the Sony XDCAM utility the clip
 * XML, start timecode and sidecar metadata, and the Sony XDCAM EX utility the volumes and spans.
 * What remains here is the folder rule, the JVC entries and the order in which metadata is merged.
 */
#include "formats/jvc/HDFJVCProHDXDCAMUtility.hpp"

#include <memory>

#include "formats/avchd/HDFCardPaths.hpp"
#include "formats/engines/HDFFFmpegUtility.hpp"
#include "formats/sony/HDFSonyXDCAMExUtility.hpp"
#include "formats/sony/HDFSonyXDCAMUtility.hpp"
#include "outside/Crossconst/MakerValues.hpp"
#include "outside/Crossconst/MetadataKeys.hpp"

namespace mediorb {

namespace fs = std::filesystem;
namespace cc = outside::Crossconst;

HDFJVCProHDXDCAMUtility::HDFJVCProHDXDCAMUtility() {
    setIdentity("JVC XDCAM Utility", "JVC ProHD", HDFPlaybackEngineFFmpeg, HDFManufacturerJVC,
                HDFMediaFileFormatXDCAM);
}

std::shared_ptr<HDFJVCProHDXDCAMUtility> HDFJVCProHDXDCAMUtility::sharedInstance() {
    return sharedInstanceOf<HDFJVCProHDXDCAMUtility>();
}

void HDFJVCProHDXDCAMUtility::determineMediaPlaybackLevelOfItemAtURL(const fs::path& url,
                                                                     LevelHandler completionHandler) const {
    if (!completionHandler) return;
    // The name passed is the parent folder's with "/" added, so a folder must stand between CLPR
    // and the file. CLPR/A001/A001.MP4 passes; for CLPR/A001.MP4 the parent is CLPR itself, and
    // "CLPR/CLPR/" is not in the path.
    if (!card::isRegularFile(url) || !card::endsWithIgnoringCase(url.filename().string(), ".MP4") ||
        !pathHoldsCardFolder(url, "PRIVATE/JVC/BPAV/CLPR", url.parent_path().filename().string() + "/")) {
        completionHandler(0);
        return;
    }
    HDFFFmpegUtility::sharedInstance()->determineMediaPlaybackLevelOfItemAtURL(
        url, [handler = std::move(completionHandler)](std::uint64_t level) { handler(cardClipLevel(level)); });
}

std::optional<fs::path> HDFJVCProHDXDCAMUtility::metadataFileCorrespondingToVideoFile(const fs::path& url) const {
    return HDFSonyXDCAMUtility::sharedInstance()->metadataFileCorrespondingToVideoFile(url);
}

std::uint64_t HDFJVCProHDXDCAMUtility::bcdStartTimecodeForVideoFileAtURL(const fs::path& url) const {
    return HDFSonyXDCAMUtility::sharedInstance()->bcdStartTimecodeForVideoFileAtURL(url);
}

MetadataDictionary HDFJVCProHDXDCAMUtility::metadataDictionaryForFileAtURL(
    const fs::path& url, const std::vector<std::string>& keysToLoad) const {
    MetadataDictionary metadata = std::make_shared<HDFFFmpegUtility>()->metadataDictionaryForFileAtURL(url, keysToLoad);
    // These entries replace whatever FFmpeg reported under the same keys.
    metadata[cc::kHDFMediaMetadataMediaFormat] = MetadataValue::text("XDCAM");
    metadata[cc::kHDFMediaMetadataManufacturer] = MetadataValue::text("JVC");
    metadata[cc::kHDFMediaConstantQuillonCorporation] = MetadataValue::text(cc::QLBMediaCorporationJVC);
    metadata[cc::kHDFMediaConstantQuillonRecordingFormat] = MetadataValue::text(cc::QLBMediaRecordingFormatXDCAM);
    addExistingSidecarPathsToMetadata(metadata, url);
    // The clip's sidecar metadata is merged last, so on a shared key it wins over both FFmpeg and
    // the fixed entries above. Without any, the dictionary stays as it is.
    if (auto items = sidecarFileMetadataForMediaFile(url)) {
        for (auto& [key, value] : *items) metadata[key] = value;
    }
    return metadata;
}

std::optional<MetadataDictionary> HDFJVCProHDXDCAMUtility::sidecarFileMetadataForMediaFile(const fs::path& url) const {
    return HDFSonyXDCAMUtility::sharedInstance()->sidecarFileMetadataForMediaFile(url);
}

std::vector<fs::path> HDFJVCProHDXDCAMUtility::sidecarURLsForMediaFile(const fs::path& url) const {
    if (url.empty()) return {};
    // The search starts at the clip's own folder, one level up, where the QuickTime layout needs
    // two to reach its INFO folder.
    return HDFUtility::sidecarURLsForMediaFile(url, url.parent_path());
}

std::vector<fs::path> HDFJVCProHDXDCAMUtility::orderedVolumeURLsForVideoFile(const fs::path& url) const {
    // Volumes and spans both come from the XDCAM EX utility, not from the XDCAM utility used for
    // the XML; keep the two on the same one so that spans and volumes agree.
    return HDFSonyXDCAMExUtility::sharedInstance()->orderedVolumeURLsForVideoFile(url);
}

std::vector<fs::path> HDFJVCProHDXDCAMUtility::orderedSpanURLsForVideoFile(const fs::path& url) const {
    return HDFSonyXDCAMExUtility::sharedInstance()->orderedSpanURLsForVideoFile(url);
}

std::optional<std::vector<std::string>> HDFJVCProHDXDCAMUtility::volumeRootsList() const {
    return std::vector<std::string>{"/PRIVATE/JVC/BPAV/CLPR/"};
}

}  // namespace mediorb
