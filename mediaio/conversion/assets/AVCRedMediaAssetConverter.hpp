#pragma once
// The generation-2 converter of RED R3D clips. Its input side reads through the R3D asset
// pipeline; the converter remembers (weakly) the RED track reader of the first track
// pipeline it makes, and asks it for the decoded frame size.

#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "conversion/assets/AVCMediaAssetConverter2.hpp"
#include "mediorb/services/RedServices.hpp"

namespace mediorb {

class AVCRedMediaAssetConverter : public AVCMediaAssetConverter2 {
public:
    static constexpr std::uint64_t kKnownPlaybackCapability = 4;

    AVCRedMediaAssetConverter(const std::filesystem::path& url,
                              const std::optional<std::vector<std::filesystem::path>>& additionalAudioFiles,
                              const std::filesystem::path& temporaryDirectory);

    // A converter whose input side reads the clip; when no asset can be made of the clip
    // it has no input side (and the factory gives no converter).
    static std::shared_ptr<AVCRedMediaAssetConverter> initWithMultiMediaFileAtURL(
        const std::filesystem::path& url, const std::optional<std::vector<std::filesystem::path>>& additionalAudioFiles,
        const std::filesystem::path& temporaryDirectory);

    // One frame at the clip's rate.
    CMTime nativeFrameDuration() const override;
    // The base options plus the decoded format and the decode queue's frame size; without
    // a RED reader (remembered, or made for the call) the base options alone.
    AVMOptions videoConversionOptionsForVideoTrack(const AVCInternalMediaAssetTrack& track) const override;
    // A track pipeline of the R3D asset pipeline; its RED reader is remembered.
    AVMAssetTrackIOPipelineRef trackPipelineForAssetTrack(const AVMAssetTrackRef& track, const AVMOptions& options) const override;

    // Weak: the track pipeline owns the reader.
    std::shared_ptr<services::REDVideoAssetTrackReader> redVideoAssetReader() const;
    void setRedVideoAssetReader(const std::shared_ptr<services::REDVideoAssetTrackReader>& reader);

private:
    // The pipeline hook is const; the reader it remembers is the converter's only state.
    void rememberRedVideoAssetReader(const std::shared_ptr<services::REDVideoAssetTrackReader>& reader) const;

    mutable std::mutex readerMutex_;
    mutable std::weak_ptr<services::REDVideoAssetTrackReader> redVideoAssetReader_;
};

}  // namespace mediorb
