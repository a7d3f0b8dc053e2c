/*
 * Turns an image volume into a composition with a video track and supplies track pipelines whose
 * video reader decodes the frame files. assetForImageVolume takes the length from the number of
 * frames and the time base from the volume's frame rate, then leaves the track to
 * addVideoTrackToComposition. The asset does not carry the volume itself, so the video reader has
 * to find it in its options.
 */
#include "playback/AVPImageVolumeIOPipeline.hpp"

#include "outside/QuillonAVMediaFoundation/AVMFrameRate.hpp"
#include "playback/AVPImageVolumeVideoTrackReader.hpp"

namespace mediorb {

namespace avm = outside::QuillonAVMediaFoundation;

std::shared_ptr<avm::AVMAssetTrackReader> AVPImageVolumeTrackIOPipeline::unconfiguredTrackReaderForMediaType(
    avm::AVMMediaType mediaType, const std::shared_ptr<avm::AVMAssetTrack>& track,
    const std::shared_ptr<avm::AVMAssetTrackFrameManagementDelegate>& delegate) {
    if (mediaType == avm::kAVMMediaTypeVideo)
        return avm::AVMAssetTrackReader::trackReaderWithAssetTrack<AVPImageVolumeVideoTrackReader>(track, delegate);
    return AVMAssetTrackIOPipeline::unconfiguredTrackReaderForMediaType(mediaType, track, delegate);
}

std::shared_ptr<avm::AVMAssetTrackReader> AVPImageVolumeTrackIOPipeline::preferredAssetTrackReaderInstanceForMediaType(
    avm::AVMMediaType mediaType) {
    if (mediaType == avm::kAVMMediaTypeVideo) return std::make_shared<AVPImageVolumeVideoTrackReader>();
    return std::make_shared<AVPImageVolumeTrackReader>();
}

std::shared_ptr<avm::AVMAsset> AVPImageVolumeIOPipeline::assetForImageVolume(const std::shared_ptr<AVPImageVolume>& volume) {
    if (!volume) return nullptr;
    const std::size_t frames = volume->numberOfFrames();
    if (frames == 0) return nullptr;
    // A rate code of 0 means that none was set. The default is written back to the volume, so
    // later readers of the rate see the one the asset was built with.
    if (volume->videoFrameRate() == 0) volume->setVideoFrameRate(avm::kAVMDefaultVideoFrameRate);
    const avm::AVMFramesPerSeconds fps = avm::AVMFramesPerSecondsMakeWithFrameRate(volume->videoFrameRate());
    if (!avm::AVMFramesPerSecondsIsValid(fps)) return nullptr;
    // One unit of this time base lasts one frame, so the frame count serves as the duration as it
    // stands: 240 frame files give 240 units.
    const avm::AVMSecondsPerClockTicks timeBase = avm::AVMTimeBaseMake(fps.nominalSeconds, fps.frames);
    auto composition = avm::AVMMutableComposition::mutableCompositionWithTimeBase(timeBase, std::uint64_t{frames});
    if (composition) addVideoTrackToComposition(composition, fps);
    return composition;
}

std::shared_ptr<avm::AVMAssetTrack> AVPImageVolumeIOPipeline::addVideoTrackToComposition(
    const std::shared_ptr<avm::AVMMutableComposition>& composition, avm::AVMFramesPerSeconds naturalFrameRate) {
    if (!composition) return nullptr;
    // The track takes the composition's own range, so it runs over the full number of frames.
    auto track = composition->addMutableTrackOfMediaType(avm::kAVMMediaTypeVideo, composition->naturalTimeRange(), 0);
    if (!track) return nullptr;
    track->setNaturalFrameRate(naturalFrameRate);
    track->setPlaybackFrameRate(naturalFrameRate);
    return track;
}

std::shared_ptr<AVPImageVolumeIOPipeline> AVPImageVolumeIOPipeline::ioPipelineForImageVolume(
    std::shared_ptr<AVPImageVolume> volume) {
    auto pipeline = std::make_shared<AVPImageVolumeIOPipeline>();
    pipeline->setImageVolume(std::move(volume));
    return pipeline;
}

std::shared_ptr<AVPImageVolumeTrackIOPipeline> AVPImageVolumeIOPipeline::trackIOPipelineStub() {
    return std::make_shared<AVPImageVolumeTrackIOPipeline>();
}

std::shared_ptr<AVPImageVolumeTrackIOPipeline> AVPImageVolumeIOPipeline::defaultTrackPipelineInstance() {
    return std::make_shared<AVPImageVolumeTrackIOPipeline>();
}

}  // namespace mediorb
