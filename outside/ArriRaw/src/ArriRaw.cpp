#include "outside/ArriRaw/ArriRaw.hpp"
#include "outside/foundation/RawDecodeSteps.hpp"

#include <string_view>
#include <libraw/libraw.h>

extern "C" {
#include <libavutil/pixfmt.h>
#include <libswscale/swscale.h>
}

#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <fstream>
#include <mutex>
#include <utility>

namespace outside::ArriRaw {

namespace {

std::uint32_t loadLE32(const std::uint8_t* p) {
    return static_cast<std::uint32_t>(p[0]) | static_cast<std::uint32_t>(p[1]) << 8 |
           static_cast<std::uint32_t>(p[2]) << 16 | static_cast<std::uint32_t>(p[3]) << 24;
}

void storeLE32(std::uint8_t* p, std::uint32_t v) {
    p[0] = static_cast<std::uint8_t>(v);
    p[1] = static_cast<std::uint8_t>(v >> 8);
    p[2] = static_cast<std::uint8_t>(v >> 16);
    p[3] = static_cast<std::uint8_t>(v >> 24);
}

float loadFloat(const std::uint8_t* p) {
    const std::uint32_t bits = loadLE32(p);
    float value = 0.0f;
    std::memcpy(&value, &bits, sizeof value);
    return value;
}

void storeFloat(std::uint8_t* p, float value) {
    std::uint32_t bits = 0;
    std::memcpy(&bits, &value, sizeof bits);
    storeLE32(p, bits);
}

std::string loadText(const std::uint8_t* p, std::size_t width) {
    const auto* end = static_cast<const std::uint8_t*>(std::memchr(p, 0, width));
    return std::string(reinterpret_cast<const char*>(p), end ? static_cast<std::size_t>(end - p) : width);
}

void storeText(std::uint8_t* p, std::size_t width, const std::string& text) {
    std::memcpy(p, text.data(), std::min(width, text.size()));
}

// Every text field with its offset and width, for reading and writing alike.
template <class Header, class Visit>
void forEachText(Header& h, Visit&& visit) {
    visit(h.LookFile, 204, 32);
    visit(h.CameraType, 668, 8);
    visit(h.RecorderType, 676, 32);
    visit(h.ARRI_UUID, 720, 16);
    visit(h.CameraModel, 760, 20);
    visit(h.LensModel, 920, 32);
    visit(h.ReelName, 1272, 8);
    visit(h.SceneName, 1280, 16);
    visit(h.TakeName, 1296, 8);
    visit(h.Director, 1304, 32);
    visit(h.DoP, 1336, 32);
    visit(h.ProductionName, 1368, 32);
    visit(h.Company, 1400, 32);
    visit(h.Notes, 1432, 256);
    visit(h.CameraClipName, 1688, 24);
}

template <class Header, class Visit>
void forEachWord(Header& h, Visit&& visit) {
    visit(h.Version, 12);
    visit(h.Width, 20);
    visit(h.Height, 24);
    visit(h.DataFormat, 28);
    visit(h.ImageDataOffset, 68);
    visit(h.ImageDataSize, 72);
    visit(h.WhiteBalance, 92);
    visit(h.Sharpness, 192);
    visit(h.Flip, 200);
    visit(h.FirmwareVersion, 364);
    visit(h.CameraSerialNumber, 368);
    visit(h.CameraID, 372);
    visit(h.SensorFps, 416);
    visit(h.ProjectFps, 420);
    visit(h.Master_TC.TimeCode, 424);
    visit(h.LensSerialNumber, 896);
}

constexpr std::size_t kTimeBaseWord = 432;

}  // namespace

std::uint64_t ArriFileHeaderV3::packedImageBytes() const {
    // Both sides are bounded by parse, so the product fits easily.
    return static_cast<std::uint64_t>(Width) * Height * 3 / 2;
}

ErrorValue ArriFileHeaderV3::parse(std::span<const std::uint8_t> bytes, ArriFileHeaderV3& header) {
    if (bytes.size() < kArriFileHeaderSize)
        return ErrorValue::failure("The frame is shorter than its 4096-byte header (" +
                                   std::to_string(bytes.size()) + " bytes)");
    const std::uint8_t* p = bytes.data();
    if (std::memcmp(p, "ARRI", 4) != 0) return ErrorValue::failure("Not an ARRI raw frame (no ARRI magic)");
    ArriFileHeaderV3 h;
    forEachWord(h, [p](std::uint32_t& field, std::size_t offset) { field = loadLE32(p + offset); });
    forEachText(h, [p](std::string& field, std::size_t offset, std::size_t width) {
        field = loadText(p + offset, width);
    });
    h.GreenTintFactor = loadFloat(p + 96);
    h.WhiteBalanceFactorR = loadFloat(p + 100);
    h.WhiteBalanceFactorB = loadFloat(p + 104);
    h.PixelAspectRatio = loadFloat(p + 196);
    const std::uint32_t timeBase = loadLE32(p + kTimeBaseWord);
    h.Master_TC.TimeBase = timeBase & 0x7FFFFFFFu;
    h.Master_TC.DropFrameFlag = (timeBase >> 31) != 0;

    if (h.Width == 0 || h.Height == 0)
        return ErrorValue::failure("The frame has no pixels (" + std::to_string(h.Width) + "x" +
                                   std::to_string(h.Height) + ")");
    std::uint64_t pixels = 0;
    if (__builtin_mul_overflow(static_cast<std::uint64_t>(h.Width), static_cast<std::uint64_t>(h.Height), &pixels) ||
        h.Width > kArriMaximumSide || h.Height > kArriMaximumSide)
        return ErrorValue::failure("The frame size " + std::to_string(h.Width) + "x" + std::to_string(h.Height) +
                                   " is out of range");
    if (h.ImageDataOffset < kArriFileHeaderSize)
        return ErrorValue::failure("The image data offset " + std::to_string(h.ImageDataOffset) +
                                   " lies inside the header");
    header = std::move(h);
    return ErrorValue::ok();
}

std::vector<std::uint8_t> ArriFileHeaderV3::serialized() const {
    std::vector<std::uint8_t> bytes(kArriFileHeaderSize, 0);
    std::uint8_t* p = bytes.data();
    std::memcpy(p, "ARRI", 4);
    const std::uint8_t mark[4] = {0x12, 0x34, 0x56, 0x78};
    std::memcpy(p + 4, mark, 4);
    storeLE32(p + 8, static_cast<std::uint32_t>(kArriFileHeaderSize));
    forEachWord(*this, [p](const std::uint32_t& field, std::size_t offset) { storeLE32(p + offset, field); });
    forEachText(*this, [p](const std::string& field, std::size_t offset, std::size_t width) {
        storeText(p + offset, width, field);
    });
    storeFloat(p + 96, GreenTintFactor);
    storeFloat(p + 100, WhiteBalanceFactorR);
    storeFloat(p + 104, WhiteBalanceFactorB);
    storeFloat(p + 196, PixelAspectRatio);
    storeLE32(p + kTimeBaseWord, (Master_TC.TimeBase & 0x7FFFFFFFu) | (Master_TC.DropFrameFlag ? 0x80000000u : 0u));
    return bytes;
}

void RawImageMetadata::setLookLut(const std::uint8_t* bytes, std::size_t count) {
    if (bytes && count > 0) {
        lookLut_.assign(bytes, bytes + count);
    } else {
        lookLut_.clear();
    }
}

ErrorValue ArriRawDecoderSettings::setFromFileHeader(const RawImageMetadata& metadata) {
    if (!metadata.arriFileHeader()) return ErrorValue::failure("The metadata holds no frame header");
    const ArriFileHeaderV3& header = *metadata.arriFileHeader();
    width_ = header.Width;
    height_ = header.Height;
    proxyMode_ = false;
    proxyFactor_ = 0;
    iso_ = 0;
    const auto recordedGain = [](float gain) {
        return std::isfinite(gain) && gain >= kArriMinimumWhiteBalanceGain && gain <= kArriMaximumWhiteBalanceGain
                   ? static_cast<double>(gain)
                   : 1.0;
    };
    whiteBalanceRed_ = recordedGain(header.WhiteBalanceFactorR);
    whiteBalanceBlue_ = recordedGain(header.WhiteBalanceFactorB);
    applyLook_ = false;
    applyLookLut_ = false;
    downscaleMode_ = 0;
    anamorphicFactor_ = header.PixelAspectRatio > 0.0f ? header.PixelAspectRatio : 1.0;
    sharpness_ = static_cast<int>(std::min<std::uint32_t>(header.Sharpness, 300));
    return ErrorValue::ok();
}

ErrorValue ArriRawDecoderSettings::setAnamorphicFactor(double factor) {
    if (!(factor >= 0.5 && factor <= 4.0))
        return ErrorValue::failure("Anamorphic factor " + std::to_string(factor) + " is out of range");
    anamorphicFactor_ = factor;
    return ErrorValue::ok();
}

ErrorValue ArriRawDecoderSettings::setSharpness(int sharpness) {
    if (sharpness < 0 || sharpness > 300)
        return ErrorValue::failure("Sharpness " + std::to_string(sharpness) + " is out of range");
    sharpness_ = sharpness;
    return ErrorValue::ok();
}

ErrorValue ArriRawDecoderSettings::setProxyFactor(int factor) {
    if (factor < 0 || factor > kArriMaximumProxyFactor)
        return ErrorValue::failure("Proxy factor " + std::to_string(factor) + " is not supported");
    proxyFactor_ = factor;
    return ErrorValue::ok();
}

ErrorValue ArriRawDecoderSettings::setISO(int iso) {
    if (iso <= 0 || iso > 102400) return ErrorValue::failure("Exposure index " + std::to_string(iso) + " is out of range");
    iso_ = iso;
    return ErrorValue::ok();
}

ErrorValue ArriRawDecoderSettings::setWhiteBalanceFactors(double red, double blue) {
    const auto valid = [](double gain) {
        return gain >= kArriMinimumWhiteBalanceGain && gain <= kArriMaximumWhiteBalanceGain;
    };
    if (!valid(red) || !valid(blue))
        return ErrorValue::failure("White-balance gains " + std::to_string(red) + ", " + std::to_string(blue) +
                                   " are out of range");
    whiteBalanceRed_ = red;
    whiteBalanceBlue_ = blue;
    return ErrorValue::ok();
}

ErrorValue ArriRawDecoderSettings::setLookLut(std::span<const std::uint8_t> samples, int depth, int channels) {
    if (samples.empty() || depth <= 0 || depth > 16 || channels <= 0)
        return ErrorValue::failure("The look LUT is empty or of an unknown layout");
    lookLutSamples_.assign(samples.begin(), samples.end());
    return ErrorValue::ok();
}

std::uint32_t ArriRawDecoderSettings::decodedSide(std::uint32_t side) const {
    const int factor = effectiveProxyFactor();
    if (factor <= 0) return side;
    const std::uint32_t half = (side + 1) / 2;
    return std::max<std::uint32_t>(1, half >> (factor - 1));
}

ErrorValue ArriRawImageReader::read(RawImageMetadata& metadata, const char* path) const {
    if (!path) return ErrorValue::failure("No file path");
    std::ifstream file(path, std::ios::binary);
    if (!file) return ErrorValue::failure(std::string("The file cannot be opened: ") + path);
    std::vector<std::uint8_t> bytes(kArriFileHeaderSize);
    file.read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    bytes.resize(static_cast<std::size_t>(std::max<std::streamsize>(0, file.gcount())));
    ArriFileHeaderV3 header;
    if (ErrorValue error = ArriFileHeaderV3::parse(bytes, header); error.isError()) return error;
    metadata.setArriFileHeader(header);
    return ErrorValue::ok();
}

ErrorValue validateDecodableFrame(std::span<const std::uint8_t> bytes, ArriFileHeaderV3& header) {
    if (ErrorValue error = ArriFileHeaderV3::parse(bytes, header); error.isError()) return error;
    switch (header.DataFormat) {
        case kArriDataFormatUncompressed: break;
        case kArriDataFormatHde:
            return ErrorValue::failure("The image data is HDE-coded; it must be decoded to ARRIRAW first");
        case kArriDataFormatGenericPacked: break;  // repacked into the plain layout before LibRaw reads it
        default: return ErrorValue::failure("Unknown image data format " + std::to_string(header.DataFormat));
    }
    if (header.Width < kArriMinimumDecodableSide || header.Height < kArriMinimumDecodableSide)
        return ErrorValue::failure("The frame is too small to decode");
    if (header.Width % 8 != 0 || header.Height % 2 != 0)
        return ErrorValue::failure("The frame's width must be a multiple of 8 and its height even");
    const std::uint64_t end = static_cast<std::uint64_t>(header.ImageDataOffset) + header.ImageDataSize;
    if (end > bytes.size()) return ErrorValue::failure("The image data runs past the end of the frame");
    if (header.ImageDataSize < header.packedImageBytes())
        return ErrorValue::failure("The image data is shorter than the image");
    return ErrorValue::ok();
}

// The generic 12-bit packing (data format 66) is a least-significant-first bit stream:
// sample k of a row takes bits 12k to 12k+11 of the row's little-endian bytes. The plain
// ARRIRAW packing stores the samples of each column pair swapped, most significant bits
// first, in 32-bit little-endian words. Rows start on byte w x 12/8 in both, and a
// decodable width is a multiple of 8, so every row fills whole words.
static void repackGenericToPlain(const std::uint8_t* in, std::uint8_t* out, std::uint32_t width, std::uint32_t height) {
    const std::size_t rowBytes = static_cast<std::size_t>(width) * 3 / 2;
    for (std::uint32_t y = 0; y < height; ++y) {
        const std::uint8_t* row = in + y * rowBytes;
        std::uint8_t* target = out + y * rowBytes;
        const auto sample = [row](std::uint32_t k) {
            const std::size_t bit = static_cast<std::size_t>(k) * 12;
            const unsigned v = row[bit / 8] | (static_cast<unsigned>(row[bit / 8 + 1]) << 8);
            return static_cast<std::uint16_t>((v >> (bit % 8)) & 0xFFF);
        };
        std::uint64_t accumulator = 0;
        int bits = 0;
        for (std::uint32_t x = 0; x < width; ++x) {
            accumulator = accumulator << 12 | sample(x ^ 1u);
            bits += 12;
            if (bits >= 32) {
                const auto word = static_cast<std::uint32_t>(accumulator >> (bits - 32));
                bits -= 32;
                accumulator &= (std::uint64_t{1} << bits) - 1;
                for (int i = 0; i < 4; ++i) *target++ = static_cast<std::uint8_t>(word >> (8 * i));
            }
        }
    }
}

namespace {

// LibRaw turns a camera's XYZ-to-sensor matrix into its sensor-to-output matrix (rows
// normalised so the white-balanced neutral stays neutral) with a step of its own; using
// that step keeps our colour the one LibRaw gives any raw format carrying this matrix.
// Processing starts from the colour data unpacking kept, so the matrix goes there too.
class ColourLibRaw : public LibRaw {
public:
    void setCameraMatrix(const double (&cameraFromXyz)[3][3]) {
        double matrix[4][3] = {};
        for (int row = 0; row < 3; ++row)
            for (int column = 0; column < 3; ++column) {
                matrix[row][column] = cameraFromXyz[row][column];
                imgdata.color.cam_xyz[row][column] = static_cast<float>(cameraFromXyz[row][column]);
            }
        cam_xyz_coeff(imgdata.color.rgb_cam, matrix);
        get_internal_data_pointer()->internal_output_params.raw_color = 0;
        imgdata.rawdata.color = imgdata.color;
        imgdata.rawdata.ioparams.raw_color = 0;
    }

