#include "dng/reference/AdobeDNGFrame.hpp"

#include <libraw.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstring>
#include <memory>
#include <string_view>
#include <vector>

#include "outside/QuillonAVMediaFoundation/AVMLanczosScaler.hpp"
#include "outside/foundation/RawDecodeSteps.hpp"
#include "outside/QuillonAVMediaFoundation/AVMPixelConverter.hpp"

namespace negvault {

namespace fs = std::filesystem;

namespace {

foundation::Error decodeError(std::string description, const fs::path& url) {
    return foundation::Error::make(kAdobeDNGErrorDomain, kAdobeDNGDecodeError, std::move(description), url.string());
}

struct MemImageFree {
    void operator()(libraw_processed_image_t* image) const { LibRaw::dcraw_clear_mem(image); }
};

// LibRaw's loader of uncompressed DNG data copies each sample through a call of its own
// (most of a reduced decode's time); a strip of plain 16-bit one-sample data is read here a
// row at a time instead, to exactly the samples that loader gives: the row as the file
// stores it, in the file's byte order, each sample through the DNG's linearisation curve.
// Any other layout keeps LibRaw's loader.
class DngLibRaw : public LibRaw {
public:
    DngLibRaw() : LibRaw(0U) {
        // The unpacked mosaic is not read once processing has copied it into the picture: it
        // goes at the first step after the copy rather than staying beside the picture and
        // the developed picture made from it.
        callbacks.pre_subtractblack_cb = [](void* self) { static_cast<DngLibRaw*>(static_cast<LibRaw*>(self))->dropMosaic(); };
    }

    void dropMosaic() {
        if (void* mosaic = outside::foundation::takeMosaic(*this)) free(mosaic);
    }

    int openFrame(const char* path) {
        recycle();
        set_dataerror_handler(ignoreDataError, nullptr);
        const int status = open_file(path);
        if (status != LIBRAW_SUCCESS) return status;
        libraw_decoder_info_t info{};
        const auto& unpacker = libraw_internal_data.unpacker_data;
        if (load_raw && get_decoder_info(&info) == LIBRAW_SUCCESS && info.decoder_name &&
            std::string_view(info.decoder_name) == "packed_dng_load_raw()" && unpacker.tiff_bps == 16 &&
            unpacker.tiff_samples == 1 && unpacker.tile_length == INT_MAX)
            load_raw = static_cast<void (LibRaw::*)()>(&DngLibRaw::loadPlainSamples);
        return status;
    }

private:
    // LibRaw's copy of the mosaic into its picture, giving the mosaic's pages back as its
    // rows are copied.
    void copy_bayer(unsigned short cblack[4], unsigned short* dmaxp) override {
        outside::foundation::copyBayerGivingBackMosaic(*this, libraw_internal_data.internal_output_params.shrink, cblack,
                                                       dmaxp);
    }

    // LibRaw's white-balance scaling and conversion to the output colours, four samples at a
    // time where the picture allows (LibRaw's own loops otherwise).
    void scale_colors_loop(float scale_mul[4]) override {
        if (!outside::foundation::scaleColoursWithoutBlack(*this, scale_mul)) LibRaw::scale_colors_loop(scale_mul);
    }
    void convert_to_rgb_loop(float out_cam[3][4]) override {
        if (!outside::foundation::convertThreeColoursToOutput(*this, out_cam, libraw_internal_data.output_data.histogram,
                                                              libraw_internal_data.internal_output_params.raw_color != 0,
                                                              imgdata.params.no_auto_bright == 0))
            LibRaw::convert_to_rgb_loop(out_cam);
    }

