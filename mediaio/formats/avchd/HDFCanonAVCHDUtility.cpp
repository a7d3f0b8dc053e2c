/*
 * Answers for Canon AVCHD cards on top of the shared AVCHD base class. The playback question is
 * settled by the card's folders first and by the stream probe last, and the result goes to the
 * completion handler before the call returns. Start timecodes run from a bounded file read through
 * the Canon reading to a BCD number, while metadata and sidecars are left to base-class helpers.
 */
#include "formats/avchd/HDFCanonAVCHDUtility.hpp"

#include "formats/avchd/HDFCardPaths.hpp"
#include "outside/Crossconst/MakerValues.hpp"

namespace mediorb {

namespace fs = std::filesystem;
namespace cc = outside::Crossconst;

HDFCanonAVCHDUtility::HDFCanonAVCHDUtility() {
    setIdentity("Canon AVCHD", HDFPlaybackEngineFFmpeg, HDFManufacturerCanon, HDFMediaFileFormatAVCHD);
}

std::shared_ptr<HDFCanonAVCHDUtility> HDFCanonAVCHDUtility::sharedInstance() {
    return sharedInstanceOf<HDFCanonAVCHDUtility>();
}

std::string HDFCanonAVCHDUtility::videoDirectorySuffix() const { return "/PRIVATE/AVCHD/BDMV/STREAM"; }

void HDFCanonAVCHDUtility::determineMediaPlaybackLevelOfItemAtURL(const fs::path& url,
                                                                  LevelHandler completionHandler) const {
    if (!completionHandler) return;
    // The first test that fails settles on 0, so the stream is probed only for a file that passes
    // all three. The Panasonic class tests the same folder with the marker the other way round, so
    // the CANON folder decides between the two.
    if (!fileLiesInVideoDirectory(url, videoDirectorySuffix()) || avfInfoFolderIsIntactForItemAtURL(url) ||
        !canonMarkerExistsForItemAtURL(url)) {
        completionHandler(0);
        return;
    }
    completionHandler(streamProbeLevel(url));
}

std::optional<HDFMDPMTimecode> HDFCanonAVCHDUtility::mdpmTimecodeFromMTSVideoFile(const fs::path& url) const {
    const auto data = card::readPrefix(url, HDFMDPMTimecodeReader::kCanonSonyReadLength);
    if (!data) return std::nullopt;
    return HDFMDPMTimecodeReader::canonReading(*data);
}

std::uint64_t HDFCanonAVCHDUtility::bcdStartTimecodeFromMTSVideoFile(const fs::path& url) const {
    return bcdOfReading(mdpmTimecodeFromMTSVideoFile(url));
}

MetadataDictionary HDFCanonAVCHDUtility::metadataDictionaryForFileAtURL(
    const fs::path& url, const std::vector<std::string>& keysToLoad) const {
    return makerMetadataDictionary(url, keysToLoad, "AVCHD", "Canon", cc::QLBMediaCorporationCanon);
}

std::vector<fs::path> HDFCanonAVCHDUtility::sidecarURLsForMediaFile(const fs::path& url) const {
    return bdmvSidecarURLsForMediaFile(url);
}

std::optional<std::vector<std::string>> HDFCanonAVCHDUtility::volumeRootsList() const {
    return std::vector<std::string>{"/PRIVATE/AVCHD/"};
}

}  // namespace mediorb