    // LibRaw reads a plain ARRIRAW frame a byte at a time through its stream (a virtual call
    // per byte); the frame is already in memory, so it is unpacked here instead, to exactly
    // the samples LibRaw's own loader gives: 32-bit little-endian words read as one stream
    // of 12-bit values, the highest bits first, each pair of neighbours swapped. Only a
    // frame of that packing whose rows are whole words, lying whole in the buffer, takes
    // this road; any other keeps LibRaw's loader.
    int openInMemory(const std::uint8_t* bytes, std::size_t size) {
        const int status = open_buffer(const_cast<std::uint8_t*>(bytes), size);
        if (status != LIBRAW_SUCCESS) return status;
        const auto& sizes = imgdata.sizes;
        const auto& unpacker = libraw_internal_data.unpacker_data;
        const std::uint64_t samples = std::uint64_t{sizes.raw_width} * sizes.raw_height;
        const bool arri = std::string_view(imgdata.idata.make) == "ARRI";
        if (arri && load_raw && unpacker.tiff_bps == 12 && unpacker.load_flags == 88 && sizes.raw_width % 8 == 0 &&
            unpacker.data_offset >= 0 && static_cast<std::uint64_t>(unpacker.data_offset) <= size &&
            samples * 3 / 2 <= size - static_cast<std::uint64_t>(unpacker.data_offset)) {
            packed_ = bytes + unpacker.data_offset;
            load_raw = static_cast<void (LibRaw::*)()>(&ColourLibRaw::loadPlainArriRaw);
        }
        return status;
    }

