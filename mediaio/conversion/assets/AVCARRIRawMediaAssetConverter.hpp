#pragma once
// The generation-2 converter of ARRI raw frame folders. Its input side reads through the
// ARRI raw asset pipeline over the folder's frame volume; its track pipelines get the
// volume, a half-size proxy decode and the header's frame size in their video options.
// Everything else (the run, the audio, progress) is the base converter's.

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <vector>

#include "conversion/assets/AVCMediaAssetConverter2.hpp"
#include "mediorb/services/ArriRawServices.hpp"

namespace mediorb {

class AVCARRIRawMediaAssetConverter : public AVCMediaAssetConverter2 {
public:
    // The playback capability every media source of the converter is given: what lets
    // canDecodeVideo answer YES for a folder no other reader opens.
    static constexpr std::uint64_t kKnownPlaybackCapability = 8;

    AVCARRIRawMediaAssetConverter(const std::filesystem::path& url,
                                  const std::optional<std::vector<std::filesystem::path>>& additionalAudioFiles,
                                  const std::filesystem::path& temporaryDirectory);

    // A converter with its input side over the folder's ARRI raw volume, or none when the
    // folder holds no ARRI raw frames (or no asset can be made of them).
    static std::shared_ptr<AVCARRIRawMediaAssetConverter> initWithMultiMediaFileAtURL(
        const std::filesystem::path& url, const std::optional<std::vector<std::filesystem::path>>& additionalAudioFiles,
        const std::filesystem::path& temporaryDirectory);

    // From the first frame's project rate; 25 frames a second when it cannot be read;
    // invalid without a volume.
    CMTime nativeFrameDuration() const override;
    // The base options plus the volume, the decoded format, the proxy settings and the
    // header's frame size (when the header gives both width and height).
    AVMOptions videoConversionOptionsForVideoTrack(const AVCInternalMediaAssetTrack& track) const override;
    // A track pipeline of the ARRI raw asset pipeline; none without an input side.
    AVMAssetTrackIOPipelineRef trackPipelineForAssetTrack(const AVMAssetTrackRef& track, const AVMOptions& options) const override;

    services::FrameVolumeRef arriRawVolume() const { return arriRawVolume_.get(); }
    void setArriRawVolume(services::FrameVolumeRef volume) { arriRawVolume_.set(std::move(volume)); }

private:
    outside::QuillonAVMediaFoundation::AVMLocked<services::FrameVolumeRef> arriRawVolume_;
};

}  // namespace mediorb
