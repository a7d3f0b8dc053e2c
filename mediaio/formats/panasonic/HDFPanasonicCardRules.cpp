/*
 * Sorts the files of a Panasonic card into node types and gathers the files and metadata that
 * belong to one clip. The two classifying functions ask the MXF probe first, then weigh its answer
 * against the folder the file lies in, and hand proxy movies on to the Apple AV utility. The path
 * helpers test for the same CONTENTS/<essenceFolder> ending, and fall back to the file's own
 * folder where it is absent. Nothing is kept between calls; the caller's essence folder name is
 * what separates one card kind from the other.
 */
#include "formats/panasonic/HDFPanasonicCardRules.hpp"

#include <memory>
#include <utility>

#include "formats/avchd/HDFCardPaths.hpp"
#include "formats/engines/HDFAppleAVUtility.hpp"
#include "formats/mxf/HDFMXFUtility.hpp"
#include "outside/Crossconst/MakerValues.hpp"
#include "outside/Crossconst/MetadataKeys.hpp"

namespace mediorb::panasonic {

namespace fs = std::filesystem;
namespace cc = outside::Crossconst;

namespace {

// Each answer joins a card role to a general media kind. Clips and proxies both carry
// HDFNodeTypeVideo, so testing that bit alone does not tell them apart.
constexpr std::uint64_t kCardClip = HDFNodeTypeCardClip | HDFNodeTypeVideo | HDFNodeTypeVideoEssence;  // 0x89
constexpr std::uint64_t kCardAudio = HDFNodeTypeCardAudio | HDFNodeTypeAudio;                           // 0x802
constexpr std::uint64_t kProxy = HDFNodeTypeProxy | HDFNodeTypeVideo;                                   // 0x101
constexpr std::uint64_t kIcon = HDFNodeTypeIcon | HDFNodeTypeImage;                                     // 0x404

bool endsWithAny(const std::string& text, std::initializer_list<const char*> suffixes) {
    for (const char* suffix : suffixes) {
        if (card::endsWithIgnoringCase(text, suffix)) return true;
    }
    return false;
}

}  // namespace

// An empty handler ends the call without any probing, and a path that is no regular file is
// answered with 0 before the function returns. Otherwise the answer comes from the probe's
// callback.
void determinePlaybackLevel(const fs::path& url, const std::string& essenceFolder,
                            HDFUtility::LevelHandler completionHandler) {
    if (!completionHandler) return;
    if (!card::isRegularFile(url)) {
        completionHandler(0);
        return;
    }
    // The handler is moved into shared ownership because the probe's callback and the nested proxy
    // callback both need it, possibly after this function has returned. The path and folder name
    // are captured by value for the same reason.
    auto handler = std::make_shared<HDFUtility::LevelHandler>(std::move(completionHandler));
    HDFMXFUtility::sharedInstance()->discoverFormatNodeTypeOfItemAtURL(
        url, [url, essenceFolder, handler](std::uint64_t t) {
            const std::string parent = url.parent_path().string();
            if (t & (HDFNodeTypeVideo | HDFNodeTypeAudio)) {
                std::uint64_t r = 0;
                if (t & HDFNodeTypeVideo) r = card::endsWithIgnoringCase(parent, "/CONTENTS/" + essenceFolder) ? kCardClip : 0;
                // Audio is weighed after video and may replace its result. A file with both kinds
                // in the essence folder gives kCardClip plus the audio bit, in CONTENTS/AUDIO it
                // gives kCardAudio alone, and elsewhere just the audio bit.
                if (t & HDFNodeTypeAudio) {
                    r = card::endsWithIgnoringCase(parent, "/CONTENTS/AUDIO") ? kCardAudio : (r | HDFNodeTypeAudio);
                }
                (*handler)(r);
                return;
            }
            // The MXF probe saw neither video nor audio, so only a file in the proxy folder is
            // worth a second probe.
            if (!card::endsWithIgnoringCase(parent, "/CONTENTS/PROXY")) {
                (*handler)(0);
                return;
            }
            HDFAppleAVUtility::sharedInstance()->determineMediaPlaybackLevelOfItemAtURL(
                url, [handler](std::uint64_t level) { (*handler)((level & HDFNodeTypeVideo) ? kProxy : 0); });
        });
}

// Unlike determinePlaybackLevel, this does not check for a regular file first, and any non-zero
// MXF answer counts: the folder alone then decides between clip and audio.
void discoverNodeType(const fs::path& url, const std::string& essenceFolder,
                      HDFUtility::LevelHandler completionHandler) {
    if (!completionHandler) return;
    auto handler = std::make_shared<HDFUtility::LevelHandler>(std::move(completionHandler));
    HDFMXFUtility::sharedInstance()->discoverFormatNodeTypeOfItemAtURL(
        url, [url, essenceFolder, handler](std::uint64_t t) {
            const std::string path = card::upperASCII(url.string());
            const std::string name = card::upperASCII(url.filename().string());
            // Path and name are upper-cased before the search, so the folder passed in must be
            // upper case too or it can never match.
            const auto holds = [&](const std::string& folder) {
                return path.find("/CONTENTS/" + folder + "/" + name) != std::string::npos;
            };
            if (t != 0) {
                (*handler)(holds(essenceFolder) ? kCardClip : holds("AUDIO") ? kCardAudio : 0);
                return;
            }
            // A file the MXF probe does not know is typed by folder and extension together; an XML
            // file outside CONTENTS/CLIP, for example, ends up as 0.
            if (holds("CLIP") && endsWithAny(path, {".XML"})) {
                (*handler)(HDFNodeTypeClipMetadata);
            } else if (holds("ICON")) {
                (*handler)(endsWithAny(path, {".BMP", ".JPEG", ".JPG"}) ? kIcon : 0);
            } else if (holds("PROXY") && endsWithAny(path, {".MOV", ".MP4"})) {
                HDFAppleAVUtility::sharedInstance()->discoverFormatNodeTypeOfItemAtURL(
                    url, [handler](std::uint64_t type) { (*handler)((type & HDFNodeTypeVideo) ? kProxy : 0); });
            } else {
                (*handler)(0);
            }
        });
}

std::vector<fs::path> essenceFilesBeside(const fs::path& url, const std::string& essenceFolder) {
    std::vector<fs::path> files;
    const fs::path folder = url.parent_path();
    if (!card::equalIgnoringCase(card::extensionOf(url), "mxf") ||
        !card::equalIgnoringCase(folder.filename().string(), essenceFolder) ||
        !card::equalIgnoringCase(folder.parent_path().filename().string(), "contents")) {
        return files;
    }
    for (const auto& entry : card::listFolder(folder)) {
        if (card::equalIgnoringCase(card::extensionOf(entry), "mxf")) files.push_back(entry);
    }
    // A lone clip yields an empty list, so callers can read "not empty" as "there are several
    // volumes".
    if (files.size() < 2) files.clear();
    return files;
}

std::vector<fs::path> clipSidecars(const fs::path& url) {
    // Two levels up from CONTENTS/VIDEO/0001AB.MXF is CONTENTS, which is where the search for
    // files of that name starts.
    if (url.empty()) return {};
    return HDFUtility::sidecarURLsForMediaFile(url, url.parent_path().parent_path());
}

fs::path siblingFolder(const fs::path& url, const std::string& essenceFolder, const std::string& sibling) {
    return card::siblingOfTrailingFolder(url.parent_path(), "CONTENTS/" + essenceFolder, sibling)
        .value_or(url.parent_path());
}

fs::path cardRootOf(const fs::path& url, const std::string& essenceFolder) {
    // The sibling path itself is not used; the call only tests the folder ending. It is the same
    // test siblingFolder makes, so the XML folder chosen there lies within the root returned here.
    // For /card/CONTENTS/VIDEO/0001AB.MXF the root is /card.
    if (card::siblingOfTrailingFolder(url.parent_path(), "CONTENTS/" + essenceFolder, "CLIP")) {
        return url.parent_path().parent_path().parent_path();
    }
    return url.parent_path();
}

std::optional<fs::path> clipXMLFile(const fs::path& url, const std::string& essenceFolder) {
    if (url.empty()) return std::nullopt;
    const fs::path asNamed = siblingFolder(url, essenceFolder, "CLIP") / (card::baseNameOf(url) + ".xml");
    return card::existingCardItem(asNamed, url);
}

MetadataDictionary cardMetadata(const HDFUtility& utility, const fs::path& url,
                                const std::vector<std::string>& keysToLoad, const std::string& mediaFormat) {
    MetadataDictionary metadata = HDFMXFUtility::sharedInstance()->metadataDictionaryForFileAtURL(url, keysToLoad);
    // The fixed entries are written after the probe's, so they replace whatever it stored under
    // the same keys.
    metadata[cc::kHDFMediaMetadataMediaFormat] = MetadataValue::text(mediaFormat);
    metadata[cc::kHDFMediaMetadataManufacturer] = MetadataValue::text("Panasonic");
    metadata[cc::kHDFMediaConstantQuillonCorporation] = MetadataValue::text(cc::QLBMediaCorporationPanasonic);
    metadata[cc::kHDFMediaConstantQuillonFileContainer] = MetadataValue::text(cc::QLBMediaFileContainerMXF);
    metadata[cc::kHDFMediaConstantQuillonRecordingFormat] = MetadataValue::text(cc::QLBMediaRecordingFormatP2);
    utility.addExistingSidecarPathsToMetadata(metadata, url);
    return metadata;
}

}  // namespace mediorb::panasonic
