/*
 * Recognises GoPro Hero card movies by name and folder, then leaves the media work to the
 * AVFoundation utility. Both level methods lead to one path: the card rule answers 0 at once, or
 * the handler is passed on to that utility. Metadata is fetched the same way and relabelled.
 * Merging uses a separate rule based on "gopro" in names and does not call the card rule.
 */
#include "formats/gopro/HDFGoProHeroUtility.hpp"

#include <system_error>

#include "formats/base/HDFCardPaths.hpp"
#include "formats/engines/HDFAppleAVUtility.hpp"
#include "outside/Crossconst/MakerValues.hpp"
#include "outside/Crossconst/MetadataKeys.hpp"

namespace mediorb {

namespace fs = std::filesystem;
namespace cc = outside::Crossconst;

HDFGoProHeroUtility::HDFGoProHeroUtility() {
    setIdentity("GoPro Hero", HDFPlaybackEngineAVFoundation, HDFManufacturerGoPro, HDFMediaFileFormatFile);
}

std::shared_ptr<HDFGoProHeroUtility> HDFGoProHeroUtility::sharedInstance() {
    return sharedInstanceOf<HDFGoProHeroUtility>();
}

bool HDFGoProHeroUtility::isCardMovie(const fs::path& url) {
    if (url.empty()) return false;
    std::error_code ec;
    if (!fs::is_regular_file(url, ec)) return false;
    const std::string name = url.filename().string();
    // The letters may stand anywhere in the file name and in either case: GOPR0001.MP4 passes by
    // "GO", GP010001.MP4 by "GP".
    if (!HDFCardPaths::containsIgnoringCase(name, "GO") && !HDFCardPaths::containsIgnoringCase(name, "GP")) return false;
    // The ending the path must have is built from its own parent and name. For
    // /CARD/DCIM/100GOPRO/GOPR0001.MP4 it is /DCIM/100GOPRO/GOPR0001.MP4 and matches. One folder
    // deeper, in EXTRA, it becomes /DCIM/EXTRA/..., which the real path does not end with. The
    // leading slash keeps a folder such as OLDDCIM from matching.
    const std::string tail =
        HDFCardPaths::upperCased("/DCIM/" + HDFCardPaths::upperCased(HDFCardPaths::parentName(url)) + "/" + name);
    const std::string path = HDFCardPaths::upperCased(url.string());
    // The length test comes first because the subtraction would wrap around for a path shorter
    // than the tail.
    return path.size() >= tail.size() && path.compare(path.size() - tail.size(), tail.size(), tail) == 0;
}

void HDFGoProHeroUtility::determineMediaPlaybackLevelOfItemAtURL(const fs::path& url,
                                                                 LevelHandler completionHandler) const {
    // The qualified name bypasses virtual dispatch, so an override of the discover method in a
    // subclass does not change this one.
    HDFGoProHeroUtility::discoverFormatNodeTypeOfItemAtURL(url, std::move(completionHandler));
}

void HDFGoProHeroUtility::discoverFormatNodeTypeOfItemAtURL(const fs::path& url, LevelHandler completionHandler) const {
    if (!completionHandler) return;
    if (!isCardMovie(url)) return completionHandler(0);
    HDFAppleAVUtility::sharedInstance()->discoverFormatNodeTypeOfItemAtURL(url, std::move(completionHandler));
}

MetadataDictionary HDFGoProHeroUtility::metadataDictionaryForFileAtURL(const fs::path& url,
                                                                       const std::vector<std::string>& keysToLoad) const {
    MetadataDictionary metadata = std::make_shared<HDFAppleAVUtility>()->metadataDictionaryForFileAtURL(url, keysToLoad);
    // Set after the fetch so that these labels replace whatever the AVFoundation utility found
    // under the same keys.
    metadata[cc::kHDFMediaMetadataMediaFormat] = MetadataValue::text("Hero");
    metadata[cc::kHDFMediaMetadataManufacturer] = MetadataValue::text("GoPro");
    metadata[cc::kHDFMediaConstantQuillonCorporation] = MetadataValue::text(cc::QLBMediaCorporationGoPro);
    return metadata;
}

std::vector<fs::path> HDFGoProHeroUtility::orderedVolumeURLsForVideoFile(const fs::path& url) const {
    // The whole parent path is searched, so "gopro" in a folder further up satisfies the test too.
    if (!HDFCardPaths::hasExtension(url, "mp4") || !HDFCardPaths::containsIgnoringCase(url.filename().string(), "gopro") ||
        !HDFCardPaths::containsIgnoringCase(url.parent_path().string(), "gopro")) {
        return {};
    }
    std::vector<fs::path> volumes;
    // Entries stay in the order listFolder gives them; nothing is sorted here. The movie asked
    // about is listed among its partners.
    for (auto& entry : HDFCardPaths::listFolder(url.parent_path())) {
        if (HDFCardPaths::hasExtension(entry, "mp4") && HDFCardPaths::containsIgnoringCase(entry.filename().string(), "gopro")) {
            volumes.push_back(std::move(entry));
        }
    }
    // A lone movie has nothing to be merged with, so it gives an empty list and not a list of
    // itself.
    if (volumes.size() < 2) return {};
    return volumes;
}

std::optional<std::vector<std::string>> HDFGoProHeroUtility::volumeRootsList() const {
    return std::vector<std::string>{"/DCIM/"};
}

}  // namespace mediorb
