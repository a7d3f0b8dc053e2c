/*
 * Answers for VariCam cards through the shared card rules, with AVCLIP as the essence folder.
 * Metadata begins with the MXF entries, and the clip XML is then split line by line into a
 * separate dictionary stored under one key, so its names cannot collide with the MXF ones. No XML
 * parser is involved: an element is picked up only when its opening and closing tags share a line.
 */
#include "formats/panasonic/HDFPanasonicVaricamUtility.hpp"

#include <cctype>
#include <string_view>

#include "formats/avchd/HDFCardPaths.hpp"
#include "formats/panasonic/HDFPanasonicCardRules.hpp"
#include "outside/Crossconst/MetadataKeys.hpp"

namespace mediorb {

namespace fs = std::filesystem;
namespace cc = outside::Crossconst;

namespace {

// Kept in upper case because discoverNodeType compares it with an upper-cased path.
const std::string kEssenceFolder = "AVCLIP";

// Returns a view into the caller's text, so that text has to stay alive. The cast to unsigned char
// is needed because std::isspace is undefined for negative values.
std::string_view trimmed(std::string_view text) {
    while (!text.empty() && std::isspace(static_cast<unsigned char>(text.front()))) text.remove_prefix(1);
    while (!text.empty() && std::isspace(static_cast<unsigned char>(text.back()))) text.remove_suffix(1);
    return text;
}

}  // namespace

HDFPanasonicVaricamUtility::HDFPanasonicVaricamUtility() {
    setIdentity("Panasonic VariCam", HDFPlaybackEngineFFmpeg, HDFManufacturerPanasonic, HDFMediaFileFormatMXF);
}

std::shared_ptr<HDFPanasonicVaricamUtility> HDFPanasonicVaricamUtility::sharedInstance() {
    return sharedInstanceOf<HDFPanasonicVaricamUtility>();
}

void HDFPanasonicVaricamUtility::determineMediaPlaybackLevelOfItemAtURL(const fs::path& url,
                                                                        LevelHandler completionHandler) const {
    panasonic::determinePlaybackLevel(url, kEssenceFolder, std::move(completionHandler));
}

void HDFPanasonicVaricamUtility::discoverFormatNodeTypeOfItemAtURL(const fs::path& url,
                                                                   LevelHandler completionHandler) const {
    panasonic::discoverNodeType(url, kEssenceFolder, std::move(completionHandler));
}

MetadataDictionary HDFPanasonicVaricamUtility::clipXMLEntries(const std::string& xml) {
    MetadataDictionary entries;
    std::string_view rest(xml);
    while (!rest.empty()) {
        const std::size_t newline = rest.find('\n');
        // On the last line newline is npos, and substr then takes everything that remains; the
        // next statement empties rest and so ends the loop.
        const std::string_view line = rest.substr(0, newline);
        rest = newline == std::string_view::npos ? std::string_view() : rest.substr(newline + 1);

        // <Name attr="a">text</Name> splits at ">" into "<Name attr="a"", "text</Name" and "".
        const std::size_t first = line.find('>');
        // Lines with a single ">" such as "<ClipContent>" or the XML declaration carry no text of
        // their own and are skipped here or just below.
        if (first == std::string_view::npos) continue;
        const std::size_t second = line.find('>', first + 1);
        if (second == std::string_view::npos) continue;  // fewer than three pieces
        std::string key;
        for (char c : trimmed(line.substr(0, first))) {
            if (c != '<') key.push_back(static_cast<char>(static_cast<unsigned char>(c) & 0xFF));
        }
        // Trimmed again because dropping "<" can expose a blank behind it. The view points into
        // key itself, so a new string is built before key is assigned.
        key = std::string(trimmed(key));
        std::string_view value = line.substr(first + 1, second - first - 1);
        if (const std::size_t close = value.find("</"); close != std::string_view::npos) value = value.substr(0, close);
        // Once the limit is reached new names are dropped, but a name already present is still
        // overwritten, so the later of two equal names wins there too.
        if (entries.size() >= kMaximumAdditionalMetadataEntries && !entries.count(key)) continue;
        entries[key] = MetadataValue::text(std::string(trimmed(value)));
    }
    return entries;
}

MetadataDictionary HDFPanasonicVaricamUtility::metadataDictionaryForFileAtURL(
    const fs::path& url, const std::vector<std::string>& keysToLoad) const {
    MetadataDictionary metadata = panasonic::cardMetadata(*this, url, keysToLoad, "Varicam");
    const auto xmlFile = panasonic::clipXMLFile(url, kEssenceFolder);
    if (!xmlFile) return metadata;
    const auto xml = card::readSidecarText(*xmlFile, panasonic::cardRootOf(url, kEssenceFolder));
    if (!xml) return metadata;
    MetadataDictionary entries = clipXMLEntries(*xml);
    // The key is left unset when no line yielded an entry, rather than holding an empty
    // dictionary.
    if (!entries.empty()) metadata[cc::kHDFMediaMetadataAdditionalMetadata] = MetadataValue::dictionary(std::move(entries));
    return metadata;
}

std::vector<fs::path> HDFPanasonicVaricamUtility::associatedExternalAudioURLsForVideoFileAtURL(const fs::path&) const {
    return {};
}

std::vector<fs::path> HDFPanasonicVaricamUtility::orderedVolumeURLsForVideoFile(const fs::path& url) const {
    // Gives the clips in listing order, and an empty list when the card holds just one.
    return panasonic::essenceFilesBeside(url, kEssenceFolder);
}

std::vector<fs::path> HDFPanasonicVaricamUtility::orderedSpanURLsForVideoFile(const fs::path&) const { return {}; }

std::vector<fs::path> HDFPanasonicVaricamUtility::sidecarURLsForMediaFile(const fs::path& url) const {
    return panasonic::clipSidecars(url);
}

}  // namespace mediorb
