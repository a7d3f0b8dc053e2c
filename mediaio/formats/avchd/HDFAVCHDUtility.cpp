/*
 * Recognises AVCHD streams, reads their metadata and start timecode, and finds the card files that
 * belong to them. Metadata starts from FFmpeg's dictionary; sidecars and format labels are added,
 * and a start timecode is read from the stream when FFmpeg gave none. The timecode steps go
 * through virtual methods, so a maker class can replace one reading and keep the rest of the flow.
 * The card lookups work from the folder layout around the stream and mostly ignore case, since the
 * names may be written either way.
 */
#include "formats/avchd/HDFAVCHDUtility.hpp"

#include "formats/avchd/HDFCardPaths.hpp"
#include "formats/base/HDFormat.hpp"
#include "formats/engines/HDFFFmpegUtility.hpp"
#include "outside/Crossconst/MakerValues.hpp"
#include "outside/Crossconst/MetadataKeys.hpp"
#include "outside/QuillonAVMediaFoundation/AVMTimeCode.hpp"
#include "outside/QuillonFFmpegToolbox/FFMBase.hpp"
#include "outside/QuillonFFmpegToolbox/FFMFormatContext.hpp"

namespace mediorb {

namespace fs = std::filesystem;
namespace cc = outside::Crossconst;
namespace avm = outside::QuillonAVMediaFoundation;
namespace ffm = outside::QuillonFFmpegToolbox;

namespace {

constexpr std::uint64_t kVideoFile = HDFNodeTypeVideo | HDFNodeTypeVideoEssence;

// A missing entry, a null value and a value marked unknown all count as not known, so each lets
// the stream's own reading fill the gap.
bool valueIsKnown(const MetadataValue* value) { return value != nullptr && !value->isNull() && !value->isUnknown(); }

}  // namespace

HDFAVCHDUtility::HDFAVCHDUtility() {
    setIdentity("AVCHD", HDFPlaybackEngineFFmpeg, 0, HDFMediaFileFormatAVCHD);
}

std::shared_ptr<HDFAVCHDUtility> HDFAVCHDUtility::sharedInstance() {
    return sharedInstanceOf<HDFAVCHDUtility>();
}

// Opens the file with FFmpeg and looks at the first video stream; later video streams have no say.
// A file that cannot be opened or has no video gives 0.
std::uint64_t HDFAVCHDUtility::streamProbeLevel(const fs::path& url) {
    if (!card::isRegularFile(url)) return 0;
    auto opened = ffm::FFMFormatContext::openURL(url);
    if (!opened) return 0;
    const AVStream* video = ffm::FFMBase::firstVideoStreamInContext((*opened)->context());
    if (video == nullptr) return 0;
    const std::uint32_t tag = video->codecpar->codec_tag;
    std::string fourCharacters;
    // FFmpeg keeps the first character of a tag in the lowest byte, so the bytes are taken from
    // the low end up: 0x564D4448 gives H, D, M, V.
    for (int shift = 0; shift < 32; shift += 8) fourCharacters.push_back(static_cast<char>((tag >> shift) & 0xFF));
    return card::equalIgnoringCase(fourCharacters, "HDMV") ? kVideoFile : 0;
}

void HDFAVCHDUtility::determineMediaPlaybackLevelOfItemAtURL(const fs::path& url,
                                                             LevelHandler completionHandler) const {
    // Without a handler the file is not opened at all.
    if (completionHandler) completionHandler(streamProbeLevel(url));
}

void HDFAVCHDUtility::discoverFormatNodeTypeOfItemAtURL(const fs::path& url, LevelHandler completionHandler) const {
    if (completionHandler) completionHandler(streamProbeLevel(url));
}

bool HDFAVCHDUtility::readsStartTimecodeOfFile(const fs::path& url) const {
    return card::containsIgnoringCase(card::extensionOf(url), "MTS");
}

std::uint64_t HDFAVCHDUtility::bcdStartTimecodeForVideoFileAtURL(const fs::path& url) const {
    if (!readsStartTimecodeOfFile(url)) return avm::kInvalidBCDTimecode;
    // Both the extension test and this reading are virtual, so a derived class can change which
    // files qualify, how they are read, or both.
    return bcdStartTimecodeFromMTSVideoFile(url);
}

std::optional<HDFMDPMTimecode> HDFAVCHDUtility::mdpmTimecodeFromMTSVideoFile(const fs::path& url) const {
    // Loads just the start of the file, up to the generic read length; a timecode message further
    // on is not found.
    const auto data = card::readPrefix(url, HDFMDPMTimecodeReader::kGenericReadLength);
    if (!data) return std::nullopt;
    return HDFMDPMTimecodeReader::genericReading(*data);
}

// Combines two sources: the digits come from the stream and the frame rate from FFmpeg. If either
// is missing the result is kInvalidBCDTimecode, since the frames could not be checked.
std::uint64_t HDFAVCHDUtility::bcdStartTimecodeFromMTSVideoFile(const fs::path& url) const {
    const auto timecode = mdpmTimecodeFromMTSVideoFile(url);
    if (!timecode) return avm::kInvalidBCDTimecode;
    // Any maker's layout: the frame rate, from FFmpeg, checks the frames field.
    const auto metadata = HDFFFmpegUtility::sharedInstance()->metadataDictionaryForFileAtURL(url, allMetadataKeys());
    const MetadataValue* rate = metadataEntry(metadata, cc::kHDFMediaMetadataFrameRate);
    const auto rateCode = rate ? rate->unsignedValue() : std::nullopt;
    if (!rateCode) return avm::kInvalidBCDTimecode;
    return avm::AVMTimeCode::bcdTimecodeFromTextualTimecode(timecode->textualTimecode(), *rateCode);
}

MetadataDictionary HDFAVCHDUtility::metadataDictionaryForFileAtURL(const fs::path& url,
                                                                   const std::vector<std::string>& keysToLoad) const {
    MetadataDictionary metadata = HDFFFmpegUtility::sharedInstance()->metadataDictionaryForFileAtURL(url, keysToLoad);
    const MetadataValue* noted = metadataEntry(metadata, cc::kHDFMediaMetadataTextualStartTimecode);
    // This flag and the rate are taken as plain values before the dictionary is changed, so the
    // code below does not depend on pointers into it.
    const bool startTimecodeKnown = valueIsKnown(noted);
    const MetadataValue* rateValue = metadataEntry(metadata, cc::kHDFMediaMetadataFrameRate);
    const std::optional<std::uint64_t> rate = rateValue ? rateValue->unsignedValue() : std::nullopt;

    addExistingSidecarPathsToMetadata(metadata, url);
    metadata[cc::kHDFMediaMetadataMediaFormat] = MetadataValue::text("AVCHD");
    // AVCHD is the card's recording format; the container stays what the file is.
    metadata[cc::kHDFMediaConstantQuillonRecordingFormat] = MetadataValue::text(cc::QLBMediaRecordingFormatAVCHD);

    if (!startTimecodeKnown) {
        // A virtual call: for a maker class, that maker's reading supplies the timecode here.
        const std::uint64_t bcd = bcdStartTimecodeForVideoFileAtURL(url);
        if (avm::AVMTimeCode::isValidBCDTimecode(bcd)) {
            // The drop-frame flag of the timecode pack, where nothing else said.
            const MetadataValue* noted = metadataEntry(metadata, cc::kHDFMediaMetadataDropFrame);
            // A known drop-frame entry wins, even when it is false. Otherwise the stream is read
            // again for its flag, and the key is written just when the flag is set; a clear flag
            // leaves it as it was.
            bool dropFrame = valueIsKnown(noted) && noted->boolValue().value_or(false);
            if (!valueIsKnown(noted)) {
                if (auto timecode = mdpmTimecodeFromMTSVideoFile(url); timecode && timecode->dropFrame) {
                    metadata[cc::kHDFMediaMetadataDropFrame] = MetadataValue::boolean(true);
                    dropFrame = true;
                }
            }
            // The text form needs the frame rate. Without one the text is left out, but the
            // encoded value below is still stored.
            if (rate) {
                if (auto text = HDFormat::textualStartTimecode(bcd, *rate, dropFrame)) {
                    metadata[cc::kHDFMediaMetadataTextualStartTimecode] = MetadataValue::text(*text);
                }
            }
            metadata[cc::kHDFMediaMetadataEncodedStartTimecode] = MetadataValue::unsignedInteger(bcd);
        }
    }
    return metadata;
}

std::optional<fs::path> HDFAVCHDUtility::firstFileMatchingPattern(const std::string& pattern,
                                                                  const fs::path& directory) const {
    if (pattern.empty()) return std::nullopt;
    for (const auto& entry : card::listFolder(directory)) {
        // A case-sensitive substring test, not an exact match: the pattern 0001 would also accept
        // 00010.CPI. An empty pattern is refused above because it would match the first entry,
        // whatever its name.
        if (entry.filename().string().find(pattern) != std::string::npos) return directory / entry.filename();
    }
    return std::nullopt;
}

std::optional<fs::path> HDFAVCHDUtility::clipFileForAVCHDVideoFile(const fs::path& path) const {
    // Only a stream of a BDMV/STREAM folder has a CLIPINF folder beside it; any other
    // folder would be searched in place and could answer the stream itself.
    const auto folderAsNamed = card::siblingOfTrailingFolder(path.parent_path(), "BDMV/STREAM", "CLIPINF");
    if (!folderAsNamed) return std::nullopt;
    // The sibling path is built from names, so it is looked up on the card before use and must
    // turn out to be a folder. For BDMV/STREAM/00001.MTS that folder is BDMV/CLIPINF.
    const auto folder = card::existingCardItem(*folderAsNamed);
    if (!folder || !card::isFolder(*folder)) return std::nullopt;
    const auto found = firstFileMatchingPattern(card::baseNameOf(path), *folder);
    if (!found) return std::nullopt;
    return card::existingCardItem(*found, path);
}

std::optional<fs::path> HDFAVCHDUtility::metadataFileCorrespondingToVideoFile(const fs::path& url) const {
    if (url.empty()) return std::nullopt;
    return clipFileForAVCHDVideoFile(url);
}

std::vector<fs::path> HDFAVCHDUtility::orderedVolumeURLsForVideoFile(const fs::path& url) const {
    std::vector<fs::path> volumes;
    const fs::path folder = url.parent_path();
    if (!card::equalIgnoringCase(card::extensionOf(url), "mts") ||
        !card::equalIgnoringCase(folder.filename().string(), "STREAM")) {
        return volumes;
    }
    for (const auto& entry : card::listFolder(folder)) {
        if (card::equalIgnoringCase(card::extensionOf(entry), "mts")) volumes.push_back(entry);
    }
    // A lone stream is not reported as a volume of itself.
    if (volumes.size() < 2) volumes.clear();
    return volumes;
}

std::optional<std::vector<std::string>> HDFAVCHDUtility::volumeRootsList() const {
    return std::vector<std::string>{"/PRIVATE/"};
}

bool HDFAVCHDUtility::avfInfoFolderIsIntactForItemAtURL(const fs::path& url) const {
    // The positions of the upper-cased path are those of the path as written; the
    // folders are looked up from the latter, ignoring case.
    const std::string path = url.string();
    // For /card/PRIVATE/AVCHD/BDMV/STREAM/00001.MTS the part before the match is /card/PRIVATE, so
    // AVF_INFO is looked for there and then in /card.
    const std::size_t at = card::rfindIgnoringCase(path, "/AVCHD/");
    if (at == std::string::npos) return false;
    const fs::path before = fs::path(path.substr(0, at));
    std::optional<fs::path> avfInfo;
    for (const fs::path& candidate : {before, before.parent_path()}) {
        // An AVCHD folder at the root leaves an empty path; joining AVF_INFO to it would search
        // the working directory.
        if (candidate.empty()) continue;
        auto found = card::existingCardItem(candidate / "AVF_INFO");
        if (found && card::isFolder(*found)) {
            // The nearest AVF_INFO folder decides. If its files are incomplete, one a level higher
            // is not tried.
            avfInfo = std::move(found);
            break;
        }
    }
    if (!avfInfo) return false;
    for (const char* name : {"AVIN0001.BNP", "AVIN0001.INP", "AVIN0001.INT"}) {
        const auto file = card::existingCardItem(*avfInfo / name);
        if (!file || card::isFolder(*file)) return false;
    }
    return true;
}

bool HDFAVCHDUtility::fileLiesInVideoDirectory(const fs::path& url, const std::string& videoDirectorySuffix) {
    return card::isRegularFile(url) && card::endsWithIgnoringCase(url.parent_path().string(), videoDirectorySuffix);
}

bool HDFAVCHDUtility::canonMarkerExistsForItemAtURL(const fs::path& url) {
    const std::string parent = url.parent_path().string();
    const std::string upper = card::upperASCII(parent);
    // The closing slash means the stream must lie in a subfolder of AVCHD. For the parent
    // /card/PRIVATE/AVCHD/BDMV/STREAM the match is at 5, which leaves /card as the root for the
    // marker.
    const std::size_t at = upper.find("/PRIVATE/AVCHD/");
    if (at == std::string::npos) return false;
    return card::existingCardItem(fs::path(parent.substr(0, at)) / "PRIVATE/AVCHD/CANON").has_value();
}

std::uint64_t HDFAVCHDUtility::bcdOfReading(const std::optional<HDFMDPMTimecode>& timecode) {
    return timecode ? timecode->bcdTimecode() : avm::kInvalidBCDTimecode;
}

MetadataDictionary HDFAVCHDUtility::makerMetadataDictionary(const fs::path& url,
                                                            const std::vector<std::string>& keysToLoad,
                                                            const std::string& mediaFormat,
                                                            const std::string& manufacturer,
                                                            const std::string& corporation) const {
    // The class name turns off virtual dispatch. A maker's override that calls this helper would
    // otherwise be called again from here without end. The timecode calls inside stay virtual, so
    // the maker's reading is still used.
    MetadataDictionary metadata = HDFAVCHDUtility::metadataDictionaryForFileAtURL(url, keysToLoad);
    // Replaces the generic AVCHD label set by the call above, so the order of the two matters.
    metadata[cc::kHDFMediaMetadataMediaFormat] = MetadataValue::text(mediaFormat);
    metadata[cc::kHDFMediaMetadataManufacturer] = MetadataValue::text(manufacturer);
    metadata[cc::kHDFMediaConstantQuillonCorporation] = MetadataValue::text(corporation);
    metadata[cc::kHDFMediaConstantQuillonRecordingFormat] = MetadataValue::text(cc::QLBMediaRecordingFormatAVCHD);
    addExistingSidecarPathsToMetadata(metadata, url);
    return metadata;
}

std::vector<fs::path> HDFAVCHDUtility::bdmvSidecarURLsForMediaFile(const fs::path& url) const {
    if (url.empty()) return {};
    // Two steps up from BDMV/STREAM/00001.MTS is BDMV, the folder handed over as the place to
    // search.
    return HDFUtility::sidecarURLsForMediaFile(url, url.parent_path().parent_path());
}

}  // namespace mediorb
