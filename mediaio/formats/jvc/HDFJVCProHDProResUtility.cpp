/*
 * Recognises QuickTime clips on JVC ProHD cards and builds their metadata from two sources: what
 * the AVFoundation utility reports and what the clip's XML holds. The timecode and drop-frame
 * queries take the same path: find the XML from the movie's path, cut out its TimeCode tag, then
 * look at one attribute of it. A step that finds nothing ends the query with the invalid timecode
 * or with false. Volumes are the movies sharing a CLIP folder, and spans are chosen from those
 * volumes by name.
 */
#include "formats/jvc/HDFJVCProHDProResUtility.hpp"

#include <cctype>
#include <memory>

#include "formats/avchd/HDFCardPaths.hpp"
#include "formats/engines/HDFAppleAVUtility.hpp"
#include "outside/Crossconst/MakerValues.hpp"
#include "outside/Crossconst/MetadataKeys.hpp"
#include "outside/QuillonAVMediaFoundation/AVMTimeCode.hpp"
#include "outside/QuillonAVMediaFoundation/AVMXmlUtility.hpp"

namespace mediorb {

namespace fs = std::filesystem;
namespace cc = outside::Crossconst;
namespace avm = outside::QuillonAVMediaFoundation;

namespace {

// The opening TimeCode tag of the clip's XML in INFO, from "<" to ">"; read only where
// it stays on the card (the folder holding PRIVATE/JVC/CQAV/CLIP).
std::optional<std::string> timeCodeTag(const fs::path& url, const fs::path& xml) {
    const auto text = card::readSidecarXML(xml, card::cardRootOfFile(url, {"PRIVATE/JVC/CQAV/CLIP"}));
    if (!text) return std::nullopt;
    return avm::AVMXmlUtility::findXmlTagInfoInText("<TimeCode startTc=\"", *text, "startTc=\"");
}

}  // namespace

HDFJVCProHDProResUtility::HDFJVCProHDProResUtility() {
    setIdentity("JVC QuickTime Utility", "JVC ProHD", HDFPlaybackEngineAVFoundation, HDFManufacturerJVC,
                HDFMediaFileFormatFile);
}

std::shared_ptr<HDFJVCProHDProResUtility> HDFJVCProHDProResUtility::sharedInstance() {
    return sharedInstanceOf<HDFJVCProHDProResUtility>();
}

void HDFJVCProHDProResUtility::determineMediaPlaybackLevelOfItemAtURL(const fs::path& url,
                                                                      LevelHandler completionHandler) const {
    if (!completionHandler) return;
    // Passing the file's own name asks for the file right after the folders: CLIP/A.MOV passes,
    // CLIP/SUB/A.MOV does not. The extension plays no part here.
    if (!card::isRegularFile(url) || !pathHoldsCardFolder(url, "PRIVATE/JVC/CQAV/CLIP", url.filename().string())) {
        completionHandler(0);
        return;
    }
    // The handler moves into the lambda because the answer may come after this method has
    // returned. The engine's level is turned into a card clip's level on the way, which is 0 when
    // the engine saw no video.
    HDFAppleAVUtility::sharedInstance()->determineMediaPlaybackLevelOfItemAtURL(
        url, [handler = std::move(completionHandler)](std::uint64_t level) { handler(cardClipLevel(level)); });
}

std::optional<fs::path> HDFJVCProHDProResUtility::metadataFileCorrespondingToVideoFile(const fs::path& url) const {
    // Only the clip's own CLIP folder becomes INFO; folders higher up keep their names.
    const auto info = card::siblingOfTrailingFolder(url.parent_path(), "CLIP", "INFO");
    if (url.empty() || !info) return std::nullopt;
    std::string name = url.filename().string();
    // The last ".MOV" is the one replaced, in any case, so "A001.mov" becomes "A001.XML". A name
    // without it stays as it is and is looked up in INFO, so the movie in CLIP is not taken for
    // its own XML.
    if (const std::size_t at = card::rfindIgnoringCase(name, ".MOV"); at != std::string::npos) {
        name.replace(at, 4, ".XML");
    }
    // The name built above may differ in case from the file on the card, so the path handed on is
    // the one found there.
    return card::existingCardItem(*info / name, url);
}

// Each kind of character is trimmed once, letters before blanks. "T 01000000" therefore loses the
// "T" and then the blank and is accepted, while " T01000000" loses only the blank, keeps nine
// characters and is refused.
std::uint64_t HDFJVCProHDProResUtility::bcdTimecodeFromStartTcValue(const std::string& value) {
    std::string_view text(value);
    const auto trim = [&](auto isTrimmed) {
        while (!text.empty() && isTrimmed(static_cast<unsigned char>(text.front()))) text.remove_prefix(1);
        while (!text.empty() && isTrimmed(static_cast<unsigned char>(text.back()))) text.remove_suffix(1);
    };
    trim([](unsigned char c) { return std::isalpha(c) != 0; });
    trim([](unsigned char c) { return std::isspace(c) != 0; });
    // The length and digit checks must come before the fields are read: field(6) reads text[7],
    // and subtracting '0' gives a digit's value only for digits.
    if (text.size() != 8) return avm::kInvalidBCDTimecode;
    for (char c : text) {
        if (!std::isdigit(static_cast<unsigned char>(c))) return avm::kInvalidBCDTimecode;
    }
    // Two digits make one number: "23595929" gives 23, 59, 59 and 29. Whether the hours are in
    // range is left to AVMTimeCode, which refuses 25.
    const auto field = [&](std::size_t at) { return static_cast<unsigned>((text[at] - '0') * 10 + (text[at + 1] - '0')); };
    return avm::AVMTimeCode::bcdTimecodeFromHours(field(0), field(2), field(4), field(6));
}

std::uint64_t HDFJVCProHDProResUtility::bcdStartTimecodeForVideoFileAtURL(const fs::path& url) const {
    const auto xml = metadataFileCorrespondingToVideoFile(url);
    if (!xml) return avm::kInvalidBCDTimecode;
    const auto tag = timeCodeTag(url, *xml);
    if (!tag) return avm::kInvalidBCDTimecode;
    const auto value = avm::AVMXmlUtility::stripValueFromInfo(*tag, "startTc=");
    if (!value) return avm::kInvalidBCDTimecode;
    return bcdTimecodeFromStartTcValue(*value);
}

bool HDFJVCProHDProResUtility::videoFileIsDropFrame(const fs::path& url) const {
    const auto xml = metadataFileCorrespondingToVideoFile(url);
    if (!xml) return false;
    const auto tag = timeCodeTag(url, *xml);
    // The attribute is matched as text, so "TRUE" counts as well. False can also mean that there
    // is no XML or no tag, not just that the clip is non-drop.
    return tag && card::containsIgnoringCase(*tag, "dropFrame=\"true\"");
}

MetadataDictionary HDFJVCProHDProResUtility::metadataDictionaryForFileAtURL(
    const fs::path& url, const std::vector<std::string>& keysToLoad) const {
    const std::uint64_t bcd = bcdStartTimecodeForVideoFileAtURL(url);
    // The engine's entries come first so that the ones below can replace them. keysToLoad limits
    // only what the engine is asked for; the entries added here do not depend on it.
    MetadataDictionary metadata = std::make_shared<HDFAppleAVUtility>()->metadataDictionaryForFileAtURL(url, keysToLoad);
    // A valid timecode from the clip XML takes precedence over the engine's. An invalid one writes
    // nothing, so whatever the engine found stays.
    if (avm::AVMTimeCode::isValidBCDTimecode(bcd)) {
        metadata[cc::kHDFMediaMetadataEncodedStartTimecode] = MetadataValue::unsignedInteger(bcd);
        if (auto text = avm::AVMTimeCode::textualTimecodeFromBCDTimecode(bcd)) {
            metadata[cc::kHDFMediaMetadataTextualStartTimecode] = MetadataValue::text(*text);
        }
    }
    const MetadataValue* dropFrame = metadataEntry(metadata, cc::kHDFMediaMetadataDropFrame);
    // Drop frame goes the other way round: the engine's answer stands, and the XML is asked only
    // when that answer is missing or unknown. The pointer leads into metadata, so it is not used
    // again once the entry has been written.
    if (dropFrame == nullptr || dropFrame->isUnknown()) {
        metadata[cc::kHDFMediaMetadataDropFrame] = MetadataValue::boolean(videoFileIsDropFrame(url));
    }
    metadata[cc::kHDFMediaMetadataMediaFormat] = MetadataValue::text("QuickTime");
    metadata[cc::kHDFMediaMetadataManufacturer] = MetadataValue::text("JVC");
    metadata[cc::kHDFMediaConstantQuillonCorporation] = MetadataValue::text(cc::QLBMediaCorporationJVC);
    addExistingSidecarPathsToMetadata(metadata, url);
    return metadata;
}

std::vector<fs::path> HDFJVCProHDProResUtility::sidecarURLsForMediaFile(const fs::path& url) const {
    if (url.empty()) return {};
    // Two levels up from the movie is CQAV, so the search reaches INFO as well as CLIP.
    return HDFUtility::sidecarURLsForMediaFile(url, url.parent_path().parent_path());
}

std::vector<fs::path> HDFJVCProHDProResUtility::orderedVolumeURLsForVideoFile(const fs::path& url) const {
    std::vector<fs::path> movies;
    const fs::path folder = url.parent_path();
    // Only the two nearest folders are compared, so PRIVATE/JVC above them is not required, unlike
    // in the level check.
    if (url.empty() || !card::equalIgnoringCase(folder.filename().string(), "clip") ||
        !card::equalIgnoringCase(folder.parent_path().filename().string(), "cqav")) {
        return movies;
    }
    for (const auto& entry : card::listFolder(folder)) {
        if (card::equalIgnoringCase(card::extensionOf(entry), "mov")) movies.push_back(entry);
    }
    // A movie alone in its folder has no partners, and that is reported as an empty list, not as a
    // list of one.
    if (movies.size() < 2) movies.clear();
    return movies;
}

std::vector<fs::path> HDFJVCProHDProResUtility::orderedSpanURLsForVideoFile(const fs::path& url) const {
    std::vector<fs::path> spans;
    const auto volumes = orderedVolumeURLsForVideoFile(url);
    const std::string base = card::baseNameOf(url);
    const std::size_t underscore = base.find('_');
    if (volumes.size() < 2 || underscore == std::string::npos) return spans;
    // The recording's key: the name up to and with its first underscore.
    const std::string key = base.substr(0, underscore + 1);
    for (const auto& volume : volumes) {
        // rfind with position 0 tries only the start of the name, which makes it a prefix test;
        // here case matters.
        if (volume.filename().string().rfind(key, 0) == 0) spans.push_back(volume);
    }
    if (spans.size() < 2) spans.clear();
    return spans;
}

std::optional<std::vector<std::string>> HDFJVCProHDProResUtility::volumeRootsList() const {
    return std::vector<std::string>{"/PRIVATE/JVC/CQAV/CLIP/"};
}

}  // namespace mediorb
