/*
 * Treats a folder of still images as one clip: it decides whether the folder qualifies, lists its
 * frames, reads rate and timecode from an XML beside them, and makes posters. Both detection
 * methods end in reportSequenceLevel, which asks folderHoldsTwoFrames; in this class that is the
 * count in majorityGroup, which also picks the extension the frame listing keeps. Metadata and
 * posters start from that listing. Subclasses steer the flow through the virtual listing,
 * extension and rate methods, while steps behind isExactlyThisClass stay with this class. Nothing
 * is cached, and handlers are called before the method returns.
 */
#include "formats/sequences/HDFRawImageSequenceUtility.hpp"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdlib>
#include <typeinfo>

#include "formats/avchd/HDFCardPaths.hpp"
#include "formats/base/HDFCardPaths.hpp"
#include "formats/base/HDFFilePaths.hpp"
#include "formats/base/HDFormat.hpp"
#include "formats/sequences/HDFFolderListing.hpp"
#include "formats/sequences/HDFPosterRendering.hpp"
#include "outside/Crossconst/MakerValues.hpp"
#include "outside/Crossconst/MetadataKeys.hpp"
#include "outside/QuillonAVMediaFoundation/AVMFrameRate.hpp"
#include "outside/QuillonAVMediaFoundation/AVMImage.hpp"
#include "outside/QuillonAVMediaFoundation/AVMTimeCode.hpp"
#include "outside/QuillonAVMediaFoundation/AVMXmlUtility.hpp"

