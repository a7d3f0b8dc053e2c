#pragma once
// Converts pictures from one pixel format to another, and resizes them.
//
// A converter is made for a pair of formats and can then convert pictures of any
// size between them, from several threads at once. The work goes through swscale,
// whose contexts are kept per format pair, size and filter and reused; the formats
// swscale has no layout for (v210, v410, v216, 'b64a', 'R10k', 'r210') pass through
// our own packers, and 'r48p' is swscale's planar 16-bit RGB with its planes in
// R, G, B order. There is no GPU here: a converter asked to use one runs on the CPU.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string_view>

#include "outside/QuillonAVMediaFoundation/AVMGeometry.hpp"
#include "outside/QuillonAVMediaFoundation/AVMPixelBuffer.hpp"
#include "outside/QuillonAVMediaFoundation/AVMPixelFormat.hpp"
#include "outside/QuillonAVMediaFoundation/AVMTime.hpp"
#include "outside/foundation/Error.hpp"

namespace outside::QuillonAVMediaFoundation {

class AVMImage;

// The filter used when the size changes (and for chroma when it does not).
enum class AVMScalingFilter { bilinear, bicubic, lanczos };

// One conversion described by its planes, as the raw decoders hand them over.
struct AVMPixelConversionEssence {
    const std::uint8_t* inputPlanes[4] = {nullptr, nullptr, nullptr, nullptr};
    std::size_t inputLineSizes[4] = {0, 0, 0, 0};
    int inputPlaneCount = 0;
    std::uint8_t* outputPlanes[4] = {nullptr, nullptr, nullptr, nullptr};
    std::size_t outputLineSizes[4] = {0, 0, 0, 0};
    int outputPlaneCount = 0;
    int imageWidth = 0;
    int imageHeight = 0;
    // Informative only; the formats fix the layout.
    std::int64_t bytesPerPixel = INT64_MAX;
};

class AVMPixelConverter {
public:
    static constexpr std::int64_t kNoCoreVideoPixelFormat = -1;

    // The definition of a FourCC; 0 when the code is unknown.
    static AVMPixelFormatDefinition pixelFormatFromFourCharCodeDefinition(FourCharCode fourCC);
    // The CoreVideo-style FourCC of a definition; -1 when it has none ('r48p', 'ra64',
    // 'r210', unknown definitions).
    static std::int64_t coreVideoPixelFormatForPixelFormat(AVMPixelFormatDefinition definition);

    // nullptr when no conversion between the two exists.
    static std::shared_ptr<AVMPixelConverter> pixelConverterWithInputPixelFormat(
        AVMPixelFormatDefinition input, AVMPixelFormatDefinition output, bool useGPUAcceleration = false);
    // True when pictures can go from the first format to the second.
    static bool canConvertPixelFormat(AVMPixelFormatDefinition input, AVMPixelFormatDefinition output);

    bool canConvert() const { return true; }
    AVMPixelFormatDefinition inputPixelFormat() const { return input_; }
    AVMPixelFormatDefinition outputPixelFormat() const { return output_; }
    bool usesGPUAcceleration() const { return false; }

    // Converts (and resizes when the sizes differ) planes of the input format into
    // planes of the output format. Plane counts must be the formats' own.
    foundation::Status convertPlanes(std::span<const std::uint8_t* const> inputPlanes,
                                     std::span<const std::size_t> inputLineSizes, int inputWidth, int inputHeight,
                                     std::span<std::uint8_t* const> outputPlanes,
                                     std::span<const std::size_t> outputLineSizes, int outputWidth,
                                     int outputHeight, AVMScalingFilter filter = AVMScalingFilter::bicubic) const;

    // Buffer to buffer; the buffers must be of the converter's formats. Resizes
    // when their sizes differ.
    foundation::Status convertPixelBuffer(const AVMPixelBuffer& input, AVMPixelBuffer& output,
                                          AVMScalingFilter filter = AVMScalingFilter::bicubic) const;

    // A new buffer of the output format (of the input's size unless one is given).
    foundation::Result<AVMPixelBufferRef> pixelBufferFromPixelBuffer(
        const AVMPixelBuffer& input, int outputWidth = 0, int outputHeight = 0,
        AVMScalingFilter filter = AVMScalingFilter::bicubic) const;
    foundation::Result<AVMPixelBufferRef> pixelBufferFromPlanes(std::span<const std::uint8_t* const> inputPlanes,
                                                                std::span<const std::size_t> inputLineSizes,
                                                                int width, int height) const;

    // A decoded FFmpeg frame of any software pixel format as a buffer of the output
    // format, resized when a size is given; the frame's own colour matrix and range
    // are used when it names them. When the frame already has the output's layout
    // and size the buffer references it (no copy).
    static foundation::Result<AVMPixelBufferRef> pixelBufferFromFrame(
        const AVFrame* frame, AVMPixelFormatDefinition output, int outputWidth = 0, int outputHeight = 0,
        AVMScalingFilter filter = AVMScalingFilter::bicubic);

    // An image of the output format made from planes of the input format; nullptr
    // when the planes do not describe a picture of that size.
    std::shared_ptr<AVMImage> coreVideoCapableImageFromSourceDataPlanes(
        std::span<const std::uint8_t* const> planes, std::span<const std::size_t> lineSizes,
        AVMSize imageDimensions) const;

    // The essence form: describe the planes once, convert with convertEssence.
    static AVMPixelConversionEssence essenceFromInputPlanes(std::span<const std::uint8_t* const> inputPlanes,
                                                            std::span<const std::size_t> inputLineSizes,
                                                            std::span<std::uint8_t* const> outputPlanes,
                                                            std::span<const std::size_t> outputLineSizes,
                                                            int imageWidth, int imageHeight,
                                                            std::int64_t bytesPerPixel = INT64_MAX);
    // The essence that writes the input planes into the image's pixel buffer.
    static std::optional<AVMPixelConversionEssence> essenceNeededToWriteToImage(
        const AVMImage& image, std::span<const std::uint8_t* const> inputPlanes,
        std::span<const std::size_t> inputLineSizes);
    // gpuId and additionalInfo are accepted for the callers' sake and not used.
    foundation::Status convertEssence(const AVMPixelConversionEssence& essence, int gpuId = 0,
                                      const void* additionalInfo = nullptr) const;

    // A black movie over the range's duration at 29.97 frames a second (the range
    // comes at timescale 30000). Codecs by their four-character names: "avc1"
    // (H.264), "apcn" (ProRes 422), "ap4h" (ProRes 4444), "jpeg" (Motion JPEG). The
    // file never replaces another: a clash writes "name-N.mov"; the path written is
    // answered. At most a day long and 8192 pixels a side.
    static foundation::Result<std::filesystem::path> writeBlankQuickTimeVideoFileToURL(
        const std::filesystem::path& url, const AVMMediaTimeRange& timeRange, std::string_view videoCodec,
        AVMSize dimensions);

    AVMPixelConverter(AVMPixelFormatDefinition input, AVMPixelFormatDefinition output,
                      const AVMPixelFormatDescription& inputDescription,
                      const AVMPixelFormatDescription& outputDescription);

private:
    AVMPixelFormatDefinition input_;
    AVMPixelFormatDefinition output_;
    const AVMPixelFormatDescription* inputDescription_;
    const AVMPixelFormatDescription* outputDescription_;
};

}  // namespace outside::QuillonAVMediaFoundation
