#include "formats/raw/codex/HDFCodexARXUtility.hpp"

#include "formats/raw/arri/HDFARRIFrameClip.hpp"
#include "formats/sequences/HDFPosterRendering.hpp"
#include "mediorb/services/CodexHdeServices.hpp"
#include "outside/Crossconst/MakerValues.hpp"
#include "outside/foundation/Executor.hpp"

namespace mediorb {

namespace fs = std::filesystem;
namespace cc = outside::Crossconst;
namespace svc = mediorb::services;

HDFCodexARXUtility::HDFCodexARXUtility() {
    setIdentity("Codex ARX Raw", HDFPlaybackEngineNone, HDFManufacturerCodex, HDFMediaFileFormatImageSequence);
}

std::shared_ptr<HDFCodexARXUtility> HDFCodexARXUtility::sharedInstance() {
    return sharedInstanceOf<HDFCodexARXUtility>();
}

std::vector<std::string> HDFCodexARXUtility::validImageFilesExtensions() const {
    auto extensions = svc::CodexHdeServices::current()->validImageFilesExtensions();
    // The reader that is not there still names the extension its volumes use.
    if (extensions.empty()) extensions.push_back("ARX");
    return extensions;
}

std::optional<HDFRawImageSequenceUtility::FrameList> HDFCodexARXUtility::orderedRawImageSequenceFilesAtURL(
    const fs::path& url, std::uint64_t limit) const {
    return singleExtensionListing(url, rawImageFileExtension(), limit);
}

MetadataDictionary HDFCodexARXUtility::metadataDictionaryForFileAtURL(const fs::path& url,
                                                                      const std::vector<std::string>&) const {
    const FrameList frames = orderedRawImageSequenceURLsAtURL(url);
    if (frames.empty()) return {};
    const auto header = svc::CodexHdeServices::current()->fileHeaderMetadataForARXFileAtURL(frames.front());
    return HDFARRIFrameClip::metadataDictionary(*this, url, frames, header, cc::QLBMediaCorporationCodex);
}

std::uint64_t HDFCodexARXUtility::bcdStartTimecodeForVideoFileAtURL(const fs::path& url) const {
    return HDFARRIFrameClip::startTimecodeFromSidecar(*this, url);
}

std::vector<fs::path> HDFCodexARXUtility::associatedExternalAudioURLsForVideoFileAtURL(const fs::path& url) const {
    return HDFARRIFrameClip::externalAudioURLs(url);
}

std::vector<fs::path> HDFCodexARXUtility::sidecarURLsForMediaFile(const fs::path& url) const {
    return HDFARRIFrameClip::sidecarURLs(*this, url);
}

void HDFCodexARXUtility::asynchronuslyCreatePosterImageTiffDataForVideoFileAtURL(
    const fs::path& url, const std::vector<double>& imageLocationPercentages, std::uint64_t maximumImageWidth,
    TiffDataHandler completionHandler) const {
    if (!completionHandler) return;
    FrameList frames = orderedRawImageSequenceURLsAtURL(url);
    outside::foundation::globalQueue().async([frames = std::move(frames), imageLocationPercentages, maximumImageWidth,
                                              completionHandler = std::move(completionHandler)]() {
        std::vector<std::vector<std::uint8_t>> tiffs;
        if (!frames.empty()) {
            const auto services = svc::CodexHdeServices::current();
            for (const double fraction : imageLocationPercentages) {
                const auto& frame = frames[HDFPosterRendering::frameIndexForFraction(fraction, frames.size(), true)];
                const auto image = services->posterImageForRawARXFileAtURL(frame);
                HDFPosterRendering::appendTiffWithinWidth(tiffs, image, maximumImageWidth);
            }
        }
        completionHandler(std::move(tiffs));
    });
}

void HDFCodexARXUtility::asynchronuslyCreatePosterImageForVideoFileAtURL(const fs::path& url,
                                                                        std::uint64_t maximumImageWidth,
                                                                        ImageHandler completionHandler) const {
    if (!completionHandler) return;
    const auto first = orderedRawImageSequenceFilesAtURL(url, 1);
    std::optional<fs::path> frame;
    if (first && !first->empty()) frame = first->front();
    outside::foundation::globalQueue().async([frame, maximumImageWidth, completionHandler = std::move(completionHandler)]() {
        Image poster;
        if (frame) {
            poster = HDFPosterRendering::renderedWithinWidth(
                svc::CodexHdeServices::current()->posterImageForRawARXFileAtURL(*frame), maximumImageWidth);
        }
        completionHandler(std::move(poster));
    });
}

void HDFCodexARXUtility::asynchronuslyCreatePosterImageForVideoFileAtURL(const fs::path& url,
                                                                        ImageHandler completionHandler) const {
    asynchronuslyCreatePosterImageForVideoFileAtURL(url, kNoLimit, std::move(completionHandler));
}

}  // namespace mediorb
