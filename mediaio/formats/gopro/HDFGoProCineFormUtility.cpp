/*
 * Recognises CineForm movies and supplies their metadata and poster images. Levels and track
 * checks all go through cineFormLevel, which narrows a file down by existence, extension, stream
 * and trial decode. Metadata and thumbnails come instead from a reader obtained from the CineForm
 * provider. The poster methods form a chain: the one without a width calls the one with a width,
 * which asks for TIFF data and turns it back into an image. Handlers of the poster methods are
 * called before the methods return, and that chain depends on it.
 */
#include "formats/gopro/HDFGoProCineFormUtility.hpp"

#include <algorithm>
#include <cmath>

#include "formats/base/HDFCardPaths.hpp"
#include "formats/base/HDFormat.hpp"
#include "formats/gopro/HDFCineFormProbe.hpp"
#include "mediorb/services/CineFormServices.hpp"
#include "outside/Crossconst/MakerValues.hpp"
#include "outside/Crossconst/MetadataKeys.hpp"
#include "outside/Crossconst/OptionKeys.hpp"
#include "outside/QuillonAVMediaFoundation/AVMFrameRate.hpp"
#include "outside/QuillonAVMediaFoundation/AVMImage.hpp"

namespace mediorb {

namespace fs = std::filesystem;
namespace cc = outside::Crossconst;
namespace avm = outside::QuillonAVMediaFoundation;
namespace svc = mediorb::services;

namespace {

// Stands for no width limit in the poster call without a maximum. As a double it is about 9.2e18,
// which no real image exceeds, so thumbnailTiff leaves the size alone.
constexpr std::uint64_t kLargestWidth = 9223372036854775807ULL;

// The error_code overloads keep file system errors from throwing; a failed lookup counts as no
// file. Folders are turned away, other existing entries pass.
bool isExistingFile(const fs::path& url) {
    std::error_code ec;
    return !url.empty() && fs::exists(url, ec) && !fs::is_directory(url, ec);
}

// A thumbnail wider than the maximum, scaled down to it; else the thumbnail itself.
std::optional<std::vector<std::uint8_t>> thumbnailTiff(const avm::AVMImageRef& image, std::uint64_t maximumWidth) {
    if (!image || !image->isValid()) return std::nullopt;
    const auto size = image->dimensions();
    // Written as a negated test so that a NaN size is turned away as well as zero and negative
    // ones. It also protects the division below.
    if (!(size.width > 0 && size.height > 0)) return std::nullopt;
    if (size.width > static_cast<double>(maximumWidth)) {
        const double scale = static_cast<double>(maximumWidth) / size.width;
        // A 4000 x 2250 image with a maximum of 640 gets scale 0.16 and becomes 640 x 360. The
        // floor of 1 matters for extreme shapes: 4000 x 2 would give a height of 0.32, which
        // rounds to 0.
        const avm::AVMSize scaled{std::max(1.0, std::round(size.width * scale)), std::max(1.0, std::round(size.height * scale))};
        // If resizing, conversion or TIFF encoding fails, control falls through to the unscaled
        // image, so the result can be wider than the maximum.
        if (auto resized = avm::AVMImage::lanczos3ResizedImageFromImage(image, scaled)) {
            if (auto converted = avm::AVMImage::nsImageEquivalentForCIImage(resized)) {
                if (auto tiff = converted->tiffRepresentation()) return tiff;
            }
        }
    }
    if (auto own = image->nsImageEquivalent()) return own->tiffRepresentation();
    return std::nullopt;
}

}  // namespace

HDFGoProCineFormUtility::HDFGoProCineFormUtility() {
    setIdentity("GoPro CineForm", HDFPlaybackEngineFFmpeg, HDFManufacturerGoPro, 0);
}

std::shared_ptr<HDFGoProCineFormUtility> HDFGoProCineFormUtility::sharedInstance() {
    return sharedInstanceOf<HDFGoProCineFormUtility>();
}

// The checks run from cheap to costly, and the first that fails gives 0. The extension test keeps
// unrelated files from being opened at all, and the stream test keeps files without CineForm from
// being decoded.
std::uint64_t HDFGoProCineFormUtility::cineFormLevel(const fs::path& url) const {
    if (!isExistingFile(url)) return 0;
    const auto extensions = HDFCineFormProbe::validCineFormExtensions();
    const bool known = std::any_of(extensions.begin(), extensions.end(),
                                   [&](const std::string& ext) { return HDFCardPaths::hasExtension(url, ext); });
    if (!known || !HDFCineFormProbe::isCineformFileAtURL(url)) return 0;
    const auto dictionary = HDFCineFormProbe::cineformDecoderDictionaryForFileAtURL(url);
    if (!dictionary) return 0;
    // The two bits are set independently. A decoded frame plus audio gives 0x1 | 0x2 = 0x3, and
    // audio without a decodable frame gives 0x2 alone.
    std::uint64_t level = 0;
    if (dictionary->contains(cc::kAVMNativeVideoDimensionsValue)) level |= HDFNodeTypeVideo;
    if (dictionary->contains(cc::kAVMAudioFormatKey)) level |= HDFNodeTypeAudio;
    return level;
}

void HDFGoProCineFormUtility::determineMediaPlaybackLevelOfItemAtURL(const fs::path& url,
                                                                    LevelHandler completionHandler) const {
    // Without a handler the file is not probed. With one, the whole probe runs on the calling
    // thread and the handler is called before this returns.
    if (completionHandler) completionHandler(cineFormLevel(url));
}

void HDFGoProCineFormUtility::discoverFormatNodeTypeOfItemAtURL(const fs::path& url,
                                                               LevelHandler completionHandler) const {
    determineMediaPlaybackLevelOfItemAtURL(url, std::move(completionHandler));
}

MetadataDictionary HDFGoProCineFormUtility::metadataDictionaryForFileAtURL(const fs::path& url,
                                                                           const std::vector<std::string>&) const {
    // File system facts form the base, and the values set below replace entries under the same
    // keys. The list of requested keys is not consulted.
    MetadataDictionary metadata = fileSystemMetadataForFileAtURL(url);
    const auto reader = svc::CineFormServices::current()->mediaFileReaderWithMediaVolumeAtURL(url, {});
    // The cast gives null for a null reader as well as for a reader of another kind. Size, rate
    // and duration are then not added, while the fixed labels further down still are.
    if (const auto cineform = std::dynamic_pointer_cast<svc::CINMediaURLReader>(reader)) {
        // The block writes into the local dictionary by reference, so the reader has to call it
        // before this method returns.
        cineform->nativeWidthAndHeightWithBlock([&metadata](std::int64_t width, std::int64_t height) {
            // Only negative values are dropped here; a reported size of zero is stored. The same
            // size goes under two keys so that lookups by either one agree.
            if (width >= 0 && height >= 0) {
                const auto size = MetadataValue::size(static_cast<double>(width), static_cast<double>(height));
                metadata[cc::kAVMNativeVideoDimensionsValue] = size;
                metadata[cc::kHDFMediaMetadataDimensions] = size;
            }
        });
        const auto rate = cineform->videoFrameRate();
        // An invalid rate leaves the key absent, so a consumer can tell an unknown rate from a
        // real one. The duration below follows the same rule for zero and negative values.
        if (avm::AVMFramesPerSecondsIsValid(rate)) {
            metadata[cc::kHDFMediaMetadataFrameRate] =
                MetadataValue::unsignedInteger(avm::AVMFrameRate::progressiveVideoFrameRateFromFramesPerSeconds(rate));
        }
        if (const double duration = cineform->duration(); duration > 0.0) {
            metadata[cc::kHDFMediaMetadataDuration] = MetadataValue::real(duration);
        }
    }
    metadata[cc::kHDFMediaMetadataMediaFormat] = MetadataValue::text("CineForm");
    metadata[cc::kHDFMediaMetadataManufacturer] = MetadataValue::text("GoPro");
    metadata[cc::kHDFMediaConstantQuillonCorporation] = MetadataValue::text(cc::QLBMediaCorporationGoPro);
    metadata[cc::kHDFMediaConstantQuillonFileContainer] = MetadataValue::text(cc::QLBMediaFileContainerAVI);
    metadata[cc::kHDFMediaMetadataAdditionalMetadata] = MetadataValue::dictionary({});
    return metadata;
}

bool HDFGoProCineFormUtility::fileAtURLHasVideoTrack(const fs::path& url) const {
    // Each track check runs the full probe again, since no level is cached. A caller that wants
    // both answers does less work by asking for the level once and testing both bits.
    return HDFormat::nodeTypeConstitutesVideoEssence(cineFormLevel(url));
}

bool HDFGoProCineFormUtility::fileAtURLHasAudioTrack(const fs::path& url) const {
    return HDFormat::nodeTypeConstitutesAudioEssence(cineFormLevel(url));
}

std::optional<std::vector<MetadataDictionary>> HDFGoProCineFormUtility::trackDecodingInformationForMediaVolumeAtURL(
    const fs::path&) const {
    return std::nullopt;
}

void HDFGoProCineFormUtility::asynchronuslyCreatePosterImageTiffDataForVideoFileAtURL(
    const fs::path& url, const std::vector<double>& imageLocationPercentages, std::uint64_t maximumImageWidth,
    TiffDataHandler completionHandler) const {
    // Returning here avoids opening a reader and making thumbnails that nobody would receive.
    if (!completionHandler) return;
    std::vector<std::vector<std::uint8_t>> tiffs;
    const auto reader = svc::CineFormServices::current()->mediaFileReaderWithMediaVolumeAtURL(url, {});
    if (const auto cineform = std::dynamic_pointer_cast<svc::CINMediaURLReader>(reader)) {
        cineform->imageThumbnailsAtLocations(imageLocationPercentages,
                                             [&tiffs, maximumImageWidth](const svc::ImageRef& image, double, bool&) {
                                                 // Thumbnails that cannot be turned into TIFF data
                                                 // are skipped, so the result may be shorter than the
                                                 // list of locations. Three locations with one
                                                 // failure give two entries, and an index then no
                                                 // longer tells the location.
                                                 if (auto tiff = thumbnailTiff(image, maximumImageWidth)) {
                                                     tiffs.push_back(std::move(*tiff));
                                                 }
                                             });
    }
    // Also reached without a usable reader, in which case the handler gets an empty list.
    completionHandler(std::move(tiffs));
}

void HDFGoProCineFormUtility::asynchronuslyCreatePosterImageForVideoFileAtURL(const fs::path& url,
                                                                             std::uint64_t maximumImageWidth,
                                                                             ImageHandler completionHandler) const {
    if (!completionHandler) return;
    Image poster;
    // Asks for a single thumbnail at location 0.0. The lambda captures the local poster by
    // reference, which holds only because the TIFF method calls its handler before returning; if
    // that became truly asynchronous, the image would have to be owned by the lambda.
    asynchronuslyCreatePosterImageTiffDataForVideoFileAtURL(
        url, {0.0}, maximumImageWidth, [&poster](std::vector<std::vector<std::uint8_t>> tiffs) {
            for (const auto& tiff : tiffs) {
                // The assignment inside the condition is intended: the first data that decodes to
                // an image is kept and ends the loop.
                if ((poster = avm::AVMImage::imageFromData(tiff))) break;
            }
        });
    // Called once whatever happened; when no data decoded, the poster handed over is empty.
    completionHandler(std::move(poster));
}

void HDFGoProCineFormUtility::asynchronuslyCreatePosterImageForVideoFileAtURL(const fs::path& url,
                                                                             ImageHandler completionHandler) const {
    asynchronuslyCreatePosterImageForVideoFileAtURL(url, kLargestWidth, std::move(completionHandler));
}

}  // namespace mediorb
