/*
 * Spells a running timecode out of pre-rendered character pictures and saves and restores the
 * settings behind it. A factory method sets start, rate and look;
 * createTimcodeComponentsMatchingPixelFormat must then run before any frame, since it fills the
 * glyph map and moves the current timecode to the start. After that, each retrieval reads the map
 * and the current timecode, then updates the frame count that decides when the timecode moves.
 * Copies and archives carry the settings but not this running state, so a copied or decoded
 * overlay has to be rendered again before it yields pictures.
 */
#include "conversion/options/AVCVideoTimecodeImageOverlay.hpp"

#include <algorithm>

#include "conversion/options/AVCVideoTextualImageOverlay.hpp"
#include "conversion/options/OverlayArchiving.hpp"

namespace mediorb {

using namespace outside::QuillonAVMediaFoundation;
namespace fnd = outside::foundation;

AVMBCDTimecode timecodeAdvancedByOneFrame(AVMBCDTimecode timecode, std::uint64_t frameRate) {
    const AVMBCDTimecode next = AVMTimeCode::bcdTimecodeByAddingNumberOfFrames(1, timecode, frameRate);
    return next == kInvalidBCDTimecode ? timecode : next;
}

bool countFrameAndTellWhetherTimecodeAdvances(std::uint64_t& framesRetrieved, std::uint64_t framesPerTimecodeValue) {
    ++framesRetrieved;
    // The max keeps the modulo from dividing by zero. With 2 frames per value the counts 1, 2, 3,
    // 4 give false, true, false, true.
    return framesRetrieved % std::max<std::uint64_t>(1, framesPerTimecodeValue) == 0;
}

std::shared_ptr<AVCVideoTimecodeImageOverlay> AVCVideoTimecodeImageOverlay::timecodeOverlayWithStartTimecode(
    AVMBCDTimecode start, std::uint64_t frameRate, std::optional<AVMTextAttributes> textAttributes,
    std::optional<AVMColor> backgroundColor, std::int64_t originAnchorType) {
    auto overlay = std::make_shared<AVCVideoTimecodeImageOverlay>();
    overlay->bcdStartTimecode_ = start;
    overlay->timecodeFrameRate_ = frameRate;
    overlay->textAttributes_ = std::move(textAttributes);
    overlay->backgroundColor_ = backgroundColor;
    overlay->setOriginAnchorType(originAnchorType);
    return overlay;
}

std::shared_ptr<AVCVideoTimecodeImageOverlay> AVCVideoTimecodeImageOverlay::timecodeOverlayWithStartTimecode(
    AVMBCDTimecode start, std::uint64_t frameRate, std::optional<AVMTextAttributes> textAttributes,
    std::optional<AVMColor> backgroundColor, AVMPoint location) {
    // Anchor type 0 goes in first and the explicit origin is set after it, so the location is the
    // last word on the position.
    auto overlay = timecodeOverlayWithStartTimecode(start, frameRate, std::move(textAttributes), backgroundColor, 0);
    overlay->setOverlayXOrigin(location.x);
    overlay->setOverlayYOrigin(location.y);
    return overlay;
}

AVCVideoTimecodeImageOverlay::ComponentImages AVCVideoTimecodeImageOverlay::timecodeComponentsWithPixelFormat(
    FourCharCode pixelFormat, const AVMColor& backgroundColor) const {
    ComponentImages images;
    const AVMTextAttributes attributes = textAttributes_.value_or(AVMTextAttributes{});
    for (char c : kAVMTimecodeCharacters) {
        const std::string key(1, c);
        // A character that cannot be rendered gets no entry, so the map may hold fewer keys than
        // there are characters, or none. An empty map still counts as configured in
        // overlayIsConfigured, but not in timecodeImagesHaveBeenCreated.
        if (auto image = AVMImage::imageFromText(key, pixelFormat, attributes, backgroundColor)) images[key] = image;
    }
    return images;
}

void AVCVideoTimecodeImageOverlay::createTimcodeComponentsMatchingPixelFormat(FourCharCode pixelFormat) {
    // A start timecode set later has no effect on the running one until this method runs again.
    bcdCurrentTimecode_ = bcdStartTimecode_;
    // The flag outranks the colour: when it is off, a set colour is ignored. When it is on without
    // a colour, the background is clear too.
    const AVMColor background =
        includeBackgroundColor_ ? backgroundColor_.value_or(AVMColor::clearColor()) : AVMColor::clearColor();
    timecodeComponentImages_ = timecodeComponentsWithPixelFormat(pixelFormat, background);
    pixelFormatOfTimecodeSeries_ = pixelFormat;
}

std::vector<AVMImageRef> AVCVideoTimecodeImageOverlay::currentTimecodeImageSeries() const {
    std::vector<AVMImageRef> series;
    if (!timecodeComponentImages_) return series;
    const auto text = AVMTimeCode::textualTimecodeFromBCDTimecode(bcdCurrentTimecode_, timecodeFrameRate_);
    // The result is empty both before the glyphs are rendered and when the timecode has no text at
    // this rate; callers cannot tell the two apart from the series alone.
    if (!text) return series;
    for (char c : *text) {
        auto it = timecodeComponentImages_->find(std::string(1, c));
        if (it != timecodeComponentImages_->end() && it->second) series.push_back(it->second);
    }
    return series;
}

std::vector<AVMImageRef> AVCVideoTimecodeImageOverlay::currentTimecodeImageSeriesWithPostRetrievalTimecodeIncrement() {
    // The series is taken before the timecode moves, so the first frame shows the start value.
    // With 2 frames per value, frames 1 and 2 show the start and frame 3 shows the next timecode.
    // Each call counts as a frame, so code that only wants to look or measure should use
    // currentTimecodeImageSeries.
    auto series = currentTimecodeImageSeries();
    if (countFrameAndTellWhetherTimecodeAdvances(framesRetrieved_, framesPerTimecodeValue_))
        bcdCurrentTimecode_ = timecodeAdvancedByOneFrame(bcdCurrentTimecode_, timecodeFrameRate_);
    return series;
}

double AVCVideoTimecodeImageOverlay::spaceOccupiedByTimecodeComponentImage(const AVMImageRef& image) const {
    // A missing or invalid picture takes no room, so it adds nothing to the summed width.
    if (!image || !image->isValid()) return 0.0;
    return image->dimensions().width * componentImageWidthMultiplier();
}

AVMRect AVCVideoTimecodeImageOverlay::frameOfConnectedCurrentTimecodeSeries() const {
    const auto series = currentTimecodeImageSeries();
    double width = 0.0, height = 0.0;
    for (const auto& image : series) {
        width += spaceOccupiedByTimecodeComponentImage(image);
        // The pointer needs no null check because currentTimecodeImageSeries leaves null pictures
        // out. Eight digits 10 wide and three colons 4 wide, all 20 high, give a frame of 92 by
        // 20.
        if (height == 0.0 && image->isValid()) height = image->dimensions().height;
    }
    return AVMRect{{0.0, 0.0}, {width, height}};
}

void AVCVideoTimecodeImageOverlay::augmentFontSizeByAmount(std::int64_t amount) {
    if (!textAttributes_) return;
    // If no changed attributes come back, the old ones stay. Glyphs already rendered keep their
    // old size until they are created again.
    if (auto changed = attributesWithFontSizeChangedBy(*textAttributes_, static_cast<double>(amount)))
        textAttributes_ = std::move(changed);
}

void AVCVideoTimecodeImageOverlay::copyInto(AVCVideoOverlay& target) const {
    AVCVideoImageOverlay::copyInto(target);
    // The cast is unchecked, so the target must be an overlay of this class, as makeInstance
    // produces. The glyph maps, background box image, current timecode and frame count are not
    // copied here.
    auto& t = static_cast<AVCVideoTimecodeImageOverlay&>(target);
    t.bcdStartTimecode_ = bcdStartTimecode_;
    t.timecodeFrameRate_ = timecodeFrameRate_;
    t.videoFrameRate_ = videoFrameRate_;
    t.backgroundColor_ = backgroundColor_;
    t.includeBackgroundColor_ = includeBackgroundColor_;
    t.textAttributes_ = textAttributes_;
    t.useNaturalOutputFrameRate_ = useNaturalOutputFrameRate_;
    t.framesPerTimecodeValue_ = framesPerTimecodeValue_;
    t.pixelFormatOfTimecodeSeries_ = pixelFormatOfTimecodeSeries_;
}

void AVCVideoTimecodeImageOverlay::encodeWithCoder(nlohmann::json& archive) const {
    overlay_archive::writeTextLook(archive, {backgroundColor_, textAttributes_, includeBackgroundColor_});
    archive["startTc"] = bcdStartTimecode_;
    archive["frameRate"] = timecodeFrameRate_;
    archive["videoFR"] = videoFrameRate_;
    archive["framesPerTCValue"] = framesPerTimecodeValue_;
    archive["useNaturalFR"] = useNaturalOutputFrameRate_;
    archive["pixFmt"] = pixelFormatOfTimecodeSeries_;
    AVCVideoImageOverlay::encodeWithCoder(archive);
}

fnd::Status AVCVideoTimecodeImageOverlay::initWithCoder(const nlohmann::json& archive) {
    // The base part is read first and its error ends the decoding. This class's own fields are
    // assigned only after every value below has been read, so a bad key leaves them as they were.
    if (auto s = AVCVideoImageOverlay::initWithCoder(archive); !s) return s;
    auto look = overlay_archive::readTextLook(archive);
    if (!look) return look.error();
    auto start = overlay_archive::readUnsigned(archive, "startTc", 0);
    auto rate = overlay_archive::readUnsigned(archive, "frameRate", 0);
    auto videoRate = overlay_archive::readUnsigned(archive, "videoFR", 0);
    // An absent key gives 0 or false here, not the defaults of a fresh overlay. A 0 for this one
    // still works, because the counting takes it as 1.
    auto perValue = overlay_archive::readUnsigned(archive, "framesPerTCValue", 0);
    auto natural = overlay_archive::readBool(archive, "useNaturalFR", false);
    auto format = overlay_archive::readUnsigned(archive, "pixFmt", 0);
    if (!start) return start.error();
    if (!rate) return rate.error();
    if (!videoRate) return videoRate.error();
    if (!perValue) return perValue.error();
    if (!natural) return natural.error();
    // The value is read as 64 bits and must fit in 32 before the cast below: 4294967295 passes,
    // 4294967296 is refused.
    if (!format || format.value() > UINT32_MAX) return overlay_archive::wrongKind("pixFmt");
    backgroundColor_ = look.value().backgroundColor;
    textAttributes_ = look.value().textAttributes;
    includeBackgroundColor_ = look.value().includeBackgroundColor;
    bcdStartTimecode_ = start.value();
    timecodeFrameRate_ = rate.value();
    videoFrameRate_ = videoRate.value();
    framesPerTimecodeValue_ = perValue.value();
    useNaturalOutputFrameRate_ = natural.value();
    pixelFormatOfTimecodeSeries_ = static_cast<FourCharCode>(format.value());
    // Glyphs, running timecode and frame count are never archived.
    timecodeComponentImages_.reset();
    // This 0 is only a placeholder; createTimcodeComponentsMatchingPixelFormat replaces it with
    // the start timecode.
    bcdCurrentTimecode_ = 0;
    framesRetrieved_ = 0;
    return {};
}

}  // namespace mediorb
