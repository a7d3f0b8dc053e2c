#include "formats/raw/mxf/HDFArriMXFUtility.hpp"

#include <algorithm>
#include <cmath>
#include <set>
#include <variant>

#include "formats/base/HDFormat.hpp"
#include "formats/engines/HDFAppleAVUtility.hpp"
#include "formats/engines/HDFFFmpegUtility.hpp"
#include "formats/mxf/EngineLevelWait.hpp"
#include "mediorb/services/ArriRawServices.hpp"
#include "outside/Crossconst/MakerValues.hpp"
#include "outside/Crossconst/MetadataKeys.hpp"
#include "outside/QuillonAVMediaFoundation/AVMImage.hpp"

namespace mediorb {

namespace fs = std::filesystem;
namespace cc = outside::Crossconst;
namespace avm = outside::QuillonAVMediaFoundation;
namespace svc = mediorb::services;

namespace {

// Where the single poster is taken: 2 % into the clip.
constexpr double kSinglePosterLocation = 0.02;

struct ArriReader {
    svc::MediaReaderRef media;                     // the reader, whose error says why nothing decoded
    std::shared_ptr<svc::ARRMxfMediaURLReader> own;  // its ARRI MXF operations
};

ArriReader arriReader(const fs::path& url) {
    if (url.empty()) return {};
    auto reader = svc::ArriRawServices::current()->mediaFileReaderWithMediaVolumeAtURL(
        svc::ArriRawServices::ReaderClass::ARRMxfMediaURLReader, url, avm::AVMOptions{});
    auto own = std::dynamic_pointer_cast<svc::ARRMxfMediaURLReader>(reader);
    if (!own) return {};
    return {std::move(reader), std::move(own)};
}

struct DecodedFrames {
    svc::ImagesByIndex images;
    std::optional<outside::foundation::Error> reason;  // set only when no frame decoded
};

// Frame p x (frameCount - 1) for every location p, decoded with the ARRI proxy settings;
// when none decodes, the reader's reason.
DecodedFrames decodeFramesAtLocations(const fs::path& url, const std::vector<double>& locations) {
    DecodedFrames decoded;
    const auto reader = arriReader(url);
    const std::uint64_t frameCount = reader.own ? reader.own->frameCount() : 0;
    std::set<std::uint64_t> indexes;
    if (frameCount > 0 && frameCount != svc::kUnknownCount) {
        for (double location : locations) {
            if (!std::isfinite(location)) continue;
            const float fraction = static_cast<float>(std::clamp(location, 0.0, 1.0));
            indexes.insert(static_cast<std::uint64_t>(fraction * static_cast<float>(frameCount - 1)));
        }
    }
    if (indexes.empty()) return decoded;
    // The reader calls back on this thread before it returns.
    reader.own->decodeRawFramesAtIndexes(indexes, svc::ArriRawServices::current()->defaultProxySettings(),
                                         [&](svc::ImagesByIndex images) {
                                             for (auto& [index, image] : images)
                                                 if (image) decoded.images.emplace(index, std::move(image));
                                         });
    if (decoded.images.empty()) decoded.reason = reader.media->error();
    return decoded;
}

// Header entries as metadata values: text, numbers and flags keep their kind; entries of
// other kinds have no metadata form and are left out.
std::optional<MetadataValue> metadataValue(const avm::AVMOptionValue& option) {
    const auto& storage = option.storage();
    if (const auto* text = std::get_if<std::string>(&storage)) return MetadataValue::text(*text);
    if (const auto* flag = std::get_if<bool>(&storage)) return MetadataValue::boolean(*flag);
    if (const auto* number = std::get_if<std::uint64_t>(&storage)) return MetadataValue::unsignedInteger(*number);
    if (const auto* number = std::get_if<std::int64_t>(&storage)) return MetadataValue::signedInteger(*number);
    if (const auto* number = std::get_if<double>(&storage)) return MetadataValue::real(*number);
    if (const auto* size = std::get_if<avm::AVMSize>(&storage)) return MetadataValue::size(size->width, size->height);
    return std::nullopt;
}

}  // namespace

HDFArriMXFUtility::HDFArriMXFUtility() {
    setIdentity("ARRI MXF", HDFPlaybackEngineNone, HDFManufacturerARRI, HDFMediaFileFormatMXF);
}

std::shared_ptr<HDFArriMXFUtility> HDFArriMXFUtility::sharedInstance() {
    return sharedInstanceOf<HDFArriMXFUtility>();
}

void HDFArriMXFUtility::determineMediaPlaybackLevelOfItemAtURL(const fs::path& url,
                                                               LevelHandler completionHandler) const {
    HDFArriMXFUtility::discoverFormatNodeTypeOfItemAtURL(url, std::move(completionHandler));
}

void HDFArriMXFUtility::discoverFormatNodeTypeOfItemAtURL(const fs::path& url, LevelHandler completionHandler) const {
    if (!completionHandler) return;
    if (url.empty() || !svc::ArriRawServices::current()->isAnArriMXFMediaFile(url)) return completionHandler(0);
    std::uint64_t nodeType = HDFNodeTypeVideo | HDFNodeTypeVideoEssence;
    // The audio bit says the file carries sound: the AVFoundation layer sees it, or the
    // container holds an audio stream (FFmpeg's level shows audio only for files without
    // video, so its streams are asked).
    const std::uint64_t avfLevel = mxf::playbackLevel(*HDFAppleAVUtility::sharedInstance(), url);
    if ((avfLevel & HDFNodeTypeAudio) != 0 || HDFFFmpegUtility::sharedInstance()->fileAtURLHasAudioTrack(url)) {
        nodeType |= HDFNodeTypeAudio;
    }
    completionHandler(nodeType);
}

MetadataDictionary HDFArriMXFUtility::metadataDictionaryForFileAtURL(const fs::path& url,
                                                                     const std::vector<std::string>& keysToLoad) const {
    MetadataDictionary metadata = HDFMXFUtility::metadataDictionaryForFileAtURL(url, keysToLoad);
    const auto reader = arriReader(url).own;
    if (!reader) return metadata;
    metadata[cc::kHDFMediaMetadataMediaFormat] = MetadataValue::text("MXF");
    metadata[cc::kHDFMediaMetadataManufacturer] = MetadataValue::text("ARRI");
    metadata[cc::kHDFMediaConstantQuillonCorporation] = MetadataValue::text(cc::QLBMediaCorporationArri);
    metadata[cc::kHDFMediaConstantQuillonFileContainer] = MetadataValue::text(cc::QLBMediaFileContainerMXF);
    const avm::AVMOptions header = reader->headerMetadata();
    for (const auto& key : header.keys()) {
        if (const auto* option = header.find(key)) {
            if (auto value = metadataValue(*option)) metadata.insert_or_assign(key, *value);
        }
    }
    const MetadataValue* bitRate = metadataEntry(metadata, cc::kHDFMediaMetadataVideoBitRate);
    const MetadataValue* size = metadataEntry(metadata, cc::kHDFMediaMetadataSize);
    const MetadataValue* duration = metadataEntry(metadata, cc::kHDFMediaMetadataDuration);
    if (!HDFormat::metadataValueIsTangible(bitRate) && HDFormat::metadataValueIsTangible(size) &&
        HDFormat::metadataValueIsTangible(duration)) {
        const auto bytes = size->doubleValue();
        const auto seconds = duration->doubleValue();
        if (bytes && seconds && *seconds > 0) {
            metadata[cc::kHDFMediaMetadataVideoBitRate] = MetadataValue::real(*bytes * 8 / *seconds);
        }
    }
    return metadata;
}

void HDFArriMXFUtility::asynchronuslyCreatePosterImageTiffDataForVideoFileAtURL(
    const fs::path& url, const std::vector<double>& imageLocationPercentages, std::uint64_t,
    TiffDataHandler completionHandler) const {
    if (!completionHandler) return;
    std::vector<std::vector<std::uint8_t>> tiffs;
    for (const auto& [index, image] : decodeFramesAtLocations(url, imageLocationPercentages).images) {
        if (auto tiff = image->tiffRepresentation()) tiffs.push_back(std::move(*tiff));
    }
    completionHandler(std::move(tiffs));
}

void HDFArriMXFUtility::asynchronuslyCreatePosterImageOrReasonForVideoFileAtURL(const fs::path& url, std::uint64_t,
                                                                               PosterHandler completionHandler) const {
    if (!completionHandler) return;
    auto decoded = decodeFramesAtLocations(url, {kSinglePosterLocation});
    Image poster;
    if (!decoded.images.empty()) {
        if (auto tiff = decoded.images.begin()->second->tiffRepresentation()) poster = avm::AVMImage::imageFromData(*tiff);
    }
    if (poster) decoded.reason.reset();
    completionHandler(std::move(poster), std::move(decoded.reason));
}

void HDFArriMXFUtility::asynchronuslyCreatePosterImageForVideoFileAtURL(const fs::path& url, std::uint64_t maximumImageWidth,
                                                                        ImageHandler completionHandler) const {
    if (!completionHandler) return;
    asynchronuslyCreatePosterImageOrReasonForVideoFileAtURL(url, maximumImageWidth, imageOnly(std::move(completionHandler)));
}

void HDFArriMXFUtility::asynchronuslyCreatePosterImageForVideoFileAtURL(const fs::path& url,
                                                                        ImageHandler completionHandler) const {
    asynchronuslyCreatePosterImageForVideoFileAtURL(url, static_cast<std::uint64_t>(INT64_MAX),
                                                    std::move(completionHandler));
}

std::optional<outside::foundation::Error> HDFArriMXFUtility::frameDecodeFailureForFileAtURL(const fs::path& url) const {
    // The reader answers on this thread before it returns.
    return decodeFramesAtLocations(url, {0.0}).reason;
}

bool HDFArriMXFUtility::fileAtURLHasVideoTrack(const fs::path& url) const {
    return !url.empty() && svc::ArriRawServices::current()->isAnArriMXFMediaFile(url);
}

bool HDFArriMXFUtility::fileAtURLHasAudioTrack(const fs::path& url) const {
    return (mxf::waitForLevel([&](LevelHandler handler) {
               HDFArriMXFUtility::discoverFormatNodeTypeOfItemAtURL(url, std::move(handler));
           }) &
            HDFNodeTypeAudio) != 0;
}

std::optional<std::vector<MetadataDictionary>> HDFArriMXFUtility::trackDecodingInformationForMediaVolumeAtURL(
    const fs::path&) const {
    return std::nullopt;
}

}  // namespace mediorb
