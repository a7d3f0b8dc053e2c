/*
 * Builds a converter for an R3D clip and answers its frame duration, video options and track
 * pipelines through the current RedServices. The initialiser makes the asset first, then the
 * pipeline of that asset, and hands both to the input side. A track pipeline made later leaves its
 * RED reader behind in a weak reference, and the video options ask that reader's decode queue for
 * the frame size. So what the options cost depends on whether a track pipeline was made before and
 * its reader still lives.
 */
#include "conversion/assets/AVCRedMediaAssetConverter.hpp"

#include "conversion/assets/AVCRawMediaAssetConverterSupport.hpp"
#include "outside/Crossconst/OptionKeys.hpp"

namespace mediorb {

namespace avm = outside::QuillonAVMediaFoundation;
namespace cc = outside::Crossconst;
namespace support = raw_asset_converters;

// Opens nothing: the input side is attached by initWithMultiMediaFileAtURL, so a converter
// constructed directly has none from here.
AVCRedMediaAssetConverter::AVCRedMediaAssetConverter(const std::filesystem::path& url,
                                                     const std::optional<std::vector<std::filesystem::path>>& additionalAudioFiles,
                                                     const std::filesystem::path& temporaryDirectory)
    : AVCMediaAssetConverter2(url, additionalAudioFiles, temporaryDirectory, kKnownPlaybackCapability) {}

std::shared_ptr<AVCRedMediaAssetConverter> AVCRedMediaAssetConverter::initWithMultiMediaFileAtURL(
    const std::filesystem::path& url, const std::optional<std::vector<std::filesystem::path>>& additionalAudioFiles,
    const std::filesystem::path& temporaryDirectory) {
    auto converter = std::make_shared<AVCRedMediaAssetConverter>(url, additionalAudioFiles, temporaryDirectory);
    const auto red = services::RedServices::current();
    // A clip of which no asset can be made leaves the converter without an input side.
    const auto asset = red->assetForR3DFileAtURL(url);
    // The pipeline is made from the asset, so it is asked for only when there is one.
    if (asset) support::attachPipelineInput(converter, asset, red->pipelineForAsset(asset));
    return converter;
}

AVCMediaAssetConverter2::CMTime AVCRedMediaAssetConverter::nativeFrameDuration() const {
    // The service is asked by URL on each call, so this needs no input side.
    return support::frameDurationForFramesPerSecond(services::RedServices::current()->videoFrameRateForR3DFile(multiMediaFileURL()));
}

AVCMediaAssetConverter2::AVMOptions AVCRedMediaAssetConverter::videoConversionOptionsForVideoTrack(
    const AVCInternalMediaAssetTrack& track) const {
    // The base options come first, so that the RED entries set below replace theirs.
    AVMOptions options = AVCMediaAssetConverter2::videoConversionOptionsForVideoTrack(track);
    auto reader = redVideoAssetReader();
    // Until the first track pipeline is made (or once its reader is gone) a reader of the
    // call's own gives the decoded size.
    std::shared_ptr<avm::AVMAssetTrackReader> ownReader;
    if (!reader) {
        // The track is a variant; one that holds another kind of track, or a null one, leaves the
        // reader null.
        if (const auto* assetTrack = std::get_if<AVMAssetTrackRef>(&track); assetTrack && *assetTrack) {
            ownReader = services::RedServices::current()->videoAssetTrackReaderWithAssetTrack(*assetTrack, nullptr);
            reader = std::dynamic_pointer_cast<services::REDVideoAssetTrackReader>(ownReader);
        }
    }
    // Without a reader the decoded format is left out too, not just the size.
    if (!reader) return options;
    options.set(cc::kAVMFormatTypeKey, static_cast<std::uint64_t>(support::decodedPixelFormatOf(*this)));
    if (const auto queue = reader->decodeQueue()) {
        const avm::AVMSize size = queue->decodedVideoDimensions();
        // A zero side means the size is not known yet; whatever the base options say about it then
        // stays.
        if (size.width != 0.0 && size.height != 0.0) options.set(cc::kAVMDecodedVideoFrameDimensionsValue, size);
    }
    return options;
}

AVCMediaAssetConverter2::AVMAssetTrackIOPipelineRef AVCRedMediaAssetConverter::trackPipelineForAssetTrack(
    const AVMAssetTrackRef& track, const AVMOptions& options) const {
    auto pipeline = support::trackPipelineOfInputSide(*this, track, options);
    if (pipeline) {
        // A reader of another class casts to null and leaves the remembered one alone, while a
        // later RED reader replaces an earlier one.
        if (auto reader = std::dynamic_pointer_cast<services::REDVideoAssetTrackReader>(pipeline->trackReader()))
            rememberRedVideoAssetReader(reader);
    }
    return pipeline;
}

std::shared_ptr<services::REDVideoAssetTrackReader> AVCRedMediaAssetConverter::redVideoAssetReader() const {
    std::lock_guard lock(readerMutex_);
    // The caller gets a strong reference, so the reader stays alive while in use even if its
    // pipeline goes; null once it is gone.
    return redVideoAssetReader_.lock();
}

void AVCRedMediaAssetConverter::setRedVideoAssetReader(const std::shared_ptr<services::REDVideoAssetTrackReader>& reader) {
    rememberRedVideoAssetReader(reader);
}

void AVCRedMediaAssetConverter::rememberRedVideoAssetReader(
    const std::shared_ptr<services::REDVideoAssetTrackReader>& reader) const {
    // Assigning a weak pointer while another thread locks it is a data race, hence the mutex on
    // both sides.
    std::lock_guard lock(readerMutex_);
    redVideoAssetReader_ = reader;
}

}  // namespace mediorb
