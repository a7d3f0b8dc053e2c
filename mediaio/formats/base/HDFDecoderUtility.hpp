#pragma once
// What a utility that decodes frames offers beside the format questions: poster
// images, track presence and per-track decoding information. Decoder utilities
// derive from HDFUtility and from this class; the aggregate picks its poster makers
// by that (dynamic_cast).

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "formats/base/MetadataValue.hpp"

namespace outside::QuillonAVMediaFoundation {
class AVMImage;
}  // namespace outside::QuillonAVMediaFoundation

namespace mediorb {

class HDFDecoderUtility {
public:
    using Image = std::shared_ptr<outside::QuillonAVMediaFoundation::AVMImage>;
    using ImageHandler = std::function<void(Image image)>;  // nullptr: no image
    using TiffDataHandler = std::function<void(std::vector<std::vector<std::uint8_t>> tiffData)>;

    virtual ~HDFDecoderUtility() = default;

    // The handler is called exactly once, with the poster or nullptr.
    virtual void asynchronuslyCreatePosterImageForVideoFileAtURL(const std::filesystem::path& url,
                                                                 ImageHandler completionHandler) const = 0;
    virtual void asynchronuslyCreatePosterImageForVideoFileAtURL(const std::filesystem::path& url,
                                                                 std::uint64_t maximumImageWidth,
                                                                 ImageHandler completionHandler) const = 0;
    // Locations are fractions of the duration from 0 to 1. The handler is called
    // exactly once, with at most one TIFF image per location (possibly none).
    virtual void asynchronuslyCreatePosterImageTiffDataForVideoFileAtURL(
        const std::filesystem::path& url, const std::vector<double>& imageLocationPercentages,
        std::uint64_t maximumImageWidth, TiffDataHandler completionHandler) const = 0;
    virtual bool fileAtURLHasVideoTrack(const std::filesystem::path& url) const = 0;
    virtual bool fileAtURLHasAudioTrack(const std::filesystem::path& url) const = 0;
    // One description per track ("playable", "audio", "video" booleans and what the
    // utility adds); nullopt when the utility cannot open the item or describes no
    // tracks, as opposed to an empty list.
    virtual std::optional<std::vector<MetadataDictionary>> trackDecodingInformationForMediaVolumeAtURL(
        const std::filesystem::path& url) const = 0;
};

}  // namespace mediorb
