#pragma once
// A file that the platform layer plays, as an asset of the media layer: a composition with
// the file's playable video tracks and its audio tracks, and the track pipeline class whose
// video reader pulls the file's pictures one frame at a time (so the frame-accurate
// player can show them through a colour transform).

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>

#include "outside/AVFoundation/AVAsset.hpp"
#include "outside/QuillonAVMediaFoundation/AVMAssetFileIOPipeline.hpp"
#include "outside/QuillonAVMediaFoundation/AVMAssetTrackIOPipeline.hpp"
#include "outside/QuillonAVMediaFoundation/AVMAssetTrackReader.hpp"
#include "outside/QuillonAVMediaFoundation/AVMColorTransformer.hpp"
#include "outside/QuillonAVMediaFoundation/AVMMutableComposition.hpp"

namespace mediorb {

// The base of the platform-file readers: the colour transform every reader of the family
// applies, and the base reader's behaviour for every media type other than video.
class AVPAppleAssetTrackReader : public outside::QuillonAVMediaFoundation::AVMAssetTrackReader {
public:
    std::shared_ptr<outside::QuillonAVMediaFoundation::AVMColorTransformer> colorTransformer() const {
        return colorTransformer_.get();
    }
    void setColorTransformer(std::shared_ptr<outside::QuillonAVMediaFoundation::AVMColorTransformer> transformer) {
        colorTransformer_.set(std::move(transformer));
    }

private:
    outside::QuillonAVMediaFoundation::AVMLocked<std::shared_ptr<outside::QuillonAVMediaFoundation::AVMColorTransformer>>
        colorTransformer_;
};

class AVPAppleAssetTrackIOPipeline : public outside::QuillonAVMediaFoundation::AVMAssetTrackIOPipeline {
public:
    // Video: a platform-file video reader; any other type: the base class's reader.
    std::shared_ptr<outside::QuillonAVMediaFoundation::AVMAssetTrackReader> unconfiguredTrackReaderForMediaType(
        outside::QuillonAVMediaFoundation::AVMMediaType mediaType,
        const std::shared_ptr<outside::QuillonAVMediaFoundation::AVMAssetTrack>& track,
        const std::shared_ptr<outside::QuillonAVMediaFoundation::AVMAssetTrackFrameManagementDelegate>& delegate) override;
};

class AVPAppleAssetFileIOPipeline : public outside::QuillonAVMediaFoundation::AVMAssetFileIOPipeline {
public:
    using AssetHandler = std::function<void(std::shared_ptr<outside::QuillonAVMediaFoundation::AVMAsset>)>;

    // Builds the composition of the file on another thread and calls the handler once:
    // with the composition, or with nullptr when the platform layer has no asset for the
    // file or its tracks or duration cannot be had.
    static void asynchronuslyBuildAssetForMediaFileAtURL(const std::filesystem::path& url, AssetHandler completionHandler);
    // The same, answering on the calling thread.
    static std::shared_ptr<outside::QuillonAVMediaFoundation::AVMMutableComposition> assetForURLAsset(
        const outside::AVFoundation::AVAssetRef& urlAsset);

    // The track has a format description and the first one carries the sample
    // description as the file stores it (only the QuickTime family has one).
    static bool videoTrackIsPlayable(const outside::AVFoundation::AVAssetTrack& track);
    // A video track over the composition's range, preferred id 0, both rates set to fps.
    static std::shared_ptr<outside::QuillonAVMediaFoundation::AVMAssetTrack> addVideoTrackToComposition(
        const std::shared_ptr<outside::QuillonAVMediaFoundation::AVMMutableComposition>& composition,
        outside::QuillonAVMediaFoundation::AVMFramesPerSeconds naturalFrameRate);
    // The time base of a duration's timescale: (1000, ts) from 1000 up, else (1, ts).
    static outside::QuillonAVMediaFoundation::AVMSecondsPerClockTicks timeBaseForDurationTimescale(std::int32_t timescale);
    // The rate a video track is timed at: its nominal rate, whole or NTSC
    // (AVPFramesPerSecondsForNominalFrameRate); without one, the rate of the duration's
    // time base (ts frames a divisor of seconds).
    static outside::QuillonAVMediaFoundation::AVMFramesPerSeconds naturalFrameRateOfTrack(
        const outside::AVFoundation::AVAssetTrack& track, std::int32_t durationTimescale);

    static std::shared_ptr<AVPAppleAssetTrackIOPipeline> trackIOPipelineStub();

    const outside::AVFoundation::AVAssetRef& urlAsset() const { return urlAsset_; }

protected:
    std::shared_ptr<outside::QuillonAVMediaFoundation::AVMAssetTrackIOPipeline> makeTrackIOPipeline() override {
        return trackIOPipelineStub();
    }

private:
    outside::AVFoundation::AVAssetRef urlAsset_;
};

}  // namespace mediorb
