#pragma once
// Conversion of platform pictures (AVMFoundationMediaBuffer with a pixel buffer) from one
// essence's size and pixel format to another's. With kAVMImageResizeTypeKey 2 in the
// options the picture is scaled to fit and put on black bars (letterbox); with 3 it fills
// the frame and the overflow is cut at kAVMImageCropAnchorKey (crop, centre by default);
// otherwise it is scaled to the output size. Bars and crops work on the packed formats
// 32-bit ARGB, "BGRA", "2vuy", "y416" and "b64a".

#include <cstdint>
#include <memory>

#include "outside/QuillonAVMediaFoundation/AVMGeometry.hpp"
#include "outside/QuillonAVMediaFoundation/AVMMediaTransformer.hpp"
#include "outside/QuillonAVMediaFoundation/AVMPixelConverter.hpp"

namespace outside::QuillonAVMediaFoundation {

class AVMMediaBuffer;

class AVMFoundationVideoMediaFrameTransformer : public AVMMediaTransformer, public AVMVideoTransformationProtocol {
public:
    // Both essences are video essences naming pixel-format codes of this layer with valid
    // sizes. Null when they are the same size and format, no conversion between the
    // formats exists, or bars or a crop are asked for in a format they cannot be drawn in.
    // The sample buffer is not needed here.
    static std::shared_ptr<AVMFoundationVideoMediaFrameTransformer> videoTransformerWithInputEssence(
        const std::shared_ptr<AVMMediaEssence>& input, const std::shared_ptr<AVMMediaEssence>& output,
        const std::shared_ptr<AVMMediaBuffer>& sampleMediaBuffer, const AVMOptions& options);

    // A new buffer with the same timing; null (keep the source) when the source is not a
    // picture of the input size and format.
    std::shared_ptr<AVMMediaBuffer> transformedMediaBufferFromSourceBuffer(
        const std::shared_ptr<AVMMediaBuffer>& source) override;

    FourCharCode inputPixelFormat() const { return inputFormat_; }
    FourCharCode outputPixelFormat() const { return outputFormat_; }
    AVMSize inputDimensions() const { return inputSize_; }
    AVMSize outputDimensions() const { return outputSize_; }
    // 0 (scale), 2 (letterbox) or 3 (crop).
    std::int64_t resizeType() const { return resizeType_; }

private:
    FourCharCode inputFormat_ = 0;
    FourCharCode outputFormat_ = 0;
    AVMSize inputSize_{};
    AVMSize outputSize_{};
    std::int64_t resizeType_ = 0;
    std::int64_t cropAnchor_ = 18;
    std::shared_ptr<AVMPixelConverter> converter_;
};

}  // namespace outside::QuillonAVMediaFoundation
