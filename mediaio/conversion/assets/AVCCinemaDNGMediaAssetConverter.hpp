#pragma once
// The generation-2 converter of Adobe CinemaDNG folders (Blackmagic URSA ones included).
// Its input side reads through the CinemaDNG asset pipeline over the folder's volume; its
// track pipelines get the volume's native frame size in their video options.

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <vector>

#include "conversion/assets/AVCMediaAssetConverter2.hpp"
#include "mediorb/services/CinemaDngServices.hpp"

namespace mediorb {

class AVCCinemaDNGMediaAssetConverter : public AVCMediaAssetConverter2 {
public:
    static constexpr std::uint64_t kKnownPlaybackCapability = 16;

    AVCCinemaDNGMediaAssetConverter(const std::filesystem::path& url,
                                    const std::optional<std::vector<std::filesystem::path>>& additionalAudioFiles,
                                    const std::filesystem::path& temporaryDirectory);

    // A converter with its input side over the folder's CinemaDNG volume, or none when no
    // volume (or no asset) can be made of the folder.
    static std::shared_ptr<AVCCinemaDNGMediaAssetConverter> initWithMultiMediaFileAtURL(
        const std::filesystem::path& url, const std::optional<std::vector<std::filesystem::path>>& additionalAudioFiles,
        const std::filesystem::path& temporaryDirectory);

    // One frame at the volume's presentation rate; invalid without a volume.
    CMTime nativeFrameDuration() const override;
    // The base options plus the volume's native size when both its sides are known.
    AVMOptions videoConversionOptionsForVideoTrack(const AVCInternalMediaAssetTrack& track) const override;
    AVMAssetTrackIOPipelineRef trackPipelineForAssetTrack(const AVMAssetTrackRef& track, const AVMOptions& options) const override;

    services::FrameVolumeRef cinemaDNGVolume() const { return cinemaDNGVolume_.get(); }
    void setCinemaDNGVolume(services::FrameVolumeRef volume) { cinemaDNGVolume_.set(std::move(volume)); }

private:
    outside::QuillonAVMediaFoundation::AVMLocked<services::FrameVolumeRef> cinemaDNGVolume_;
};

}  // namespace mediorb
