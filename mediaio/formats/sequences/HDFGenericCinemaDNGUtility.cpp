/*
 * Treats a folder of DNG stills as one clip and answers for its sidecar, frame rate, audio,
 * metadata and posters. The frame listing feeds most answers: questions about the clip as a whole
 * ask for one frame, while metadata and poster strips need the full list for its length. Size and
 * maker come from the first frame, which stands for the clip. The poster methods call their
 * handler before they return, and the single poster is built from the TIFF data of the strip
 * method.
 */
#include "formats/sequences/HDFGenericCinemaDNGUtility.hpp"

#include "formats/base/HDFCardPaths.hpp"
#include "formats/base/HDFormat.hpp"
#include "formats/sequences/HDFFolderListing.hpp"
#include "formats/sequences/HDFFrameHeaders.hpp"
#include "formats/sequences/HDFPosterRendering.hpp"
#include "outside/Crossconst/MakerValues.hpp"
#include "outside/Crossconst/MetadataKeys.hpp"
#include "outside/QuillonAVMediaFoundation/AVMFrameRate.hpp"
#include "outside/QuillonAVMediaFoundation/AVMImage.hpp"

namespace mediorb {

namespace fs = std::filesystem;
namespace cc = outside::Crossconst;
namespace avm = outside::QuillonAVMediaFoundation;

HDFGenericCinemaDNGUtility::HDFGenericCinemaDNGUtility() {
    setIdentity("CinemaDNG", HDFPlaybackEngineNone, 0, HDFMediaFileFormatImageSequence);
}

std::shared_ptr<HDFGenericCinemaDNGUtility> HDFGenericCinemaDNGUtility::sharedInstance() {
    return sharedInstanceOf<HDFGenericCinemaDNGUtility>();
}

// The limit lets callers that need only the first frame ask for just that one.
std::optional<HDFRawImageSequenceUtility::FrameList> HDFGenericCinemaDNGUtility::orderedRawImageSequenceFilesAtURL(
    const fs::path& url, std::uint64_t limit) const {
    return singleExtensionListing(url, "DNG", limit);
}

void HDFGenericCinemaDNGUtility::enumerateXMLFilesForVolumeAtURL(const fs::path& url, const XMLBlock& block) const {
    if (!block || !HDFFolderListing::isFolder(url)) return;
    // Matches are gathered first and handed out after the walk, so the block never runs inside the
    // folder listing. Its stop flag ends the calls, not the walk.
    std::vector<fs::path> candidates;
    HDFFolderListing::forEachEntry(url, [&](const fs::path& entry) {
        if (!HDFFolderListing::isHidden(entry) &&
            HDFCardPaths::containsIgnoringCase(HDFFolderListing::extensionOf(entry), "xml")) {
            candidates.push_back(entry);
        }
        return true;
    });
    bool stop = false;
    for (const auto& candidate : candidates) {
        block(candidate, stop);
        if (stop) return;
    }
}

std::optional<fs::path> HDFGenericCinemaDNGUtility::metadataFilePathForVideoFile(const fs::path& folder) const {
    std::optional<fs::path> found;
    enumerateXMLFilesForVolumeAtURL(folder, [&found](const fs::path& xml, bool& stop) {
        // A folder with a name like "clip.xml" passes the extension test, so it is ruled out here;
        // leaving the flag unset moves on to the next candidate.
        if (HDFFolderListing::isFile(xml)) {
            found = xml;
            stop = true;
        }
    });
    return found;
}

std::uint64_t HDFGenericCinemaDNGUtility::videoFrameRateForFileAtURL(const fs::path& url) const {
    return frameRateFromSidecarTags(url, "<project_rate>", "<input_rate>");
}

// Answers 0 when there is no frame, no readable header or no usable rate tag.
std::uint64_t HDFGenericCinemaDNGUtility::frameRateCarriedByFrames(const fs::path& folder) const {
    const auto first = orderedRawImageSequenceFilesAtURL(folder, 1);
    if (!first || first->empty()) return 0;
    const auto facts = HDFFrameHeaders::cinemaDNGFactsOfFile(first->front());
    if (!facts || !facts->frameRate) return 0;
    // The second part is the rate's denominator: 24000/1001 means 24000 frames in 1001 seconds.
    // cinemaDNGFactsOfFile keeps only pairs above zero, so the casts to unsigned below cannot
    // wrap.
    const auto [frames, seconds] = *facts->frameRate;
    return avm::AVMFrameRate::progressiveVideoFrameRateFromFramesPerSeconds(
        avm::AVMFramesPerSecondsMake(static_cast<std::uint64_t>(frames), static_cast<std::uint64_t>(seconds)));
}

std::vector<fs::path> HDFGenericCinemaDNGUtility::associatedExternalAudioURLsForVideoFileAtURL(
    const fs::path& url) const {
    std::vector<fs::path> audio;
    std::error_code ec;
    if (url.empty() || !fs::exists(url, ec)) return audio;
    // The walk covers the folder clipFolderOfItem gives for the item, not the path passed in.
    HDFFolderListing::forEachEntry(clipFolderOfItem(url), [&audio](const fs::path& entry) {
        if (!HDFFolderListing::isAppleDouble(entry) && entry.filename().string().find(".wav") != std::string::npos) {
            audio.push_back(entry);
        }
        return true;
    });
    return audio;
}

MetadataDictionary HDFGenericCinemaDNGUtility::cinemaDNGMetadata(const fs::path& url,
                                                                 const std::vector<std::string>& keysToLoad) const {
    // The base dictionary comes first, so the CinemaDNG values set below replace any it holds
    // under the same keys.
    MetadataDictionary metadata = HDFRawImageSequenceUtility::metadataDictionaryForFileAtURL(url, keysToLoad);
    metadata[cc::kHDFMediaMetadataMediaFormat] = MetadataValue::text("CinemaDNG");
    metadata[cc::kHDFMediaConstantQuillonFileContainer] = MetadataValue::text(cc::QLBMediaFileContainerImageSequence);
    metadata[cc::kHDFMediaConstantQuillonRecordingFormat] = MetadataValue::text(cc::QLBMediaRecordingFormatRawVolume);
    MetadataList audio;
    for (const auto& wav : associatedExternalAudioURLsForVideoFileAtURL(url)) audio.push_back(MetadataValue::url(wav));
    // Set before the test for frames and even when the list is empty, so the key is present in
    // every result.
    metadata[cc::kHDFMediaMetadataExternalAudioURLs] = MetadataValue::list(std::move(audio));

    const FrameList frames = orderedRawImageSequenceURLsAtURL(url);
    // Without frames the dictionary keeps its identity and audio but gets no size, timing or maker
    // from here.
    if (frames.empty()) return metadata;
    // A first frame that cannot be decoded costs only the dimensions; timing and maker are still
    // filled in.
    const auto image = avm::AVMImage::imageFromFileAtURL(frames.front());
    if (HDFPosterRendering::hasPositiveSize(image)) {
        const auto size = image->dimensions();
        metadata[cc::kHDFMediaMetadataDimensions] = MetadataValue::size(size.width, size.height);
    }
    addSequenceTiming(metadata, frames.size(), videoFrameRateForFileAtURL(url), bcdStartTimecodeForVideoFileAtURL(url));
    // The camera that wrote the frames names itself in their Make tag.
    if (const auto facts = HDFFrameHeaders::cinemaDNGFactsOfFile(frames.front()); facts && !facts->make.empty()) {
        metadata[cc::kHDFMediaMetadataManufacturer] = MetadataValue::text(facts->make);
    }
    return metadata;
}

// The Panasonic subclass starts from the same cinemaDNGMetadata and then writes its own values
// over it, so a key added there shows up in both.
MetadataDictionary HDFGenericCinemaDNGUtility::metadataDictionaryForFileAtURL(
    const fs::path& url, const std::vector<std::string>& keysToLoad) const {
    return cinemaDNGMetadata(url, keysToLoad);
}

bool HDFGenericCinemaDNGUtility::fileAtURLHasVideoTrack(const fs::path& url) const {
    // The base test runs first, so a frame is decoded only for a folder that has passed it.
    // Matching names are not enough: the first frame must also give an image with a real size.
    if (!HDFRawImageSequenceUtility::fileAtURLHasVideoTrack(url)) return false;
    const auto first = orderedRawImageSequenceFilesAtURL(url, 1);
    return first && !first->empty() && HDFPosterRendering::hasPositiveSize(avm::AVMImage::imageFromFileAtURL(first->front()));
}

bool HDFGenericCinemaDNGUtility::fileAtURLHasAudioTrack(const fs::path& url) const {
    // WAV files alone do not count; a folder without a decodable first frame has no audio track
    // either.
    return fileAtURLHasVideoTrack(url) && !associatedExternalAudioURLsForVideoFileAtURL(url).empty();
}

// A frame that gives no TIFF is left out, so the result can be shorter than the list of fractions
// and its positions need not match them. With no frames the handler gets an empty list.
void HDFGenericCinemaDNGUtility::asynchronuslyCreatePosterImageTiffDataForVideoFileAtURL(
    const fs::path& url, const std::vector<double>& imageLocationPercentages, std::uint64_t maximumImageWidth,
    TiffDataHandler completionHandler) const {
    if (!completionHandler) return;
    std::vector<std::vector<std::uint8_t>> tiffs;
    const FrameList frames = orderedRawImageSequenceURLsAtURL(url);
    if (!frames.empty()) {
        for (const double fraction : imageLocationPercentages) {
            // The span is the last index, so among 101 frames a fraction of 0.5 picks frame 50 and
            // 1.0 picks frame 100.
            const auto index = HDFPosterRendering::frameIndexForFraction(fraction, frames.size(), false);
            const auto image = avm::AVMImage::imageFromFileAtURL(frames[index]);
            HDFPosterRendering::appendTiffWithinWidth(tiffs, image, maximumImageWidth);
        }
    }
    completionHandler(std::move(tiffs));
}

void HDFGenericCinemaDNGUtility::asynchronuslyCreatePosterImageForVideoFileAtURL(const fs::path& url,
                                                                                std::uint64_t maximumImageWidth,
                                                                                ImageHandler completionHandler) const {
    if (!completionHandler) return;
    const auto first = orderedRawImageSequenceFilesAtURL(url, 1);
    if (!first || first->empty()) {
        completionHandler(nullptr);
        return;
    }
    Image poster;
    // The class name in the call turns off virtual dispatch. The lambda writes to a local by
    // reference, which holds only because this version runs its handler before it returns; an
    // override that answered later would write to a dead variable.
    HDFGenericCinemaDNGUtility::asynchronuslyCreatePosterImageTiffDataForVideoFileAtURL(
        url, {0.0}, maximumImageWidth, [&poster](std::vector<std::vector<std::uint8_t>> tiffs) {
            if (!tiffs.empty()) poster = avm::AVMImage::imageFromData(tiffs.front());
        });
    completionHandler(std::move(poster));
}

// Passes kNoLimit as the width through a virtual call, so a subclass that overrides the version
// with a width changes this one too.
void HDFGenericCinemaDNGUtility::asynchronuslyCreatePosterImageForVideoFileAtURL(const fs::path& url,
                                                                                ImageHandler completionHandler) const {
    asynchronuslyCreatePosterImageForVideoFileAtURL(url, kNoLimit, std::move(completionHandler));
}

}  // namespace mediorb
