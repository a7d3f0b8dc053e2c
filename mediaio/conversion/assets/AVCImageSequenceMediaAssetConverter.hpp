#pragma once
// The generation-2 converter of numbered image sequences (generic and Panasonic CinemaDNG,
// Codex ARX and DPX sequences among them). Its input side reads through the image-volume
// asset pipeline over the folder's ordered frames; a sequence without a rate of its own is
// read at the base layer's default rate.

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <vector>

#include "conversion/assets/AVCMediaAssetConverter2.hpp"
#include "mediorb/services/ImageVolumeServices.hpp"
#include "outside/QuillonAVMediaFoundation/AVMFrameRate.hpp"

namespace mediorb {

class AVCImageSequenceMediaAssetConverter : public AVCMediaAssetConverter2 {
public:
    static constexpr std::uint64_t kKnownPlaybackCapability = 32;
    // The frame-rate code a sequence without a rate of its own is given: 30 frames a second.
    static constexpr outside::QuillonAVMediaFoundation::AVMVideoFrameRate kDefaultFrameRate =
        outside::QuillonAVMediaFoundation::kAVMFrameRate30;

    AVCImageSequenceMediaAssetConverter(const std::filesystem::path& url,
                                        const std::optional<std::vector<std::filesystem::path>>& additionalAudioFiles,
                                        const std::filesystem::path& temporaryDirectory);

    // A converter with its input side over the folder's image volume, or none when the
    // folder holds no sequence (or no asset can be made of it).
    static std::shared_ptr<AVCImageSequenceMediaAssetConverter> initWithMultiMediaFileAtURL(
        const std::filesystem::path& url, const std::optional<std::vector<std::filesystem::path>>& additionalAudioFiles,
        const std::filesystem::path& temporaryDirectory);

    // One frame at the volume's rate; invalid without a volume.
    CMTime nativeFrameDuration() const override;
    // The base options plus "2vuy" frames (unless a colour transformer decides the format),
    // the volume, a decode scale of 1/16 and the volume's native size when known.
    AVMOptions videoConversionOptionsForVideoTrack(const AVCInternalMediaAssetTrack& track) const override;
    AVMAssetTrackIOPipelineRef trackPipelineForAssetTrack(const AVMAssetTrackRef& track, const AVMOptions& options) const override;

    std::shared_ptr<services::AVPImageVolume> imageVolume() const { return imageVolume_.get(); }
    void setImageVolume(std::shared_ptr<services::AVPImageVolume> volume) { imageVolume_.set(std::move(volume)); }

private:
    outside::QuillonAVMediaFoundation::AVMLocked<std::shared_ptr<services::AVPImageVolume>> imageVolume_;
};

}  // namespace mediorb
