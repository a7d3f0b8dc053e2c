#include "outside/QuillonAVMediaFoundation/AVMColorTransformer.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <system_error>
#include <thread>

#include "outside/QuillonAVMediaFoundation/AVMPixelConverter.hpp"
#include "outside/foundation/SerialQueue.hpp"

namespace outside::QuillonAVMediaFoundation {

namespace {

using foundation::Error;
using foundation::Result;
using foundation::Status;

constexpr const char* kDomain = "AVMColorTransformer";

Error lutError(std::int64_t code, std::string description) { return Error::make(kDomain, code, std::move(description)); }

bool parseFloats(std::string_view text, float* out, int count) {
    const char* p = text.data();
    const char* end = text.data() + text.size();
    for (int i = 0; i < count; ++i) {
        while (p < end && (*p == ' ' || *p == '\t')) ++p;
        // from_chars for float is in GCC 12's library.
        auto [next, ec] = std::from_chars(p, end, out[i]);
        if (ec != std::errc() || !std::isfinite(out[i])) return false;
        p = next;
    }
    while (p < end && (*p == ' ' || *p == '\t' || *p == '\r')) ++p;
    return p == end;
}

bool startsWith(std::string_view s, std::string_view prefix) { return s.substr(0, prefix.size()) == prefix; }

foundation::SerialQueue& buildQueue() {
    static foundation::SerialQueue queue("AVMColorTransformer lookup files");
    return queue;
}

// Shares a picture's rows among a few threads: a 1080p frame has 2 million look-ups, a 4K
// frame 8 million.
void forBandsOfRows(int height, const std::function<void(int, int)>& run) {
    const int threads = height >= 256 ? std::clamp(static_cast<int>(std::thread::hardware_concurrency()), 1, 8) : 1;
    std::vector<std::thread> workers;
    const int band = (height + threads - 1) / threads;
    for (int t = 1; t < threads; ++t) {
        const int first = std::min(height, t * band), last = std::min(height, (t + 1) * band);
        if (first >= last) break;
        try {
            workers.emplace_back(run, first, last);
        } catch (const std::system_error&) {
            run(first, last);  // no thread to be had: do the band here
        }
    }
    run(0, std::min(height, band));
    for (auto& w : workers) w.join();
}

// Entries further outside 0..1 than this do not fit the fixed-point table (and no grading
// table has them).
constexpr float kLargestFixedEntry = 1000.0f;

// a + (b - a) * f, f a 16-bit fraction (65536 is 1), rounded.
inline std::int32_t lerpFixed(std::int32_t a, std::int32_t b, std::int32_t f) {
    return a + static_cast<std::int32_t>(((static_cast<std::int64_t>(b) - a) * f + 32768) >> 16);
}

}  // namespace

AVMColorTransformer::AVMColorTransformer(int size, bool threeD, std::vector<float> table, const float domainMin[3],
                                         const float domainMax[3])
    : size_(size), threeD_(threeD), table_(std::move(table)) {
    for (int i = 0; i < 3; ++i) {
        domainMin_[i] = domainMin[i];
        domainMax_[i] = domainMax[i];
    }
    if (!threeD_) return;
    const bool fits = std::all_of(table_.begin(), table_.end(), [](float v) { return std::fabs(v) <= kLargestFixedEntry; });
    if (!fits) return;
    fixedTable_.resize(table_.size());
    std::transform(table_.begin(), table_.end(), fixedTable_.begin(), [](float v) {
        return static_cast<std::int32_t>(std::lround(static_cast<double>(v) * double(1 << kFixedBits)));
    });
}

Result<std::shared_ptr<AVMColorTransformer>> AVMColorTransformer::colorTransformerFromCubeText(std::string_view text) {
    int size = 0;
    bool threeD = false;
    float dmin[3] = {0, 0, 0}, dmax[3] = {1, 1, 1};
    std::vector<float> table;
    std::size_t expected = 0;
    std::size_t lineNumber = 0;
    while (!text.empty()) {
        const auto cut = text.find('\n');
        std::string_view line = text.substr(0, cut);
        text = cut == std::string_view::npos ? std::string_view() : text.substr(cut + 1);
        ++lineNumber;
        while (!line.empty() && (line.back() == '\r' || line.back() == ' ' || line.back() == '\t')) line.remove_suffix(1);
        while (!line.empty() && (line.front() == ' ' || line.front() == '\t')) line.remove_prefix(1);
        if (line.empty() || line.front() == '#') continue;
        const auto where = " (line " + std::to_string(lineNumber) + ")";
        if (startsWith(line, "TITLE")) continue;
        if (startsWith(line, "LUT_3D_SIZE") || startsWith(line, "LUT_1D_SIZE")) {
            if (size != 0) return lutError(1, "The look-up file names its size twice" + where);
            threeD = startsWith(line, "LUT_3D_SIZE");
            float n = 0;
            if (!parseFloats(line.substr(11), &n, 1) || n != std::floor(n) || n < 2 ||
                n > static_cast<float>(threeD ? kLargest3DSize : kLargest1DSize))
                return lutError(2, "The look-up table size is not usable" + where);
            size = static_cast<int>(n);
            expected = threeD ? static_cast<std::size_t>(size) * size * size : static_cast<std::size_t>(size);
            table.reserve(expected * 3);
            continue;
        }
        if (startsWith(line, "DOMAIN_MIN") || startsWith(line, "DOMAIN_MAX")) {
            float* target = startsWith(line, "DOMAIN_MIN") ? dmin : dmax;
            if (!parseFloats(line.substr(10), target, 3)) return lutError(3, "The domain is not three numbers" + where);
            continue;
        }
        if (std::isalpha(static_cast<unsigned char>(line.front()))) continue;  // keywords of other tools
        if (size == 0) return lutError(4, "Table entries come before the table size" + where);
        float rgb[3];
        if (!parseFloats(line, rgb, 3)) return lutError(5, "A table entry is not three numbers" + where);
        if (table.size() / 3 >= expected) return lutError(6, "The look-up table has more entries than its size" + where);
        table.insert(table.end(), rgb, rgb + 3);
    }
    if (size == 0) return lutError(7, "The look-up file has no table size");
    if (table.size() / 3 != expected) return lutError(8, "The look-up table has fewer entries than its size");
    for (int i = 0; i < 3; ++i)
        if (!(dmax[i] > dmin[i])) return lutError(9, "The domain is empty");
    return std::make_shared<AVMColorTransformer>(size, threeD, std::move(table), dmin, dmax);
}

Result<std::shared_ptr<AVMColorTransformer>> AVMColorTransformer::colorTransformerFromColorLUTFileAtURL(
    const std::filesystem::path& path) {
    std::error_code ec;
    if (!std::filesystem::is_regular_file(path, ec)) return lutError(10, "No look-up file at " + path.string());
    const auto bytes = std::filesystem::file_size(path, ec);
    if (ec || bytes > kLargestLookupFile) return lutError(11, "The look-up file is too large: " + path.string());
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    if (!in && !in.eof()) return lutError(12, "The look-up file cannot be read: " + path.string());
    return colorTransformerFromCubeText(text.str());
}

void AVMColorTransformer::asynchronuslyBuildColorTransformerFromColorLUTFileAtURL(const std::filesystem::path& path,
                                                                                 CompletionHandler completionHandler) {
    if (!completionHandler) return;
    buildQueue().async([path, handler = std::move(completionHandler)] {
        auto result = colorTransformerFromColorLUTFileAtURL(path);
        if (result) handler(result.value(), Error{});
        else handler(nullptr, result.error());
    });
}

void AVMColorTransformer::lookUp(const float in[3], float out[3]) const {
    float t[3];
    for (int i = 0; i < 3; ++i) {
        const float v = (in[i] - domainMin_[i]) / (domainMax_[i] - domainMin_[i]);
        t[i] = std::clamp(v, 0.0f, 1.0f) * static_cast<float>(size_ - 1);
    }
    if (!threeD_) {
        for (int i = 0; i < 3; ++i) {
            const int a = std::min(static_cast<int>(t[i]), size_ - 2);
            const float f = t[i] - static_cast<float>(a);
            out[i] = table_[std::size_t(a) * 3 + std::size_t(i)] * (1 - f) + table_[std::size_t(a + 1) * 3 + std::size_t(i)] * f;
        }
        return;
    }
    int a[3];
    float f[3];
    for (int i = 0; i < 3; ++i) {
        a[i] = std::min(static_cast<int>(t[i]), size_ - 2);
        f[i] = t[i] - static_cast<float>(a[i]);
    }
    // The eight corners of the cell, each weighted once for all three channels.
    const auto n = static_cast<std::size_t>(size_);
    const float* base = &table_[((std::size_t(a[2]) * n + std::size_t(a[1])) * n + std::size_t(a[0])) * 3];
    const std::size_t dr = 3, dg = n * 3, db = n * n * 3;
    const float wr[2] = {1 - f[0], f[0]}, wg[2] = {1 - f[1], f[1]}, wb[2] = {1 - f[2], f[2]};
    float sum[3] = {0, 0, 0};
    for (int k = 0; k < 8; ++k) {
        const int r = k & 1, g = (k >> 1) & 1, b = (k >> 2) & 1;
        const float w = wr[r] * wg[g] * wb[b];
        const float* corner = base + std::size_t(r) * dr + std::size_t(g) * dg + std::size_t(b) * db;
        sum[0] += w * corner[0];
        sum[1] += w * corner[1];
        sum[2] += w * corner[2];
    }
    out[0] = sum[0];
    out[1] = sum[1];
    out[2] = sum[2];
}

Status AVMColorTransformer::transformColorsInPixelBuffer(AVMPixelBuffer& pixelBuffer, FourCharCode pixelType) const {
    if (pixelType != 0 && pixelType != pixelBuffer.pixelFormatType())
        return lutError(13, "The pixel type is not the buffer's: " + fourCharCodeString(pixelType));
    // 8-bit packed RGB is looked up in place: a round trip through 16-bit RGB costs several
    // times the look-up itself and rounds each picture twice more.
    if (!threeD_ || !fixedTable_.empty()) {
        switch (pixelBuffer.pixelFormatType()) {
        case kAVMPixelFormat32ARGB: transformPackedRGB8(pixelBuffer, 1, 2, 3, 4); return {};
        case kAVMPixelFormat32BGRA: transformPackedRGB8(pixelBuffer, 2, 1, 0, 4); return {};
        case kAVMPixelFormat24RGB: transformPackedRGB8(pixelBuffer, 0, 1, 2, 3); return {};
        case kAVMPixelFormat24BGR: transformPackedRGB8(pixelBuffer, 2, 1, 0, 3); return {};
        default: break;
        }
    }
    // Pictures without alpha are worked on as planar 16-bit RGB, swscale's fast form;
    // pictures with alpha as RGBA, so that the alpha comes back unchanged.
    const bool alpha = pixelBuffer.formatDescription().hasAlpha;
    const auto work = alpha ? pixelFormatDefinitionForFourCC(kAVMPixelFormatRa64) : kAVMPixelFormatDefinitionR48p;
    const auto own = pixelBuffer.pixelFormatDefinition();
    auto in = AVMPixelConverter::pixelConverterWithInputPixelFormat(own, work);
    auto out = AVMPixelConverter::pixelConverterWithInputPixelFormat(work, own);
    if (!in || !out)
        return lutError(14, std::string("No colour transform for ") + pixelBuffer.formatDescription().name);
    auto rgb = in->pixelBufferFromPixelBuffer(pixelBuffer);
    if (!rgb) return rgb.error();
    auto& canvas = *rgb.value();

    forBandsOfRows(canvas.height(), [&](int first, int last) {
        for (int y = first; y < last; ++y) {
            std::uint16_t* channel[3];
            std::size_t step = 1;
            for (int k = 0; k < 3; ++k) {
                const int plane = alpha ? 0 : k;
                channel[k] = reinterpret_cast<std::uint16_t*>(canvas.baseAddressOfPlane(plane) +
                                                              std::size_t(y) * canvas.bytesPerRowOfPlane(plane)) +
                             (alpha ? k : 0);
            }
            if (alpha) step = 4;
            constexpr float kToUnit = 1.0f / 65535.0f;
            for (int x = 0; x < canvas.width(); ++x) {
                const std::size_t at = std::size_t(x) * step;
                const float c[3] = {channel[0][at] * kToUnit, channel[1][at] * kToUnit, channel[2][at] * kToUnit};
                float r[3];
                lookUp(c, r);
                for (int k = 0; k < 3; ++k)
                    channel[k][at] = static_cast<std::uint16_t>(std::clamp(r[k], 0.0f, 1.0f) * 65535.0f + 0.5f);
            }
        }
    });
    return out->convertPixelBuffer(canvas, pixelBuffer);
}

void AVMColorTransformer::transformPackedRGB8(AVMPixelBuffer& pixelBuffer, int red, int green, int blue, int step) const {
    const int width = pixelBuffer.width();
    std::uint8_t* const base = pixelBuffer.baseAddress();
    const std::size_t rowBytes = pixelBuffer.bytesPerRow();
    const int offset[3] = {red, green, blue};

    if (!threeD_) {
        // Each channel depends on its own value alone: 256 answers per channel.
        std::uint8_t answer[3][256];
        for (int v = 0; v < 256; ++v) {
            const float in[3] = {float(v) / 255.0f, float(v) / 255.0f, float(v) / 255.0f};
            float out[3];
            lookUp(in, out);
            for (int k = 0; k < 3; ++k) answer[k][v] = static_cast<std::uint8_t>(std::lround(std::clamp(out[k], 0.0f, 1.0f) * 255.0f));
        }
        forBandsOfRows(pixelBuffer.height(), [&](int first, int last) {
            for (int y = first; y < last; ++y) {
                std::uint8_t* p = base + std::size_t(y) * rowBytes;
                for (int x = 0; x < width; ++x, p += step)
                    for (int k = 0; k < 3; ++k) p[offset[k]] = answer[k][p[offset[k]]];
            }
        });
        return;
    }

    // Per channel and 8-bit value: where its cell starts in the table and how far into the
    // cell it lies (a 16-bit fraction), found once for the picture.
    const auto n = static_cast<std::size_t>(size_);
    const std::size_t stride[3] = {3, n * 3, n * n * 3};
    std::uint32_t cellOf[3][256];
    std::int32_t fractionOf[3][256];
    for (int k = 0; k < 3; ++k) {
        const double low = domainMin_[k], span = double(domainMax_[k]) - double(domainMin_[k]);
        for (int v = 0; v < 256; ++v) {
            const double t = std::clamp((v / 255.0 - low) / span, 0.0, 1.0) * double(size_ - 1);
            const int cell = std::min(static_cast<int>(t), size_ - 2);
            cellOf[k][v] = static_cast<std::uint32_t>(std::size_t(cell) * stride[k]);
            fractionOf[k][v] = static_cast<std::int32_t>(std::lround((t - cell) * 65536.0));
        }
    }
    const std::int32_t* const table = fixedTable_.data();
    const std::size_t dr = stride[0], dg = stride[1], db = stride[2];
    forBandsOfRows(pixelBuffer.height(), [&](int first, int last) {
        for (int y = first; y < last; ++y) {
            std::uint8_t* p = base + std::size_t(y) * rowBytes;
            for (int x = 0; x < width; ++x, p += step) {
                const std::uint8_t r = p[red], g = p[green], b = p[blue];
                const std::int32_t* c = table + cellOf[0][r] + cellOf[1][g] + cellOf[2][b];
                const std::int32_t fr = fractionOf[0][r], fg = fractionOf[1][g], fb = fractionOf[2][b];
                for (int k = 0; k < 3; ++k) {
                    // Along red, then green, then blue: the eight corners' trilinear weights.
                    const std::int32_t x00 = lerpFixed(c[k], c[dr + k], fr);
                    const std::int32_t x10 = lerpFixed(c[dg + k], c[dg + dr + k], fr);
                    const std::int32_t x01 = lerpFixed(c[db + k], c[db + dr + k], fr);
                    const std::int32_t x11 = lerpFixed(c[db + dg + k], c[db + dg + dr + k], fr);
                    const std::int32_t value = lerpFixed(lerpFixed(x00, x10, fg), lerpFixed(x01, x11, fg), fb);
                    const std::int64_t scaled = (static_cast<std::int64_t>(value) * 255 + (1 << (kFixedBits - 1))) >> kFixedBits;
                    p[offset[k]] = static_cast<std::uint8_t>(std::clamp<std::int64_t>(scaled, 0, 255));
                }
            }
        }
    });
}

Status AVMColorTransformer::transformColorsInYUV422PixelBuffer(AVMPixelBuffer& pixelBuffer, int /*bitDepth*/) const {
    if (pixelBuffer.formatDescription().colorModel != AVMColorModel::yCbCr)
        return lutError(15, "The buffer is not Y'CbCr");
    return transformColorsInPixelBuffer(pixelBuffer);
}

Status AVMColorTransformer::transformColorsInYUV4444PixelBuffer(AVMPixelBuffer& pixelBuffer) const {
    return transformColorsInYUV422PixelBuffer(pixelBuffer);
}

}  // namespace outside::QuillonAVMediaFoundation
