/*
 * Answers for Sony NXCAM cards through the shared AVCHD base class. A file must lie in the stream
 * folder of a card whose AVF_INFO folder is intact before its stream is probed; the outcome
 * reaches the handler within the same call. The start timecode is looked for in the leading bytes
 * by Sony's reading, then turned into a BCD number.
 */
#include "formats/avchd/HDFSonyNXCAMUtility.hpp"

#include "formats/avchd/HDFCardPaths.hpp"
#include "outside/Crossconst/MakerValues.hpp"

namespace mediorb {

namespace fs = std::filesystem;
namespace cc = outside::Crossconst;

HDFSonyNXCAMUtility::HDFSonyNXCAMUtility() {
    setIdentity("Sony NXCAM", HDFPlaybackEngineFFmpeg, HDFManufacturerSony, HDFMediaFileFormatAVCHD);
}

std::shared_ptr<HDFSonyNXCAMUtility> HDFSonyNXCAMUtility::sharedInstance() {
    return sharedInstanceOf<HDFSonyNXCAMUtility>();
}

std::string HDFSonyNXCAMUtility::videoDirectorySuffix() const { return "/AVCHD/BDMV/STREAM"; }

void HDFSonyNXCAMUtility::determineMediaPlaybackLevelOfItemAtURL(const fs::path& url,
                                                                 LevelHandler completionHandler) const {
    if (!completionHandler) return;
    // An intact AVF_INFO folder is required here, while the Canon and Panasonic classes answer 0
    // when they find one, so the three do not claim the same file.
    if (!fileLiesInVideoDirectory(url, videoDirectorySuffix()) || !avfInfoFolderIsIntactForItemAtURL(url)) {
        completionHandler(0);
        return;
    }
    completionHandler(streamProbeLevel(url));
}

bool HDFSonyNXCAMUtility::readsStartTimecodeOfFile(const fs::path&) const { return true; }

std::optional<HDFMDPMTimecode> HDFSonyNXCAMUtility::mdpmTimecodeFromMTSVideoFile(const fs::path& url) const {
    const auto data = card::readPrefix(url, HDFMDPMTimecodeReader::kCanonSonyReadLength);
    if (!data) return std::nullopt;
    // Only the full 29-byte header counts here, with no shorter pattern to fall back on as Canon's
    // reading has.
    return HDFMDPMTimecodeReader::sonyReading(*data);
}

std::uint64_t HDFSonyNXCAMUtility::bcdStartTimecodeFromMTSVideoFile(const fs::path& url) const {
    return bcdOfReading(mdpmTimecodeFromMTSVideoFile(url));
}

MetadataDictionary HDFSonyNXCAMUtility::metadataDictionaryForFileAtURL(
    const fs::path& url, const std::vector<std::string>& keysToLoad) const {
    return makerMetadataDictionary(url, keysToLoad, "NXCAM", "Sony", cc::QLBMediaCorporationSony);
}

std::vector<fs::path> HDFSonyNXCAMUtility::sidecarURLsForMediaFile(const fs::path& url) const {
    return bdmvSidecarURLsForMediaFile(url);
}

std::optional<std::vector<std::string>> HDFSonyNXCAMUtility::volumeRootsList() const {
    return std::vector<std::string>{"/AVCHD/BDMV/"};
}

}  // namespace mediorb
