/*
 * Answers for Panasonic AVCCAM cards through the shared AVCHD base class. The playback level is
 * decided by folder tests and then the stream probe, while node discovery skips those tests and
 * asks the base class's shared instance. A start timecode goes from a bounded read through the
 * Panasonic reading to a BCD number.
 */
#include "formats/avchd/HDFPanasonicAVCCAMUtility.hpp"

#include <system_error>

#include "formats/avchd/HDFCardPaths.hpp"
#include "outside/Crossconst/MakerValues.hpp"

namespace mediorb {

namespace fs = std::filesystem;
namespace cc = outside::Crossconst;

HDFPanasonicAVCCAMUtility::HDFPanasonicAVCCAMUtility() {
    setIdentity("Panasonic AVCCAM", HDFPlaybackEngineFFmpeg, HDFManufacturerPanasonic, HDFMediaFileFormatAVCHD);
}

std::shared_ptr<HDFPanasonicAVCCAMUtility> HDFPanasonicAVCCAMUtility::sharedInstance() {
    return sharedInstanceOf<HDFPanasonicAVCCAMUtility>();
}

std::string HDFPanasonicAVCCAMUtility::videoDirectorySuffix() const { return "/PRIVATE/AVCHD/BDMV/STREAM"; }

void HDFPanasonicAVCCAMUtility::determineMediaPlaybackLevelOfItemAtURL(const fs::path& url,
                                                                       LevelHandler completionHandler) const {
    if (!completionHandler) return;
    // These cards are known by what they lack: an intact AVF_INFO folder or a CANON folder each
    // ends the test with 0 before the stream is probed.
    if (!fileLiesInVideoDirectory(url, videoDirectorySuffix()) || avfInfoFolderIsIntactForItemAtURL(url) ||
        canonMarkerExistsForItemAtURL(url)) {
        completionHandler(0);
        return;
    }
    completionHandler(streamProbeLevel(url));
}

void HDFPanasonicAVCCAMUtility::discoverFormatNodeTypeOfItemAtURL(const fs::path& url,
                                                                  LevelHandler completionHandler) const {
    if (!completionHandler) return;
    std::error_code ec;
    // The error-code form of exists turns a failed lookup into 0 as well, rather than an
    // exception.
    if (url.empty() || !fs::exists(url, ec)) {
        completionHandler(0);
        return;
    }
    // The handler is moved into the call, so it must not be used after this line.
    HDFAVCHDUtility::sharedInstance()->discoverFormatNodeTypeOfItemAtURL(url, std::move(completionHandler));
}

bool HDFPanasonicAVCCAMUtility::readsStartTimecodeOfFile(const fs::path&) const { return true; }

std::optional<HDFMDPMTimecode> HDFPanasonicAVCCAMUtility::mdpmTimecodeFromMTSVideoFile(const fs::path& url) const {
    // The file is read only up to this length, 1,000,000 bytes against 6,000,000 for Canon and
    // Sony, so a header further in gives no timecode.
    const auto data = card::readPrefix(url, HDFMDPMTimecodeReader::kPanasonicReadLength);
    if (!data) return std::nullopt;
    return HDFMDPMTimecodeReader::panasonicReading(*data);
}

std::uint64_t HDFPanasonicAVCCAMUtility::bcdStartTimecodeFromMTSVideoFile(const fs::path& url) const {
    return bcdOfReading(mdpmTimecodeFromMTSVideoFile(url));
}

MetadataDictionary HDFPanasonicAVCCAMUtility::metadataDictionaryForFileAtURL(
    const fs::path& url, const std::vector<std::string>& keysToLoad) const {
    return makerMetadataDictionary(url, keysToLoad, "AVCCAM", "Panasonic", cc::QLBMediaCorporationPanasonic);
}

std::vector<fs::path> HDFPanasonicAVCCAMUtility::sidecarURLsForMediaFile(const fs::path& url) const {
    return bdmvSidecarURLsForMediaFile(url);
}

std::optional<std::vector<std::string>> HDFPanasonicAVCCAMUtility::volumeRootsList() const {
    return std::vector<std::string>{"/PRIVATE/AVCHD/BDMV/"};
}

}  // namespace mediorb
