/*
 * Answers for P2 cards by combining the shared card rules with what the clip XML says.
 * Classification and volume listing pass straight through to those rules with VIDEO as the essence
 * folder. Metadata starts from the MXF file, gains the list of audio channel files, and is then
 * corrected by the clip XML where that can be read. Span ordering reads the XML of every essence
 * file on the card and links the clips by name from the first one onwards. The XML is handled in
 * two ways: plain text search for the metadata, a parsed document for the spans.
 */
#include "formats/panasonic/HDFPanasonicP2Utility.hpp"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cmath>
#include <cstring>
#include <list>

#include "formats/avchd/HDFCardPaths.hpp"
#include "formats/panasonic/HDFPanasonicCardRules.hpp"
#include "outside/Crossconst/MetadataKeys.hpp"
#include "outside/QuillonAVMediaFoundation/AVMFrameRate.hpp"
#include "outside/QuillonAVMediaFoundation/AVMXmlUtility.hpp"

namespace mediorb {

namespace fs = std::filesystem;
namespace cc = outside::Crossconst;
namespace avm = outside::QuillonAVMediaFoundation;

namespace {

// Must stay upper case: discoverNodeType looks for it in an upper-cased path.
const std::string kEssenceFolder = "VIDEO";

// The text between the first opening and the first closing after it; nullopt when either
// is missing.
std::optional<std::string_view> textBetween(std::string_view text, std::string_view opening, std::string_view closing) {
    // The opening is matched literally, so a tag given as "<AspectRatio>" is not found when it
    // carries attributes. The result is a view into the text passed in and must not outlive it.
    const std::size_t start = text.find(opening);
    if (start == std::string_view::npos) return std::nullopt;
    const std::size_t from = start + opening.size();
    const std::size_t end = text.find(closing, from);
    if (end == std::string_view::npos) return std::nullopt;
    return text.substr(from, end - from);
}

// A whole number with optional blanks around it.
std::optional<long long> integerValue(std::string_view text) {
    while (!text.empty() && std::isspace(static_cast<unsigned char>(text.front()))) text.remove_prefix(1);
    while (!text.empty() && std::isspace(static_cast<unsigned char>(text.back()))) text.remove_suffix(1);
    long long value = 0;
    const auto parsed = std::from_chars(text.data(), text.data() + text.size(), value);
    // Parsing has to use up the whole text, so "16a", an empty text and a number too large for
    // long long all give nullopt instead of a partial value.
    if (parsed.ec != std::errc() || parsed.ptr != text.data() + text.size()) return std::nullopt;
    return value;
}

// The picture size widened (or heightened) to the aspect ratio the clip is shown at.
void applyAspectRatio(MetadataDictionary& metadata, std::string_view xml) {
    // Every check up to the last assignment leaves the MXF size untouched when it fails, so a
    // missing or odd ratio does no harm to the entry.
    const auto ratio = textBetween(xml, "<AspectRatio>", "</AspectRatio>");
    if (!ratio) return;
    const std::size_t colon = ratio->find(':');
    if (colon == std::string_view::npos) return;
    const auto w = integerValue(ratio->substr(0, colon));
    const auto h = integerValue(ratio->substr(colon + 1));
    if (!w || !h || *w <= 0 || *h <= 0 || *w > 100000 || *h > 100000) return;
    const MetadataValue* dimensions = metadataEntry(metadata, cc::kHDFMediaMetadataDimensions);
    const auto size = dimensions ? dimensions->sizeValue() : std::nullopt;
    // Writing the tests as !(x > 0) also turns away NaN. The upper limit bounds the loop below,
    // where each round adds at least 1 to both sides.
    if (!size || !(size->width > 0) || !(size->height > 0) || size->width > 1e6 || size->height > 1e6) return;
    const double W = static_cast<double>(*w);
    const double H = static_cast<double>(*h);
    // Starts at the largest multiple of the ratio that fits the width, then grows in whole ratio
    // steps until both sides are covered, so the picture is never made smaller. For 1440x1080 at
    // 16:9, k is 90 and the start is 1440x810; 30 steps later it is 1920x1080. For 720x480 at 4:3
    // the start of 720x540 already covers the picture, so only the height grows.
    const double k = std::floor(size->width / W);
    double x = k * W;
    double y = k * H;
    while (size->width > x || size->height > y) {
        x += W;
        y += H;
    }
    metadata[cc::kHDFMediaMetadataDimensions] = MetadataValue::size(x, y);
}

void applyEditUnit(MetadataDictionary& metadata, std::string_view xml) {
    const auto editUnit = textBetween(xml, "<EditUnit>", "</EditUnit>");
    if (!editUnit) return;
    const std::size_t slash = editUnit->find('/');
    // Exactly one slash is accepted.
    if (slash == std::string_view::npos || editUnit->find('/', slash + 1) != std::string_view::npos) return;
    const auto a = integerValue(editUnit->substr(0, slash));
    const auto b = integerValue(editUnit->substr(slash + 1));
    if (!a || !b || *a <= 0 || *b <= 0) return;
    // The edit unit is the length of one frame in seconds, so the rate is its inverse:
    // "1001/30000" gives 30000 / 1001, about 29.97.
    const float rate = static_cast<float>(*b) / static_cast<float>(*a);
    bool dropFrame = false;
    const std::size_t open = xml.find("<FrameRate");
    const std::size_t close = xml.find("</FrameRate>");
    if (open != std::string_view::npos && close != std::string_view::npos) {
        if (close < open) return;  // a closing text before its opening: the MXF rate stays
        // The searched part runs from the opening tag's name to the closing tag, attributes
        // included, so "true" counts in either place. Without a FrameRate element the flag stays
        // false and the rate is still set.
        dropFrame = card::containsIgnoringCase(xml.substr(open, close - open), "true");
    }
    const auto code = avm::AVMFrameRate::videoFrameRateFromFramesPerSeconds(
        avm::AVMFrameRate::fpsForFloatingPointFrameRate(rate), dropFrame);
    metadata[cc::kHDFMediaMetadataFrameRate] = MetadataValue::unsignedInteger(code);
}

// The first element of that name in document order.
avm::AVMXmlNode firstElementNamed(const std::shared_ptr<const pugi::xml_document>& document, const char* name) {
    // The search goes depth first and compares the exact name. With no match pugixml returns an
    // empty node, which callers recognise through isNull.
    pugi::xml_node found = document->find_node([name](const pugi::xml_node& node) {
        return node.type() == pugi::node_element && std::strcmp(node.name(), name) == 0;
    });
    return avm::AVMXmlNode(document, found);
}

// A null node is accepted, so the result of firstElementNamed can be passed in unchecked; no node
// and no ClipName child both give nullopt.
std::optional<std::string> childClipName(const avm::AVMXmlNode& node) {
    if (node.isNull()) return std::nullopt;
    auto child = avm::AVMXmlUtility::childNodeWithName("ClipName", node);
    if (!child) return std::nullopt;
    return child->stringValue();
}

}  // namespace

HDFPanasonicP2Utility::HDFPanasonicP2Utility() {
    setIdentity("Panasonic P2", HDFPlaybackEngineQuickTime, HDFManufacturerPanasonic, HDFMediaFileFormatMXF);
}

std::shared_ptr<HDFPanasonicP2Utility> HDFPanasonicP2Utility::sharedInstance() {
    return sharedInstanceOf<HDFPanasonicP2Utility>();
}

void HDFPanasonicP2Utility::determineMediaPlaybackLevelOfItemAtURL(const fs::path& url,
                                                                   LevelHandler completionHandler) const {
    panasonic::determinePlaybackLevel(url, kEssenceFolder, std::move(completionHandler));
}

void HDFPanasonicP2Utility::discoverFormatNodeTypeOfItemAtURL(const fs::path& url,
                                                              LevelHandler completionHandler) const {
    panasonic::discoverNodeType(url, kEssenceFolder, std::move(completionHandler));
}

std::vector<fs::path> HDFPanasonicP2Utility::audioURLsForP2VideoFileURL(const fs::path& url) const {
    std::vector<fs::path> audio;
    if (url.empty()) return audio;
    const std::string clip = card::baseNameOf(url);
    const fs::path folder = panasonic::siblingFolder(url, kEssenceFolder, "AUDIO");
    // For clip 0001AB the names tried are 0001AB00.MXF to 0001AB03.MXF. A missing channel is
    // skipped without ending the search, so a position in the result is not necessarily the
    // channel number.
    for (int channel = 0; channel < 4; ++channel) {
        const std::string name = clip + "0" + std::to_string(channel) + ".MXF";
        if (auto found = card::existingCardItem(folder / name, url); found && card::isRegularFile(*found)) {
            audio.push_back(*found);
        }
    }
    return audio;
}

std::vector<fs::path> HDFPanasonicP2Utility::associatedExternalAudioURLsForVideoFileAtURL(const fs::path& url) const {
    return audioURLsForP2VideoFileURL(url);
}

MetadataDictionary HDFPanasonicP2Utility::metadataDictionaryForFileAtURL(
    const fs::path& url, const std::vector<std::string>& keysToLoad) const {
    MetadataDictionary metadata = panasonic::cardMetadata(*this, url, keysToLoad, "P2");
    MetadataList audio;
    for (const auto& file : audioURLsForP2VideoFileURL(url)) audio.push_back(MetadataValue::url(file));
    // Set before the XML is looked for, so the early returns below still deliver it, and set even
    // when the list is empty.
    metadata[cc::kHDFMediaMetadataExternalAudioURLs] = MetadataValue::list(std::move(audio));

    const auto xmlFile = panasonic::clipXMLFile(url, kEssenceFolder);
    if (!xmlFile) return metadata;
    const auto xml = card::readSidecarText(*xmlFile, panasonic::cardRootOf(url, kEssenceFolder));
    if (!xml) return metadata;
    applyClipXML(metadata, *xml);
    return metadata;
}

void HDFPanasonicP2Utility::applyClipXML(MetadataDictionary& metadata, const std::string& xml) {
    applyAspectRatio(metadata, xml);
    applyEditUnit(metadata, xml);
}

std::vector<fs::path> HDFPanasonicP2Utility::orderedVolumeURLsForVideoFile(const fs::path& url) const {
    return panasonic::essenceFilesBeside(url, kEssenceFolder);
}

std::vector<fs::path> HDFPanasonicP2Utility::orderedSpanURLsForVideoFile(const fs::path& url) const {
    std::vector<fs::path> spans;
    const auto volumes = orderedVolumeURLsForVideoFile(url);
    // One clip cannot form a span; essenceFilesBeside also gives an empty list for files outside
    // the essence folder.
    if (volumes.size() < 2) return spans;
    const fs::path contents = url.parent_path().parent_path();
    const fs::path cardRoot = panasonic::cardRootOf(url, kEssenceFolder);

    // Keeps the parsed document of a middle clip, so the walk can compare its names in several
    // rounds without reading the file again.
    struct Pending {
        fs::path mediaURL;
        std::shared_ptr<const pugi::xml_document> document;
    };
    std::list<Pending> pending;
    std::string chain;
    std::optional<fs::path> last;
    for (const auto& file : volumes) {
        const std::string base = card::baseNameOf(file);
        const auto xml = card::existingCardItem(contents / "CLIP" / (base + ".XML"), file);
        if (!xml) continue;
        auto document = card::readSidecarDocument(*xml, cardRoot);
        if (!document) continue;  // unreadable, outside the card or not well formed: no part in the chain
        const bool previous = !firstElementNamed(document, "Previous").isNull();
        const bool next = !firstElementNamed(document, "Next").isNull();
        // The links present decide the role: both make a middle clip, Next alone the start,
        // Previous alone the end. A clip with neither stands by itself and is left out.
        if (previous && next) {
            pending.push_back({file, std::move(document)});
        } else if (next) {
            spans.push_back(file);
            // chain holds the name the following clip must give in its Previous element. It begins
            // as the start clip's file name and continues with the ClipName of each middle clip
            // added.
            chain = base;
        } else if (previous) {
            last = file;
        }
    }

    // Each round appends one middle clip and takes it off the list, so the walk ends
    // after as many rounds as there are middle clips, cycles and gaps included: a round
    // that finds no clip continuing the chain ends it.
    bool continued = !spans.empty();
    while (continued && !pending.empty()) {
        continued = false;
        for (auto entry = pending.begin(); entry != pending.end(); ++entry) {
            const auto content = firstElementNamed(entry->document, "ClipContent");
            const auto previousName = childClipName(firstElementNamed(entry->document, "Previous"));
            // Case is ignored because the chain may begin with a file name, which can be lower
            // case on the card while the XML has upper case. With A, B and C linked in turn, B
            // waits in the list until its Previous matches A, is appended, and C follows after the
            // loop.
            if (content.isNull() || !previousName || !card::equalIgnoringCase(*previousName, chain)) continue;
            spans.push_back(entry->mediaURL);
            chain = childClipName(content).value_or(std::string());
            // Erasing invalidates the iterator, so the path and names are taken from the entry
            // beforehand and the inner loop is left right after.
            pending.erase(entry);
            continued = true;
            break;
        }
    }
    // The end clip is held back until the middle clips are placed, and is added only when a start
    // was found.
    if (!spans.empty() && last && std::find(spans.begin(), spans.end(), *last) == spans.end()) spans.push_back(*last);
    // A start with nothing after it is no span, so the result is either empty or has at least two
    // clips.
    if (spans.size() < 2) spans.clear();
    return spans;
}

std::vector<fs::path> HDFPanasonicP2Utility::sidecarURLsForMediaFile(const fs::path& url) const {
    return panasonic::clipSidecars(url);
}

std::optional<std::vector<std::string>> HDFPanasonicP2Utility::volumeRootsList() const {
    return std::vector<std::string>{"/CONTENTS/"};
}

}  // namespace mediorb