    // Whether the rendered picture can go straight into planes of the processed size: the
    // samples copy_mem_image gives (each channel of LibRaw's picture through its output
    // curve, made as that call makes it without automatic brightening), without its
    // interleaved copy and the buffer it needs. False for a picture that call would rotate
    // or reduce, or settings that would brighten it. True readies the output curve.
    bool prepareRendering() {
        const auto& sizes = imgdata.sizes;
        if (!imgdata.image || imgdata.idata.colors != 3 || sizes.flip != 0 || sizes.iwidth != sizes.width ||
            sizes.iheight != sizes.height || !imgdata.params.no_auto_bright || imgdata.params.output_bps != 16 ||
            (imgdata.progress_flags & LIBRAW_PROGRESS_THUMB_MASK) < LIBRAW_PROGRESS_PRE_INTERPOLATE)
            return false;
        if (libraw_internal_data.output_data.histogram) {
            const int white = 0x2000;
            gamma_curve(imgdata.params.gamm[0], imgdata.params.gamm[1], 2,
                        static_cast<int>((white << 3) / imgdata.params.bright));
        }
        return true;
    }

    // Rows [first, first + count) of the rendered picture into planes of those rows
    // (after prepareRendering answered true).
    void renderRows(std::uint32_t first, std::uint32_t count, std::uint16_t* const (&planes)[3]) const {
        const std::uint16_t* curve = imgdata.color.curve;
        const std::size_t width = imgdata.sizes.width;
        const std::size_t n = width * count;
        const std::uint16_t(*pixels)[4] = imgdata.image + width * first;
        std::uint16_t* const red = planes[0];
        std::uint16_t* const green = planes[1];
        std::uint16_t* const blue = planes[2];
        for (std::size_t i = 0; i < n; ++i) {
            red[i] = curve[pixels[i][0]];
            green[i] = curve[pixels[i][1]];
            blue[i] = curve[pixels[i][2]];
        }
    }