namespace mediorb {

namespace fs = std::filesystem;
namespace cc = outside::Crossconst;
namespace avm = outside::QuillonAVMediaFoundation;

namespace {

// A sequence needs more entries than this, and its extension at least this many frames.
constexpr std::size_t kMinimumSequenceEntries = 91;
// Up to 100 entries this floor decides; from 101 on the nine-tenths test is stricter, as 101
// entries already need 91 frames.
constexpr std::size_t kMinimumGroupFrames = 90;

// Callers take filename() or parent_path() of the result, and std::filesystem gives an empty
// filename() for "/clips/A001/" but "A001" for "/clips/A001".
fs::path withoutTrailingSeparator(const fs::path& path) { return HDFFolderListing::normalFolderText(path); }

// Inner blanks stay, so " 01:00:00:00\n" becomes "01:00:00:00". Text of blanks alone gives an
// empty string; past that test the second search must find a character too.
std::string trimmed(const std::string& text) {
    const auto first = text.find_first_not_of(" \t\r\n\f\v");
    if (first == std::string::npos) return {};
    const auto last = text.find_last_not_of(" \t\r\n\f\v");
    return text.substr(first, last - first + 1);
}

}  // namespace

HDFRawImageSequenceUtility::HDFRawImageSequenceUtility() {
    setIdentity("Raw Image Sequence", "Image Sequence", HDFPlaybackEngineNone, 0,
                HDFMediaFileFormatImageSequence);
}

std::shared_ptr<HDFRawImageSequenceUtility> HDFRawImageSequenceUtility::sharedInstance() {
    return sharedInstanceOf<HDFRawImageSequenceUtility>();
}

// typeid looks at the object's dynamic type, so this is false for a subclass even when the call
// comes from a method of this class. A dynamic_cast would be true for both.
bool HDFRawImageSequenceUtility::isExactlyThisClass() const {
    return typeid(*this) == typeid(HDFRawImageSequenceUtility);
}

// --- Frames ---

std::vector<std::string> HDFRawImageSequenceUtility::validImageFilesExtensions() const {
    return {"JPEG", "JPG", "PNG", "TIF", "TIFF"};
}

std::string HDFRawImageSequenceUtility::rawImageFileExtension() const {
    const auto extensions = validImageFilesExtensions();
    return extensions.empty() ? std::string() : extensions.front();
}

// Counts in one pass without keeping names. Each extension is its own group: 50 JPG and 50 JPEG
// files make two groups of 50, and neither wins.
std::optional<HDFRawImageSequenceUtility::MajorityGroup> HDFRawImageSequenceUtility::majorityGroup(
    const fs::path& folder) const {
    const auto extensions = validImageFilesExtensions();
    std::vector<std::size_t> counts(extensions.size(), 0);
    std::size_t entries = 0;
    HDFFolderListing::forEachEntry(folder, [&](const fs::path& entry) {
        if (HDFFolderListing::isAppleDouble(entry)) return true;
        // Counted before the extension is looked at, so a sidecar or a stray file also weighs
        // against the nine tenths.
        ++entries;
        const std::string_view ext = HDFFolderListing::extensionViewOf(entry);
        for (std::size_t i = 0; i < extensions.size(); ++i) {
            if (HDFCardPaths::equalIgnoringCase(ext, extensions[i])) {
                ++counts[i];
                // One entry adds to one group at most, even if a subclass were to list an
                // extension twice.
                break;
            }
        }
        return true;
    });
    // A folder of 91 entries goes on, one of 90 stops here.
    if (entries < kMinimumSequenceEntries) return std::nullopt;
    for (std::size_t i = 0; i < counts.size(); ++i) {
        // At least nine tenths of all entries; two groups cannot both reach that.
        if (counts[i] >= kMinimumGroupFrames && counts[i] * 10 >= entries * 9) return MajorityGroup{i, counts[i]};
    }
    return std::nullopt;
}

// Reads the folder twice: once to find the winning group, once to collect it. The limit is ignored
// because the frames come in folder order and are sorted afterwards; stopping early would keep
// arbitrary frames rather than the first by name.
std::optional<HDFRawImageSequenceUtility::FrameList> HDFRawImageSequenceUtility::orderedRawImageSequenceFilesAtURL(
    const fs::path& url, std::uint64_t) const {
    if (!HDFFolderListing::isFolder(url)) return std::nullopt;
    const auto winner = majorityGroup(url);
    if (!winner) return std::nullopt;
    // The winner is known by its index alone, so validImageFilesExtensions must give the same list
    // in the same order here as it did in majorityGroup.
    const auto extensions = validImageFilesExtensions();
    FrameList frames;
    frames.reserve(winner->count);
    HDFFolderListing::forEachEntry(url, [&](const fs::path& entry) {
        if (HDFFolderListing::isAppleDouble(entry)) return true;
        const std::string_view ext = HDFFolderListing::extensionViewOf(entry);
        // The entry's group is the first extension it matches.
        for (std::size_t i = 0; i < extensions.size(); ++i) {
            if (HDFCardPaths::equalIgnoringCase(ext, extensions[i])) {
                if (i == winner->groupIndex) frames.push_back(entry);
                break;
            }
        }
        return true;
    });
    // Callers rely on this order: front() is taken as the clip's first frame and poster positions
    // index into the list.
    std::sort(frames.begin(), frames.end(), HDFFolderListing::pathPrecedes);
    return frames;
}

// The call is virtual, so a subclass gets its own listing here. No folder and no winning extension
// both come out as an empty list.
HDFRawImageSequenceUtility::FrameList HDFRawImageSequenceUtility::orderedRawImageSequenceURLsAtURL(
    const fs::path& url) const {
    return orderedRawImageSequenceFilesAtURL(url, kNoLimit).value_or(FrameList{});
}

HDFRawImageSequenceUtility::FrameList HDFRawImageSequenceUtility::singleExtensionListing(const fs::path& url,
                                                                                       const std::string& extension,
                                                                                       std::uint64_t limit) {
    FrameList frames;
    // The zero test is needed because the callback adds an entry before it compares the size with
    // the limit; without it a limit of 0 could still return one frame.
    if (limit == 0 || !HDFFolderListing::isFolder(url)) return frames;
    HDFFolderListing::forEachEntry(url, [&](const fs::path& entry) {
        if (HDFFolderListing::isAppleDouble(entry)) return true;
        if (HDFCardPaths::equalIgnoringCase(HDFFolderListing::extensionViewOf(entry), extension)) frames.push_back(entry);
        // Returning false ends the walk, so a small limit spares reading the rest of a large
        // folder.
        return frames.size() < limit;
    });
    return frames;
}

// The separator goes first because parent_path() of "/clips/A001/" is "/clips/A001", not "/clips".
// A path that does not exist is handled like a file and gives its parent.
fs::path HDFRawImageSequenceUtility::clipFolderOfItem(const fs::path& url) {
    const fs::path item = withoutTrailingSeparator(url);
    return HDFFolderListing::isFolder(item) ? item : item.parent_path();
}

// --- Sidecar, rate, timecode ---

std::optional<fs::path> HDFRawImageSequenceUtility::metadataFilePathForVideoFile(const fs::path& folder) const {
    if (folder.empty()) return std::nullopt;
    const fs::path clip = withoutTrailingSeparator(folder);
    const std::string name = clip.filename().string();
    // A path such as "/" has no last name, and "." or ".." is not the folder's real name, so no
    // sidecar name can be built from them.
    if (name.empty() || name == "." || name == "..") return std::nullopt;
    // Cards written elsewhere spell the extension in either case.
    const auto found = HDFFilePaths::resolveCaseInsensitive(clip / (name + ".XML"));
    // A folder that happens to bear the sidecar's name does not count as one.
    if (!found || !HDFFolderListing::isFile(*found)) return std::nullopt;
    return found;
}

std::optional<fs::path> HDFRawImageSequenceUtility::metadataFileCorrespondingToVideoFile(const fs::path& url) const {
    return metadataFilePathForVideoFile(url);
}

std::optional<std::string> HDFRawImageSequenceUtility::sidecarTextForVideoFile(const fs::path& folder) const {
    const auto xml = metadataFilePathForVideoFile(folder);
    if (!xml) return std::nullopt;
    return card::readSidecarXML(*xml, xml->parent_path());
}

std::vector<fs::path> HDFRawImageSequenceUtility::sidecarURLsForMediaFile(const fs::path& url) const {
    if (auto xml = metadataFilePathForVideoFile(url)) return {*xml};
    return {};
}

// The second tag is tried only when the first is absent, not when its value is unusable. A tag
// that is present but unreadable gives 0 and does not fall back to the frames' own rate.
std::uint64_t HDFRawImageSequenceUtility::frameRateFromSidecarTags(const fs::path& url, const char* firstTag,
                                                                   const char* secondTag) const {
    if (const auto xml = sidecarTextForVideoFile(url)) {
        auto text = avm::AVMXmlUtility::findXmlTagInfoInText(firstTag, *xml);
        if (!text) text = avm::AVMXmlUtility::findXmlTagInfoInText(secondTag, *xml);
        if (text) {
            const std::string number = trimmed(*text);
            char* end = nullptr;
            const double x = std::strtod(number.c_str(), &end);
            // strtod stops at the first character it cannot use, so "25 fps" reads as 25, and end
            // stays at the start when there is no number. It also accepts "inf" and "nan", hence
            // the finite test; the upper bound keeps the cast below in range.
            if (end == number.c_str() || !std::isfinite(x) || x <= 0.0 || x > 1.0e9) return 0;
            // A rate written as 23.976 and one written as 23976 both mean 23976/1000; the
            // small addition keeps 23.976 x 1000 from truncating to 23975.
            const double thousandths = x < 1000.0 ? x * 1000.0 : x;
            // 25 becomes 25000 and 25000 stays as it is, both 25000/1000. The border is 1000,
            // which is read as thousandths and so means one frame per second. A rate under a
            // thousandth, such as 0.0005, truncates to 0 and counts as unknown.
            const auto frames = static_cast<std::uint64_t>(thousandths + 1.0e-6);
            if (frames == 0) return 0;
            return avm::AVMFrameRate::progressiveVideoFrameRateFromFramesPerSeconds(
                avm::AVMFramesPerSecondsMake(frames, 1000));
        }
    }
    // Reached without a readable sidecar or when it holds neither tag. The url may name a frame,
    // so the clip folder is worked out first.
    return frameRateCarriedByFrames(clipFolderOfItem(url));
}

std::uint64_t HDFRawImageSequenceUtility::frameRateCarriedByFrames(const fs::path&) const { return 0; }

// Turns a plain rate into the coded value the metadata uses. Zero, negative, non-finite and
// absurdly large rates are refused before the conversion, and 0 is the answer for them.
std::uint64_t HDFRawImageSequenceUtility::frameRateCodeForRate(double framesPerSecond) {
    if (!std::isfinite(framesPerSecond) || framesPerSecond <= 0.0 || framesPerSecond > 1.0e6) return 0;
    const auto fps = avm::AVMFrameRate::fpsForFloatingPointFrameRate(framesPerSecond);
    if (!avm::AVMFramesPerSecondsIsValid(fps)) return 0;
    return avm::AVMFrameRate::progressiveVideoFrameRateFromFramesPerSeconds(fps);
}

// frameRate is a coded value, not frames per second, so it is converted before any arithmetic.
// Entries that cannot be worked out are left as they were in the dictionary rather than set to
// zero.
void HDFRawImageSequenceUtility::addSequenceTiming(MetadataDictionary& metadata, std::size_t frameCount,
                                                   std::uint64_t frameRate, std::uint64_t bcdStartTimecode,
                                                   const std::optional<std::string>& textualTimecode) {
    if (frameCount > 0) metadata[cc::kHDFMediaMetadataTotalFrames] = MetadataValue::unsignedInteger(frameCount);
    const double perSecond = frameRate ? avm::AVMFrameRate::numericFrameRateForVideoFrameRate(frameRate) : 0.0;
    if (perSecond > 0.0) {
        metadata[cc::kHDFMediaMetadataFrameRate] = MetadataValue::unsignedInteger(frameRate);
        // 240 frames at 24 per second give 10.0 seconds.
        metadata[cc::kHDFMediaMetadataDuration] = MetadataValue::real(static_cast<double>(frameCount) / perSecond);
    }
    if (bcdStartTimecode == avm::kInvalidBCDTimecode) return;
    metadata[cc::kHDFMediaMetadataEncodedStartTimecode] = MetadataValue::unsignedInteger(bcdStartTimecode);
    // Text handed in by the caller wins over text derived from the BCD value.
    const auto text = textualTimecode ? textualTimecode : avm::AVMTimeCode::textualTimecodeFromBCDTimecode(bcdStartTimecode);
    if (text) metadata[cc::kHDFMediaMetadataTextualStartTimecode] = MetadataValue::text(*text);
    // The frame number depends on the rate: 01:00:00:00 is frame 86400 at 24 per second but 90000
    // at 25. Without a rate the timecode is still stored, only this number is left out.
    if (perSecond > 0.0) {
        if (const auto number = avm::AVMTimeCode::timecodeFrameNumberForBCDTimecode(bcdStartTimecode, frameRate)) {
            metadata[cc::kHDFMediaMetadataStartTCFrameNumber] = MetadataValue::unsignedInteger(*number);
        }
    }
}

std::uint64_t HDFRawImageSequenceUtility::videoFrameRateForFileAtURL(const fs::path& url) const {
    return frameRateFromSidecarTags(url, "<input_rate>", "<project_rate>");
}

// The timecode is converted at the rate from the virtual videoFrameRateForFileAtURL, which reads
// the sidecar again and may be 0 when the rate is unknown.
std::uint64_t HDFRawImageSequenceUtility::bcdStartTimecodeForVideoFileAtURL(const fs::path& url) const {
    const auto xml = sidecarTextForVideoFile(url);
    if (!xml) return avm::kInvalidBCDTimecode;
    const auto text = avm::AVMXmlUtility::findXmlTagInfoInText("<start_tc>", *xml);
    if (!text) return avm::kInvalidBCDTimecode;
    return avm::AVMTimeCode::bcdTimecodeFromTextualTimecode(trimmed(*text), videoFrameRateForFileAtURL(url));
}

MetadataDictionary HDFRawImageSequenceUtility::metadataDictionaryForFileAtURL(
    const fs::path& url, const std::vector<std::string>& keysToLoad) const {
    // The base class fills the dictionary first, so the format entries below replace whatever it
    // stored under the same keys. keysToLoad matters to that call alone; the additions here do not
    // consult it.
    MetadataDictionary metadata = HDFUtility::metadataDictionaryForFileAtURL(url, keysToLoad);
    metadata[cc::kHDFMediaMetadataMediaFormat] = MetadataValue::text("Image Sequence");
    metadata[cc::kHDFMediaConstantQuillonFileContainer] = MetadataValue::text(cc::QLBMediaFileContainerImageSequence);
    metadata[cc::kHDFMediaConstantQuillonRecordingFormat] = MetadataValue::text(cc::QLBMediaRecordingFormatRawVolume);
    addExistingSidecarPathsToMetadata(metadata, url);
    if (isExactlyThisClass()) {
        // A still frame carries its size but no rate: the rate and timecode are the sidecar's.
        const FrameList frames = orderedRawImageSequenceURLsAtURL(url);
        if (!frames.empty()) {
            // Only the first frame is decoded, and its size stands for the whole clip. If it
            // cannot be decoded the dimensions are missing, but the timing is still added.
            const auto image = avm::AVMImage::imageFromFileAtURL(frames.front());
            if (HDFPosterRendering::hasPositiveSize(image)) {
                const auto size = image->dimensions();
                metadata[cc::kHDFMediaMetadataDimensions] = MetadataValue::size(size.width, size.height);
            }
            addSequenceTiming(metadata, frames.size(), videoFrameRateForFileAtURL(url),
                              bcdStartTimecodeForVideoFileAtURL(url));
        }
    }
    return metadata;
}

// --- Detection ---

bool HDFRawImageSequenceUtility::folderHoldsTwoFrames(const fs::path& folder) const {
    // The majority rule needs the whole folder counted, but not its names kept.
    if (isExactlyThisClass()) return majorityGroup(folder).has_value();
    // Two frames settle the question, so a subclass listing that honours the limit can stop there.
    const auto frames = orderedRawImageSequenceFilesAtURL(folder, 2);
    return frames && frames->size() > 1;
}

// Calls the handler exactly once, with the level or 0, before returning. An empty handler leaves
// before the folder is read.
void HDFRawImageSequenceUtility::reportSequenceLevel(const fs::path& url, const LevelHandler& completionHandler) const {
    if (!completionHandler) return;
    // A frame file (or what does not exist) is never claimed, only a folder, which is its
    // own clip folder: one look at the item, as each look costs the depth of its path.
    if (!HDFFolderListing::isFolder(url)) {
        completionHandler(0);
        return;
    }
    completionHandler(folderHoldsTwoFrames(withoutTrailingSeparator(url))
                          ? (HDFNodeTypeSequenceFolder | HDFNodeTypeVideoEssence)
                          : 0);
}

void HDFRawImageSequenceUtility::determineMediaPlaybackLevelOfItemAtURL(const fs::path& url,
                                                                       LevelHandler completionHandler) const {
    reportSequenceLevel(url, completionHandler);
}

void HDFRawImageSequenceUtility::discoverFormatNodeTypeOfItemAtURL(const fs::path& url,
                                                                  LevelHandler completionHandler) const {
    reportSequenceLevel(url, completionHandler);
}

// --- Decoder utility ---

bool HDFRawImageSequenceUtility::fileAtURLHasVideoTrack(const fs::path& url) const {
    std::uint64_t level = 0;
    // The lambda writes to a local variable, so this works only because the handler runs before
    // the call returns. A subclass that overrides the detection must keep to that.
    determineMediaPlaybackLevelOfItemAtURL(url, [&level](std::uint64_t answer) { level = answer; });
    return HDFormat::nodeTypeConstitutesVideoEssence(level);
}

bool HDFRawImageSequenceUtility::fileAtURLHasAudioTrack(const fs::path&) const { return false; }

std::optional<std::vector<MetadataDictionary>> HDFRawImageSequenceUtility::trackDecodingInformationForMediaVolumeAtURL(
    const fs::path&) const {
    return std::nullopt;
}

// Lists the frames once and then decodes one per requested location, in the order given. A frame
// that yields no TIFF is skipped, so the result can be shorter than the request and positions need
// not match. For a subclass object this version hands over an empty list.
void HDFRawImageSequenceUtility::asynchronuslyCreatePosterImageTiffDataForVideoFileAtURL(
    const fs::path& url, const std::vector<double>& imageLocationPercentages, std::uint64_t maximumImageWidth,
    TiffDataHandler completionHandler) const {
    if (!completionHandler) return;
    std::vector<std::vector<std::uint8_t>> tiffs;
    if (isExactlyThisClass()) {
        const FrameList frames = orderedRawImageSequenceURLsAtURL(url);
        if (!frames.empty()) {
            for (const double fraction : imageLocationPercentages) {
                // With 100 frames, 0.5 picks index 50, and 1.0 gives 100, which is brought back to
                // 99. The count must be above 0, which the empty test ensures.
                const auto index = HDFPosterRendering::frameIndexForFraction(fraction, frames.size(), true);
                const auto image = HDFPosterRendering::scaledProportionallyToWidth(
                    avm::AVMImage::imageFromFileAtURL(frames[index]), maximumImageWidth);
                if (auto tiff = HDFPosterRendering::tiffOf(image)) tiffs.push_back(std::move(*tiff));
            }
        }
    }
    completionHandler(std::move(tiffs));
}

void HDFRawImageSequenceUtility::asynchronuslyCreatePosterImageForVideoFileAtURL(const fs::path& url,
                                                                                std::uint64_t maximumImageWidth,
                                                                                ImageHandler completionHandler) const {
    if (!completionHandler) return;
    Image poster;
    if (isExactlyThisClass()) {
        // This class ignores the limit of 1 and returns the full sorted list, so front() is the
        // first frame by name.
        const auto first = orderedRawImageSequenceFilesAtURL(url, 1);
        if (first && !first->empty()) {
            poster = HDFPosterRendering::scaledProportionallyToWidth(avm::AVMImage::imageFromFileAtURL(first->front()),
                                                                     maximumImageWidth);
        }
    }
    // Called even when no frame was found or decoded; the image is then empty.
    completionHandler(std::move(poster));
}

void HDFRawImageSequenceUtility::asynchronuslyCreatePosterImageForVideoFileAtURL(const fs::path& url,
                                                                                ImageHandler completionHandler) const {
    // No image reaches a width of kNoLimit, so nothing is scaled. The call is virtual, so a
    // subclass that replaces the version with a width serves this one too.
    asynchronuslyCreatePosterImageForVideoFileAtURL(url, kNoLimit, std::move(completionHandler));
}

// --- Listings no caller uses ---

std::optional<std::map<std::string, std::map<std::string, fs::path>>>
HDFRawImageSequenceUtility::rawImageSequenceGroupsAtDirectoryURL(const fs::path& url,
                                                                 const std::vector<std::string>& imageFilesExtensions) const {
    if (!HDFFolderListing::isFolder(url)) return std::nullopt;
    std::map<std::string, std::map<std::string, fs::path>> groups;
    HDFFolderListing::forEachEntry(url, [&](const fs::path& entry) {
        const std::string_view ext = HDFFolderListing::extensionViewOf(entry);
        const bool wanted = std::any_of(imageFilesExtensions.begin(), imageFilesExtensions.end(),
                                        [&](const std::string& e) { return HDFCardPaths::equalIgnoringCase(e, ext); });
        if (!wanted) return true;
        // Letters make the group, digits the frame; other characters (ASCII or not) are dropped.
        std::string letters;
        std::string digits;
        for (const char c : entry.stem().string()) {
            // std::isalpha and std::isdigit are undefined for negative values, which a plain char
            // can hold for non-ASCII bytes.
            const auto u = static_cast<unsigned char>(c);
            if (u < 0x80 && std::isalpha(u)) letters.push_back(c);
            if (u < 0x80 && std::isdigit(u)) digits.push_back(c);
        }
        // "A001_0012" goes to group "A" under "0010012". Keys are compared as text, so "1" and
        // "01" differ, and a later entry with the same letters and digits, such as a1.png after
        // a1.jpg, replaces the earlier one.
        groups[letters][digits] = entry;
        return true;
    });
    return groups;
}

std::vector<std::string> HDFRawImageSequenceUtility::orderedRawImageSequenceFilesAtURL(
    const fs::path& url, const std::string& imageFileExtension, std::uint64_t maximumFramesDesired) const {
    std::vector<std::string> names;
    if (maximumFramesDesired == 0 || !HDFFolderListing::isFolder(url)) return names;
    // For the folder "A001" the key is "A001_". It may stand anywhere in the name and must match
    // in case, while the extension may differ in case.
    const std::string key = withoutTrailingSeparator(url).filename().string() + "_";
    HDFFolderListing::forEachEntry(url, [&](const fs::path& entry) {
        const std::string name = entry.filename().string();
        if (name.find(key) != std::string::npos &&
            HDFCardPaths::equalIgnoringCase(HDFFolderListing::extensionOf(entry), imageFileExtension)) {
            names.push_back(name);
        }
        return names.size() < maximumFramesDesired;
    });
    return names;
}

std::vector<fs::path> HDFRawImageSequenceUtility::orderedRawImageSequenceFileURLsAtURL(
    const fs::path& url, const std::vector<std::string>& imageFileExtensions) const {
    std::vector<fs::path> files;
    if (!HDFFolderListing::isFolder(url)) return files;
    const std::string key = withoutTrailingSeparator(url).filename().string() + "_";
    HDFFolderListing::forEachEntry(url, [&](const fs::path& entry) {
        const std::string_view ext = HDFFolderListing::extensionViewOf(entry);
        // An empty extension list matches nothing, so the result is then empty.
        const bool wanted = std::any_of(imageFileExtensions.begin(), imageFileExtensions.end(),
                                        [&](const std::string& e) { return HDFCardPaths::equalIgnoringCase(e, ext); });
        if (wanted && entry.filename().string().find(key) != std::string::npos) files.push_back(entry);
        return true;
    });
    std::sort(files.begin(), files.end(), HDFFolderListing::pathPrecedes);
    return files;
}

}  // namespace mediorb
