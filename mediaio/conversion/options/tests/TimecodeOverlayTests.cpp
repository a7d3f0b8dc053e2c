// Timecode overlays: drop-frame advances, frames per timecode value, glyph series and
// their frame, the track request's counter, archives and copies, and a timecode
// burned in frame by frame.

#include <gtest/gtest.h>

#include "OverlayTestSupport.hpp"
#include "conversion/options/AVCTimecodeTrackOverlay.hpp"
#include "conversion/options/AVCVideoTimecodeImageOverlay.hpp"
#include "outside/QuillonAVMediaFoundation/AVMFrameRate.hpp"
#include "outside/foundation/KeyedArchive.hpp"

namespace {

using namespace mediorb;
using namespace outside::QuillonAVMediaFoundation;
using namespace overlay_tests;
using nlohmann::json;

// A timecode with no text form becomes "invalid", so a bad value shows up as a readable mismatch
// in the expectation rather than as an access to an empty optional.
std::string textOf(AVMBCDTimecode bcd, AVMVideoFrameRate rate) {
    return AVMTimeCode::textualTimecodeFromBCDTimecode(bcd, rate).value_or("invalid");
}

// Takes each start label through both counters, the track's incrementTimecode and the image
// overlay's retrieval with post-increment. Both must arrive at the same next label, so a change to
// the drop-frame rule in one of them alone fails here.
TEST(TimecodeAdvance, DropFrameSkipsTheFirstLabelsOfMinutesNotDivisibleByTen) {
    struct Row {
        const char* start;
        const char* next;
    };
    // At 29.97 drop frame the labels ;00 and ;01 are left out at the start of a minute, unless the
    // minute divides by ten. So 00:00:59;29 is followed by 00:01:00;02, but 00:09:59;29 by
    // 00:10:00;00. The third row is a plain step inside a minute and the last wraps past midnight
    // to zero.
    const Row rows[] = {{"00:00:59;29", "00:01:00;02"}, {"00:09:59;29", "00:10:00;00"},
                        {"00:01:00;02", "00:01:00;03"}, {"23:59:59;29", "00:00:00;00"}};
    for (const auto& r : rows) {
        auto track = AVCTimecodeTrackOverlay::timecodeTrackOverlayWithBCDStartTimecode(tc(r.start), kAVMFrameRate29_97DF);
        // incrementTimecode moves the current timecode, which is a separate value from the start
        // handed to the factory, so the test sets it outright.
        track->setBcdCurrentTimecode(tc(r.start));
        track->incrementTimecode();
        EXPECT_EQ(textOf(track->bcdCurrentTimecode(), kAVMFrameRate29_97DF), r.next) << r.start;

        AVCVideoTimecodeImageOverlay image;
        image.setTimecodeFrameRate(kAVMFrameRate29_97DF);
        image.setTextAttributes(attributesWithFont(10));
        image.setBcdStartTimecode(tc(r.start));
        // Creating the glyphs also copies the start timecode into the current one, so the start
        // has to be set before this call. The retrieval that follows advances from that seeded
        // value.
        image.createTimcodeComponentsMatchingPixelFormat(kAVMPixelFormat32ARGB);
        (void)image.currentTimecodeImageSeriesWithPostRetrievalTimecodeIncrement();
        EXPECT_EQ(textOf(image.bcdCurrentTimecode(), kAVMFrameRate29_97DF), r.next) << r.start;
    }
}

// With n frames per value the timecode steps when the count of frames reaches a multiple of n.
// After f frames it has moved f / n steps, rounded down.
TEST(TimecodeAdvance, FramesShareATimecodeValue) {
    struct Row {
        std::uint64_t perValue;
        int frames;
        const char* want;  // after that many frames, from 01:00:00:00 at 25
    };
    // Five frames at two per value give 5 / 2 = 2 steps, hence 01:00:00:02, and nine at three per
    // value give three. A setting of 0 acts like 1, so two frames give two steps. In the last row
    // 25 frames fill one second at rate 25 and carry into the seconds.
    const Row rows[] = {{1, 3, "01:00:00:03"}, {2, 1, "01:00:00:00"}, {2, 2, "01:00:00:01"}, {2, 5, "01:00:00:02"},
                        {3, 2, "01:00:00:00"}, {3, 3, "01:00:00:01"}, {3, 9, "01:00:00:03"}, {0, 2, "01:00:00:02"},
                        {1, 25, "01:00:01:00"}};
    for (const auto& r : rows) {
        auto track = AVCTimecodeTrackOverlay::timecodeTrackOverlayWithBCDStartTimecode(tc("01:00:00:00"), kAVMFrameRate25);
        track->setBcdCurrentTimecode(tc("01:00:00:00"));
        track->setFramesPerTimecodeValue(r.perValue);
        for (int i = 0; i < r.frames; ++i) track->incrementTimecode();
        EXPECT_EQ(textOf(track->bcdCurrentTimecode(), kAVMFrameRate25), r.want) << r.perValue << " x" << r.frames;
        // This counter goes up with each call, whether or not the timecode stepped, which is what
        // lets several frames share one value.
        EXPECT_EQ(track->framesRetrieved(), static_cast<std::uint64_t>(r.frames));
    }
    // The image overlay: frames 0 and 1 show the start, 2 and 3 the start plus one.
    AVCVideoTimecodeImageOverlay image;
    image.setTimecodeFrameRate(kAVMFrameRate25);
    image.setFramesPerTimecodeValue(2);
    image.setBcdStartTimecode(tc("01:00:00:00"));
    image.setTextAttributes(attributesWithFont(10));
    image.createTimcodeComponentsMatchingPixelFormat(kAVMPixelFormat32ARGB);
    std::vector<std::string> shown;
    // The timecode is read before the retrieval because the retrieval advances it afterwards.
    // Reading it after the call would shift the recorded list by one frame.
    for (int i = 0; i < 4; ++i) {
        shown.push_back(textOf(image.bcdCurrentTimecode(), kAVMFrameRate25));
        (void)image.currentTimecodeImageSeriesWithPostRetrievalTimecodeIncrement();
    }
    EXPECT_EQ(shown, (std::vector<std::string>{"01:00:00:00", "01:00:00:00", "01:00:00:01", "01:00:00:01"}));
    // A rate that cannot count leaves the timecode where it is, never "no timecode".
    auto broken = AVCTimecodeTrackOverlay::timecodeTrackOverlayWithBCDStartTimecode(tc("01:00:00:00"), 0);
    broken->setBcdCurrentTimecode(tc("01:00:00:00"));
    broken->incrementTimecode();
    // The BCD values are compared directly, since textOf would need a usable frame rate to spell
    // them.
    EXPECT_EQ(broken->bcdCurrentTimecode(), tc("01:00:00:00"));
}

// Builds one image of the given size for each timecode character, keyed by that character as a
// one-letter string. With equal sizes the width of a series is simply its length times w, and
// because the images are separate objects a test can tell which glyph was picked.
AVCVideoTimecodeImageOverlay::ComponentImages blocks(double w, double h) {
    AVCVideoTimecodeImageOverlay::ComponentImages images;
    for (char c : kAVMTimecodeCharacters)
        images[std::string(1, c)] = AVMImage::imageWithWidth(static_cast<int>(w), static_cast<int>(h), kAVMPixelFormat32ARGB);
    return images;
}

TEST(TimecodeGlyphs, SeriesSpellsTheTimecodeAndSkipsMissingGlyphs) {
    AVCVideoTimecodeImageOverlay overlay;
    // Before it has glyphs the overlay answers with an empty series and a zero rectangle, so a
    // caller can ask without checking first.
    EXPECT_FALSE(overlay.overlayIsConfigured());
    EXPECT_TRUE(overlay.currentTimecodeImageSeries().empty());
    EXPECT_EQ(overlay.frameOfConnectedCurrentTimecodeSeries(), (AVMRect{{0, 0}, {0, 0}}));
    overlay.setBcdCurrentTimecode(tc("10:21:32:04"));
    auto glyphs = blocks(20, 30);
    // Handing over ready images configures the overlay without rendering, so neither text
    // attributes nor a pixel format are needed in this test.
    overlay.setTimecodeComponentImages(glyphs);
    // Eleven characters of width 20 stand side by side without gaps, 11 * 20 = 220, and the height
    // is that of one glyph.
    EXPECT_EQ(overlay.frameOfConnectedCurrentTimecodeSeries(), (AVMRect{{0, 0}, {220, 30}}));
    const auto series = overlay.currentTimecodeImageSeries();
    ASSERT_EQ(series.size(), 11u);
    const std::string spelled = "10:21:32:04";
    for (std::size_t i = 0; i < series.size(); ++i) EXPECT_EQ(series[i], glyphs.at(std::string(1, spelled[i]))) << i;
    // Without a colon glyph the three separators of 10:21:32:04 drop out of the series and the
    // eight digits remain.
    glyphs.erase(":");
    overlay.setTimecodeComponentImages(glyphs);
    EXPECT_EQ(overlay.currentTimecodeImageSeries().size(), 8u);
    EXPECT_EQ(overlay.spaceOccupiedByTimecodeComponentImage(glyphs.at("1")), 20.0);
    overlay.setTimecodeComponentImages(AVCVideoTimecodeImageOverlay::ComponentImages{});
    // An empty set of images still counts as configured, while timecodeImagesHaveBeenCreated also
    // wants something in it. The two questions are not interchangeable.
    EXPECT_TRUE(overlay.overlayIsConfigured());
    EXPECT_FALSE(overlay.timecodeImagesHaveBeenCreated());
}

TEST(TimecodeGlyphs, RenderedOncePerCharacterInTheFormat) {
    auto overlay = AVCVideoTimecodeImageOverlay::timecodeOverlayWithStartTimecode(
        tc("01:02:03:04"), kAVMFrameRate29_97DF, attributesWithFont(24), AVMColor::blackColor(), 36);
    // The factory's rate goes to the timecode only, and the video rate keeps its default. The
    // track overlay's factory differs: it uses its rate for both.
    EXPECT_EQ(overlay->videoFrameRate(), AVCVideoTimecodeImageOverlay::kDefaultTimecodeFrameRate);
    overlay->createTimcodeComponentsMatchingPixelFormat(kAVMPixelFormat2vuy);
    ASSERT_TRUE(overlay->timecodeImagesHaveBeenCreated());
    // Twelve covers the ten digits plus ":" and ";", so the same set can spell drop and non-drop
    // timecodes.
    EXPECT_EQ(overlay->timecodeComponentImages()->size(), 12u);
    EXPECT_EQ(overlay->pixelFormatOfTimecodeSeries(), kAVMPixelFormat2vuy);
    EXPECT_EQ(overlay->bcdCurrentTimecode(), tc("01:02:03:04"));
    for (const auto& [key, image] : *overlay->timecodeComponentImages()) EXPECT_EQ(image->pixelFormat(), kAVMPixelFormat2vuy) << key;
    // Drop frame: the series of 01:02:03;04 ends with ";" and two digits.
    const auto series = overlay->currentTimecodeImageSeries();
    ASSERT_EQ(series.size(), 11u);
    // In 01:02:03;04 the characters 0 to 7 are "01:02:03", which puts the drop-frame separator at
    // index 8.
    EXPECT_EQ(series[8], overlay->timecodeComponentImages()->at(";"));
    const AVMRect frame = overlay->frameOfConnectedCurrentTimecodeSeries();
    // Rendered glyphs may differ in width, so the expected frame is summed from the series instead
    // of multiplied out.
    double sum = 0;
    for (const auto& s : series) sum += s->dimensions().width;
    EXPECT_EQ(frame.size.width, sum);
    EXPECT_EQ(frame.size.height, series[0]->dimensions().height);
}

TEST(TimecodeTrack, FactoryDefaultsCopiesAndArchive) {
    AVCTimecodeTrackOverlay fresh;
    EXPECT_EQ(fresh.textSize(), 20u);
    EXPECT_EQ(fresh.framesPerTimecodeValue(), 1u);
    EXPECT_TRUE(fresh.useNaturalOutputFrameRate());
    EXPECT_EQ(fresh.timecodeFrameRate(), 0u);
    auto track = AVCTimecodeTrackOverlay::timecodeTrackOverlayWithBCDStartTimecode(tc("10:00:00:00"), kAVMFrameRate24);
    EXPECT_EQ(track->timecodeFrameRate(), kAVMFrameRate24);
    EXPECT_EQ(track->videoFrameRate(), kAVMFrameRate24);
    EXPECT_FALSE(track->visible());
    track->setVisible(true);
    track->setTextSize(32);
    track->setUseNaturalOutputFrameRate(false);
    track->setFramesPerTimecodeValue(3);
    // The video rate is moved away from the timecode rate, 50 against 24, so that an archive or
    // copy mixing up the two would be noticed.
    track->setVideoFrameRate(kAVMFrameRate50);
    // Leaves the frame counter at 3, so the zeros found later in the decoded object and in the
    // copy prove that the counter is not carried over.
    for (int i = 0; i < 3; ++i) track->incrementTimecode();
    EXPECT_EQ(track->framesRetrieved(), 3u);

    json a = outside::foundation::archiveObject(AVCTimecodeTrackOverlay::kArchiveClassName);
    track->encodeWithCoder(a);
    for (const char* key : {"tc_startTc", "tc_frameRate", "tc_videoFR", "tc_visible", "tc_textSize", "tc_useNaturalFR",
                            "tc_framesPerTCValue"})
        EXPECT_TRUE(a.contains(key)) << key;
    for (const auto& decodedFrom : {a}) {
        AVCTimecodeTrackOverlay decoded;
        ASSERT_TRUE(decoded.initWithCoder(decodedFrom));
        EXPECT_EQ(decoded.bcdStartTimecode(), tc("10:00:00:00"));
        EXPECT_EQ(decoded.timecodeFrameRate(), kAVMFrameRate24);
        EXPECT_EQ(decoded.videoFrameRate(), kAVMFrameRate50);
        EXPECT_TRUE(decoded.visible());
        EXPECT_EQ(decoded.textSize(), 32u);
        EXPECT_FALSE(decoded.useNaturalOutputFrameRate());
        EXPECT_EQ(decoded.framesPerTimecodeValue(), 3u);
        EXPECT_EQ(decoded.framesRetrieved(), 0u);  // never archived
    }
    // Absent keys replace the defaults with 0 and NO.
    AVCTimecodeTrackOverlay empty;
    ASSERT_TRUE(empty.initWithCoder(outside::foundation::archiveObject(AVCTimecodeTrackOverlay::kArchiveClassName)));
    EXPECT_EQ(empty.textSize(), 0u);
    EXPECT_EQ(empty.framesPerTimecodeValue(), 0u);
    EXPECT_FALSE(empty.useNaturalOutputFrameRate());
    // A negative number in an unsigned field makes decoding fail instead of wrapping to a huge
    // text size.
    json bad = a;
    bad["tc_textSize"] = -3;
    EXPECT_FALSE(empty.initWithCoder(bad));

    auto copy = track->copy();
    EXPECT_EQ(copy->framesRetrieved(), 0u);
    EXPECT_EQ(copy->textSize(), 32u);
    EXPECT_EQ(copy->videoFrameRate(), kAVMFrameRate50);
    EXPECT_EQ(copy->framesPerTimecodeValue(), 3u);
    EXPECT_TRUE(copy->visible());
}

TEST(TimecodeImageOverlayArchive, EveryKeyAndNoGlyphsAfterDecoding) {
    auto overlay = AVCVideoTimecodeImageOverlay::timecodeOverlayWithStartTimecode(
        tc("01:00:00:00"), kAVMFrameRate25, attributesWithFont(18, AVMCGColor{1, 1, 0, 1}),
        AVMColor::colorWithRed(0, 0, 0, 0.5), AVMPoint{30, 40});
    overlay->setVideoFrameRate(kAVMFrameRate50);
    overlay->setFramesPerTimecodeValue(2);
    overlay->setUseNaturalOutputFrameRate(false);
    overlay->setIncludeBackgroundColor(false);
    // Renders before archiving, which records the pixel format and gives the overlay glyphs. The
    // format must survive the archive and the glyphs must not.
    overlay->createTimcodeComponentsMatchingPixelFormat(kAVMPixelFormatY416);
    json a = outside::foundation::archiveObject(overlay->archiveClassName());
    overlay->encodeWithCoder(a);
    for (const char* key : {"color", "atts", "useBGColor", "startTc", "frameRate", "videoFR", "framesPerTCValue",
                            "useNaturalFR", "pixFmt", "xOrigin", "yOrigin", "overlayAnchorType"})
        EXPECT_TRUE(a.contains(key)) << key;
    AVCVideoTimecodeImageOverlay decoded;
    ASSERT_TRUE(decoded.initWithCoder(a));
    EXPECT_FALSE(decoded.overlayIsConfigured());
    // Decoding leaves the current timecode at 0. It takes on the start value once the glyphs are
    // created, as the end of this block shows.
    EXPECT_EQ(decoded.bcdCurrentTimecode(), 0u);
    EXPECT_EQ(decoded.bcdStartTimecode(), tc("01:00:00:00"));
    EXPECT_EQ(decoded.timecodeFrameRate(), kAVMFrameRate25);
    EXPECT_EQ(decoded.videoFrameRate(), kAVMFrameRate50);
    EXPECT_EQ(decoded.framesPerTimecodeValue(), 2u);
    EXPECT_FALSE(decoded.useNaturalOutputFrameRate());
    EXPECT_FALSE(decoded.includeBackgroundColor());
    EXPECT_EQ(decoded.pixelFormatOfTimecodeSeries(), kAVMPixelFormatY416);
    EXPECT_EQ(decoded.backgroundColor(), AVMColor::colorWithRed(0, 0, 0, 0.5));
    EXPECT_EQ(std::get<AVMCGColor>(decoded.textAttributes()->at(kCTForegroundColorAttributeName)), (AVMCGColor{1, 1, 0, 1}));
    EXPECT_EQ(decoded.overlayOrigin(), (AVMPoint{30, 40}));
    decoded.createTimcodeComponentsMatchingPixelFormat(kAVMPixelFormat32ARGB);
    EXPECT_EQ(decoded.bcdCurrentTimecode(), tc("01:00:00:00"));

    // Absent keys: base decoding, so 0, NO and none rather than the init defaults.
    AVCVideoTimecodeImageOverlay empty;
    ASSERT_TRUE(empty.initWithCoder(outside::foundation::archiveObject("AVCVideoTimecodeImageOverlay")));
    EXPECT_EQ(empty.timecodeFrameRate(), 0u);
    EXPECT_EQ(empty.framesPerTimecodeValue(), 0u);
    EXPECT_FALSE(empty.useNaturalOutputFrameRate());
    EXPECT_FALSE(empty.includeBackgroundColor());
    EXPECT_FALSE(empty.backgroundColor());
    EXPECT_FALSE(empty.textAttributes());
    json bad = a;
    // 1 << 40 does not fit a 32-bit pixel format. Cutting it down would give 0, which is also what
    // an absent key decodes to, so it has to be refused.
    bad["pixFmt"] = 1ULL << 40;
    EXPECT_FALSE(empty.initWithCoder(bad));

    auto copy = copyOfOverlay(overlay);
    EXPECT_FALSE(copy->overlayIsConfigured());
    // A copy begins at the default start timecode, not at 0 as a decoded overlay does, and not at
    // its own start until glyphs are created.
    EXPECT_EQ(copy->bcdCurrentTimecode(), kDefaultStartBCDTimecode);
    EXPECT_EQ(copy->bcdStartTimecode(), tc("01:00:00:00"));
    EXPECT_EQ(copy->pixelFormatOfTimecodeSeries(), kAVMPixelFormatY416);
    EXPECT_EQ(copy->framesPerTimecodeValue(), 2u);
    EXPECT_EQ(copy->overlayOrigin(), (AVMPoint{30, 40}));
}

}  // namespace
