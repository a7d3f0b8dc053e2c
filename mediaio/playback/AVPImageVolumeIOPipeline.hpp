#pragma once
// An image sequence as an asset: a composition with one video track whose duration is
// the number of frames, one time-base unit per frame, and the track pipeline class whose
// video reader decodes the sequence's frame files.

#include <memory>

#include "outside/QuillonAVMediaFoundation/AVMAssetFileIOPipeline.hpp"
#include "outside/QuillonAVMediaFoundation/AVMAssetTrackIOPipeline.hpp"
#include "outside/QuillonAVMediaFoundation/AVMAssetTrackReader.hpp"
#include "outside/QuillonAVMediaFoundation/AVMMutableComposition.hpp"
#include "playback/AVPImageVolume.hpp"

namespace mediorb {

// The base of the image-sequence readers; the base reader's behaviour for every media type
// other than video.
class AVPImageVolumeTrackReader : public outside::QuillonAVMediaFoundation::AVMAssetTrackReader {};

class AVPImageVolumeTrackIOPipeline : public outside::QuillonAVMediaFoundation::AVMAssetTrackIOPipeline {
public:
    // Video: an image-sequence video reader; any other type: the base class's reader.
    std::shared_ptr<outside::QuillonAVMediaFoundation::AVMAssetTrackReader> unconfiguredTrackReaderForMediaType(
        outside::QuillonAVMediaFoundation::AVMMediaType mediaType,
        const std::shared_ptr<outside::QuillonAVMediaFoundation::AVMAssetTrack>& track,
        const std::shared_ptr<outside::QuillonAVMediaFoundation::AVMAssetTrackFrameManagementDelegate>& delegate) override;
    static std::shared_ptr<outside::QuillonAVMediaFoundation::AVMAssetTrackReader>
    preferredAssetTrackReaderInstanceForMediaType(outside::QuillonAVMediaFoundation::AVMMediaType mediaType);
    // Playback may start as soon as a first frame is decoded.
    std::uint64_t mediaFramesNeededForSmoothPlayback() const override { return 0; }
};

class AVPImageVolumeIOPipeline : public outside::QuillonAVMediaFoundation::AVMAssetFileIOPipeline {
public:
    // nullptr without a volume or without frames. A volume without a frame rate gets the
    // default code (29.97 non-drop) set on it first.
    static std::shared_ptr<outside::QuillonAVMediaFoundation::AVMAsset> assetForImageVolume(
        const std::shared_ptr<AVPImageVolume>& volume);
    // A video track over the composition's range, preferred id 0, both rates set to fps.
    static std::shared_ptr<outside::QuillonAVMediaFoundation::AVMAssetTrack> addVideoTrackToComposition(
        const std::shared_ptr<outside::QuillonAVMediaFoundation::AVMMutableComposition>& composition,
        outside::QuillonAVMediaFoundation::AVMFramesPerSeconds naturalFrameRate);
    // A pipeline holding the volume (and no asset yet).
    static std::shared_ptr<AVPImageVolumeIOPipeline> ioPipelineForImageVolume(std::shared_ptr<AVPImageVolume> volume);
    // A pipeline over the asset; the caller sets the volume.
    static std::shared_ptr<AVPImageVolumeIOPipeline> pipelineForAsset(
        std::shared_ptr<outside::QuillonAVMediaFoundation::AVMAsset> asset) {
        return AVMAssetFileIOPipeline::pipelineForAsset<AVPImageVolumeIOPipeline>(std::move(asset));
    }
    static std::shared_ptr<AVPImageVolumeTrackIOPipeline> trackIOPipelineStub();
    static std::shared_ptr<AVPImageVolumeTrackIOPipeline> defaultTrackPipelineInstance();

    std::shared_ptr<AVPImageVolume> imageVolume() const { return imageVolume_.get(); }
    void setImageVolume(std::shared_ptr<AVPImageVolume> volume) { imageVolume_.set(std::move(volume)); }

protected:
    std::shared_ptr<outside::QuillonAVMediaFoundation::AVMAssetTrackIOPipeline> makeTrackIOPipeline() override {
        return defaultTrackPipelineInstance();
    }

private:
    outside::QuillonAVMediaFoundation::AVMLocked<std::shared_ptr<AVPImageVolume>> imageVolume_;
};

}  // namespace mediorb
