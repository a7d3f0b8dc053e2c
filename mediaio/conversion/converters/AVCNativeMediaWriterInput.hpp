#pragma once
// A writer input over an AVFoundation asset writer input. The images of the subclasses
// are numbered in the order they come, one frameDuration apart from time 0 (the asset
// writer numbers pictures from its session start anyway); the timestamps given with an
// image are not used for that.

#include <memory>
#include <utility>

#include "conversion/converters/AVCMediaWriterInput.hpp"
#include "outside/AVFoundation/AVAssetWriter.hpp"
#include "outside/QuillonAVMediaFoundation/AVMLocked.hpp"

namespace mediorb {

class AVCNativeMediaWriterInput : public AVCMediaWriterInput {
public:
    std::shared_ptr<outside::AVFoundation::AVAssetWriterInput> assetWriterInput() const { return assetWriterInput_.get(); }
    void setAssetWriterInput(std::shared_ptr<outside::AVFoundation::AVAssetWriterInput> input) {
        assetWriterInput_.set(std::move(input));
    }
    // The input's readiness; false without one.
    bool isAbleToHandleMoreMediaData() const override;

    // One image's time on the output (1/25 s unless set).
    outside::AVFoundation::CMTime frameDuration() const { return frameDuration_.get(); }
    void setFrameDuration(outside::AVFoundation::CMTime duration) { frameDuration_.set(duration); }

protected:
    // The time of the next image, counted from the images handed on so far.
    outside::AVFoundation::CMTime nextImageTime() const;
    void imageHandedOn() { imagesHandedOn_.fetch_add(1); }

private:
    outside::QuillonAVMediaFoundation::AVMLocked<std::shared_ptr<outside::AVFoundation::AVAssetWriterInput>> assetWriterInput_;
    outside::QuillonAVMediaFoundation::AVMLocked<outside::AVFoundation::CMTime> frameDuration_{
        outside::QuillonAVMediaFoundation::AVMTimeMake(1, 25)};
    std::atomic<std::int64_t> imagesHandedOn_{0};
};

}  // namespace mediorb
