#pragma once
// Reads a platform video track through the platform image generator: each read asks for
// the still picture at the next frame time and, once the generator has made it, hands it
// to the frame-management delegate as a 32-bit ARGB video frame. The read time moves on
// by one frame only when a picture was made.

#include <atomic>
#include <memory>

#include "outside/AVFoundation/AVAsset.hpp"
#include "outside/AVFoundation/AVAssetImageGenerator.hpp"
#include "outside/QuillonAVMediaFoundation/AVMFramesPerSeconds.hpp"
#include "outside/QuillonAVMediaFoundation/AVMPixelBuffer.hpp"
#include "playback/AVPAssetTrackReader.hpp"

namespace mediorb {

class AVPVideoAssetTrackReader : public AVPAssetTrackReader {
public:
    using AVMFramesPerSeconds = outside::QuillonAVMediaFoundation::AVMFramesPerSeconds;
    using AVMVideoFrameRate = outside::QuillonAVMediaFoundation::AVMVideoFrameRate;

    // A reader of the track's asset at the rate, handing frames to the delegate (held
    // weakly). A track without an asset or a rate code without a valid record gives a
    // reader without a generator, whose reads do nothing.
    static std::shared_ptr<AVPVideoAssetTrackReader> readerForAsset(
        const outside::AVFoundation::AVAssetTrackRef& track, AVMVideoFrameRate videoframeRate,
        const std::shared_ptr<outside::QuillonAVMediaFoundation::AVMAssetTrackFrameManagementDelegate>& delegate);

    // Asks the generator, without waiting, for the picture at nextFrameTimeStampToRead.
    void readNextDataSegment() override;

    // A new 32-bit ARGB buffer holding the picture, alpha opaque; nullptr for no picture
    // or a picture that is not 32-bit ARGB.
    static outside::QuillonAVMediaFoundation::AVMPixelBufferRef pixelBufferFromCGImage(
        const outside::AVFoundation::CGImageRef& image);

    outside::AVFoundation::AVAssetRef readerAsset() const { return asset_; }
    AVMVideoFrameRate videoFrameRate() const { return videoFrameRate_; }
    const AVMFramesPerSeconds& videoFPS() const { return videoFPS_; }
    double trackDurationInSeconds() const { return trackDurationInSeconds_; }
    double frameDurationInSeconds() const { return frameDurationInSeconds_; }
    double nextFrameTimeStampToRead() const { return state_->nextFrameTimeStampToRead.load(); }
    const std::shared_ptr<outside::AVFoundation::AVAssetImageGenerator>& imageGenerator() const {
        return imageGenerator_;
    }

    // Cancels what the generator still has queued, then stops as every reader does.
    void haltReadOperations() override;

private:
    // What the generator's answers change; shared with them, so that an answer never
    // holds the reader (the generator's queue must not be the one that destroys it).
    struct ReadState {
        std::atomic<double> nextFrameTimeStampToRead{0.0};
    };

    outside::AVFoundation::AVAssetRef asset_;
    std::shared_ptr<outside::AVFoundation::AVAssetImageGenerator> imageGenerator_;
    AVMVideoFrameRate videoFrameRate_ = 0;
    AVMFramesPerSeconds videoFPS_ = outside::QuillonAVMediaFoundation::kInvalidFramesPerSeconds;
    double trackDurationInSeconds_ = 0.0;
    double frameDurationInSeconds_ = 0.0;
    std::shared_ptr<ReadState> state_ = std::make_shared<ReadState>();
};

}  // namespace mediorb
