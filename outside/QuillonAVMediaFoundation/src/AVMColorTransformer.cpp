#include "outside/QuillonAVMediaFoundation/AVMColorTransformer.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <fstream>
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

}  // namespace

AVMColorTransformer::AVMColorTransformer(int size, bool threeD, std::vector<float> table, const float domainMin[3],
                                         const float domainMax[3])
    : size_(size), threeD_(threeD), table_(std::move(table)) {
    for (int i = 0; i < 3; ++i) {
        domainMin_[i] = domainMin[i];
        domainMax_[i] = domainMax[i];
    }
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

    // Rows are shared among a few threads: a 4K frame has 8 million look-ups.
    const int height = canvas.height();
    const int threads = height >= 256 ? std::clamp(static_cast<int>(std::thread::hardware_concurrency()), 1, 8) : 1;
    auto run = [&](int first, int last) {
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
    };
    std::vector<std::thread> workers;
    const int band = (height + threads - 1) / threads;
    for (int t = 1; t < threads; ++t) {
        const int first = std::min(height, t * band), last = std::min(height, (t + 1) * band);
        try {
            workers.emplace_back(run, first, last);
        } catch (const std::system_error&) {
            run(first, last);  // no thread to be had: do the band here
        }
    }
    run(0, std::min(height, band));
    for (auto& w : workers) w.join();
    return out->convertPixelBuffer(canvas, pixelBuffer);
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
