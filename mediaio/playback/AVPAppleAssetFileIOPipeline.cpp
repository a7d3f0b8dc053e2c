#include "playback/AVPAppleAssetFileIOPipeline.hpp"

#include <cmath>

#include "outside/QuillonAVMediaFoundation/AVMAssetTrack.hpp"
#include "outside/QuillonAVMediaFoundation/AVMTimeRange.hpp"
#include "playback/AVPAppleAssetVideoTrackReader.hpp"
#include "playback/AVPAssetPlayerItem.hpp"
#include "playback/AVPImageVolumeIOPipeline.hpp"

namespace mediorb {

namespace avf = outside::AVFoundation;
namespace avm = outside::QuillonAVMediaFoundation;

std::shared_ptr<avm::AVMAssetTrackReader> AVPAppleAssetTrackIOPipeline::unconfiguredTrackReaderForMediaType(
    avm::AVMMediaType mediaType, const std::shared_ptr<avm::AVMAssetTrack>& track,
    const std::shared_ptr<avm::AVMAssetTrackFrameManagementDelegate>& delegate) {
    if (mediaType == avm::kAVMMediaTypeVideo)
        return avm::AVMAssetTrackReader::trackReaderWithAssetTrack<AVPAppleAssetVideoTrackReader>(track, delegate);
    return AVMAssetTrackIOPipeline::unconfiguredTrackReaderForMediaType(mediaType, track, delegate);
}

std::shared_ptr<AVPAppleAssetTrackIOPipeline> AVPAppleAssetFileIOPipeline::trackIOPipelineStub() {
    return std::make_shared<AVPAppleAssetTrackIOPipeline>();
}

bool AVPAppleAssetFileIOPipeline::videoTrackIsPlayable(const avf::AVAssetTrack& track) {
    const auto& descriptions = track.formatDescriptions();
    return !descriptions.empty() && descriptions.front() && descriptions.front()->verbatimSampleDescription.has_value();
}

std::shared_ptr<avm::AVMAssetTrack> AVPAppleAssetFileIOPipeline::addVideoTrackToComposition(
    const std::shared_ptr<avm::AVMMutableComposition>& composition, avm::AVMFramesPerSeconds naturalFrameRate) {
    return AVPImageVolumeIOPipeline::addVideoTrackToComposition(composition, naturalFrameRate);
}

avm::AVMSecondsPerClockTicks AVPAppleAssetFileIOPipeline::timeBaseForDurationTimescale(std::int32_t timescale) {
    if (timescale <= 0) return avm::AVMTimeBaseMake(0, 0);
    const std::uint64_t divisor = timescale >= 1000 ? 1000 : 1;
    return avm::AVMTimeBaseMake(divisor, static_cast<std::uint64_t>(timescale));
}

avm::AVMFramesPerSeconds AVPAppleAssetFileIOPipeline::naturalFrameRateOfTrack(const avf::AVAssetTrack& track,
                                                                             std::int32_t durationTimescale) {
    // The duration's timescale is the movie's clock, not the track's rate (600 and 1000
    // are common movie timescales), so it stands in only when the track has no rate.
    const avm::AVMFramesPerSeconds nominal = AVPFramesPerSecondsForNominalFrameRate(track.nominalFrameRate());
    if (avm::AVMFramesPerSecondsIsValid(nominal)) return nominal;
    const avm::AVMSecondsPerClockTicks base = timeBaseForDurationTimescale(durationTimescale);
    return avm::AVMFramesPerSecondsMake(base.clockTicks, base.seconds);
}

std::shared_ptr<avm::AVMMutableComposition> AVPAppleAssetFileIOPipeline::assetForURLAsset(const avf::AVAssetRef& urlAsset) {
    if (!urlAsset || urlAsset->statusOfValueForKey("tracks") != avf::AVKeyValueStatus::Loaded) return nullptr;
    const avm::AVMTime duration = urlAsset->duration();
    if (!duration.isNumeric() || duration.timescale <= 0) return nullptr;
    const double seconds = static_cast<double>(duration.value) / static_cast<double>(duration.timescale);
    auto composition = avm::AVMMutableComposition::mutableCompositionWithTimeBase(avm::kAVMUniversalTimeBase, seconds);
    if (!composition) return nullptr;
    const auto videoTracks = urlAsset->tracksWithMediaType(avf::AVMediaTypeVideo);
    for (const auto& track : videoTracks) {
        if (!videoTrackIsPlayable(*track)) continue;
        if (auto added = addVideoTrackToComposition(composition, naturalFrameRateOfTrack(*track, duration.timescale)))
            added->setNaturalDimensions(track->naturalSize());
    }
    // Audio track ids follow every video track of the file, playable or not.
    auto preferredId = static_cast<std::int64_t>(videoTracks.size());
    for (const auto& track : urlAsset->tracksWithMediaType(avf::AVMediaTypeAudio))
        composition->addMutableTrackOfMediaType(avm::kAVMMediaTypeAudio, avm::AVMTimeRangeMakeFromCMTimeRange(track->timeRange()),
                                                preferredId++);
    if (const auto* url = dynamic_cast<const avf::AVURLAsset*>(urlAsset.get())) composition->setMediaURL(url->URL());
    return composition;
}

void AVPAppleAssetFileIOPipeline::asynchronuslyBuildAssetForMediaFileAtURL(const std::filesystem::path& url,
                                                                          AssetHandler completionHandler) {
    avf::AVAssetRef asset = avf::AVURLAsset::URLAssetWithURL(url);
    if (!asset) {
        if (completionHandler) completionHandler(nullptr);
        return;
    }
    auto pipeline = std::make_shared<AVPAppleAssetFileIOPipeline>();
    pipeline->urlAsset_ = asset;
    asset->loadValuesAsynchronouslyForKeys({"tracks", "duration"}, [pipeline, completionHandler] {
        auto composition = assetForURLAsset(pipeline->urlAsset_);
        if (completionHandler) completionHandler(composition);
    });
}

}  // namespace mediorb