    // Frees LibRaw's buffers of the frame, the picture's pages given back to the system
    // first: a freed block of a picture's size would otherwise stay with the decoding
    // thread's heap, resident, beside the next frame's file bytes and mosaic.
    // (A step that makes the picture anew, as a stretch does, may leave the processed size
    // and the size the picture was made at apart: only the smaller is given back.)
    void recycleGivingBack() {
        const auto& sizes = imgdata.sizes;
        if (imgdata.image)
            foundation::releaseWholePages(imgdata.image, 0,
                                          std::min(std::size_t{sizes.iwidth} * sizes.iheight,
                                                   std::size_t{sizes.width} * sizes.height) *
                                              sizeof(*imgdata.image));
        recycle();
    }

    // One channel of the whole rendered picture into a plane (the samples renderRows gives).
    void renderChannel(int channel, std::uint16_t* plane) const {
        const std::uint16_t* curve = imgdata.color.curve;
        const std::size_t n = std::size_t{imgdata.sizes.width} * imgdata.sizes.height;
        const std::uint16_t(*pixels)[4] = imgdata.image;
        for (std::size_t i = 0; i < n; ++i) plane[i] = curve[pixels[i][channel]];
    }

    // Gives the pages of LibRaw's picture between rows `from` and `to` back to the system:
    // the rows above `to` are rendered and never read again, and the picture is freed once
    // the frame is done.
    void releaseRenderedRows(std::uint32_t from, std::uint32_t to) const {
        const std::size_t rowBytes = std::size_t{imgdata.sizes.width} * sizeof(*imgdata.image);
        foundation::releaseWholePages(imgdata.image, rowBytes * from, rowBytes * to);
    }

    // LibRaw's copy of the mosaic into its picture, giving the mosaic's pages back as its
    // rows are copied (it goes at the next step).
    void copy_bayer(unsigned short cblack[4], unsigned short* dmaxp) override {
        foundation::copyBayerGivingBackMosaic(*this, libraw_internal_data.internal_output_params.shrink, cblack, dmaxp);
    }

    // LibRaw's white-balance scaling and conversion to the output colours, four samples at a
    // time where the picture allows (LibRaw's own loops otherwise).
    void scale_colors_loop(float scale_mul[4]) override {
        if (!foundation::scaleColoursWithoutBlack(*this, scale_mul)) LibRaw::scale_colors_loop(scale_mul);
    }
    void convert_to_rgb_loop(float out_cam[3][4]) override {
        if (!foundation::convertThreeColoursToOutput(*this, out_cam, libraw_internal_data.output_data.histogram,
                                                     libraw_internal_data.internal_output_params.raw_color != 0,
                                                     imgdata.params.no_auto_bright == 0))
            LibRaw::convert_to_rgb_loop(out_cam);
    }

    ColourLibRaw() {
        // The unpacked mosaic is not read once processing has copied it into the picture:
        // it goes at the first step after the copy rather than staying beside the picture.
        callbacks.pre_subtractblack_cb = [](void* self) { static_cast<ColourLibRaw*>(static_cast<LibRaw*>(self))->dropMosaic(); };
    }

