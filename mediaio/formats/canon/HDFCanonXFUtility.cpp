/*
 * Handles Canon XF clips and holds the card logic that the Cinema EOS utility shares. Metadata is
 * merged from the MXF and FFmpeg utilities, labelled as Canon, and completed with sidecar paths
 * and clip XML items. Related files are found from the card layout: volumes are gathered across
 * all clip folders, and spans are the part of that list lying in the clip's own folder. The two
 * Canon utilities call each other's shared instances, so a newly added delegation must not lead
 * back to its caller.
 */
#include "formats/canon/HDFCanonXFUtility.hpp"

#include <algorithm>
#include <system_error>

#include "formats/avchd/HDFCardPaths.hpp"
#include "formats/base/HDFFilePaths.hpp"
#include "formats/canon/HDFCanonCardRules.hpp"
#include "formats/canon/HDFCanonEOSCinemaUtility.hpp"
#include "formats/engines/HDFFFmpegUtility.hpp"
#include "formats/mxf/HDFMXFUtility.hpp"
#include "outside/Crossconst/MakerValues.hpp"
#include "outside/Crossconst/MetadataKeys.hpp"

namespace mediorb {

namespace fs = std::filesystem;
namespace cc = outside::Crossconst;

HDFCanonXFUtility::HDFCanonXFUtility() {
    setIdentity("Canon XF", HDFPlaybackEngineFFmpeg, HDFManufacturerCanon, HDFMediaFileFormatMXF);
}

std::shared_ptr<HDFCanonXFUtility> HDFCanonXFUtility::sharedInstance() {
    return sharedInstanceOf<HDFCanonXFUtility>();
}

void HDFCanonXFUtility::determineMediaPlaybackLevelOfItemAtURL(const fs::path& url,
                                                               LevelHandler completionHandler) const {
    // Unlike Cinema EOS, no "mxf" extension is demanded; the header names decide.
    if (completionHandler) completionHandler(canon::headerTestLevel(url, "XF", false));
}

std::uint64_t HDFCanonXFUtility::bcdStartTimecodeForVideoFileAtURL(const fs::path& url) const {
    return HDFMXFUtility::sharedInstance()->bcdStartTimecodeForVideoFileAtURL(url);
}

MetadataDictionary HDFCanonXFUtility::canonMXFMetadata(const HDFUtility& utility, const fs::path& url,
                                                       const std::vector<std::string>& keysToLoad,
                                                       const std::string& mediaFormat) {
    MetadataDictionary metadata = utility.mergeMetadataDictionariesInListOrderedByPriority({
        HDFMXFUtility::sharedInstance()->metadataDictionaryForFileAtURL(url, keysToLoad),
        HDFFFmpegUtility::sharedInstance()->metadataDictionaryForFileAtURL(url, keysToLoad),
    });
    // Set after the merge, so these labels win over values read from the file.
    metadata[cc::kHDFMediaMetadataMediaFormat] = MetadataValue::text(mediaFormat);
    metadata[cc::kHDFMediaMetadataManufacturer] = MetadataValue::text("Canon");
    metadata[cc::kHDFMediaConstantQuillonCorporation] = MetadataValue::text(cc::QLBMediaCorporationCanon);
    utility.addExistingSidecarPathsToMetadata(metadata, url);
    if (auto items = utility.sidecarFileMetadataForMediaFile(url)) {
        // Written last, so an item from the clip XML replaces a merged value or label with the
        // same key. An empty dictionary changes nothing.
        for (auto& [key, value] : *items) metadata[key] = value;
    }
    return metadata;
}

MetadataDictionary HDFCanonXFUtility::metadataDictionaryForFileAtURL(const fs::path& url,
                                                                     const std::vector<std::string>& keysToLoad) const {
    return canonMXFMetadata(*this, url, keysToLoad, "XF");
}

std::optional<MetadataDictionary> HDFCanonXFUtility::sidecarFileMetadataForMediaFile(const fs::path& url) const {
    // Both utilities get their sidecars from clipFolderSidecars, so the Cinema EOS instance finds
    // the same XML as this one would.
    return HDFCanonEOSCinemaUtility::sharedInstance()->sidecarFileMetadataForMediaFile(url);
}

std::vector<fs::path> HDFCanonXFUtility::clipFolderSidecars(const fs::path& url) {
    if (url.empty()) return {};
    // The pattern is the clip folder's name, not the file's. For CLIPS001/AA0001/AA000101.MXF,
    // "AA0001" is searched from CLIPS001, which also finds files named after the clip outside its
    // folder.
    return HDFUtility::sidecarURLsForMediaFile(url, url.parent_path().filename().string(),
                                               url.parent_path().parent_path());
}

std::optional<fs::path> HDFCanonXFUtility::firstXMLSidecar(const std::vector<fs::path>& sidecars) {
    for (const auto& sidecar : sidecars) {
        // The first XML in the order of the search is taken; its name is not compared with the
        // clip's.
        if (card::equalIgnoringCase(card::extensionOf(sidecar), "xml")) return sidecar;
    }
    return std::nullopt;
}

std::optional<fs::path> HDFCanonXFUtility::metadataFileCorrespondingToVideoFile(const fs::path& url) const {
    return firstXMLSidecar(sidecarURLsForMediaFile(url));
}

std::vector<fs::path> HDFCanonXFUtility::sidecarURLsForMediaFile(const fs::path& url) const {
    return clipFolderSidecars(url);
}

std::vector<fs::path> HDFCanonXFUtility::orderedVolumeURLsForVideoFile(const fs::path& url) const {
    std::vector<fs::path> partners;
    const fs::path clips = url.parent_path().parent_path();
    // The word may be anywhere in the path down to the folder that holds the clip folders.
    if (url.empty() || !card::containsIgnoringCase(clips.string(), "clips")) return partners;
    for (const auto& folder : card::listFolder(clips)) {
        // Clip folders as the card holds them: a link is not entered.
        std::error_code ec;
        // A failed status query is not a directory either, so such an entry is skipped without an
        // exception.
        if (!fs::is_directory(fs::symlink_status(folder, ec))) continue;
        const std::string clipName = folder.filename().string();
        for (const auto& entry : card::listFolder(folder)) {
            const std::string name = entry.filename().string();
            // The file name must contain its folder's name: AA0001/AA000101.MXF is taken,
            // AA0001/other.MXF is not.
            if (card::containsIgnoringCase(name, ".MXF") && card::containsIgnoringCase(name, clipName)) {
                partners.push_back(entry);
            }
        }
    }
    // One file alone is no set, so callers get at least two files or none.
    if (partners.size() < 2) partners.clear();
    return partners;
}

std::vector<fs::path> HDFCanonXFUtility::orderedSpanURLsForVideoFile(const fs::path& url) const {
    std::vector<fs::path> spans;
    const auto partners = orderedVolumeURLsForVideoFile(url);
    // Compared as files, not as text, because the caller may write the path differently from the
    // listing.
    const bool included = std::any_of(partners.begin(), partners.end(),
                                      [&](const fs::path& partner) { return HDFFilePaths::isSameFile(partner, url); });
    if (partners.size() < 2 || !included) return spans;
    for (const auto& partner : partners) {
        // Say AA0001 holds two matching files and AA0002 one. The volume list has three; a clip in
        // AA0001 gets two spans, and the one in AA0002 gets none, because a single span is cleared
        // below.
        if (partner.parent_path() == url.parent_path()) spans.push_back(partner);
    }
    if (spans.size() < 2) spans.clear();
    return spans;
}

std::optional<std::vector<std::string>> HDFCanonXFUtility::volumeRootsList() const {
    return std::vector<std::string>{"/CONTENTS/CLIPS"};
}

}  // namespace mediorb
