/*
 * Answers questions about a single Blackmagic RAW clip by asking the current reader service anew
 * in each call, with no state of its own between calls. Recognition goes through brawLevel, which
 * the level, video and audio answers share; metadata, sidecar and poster methods go to the service
 * without that check. The poster methods open a decode queue with its scale factor settled before
 * the first frame is decoded. Their handlers run on the calling thread, before the method returns.
 */
#include "formats/raw/braw/HDFBlackmagicRAWUtility.hpp"

#include "formats/base/HDFCardPaths.hpp"
#include "formats/base/HDFFilePaths.hpp"
#include "formats/base/HDFormat.hpp"
#include "formats/raw/arri/HDFVendorMetadata.hpp"
#include "formats/sequences/HDFFolderListing.hpp"
#include "formats/sequences/HDFPosterRendering.hpp"
#include "mediorb/services/BlackmagicRawServices.hpp"
#include "outside/Crossconst/MakerValues.hpp"
#include "outside/Crossconst/MetadataKeys.hpp"
#include "outside/Crossconst/OptionKeys.hpp"
#include "outside/QuillonAVMediaFoundation/AVMMediaFormat.hpp"

namespace mediorb {

namespace fs = std::filesystem;
namespace cc = outside::Crossconst;
namespace avm = outside::QuillonAVMediaFoundation;
namespace svc = mediorb::services;

namespace {


// Has to be called before frames are requested from the queue. If the queue reports no valid
// dimensions, its factor stays as it was, since there is no width to divide.
void applyScaleFactor(svc::BMDRawDecodeQueue& queue, std::uint64_t maximumWidth) {
    const auto dimensions = queue.decodedVideoDimensions();
    if (!avm::AVMMediaFormat::frameDimensionsAreValid(dimensions)) return;
    queue.setScaleFactor(HDFBlackmagicRAWUtility::scaleFactorForDecodedWidth(dimensions.width, maximumWidth));
}

// A count of zero or kUnknownCount falls back to frame 0; otherwise the unknown marker would be
// taken for a real clip length. With 240 frames, fraction 0.0 gives index 0 and 1.0 gives 239.
std::uint64_t frameIndexOf(double fraction, std::uint64_t total) {
    if (total == 0 || total == svc::kUnknownCount) return 0;
    return HDFPosterRendering::frameIndexForFraction(fraction, static_cast<std::size_t>(total), true);
}

}  // namespace

HDFBlackmagicRAWUtility::HDFBlackmagicRAWUtility() {
    setIdentity("Blackmagic RAW", HDFPlaybackEngineNone, HDFManufacturerBlackmagic, 0);
}

std::shared_ptr<HDFBlackmagicRAWUtility> HDFBlackmagicRAWUtility::sharedInstance() {
    return sharedInstanceOf<HDFBlackmagicRAWUtility>();
}

unsigned HDFBlackmagicRAWUtility::scaleFactorForDecodedWidth(double clipWidth, std::uint64_t maximumWidth) {
    const double wanted = static_cast<double>(maximumWidth);
    // Goes from the strongest reduction to the weakest, so the first hit is the largest factor
    // allowed. For a 6144 wide clip and a maximum of 1000, 8 gives 768 and fails, 4 gives 1536 and
    // is taken. An exact match passes too: a maximum of 768 gives 8.
    for (const unsigned factor : {8u, 4u, 2u}) {
        if (clipWidth / factor >= wanted) return factor;
    }
    // Even half size would fall short, as with 6144 against 4000, where 3072 is too narrow.
    return 1;
}

// The file and extension tests come first, so the reader is only asked about existing files named
// as clips.
std::uint64_t HDFBlackmagicRAWUtility::brawLevel(const fs::path& url) const {
    if (!HDFFolderListing::isFile(url) || !HDFCardPaths::hasExtension(url, "braw")) return 0;
    return svc::BlackmagicRawServices::current()->canLoadClipFileAtURL(url) ? std::uint64_t{HDFNodeTypeVideo} : 0;
}

// Gives the same answer as discoverFormatNodeTypeOfItemAtURL. With an empty handler the reader is
// not asked at all.
void HDFBlackmagicRAWUtility::determineMediaPlaybackLevelOfItemAtURL(const fs::path& url,
                                                                    LevelHandler completionHandler) const {
    if (completionHandler) completionHandler(brawLevel(url));
}

void HDFBlackmagicRAWUtility::discoverFormatNodeTypeOfItemAtURL(const fs::path& url,
                                                               LevelHandler completionHandler) const {
    if (completionHandler) completionHandler(brawLevel(url));
}

MetadataDictionary HDFBlackmagicRAWUtility::metadataDictionaryForFileAtURL(const fs::path& url,
                                                                           const std::vector<std::string>&) const {
    MetadataDictionary metadata = fileSystemMetadataForFileAtURL(url);
    // The reader's entries go in before the fixed ones below, so for a key in both, the fixed
    // value wins.
    HDFVendorMetadata::addOptions(metadata, svc::BlackmagicRawServices::current()->clipMetadataForRAWFileAtURL(url));
    metadata[cc::kHDFMediaMetadataMediaFormat] = MetadataValue::text(displayMask());
    metadata[cc::kHDFMediaMetadataManufacturer] = MetadataValue::text("Blackmagic");
    metadata[cc::kHDFMediaConstantQuillonCorporation] = MetadataValue::text(cc::QLBMediaCorporationBlackMagic);
    metadata[cc::kHDFMediaConstantQuillonFileContainer] = MetadataValue::text(cc::QLBMediaFileContainerBRAW);
    return metadata;
}

std::vector<fs::path> HDFBlackmagicRAWUtility::sidecarURLsForMediaFile(const fs::path& url) const {
    const auto sidecar = svc::BlackmagicRawServices::current()->sidecarURLForRAWFileAtURL(url);
    if (!sidecar) return {};
    // Only the file beside the clip counts, and never the clip itself.
    const fs::path named = sidecar->lexically_normal();
    // Both parents are compared in normalised form, so a clip given as /card/x/../A.braw still
    // matches a sidecar in /card. The normalising works on the text of the path alone and does not
    // follow links on disk.
    if (named.parent_path() != url.lexically_normal().parent_path() || HDFFilePaths::isSameFile(named, url) ||
        !HDFFolderListing::isFile(named)) {
        return {};
    }
    return {named};
}

bool HDFBlackmagicRAWUtility::fileAtURLHasVideoTrack(const fs::path& url) const {
    return HDFormat::nodeTypeConstitutesVideoEssence(brawLevel(url));
}

bool HDFBlackmagicRAWUtility::fileAtURLHasAudioTrack(const fs::path& url) const {
    // The level is tested first, so a file that is no clip gets no for an answer even if the
    // reader would report sound in it.
    return fileAtURLHasVideoTrack(url) && svc::BlackmagicRawServices::current()->clipFileAtURLHasAudio(url);
}

std::optional<std::vector<MetadataDictionary>> HDFBlackmagicRAWUtility::trackDecodingInformationForMediaVolumeAtURL(
    const fs::path&) const {
    // An engaged but empty list, which callers can tell apart from std::nullopt.
    return std::vector<MetadataDictionary>{};
}

void HDFBlackmagicRAWUtility::asynchronuslyCreatePosterImageTiffDataForVideoFileAtURL(
    const fs::path& url, const std::vector<double>& imageLocationPercentages, std::uint64_t maximumImageWidth,
    TiffDataHandler completionHandler) const {
    if (!completionHandler) return;
    std::vector<std::vector<std::uint8_t>> tiffs;
    if (const auto queue = svc::BlackmagicRawServices::current()->decodeQueueForRawFileAtURL(url)) {
        // One factor serves all requested frames. A 6144 wide clip asked for 1000 is decoded at
        // 1536 and then brought within 1000 when the TIFF is made.
        applyScaleFactor(*queue, maximumImageWidth);
        const std::uint64_t total = queue->totalClipFrames();
        std::vector<std::uint64_t> indexes;
        for (const double fraction : imageLocationPercentages) indexes.push_back(frameIndexOf(fraction, total));
        for (const auto index : indexes) {
            const auto image = queue->decodedFrameAtIndex(index);
            HDFPosterRendering::appendTiffWithinWidth(tiffs, image, maximumImageWidth);
        }
    }
    // Reached without a queue as well, so the handler then gets an empty list rather than no call.
    completionHandler(std::move(tiffs));
}

void HDFBlackmagicRAWUtility::asynchronuslyCreatePosterImageOrReasonForVideoFileAtURL(const fs::path& url,
                                                                                     std::uint64_t maximumImageWidth,
                                                                                     PosterHandler completionHandler) const {
    if (!completionHandler) return;
    Image poster;
    std::optional<outside::foundation::Error> reason;
    if (const auto queue = svc::BlackmagicRawServices::current()->decodeQueueForRawFileAtURL(url)) {
        applyScaleFactor(*queue, maximumImageWidth);
        poster = HDFPosterRendering::renderedWithinWidth(queue->decodedFrameAtIndex(0), maximumImageWidth);
        // Read straight after the failed attempt, because the queue only offers its last error.
        // When no queue could be opened, both poster and reason are empty.
        if (!poster) reason = queue->lastDecodeError();
    }
    completionHandler(std::move(poster), std::move(reason));
}

void HDFBlackmagicRAWUtility::asynchronuslyCreatePosterImageForVideoFileAtURL(const fs::path& url,
                                                                             std::uint64_t maximumImageWidth,
                                                                             ImageHandler completionHandler) const {
    // Tested before wrapping, so that no wrapper is built around an empty handler.
    if (!completionHandler) return;
    asynchronuslyCreatePosterImageOrReasonForVideoFileAtURL(url, maximumImageWidth, imageOnly(std::move(completionHandler)));
}

std::optional<outside::foundation::Error> HDFBlackmagicRAWUtility::frameDecodeFailureForFileAtURL(const fs::path& url) const {
    const auto queue = svc::BlackmagicRawServices::current()->decodeQueueForRawFileAtURL(url);
    // std::nullopt covers two cases, a frame that decoded and a clip for which no queue was
    // opened, so it does not prove that the clip can be decoded.
    if (!queue || queue->decodedFrameAtIndex(0)) return std::nullopt;
    return queue->lastDecodeError();
}

void HDFBlackmagicRAWUtility::asynchronuslyCreatePosterImageForVideoFileAtURL(const fs::path& url,
                                                                             ImageHandler completionHandler) const {
    if (!completionHandler) return;
    svc::AVMOptions options;
    // Here the factor goes in with the options that open the queue, instead of through
    // setScaleFactor, and ignores the clip's width: a 6144 wide clip comes out at 768.
    options.set(cc::kAVMScaleFactorKey, 8u);
    Image poster;
    if (const auto queue = svc::BlackmagicRawServices::current()->decodeQueueForRawFileAtURL(url, options)) {
        const auto image = queue->decodedFrameAtIndex(0);
        // An image without a positive size leaves the poster empty; the handler is still called.
        if (HDFPosterRendering::hasPositiveSize(image)) poster = image->nsImageEquivalent();
    }
    completionHandler(std::move(poster));
}

}  // namespace mediorb