    // The unpacked mosaic is not read once processing has made the picture from it.
    void dropMosaic() {
        if (void* mosaic = foundation::takeMosaic(*this)) free(mosaic);
    }

protected:
    // LibRaw's bilinear demosaic, done with the same table and the same integer sums, but
    // with each site's neighbour count known to the compiler: a Bayer pattern repeats every
    // two rows and columns, so four tables of fixed length (eight neighbours at a red or
    // blue site, four at a green one) cover the frame. Most of a full-size decode's time
    // goes to this step. Other patterns keep LibRaw's loop.
    void lin_interpolate_loop(int* code, int size) override {
        const int colors = imgdata.idata.colors;
        const int* classes[2][2] = {};
        bool periodic = size >= 2 && colors == 3;
        for (int r = 0; r < 2 && periodic; ++r)
            for (int c = 0; c < 2 && periodic; ++c) {
                const int* table = code + ((r * 16) + c) * 32;
                periodic = table[0] == 4 || table[0] == 8;
                for (int row = r; row < size && periodic; row += 2)
                    for (int col = c; col < size && periodic; col += 2)
                        periodic = std::equal(table, table + 1 + 3 * table[0] + 2 * (colors - 1),
                                              code + ((row * 16) + col) * 32);
                classes[r][c] = table;
            }
        if (!periodic) {
            LibRaw::lin_interpolate_loop(code, size);
            return;
        }
        const int width = imgdata.sizes.width;
        const int height = imgdata.sizes.height;
        for (int row = 1; row < height - 1; ++row) {
            const int* even = classes[row & 1][0];
            const int* odd = classes[row & 1][1];
            std::uint16_t(*line)[4] = imgdata.image + static_cast<std::ptrdiff_t>(row) * width;
            for (int col = 1; col < width - 1; ++col) {
                const int* table = (col & 1) ? odd : even;
                if (table[0] == 8) interpolateSite<8>(line[col], table);
                else interpolateSite<4>(line[col], table);
            }
        }
    }

private:
    template <int Neighbours>
    static void interpolateSite(std::uint16_t* pix, const int* table) {
        int sum[4] = {0, 0, 0, 0};
        const int* ip = table + 1;
        for (int k = 0; k < Neighbours; ++k, ip += 3) sum[ip[2]] += pix[ip[0]] << ip[1];
        for (int k = 0; k < 2; ++k, ip += 2) pix[ip[0]] = static_cast<std::uint16_t>(sum[ip[0]] * ip[1] >> 8);
    }

    void loadPlainArriRaw() {
        const std::uint32_t width = imgdata.sizes.raw_width;
        const std::uint32_t height = imgdata.sizes.raw_height;
        std::uint16_t* out = imgdata.rawdata.raw_image;
        const std::uint8_t* in = packed_;
        const auto word = [&in] {
            const std::uint32_t w = std::uint32_t{in[0]} | std::uint32_t{in[1]} << 8 | std::uint32_t{in[2]} << 16 |
                                    std::uint32_t{in[3]} << 24;
            in += 4;
            return w;
        };
        for (std::uint32_t row = 0; row < height; ++row) {
            std::uint16_t* line = out + static_cast<std::size_t>(row) * width;
            for (std::uint32_t col = 0; col < width; col += 8) {
                const std::uint32_t w0 = word(), w1 = word(), w2 = word();
                // Eight values in three words; the stored order swaps each pair (col ^ 1).
                line[col + 1] = static_cast<std::uint16_t>(w0 >> 20);
                line[col + 0] = static_cast<std::uint16_t>((w0 >> 8) & 0xFFF);
                line[col + 3] = static_cast<std::uint16_t>(((w0 & 0xFF) << 4) | (w1 >> 28));
                line[col + 2] = static_cast<std::uint16_t>((w1 >> 16) & 0xFFF);
                line[col + 5] = static_cast<std::uint16_t>((w1 >> 4) & 0xFFF);
                line[col + 4] = static_cast<std::uint16_t>(((w1 & 0xF) << 8) | (w2 >> 24));
                line[col + 7] = static_cast<std::uint16_t>((w2 >> 12) & 0xFFF);
                line[col + 6] = static_cast<std::uint16_t>(w2 & 0xFFF);
            }
        }
    }

    const std::uint8_t* packed_ = nullptr;
};

// Sharpening: an unsharp mask over each rendered plane, the picture plus `amount` times
// its difference from a 3x3 box blur (edges repeat their border pixels). Flat areas stay
// exactly as they are; edges gain contrast in proportion to the amount.
void sharpenPlane(std::uint16_t* plane, std::uint32_t width, std::uint32_t height, double amount,
                  std::vector<std::uint16_t>& scratch) {
    scratch.assign(plane, plane + static_cast<std::size_t>(width) * height);
    const auto at = [&](std::int64_t x, std::int64_t y) {
        x = std::clamp<std::int64_t>(x, 0, width - 1);
        y = std::clamp<std::int64_t>(y, 0, height - 1);
        return static_cast<double>(scratch[static_cast<std::size_t>(y) * width + static_cast<std::size_t>(x)]);
    };
    for (std::uint32_t y = 0; y < height; ++y)
        for (std::uint32_t x = 0; x < width; ++x) {
            double blur = 0;
            for (int dy = -1; dy <= 1; ++dy)
                for (int dx = -1; dx <= 1; ++dx) blur += at(std::int64_t{x} + dx, std::int64_t{y} + dy);
            const double value = at(x, y);
            const double sharpened = value + amount * (value - blur / 9.0);
            plane[static_cast<std::size_t>(y) * width + x] =
                static_cast<std::uint16_t>(std::lround(std::clamp(sharpened, 0.0, 65535.0)));
        }
}

}  // namespace

// How much of LibRaw's rendered picture is given back to the system at a time.
constexpr std::size_t kReleaseBytes = 6u << 20;

struct ArriRawImageDecoder::Engine {
    ColourLibRaw raw;
    SwsContext* scaler = nullptr;
    std::vector<std::uint8_t> relocated;  // header plus image data when the data does not start at 4096
    std::vector<std::uint16_t> plane;     // one half-size channel of a smaller proxy, kept between frames
    std::vector<std::uint16_t> unsharp;   // a plane's copy while it is sharpened
    std::vector<std::uint16_t> rendered;  // LibRaw's interleaved copy, when it cannot render into planes
    std::array<std::vector<std::uint16_t>, 3> band;  // the rows of a banded decode on their way out

    ~Engine() { sws_freeContext(scaler); }

