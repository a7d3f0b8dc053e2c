// Text drawn into images with pango over cairo.
//
// This file lives beside src/ rather than in it: the fuzz builds compile src/ whole and
// need no pango.

#include <algorithm>
#include <cmath>
#include <cstring>
#include <mutex>

#include <cairo.h>
#include <pango/pangocairo.h>

#include "../src/DirectBlend.hpp"
#include "outside/QuillonAVMediaFoundation/AVMImage.hpp"

namespace outside::QuillonAVMediaFoundation {

namespace {

// NaN and both infinities become 0; std::clamp alone would let NaN through, since every comparison
// with it is false.
double unit(double v) { return std::isfinite(v) ? std::clamp(v, 0.0, 1.0) : 0.0; }

struct Rgba {
    double r, g, b, a;
};

// A template because the two colour types in the attributes share field names but no common type
// here.
template <typename Colour>
Rgba rgbaOf(const Colour& c) {
    return Rgba{unit(c.red), unit(c.green), unit(c.blue), unit(c.alpha)};
}

// A missing attribute, or one holding neither colour type, gives opaque black.
Rgba foregroundOf(const AVMTextAttributes& attributes) {
    auto it = attributes.find(kCTForegroundColorAttributeName);
    if (it != attributes.end()) {
        if (const auto* cg = std::get_if<AVMCGColor>(&it->second)) return rgbaOf(*cg);
        if (const auto* ns = std::get_if<AVMColor>(&it->second)) return rgbaOf(*ns);
    }
    return Rgba{0.0, 0.0, 0.0, 1.0};
}

// Pango and fontconfig are shared by the whole process; drawing is serialised and the
// font map is made once.
std::mutex& textMutex() {
    static std::mutex mutex;
    return mutex;
}

// Never released. drawText() calls it with the text mutex held, which also covers every later use
// of the map.
PangoFontMap* sharedFontMap() {
    static PangoFontMap* map = pango_cairo_font_map_new();
    return map;
}

struct LayoutDeleter {
    void operator()(PangoLayout* p) const { g_object_unref(p); }
};
struct ContextDeleter {
    void operator()(PangoContext* p) const { g_object_unref(p); }
};
struct SurfaceDeleter {
    void operator()(cairo_surface_t* p) const { cairo_surface_destroy(p); }
};
struct CairoDeleter {
    void operator()(cairo_t* p) const { cairo_destroy(p); }
};

// The drawing in 32 ARGB (straight alpha), or nullptr.
AVMImageRef drawText(const std::string& text, const AVMTextAttributes& attributes, const AVMColor& background,
                     double edgeSmoothingFactor) {
    // The length limit counts bytes, not characters.
    if (text.empty() || text.size() > AVMImage::kLongestText) return nullptr;
    const AVMFont font = fontOfTextAttributes(attributes).value_or(AVMFont{kAVMDefaultFontName, kAVMDefaultFontSize});
    // The finite test is needed because NaN would pass both comparisons that follow.
    if (!std::isfinite(font.pointSize) || font.pointSize <= 0.0 ||
        font.pointSize > AVMImage::kLargestTextImageSide)
        return nullptr;

    // Declared before the pango and cairo owners, so it is released after they are destroyed.
    // These go in reverse order: the drawing context before its surface, the layout before its
    // context.
    std::lock_guard lock(textMutex());
    std::unique_ptr<PangoContext, ContextDeleter> context(pango_font_map_create_context(sharedFontMap()));
    if (!context) return nullptr;
    cairo_font_options_t* options = cairo_font_options_create();
    // Only whether the factor is above zero matters: 0.5 and 8.0 give the same grey antialiasing.
    cairo_font_options_set_antialias(options, edgeSmoothingFactor > 0.0 ? CAIRO_ANTIALIAS_GRAY : CAIRO_ANTIALIAS_NONE);
    // With hinting off, glyph shapes and advances are not snapped to the pixel grid.
    cairo_font_options_set_hint_style(options, CAIRO_HINT_STYLE_NONE);
    cairo_font_options_set_hint_metrics(options, CAIRO_HINT_METRICS_OFF);
    cairo_font_options_set_subpixel_order(options, CAIRO_SUBPIXEL_ORDER_DEFAULT);
    pango_cairo_context_set_font_options(context.get(), options);
    // The pango context keeps its own copy of the options, so they can go now.
    cairo_font_options_destroy(options);
    pango_cairo_context_set_resolution(context.get(), 72.0);

    std::unique_ptr<PangoLayout, LayoutDeleter> layout(pango_layout_new(context.get()));
    PangoFontDescription* description = pango_font_description_new();
    pango_font_description_set_family(description, font.fontName.c_str());
    // An absolute size is in device units, so one point is one pixel: 24 points become 24 * 1024 =
    // 24576 pango units.
    pango_font_description_set_absolute_size(description, font.pointSize * PANGO_SCALE);
    pango_layout_set_font_description(layout.get(), description);
    pango_font_description_free(description);
    // Line breaks in the text do not start new lines; the drawing stays one paragraph.
    pango_layout_set_single_paragraph_mode(layout.get(), TRUE);
    pango_layout_set_text(layout.get(), text.c_str(), static_cast<int>(text.size()));

    PangoRectangle ink{}, logical{};
    // The logical rectangle, which covers advances and line height, sets the image size. Ink that
    // reaches outside it is cut off.
    pango_layout_get_pixel_extents(layout.get(), &ink, &logical);
    const int width = logical.width, height = logical.height;
    // The product is taken in 64 bits so that it cannot overflow int before it is compared.
    if (width <= 0 || height <= 0 || width > AVMImage::kLargestTextImageSide ||
        height > AVMImage::kLargestTextImageSide ||
        static_cast<long long>(width) * height > AVMImage::kLargestTextImagePixels)
        return nullptr;

    std::unique_ptr<cairo_surface_t, SurfaceDeleter> surface(
        cairo_image_surface_create(CAIRO_FORMAT_ARGB32, width, height));
    // Cairo reports failure through an error surface rather than a null pointer, so the status has
    // to be asked.
    if (cairo_surface_status(surface.get()) != CAIRO_STATUS_SUCCESS) return nullptr;
    std::unique_ptr<cairo_t, CairoDeleter> cr(cairo_create(surface.get()));
    const Rgba bg = rgbaOf(background);
    // SOURCE stores the background with its alpha as given; OVER then blends the glyphs onto it.
    cairo_set_operator(cr.get(), CAIRO_OPERATOR_SOURCE);
    cairo_set_source_rgba(cr.get(), bg.r, bg.g, bg.b, bg.a);
    cairo_paint(cr.get());
    cairo_set_operator(cr.get(), CAIRO_OPERATOR_OVER);
    const Rgba fg = foregroundOf(attributes);
    cairo_set_source_rgba(cr.get(), fg.r, fg.g, fg.b, fg.a);
    // Brings the logical top left corner to pixel (0, 0): with logical.x = -2 the text starts at x
    // = 2.
    cairo_move_to(cr.get(), -logical.x, -logical.y);
    pango_cairo_show_layout(cr.get(), layout.get());
    // Pending drawing must reach memory before the pixels are read directly.
    cairo_surface_flush(surface.get());

    auto image = AVMImage::imageWithWidth(width, height, kAVMPixelFormat32ARGB);
    if (!image) return nullptr;
    const auto* src = cairo_image_surface_get_data(surface.get());
    const auto srcStride = static_cast<std::size_t>(cairo_image_surface_get_stride(surface.get()));
    const auto& out = *image->pixelBuffer();
    for (int y = 0; y < height; ++y) {
        const auto* in = src + static_cast<std::size_t>(y) * srcStride;
        auto* o = out.baseAddress() + static_cast<std::size_t>(y) * out.bytesPerRow();
        for (int x = 0; x < width; ++x) {
            std::uint32_t px;
            std::memcpy(&px, in + 4 * x, 4);  // native-endian premultiplied 0xAARRGGBB
            const std::uint32_t a = px >> 24;
            // Undoes the premultiplication, rounding to nearest: c = 64 at a = 128 gives (16320 +
            // 64) / 128 = 128. Zero alpha would divide by zero, so it yields 0.
            auto straight = [a](std::uint32_t c) -> std::uint8_t {
                return a == 0 ? 0 : static_cast<std::uint8_t>(std::min<std::uint32_t>(255, (c * 255 + a / 2) / a));
            };
            // Written byte by byte as A, R, G, B, so the result does not depend on the host's byte
            // order.
            o[4 * x + 0] = static_cast<std::uint8_t>(a);
            o[4 * x + 1] = straight((px >> 16) & 0xFF);
            o[4 * x + 2] = straight((px >> 8) & 0xFF);
            o[4 * x + 3] = straight(px & 0xFF);
        }
    }
    return image;
}

// Alpha of an image whose format has one, one 16-bit value a pixel.
std::shared_ptr<std::vector<std::uint16_t>> alphaOf(const AVMImage& image) {
    // An empty result becomes null, which leaves the image without a blend map.
    auto alpha = detail::coverageOfImage(image, true);
    if (alpha.empty()) return nullptr;
    return std::make_shared<std::vector<std::uint16_t>>(std::move(alpha));
}

}  // namespace

AVMImageRef AVMImage::imageFromText(const std::string& text, FourCharCode outputPixelFormat,
                                    const AVMTextAttributes& attributes, const AVMColor& backgroundColor) {
    return imageFromText(text, outputPixelFormat, attributes, backgroundColor, 8.0, false);
}

AVMImageRef AVMImage::imageFromText(const std::string& text, FourCharCode outputPixelFormat,
                                    const AVMTextAttributes& attributes, const AVMColor& backgroundColor,
                                    double edgeSmoothingFactor, bool buildBlendMap) {
    // Refuses an unknown output format before any drawing is done.
    if (!pixelFormatDescriptionForFourCC(outputPixelFormat)) return nullptr;
    auto drawing = drawText(text, attributes, backgroundColor, edgeSmoothingFactor);
    if (!drawing) return nullptr;
    auto image = imageFromBitmap(drawing, outputPixelFormat);
    // The alpha comes from the ARGB drawing, because the output format may have none. A map the
    // converted image already carries is replaced even when none was asked for.
    if (image && (buildBlendMap || image->blendMap())) image->setBlendMap(alphaOf(*drawing));
    return image;
}

}  // namespace outside::QuillonAVMediaFoundation
