#pragma once
// How a picture of one size is fitted into a frame of another: the resize policy
// the conversion options name (letterbox, crop, stretch, match) worked out once
// for a source and an output size.

#include <cstdint>
#include <memory>

#include "outside/QuillonAVMediaFoundation/AVMGeometry.hpp"

namespace outside::QuillonAVMediaFoundation {

// The values the conversion options store.
enum class AVMImageResizeType : std::int64_t {
    none = 0,
    letterbox = 2,  // the whole picture, scaled to fit, on black bars
    crop = 3,       // the frame filled, the overflow cut at the anchor
    stretch = 4,    // the picture scaled to the frame, aspect ratio lost
    match = 5,      // the output follows the source's aspect ratio: fitted like letterbox
};

// Crop anchors: one vertical part ORed with one horizontal part.
inline constexpr std::int64_t kAVMImageCropAnchorLeft = 1;
inline constexpr std::int64_t kAVMImageCropAnchorHorizontalCentre = 2;
inline constexpr std::int64_t kAVMImageCropAnchorRight = 4;
inline constexpr std::int64_t kAVMImageCropAnchorTop = 8;
inline constexpr std::int64_t kAVMImageCropAnchorVerticalCentre = 16;
inline constexpr std::int64_t kAVMImageCropAnchorBottom = 32;
inline constexpr std::int64_t kAVMImageCropAnchorCentre = 18;

class AVMImageResizeDetails {
public:
    // nullptr when either size is not a valid frame size. Unknown types stretch.
    static std::shared_ptr<AVMImageResizeDetails> resizeDetailsWithOriginalDimensions(AVMSize originalDimensions,
                                                                                     AVMSize outputDimensions,
                                                                                     std::int64_t resizeType);
    // Crop with an anchor; an anchor without a known vertical or horizontal part
    // takes the centre for that part.
    static std::shared_ptr<AVMImageResizeDetails> croppedResizeDetailsWithOriginalImageDimensions(
        AVMSize originalDimensions, AVMSize outputDimensions, std::int64_t cropAnchor);

    AVMSize originalDimensions() const { return original_; }
    AVMSize outputDimensions() const { return output_; }
    std::int64_t resizeType() const { return type_; }
    std::int64_t cropAnchor() const { return anchor_; }
    // The size the whole source picture is scaled to (whole pixels, even sides
    // unless the output itself is odd).
    AVMSize preservedRatioDimensions() const { return preserved_; }
    // Where the scaled picture lies in the output frame (letterbox, stretch) or which
    // part of the scaled picture the output shows (crop), in whole pixels.
    AVMRect placementInOutput() const { return placement_; }
    AVMRect cropOfScaledPicture() const { return crop_; }
    // The part of the source picture the output shows (the whole picture except for crop).
    AVMRect sourceRegion() const { return sourceRegion_; }

    AVMImageResizeDetails(AVMSize original, AVMSize output, std::int64_t type, std::int64_t anchor);

private:
    AVMSize original_;
    AVMSize output_;
    std::int64_t type_;
    std::int64_t anchor_;
    AVMSize preserved_;
    AVMRect placement_;
    AVMRect crop_;
    AVMRect sourceRegion_;
};

}  // namespace outside::QuillonAVMediaFoundation