    // Opens validated frame bytes in LibRaw, which expects the image data right after
    // the header, in the plain ARRIRAW packing.
    int open(const std::uint8_t* bytes, const ArriFileHeaderV3& header) {
        raw.recycle();
        if (header.DataFormat == kArriDataFormatGenericPacked) {
            relocated.assign(bytes, bytes + kArriFileHeaderSize);
            for (int i = 0; i < 4; ++i) relocated[28 + static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(kArriDataFormatUncompressed >> (8 * i));
            relocated.resize(kArriFileHeaderSize + header.packedImageBytes());
            repackGenericToPlain(bytes + header.ImageDataOffset, relocated.data() + kArriFileHeaderSize, header.Width,
                                 header.Height);
            return raw.openInMemory(relocated.data(), relocated.size());
        }
        const std::size_t size = kArriFileHeaderSize + header.ImageDataSize;
        if (header.ImageDataOffset == kArriFileHeaderSize) return raw.openInMemory(bytes, size);
        relocated.assign(bytes, bytes + kArriFileHeaderSize);
        relocated.insert(relocated.end(), bytes + header.ImageDataOffset,
                         bytes + header.ImageDataOffset + header.ImageDataSize);
        return raw.openInMemory(relocated.data(), relocated.size());
    }
};

// Engines whose pictures were handed over, back once those pictures are let go. Shared
// with the release of every picture handed over, which may come on any thread and after
// the decoder is gone.
struct ArriRawImageDecoder::EnginePool {
    std::mutex mutex;
    std::vector<std::shared_ptr<Engine>> spare;

