#pragma once
// A line of text burned into frames, drawn with text attributes on an optional
// background box.

#include <optional>
#include <string>

#include "conversion/options/AVCOverlayWithBackground.hpp"
#include "conversion/options/AVCOverlayWithText.hpp"
#include "conversion/options/AVCVideoImageOverlay.hpp"

namespace mediorb {

class AVCVideoTextualImageOverlay : public AVCVideoImageOverlay,
                                    public AVCOverlayWithBackground,
                                    public AVCOverlayWithText {
public:
    using AVMColor = outside::QuillonAVMediaFoundation::AVMColor;
    using AVMTextAttributes = outside::QuillonAVMediaFoundation::AVMTextAttributes;
    using AVMImageRef = outside::QuillonAVMediaFoundation::AVMImageRef;
    using FourCharCode = outside::QuillonAVMediaFoundation::FourCharCode;

    static constexpr double kEdgeSmoothingFactor = 8.0;

    // The picture is rendered at configuration; the create flag is accepted and not used.
    static std::shared_ptr<AVCVideoTextualImageOverlay> textualOverlayWithText(
        const std::string& text, std::optional<AVMTextAttributes> attributes, std::optional<AVMColor> backgroundColor,
        std::int64_t originAnchorType, bool createTheOverlayImage);
    // Also renders the ARGB source picture on clear.
    static std::shared_ptr<AVCVideoTextualImageOverlay> textualOverlayWithText(
        const std::string& text, std::optional<AVMTextAttributes> attributes, std::optional<AVMColor> backgroundColor,
        outside::QuillonAVMediaFoundation::AVMPoint location, bool createTheOverlayImage);

    const AVMImageRef& argbSourceImage() const { return argbSourceImage_; }
    void setArgbSourceImage(AVMImageRef image) { argbSourceImage_ = std::move(image); }
    const std::optional<std::string>& overlayText() const { return overlayText_; }
    void setOverlayText(std::optional<std::string> text) { overlayText_ = std::move(text); }
    const std::optional<AVMColor>& backgroundColor() const override { return backgroundColor_; }
    void setBackgroundColor(std::optional<AVMColor> color) { backgroundColor_ = color; }
    const std::optional<AVMTextAttributes>& textAttributes() const override { return textAttributes_; }
    void setTextAttributes(std::optional<AVMTextAttributes> attributes) override {
        textAttributes_ = std::move(attributes);
    }
    bool includeBackgroundColor() const override { return includeBackgroundColor_; }
    void setIncludeBackgroundColor(bool include) override { includeBackgroundColor_ = include; }

    // The text in the format on the background (or clear), no blend map.
    AVMImageRef textImageWithOutputPixelFormat(FourCharCode pixelFormat, const std::string& text,
                                               const std::optional<AVMTextAttributes>& attributes) const;
    AVMImageRef textImageWithOutputPixelFormat(FourCharCode pixelFormat) const;
    void augmentFontSizeByAmount(std::int64_t amount) override;
    // overlayImage becomes the rendering, with a blend map exactly when no background is drawn.
    void configureOverlayForOutputPixelFormat(FourCharCode pixelFormat);
    // Without a background: the glyphs' alpha, drawn in ARGB, becomes the picture's blend map.
    void synchronizeOverlayForOutput() override;

    const char* archiveClassName() const override { return "AVCVideoTextualImageOverlay"; }
    void encodeWithCoder(nlohmann::json& archive) const override;
    outside::foundation::Status initWithCoder(const nlohmann::json& archive) override;

protected:
    std::shared_ptr<AVCVideoOverlay> makeInstance() const override {
        return std::make_shared<AVCVideoTextualImageOverlay>();
    }
    void copyInto(AVCVideoOverlay& target) const override;

private:
    AVMColor drawnBackground() const;

    AVMImageRef argbSourceImage_;
    std::optional<std::string> overlayText_;
    std::optional<AVMColor> backgroundColor_ = AVMColor::clearColor();
    std::optional<AVMTextAttributes> textAttributes_;
    bool includeBackgroundColor_ = true;
};

// The attributes with their font at its size plus the amount; nullopt when they hold no
// font or the new size cannot be drawn.
std::optional<outside::QuillonAVMediaFoundation::AVMTextAttributes> attributesWithFontSizeChangedBy(
    const outside::QuillonAVMediaFoundation::AVMTextAttributes& attributes, double amount);
// The attributes with their font's size multiplied; nullopt as above.
std::optional<outside::QuillonAVMediaFoundation::AVMTextAttributes> attributesWithFontSizeScaledBy(
    const outside::QuillonAVMediaFoundation::AVMTextAttributes& attributes, double factor);

}  // namespace mediorb
