#pragma once
// A running timecode burned into frames. One picture is rendered per glyph of
// "0123456789:;" in the output pixel format; each frame picks the glyphs that spell the
// current timecode and then the timecode moves on.

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "conversion/options/AVCOverlayWithBackground.hpp"
#include "conversion/options/AVCOverlayWithText.hpp"
#include "conversion/options/AVCTimecodeOverlay.hpp"
#include "conversion/options/AVCVideoImageOverlay.hpp"

namespace mediorb {

class AVCVideoTimecodeImageOverlay : public AVCVideoImageOverlay,
                                     public AVCOverlayWithBackground,
                                     public AVCOverlayWithText,
                                     public AVCTimecodeOverlay {
public:
    using AVMColor = outside::QuillonAVMediaFoundation::AVMColor;
    using AVMTextAttributes = outside::QuillonAVMediaFoundation::AVMTextAttributes;
    using AVMImageRef = outside::QuillonAVMediaFoundation::AVMImageRef;
    using AVMBCDTimecode = outside::QuillonAVMediaFoundation::AVMBCDTimecode;
    using FourCharCode = outside::QuillonAVMediaFoundation::FourCharCode;
    using ComponentImages = std::map<std::string, AVMImageRef>;

    // 30 frames a second.
    static constexpr std::uint64_t kDefaultTimecodeFrameRate = 262174;

    static std::shared_ptr<AVCVideoTimecodeImageOverlay> timecodeOverlayWithStartTimecode(
        AVMBCDTimecode start, std::uint64_t frameRate, std::optional<AVMTextAttributes> textAttributes,
        std::optional<AVMColor> backgroundColor, std::int64_t originAnchorType);
    static std::shared_ptr<AVCVideoTimecodeImageOverlay> timecodeOverlayWithStartTimecode(
        AVMBCDTimecode start, std::uint64_t frameRate, std::optional<AVMTextAttributes> textAttributes,
        std::optional<AVMColor> backgroundColor, outside::QuillonAVMediaFoundation::AVMPoint location);

    // --- Glyphs ---
    // One picture per character that can be drawn, keyed by the character.
    ComponentImages timecodeComponentsWithPixelFormat(FourCharCode pixelFormat, const AVMColor& backgroundColor) const;
    // Restarts the timecode and renders the glyphs for the format.
    void createTimcodeComponentsMatchingPixelFormat(FourCharCode pixelFormat);
    bool timecodeImagesHaveBeenCreated() const { return timecodeComponentImages_ && !timecodeComponentImages_->empty(); }
    bool overlayIsConfigured() const { return timecodeComponentImages_.has_value(); }
    // The glyphs of the current timecode in reading order (characters without a glyph left out).
    std::vector<AVMImageRef> currentTimecodeImageSeries() const;
    // The current series; then one more frame is counted and the timecode advances when
    // the count is a multiple of framesPerTimecodeValue.
    std::vector<AVMImageRef> currentTimecodeImageSeriesWithPostRetrievalTimecodeIncrement();
    double componentImageWidthMultiplier() const { return 1.0; }
    double spaceOccupiedByTimecodeComponentImage(const AVMImageRef& image) const;
    // (0, 0), the summed widths of the current series, the first non-zero height.
    outside::QuillonAVMediaFoundation::AVMRect frameOfConnectedCurrentTimecodeSeries() const;

    void augmentFontSizeByAmount(std::int64_t amount) override;
    void synchronizeOverlayForOutput() override {}

    // --- Properties ---
    const std::optional<AVMColor>& backgroundColor() const override { return backgroundColor_; }
    void setBackgroundColor(std::optional<AVMColor> color) { backgroundColor_ = color; }
    const std::optional<ComponentImages>& timecodeComponentImages() const { return timecodeComponentImages_; }
    void setTimecodeComponentImages(std::optional<ComponentImages> images) { timecodeComponentImages_ = std::move(images); }
    const std::optional<ComponentImages>& timecodeARGBComponentImages() const { return timecodeARGBComponentImages_; }
    void setTimecodeARGBComponentImages(std::optional<ComponentImages> images) {
        timecodeARGBComponentImages_ = std::move(images);
    }
    AVMBCDTimecode bcdCurrentTimecode() const override { return bcdCurrentTimecode_; }
    void setBcdCurrentTimecode(AVMBCDTimecode timecode) { bcdCurrentTimecode_ = timecode; }
    const AVMImageRef& backgroundBoxImage() const { return backgroundBoxImage_; }
    void setBackgroundBoxImage(AVMImageRef image) { backgroundBoxImage_ = std::move(image); }
    std::uint64_t framesRetrieved() const { return framesRetrieved_; }
    FourCharCode pixelFormatOfTimecodeSeries() const { return pixelFormatOfTimecodeSeries_; }
    void setPixelFormatOfTimecodeSeries(FourCharCode format) { pixelFormatOfTimecodeSeries_ = format; }
    AVMBCDTimecode bcdStartTimecode() const override { return bcdStartTimecode_; }
    void setBcdStartTimecode(AVMBCDTimecode timecode) override { bcdStartTimecode_ = timecode; }
    std::uint64_t timecodeFrameRate() const override { return timecodeFrameRate_; }
    void setTimecodeFrameRate(std::uint64_t rate) override { timecodeFrameRate_ = rate; }
    std::uint64_t videoFrameRate() const override { return videoFrameRate_; }
    void setVideoFrameRate(std::uint64_t rate) override { videoFrameRate_ = rate; }
    bool useNaturalOutputFrameRate() const override { return useNaturalOutputFrameRate_; }
    void setUseNaturalOutputFrameRate(bool use) override { useNaturalOutputFrameRate_ = use; }
    std::uint64_t framesPerTimecodeValue() const override { return framesPerTimecodeValue_; }
    void setFramesPerTimecodeValue(std::uint64_t frames) override { framesPerTimecodeValue_ = frames; }
    bool includeBackgroundColor() const override { return includeBackgroundColor_; }
    void setIncludeBackgroundColor(bool include) override { includeBackgroundColor_ = include; }
    const std::optional<AVMTextAttributes>& textAttributes() const override { return textAttributes_; }
    void setTextAttributes(std::optional<AVMTextAttributes> attributes) override {
        textAttributes_ = std::move(attributes);
    }

    const char* archiveClassName() const override { return "AVCVideoTimecodeImageOverlay"; }
    void encodeWithCoder(nlohmann::json& archive) const override;
    outside::foundation::Status initWithCoder(const nlohmann::json& archive) override;

protected:
    std::shared_ptr<AVCVideoOverlay> makeInstance() const override {
        return std::make_shared<AVCVideoTimecodeImageOverlay>();
    }
    void copyInto(AVCVideoOverlay& target) const override;

private:
    std::optional<AVMColor> backgroundColor_ = AVMColor::whiteColor();
    std::optional<ComponentImages> timecodeComponentImages_;
    std::optional<ComponentImages> timecodeARGBComponentImages_;
    AVMBCDTimecode bcdCurrentTimecode_ = outside::QuillonAVMediaFoundation::kDefaultStartBCDTimecode;
    AVMImageRef backgroundBoxImage_;
    std::uint64_t framesRetrieved_ = 0;
    FourCharCode pixelFormatOfTimecodeSeries_ = 0;
    AVMBCDTimecode bcdStartTimecode_ = outside::QuillonAVMediaFoundation::kDefaultStartBCDTimecode;
    std::uint64_t timecodeFrameRate_ = kDefaultTimecodeFrameRate;
    std::uint64_t videoFrameRate_ = kDefaultTimecodeFrameRate;
    bool useNaturalOutputFrameRate_ = true;
    std::uint64_t framesPerTimecodeValue_ = 1;
    bool includeBackgroundColor_ = true;
    std::optional<AVMTextAttributes> textAttributes_;
};

// The timecode one frame on at the rate; the timecode itself when it cannot advance
// (an invalid timecode or rate), so a bad value never turns into "no timecode".
outside::QuillonAVMediaFoundation::AVMBCDTimecode timecodeAdvancedByOneFrame(
    outside::QuillonAVMediaFoundation::AVMBCDTimecode timecode, std::uint64_t frameRate);
// One more frame counted; true when the timecode moves on with it (every
// framesPerTimecodeValue frames; 0 is taken as 1).
bool countFrameAndTellWhetherTimecodeAdvances(std::uint64_t& framesRetrieved, std::uint64_t framesPerTimecodeValue);

}  // namespace mediorb
