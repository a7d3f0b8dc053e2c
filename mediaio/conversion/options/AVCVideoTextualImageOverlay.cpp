/*
 * Renders a line of text into a picture that can be blended into video frames, either on a
 * background box or as bare glyphs. The stored text, attributes and background feed
 * configureOverlayForOutputPixelFormat, which makes the overlay picture;
 * synchronizeOverlayForOutput then takes a blend map from a separate ARGB drawing, so it has
 * effect only once a picture exists. Changing the font size touches the attributes alone, and the
 * picture must be configured again to show it. Archives hold the text and its look, and the ARGB
 * drawing is made afresh on decoding.
 */
#include "conversion/options/AVCVideoTextualImageOverlay.hpp"

#include <cmath>

#include "conversion/options/OverlayArchiving.hpp"

namespace mediorb {

using namespace outside::QuillonAVMediaFoundation;
namespace fnd = outside::foundation;

// Works on a copy, so the caller's attributes stay as they were. A 48 point font with an amount of
// -5 comes back at 43 points, with the other attributes carried over.
std::optional<AVMTextAttributes> attributesWithFontSizeChangedBy(const AVMTextAttributes& attributes, double amount) {
    const auto font = fontOfTextAttributes(attributes);
    if (!font) return std::nullopt;
    auto resized = font->fontWithSize(font->pointSize + amount);
    if (!resized) return std::nullopt;
    AVMTextAttributes copy = attributes;
    copy[kCTFontAttributeName] = *resized;
    return copy;
}

std::optional<AVMTextAttributes> attributesWithFontSizeScaledBy(const AVMTextAttributes& attributes, double factor) {
    const auto font = fontOfTextAttributes(attributes);
    if (!font) return std::nullopt;
    auto resized = font->fontWithSize(font->pointSize * factor);
    if (!resized) return std::nullopt;
    AVMTextAttributes copy = attributes;
    copy[kCTFontAttributeName] = *resized;
    return copy;
}

std::shared_ptr<AVCVideoTextualImageOverlay> AVCVideoTextualImageOverlay::textualOverlayWithText(
    const std::string& text, std::optional<AVMTextAttributes> attributes, std::optional<AVMColor> backgroundColor,
    std::int64_t originAnchorType, bool /*createTheOverlayImage*/) {
    auto overlay = std::make_shared<AVCVideoTextualImageOverlay>();
    overlay->overlayText_ = text;
    // Passing no colour replaces the member's clear default with nullopt, which drawnBackground
    // still draws as clear.
    overlay->backgroundColor_ = backgroundColor;
    overlay->setOriginAnchorType(originAnchorType);
    overlay->textAttributes_ = std::move(attributes);
    return overlay;
}

std::shared_ptr<AVCVideoTextualImageOverlay> AVCVideoTextualImageOverlay::textualOverlayWithText(
    const std::string& text, std::optional<AVMTextAttributes> attributes, std::optional<AVMColor> backgroundColor,
    AVMPoint location, bool /*createTheOverlayImage*/) {
    auto overlay = std::make_shared<AVCVideoTextualImageOverlay>();
    overlay->overlayText_ = text;
    overlay->setOverlayXOrigin(location.x);
    overlay->setOverlayYOrigin(location.y);
    overlay->backgroundColor_ = backgroundColor;
    // Must run before the attributes are moved into the member below, or the text would be drawn
    // from moved-from attributes.
    overlay->argbSourceImage_ = AVMImage::imageFromText(text, kAVMPixelFormat32ARGB, attributes.value_or(AVMTextAttributes{}),
                                                        AVMColor::clearColor());
    overlay->textAttributes_ = std::move(attributes);
    return overlay;
}

AVMColor AVCVideoTextualImageOverlay::drawnBackground() const {
    // The flag outranks the colour: when it is off, a stored colour is kept but not drawn.
    return includeBackgroundColor_ ? backgroundColor_.value_or(AVMColor::clearColor()) : AVMColor::clearColor();
}

AVMImageRef AVCVideoTextualImageOverlay::textImageWithOutputPixelFormat(
    FourCharCode pixelFormat, const std::string& text, const std::optional<AVMTextAttributes>& attributes) const {
    return AVMImage::imageFromText(text, pixelFormat, attributes.value_or(AVMTextAttributes{}), drawnBackground(),
                                   kEdgeSmoothingFactor, false);
}

AVMImageRef AVCVideoTextualImageOverlay::textImageWithOutputPixelFormat(FourCharCode pixelFormat) const {
    return textImageWithOutputPixelFormat(pixelFormat, overlayText_.value_or(std::string{}), textAttributes_);
}

void AVCVideoTextualImageOverlay::augmentFontSizeByAmount(std::int64_t amount) {
    if (!textAttributes_) return;
    // When the resize fails the old attributes stay and the caller gets no signal, so a loop that
    // shrinks the text needs its own stopping condition.
    if (auto changed = attributesWithFontSizeChangedBy(*textAttributes_, static_cast<double>(amount)))
        textAttributes_ = std::move(changed);
}

void AVCVideoTextualImageOverlay::configureOverlayForOutputPixelFormat(FourCharCode pixelFormat) {
    // The flag, not the colour, decides on the blend map: a clear background with the flag on
    // still gets none.
    setOverlayImage(AVMImage::imageFromText(overlayText_.value_or(std::string{}), pixelFormat,
                                            textAttributes_.value_or(AVMTextAttributes{}), drawnBackground(),
                                            kEdgeSmoothingFactor, !includeBackgroundColor_));
}

void AVCVideoTextualImageOverlay::synchronizeOverlayForOutput() {
    if (includeBackgroundColor_ || !overlayImage()) return;
    // Uses the same text, attributes and smoothing factor as the configured picture, so that the
    // alpha matches its glyphs.
    argbSourceImage_ = AVMImage::imageFromText(overlayText_.value_or(std::string{}), kAVMPixelFormat32ARGB,
                                               textAttributes_.value_or(AVMTextAttributes{}), AVMColor::clearColor(),
                                               kEdgeSmoothingFactor, false);
    // On failure the overlay picture keeps the blend map it already had.
    if (!argbSourceImage_ || !argbSourceImage_->buildBlendMap()) return;
    overlayImage()->copyBlendMapFromImage(*argbSourceImage_);
}

void AVCVideoTextualImageOverlay::copyInto(AVCVideoOverlay& target) const {
    AVCVideoImageOverlay::copyInto(target);
    // The cast is unchecked, so the target must be of this class or derived from it, as
    // makeInstance provides.
    auto& t = static_cast<AVCVideoTextualImageOverlay&>(target);
    t.overlayText_ = overlayText_;
    t.includeBackgroundColor_ = includeBackgroundColor_;
    t.textAttributes_ = textAttributes_;
    t.argbSourceImage_ = argbSourceImage_;
    t.backgroundColor_ = backgroundColor_;
}

void AVCVideoTextualImageOverlay::encodeWithCoder(nlohmann::json& archive) const {
    // An absent text writes no key, so it is not recorded as an empty one.
    if (overlayText_) archive["text"] = *overlayText_;
    overlay_archive::writeTextLook(archive, {backgroundColor_, textAttributes_, includeBackgroundColor_});
    AVCVideoImageOverlay::encodeWithCoder(archive);
}

fnd::Status AVCVideoTextualImageOverlay::initWithCoder(const nlohmann::json& archive) {
    if (auto s = AVCVideoImageOverlay::initWithCoder(archive); !s) return s;
    // Text and look are both read before any field of this class is assigned, so a failure here
    // leaves those fields unchanged, though the base part has already been decoded.
    auto text = overlay_archive::readString(archive, "text");
    if (!text) return text.error();
    auto look = overlay_archive::readTextLook(archive);
    if (!look) return look.error();
    overlayText_ = text.value();
    includeBackgroundColor_ = look.value().includeBackgroundColor;
    textAttributes_ = look.value().textAttributes;
    backgroundColor_ = look.value().backgroundColor;
    // Drops a drawing that belonged to the previous text; it stays null unless both text and
    // attributes were decoded.
    argbSourceImage_ = nullptr;
    if (textAttributes_ && overlayText_)
        argbSourceImage_ = AVMImage::imageFromText(*overlayText_, kAVMPixelFormat32ARGB, *textAttributes_,
                                                   AVMColor::clearColor());
    return {};
}

}  // namespace mediorb