    std::shared_ptr<Engine> take() {
        std::lock_guard lock(mutex);
        if (spare.empty()) return std::make_shared<Engine>();
        auto engine = std::move(spare.back());
        spare.pop_back();
        return engine;
    }
    void give(std::shared_ptr<Engine> engine) {
        std::lock_guard lock(mutex);
        spare.push_back(std::move(engine));
    }
};

ArriRawImageDecoder::ArriRawImageDecoder()
    : engine_(std::make_shared<Engine>()), pool_(std::make_shared<EnginePool>()) {}
ArriRawImageDecoder::~ArriRawImageDecoder() = default;

ErrorValue ArriRawImageDecoder::read(RawImageMetadata& metadata, const std::uint8_t* bytes, std::size_t count) const {
    if (!bytes) return ErrorValue::failure("No frame bytes");
    ArriFileHeaderV3 header;
    if (ErrorValue error = ArriFileHeaderV3::parse({bytes, count}, header); error.isError()) return error;
    metadata.setArriFileHeader(header);
    return ErrorValue::ok();
}

ErrorValue ArriRawImageDecoder::setup(const ArriRawDecoderSettings& settings) {
    if (!settings.isSet()) return ErrorValue::failure("The settings were not taken from a frame header");
    settings_ = settings;
    setUp_ = true;
    return ErrorValue::ok();
}

ErrorValue ArriRawImageDecoder::read(RgbImageDataTpl<std::uint16_t>& image, const std::uint8_t* bytes,
                                     std::size_t count) {
    if (ErrorValue error = process(bytes, count, {}); error.isError()) return error;
    return renderWhole(image, engine_->raw.prepareRendering());
}

ErrorValue ArriRawImageDecoder::renderWhole(RgbImageDataTpl<std::uint16_t>& image, bool direct) {
    if (!direct) return renderThroughCopy(image);
    ColourLibRaw& raw = engine_->raw;
    const std::uint32_t width = raw.imgdata.sizes.width;
    const std::uint32_t height = raw.imgdata.sizes.height;
    if (settings_.effectiveProxyFactor() <= 1) {
        image.resize(width, height);
        raw.renderRows(0, height, {image.channelData(0), image.channelData(1), image.channelData(2)});
        raw.recycleGivingBack();
        sharpen(image);
        return ErrorValue::ok();
    }
    // Smaller proxies: each half-size channel in turn into one plane and reduced from there,
    // so that the three half-size planes never exist beside LibRaw's picture.
    std::vector<std::uint16_t>& plane = engine_->plane;
    plane.resize(static_cast<std::size_t>(width) * height);
    const ErrorValue reduced = reduce(image, width, height, [&](int c) {
        raw.renderChannel(c, plane.data());
        return plane.data();
    });
    raw.recycleGivingBack();
    // The plane stays for the next frame, its pages not: they come back as it is written.
    foundation::releaseWholePages(plane.data(), 0, plane.size() * sizeof(std::uint16_t));
    return reduced;
}

ErrorValue ArriRawImageDecoder::read(RgbBandSink& sink, std::uint32_t bandRows, const std::uint8_t* bytes,
                                     std::size_t count, const std::function<void()>& bytesDone) {
    if (ErrorValue error = process(bytes, count, bytesDone); error.isError()) return error;
    ColourLibRaw& raw = engine_->raw;
    const auto& sizes = raw.imgdata.sizes;
    const bool direct = raw.prepareRendering();
    if (direct && settings_.effectiveProxyFactor() <= 1 && settings_.sharpness() <= 0) {
        const std::uint32_t width = sizes.width;
        const std::uint32_t height = sizes.height;
        const std::uint32_t rows = std::clamp<std::uint32_t>(bandRows, 1, height);
        const std::size_t pictureRowBytes = std::size_t{width} * sizeof(*raw.imgdata.image);
        const std::size_t inPlaceRowBytes = sink.inPlaceRowBytes(width);
        if (inPlaceRowBytes > 0 && inPlaceRowBytes <= pictureRowBytes && rows < height) {
            // The sink's rows are written over LibRaw's picture: each band's rows are copied
            // out into the band planes before the sink writes them, and a sink row is no
            // longer than a picture row, so a band never overwrites a row still to be read.
            // The engine goes with the picture until the sink's picture is let go, and this
            // decoder takes another for the next frame.
            std::shared_ptr<Engine> used = std::exchange(engine_, pool_->take());
            std::shared_ptr<void> keeper(used.get(), [used, pool = std::weak_ptr<EnginePool>(pool_)](void*) mutable {
                used->raw.recycleGivingBack();
                if (auto owner = pool.lock()) owner->give(std::move(used));
            });
            sink.beginInPlace(width, height, reinterpret_cast<std::uint8_t*>(raw.imgdata.image), inPlaceRowBytes,
                              std::move(keeper));
            for (auto& plane : used->band) plane.resize(static_cast<std::size_t>(width) * rows);
            std::uint16_t* const planes[3] = {used->band[0].data(), used->band[1].data(), used->band[2].data()};
            for (std::uint32_t first = 0; first < height; first += rows) {
                const std::uint32_t n = std::min(rows, height - first);
                raw.renderRows(first, n, planes);
                if (!sink.band(first, n, planes)) return ErrorValue::failure("The decoded picture could not be delivered");
            }
            return ErrorValue::ok();
        }
        if (!sink.begin(width, height)) {
            raw.recycleGivingBack();
            return ErrorValue::failure("The decoded picture has nowhere to go");
        }
        for (auto& plane : engine_->band) plane.resize(static_cast<std::size_t>(width) * rows);
        std::uint16_t* const planes[3] = {engine_->band[0].data(), engine_->band[1].data(), engine_->band[2].data()};
        // Pages go back a few megabytes at a time: each release stops every thread of the
        // process for a moment, so releasing after every band would cost more than the
        // memory it saves.
        const std::uint32_t releaseRows =
            std::max<std::uint32_t>(rows, static_cast<std::uint32_t>(kReleaseBytes / (std::size_t{width} * 8)));
        std::uint32_t released = 0;
        for (std::uint32_t first = 0; first < height; first += rows) {
            const std::uint32_t n = std::min(rows, height - first);
            raw.renderRows(first, n, planes);
            if (!sink.band(first, n, planes)) {
                raw.recycleGivingBack();
                return ErrorValue::failure("The decoded picture could not be delivered");
            }
            if (first + n - released >= releaseRows || first + n == height) {
                raw.releaseRenderedRows(released, first + n);
                released = first + n;
            }
        }
        raw.recycleGivingBack();
        // A whole-picture band is as large as the planes: it does not stay for the next frame.
        if (rows == height)
            for (auto& plane : engine_->band) std::vector<std::uint16_t>().swap(plane);
        return ErrorValue::ok();
    }
    // Sharpened pictures and smaller proxies are made whole, then delivered as one band.
    RgbImageDataTpl<std::uint16_t> image;
    if (ErrorValue error = renderWhole(image, direct); error.isError()) return error;
    if (!sink.begin(image.width(), image.height()))
        return ErrorValue::failure("The decoded picture has nowhere to go");
    std::uint16_t* const planes[3] = {image.channelData(0), image.channelData(1), image.channelData(2)};
    if (!sink.band(0, image.height(), planes)) return ErrorValue::failure("The decoded picture could not be delivered");
    return ErrorValue::ok();
}

ErrorValue ArriRawImageDecoder::process(const std::uint8_t* bytes, std::size_t count,
                                        const std::function<void()>& bytesDone) {
    if (!setUp_) return ErrorValue::failure("The decoder is not set up");
    if (!bytes) return ErrorValue::failure("No frame bytes");
    ArriFileHeaderV3 header;
    if (ErrorValue error = validateDecodableFrame({bytes, count}, header); error.isError()) return error;

    ColourLibRaw& raw = engine_->raw;
    if (int status = engine_->open(bytes, header); status != LIBRAW_SUCCESS)
        return ErrorValue::failure(std::string("The frame cannot be opened: ") + libraw_strerror(status));
    libraw_output_params_t& params = raw.imgdata.params;
    const int factor = settings_.effectiveProxyFactor();
    params.half_size = factor > 0 ? 1 : 0;
    params.output_color = 1;  // Rec.709 primaries
    params.gamm[0] = 0.45;    // the Rec.709 transfer curve: power 0.45 with a linear toe of slope 4.5
    params.gamm[1] = 4.5;
    params.no_auto_bright = 1;
    params.bright = static_cast<float>(settings_.exposureGain());
    params.output_bps = 16;
    params.user_flip = 0;
    params.use_camera_wb = 0;
    params.use_auto_wb = 0;
    params.user_mul[0] = static_cast<float>(settings_.whiteBalanceFactorRed());
    params.user_mul[1] = 1.0f;
    params.user_mul[2] = static_cast<float>(settings_.whiteBalanceFactorBlue());
    params.user_mul[3] = 1.0f;
    params.user_black = 0;
    params.user_sat = 4095;
    params.adjust_maximum_thr = 0.0f;  // keep the 12-bit white point whatever the frame holds
    params.user_qual = 0;  // bilinear interpolation
    if (int status = raw.unpack(); status != LIBRAW_SUCCESS)
        return ErrorValue::failure(std::string("The frame cannot be unpacked: ") + libraw_strerror(status));
    // The frame's bytes are all in the mosaic now: neither they nor a relocated copy are
    // read again, and both would otherwise stay beside the picture processing makes.
    std::vector<std::uint8_t>().swap(engine_->relocated);
    if (bytesDone) bytesDone();
    raw.setCameraMatrix(kArriCameraFromXyz);
    const int processed = raw.dcraw_process();
    raw.dropMosaic();
    if (processed != LIBRAW_SUCCESS)
        return ErrorValue::failure(std::string("The frame cannot be demosaiced: ") + libraw_strerror(processed));
    return ErrorValue::ok();
}

ErrorValue ArriRawImageDecoder::renderThroughCopy(RgbImageDataTpl<std::uint16_t>& image) {
    ColourLibRaw& raw = engine_->raw;
    const int factor = settings_.effectiveProxyFactor();
    // The rendered picture (white balance, matrix, exposure and curve) into the engine's
    // buffer: 16-bit samples, three to a pixel, in the machine's byte order.
    int renderedWidth = 0, renderedHeight = 0, colours = 0, bits = 0;
    raw.get_mem_image_format(&renderedWidth, &renderedHeight, &colours, &bits);
    if (renderedWidth <= 0 || renderedHeight <= 0 || colours != 3 || bits != 16) {
        raw.recycleGivingBack();
        return ErrorValue::failure("The frame decoded to nothing");
    }
    const auto stepWidth = static_cast<std::uint32_t>(renderedWidth);
    const auto stepHeight = static_cast<std::uint32_t>(renderedHeight);
    const std::uint32_t outWidth = factor > 1 ? std::max<std::uint32_t>(1, stepWidth >> (factor - 1)) : stepWidth;
    const std::uint32_t outHeight = factor > 1 ? std::max<std::uint32_t>(1, stepHeight >> (factor - 1)) : stepHeight;
    std::vector<std::uint16_t>& rendered = engine_->rendered;
    rendered.resize(static_cast<std::size_t>(stepWidth) * stepHeight * 3);
    const int status = raw.copy_mem_image(rendered.data(), static_cast<int>(stepWidth * 3 * sizeof(std::uint16_t)), 0);
    raw.recycleGivingBack();
    if (status != LIBRAW_SUCCESS)
        return ErrorValue::failure(std::string("The frame cannot be rendered: ") + libraw_strerror(status));
    const auto sampleAt = [&rendered](std::size_t pixel, int channel) {
        return rendered[pixel * 3 + static_cast<std::size_t>(channel)];
    };

    if (outWidth == stepWidth && outHeight == stepHeight) {
        image.resize(outWidth, outHeight);
        const std::size_t n = static_cast<std::size_t>(outWidth) * outHeight;
        for (int c = 0; c < 3; ++c) {
            std::uint16_t* plane = image.channelData(c);
            for (std::size_t i = 0; i < n; ++i) plane[i] = sampleAt(i, c);
        }
        sharpen(image);
        return ErrorValue::ok();
    }

    // Smaller proxies: reduce each half-size plane by area averaging.
    std::vector<std::uint16_t>& plane = engine_->plane;
    plane.resize(static_cast<std::size_t>(stepWidth) * stepHeight);
    return reduce(image, stepWidth, stepHeight, [&](int c) {
        for (std::size_t i = 0; i < plane.size(); ++i) plane[i] = sampleAt(i, c);
        return plane.data();
    });
}

ErrorValue ArriRawImageDecoder::reduce(RgbImageDataTpl<std::uint16_t>& image, std::uint32_t stepWidth,
                                       std::uint32_t stepHeight,
                                       const std::function<const std::uint16_t*(int channel)>& planeOf) {
    const int factor = settings_.effectiveProxyFactor();
    const std::uint32_t outWidth = std::max<std::uint32_t>(1, stepWidth >> (factor - 1));
    const std::uint32_t outHeight = std::max<std::uint32_t>(1, stepHeight >> (factor - 1));
    engine_->scaler = sws_getCachedContext(engine_->scaler, static_cast<int>(stepWidth), static_cast<int>(stepHeight),
                                           AV_PIX_FMT_GRAY16, static_cast<int>(outWidth), static_cast<int>(outHeight),
                                           AV_PIX_FMT_GRAY16, SWS_AREA, nullptr, nullptr, nullptr);
    if (!engine_->scaler) return ErrorValue::failure("No reduction for the proxy size");
    image.resize(outWidth, outHeight);
    for (int c = 0; c < 3; ++c) {
        const std::uint8_t* source[4] = {reinterpret_cast<const std::uint8_t*>(planeOf(c)), nullptr, nullptr, nullptr};
        const int sourceStride[4] = {static_cast<int>(stepWidth * 2), 0, 0, 0};
        std::uint8_t* target[4] = {reinterpret_cast<std::uint8_t*>(image.channelData(c)), nullptr, nullptr, nullptr};
        const int targetStride[4] = {static_cast<int>(outWidth * 2), 0, 0, 0};
        sws_scale(engine_->scaler, source, sourceStride, 0, static_cast<int>(stepHeight), target, targetStride);
    }
    sharpen(image);
    return ErrorValue::ok();
}

void ArriRawImageDecoder::sharpen(RgbImageDataTpl<std::uint16_t>& image) {
    if (settings_.sharpness() <= 0) return;
    const double amount = settings_.sharpness() / 100.0;
    for (int c = 0; c < 3; ++c)
        sharpenPlane(image.channelData(c), image.width(), image.height(), amount, engine_->unsharp);
}

ErrorValue ArriRawImageDecoder::readMosaic(std::vector<std::uint16_t>& samples, const std::uint8_t* bytes,
                                           std::size_t count) {
    if (!bytes) return ErrorValue::failure("No frame bytes");
    ArriFileHeaderV3 header;
    if (ErrorValue error = validateDecodableFrame({bytes, count}, header); error.isError()) return error;
    Engine engine;
    if (int status = engine.open(bytes, header); status != LIBRAW_SUCCESS)
        return ErrorValue::failure(std::string("The frame cannot be opened: ") + libraw_strerror(status));
    if (int status = engine.raw.unpack(); status != LIBRAW_SUCCESS)
        return ErrorValue::failure(std::string("The frame cannot be unpacked: ") + libraw_strerror(status));
    const auto& sizes = engine.raw.imgdata.sizes;
    const std::uint16_t* mosaic = engine.raw.imgdata.rawdata.raw_image;
    if (!mosaic || sizes.raw_width < header.Width || sizes.raw_height < header.Height)
        return ErrorValue::failure("The frame unpacked to an unexpected size");
    const std::size_t pitch = sizes.raw_pitch / 2;
    samples.resize(static_cast<std::size_t>(header.Width) * header.Height);
    for (std::uint32_t row = 0; row < header.Height; ++row)
        std::memcpy(samples.data() + static_cast<std::size_t>(row) * header.Width, mosaic + row * pitch,
                    header.Width * sizeof(std::uint16_t));
    return ErrorValue::ok();
}

}  // namespace outside::ArriRaw
