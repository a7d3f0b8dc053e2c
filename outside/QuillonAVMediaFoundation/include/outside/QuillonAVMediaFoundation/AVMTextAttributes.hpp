#pragma once
// Fonts, colours and text attributes of rendered text.
//
// Two colour types stand side by side, as they did on the original platform: AVMCGColor
// is the drawing colour that text attributes carry, AVMColor the application colour
// that can be archived. Both are straight-alpha RGBA in 0..1. A font is a face name
// and a size in points; text is drawn at 72 points to the inch, so a point is a pixel.

#include <cmath>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <variant>

namespace outside::QuillonAVMediaFoundation {

struct AVMCGColor {
    double red = 0.0;
    double green = 0.0;
    double blue = 0.0;
    double alpha = 1.0;
    friend bool operator==(const AVMCGColor&, const AVMCGColor&) = default;
};

struct AVMColor {
    double red = 0.0;
    double green = 0.0;
    double blue = 0.0;
    double alpha = 1.0;

    static AVMColor colorWithRed(double red, double green, double blue, double alpha) {
        return AVMColor{red, green, blue, alpha};
    }
    static AVMColor clearColor() { return AVMColor{0.0, 0.0, 0.0, 0.0}; }
    static AVMColor whiteColor() { return AVMColor{1.0, 1.0, 1.0, 1.0}; }
    static AVMColor blackColor() { return AVMColor{0.0, 0.0, 0.0, 1.0}; }
    static AVMColor colorWithCGColor(const AVMCGColor& c) { return AVMColor{c.red, c.green, c.blue, c.alpha}; }
    AVMCGColor CGColor() const { return AVMCGColor{red, green, blue, alpha}; }
    friend bool operator==(const AVMColor&, const AVMColor&) = default;
};

// The face used when attributes name none, and for names the system does not know.
inline constexpr const char* kAVMDefaultFontName = "DejaVu Sans";
inline constexpr double kAVMDefaultFontSize = 12.0;

struct AVMFont {
    std::string fontName;
    double pointSize = kAVMDefaultFontSize;

    // nullopt for an empty name or a size that is not a positive number.
    static std::optional<AVMFont> fontWithName(const std::string& name, double size) {
        if (name.empty() || !std::isfinite(size) || size <= 0.0) return std::nullopt;
        return AVMFont{name, size};
    }
    // The same face at another size; nullopt when the size cannot be drawn.
    std::optional<AVMFont> fontWithSize(double size) const { return fontWithName(fontName, size); }
    friend bool operator==(const AVMFont&, const AVMFont&) = default;
};

using AVMTextAttributeValue = std::variant<AVMFont, AVMCGColor, AVMColor, std::string, double, std::int64_t>;
using AVMTextAttributes = std::map<std::string, AVMTextAttributeValue>;

// Attribute keys; only their identity matters.
inline constexpr const char* kCTFontAttributeName = "kCTFontAttributeName";
inline constexpr const char* kCTForegroundColorAttributeName = "kCTForegroundColorAttributeName";

// The font of attributes, when they hold one.
inline std::optional<AVMFont> fontOfTextAttributes(const AVMTextAttributes& attributes) {
    auto it = attributes.find(kCTFontAttributeName);
    if (it == attributes.end()) return std::nullopt;
    if (const auto* font = std::get_if<AVMFont>(&it->second)) return *font;
    return std::nullopt;
}

}  // namespace outside::QuillonAVMediaFoundation
