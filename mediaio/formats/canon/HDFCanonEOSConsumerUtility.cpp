/*
 * Handles movies recorded by Canon EOS still cameras, which it recognises by their place on the
 * card. A file in the right folder is passed to the AVFoundation utility, whose level is then
 * reduced to the bits of a card clip. Metadata also starts from that utility and is then labelled
 * as Canon. Sidecars are searched from the folder above the movie's own, while related volumes
 * come from the movie's folder alone.
 */
#include "formats/canon/HDFCanonEOSConsumerUtility.hpp"

#include <memory>

#include "formats/avchd/HDFCardPaths.hpp"
#include "formats/engines/HDFAppleAVUtility.hpp"
#include "outside/Crossconst/MakerValues.hpp"
#include "outside/Crossconst/MetadataKeys.hpp"

namespace mediorb {

namespace fs = std::filesystem;
namespace cc = outside::Crossconst;

HDFCanonEOSConsumerUtility::HDFCanonEOSConsumerUtility() {
    setIdentity("Canon EOS Consumer", "Canon EOS Digital SLR", HDFPlaybackEngineAVFoundation, HDFManufacturerCanon,
                HDFMediaFileFormatFile);
}

std::shared_ptr<HDFCanonEOSConsumerUtility> HDFCanonEOSConsumerUtility::sharedInstance() {
    return sharedInstanceOf<HDFCanonEOSConsumerUtility>();
}

void HDFCanonEOSConsumerUtility::determineMediaPlaybackLevelOfItemAtURL(const fs::path& url,
                                                                        LevelHandler completionHandler) const {
    if (!completionHandler) return;
    // "/DCIM/" may stand anywhere in the path, but "EOS" must be in the name of the folder
    // directly holding the file: /card/DCIM/100EOS/a.mov passes, /card/DCIM/100/a.mov does not.
    if (!card::isRegularFile(url) || !card::containsIgnoringCase(url.string(), "/DCIM/") ||
        !card::containsIgnoringCase(url.parent_path().filename().string(), "EOS")) {
        completionHandler(0);
        return;
    }
    HDFAppleAVUtility::sharedInstance()->determineMediaPlaybackLevelOfItemAtURL(
        url, [handler = std::move(completionHandler)](std::uint64_t level) {
            std::uint64_t result = 0;
            // Without video the result stays 0, even if audio was found. With both, it is 0x8B:
            // the three clip bits plus audio.
            if (level & HDFNodeTypeVideo) {
                result = HDFNodeTypeCardClip | HDFNodeTypeVideo | HDFNodeTypeVideoEssence;
                result |= level & HDFNodeTypeAudio;
            }
            handler(result);
        });
}

MetadataDictionary HDFCanonEOSConsumerUtility::metadataDictionaryForFileAtURL(
    const fs::path& url, const std::vector<std::string>& keysToLoad) const {
    MetadataDictionary metadata = std::make_shared<HDFAppleAVUtility>()->metadataDictionaryForFileAtURL(url, keysToLoad);
    // These assignments follow the load so that they replace whatever the AVFoundation utility put
    // under the same keys.
    metadata[cc::kHDFMediaMetadataMediaFormat] = MetadataValue::text("EOS Digital SLR");
    metadata[cc::kHDFMediaMetadataManufacturer] = MetadataValue::text("Canon");
    metadata[cc::kHDFMediaConstantQuillonCorporation] = MetadataValue::text(cc::QLBMediaCorporationCanon);
    addExistingSidecarPathsToMetadata(metadata, url);
    return metadata;
}

std::vector<fs::path> HDFCanonEOSConsumerUtility::sidecarURLsForMediaFile(const fs::path& url) const {
    if (url.empty()) return {};
    // For DCIM/100EOS/a.mov the search starts at DCIM, so files in neighbouring folders can match
    // as well.
    return HDFUtility::sidecarURLsForMediaFile(url, url.parent_path().parent_path());
}

std::vector<fs::path> HDFCanonEOSConsumerUtility::orderedVolumeURLsForVideoFile(const fs::path& url) const {
    std::vector<fs::path> movies;
    const fs::path folder = url.parent_path();
    if (url.empty() || !card::containsIgnoringCase(folder.filename().string(), "EOS")) return movies;
    for (const auto& entry : card::listFolder(folder)) {
        if (card::containsIgnoringCase(entry.filename().string(), ".mov") && card::isRegularFile(entry)) {
            movies.push_back(entry);
        }
    }
    // A lone movie has no partners, so the list holds either at least two files or none.
    if (movies.size() < 2) movies.clear();
    return movies;
}

std::vector<fs::path> HDFCanonEOSConsumerUtility::orderedSpanURLsForVideoFile(const fs::path&) const { return {}; }

}  // namespace mediorb
