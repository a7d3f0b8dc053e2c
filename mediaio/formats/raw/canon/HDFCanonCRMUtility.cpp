/*
 * Recognises Canon RAW movies by name and reader, and supplies their metadata and posters through
 * the Canon reader service, looked up anew for each request. Both level questions and the video
 * answer rest on crmLevel, while sound is left to the Apple AV utility. Poster work is handed to
 * the global queue and the handler is called from there, so the answer may arrive after the method
 * has returned. Both image-only poster methods end up in the one that also gives a reason.
 */
#include "formats/raw/canon/HDFCanonCRMUtility.hpp"

#include "formats/base/HDFCardPaths.hpp"
#include "formats/base/HDFormat.hpp"
#include "formats/engines/HDFAppleAVUtility.hpp"
#include "formats/raw/arri/HDFVendorMetadata.hpp"
#include "formats/sequences/HDFFolderListing.hpp"
#include "formats/sequences/HDFPosterRendering.hpp"
#include "mediorb/services/CanonRawServices.hpp"
#include "outside/Crossconst/MakerValues.hpp"
#include "outside/Crossconst/MetadataKeys.hpp"
#include "outside/foundation/Executor.hpp"

namespace mediorb {

namespace fs = std::filesystem;
namespace cc = outside::Crossconst;
namespace svc = mediorb::services;

namespace {
// The largest signed 64-bit value, passed as the maximum width when the caller sets none, so that
// no real frame is too wide for it.
constexpr std::uint64_t kLargestWidth = 9223372036854775807ULL;
}  // namespace

HDFCanonCRMUtility::HDFCanonCRMUtility() {
    setIdentity("Canon Raw CRM", HDFPlaybackEngineQuickTime, HDFManufacturerCanon, HDFMediaFileFormatFile);
}

std::shared_ptr<HDFCanonCRMUtility> HDFCanonCRMUtility::sharedInstance() {
    return sharedInstanceOf<HDFCanonCRMUtility>();
}

std::uint64_t HDFCanonCRMUtility::crmLevel(const fs::path& url) const {
    if (!HDFFolderListing::isFile(url)) return 0;
    // No dot is needed before the letters: the reader is asked about any such name.
    const std::string name = HDFCardPaths::upperCased(url.filename().string());
    // The length is tested first because size() - 3 would wrap around for a shorter name and make
    // compare throw. "TAKECRM" and "B.crm" both pass.
    if (name.size() < 3 || name.compare(name.size() - 3, 3, "CRM") != 0) return 0;
    return svc::CanonRawServices::current()->canLoadCRMFileAtURL(url) ? std::uint64_t{HDFNodeTypeVideo} : 0;
}

// Gives the same answer as discoverFormatNodeTypeOfItemAtURL; an empty handler means that the file
// is not examined.
void HDFCanonCRMUtility::determineMediaPlaybackLevelOfItemAtURL(const fs::path& url, LevelHandler completionHandler) const {
    if (completionHandler) completionHandler(crmLevel(url));
}

void HDFCanonCRMUtility::discoverFormatNodeTypeOfItemAtURL(const fs::path& url, LevelHandler completionHandler) const {
    if (completionHandler) completionHandler(crmLevel(url));
}

MetadataDictionary HDFCanonCRMUtility::metadataDictionaryForFileAtURL(const fs::path& url,
                                                                      const std::vector<std::string>&) const {
    MetadataDictionary metadata = fileSystemMetadataForFileAtURL(url);
    // The reader may have nothing to tell about the file; the file system entries and the fixed
    // ones below are then still returned.
    if (const auto clip = svc::CanonRawServices::current()->metadataForCRMFileAtURL(url)) {
        HDFVendorMetadata::addOptions(metadata, *clip);
    }
    // Assigned after the reader's entries, so these values win for a key in both.
    metadata[cc::kHDFMediaMetadataMediaFormat] = MetadataValue::text(displayMask());
    metadata[cc::kHDFMediaMetadataManufacturer] = MetadataValue::text("Canon");
    metadata[cc::kHDFMediaConstantQuillonCorporation] = MetadataValue::text(cc::QLBMediaCorporationCanon);
    metadata[cc::kHDFMediaConstantQuillonRecordingFormat] = MetadataValue::text(cc::QLBMediaRecordingFormatRawVolume);
    return metadata;
}

std::vector<fs::path> HDFCanonCRMUtility::sidecarURLsForMediaFile(const fs::path&) const { return {}; }

bool HDFCanonCRMUtility::fileAtURLHasVideoTrack(const fs::path& url) const {
    return HDFormat::nodeTypeConstitutesVideoEssence(crmLevel(url));
}

bool HDFCanonCRMUtility::fileAtURLHasAudioTrack(const fs::path& url) const {
    static const auto apple = HDFAppleAVUtility::sharedInstance();
    // The answer is "no" if the Apple utility turns out not to be a decoder. Neither the name nor
    // the Canon reader is consulted here.
    const auto* decoder = dynamic_cast<const HDFDecoderUtility*>(apple.get());
    return decoder && decoder->fileAtURLHasAudioTrack(url);
}

std::optional<std::vector<MetadataDictionary>> HDFCanonCRMUtility::trackDecodingInformationForMediaVolumeAtURL(
    const fs::path&) const {
    // No list at all, as opposed to the empty list that the Blackmagic utility returns.
    return std::nullopt;
}

void HDFCanonCRMUtility::asynchronuslyCreatePosterImageTiffDataForVideoFileAtURL(
    const fs::path& url, const std::vector<double>& imageLocationPercentages, std::uint64_t maximumImageWidth,
    TiffDataHandler completionHandler) const {
    if (!completionHandler) return;
    // Everything is captured by value, because the caller's references may be gone when the block
    // runs. The utility itself is not captured, so the block does not depend on its lifetime.
    outside::foundation::globalQueue().async([url, imageLocationPercentages, maximumImageWidth,
                                              completionHandler = std::move(completionHandler)]() {
        std::vector<std::vector<std::uint8_t>> tiffs;
        // Held for the whole block, so the queue and the frame count come from the same service
        // even if the current one is replaced meanwhile.
        const auto services = svc::CanonRawServices::current();
        if (const auto queue = services->decodeQueueForCRMFileAtURL(url)) {
            const std::uint64_t total = services->totalFramesInCRMFileAtURL(url);
            for (const double fraction : imageLocationPercentages) {
                // An empty count falls back to frame 0. With 240 frames, 0.0 gives index 0 and 1.0
                // gives 239.
                const std::uint64_t index =
                    total == 0 ? 0 : HDFPosterRendering::frameIndexForFraction(fraction, static_cast<std::size_t>(total), true);
                const auto image = queue->decodedFrameAtIndex(index);
                HDFPosterRendering::appendTiffWithinWidth(tiffs, image, maximumImageWidth);
            }
        }
        completionHandler(std::move(tiffs));
    });
}

void HDFCanonCRMUtility::asynchronuslyCreatePosterImageOrReasonForVideoFileAtURL(const fs::path& url,
                                                                                std::uint64_t maximumImageWidth,
                                                                                PosterHandler completionHandler) const {
    if (!completionHandler) return;
    outside::foundation::globalQueue().async([url, maximumImageWidth, completionHandler = std::move(completionHandler)]() {
        Image poster;
        std::optional<outside::foundation::Error> reason;
        if (const auto queue = svc::CanonRawServices::current()->decodeQueueForCRMFileAtURL(url)) {
            poster = HDFPosterRendering::renderedWithinWidth(queue->decodedFrameAtIndex(0), maximumImageWidth);
            // Taken right after the attempt, as the queue only offers its last error. If no queue
            // was opened, the handler gets neither poster nor reason.
            if (!poster) reason = queue->lastDecodeError();
        }
        completionHandler(std::move(poster), std::move(reason));
    });
}

void HDFCanonCRMUtility::asynchronuslyCreatePosterImageForVideoFileAtURL(const fs::path& url,
                                                                        std::uint64_t maximumImageWidth,
                                                                        ImageHandler completionHandler) const {
    // Checked before the handler is wrapped, so no background work starts for an empty one.
    if (!completionHandler) return;
    asynchronuslyCreatePosterImageOrReasonForVideoFileAtURL(url, maximumImageWidth, imageOnly(std::move(completionHandler)));
}

// Decodes frame 0 on the calling thread, unlike the poster methods. std::nullopt means either that
// the frame decoded or that no queue could be opened.
std::optional<outside::foundation::Error> HDFCanonCRMUtility::frameDecodeFailureForFileAtURL(const fs::path& url) const {
    const auto queue = svc::CanonRawServices::current()->decodeQueueForCRMFileAtURL(url);
    if (!queue || queue->decodedFrameAtIndex(0)) return std::nullopt;
    return queue->lastDecodeError();
}

void HDFCanonCRMUtility::asynchronuslyCreatePosterImageForVideoFileAtURL(const fs::path& url,
                                                                        ImageHandler completionHandler) const {
    // An empty handler is passed on as it is; the overload called here turns it away.
    asynchronuslyCreatePosterImageForVideoFileAtURL(url, kLargestWidth, std::move(completionHandler));
}

}  // namespace mediorb
