/*
 * Answers questions about R3D clips by joining what the folder layout shows with what the RED
 * reader says. Recognition goes through one level check, on which the video and audio track
 * answers are built; the span partners are the roll's volumes narrowed by a name prefix. Poster
 * requests all end in one decode helper, which takes a new queue from the reader for each request.
 * When no queue can be had, the public methods answer at once on the caller's thread, so their
 * handler still gets an answer.
 */
#include "formats/raw/red/HDFRedUtility.hpp"

#include <chrono>
#include <future>

#include "formats/base/HDFCardPaths.hpp"
#include "formats/base/HDFFilePaths.hpp"
#include "formats/base/HDFormat.hpp"
#include "formats/raw/arri/HDFVendorMetadata.hpp"
#include "formats/sequences/HDFFolderListing.hpp"
#include "formats/sequences/HDFPosterRendering.hpp"
#include "mediorb/services/RedServices.hpp"
#include "outside/Crossconst/MakerValues.hpp"
#include "outside/Crossconst/MetadataKeys.hpp"
#include "outside/Crossconst/OptionKeys.hpp"

namespace mediorb {

namespace fs = std::filesystem;
namespace cc = outside::Crossconst;
namespace svc = mediorb::services;

namespace {

// Largest signed 64-bit value, passed where the caller sets no width, so that it acts as no limit.
constexpr std::uint64_t kLargestWidth = 9223372036854775807ULL;
// How long a decode asked only for its reason may take: one frame, decoded or refused.
constexpr std::chrono::seconds kReasonTimeLimit{120};

bool isR3DFile(const fs::path& url) { return HDFCardPaths::hasExtension(url, "r3d"); }

// Decodes the frames on a new RED decode queue made for posters; the queue lives until
// its handler ran, which also gets why the last frame gave nothing (when it did). Without
// a queue the handler gets nothing, at once.
bool decodePosterFrames(const fs::path& url, const std::vector<double>& locations,
                        std::function<void(svc::ImagesByIndex, std::optional<outside::foundation::Error>)> deliver) {
    const auto services = svc::RedServices::current();
    svc::AVMOptions configuration;
    configuration.set(cc::kAVMFormatTypeKey, static_cast<std::uint64_t>(services->posterImagePixelFormatType()));
    auto queue = services->decodeQueueForRedFileAtURL(url, configuration);
    // The handler has not been called at this point, so false tells the caller to answer it
    // itself.
    if (!queue) return false;
    const std::uint64_t total = queue->totalClipFrames();
    std::vector<std::uint64_t> indexes;
    // A clip of 100 frames turns the locations 0.0, 0.5 and 1.0 into the frames 0, 50 and 99. With
    // no frames or an unknown count a fraction has no meaning, and frame 0 is asked for.
    for (const double location : locations) {
        indexes.push_back(total == 0 || total == svc::kUnknownCount
                              ? 0
                              : HDFPosterRendering::frameIndexForFraction(location, static_cast<std::size_t>(total), true));
    }
    // The handler holds the queue, which this function stops owning when it returns. The reset
    // lets the queue go even if the queue still stores the handler; otherwise the two could keep
    // each other alive.
    queue->asynchronuslyDecodeFramesAtIndexes(indexes, [queue, deliver = std::move(deliver)](svc::ImagesByIndex images) mutable {
        auto reason = queue->lastDecodeError();
        deliver(std::move(images), std::move(reason));
        queue.reset();
    });
    return true;
}

}  // namespace

HDFRedUtility::HDFRedUtility() {
    setIdentity("RED", HDFPlaybackEngineQuickTime, HDFManufacturerRED, HDFMediaFileFormatFile);
}

std::shared_ptr<HDFRedUtility> HDFRedUtility::sharedInstance() {
    return sharedInstanceOf<HDFRedUtility>();
}

// The checks on the file and its name come first, so the reader is asked just about names that end
// in R3D. The dot is not part of the test: CLIP.r3d passes, and so would a file named CLIPR3D.
std::uint64_t HDFRedUtility::redLevel(const fs::path& url) const {
    if (!HDFFolderListing::isFile(url)) return 0;
    const std::string name = HDFCardPaths::upperCased(url.filename().string());
    if (name.size() < 3 || name.compare(name.size() - 3, 3, "R3D") != 0) return 0;
    return svc::RedServices::current()->canLoadClipFileAtURL(url) ? std::uint64_t{HDFNodeTypeVideo} : 0;
}

void HDFRedUtility::determineMediaPlaybackLevelOfItemAtURL(const fs::path& url, LevelHandler completionHandler) const {
    if (completionHandler) completionHandler(redLevel(url));
}

void HDFRedUtility::discoverFormatNodeTypeOfItemAtURL(const fs::path& url, LevelHandler completionHandler) const {
    if (completionHandler) completionHandler(redLevel(url));
}

// Relies on the handler running before the call returns, as it writes to a local by reference. The
// call is virtual, so a subclass with its own levels is judged by those.
bool HDFRedUtility::fileAtURLHasVideoTrack(const fs::path& url) const {
    std::uint64_t level = 0;
    determineMediaPlaybackLevelOfItemAtURL(url, [&level](std::uint64_t l) { level = l; });
    return HDFormat::nodeTypeConstitutesVideoEssence(level);
}

bool HDFRedUtility::fileAtURLHasAudioTrack(const fs::path& url) const {
    return fileAtURLHasVideoTrack(url) && svc::RedServices::current()->clipFileAtURLHasAudio(url);
}

std::optional<std::vector<MetadataDictionary>> HDFRedUtility::trackDecodingInformationForMediaVolumeAtURL(
    const fs::path&) const {
    return std::nullopt;
}

// The order matters: the identity is assigned last and replaces entries of the same keys from the
// file system or the clip. The format text comes from the instance, so an Epic utility gives RED
// Epic Dragon here. The list of keys is not used as a filter.
MetadataDictionary HDFRedUtility::metadataDictionaryForFileAtURL(const fs::path& url,
                                                                 const std::vector<std::string>&) const {
    MetadataDictionary metadata = fileSystemMetadataForFileAtURL(url);
    if (const auto clip = svc::RedServices::current()->clipMetadataForR3DFileAtURL(url)) {
        HDFVendorMetadata::addOptions(metadata, *clip);
    }
    metadata[cc::kHDFMediaMetadataMediaFormat] = MetadataValue::text(displayMask());
    metadata[cc::kHDFMediaMetadataManufacturer] = MetadataValue::text("RED");
    metadata[cc::kHDFMediaConstantQuillonCorporation] = MetadataValue::text(cc::QLBMediaCorporationRED);
    metadata[cc::kHDFMediaConstantQuillonFileContainer] = MetadataValue::text(cc::QLBMediaFileContainerR3D);
    return metadata;
}

std::vector<fs::path> HDFRedUtility::sidecarURLsForMediaFile(const fs::path& url) const {
    const auto sidecar = svc::RedServices::current()->sidecarURLForR3DFileAtURL(url);
    if (!sidecar) return {};
    // The clip names its RMD file; only a file beside the clip, and never the clip
    // itself, is taken for it.
    const fs::path clipFolder = url.lexically_normal().parent_path();
    // A relative name is taken from the clip folder, and normalising removes dot-dot steps before
    // the folders are compared: ../X.RMD for a clip in R.RDM/C.RDC becomes R.RDM/X.RMD, whose
    // folder differs, and is refused.
    const fs::path named = (sidecar->is_absolute() ? *sidecar : clipFolder / *sidecar).lexically_normal();
    if (named.parent_path() != clipFolder || HDFFilePaths::isSameFile(named, url)) return {};
    if (!HDFFolderListing::isFile(named)) return {};
    return {named};
}

std::vector<fs::path> HDFRedUtility::orderedVolumeURLsForVideoFile(const fs::path& url) const {
    std::vector<fs::path> volumes;
    if (!isR3DFile(url)) return volumes;
    // Two steps up from the file, so R.RDM/A.RDC/A_001.R3D gives R.RDM; the roll's own name is not
    // checked. A bare file name has no roll and gives an empty path.
    const fs::path roll = url.lexically_normal().parent_path().parent_path();
    if (roll.empty()) return volumes;
    HDFFolderListing::forEachEntry(roll, [&volumes](const fs::path& clipFolder) {
        if (!HDFCardPaths::containsIgnoringCase(clipFolder.filename().string(), ".RDC") ||
            !HDFFolderListing::isFolder(clipFolder)) {
            return true;
        }
        HDFFolderListing::forEachEntry(clipFolder, [&volumes](const fs::path& entry) {
            // AppleDouble companions carry the extension of their main file and would pass for
            // clips.
            if (!HDFFolderListing::isAppleDouble(entry) && isR3DFile(entry)) volumes.push_back(entry);
            return true;
        });
        return true;
    });
    if (volumes.size() < 2) volumes.clear();
    return volumes;
}

// Keeps each part between underscores that does not contain the extension:
// A001_C001_0101AB_001.R3D splits into four parts, and the last, 001.R3D, is dropped. The closing
// underscore matters to the prefix match, as A001_C001_ does not match A001_C0011_001.R3D.
std::string HDFRedUtility::spanPrefixForFileName(const std::string& fileName) {
    std::string prefix;
    std::size_t start = 0;
    while (start <= fileName.size()) {
        // With no underscore left the end is held to the name's length, and the step past it ends
        // the loop.
        const std::size_t end = std::min(fileName.find('_', start), fileName.size());
        const std::string part = fileName.substr(start, end - start);
        if (!HDFCardPaths::containsIgnoringCase(part, ".R3d")) prefix += part + "_";
        start = end + 1;
    }
    return prefix;
}

std::vector<fs::path> HDFRedUtility::orderedSpanURLsForVideoFile(const fs::path& url) const {
    std::vector<fs::path> spans;
    if (!isR3DFile(url)) return spans;
    const std::string prefix = spanPrefixForFileName(url.filename().string());
    // An empty prefix would match every file of the roll.
    if (prefix.empty()) return spans;
    // Partners are looked for in the whole roll, not just this clip's folder, and keep the order
    // of the volumes.
    for (const auto& volume : orderedVolumeURLsForVideoFile(url)) {
        if (HDFCardPaths::hasPrefixIgnoringCase(volume.filename().string(), prefix)) spans.push_back(volume);
    }
    if (spans.size() < 2) spans.clear();
    return spans;
}

void HDFRedUtility::asynchronuslyCreatePosterImageTiffDataForVideoFileAtURL(
    const fs::path& url, const std::vector<double>& imageLocationPercentages, std::uint64_t maximumImageWidth,
    TiffDataHandler completionHandler) const {
    if (!completionHandler) return;
    // Shared because two places may need the handler: the decode callback, or the last line when
    // no queue was made.
    auto shared = std::make_shared<TiffDataHandler>(std::move(completionHandler));
    const bool started = decodePosterFrames(url, imageLocationPercentages, [shared, maximumImageWidth](svc::ImagesByIndex images,
                                                                                                      const auto&) {
        std::vector<std::vector<std::uint8_t>> tiffs;
        for (const auto& [index, image] : images) {  // ascending frame order
            HDFPosterRendering::appendTiffWithinWidth(tiffs, image, maximumImageWidth);
        }
        (*shared)(std::move(tiffs));
    });
    if (!started) (*shared)({});
}

void HDFRedUtility::asynchronuslyCreatePosterImageOrReasonForVideoFileAtURL(const fs::path& url,
                                                                           std::uint64_t maximumImageWidth,
                                                                           PosterHandler completionHandler) const {
    if (!completionHandler) return;
    auto shared = std::make_shared<PosterHandler>(std::move(completionHandler));
    const bool started = decodePosterFrames(url, {0.0}, [shared, maximumImageWidth](svc::ImagesByIndex images,
                                                                                   std::optional<outside::foundation::Error> reason) {
        Image poster = images.empty() ? nullptr : HDFPosterRendering::renderedWithinWidth(images.begin()->second, maximumImageWidth);
        // A poster clears the reason, so the handler never gets both; it can get neither.
        if (poster) reason.reset();
        (*shared)(std::move(poster), std::move(reason));
    });
    if (!started) (*shared)(nullptr, std::nullopt);
}

void HDFRedUtility::asynchronuslyCreatePosterImageForVideoFileAtURL(const fs::path& url, std::uint64_t maximumImageWidth,
                                                                   ImageHandler completionHandler) const {
    if (!completionHandler) return;
    asynchronuslyCreatePosterImageOrReasonForVideoFileAtURL(url, maximumImageWidth, imageOnly(std::move(completionHandler)));
}

// Turns the poster request into a blocking call. An empty result can mean several things: not an
// R3D file, a decoded frame, no queue, no stated reason or a timeout.
std::optional<outside::foundation::Error> HDFRedUtility::frameDecodeFailureForFileAtURL(const fs::path& url) const {
    if (!isR3DFile(url)) return std::nullopt;
    // The handler runs on the decode queue's own thread, never on this one; a lost answer
    // gives no reason rather than a wait for ever.
    auto answer = std::make_shared<std::promise<std::optional<outside::foundation::Error>>>();
    auto reason = answer->get_future();
    // The shared promise stays valid for an answer that comes after the wait was given up.
    asynchronuslyCreatePosterImageOrReasonForVideoFileAtURL(
        url, kLargestWidth, [answer](Image, std::optional<outside::foundation::Error> why) { answer->set_value(std::move(why)); });
    if (reason.wait_for(kReasonTimeLimit) != std::future_status::ready) return std::nullopt;
    return reason.get();
}

void HDFRedUtility::asynchronuslyCreatePosterImageForVideoFileAtURL(const fs::path& url,
                                                                   ImageHandler completionHandler) const {
    asynchronuslyCreatePosterImageForVideoFileAtURL(url, kLargestWidth, std::move(completionHandler));
}

}  // namespace mediorb
