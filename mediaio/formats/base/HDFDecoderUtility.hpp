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
#include "outside/foundation/Error.hpp"

namespace outside::QuillonAVMediaFoundation {
class AVMImage;
}  // namespace outside::QuillonAVMediaFoundation

namespace mediorb {

class HDFDecoderUtility {
public:
    using Image = std::shared_ptr<outside::QuillonAVMediaFoundation::AVMImage>;
    using ImageHandler = std::function<void(Image image)>;  // nullptr: no image
    using TiffDataHandler = std::function<void(std::vector<std::vector<std::uint8_t>> tiffData)>;
    // The poster, or none and why when the utility knows why (a decoder that cannot
    // decode frames of this kind here, a damaged frame).
    using PosterHandler = std::function<void(Image image, std::optional<outside::foundation::Error> reason)>;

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
    // The single poster of the maximum width with the reason when there is none. The
    // handler is called exactly once. Utilities whose decoders say why a frame gave no
    // picture answer with that; the others with the poster alone.
    virtual void asynchronuslyCreatePosterImageOrReasonForVideoFileAtURL(const std::filesystem::path& url,
                                                                         std::uint64_t maximumImageWidth,
                                                                         PosterHandler completionHandler) const {
        if (!completionHandler) return;
        asynchronuslyCreatePosterImageForVideoFileAtURL(
            url, maximumImageWidth, [handler = std::move(completionHandler)](Image image) { handler(std::move(image), std::nullopt); });
    }
    // Why the frames of the file cannot be decoded here, found by decoding its first
    // frame; none when it decodes, or when the utility cannot tell.
    virtual std::optional<outside::foundation::Error> frameDecodeFailureForFileAtURL(const std::filesystem::path&) const {
        return std::nullopt;
    }
    // A poster handler that hands the image on and drops the reason, for the image-only
    // operations of utilities whose own operation gives both.
    static PosterHandler imageOnly(ImageHandler handler) {
        return [handler = std::move(handler)](Image image, const std::optional<outside::foundation::Error>&) {
            handler(std::move(image));
        };
    }
    virtual bool fileAtURLHasVideoTrack(const std::filesystem::path& url) const = 0;
    virtual bool fileAtURLHasAudioTrack(const std::filesystem::path& url) const = 0;
    // One description per track ("playable", "audio", "video" booleans and what the
    // utility adds); nullopt when the utility cannot open the item or describes no
    // tracks, as opposed to an empty list.
    virtual std::optional<std::vector<MetadataDictionary>> trackDecodingInformationForMediaVolumeAtURL(
        const std::filesystem::path& url) const = 0;
};

}  // namespace mediorb
