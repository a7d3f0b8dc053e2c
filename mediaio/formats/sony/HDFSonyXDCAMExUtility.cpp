/*
 * Handles MP4 clips that each sit in a folder of their own under BPAV/CLPR. The path rule decides
 * first whether a file is a card clip, and FFmpeg's level then supplies the video and audio bits.
 * Metadata joins the clip XML, read through the XDCAM utility, with the engine's values, and the
 * card's own names are written over both. The span list is a narrowed volume list, so a change to
 * the volume rules also changes which clips count as one recording.
 */
#include "formats/sony/HDFSonyXDCAMExUtility.hpp"

#include "formats/base/HDFCardPaths.hpp"
#include "formats/engines/HDFFFmpegUtility.hpp"
#include "formats/mxf/EngineLevelWait.hpp"
#include "formats/sony/HDFSonyXDCAMUtility.hpp"
#include "outside/Crossconst/MakerValues.hpp"
#include "outside/Crossconst/MetadataKeys.hpp"

namespace mediorb {

namespace fs = std::filesystem;
namespace cc = outside::Crossconst;

namespace {

// The clips of one recording share the first 8 characters of their names (423_0001).
constexpr std::size_t kSpanPrefixLength = 8;

}  // namespace

HDFSonyXDCAMExUtility::HDFSonyXDCAMExUtility() {
    setIdentity("Sony XDCAM-EX", HDFPlaybackEngineFFmpeg, HDFManufacturerSony, HDFMediaFileFormatXDCAM);
}

std::shared_ptr<HDFSonyXDCAMExUtility> HDFSonyXDCAMExUtility::sharedInstance() {
    return sharedInstanceOf<HDFSonyXDCAMExUtility>();
}

// Works on the path text and the given level without touching the disk. For
// BPAV/CLPR/423_0001_01/423_0001_01.MP4 the parent name is put back into the pattern, so the
// clip's own folder must stand directly under CLPR.
std::uint64_t HDFSonyXDCAMExUtility::cardNodeType(const fs::path& url, std::uint64_t ffmpegLevel) {
    const std::string folder = HDFCardPaths::parentName(url);
    const std::string path = url.string();
    // JVC cameras write the same layout under PRIVATE/JVC; those clips are JVC's.
    if (HDFCardPaths::containsIgnoringCase(path, "PRIVATE/JVC/BPAV/CLPR/" + folder + "/")) return 0;
    // A JVC path also contains this shorter pattern, so without the test above JVC clips would be
    // accepted here.
    if (!HDFCardPaths::containsIgnoringCase(path, "/BPAV/CLPR/" + folder + "/")) return 0;
    if (!HDFCardPaths::hasSuffixIgnoringCase(url.filename().string(), ".MP4")) return 0;
    if ((ffmpegLevel & HDFNodeTypeVideo) == 0) return 0;
    // Only the audio bit is carried over from the engine's level; its other bits are dropped, and
    // the three fixed bits are set for every accepted clip.
    return HDFNodeTypeVideo | HDFNodeTypeVideoEssence | HDFNodeTypeCardClip | (ffmpegLevel & HDFNodeTypeAudio);
}

void HDFSonyXDCAMExUtility::determineMediaPlaybackLevelOfItemAtURL(const fs::path& url,
                                                                   LevelHandler completionHandler) const {
    // Without a handler there is nobody to answer, so no work is done. Past this point each path
    // calls the handler exactly once.
    if (!completionHandler) return;
    if (!itemAtURLExistsAndIsAFile(url)) return completionHandler(0);
    // The folder rule first, so the engine is asked only about card clips.
    if (cardNodeType(url, HDFNodeTypeVideo) == 0) return completionHandler(0);
    // The same rule runs again with the engine's real level. The first pass assumed video, so a
    // file in which FFmpeg finds none still ends as 0 here.
    completionHandler(cardNodeType(url, mxf::playbackLevel(*HDFFFmpegUtility::sharedInstance(), url)));
}

std::uint64_t HDFSonyXDCAMExUtility::bcdStartTimecodeForVideoFileAtURL(const fs::path& url) const {
    return std::make_shared<HDFSonyXDCAMUtility>()->bcdStartTimecodeForVideoFileAtURL(url);
}

MetadataDictionary HDFSonyXDCAMExUtility::metadataDictionaryForFileAtURL(const fs::path& url,
                                                                         const std::vector<std::string>& keysToLoad) const {
    const MetadataDictionary xmlMetadata =
        std::make_shared<HDFSonyXDCAMUtility>()->metadataDictionaryForFileAtURL(url, keysToLoad);
    const MetadataDictionary engineMetadata =
        std::make_shared<HDFFFmpegUtility>()->metadataDictionaryForFileAtURL(url, keysToLoad);
    MetadataDictionary metadata = mergeMetadataDictionariesInListOrderedByPriority({xmlMetadata, engineMetadata});
    // These assignments must follow the merge: the XDCAM utility has already stored "XDCAM" under
    // the media format key, and this replaces it with "XDCAM-EX".
    metadata[cc::kHDFMediaMetadataMediaFormat] = MetadataValue::text("XDCAM-EX");
    metadata[cc::kHDFMediaMetadataManufacturer] = MetadataValue::text("Sony");
    metadata[cc::kHDFMediaConstantQuillonCorporation] = MetadataValue::text(cc::QLBMediaCorporationSony);
    metadata[cc::kHDFMediaConstantQuillonFileContainer] = MetadataValue::text(cc::QLBMediaFileContainerMP4);
    metadata[cc::kHDFMediaConstantQuillonRecordingFormat] = MetadataValue::text(cc::QLBMediaRecordingFormatXDCAM);
    addExistingSidecarPathsToMetadata(metadata, url);
    return metadata;
}

std::optional<std::vector<std::string>> HDFSonyXDCAMExUtility::volumeRootsList() const {
    return std::vector<std::string>{"/BPAV/CLPR/"};
}

std::vector<fs::path> HDFSonyXDCAMExUtility::orderedVolumeURLsForVideoFile(const fs::path& url) const {
    // The clip lies two levels below CLPR, so the grandparent is tested and then listed to reach
    // the folders of all the other clips.
    if (url.empty() || !HDFCardPaths::equalIgnoringCase(HDFCardPaths::grandparentName(url), "clpr")) return {};
    std::vector<fs::path> volumes;
    for (const auto& clipFolder : HDFCardPaths::listFolder(url.parent_path().parent_path())) {
        if (!HDFCardPaths::isFolder(clipFolder)) continue;
        const std::string folderName = clipFolder.filename().string();
        for (auto& entry : HDFCardPaths::listFolder(clipFolder)) {
            const std::string name = entry.filename().string();
            // The name must hold its folder's name, so 423_0001_01.MP4 counts in folder
            // 423_0001_01 but a differently named MP4 does not. The file check comes last and runs
            // only for names that fit.
            if (HDFCardPaths::containsIgnoringCase(name, ".MP4") && HDFCardPaths::containsIgnoringCase(name, folderName) &&
                HDFCardPaths::isFile(entry)) {
                volumes.push_back(std::move(entry));
            }
        }
    }
    if (volumes.size() < 2) return {};
    return volumes;
}

std::vector<fs::path> HDFSonyXDCAMExUtility::orderedSpanURLsForVideoFile(const fs::path& url) const {
    const auto volumes = orderedVolumeURLsForVideoFile(url);
    if (volumes.size() < 2) return {};
    const std::string name = url.stem().string();
    // A shorter name has no full prefix to compare, and a cut-down one would match unrelated
    // clips.
    if (name.size() < kSpanPrefixLength) return {};
    const std::string prefix = name.substr(0, kSpanPrefixLength);
    std::vector<fs::path> spans;
    for (const auto& volume : volumes) {
        // From 423_0001_01 the prefix is 423_0001, so 423_0001_02 joins the span and 423_0002_01
        // stays out. The spans keep the order of the volume list.
        if (HDFCardPaths::hasPrefixIgnoringCase(volume.stem().string(), prefix)) spans.push_back(volume);
    }
    if (spans.size() < 2) return {};
    return spans;
}

std::vector<fs::path> HDFSonyXDCAMExUtility::sidecarURLsForMediaFile(const fs::path& url) const {
    if (url.empty()) return {};
    // Each clip has a folder to itself, so the search starts there and not at the grandparent,
    // which would take in every clip folder of the card.
    return HDFUtility::sidecarURLsForMediaFile(url, url.parent_path());
}

}  // namespace mediorb
