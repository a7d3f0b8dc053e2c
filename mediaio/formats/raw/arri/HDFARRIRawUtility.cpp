/*
 * Answers for a folder of ARRI frames. Listing, metadata, timecode, audio and sidecar queries
 * finish before they return, mostly by handing the folder to HDFARRIFrameClip. The poster methods
 * list the frames, pick some and pass them to decodeFrames, which sends one request to a decode
 * queue and scales the results in its callback. Whichever way a poster request ends early, a
 * handler that was given still gets an empty answer.
 */
#include "formats/raw/arri/HDFARRIRawUtility.hpp"

#include <algorithm>

#include "formats/raw/arri/HDFARRIFrameClip.hpp"
#include "formats/sequences/HDFPosterRendering.hpp"
#include "mediorb/services/ArriRawServices.hpp"
#include "outside/Crossconst/MakerValues.hpp"

namespace mediorb {

namespace fs = std::filesystem;
namespace cc = outside::Crossconst;
namespace svc = mediorb::services;

namespace {

using Tiffs = std::vector<std::vector<std::uint8_t>>;

// Decodes the frame files on a new CPU decode queue, which lives until its handler ran,
// and hands the decoded images over in the order of their paths.
void decodeFrames(const std::vector<fs::path>& frames,
                  std::function<void(std::vector<HDFDecoderUtility::Image>)> deliver) {
    const auto services = svc::ArriRawServices::current();
    auto queue = services->decodeQueue();
    // Without a queue the answer is given inline, so the caller's handler has run before
    // decodeFrames returns.
    if (!queue) {
        deliver({});
        return;
    }
    // The callback holds its own reference to the queue, since the local one goes when this
    // function returns, possibly before the decoding ends.
    queue->asynchronuslyDecodeFrameURLs(
        frames, services->defaultProxySettings(),
        [queue, deliver = std::move(deliver)](std::optional<svc::ImagesByURL> images) mutable {
            // Stays empty when the reader gives no images, so a failed decode reaches the handler
            // as an empty list.
            std::vector<HDFDecoderUtility::Image> ordered;
            if (images) {
                std::vector<std::pair<std::string, HDFDecoderUtility::Image>> byPath;
                for (auto& [url, image] : *images) byPath.emplace_back(url.string(), image);
                // The images come keyed by file, not in request order. Paths compare as text, so a
                // name ending in 1000 comes before one ending in 1001.
                std::sort(byPath.begin(), byPath.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
                for (auto& entry : byPath) ordered.push_back(std::move(entry.second));
            }
            deliver(std::move(ordered));
            // Dropped only after delivery; a queue that stores its callback would otherwise be
            // kept alive by it.
            queue.reset();
        });
}

}  // namespace

HDFARRIRawUtility::HDFARRIRawUtility() {
    setIdentity("ARRI Alexa Raw", HDFPlaybackEngineNone, HDFManufacturerARRI, HDFMediaFileFormatImageSequence);
}

std::shared_ptr<HDFARRIRawUtility> HDFARRIRawUtility::sharedInstance() {
    return sharedInstanceOf<HDFARRIRawUtility>();
}

std::optional<HDFRawImageSequenceUtility::FrameList> HDFARRIRawUtility::orderedRawImageSequenceFilesAtURL(
    const fs::path& url, std::uint64_t limit) const {
    return singleExtensionListing(url, rawImageFileExtension(), limit);
}

MetadataDictionary HDFARRIRawUtility::metadataDictionaryForFileAtURL(const fs::path& url,
                                                                     const std::vector<std::string>&) const {
    // The requested keys are ignored: the full dictionary is built on each call.
    const FrameList frames = orderedRawImageSequenceURLsAtURL(url);
    // An empty list has no front(), so this check must come before the header is read.
    if (frames.empty()) return {};
    const auto header = svc::ArriRawServices::current()->metadataForRawVolumeWithSampleFileURL(frames.front());
    return HDFARRIFrameClip::metadataDictionary(*this, url, frames, header, cc::QLBMediaCorporationArri);
}

std::uint64_t HDFARRIRawUtility::bcdStartTimecodeForVideoFileAtURL(const fs::path& url) const {
    return HDFARRIFrameClip::startTimecodeFromSidecar(*this, url);
}

std::vector<fs::path> HDFARRIRawUtility::associatedExternalAudioURLsForVideoFileAtURL(const fs::path& url) const {
    return HDFARRIFrameClip::externalAudioURLs(url);
}

std::vector<fs::path> HDFARRIRawUtility::sidecarURLsForMediaFile(const fs::path& url) const {
    return HDFARRIFrameClip::sidecarURLs(*this, url);
}

void HDFARRIRawUtility::asynchronuslyCreatePosterImageTiffDataForVideoFileAtURL(
    const fs::path& url, const std::vector<double>& imageLocationPercentages, std::uint64_t maximumImageWidth,
    TiffDataHandler completionHandler) const {
    if (!completionHandler) return;
    const FrameList frames = orderedRawImageSequenceURLsAtURL(url);
    // The index lookup below needs at least one frame, and with no locations there is nothing to
    // decode.
    if (frames.empty() || imageLocationPercentages.empty()) {
        completionHandler({});
        return;
    }
    FrameList selected;
    for (const double fraction : imageLocationPercentages) {
        // Close locations can pick the same frame: of four frames, 0.0 and 0.1 both give the
        // first. It then comes back as one image, so there can be fewer posters than locations,
        // and a poster's position doesn't tell its location.
        selected.push_back(frames[HDFPosterRendering::frameIndexForFraction(fraction, frames.size(), true)]);
    }
    decodeFrames(selected, [maximumImageWidth, completionHandler = std::move(completionHandler)](
                               std::vector<Image> images) {
        Tiffs tiffs;
        for (const auto& image : images) {
            HDFPosterRendering::appendTiffWithinWidth(tiffs, image, maximumImageWidth);
        }
        completionHandler(std::move(tiffs));
    });
}

void HDFARRIRawUtility::asynchronuslyCreatePosterImageForVideoFileAtURL(const fs::path& url,
                                                                       std::uint64_t maximumImageWidth,
                                                                       ImageHandler completionHandler) const {
    if (!completionHandler) return;
    // One frame is enough here, so the listing is limited to it.
    const auto first = orderedRawImageSequenceFilesAtURL(url, 1);
    // A missing listing and an empty one end alike, with a null image.
    if (!first || first->empty()) {
        completionHandler(nullptr);
        return;
    }
    decodeFrames(*first, [maximumImageWidth, completionHandler = std::move(completionHandler)](std::vector<Image> images) {
        completionHandler(images.empty() ? nullptr
                                         : HDFPosterRendering::renderedWithinWidth(images.front(), maximumImageWidth));
    });
}

void HDFARRIRawUtility::asynchronuslyCreatePosterImageForVideoFileAtURL(const fs::path& url,
                                                                       ImageHandler completionHandler) const {
    // The handler is passed on unchecked because the overload with a width tests it first.
    asynchronuslyCreatePosterImageForVideoFileAtURL(url, kNoLimit, std::move(completionHandler));
}

}  // namespace mediorb
