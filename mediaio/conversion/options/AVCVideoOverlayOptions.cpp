/*
 * Fits a set of overlays to the frames of a conversion and burns them in. Configuration comes
 * first: it shrinks each picture or font until the anchored result lies inside the receiving
 * frame, then stores picture and origin in the overlay. Blending then runs once per frame, draws
 * what was stored and moves the timecodes on by one step. An overlay that cannot be made to fit is
 * left without pictures, and blending passes over it. The rest keeps start timecodes and rates in
 * step between the drawn timecode and the timecode track, and archives the whole set.
 */
#include "conversion/options/AVCVideoOverlayOptions.hpp"

#include <cmath>

#include "conversion/options/OverlayArchiving.hpp"
#include "outside/QuillonAVMediaFoundation/AVMFrameRate.hpp"
#include "outside/foundation/KeyedArchive.hpp"
#include "outside/foundation/Log.hpp"

namespace mediorb {

using namespace outside::QuillonAVMediaFoundation;
namespace fnd = outside::foundation;
namespace log = outside::foundation::log;

namespace {

// Nearest whole number, halves away from zero.
double alignedCoordinate(double v) { return std::round(v); }

// As above, then moved right onto an even column.
double alignedXCoordinate(double v) {
    // Formats such as 2vuy share one Cb/Cr pair between two columns, so an odd start would split a
    // pair. 10.4 gives 10, 11 gives 12 and -3 gives -2.
    const double r = std::round(v);
    return std::fmod(r, 2.0) != 0.0 ? r + 1.0 : r;
}

AVMPoint alignedOrigin(AVMPoint p) { return {alignedXCoordinate(p.x), alignedCoordinate(p.y)}; }

// A missing picture is skipped quietly, which is how left-out overlays stay out. A failed blend is
// logged and dropped, so the remaining overlays still reach the frame.
void blendOne(const AVMImageRef& image, AVMPixelBuffer& buffer, FourCharCode format, AVMPoint at) {
    if (!image || !image->isValid()) return;
    if (auto s = AVMImage::blendImage(*image, buffer, format, at); !s)
        log::debug("An overlay was not blended: {}", s.error().description);
}

// Places an image overlay's picture in the box (aligned for Y'CbCr formats).
void placeImage(AVCVideoImageOverlay& overlay, const AVMImageRef& image, AVMRect box, FourCharCode pixelFormat) {
    // The picture must not be null; callers check that and the fit beforehand. Alignment comes
    // after the fit test and can move x one pixel right, which the margin absorbs for
    // right-anchored pictures.
    AVMPoint origin = overlay.properlyPositionedFrameForOverlayImage(*image, box).origin;
    if (AVMImage::pixelFormatIsYUV(pixelFormat)) origin = alignedOrigin(origin);
    overlay.setOverlayXOrigin(origin.x);
    overlay.setOverlayYOrigin(origin.y);
    // Setting the picture also marks the overlay as done: configuration skips image overlays that
    // have one.
    overlay.setOverlayImage(image);
}

// Works on its own copy of the attributes, so the caller's stay unchanged. configureTimecode
// relies on the font being there when it reads the point size.
AVMTextAttributes withFont(AVMTextAttributes attributes) {
    if (!fontOfTextAttributes(attributes)) attributes[kCTFontAttributeName] = AVMFont{kAVMDefaultFontName, kAVMDefaultFontSize};
    return attributes;
}

// A line of text is at least as tall as its font size; twice the frame's height leaves
// room for fonts whose lines are shorter.
constexpr double kLargestUsefulFontToFrameHeight = 2.0;

// The rate with its frame count divided, keeping its seconds.
AVMVideoFrameRate timecodeRateFor(const AVMFramesPerSeconds& fps, AVMVideoFrameRate code, std::uint64_t perValue) {
    // A count of 0 or 1 frames per value means no division, which also avoids dividing by zero.
    // With 60 frames and 2 per value the rate is looked up for 30 frames over the same seconds;
    // the given code is then not used.
    if (perValue <= 1) return code;
    return AVMFrameRate::progressiveVideoFrameRateFromFramesPerSeconds(
        AVMFramesPerSeconds{fps.frames / perValue, fps.realSeconds, fps.nominalSeconds});
}

// The output's code names its rate only: at the same rate a drop-frame count stays one,
// or a drop-frame start would be relabelled as non-drop.
AVMVideoFrameRate keepingDropFrame(AVMVideoFrameRate natural, AVMVideoFrameRate current) {
    // The twin is the natural code with the non-drop flag cleared and the drop flag set. The
    // current code is kept when it equals that twin and the natural code is a non-drop one;
    // otherwise the natural code wins.
    const AVMVideoFrameRate dropFrameTwin = (natural & ~kAVMFrameRateNonDropFrameIndicator) | kAVMFrameRateDropFrameIndicator;
    return (natural & kAVMFrameRateNonDropFrameIndicator) && current == dropFrameTwin ? current : natural;
}

}  // namespace

std::shared_ptr<AVCVideoOverlayOptions> AVCVideoOverlayOptions::videoOverlayOptionsWithImageFileOverlay(
    const std::shared_ptr<AVCVideoImageFileOverlay>& imageFileOverlay,
    const std::shared_ptr<AVCVideoTextualImageOverlay>& textOverlay,
    const std::shared_ptr<AVCVideoTimecodeImageOverlay>& timecodeOverlay,
    const std::shared_ptr<AVCTimecodeTrackOverlay>& avTimecodeTrackOverlay) {
    auto options = std::make_shared<AVCVideoOverlayOptions>();
    options->setWatermakOverlay(imageFileOverlay);
    options->setTextualOverlay(textOverlay);
    options->setTimecodeOverlay(timecodeOverlay);
    options->setAvTimecodeTrackOverlay(avTimecodeTrackOverlay);
    return options;
}

// The timecode track does not count here because blending draws nothing for it;
// timecodeOverlayNeeded() does count it.
bool AVCVideoOverlayOptions::overlaysExist() const {
    return watermakOverlay_ || textualOverlay_ || timecodeOverlay_;
}

bool AVCVideoOverlayOptions::timecodeOverlayNeeded() const { return avTimecodeTrackOverlay_ || timecodeOverlay_; }

// The answer comes from the drawn timecode overlay; with a timecode track alone it is the invalid
// timecode.
AVMBCDTimecode AVCVideoOverlayOptions::currentBCDTimecode() const {
    if (timecodeOverlayNeeded() && timecodeOverlay_) return timecodeOverlay_->bcdCurrentTimecode();
    return kInvalidBCDTimecode;
}

// The track's start takes precedence over the drawn overlay's. The last line needs no null check:
// some timecode overlay exists, and it is not the track.
AVMBCDTimecode AVCVideoOverlayOptions::initialBCDTimecode() const {
    if (!timecodeOverlayNeeded()) return kDefaultStartBCDTimecode;
    if (avTimecodeTrackOverlay_) return avTimecodeTrackOverlay_->bcdStartTimecode();
    return timecodeOverlay_->bcdStartTimecode();
}

// Both overlays get the same start, so the burned-in timecode and the track begin on the same
// value.
void AVCVideoOverlayOptions::updateInitialBCDTimecode(AVMBCDTimecode timecode) {
    if (!timecodeOverlayNeeded()) return;
    if (avTimecodeTrackOverlay_) avTimecodeTrackOverlay_->setBcdStartTimecode(timecode);
    if (timecodeOverlay_) timecodeOverlay_->setBcdStartTimecode(timecode);
}

// Writes to the track alone; the drawn overlay moves its own count on as its images are fetched
// during blending.
void AVCVideoOverlayOptions::updateCurrentBCDTimecode(AVMBCDTimecode timecode) {
    if (avTimecodeTrackOverlay_) avTimecodeTrackOverlay_->setBcdCurrentTimecode(timecode);
}

void AVCVideoOverlayOptions::updateTimecodeOverlaysWithNaturalOutputFPS(const AVMFramesPerSeconds& fps) {
    if (!timecodeOverlay_ && !avTimecodeTrackOverlay_) return;
    const AVMVideoFrameRate code = AVMFrameRate::progressiveVideoFrameRateFromFramesPerSeconds(fps);
    for (AVCTimecodeOverlay* overlay : {static_cast<AVCTimecodeOverlay*>(timecodeOverlay_.get()),
                                        static_cast<AVCTimecodeOverlay*>(avTimecodeTrackOverlay_.get())}) {
        // Overlays that do not follow the natural output rate keep the rates they were given.
        if (!overlay || !overlay->useNaturalOutputFrameRate()) continue;
        // Must be worked out before setVideoFrameRate() below, since it compares against the
        // overlay's present rate to see whether that is a drop-frame count.
        const AVMVideoFrameRate kept = keepingDropFrame(code, overlay->videoFrameRate());
        overlay->setTimecodeFrameRate(timecodeRateFor(fps, kept, overlay->framesPerTimecodeValue()));
        overlay->setVideoFrameRate(kept);
    }
}

// The four formats accepted here pass through unchanged. For others the depth test is for exactly
// 16 bits, so a format described as 10-bit goes to 32ARGB, as does one with no description.
FourCharCode AVCVideoOverlayOptions::preferredOutputPixelFormatForPixelFormat(FourCharCode pixelFormat) {
    if (pixelFormat == kAVMPixelFormat32ARGB || pixelFormat == kAVMPixelFormat2vuy ||
        pixelFormat == kAVMPixelFormatV216 || pixelFormat == kAVMPixelFormatY416)
        return pixelFormat;
    const auto* description = pixelFormatDescriptionForFourCC(pixelFormat);
    return description && description->bitDepth == 16 ? kAVMPixelFormatY416 : kAVMPixelFormat32ARGB;
}

// Hands over the formats in a fixed order until the block sets its stop argument. Formats whose
// flag is false are passed too, so the block has to look at the flag.
void AVCVideoOverlayOptions::enumerateValidPixelFormats(const std::function<void(FourCharCode, bool, bool&)>& block) {
    static const std::pair<FourCharCode, bool> formats[] = {{kAVMPixelFormat32ARGB, true},
                                                            {kAVMPixelFormat2vuy, false},
                                                            {kAVMPixelFormatY416, true},
                                                            {kAVMPixelFormatV216, false}};
    bool stop = false;
    for (const auto& [format, valid] : formats) {
        block(format, valid, stop);
        if (stop) return;
    }
}

// Expects a watermark to be set. The factor k turns a scale meant for the final picture into one
// for the receiving frame; from there the scale goes down until the placed picture fits. The
// overlay's own scaleFactor is left as it is.
void AVCVideoOverlayOptions::configureWatermark(FourCharCode pixelFormat, AVMRect box, double k) {
    auto& mark = *watermakOverlay_;
    if (!mark.imageFileURL()) {
        log::warning("The watermark names no image file; it is left out");
        return;
    }
    const auto& url = *mark.imageFileURL();
    // The file is decoded once; each attempt resizes the decoded picture.
    const AVMImageRef decoded = AVMImage::imageFromFileAtURL(url);
    // A scale that is NaN, infinite, zero or negative never enters the loop and ends at the
    // warning below.
    for (double s = mark.scaleFactor() * k; std::isfinite(s) && s > 0.0; s -= kScaleStep) {
        AVMImageRef image;
        if (decoded) {
            const AVMSize d = decoded->dimensions();
            // Scales whose picture is larger than the frame cannot fit: step past them
            // without drawing, so a huge scale neither allocates without bound nor
            // loops for ever.
            const double fitting = std::min(box.size.width / d.width, box.size.height / d.height);
            // The jump lands on or just under the fitting scale. For a 4000x2000 picture in a
            // 1920x1080 frame that scale is min(0.48, 0.54) = 0.48; with a step of 0.1, say, a
            // scale of 1.0 drops by ceil(5.2) = 6 steps to 0.4.
            if (s > fitting) {
                const double before = s;
                s -= std::ceil((s - fitting) / kScaleStep) * kScaleStep;
                // Stops when the scale is used up, or so large that subtracting no longer changes
                // it in floating point.
                if (!(s < before) || !(s > 0.0)) break;
            }
            // Keeps at least one pixel each way, so a long thin picture does not round to a zero
            // side.
            const AVMSize size{std::max(1.0, std::round(d.width * s)), std::max(1.0, std::round(d.height * s))};
            image = AVMImage::imageFromBitmap(AVMImage::lanczos3ResizedImageFromImage(decoded, size), pixelFormat);
        }
        // Taken when the full-size decode or the resize gave nothing: the file is read directly at
        // this scale.
        if (!image) image = AVMImage::imageFromFileAtURL(url, s, 0, pixelFormat, false);
        if (!image) {
            // A file that cannot be read never becomes readable by shrinking it.
            log::warning("The watermark file {} cannot be read as an image; it is left out", url.string());
            return;
        }
        // This test includes the anchor margin, so a picture no larger than the frame can still
        // fail and be shrunk again.
        if (mark.properlyPositionedOverlayImage(*image, box)) {
            placeImage(mark, image, box, pixelFormat);
            return;
        }
    }
    log::warning("The watermark {} does not fit the frame at any scale; it is left out", url.string());
}

// Draws the line at ever smaller font sizes until it fits. The local attributes carry the scaling
// by k and are the ones drawn; each font step taken on them is also applied to the overlay's own
// font.
void AVCVideoOverlayOptions::configureText(FourCharCode pixelFormat, AVMRect box, double k) {
    auto& text = *textualOverlay_;
    // Without a font the default one is shrunk, so that every attempt differs and the
    // loop ends when no font size is left.
    AVMTextAttributes attributes = withFont(text.textAttributes().value_or(AVMTextAttributes{}));
    // If scaling yields no attributes, the unscaled ones are used.
    if (k != 1.0)
        if (auto scaled = attributesWithFontSizeScaledBy(attributes, k)) attributes = std::move(*scaled);
    const std::string line = text.overlayText().value_or(std::string{});
    // A line is taller than its font size, so sizes far above the frame's height cannot
    // fit: they are stepped past in one go.
    const double tallest = kLargestUsefulFontToFrameHeight * std::max(0.0, box.size.height);
    // At a frame height of 1080 the limit is 2160 points. With a font step of 2, say, a 5000 point
    // font drops by 2840 / 2 = 1420 steps, straight to 2160.
    if (const auto font = fontOfTextAttributes(attributes); font && font->pointSize > tallest) {
        const double steps = std::ceil((font->pointSize - tallest) / static_cast<double>(kFontStep));
        auto smaller = attributesWithFontSizeChangedBy(attributes, -steps * static_cast<double>(kFontStep));
        if (!smaller) {
            log::warning("The text overlay \"{}\" does not fit the frame at any size; it is left out", line);
            return;
        }
        attributes = std::move(*smaller);
        // Guards the conversion to an integer: a double beyond the 64-bit range has no defined
        // result. For step counts this large the overlay's own font stays unchanged.
        if (steps < 1e9) text.augmentFontSizeByAmount(-static_cast<std::int64_t>(steps) * kFontStep);
    }
    // Three ways out: the text cannot be drawn, it fits, or no smaller font is left.
    for (;;) {
        auto image = text.textImageWithOutputPixelFormat(pixelFormat, line, attributes);
        if (!image) {
            log::warning("The text overlay \"{}\" cannot be drawn; it is left out", line);
            return;
        }
        if (text.properlyPositionedOverlayImage(*image, box)) {
            placeImage(text, image, box, pixelFormat);
            return;
        }
        auto smaller = attributesWithFontSizeChangedBy(attributes, -static_cast<double>(kFontStep));
        if (!smaller) {
            log::warning("The text overlay \"{}\" does not fit the frame at any size; it is left out", line);
            return;
        }
        attributes = std::move(*smaller);
        text.augmentFontSizeByAmount(-kFontStep);
    }
}

void AVCVideoOverlayOptions::configureTimecode(FourCharCode pixelFormat, AVMRect box, double k) {
    auto& tc = *timecodeOverlay_;
    for (double f = k; std::isfinite(f) && f > 0.0; f -= kScaleStep) {
        auto scaled = attributesWithFontSizeScaledBy(withFont(tc.textAttributes().value_or(AVMTextAttributes{})), f);
        if (!scaled) break;
        // The size has to be read before the next line moves the attributes away.
        const double size = fontOfTextAttributes(*scaled)->pointSize;
        tc.setTextAttributes(std::move(scaled));
        // Glyphs far taller than the frame cannot fit: this factor is passed without drawing them.
        if (size > kLargestUsefulFontToFrameHeight * box.size.height) continue;
        tc.createTimcodeComponentsMatchingPixelFormat(pixelFormat);
        const AVMRect frame = tc.frameOfConnectedCurrentTimecodeSeries();
        if (tc.properlyPositionedOverlayFrame(frame, box)) {
            // The origin is aligned for every pixel format here, whereas placeImage() aligns it
            // for Y'CbCr formats alone.
            const AVMPoint origin = alignedOrigin(tc.properlyPositionedFrameForOverlayFrame(frame, box).origin);
            tc.setOverlayXOrigin(origin.x);
            tc.setOverlayYOrigin(origin.y);
            return;
        }
    }
    // Nothing fits: the overlay stays configured without glyphs, so frames go by
    // untouched while its timecode still counts.
    log::warning("The timecode overlay does not fit the frame at any size; it is left out");
    // Blending goes on fetching the image series for a configured overlay, and that fetch is what
    // advances the count.
    tc.setBcdCurrentTimecode(tc.bcdStartTimecode());
    tc.setPixelFormatOfTimecodeSeries(pixelFormat);
    tc.setTimecodeComponentImages(AVCVideoTimecodeImageOverlay::ComponentImages{});
}

void AVCVideoOverlayOptions::configureOverlayOptionsBasedOnPixelBufferWithFormat(FourCharCode pixelFormat,
                                                                                 AVMSize receiving, AVMSize after) {
    const double k = after.width != 0.0 ? receiving.width / after.width : 1.0;
    const AVMRect box{{0.0, 0.0}, receiving};
    // Overlays that already have their pictures are not touched, so a repeated call does no work
    // for them. A watermark or text that was left out has no picture and is tried again.
    if (watermakOverlay_ && !watermakOverlay_->overlayImage()) configureWatermark(pixelFormat, box, k);
    if (textualOverlay_ && !textualOverlay_->overlayImage()) configureText(pixelFormat, box, k);
    if (timecodeOverlay_ && !timecodeOverlay_->overlayIsConfigured()) configureTimecode(pixelFormat, box, k);
    // Set even when an overlay was left out: it says that configuration ran, not that everything
    // fits.
    configuredBasedOnSampleInput_ = true;
}

void AVCVideoOverlayOptions::configureOverlayOptionsBasedOnSamplePixelBuffer(const AVMPixelBufferRef& buffer,
                                                                             AVMSize receiving, AVMSize after) {
    // Returns without setting the configured flag, so a later usable buffer can still do the work.
    if (!buffer || after.width == 0.0) return;
    configureOverlayOptionsBasedOnPixelBufferWithFormat(buffer->pixelFormatType(), receiving, after);
}

// For frames drawn at their final size: both sizes are equal, so k is 1 for a non-zero width.
void AVCVideoOverlayOptions::configureOverlayOptionsBasedOnSamplePixelBuffer(const AVMPixelBufferRef& buffer,
                                                                             AVMSize postConversionDimensions) {
    configureOverlayOptionsBasedOnSamplePixelBuffer(buffer, postConversionDimensions, postConversionDimensions);
}

// The order decides what lies on top: watermark first, then text, then timecode. Call it once per
// frame, because each call advances the timecodes even if a blend fails.
void AVCVideoOverlayOptions::blendAllOverlaysIntoPixelBuffer(AVMPixelBuffer& pixelBuffer, FourCharCode format) {
    if (watermakOverlay_) blendOne(watermakOverlay_->overlayImage(), pixelBuffer, format, watermakOverlay_->overlayOrigin());
    if (textualOverlay_) blendOne(textualOverlay_->overlayImage(), pixelBuffer, format, textualOverlay_->overlayOrigin());
    if (timecodeOverlay_ && timecodeOverlay_->overlayIsConfigured()) {
        // Returns the images for the current timecode and then steps it, so a second fetch for the
        // same frame would put the count one ahead.
        const auto series = timecodeOverlay_->currentTimecodeImageSeriesWithPostRetrievalTimecodeIncrement();
        AVMPoint at = timecodeOverlay_->overlayOrigin();
        for (const auto& glyph : series) {
            blendOne(glyph, pixelBuffer, format, at);
            // Each glyph starts where the space of the one before it ends; y stays the same,
            // giving a single row.
            at.x += timecodeOverlay_->spaceOccupiedByTimecodeComponentImage(glyph);
        }
    }
    // The track has nothing to draw, but its count must move with every frame to stay in step with
    // the pictures.
    if (avTimecodeTrackOverlay_) avTimecodeTrackOverlay_->incrementTimecode();
}

// Changes the image's own pixels. Without a pixel buffer it returns early, and the timecodes do
// not advance either.
void AVCVideoOverlayOptions::blendAllOverlaysIntoImage(AVMImage& image) {
    if (!image.pixelBuffer()) return;
    blendAllOverlaysIntoPixelBuffer(*image.pixelBuffer(), image.pixelFormat());
}

// The overlays pass through the same setters as in the factory; the configured flag and the start
// timecode lookup are not factory arguments and are added afterwards.
std::shared_ptr<AVCVideoOverlayOptions> AVCVideoOverlayOptions::copy() const {
    auto c = videoOverlayOptionsWithImageFileOverlay(watermakOverlay_, textualOverlay_, timecodeOverlay_,
                                                     avTimecodeTrackOverlay_);
    c->configuredBasedOnSampleInput_ = configuredBasedOnSampleInput_;
    c->sourceStartTimecodeLookup_ = sourceStartTimecodeLookup_;
    return c;
}

namespace {

// An unset overlay writes no key at all, which decodeOverlay() reads back as a null pointer.
template <class Overlay>
void encodeOverlay(nlohmann::json& archive, const char* key, const std::shared_ptr<Overlay>& overlay,
                   const char* className) {
    if (!overlay) return;
    nlohmann::json o = fnd::archiveObject(className);
    overlay->encodeWithCoder(o);
    archive[key] = std::move(o);
}

// Has three outcomes: an error for a bad object, a null pointer for an absent one, or a decoded
// overlay. Callers must test the result before the pointer.
template <class Overlay>
fnd::Result<std::shared_ptr<Overlay>> decodeOverlay(const nlohmann::json& archive, const char* key,
                                                    const char* className) {
    auto object = overlay_archive::readObject(archive, key, className);
    if (!object) return object.error();
    if (!object.value()) return std::shared_ptr<Overlay>{};
    auto overlay = std::make_shared<Overlay>();
    if (auto s = overlay->initWithCoder(*object.value()); !s) return s.error();
    return overlay;
}

}  // namespace

// The keys and class names must match those in initWithCoder(). The lookup is written even when
// empty.
void AVCVideoOverlayOptions::encodeWithCoder(nlohmann::json& archive) const {
    encodeOverlay(archive, "watermarkOverlay", watermakOverlay_, "AVCVideoImageFileOverlay");
    encodeOverlay(archive, "textOverlay", textualOverlay_, "AVCVideoTextualImageOverlay");
    encodeOverlay(archive, "tcOverlay", timecodeOverlay_, "AVCVideoTimecodeImageOverlay");
    encodeOverlay(archive, "avTcTrackOverlay", avTimecodeTrackOverlay_, AVCTimecodeTrackOverlay::kArchiveClassName);
    nlohmann::json lookup = nlohmann::json::object();
    for (const auto& [file, timecode] : sourceStartTimecodeLookup_) lookup[file] = timecode;
    archive["cachedTCLookup"] = std::move(lookup);
    archive["config"] = configuredBasedOnSampleInput_;
}

// Everything is decoded into locals and assigned at the end, so an error in a late key leaves
// these options unchanged.
fnd::Status AVCVideoOverlayOptions::initWithCoder(const nlohmann::json& archive) {
    auto mark = decodeOverlay<AVCVideoImageFileOverlay>(archive, "watermarkOverlay", "AVCVideoImageFileOverlay");
    if (!mark) return mark.error();
    auto text = decodeOverlay<AVCVideoTextualImageOverlay>(archive, "textOverlay", "AVCVideoTextualImageOverlay");
    if (!text) return text.error();
    auto tc = decodeOverlay<AVCVideoTimecodeImageOverlay>(archive, "tcOverlay", "AVCVideoTimecodeImageOverlay");
    if (!tc) return tc.error();
    auto track = decodeOverlay<AVCTimecodeTrackOverlay>(archive, "avTcTrackOverlay",
                                                        AVCTimecodeTrackOverlay::kArchiveClassName);
    if (!track) return track.error();
    auto config = overlay_archive::readBool(archive, "config", false);
    if (!config) return config.error();
    TimecodeLookup lookup;
    if (auto it = archive.find("cachedTCLookup"); it != archive.end()) {
        // The lookup is a plain dictionary; one that carries the class key is an archived object
        // and is refused.
        if (!it->is_object() || it->contains(fnd::kArchiveClassKey)) return overlay_archive::wrongKind("cachedTCLookup");
        for (auto entry = it->begin(); entry != it->end(); ++entry) {
            // Negative numbers and fractions are refused, as timecodes are stored as unsigned
            // 64-bit values.
            if (!entry.value().is_number_unsigned()) return overlay_archive::wrongKind("cachedTCLookup");
            lookup[entry.key()] = entry.value().get<std::uint64_t>();
        }
    }
    watermakOverlay_ = mark.value();
    textualOverlay_ = text.value();
    timecodeOverlay_ = tc.value();
    avTimecodeTrackOverlay_ = track.value();
    configuredBasedOnSampleInput_ = config.value();
    // Entries are merged into the lookup: the same file is overwritten, while other files already
    // there stay.
    for (auto& [file, timecode] : lookup) sourceStartTimecodeLookup_[file] = timecode;
    return {};
}

// An overlay that starts to archive an object of another class needs that class added here, or
// data holding it will not pass the check in optionsFromArchivedData().
const std::set<std::string>& AVCVideoOverlayOptions::allowedArchiveClasses() {
    static const std::set<std::string> classes = {kArchiveClassName,
                                                  "AVCVideoImageFileOverlay",
                                                  "AVCVideoTextualImageOverlay",
                                                  "AVCVideoTimecodeImageOverlay",
                                                  AVCTimecodeTrackOverlay::kArchiveClassName,
                                                  "NSColor",
                                                  "NSFont",
                                                  "NSURL"};
    return classes;
}

// The root carries the class name that optionsFromArchivedData() asks for.
std::vector<std::uint8_t> AVCVideoOverlayOptions::archivedData() const {
    nlohmann::json root = fnd::archiveObject(kArchiveClassName);
    encodeWithCoder(root);
    return fnd::archivedData(root);
}

// Works in two stages: the bytes are unpacked against the root class and the class list, then
// initWithCoder() checks each key. Options are handed out only when both succeed.
fnd::Result<std::shared_ptr<AVCVideoOverlayOptions>> AVCVideoOverlayOptions::optionsFromArchivedData(
    std::span<const std::uint8_t> data) {
    auto root = fnd::unarchiveObject(data, kArchiveClassName, allowedArchiveClasses());
    if (!root) return root.error();
    auto options = std::make_shared<AVCVideoOverlayOptions>();
    if (auto s = options->initWithCoder(root.value()); !s) return s.error();
    return options;
}

}  // namespace mediorb