    void loadPlainSamples() {
        const unsigned width = imgdata.sizes.raw_width;
        const unsigned height = imgdata.sizes.raw_height;
        std::uint16_t* out = imgdata.rawdata.raw_image;
        LibRaw_abstract_datastream* input = libraw_internal_data.internal_data.input;
        if (!out || !input) return;
        const bool swap = libraw_internal_data.unpacker_data.order != 0x4949;
        const std::uint16_t* curve = imgdata.color.curve;
        row_.resize(width);
        for (unsigned row = 0; row < height; ++row) {
            std::uint16_t* line = out + static_cast<std::size_t>(row) * width;
            const int got = input->read(row_.data(), 2, static_cast<int>(width));
            if (got < static_cast<int>(width)) derror();
            for (unsigned col = 0; col < width; ++col) {
                std::uint16_t sample = row_[col];
                if (swap) sample = static_cast<std::uint16_t>(sample << 8 | sample >> 8);
                line[col] = curve[sample];
            }
        }
    }

    std::vector<std::uint16_t> row_;
};

}  // namespace

std::uint32_t AdobeDNGFrame::decodedWidthForBounds(std::uint32_t nativeWidth, std::uint32_t preferredWidth,
                                                   std::uint32_t maximumWidth, std::uint32_t minimumWidth) {
    const std::uint32_t low = std::min(minimumWidth, maximumWidth);
    std::uint32_t width = std::clamp(preferredWidth, low, maximumWidth);
    width = std::min(width, nativeWidth);
    return std::max<std::uint32_t>(width, 1);
}

foundation::Result<std::shared_ptr<AdobeDNGFrame>> AdobeDNGFrame::frameAtURL(const fs::path& url,
                                                                             std::uint32_t preferredWidth,
                                                                             std::uint32_t maximumWidth,
                                                                             std::uint32_t minimumWidth) {
    auto layout = AdobeDNGInterface::rawImageLayoutOfDNGFrameAtURL(url);
    if (!layout) return layout.error();

    // One decoder per thread, kept from frame to frame: a LibRaw object is large to set up.
    // It lives on the heap: as a thread-local object its hundreds of kilobytes would be
    // part of every thread's static TLS in any program that links this, and a thread
    // started with a small stack could not be made at all.
    thread_local std::unique_ptr<DngLibRaw> perThread;
    if (!perThread) perThread = std::make_unique<DngLibRaw>();
    DngLibRaw& reusable = *perThread;
    DngLibRaw* decoder = &reusable;
    // Its buffers go back when the frame is done, so that an idle thread holds none.
    struct Recycle {
        DngLibRaw& raw;
        ~Recycle() { raw.recycle(); }
    } recycleAfterwards{reusable};
    if (decoder->openFrame(url.c_str()) != LIBRAW_SUCCESS || decoder->imgdata.idata.dng_version == 0)
        return decodeError("The raw decoder cannot open the DNG file", url);
    const std::uint32_t nativeWidth = decoder->imgdata.sizes.width;
    const std::uint32_t nativeHeight = decoder->imgdata.sizes.height;
    if (nativeWidth == 0 || nativeHeight == 0) return decodeError("The DNG file has no picture", url);
    // The decoder may pick another image than the layout check did; its size is held to the same bounds.
    const std::uint64_t rawPixels = std::uint64_t(decoder->imgdata.sizes.raw_width) * decoder->imgdata.sizes.raw_height;
    if (rawPixels > kAdobeDNGLargestPixelCount || std::uint64_t(nativeWidth) * nativeHeight > kAdobeDNGLargestPixelCount)
        return foundation::Error::make(kAdobeDNGErrorDomain, kAdobeDNGUnsupportedSizeError,
                                       "The raw image has an unsupported size", url.string());
    const std::uint32_t width = decodedWidthForBounds(nativeWidth, preferredWidth, maximumWidth, minimumWidth);
    const auto height = static_cast<std::uint32_t>(
        std::max(1.0, std::round(double(nativeHeight) * double(width) / double(nativeWidth))));

    libraw_output_params_t& params = decoder->imgdata.params;
    params.output_bps = 8;
    params.use_camera_wb = 1;
    params.user_flip = 0;       // frames keep the orientation their size was measured in
    params.no_auto_bright = 1;  // one exposure for every frame: per-frame brightening would flicker
    params.half_size = width * 2 <= nativeWidth ? 1 : 0;
    if (decoder->unpack() != LIBRAW_SUCCESS) return decodeError("The raw image data cannot be unpacked", url);
    if (decoder->dcraw_process() != LIBRAW_SUCCESS) return decodeError("The raw image cannot be developed", url);
    int status = LIBRAW_SUCCESS;
    std::unique_ptr<libraw_processed_image_t, MemImageFree> image(decoder->dcraw_make_mem_image(&status));
    if (!image || status != LIBRAW_SUCCESS || image->type != LIBRAW_IMAGE_BITMAP || image->colors != 3 ||
        image->bits != 8 || image->width == 0 || image->height == 0 ||
        image->data_size < std::size_t(image->width) * image->height * 3)
        return decodeError("The raw decoder gave no picture", url);

    // The frame keeps LibRaw's picture itself: no copy of it is made.
    const std::uint32_t developedWidth = image->width;
    const std::uint32_t developedHeight = image->height;
    libraw_processed_image_t* developed = image.release();
    std::shared_ptr<const std::uint8_t> pixels(developed->data, [developed](const std::uint8_t*) {
        LibRaw::dcraw_clear_mem(developed);
    });
    return std::make_shared<AdobeDNGFrame>(std::move(pixels), developedWidth, developedHeight, width, height);
}

foundation::Status AdobeDNGFrame::drawIntoPixelBuffer(avm::AVMPixelBuffer& target) const {
    if (target.width() != int(width_) || target.height() != int(height_) || !developed_)
        return foundation::Error::make(kAdobeDNGErrorDomain, kAdobeDNGDecodeError,
                                       "The pixel buffer is not of the frame's size");
    const std::uint8_t* developed = developed_.get();
    const std::size_t developedRow = std::size_t(developedWidth_) * 3;
    // A reduced frame in RGB or ARGB, the formats playback shows, is resized on this thread
    // alone: decoders already run side by side, one a frame, and swscale's own slice threads
    // would only crowd them.
    const bool resized = developedWidth_ != width_ || developedHeight_ != height_;
    const avm::FourCharCode format = target.pixelFormatType();
    if (resized && target.planeCount() == 1 &&
        (format == avm::kAVMPixelFormat32ARGB || format == avm::kAVMPixelFormat24RGB)) {
        if (const auto scaler = avm::AVMLanczosScaler::scalerForSizes(int(developedWidth_), int(developedHeight_),
                                                                        int(width_), int(height_))) {
            scaler->scale(developed, developedRow, target.baseAddress(), target.bytesPerRow(),
                          format == avm::kAVMPixelFormat32ARGB ? avm::AVMLanczosOutputLayout::argb32
                                                               : avm::AVMLanczosOutputLayout::rgb24);
            return {};
        }
    }
    // Otherwise one swscale pass from the developed picture: the resize and the change of format at once.
    const auto converter = avm::AVMPixelConverter::pixelConverterWithInputPixelFormat(
        avm::pixelFormatDefinitionForFourCC(avm::kAVMPixelFormat24RGB), target.pixelFormatDefinition(), true);
    if (!converter)
        return foundation::Error::make(kAdobeDNGErrorDomain, kAdobeDNGDecodeError,
                                       "The decoded frame cannot be converted to the pixel format");
    const std::uint8_t* in[] = {developed};
    const std::size_t inLines[] = {developedRow};
    std::uint8_t* out[4] = {nullptr, nullptr, nullptr, nullptr};
    std::size_t outLines[4] = {0, 0, 0, 0};
    const auto planes = static_cast<std::size_t>(target.planeCount());
    for (int i = 0; i < target.planeCount() && i < 4; ++i) {
        out[i] = target.baseAddressOfPlane(i);
        outLines[i] = target.bytesPerRowOfPlane(i);
    }
    if (auto drawn = converter->convertPlanes(in, inLines, int(developedWidth_), int(developedHeight_),
                                              {out, planes}, {outLines, planes}, int(width_), int(height_),
                                              avm::AVMScalingFilter::lanczos);
        !drawn)
        return foundation::Error::make(kAdobeDNGErrorDomain, kAdobeDNGDecodeError,
                                       "The picture cannot be scaled: " + drawn.error().message());
    return {};
}

}  // namespace negvault
