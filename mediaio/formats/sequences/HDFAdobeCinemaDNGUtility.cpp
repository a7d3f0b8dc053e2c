#include "formats/sequences/HDFAdobeCinemaDNGUtility.hpp"

#include <chrono>
#include <future>

#include "formats/base/HDFCardPaths.hpp"
#include "formats/engines/HDFAppleAVUtility.hpp"
#include "formats/sequences/HDFFrameHeaders.hpp"
#include "formats/sequences/HDFPosterRendering.hpp"
#include "mediorb/services/CinemaDngServices.hpp"
#include "outside/Crossconst/MakerValues.hpp"
#include "outside/Crossconst/MetadataKeys.hpp"

namespace mediorb {

namespace fs = std::filesystem;
namespace cc = outside::Crossconst;
namespace svc = mediorb::services;

namespace {

// The AVFoundation utility's poster answer is waited for this long at most.
constexpr auto kPosterWait = std::chrono::seconds(60);

const HDFDecoderUtility* appleAVDecoder() {
    static const auto apple = HDFAppleAVUtility::sharedInstance();
    return dynamic_cast<const HDFDecoderUtility*>(apple.get());
}

std::vector<fs::path> volumeFrames(const fs::path& url, std::uint64_t limit) {
    const auto volume = svc::CinemaDngServices::current()->volumeForURL(url, limit);
    return volume ? volume->orderedFrameURLs() : std::vector<fs::path>{};
}

}  // namespace

HDFAdobeCinemaDNGUtility::HDFAdobeCinemaDNGUtility() {
    setIdentity("Adobe CinemaDNG", HDFPlaybackEngineNone, HDFManufacturerAdobe, HDFMediaFileFormatImageSequence);
}

std::shared_ptr<HDFAdobeCinemaDNGUtility> HDFAdobeCinemaDNGUtility::sharedInstance() {
    return sharedInstanceOf<HDFAdobeCinemaDNGUtility>();
}

void HDFAdobeCinemaDNGUtility::determineMediaPlaybackLevelOfItemAtURL(const fs::path& url,
                                                                     LevelHandler completionHandler) const {
    if (!completionHandler) return;
    std::uint64_t level = 0;
    HDFGenericCinemaDNGUtility::determineMediaPlaybackLevelOfItemAtURL(url, [&level](std::uint64_t l) { level = l; });
    const bool playable = (level & (HDFNodeTypeVideo | HDFNodeTypeVideoEssence)) != 0 &&
                          svc::CinemaDngServices::current()->frameURLCanBeRead(url);
    if (!playable) return completionHandler(0);
    const auto first = orderedRawImageSequenceFilesAtURL(clipFolderOfItem(url), 1);
    const auto facts = first && !first->empty() ? HDFFrameHeaders::cinemaDNGFactsOfFile(first->front()) : std::nullopt;
    completionHandler(claimsFramesMadeBy(facts ? facts->make : std::string()) ? level : 0);
}

bool HDFAdobeCinemaDNGUtility::claimsFramesMadeBy(const std::string& make) const { return !makeIsBlackmagic(make); }

bool HDFAdobeCinemaDNGUtility::makeIsBlackmagic(const std::string& make) {
    return HDFCardPaths::hasPrefixIgnoringCase(make, "Blackmagic");
}

bool HDFAdobeCinemaDNGUtility::fileAtURLHasVideoTrack(const fs::path& url) const {
    if (!HDFGenericCinemaDNGUtility::fileAtURLHasVideoTrack(url)) return false;
    const auto first = orderedRawImageSequenceFilesAtURL(url, 1);
    return first && !first->empty() && svc::CinemaDngServices::current()->frameURLCanBeRead(first->front());
}

std::vector<fs::path> HDFAdobeCinemaDNGUtility::associatedExternalAudioURLsForVideoFileAtURL(const fs::path& url) const {
    return HDFGenericCinemaDNGUtility::associatedExternalAudioURLsForVideoFileAtURL(url);
}

std::vector<fs::path> HDFAdobeCinemaDNGUtility::sidecarURLsForMediaFile(const fs::path& url) const {
    std::vector<fs::path> sidecars = associatedExternalAudioURLsForVideoFileAtURL(url);
    if (auto xml = metadataFilePathForVideoFile(url)) sidecars.push_back(*xml);
    return sidecars;
}

MetadataDictionary HDFAdobeCinemaDNGUtility::metadataDictionaryForFileAtURL(
    const fs::path& url, const std::vector<std::string>& keysToLoad) const {
    const auto frames = volumeFrames(url, 1);
    MetadataDictionary metadata = cinemaDNGMetadata(url, keysToLoad);
    metadata[cc::kHDFMediaConstantQuillonCorporation] = MetadataValue::text(cc::QLBMediaCorporationAdobe);
    metadata[cc::kHDFMediaConstantQuillonFileContainer] = MetadataValue::text(cc::QLBMediaFileContainerImageSequence);
    metadata[cc::kHDFMediaConstantQuillonRecordingFormat] = MetadataValue::text(cc::QLBMediaRecordingFormatCinemaDNG);
    if (!frames.empty()) {
        if (const auto queue = svc::CinemaDngServices::current()->decodeQueue()) {
            if (const auto size = queue->frameSizeForDNGFrameAtURL(frames.front())) {
                metadata[cc::kHDFMediaMetadataDimensions] = MetadataValue::size(size->width, size->height);
            }
        }
    }
    addExistingSidecarPathsToMetadata(metadata, url);
    return metadata;
}

void HDFAdobeCinemaDNGUtility::asynchronuslyCreatePosterImageTiffDataForVideoFileAtURL(
    const fs::path& url, const std::vector<double>& imageLocationPercentages, std::uint64_t maximumImageWidth,
    TiffDataHandler completionHandler) const {
    if (!completionHandler) return;
    std::vector<std::vector<std::uint8_t>> tiffs;
    const auto frames = volumeFrames(url, kNoLimit);
    if (!frames.empty()) {
        for (const double fraction : imageLocationPercentages) {
            const auto queue = svc::CinemaDngServices::current()->decodeQueue();
            if (!queue) break;
            const auto index = HDFPosterRendering::frameIndexForFraction(fraction, frames.size(), false);
            const auto image = queue->imageForDNGFrameAtURL(frames[index]);
            if (auto tiff = HDFPosterRendering::tiffOf(HDFPosterRendering::scaledProportionallyToWidth(image, maximumImageWidth))) {
                tiffs.push_back(std::move(*tiff));
            }
        }
    }
    if (!tiffs.empty()) {
        completionHandler(std::move(tiffs));
        return;
    }
    // The plug-in decoded nothing: the AVFoundation utility tries each selected frame.
    const FrameList listed = orderedRawImageSequenceURLsAtURL(url);
    const auto* apple = appleAVDecoder();
    if (apple && !listed.empty()) {
        for (const double fraction : imageLocationPercentages) {
            const auto index = HDFPosterRendering::frameIndexForFraction(fraction, listed.size(), false);
            auto answer = std::make_shared<std::promise<Image>>();
            auto delivered = answer->get_future();
            apple->asynchronuslyCreatePosterImageForVideoFileAtURL(listed[index], maximumImageWidth,
                                                                   [answer](Image image) { answer->set_value(std::move(image)); });
            if (delivered.wait_for(kPosterWait) != std::future_status::ready) continue;
            if (auto tiff = HDFPosterRendering::tiffOf(delivered.get())) tiffs.push_back(std::move(*tiff));
        }
    }
    completionHandler(std::move(tiffs));
}

void HDFAdobeCinemaDNGUtility::asynchronuslyCreatePosterImageForVideoFileAtURL(const fs::path& url,
                                                                              std::uint64_t maximumImageWidth,
                                                                              ImageHandler completionHandler) const {
    if (!completionHandler) return;
    const auto frames = volumeFrames(url, 1);
    if (!frames.empty()) {
        if (const auto queue = svc::CinemaDngServices::current()->decodeQueue()) {
            // The plug-in's frame is handed out as it decoded it.
            if (auto image = queue->imageForDNGFrameAtURL(frames.front()); HDFPosterRendering::hasPositiveSize(image)) {
                completionHandler(std::move(image));
                return;
            }
        }
    }
    const auto first = orderedRawImageSequenceFilesAtURL(url, 1);
    const auto* apple = appleAVDecoder();
    if (first && !first->empty() && apple) {
        apple->asynchronuslyCreatePosterImageForVideoFileAtURL(first->front(), maximumImageWidth,
                                                               std::move(completionHandler));
        return;
    }
    completionHandler(nullptr);
}

void HDFAdobeCinemaDNGUtility::asynchronuslyCreatePosterImageForVideoFileAtURL(const fs::path& url,
                                                                              ImageHandler completionHandler) const {
    asynchronuslyCreatePosterImageForVideoFileAtURL(url, kNoLimit, std::move(completionHandler));
}

}  // namespace mediorb
