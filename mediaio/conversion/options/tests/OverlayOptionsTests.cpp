// The overlay set: timecode questions, natural output rates, working pixel formats,
// archives (every key, absent keys, a frozen wire form, hostile archives), the fitting
// loops of configuration, exact blending in each working format, and a timecode burned
// in frame by frame.

#include <gtest/gtest.h>

#include <cmath>

#include "OverlayTestSupport.hpp"
#include "conversion/options/AVCVideoOverlayOptions.hpp"
#include "outside/QuillonAVMediaFoundation/AVMFrameRate.hpp"
#include "outside/foundation/KeyedArchive.hpp"

namespace {

using namespace mediorb;
using namespace outside::QuillonAVMediaFoundation;
using namespace overlay_tests;
using nlohmann::json;


// Starts at 01:00:00:00 and counts at 25 frames per second on a black box. The anchors used here
// are 9, which places the picture at (10, 10), and 36, which places it ten pixels in from the
// bottom right corner.
std::shared_ptr<AVCVideoTimecodeImageOverlay> timecodeOverlay(double fontSize, std::int64_t anchor) {
    return AVCVideoTimecodeImageOverlay::timecodeOverlayWithStartTimecode(
        tc("01:00:00:00"), kAVMFrameRate25, attributesWithFont(fontSize), AVMColor::blackColor(), anchor);
}

// Walks through the combinations of track request and burned-in timecode. The two differ in what
// they leave behind: the burned-in overlay draws into frames, the track request only keeps a
// count.
TEST(OverlayOptionsTimecodes, WhatEachSetAnswers) {
    auto track = AVCTimecodeTrackOverlay::timecodeTrackOverlayWithBCDStartTimecode(tc("02:00:00:00"), kAVMFrameRate25);
    auto onlyTrack = AVCVideoOverlayOptions::videoOverlayOptionsWithImageFileOverlay(nullptr, nullptr, nullptr, track);
    // A track request alone has nothing to draw, so overlaysExist is false, yet a timecode is
    // still needed. Code that skipped the set on overlaysExist alone would lose the track.
    EXPECT_FALSE(onlyTrack->overlaysExist());
    EXPECT_TRUE(onlyTrack->timecodeOverlayNeeded());
    // The current timecode is asked of the burned-in overlay only. Without one the answer is the
    // invalid value, even though the track has a count of its own.
    EXPECT_EQ(onlyTrack->currentBCDTimecode(), kInvalidBCDTimecode);
    EXPECT_EQ(onlyTrack->initialBCDTimecode(), tc("02:00:00:00"));
    EXPECT_NE(onlyTrack->avTimecodeTrackOverlay(), track);  // copied in
    auto frame = filledBuffer(64, 32, kAVMPixelFormat32ARGB, {255, 1, 2, 3});
    const auto before = bytesOf(*frame);
    // Blending has a second duty besides drawing: it moves the track's count on by one frame. The
    // pixels stay as they were, but the call must still be made once for each frame.
    onlyTrack->blendAllOverlaysIntoPixelBuffer(*frame, kAVMPixelFormat32ARGB);
    EXPECT_EQ(bytesOf(*frame), before);
    EXPECT_EQ(onlyTrack->avTimecodeTrackOverlay()->framesRetrieved(), 1u);
    onlyTrack->updateCurrentBCDTimecode(tc("03:00:00:00"));
    EXPECT_EQ(onlyTrack->avTimecodeTrackOverlay()->bcdCurrentTimecode(), tc("03:00:00:00"));

    AVCVideoOverlayOptions none;
    // With neither overlay present there is nowhere to keep the value, so the update has no effect
    // and the default start is reported.
    none.updateInitialBCDTimecode(tc("05:00:00:00"));
    EXPECT_EQ(none.initialBCDTimecode(), kDefaultStartBCDTimecode);
    EXPECT_FALSE(none.timecodeOverlayNeeded());

    auto both = AVCVideoOverlayOptions::videoOverlayOptionsWithImageFileOverlay(nullptr, nullptr, timecodeOverlay(20, 9), track);
    EXPECT_TRUE(both->overlaysExist());
    EXPECT_EQ(both->initialBCDTimecode(), tc("02:00:00:00"));  // the track request first
    // One call sets the start of both overlays, which keeps the burned-in digits and the track
    // from drifting apart.
    both->updateInitialBCDTimecode(tc("04:00:00:00"));
    EXPECT_EQ(both->timecodeOverlay()->bcdStartTimecode(), tc("04:00:00:00"));
    EXPECT_EQ(both->avTimecodeTrackOverlay()->bcdStartTimecode(), tc("04:00:00:00"));
    EXPECT_EQ(both->currentBCDTimecode(), both->timecodeOverlay()->bcdCurrentTimecode());
    // Without a track the start comes from the burned-in overlay. Together with the cases above
    // the order is track, then burned-in overlay, then the default.
    auto imageOnly = AVCVideoOverlayOptions::videoOverlayOptionsWithImageFileOverlay(nullptr, nullptr, timecodeOverlay(20, 9), nullptr);
    EXPECT_EQ(imageOnly->initialBCDTimecode(), tc("01:00:00:00"));
}

TEST(OverlayOptionsTimecodes, NaturalOutputRateDividesByFramesPerValue) {
    auto image = timecodeOverlay(20, 9);
    // Two frames share one timecode value, so at 50 frames per second of output the digits must
    // count at 25. The track keeps one frame per value and counts at 50.
    image->setFramesPerTimecodeValue(2);
    auto track = AVCTimecodeTrackOverlay::timecodeTrackOverlayWithBCDStartTimecode(0, kAVMFrameRate24);
    auto options = AVCVideoOverlayOptions::videoOverlayOptionsWithImageFileOverlay(nullptr, nullptr, image, track);
    // Gives each overlay two rates: the video rate is the output's own, 50 for both, and the
    // counting rate is that divided by the frames per value, 50 / 2 = 25 for the burned-in one.
    options->updateTimecodeOverlaysWithNaturalOutputFPS(AVMFramesPerSecondsMake(50, 1));
    EXPECT_EQ(options->timecodeOverlay()->timecodeFrameRate(), kAVMFrameRate25);
    EXPECT_EQ(options->timecodeOverlay()->videoFrameRate(), kAVMFrameRate50);
    EXPECT_EQ(options->avTimecodeTrackOverlay()->timecodeFrameRate(), kAVMFrameRate50);
    EXPECT_EQ(options->avTimecodeTrackOverlay()->videoFrameRate(), kAVMFrameRate50);
    // Each follows its own flag.
    options->avTimecodeTrackOverlay()->setUseNaturalOutputFrameRate(false);
    // Zero would otherwise be a divisor, so the rate goes through undivided: 30000/1001 is counted
    // as 29.97.
    options->timecodeOverlay()->setFramesPerTimecodeValue(0);  // taken as 1
    options->updateTimecodeOverlaysWithNaturalOutputFPS(AVMFramesPerSecondsMake(30000, 1001));
    EXPECT_EQ(options->timecodeOverlay()->timecodeFrameRate(), kAVMFrameRate29_97);
    // The track has its flag off and keeps the 50 from the earlier call, while the other overlay
    // has moved on.
    EXPECT_EQ(options->avTimecodeTrackOverlay()->timecodeFrameRate(), kAVMFrameRate50);
}

// The output's rate names no counting: a drop-frame count at that same rate stays drop
// frame, at another rate it follows the output.
TEST(OverlayOptionsTimecodes, NaturalOutputRateKeepsADropFrameCountAtItsOwnRate) {
    struct Row {
        AVMVideoFrameRate asked;
        AVMFramesPerSeconds output;
        AVMVideoFrameRate want;
    };
    // The output rate is a plain fraction and cannot say whether frames are dropped. 30000/1001
    // therefore matches an asked 29.97 drop-frame count and leaves it alone, but 60000/1001 with
    // the same request gives 59.94 without dropping. The last row shows that a plain 29.97 does
    // not turn into drop frame.
    const Row rows[] = {{kAVMFrameRate29_97DF, AVMFramesPerSecondsMake(30000, 1001), kAVMFrameRate29_97DF},
                        {kAVMFrameRate59_94DF, AVMFramesPerSecondsMake(60000, 1001), kAVMFrameRate59_94DF},
                        {kAVMFrameRate29_97DF, AVMFramesPerSecondsMake(25, 1), kAVMFrameRate25},
                        {kAVMFrameRate29_97DF, AVMFramesPerSecondsMake(60000, 1001), kAVMFrameRate59_94},
                        {kAVMFrameRate29_97, AVMFramesPerSecondsMake(30000, 1001), kAVMFrameRate29_97}};
    for (const auto& r : rows) {
        auto track = AVCTimecodeTrackOverlay::timecodeTrackOverlayWithBCDStartTimecode(0, r.asked);
        auto options = AVCVideoOverlayOptions::videoOverlayOptionsWithImageFileOverlay(nullptr, nullptr, nullptr, track);
        options->updateTimecodeOverlaysWithNaturalOutputFPS(r.output);
        EXPECT_EQ(options->avTimecodeTrackOverlay()->timecodeFrameRate(), r.want) << r.asked;
        // The video rate takes the same value as the counting rate, drop-frame variant included,
        // since one frame per value is in use.
        EXPECT_EQ(options->avTimecodeTrackOverlay()->videoFrameRate(), r.want) << r.asked;
    }
}

TEST(OverlayOptionsFormats, PreferredAndValidWorkingFormats) {
    struct Row {
        FourCharCode in, want;
    };
    // Four formats are blended in directly and stay as they are. B64a goes to Y416, and the rest,
    // an unknown code among them, fall back to 32ARGB, so there is an answer for unknown input
    // too.
    const Row rows[] = {{kAVMPixelFormat32ARGB, kAVMPixelFormat32ARGB}, {kAVMPixelFormat2vuy, kAVMPixelFormat2vuy},
                        {kAVMPixelFormatV216, kAVMPixelFormatV216},     {kAVMPixelFormatY416, kAVMPixelFormatY416},
                        {kAVMPixelFormatB64a, kAVMPixelFormatY416},     {kAVMPixelFormat420v, kAVMPixelFormat32ARGB},
                        {kAVMPixelFormatV210, kAVMPixelFormat32ARGB},   {0x12345678, kAVMPixelFormat32ARGB}};
    for (const auto& r : rows)
        EXPECT_EQ(AVCVideoOverlayOptions::preferredOutputPixelFormatForPixelFormat(r.in), r.want) << fourCharCodeString(r.in);
    std::vector<std::pair<FourCharCode, bool>> seen;
    // The flag does not say whether blending works in a format: 2vuy and V216 are reported with
    // false, though the function above keeps them as working formats. The two reported with false
    // are the ones that need a separate blend map in the blending test below. The order is part of
    // the expectation.
    AVCVideoOverlayOptions::enumerateValidPixelFormats([&](FourCharCode f, bool valid, bool&) { seen.emplace_back(f, valid); });
    EXPECT_EQ(seen, (std::vector<std::pair<FourCharCode, bool>>{{kAVMPixelFormat32ARGB, true},
                                                                {kAVMPixelFormat2vuy, false},
                                                                {kAVMPixelFormatY416, true},
                                                                {kAVMPixelFormatV216, false}}));
    seen.clear();
    // Setting stop during the first call must end the enumeration, so exactly one format is seen.
    // The list is cleared first because it still holds the earlier run.
    AVCVideoOverlayOptions::enumerateValidPixelFormats([&](FourCharCode f, bool valid, bool& stop) {
        seen.emplace_back(f, valid);
        stop = true;
    });
    EXPECT_EQ(seen.size(), 1u);
}

// The wire form, written by hand from the keys: a change here breaks archives that
// other processes and saved tasks hold.
const char* const kFrozenArchive = R"({
  "$class": "AVCVideoOverlayOptions",
  "watermarkOverlay": {"$class": "AVCVideoImageFileOverlay",
                       "url": {"$class": "NSURL", "NS.relative": "file:///marks/logo.png"},
                       "scale": 0.5, "xOrigin": 0.0, "yOrigin": 0.0, "overlayAnchorType": 36},
  "textOverlay": {"$class": "AVCVideoTextualImageOverlay", "text": "Dailies",
                  "color": {"$class": "NSColor", "red": 0.0, "green": 0.0, "blue": 0.0, "alpha": 1.0},
                  "useBGColor": true, "xOrigin": 12.0, "yOrigin": 0.0, "overlayAnchorType": 0},
  "tcOverlay": {"$class": "AVCVideoTimecodeImageOverlay",
                "color": {"$class": "NSColor", "red": 1.0, "green": 1.0, "blue": 1.0, "alpha": 1.0},
                "atts": {"kCTFontAttributeName": {"$class": "NSFont", "name": "DejaVu Sans", "size": 24.0}},
                "useBGColor": true, "startTc": 16777216, "frameRate": 262169, "videoFR": 262169,
                "framesPerTCValue": 1, "useNaturalFR": true, "pixFmt": 0,
                "xOrigin": 0.0, "yOrigin": 0.0, "overlayAnchorType": 9},
  "avTcTrackOverlay": {"$class": "AVCTimecodeTrackOverlay", "tc_startTc": 16777216, "tc_frameRate": 262169,
                       "tc_videoFR": 262169, "tc_visible": false, "tc_textSize": 20, "tc_useNaturalFR": true,
                       "tc_framesPerTCValue": 1},
  "cachedTCLookup": {"/cards/A001.mov": 16777216},
  "config": false
})";

// Builds in code the set that the JSON text above describes; the two have to be changed together.
// The start 01:00:00:00 is written as 16777216, which is 0x01000000: two decimal digits to a byte,
// with the hours on top.
std::shared_ptr<AVCVideoOverlayOptions> frozenOptions() {
    auto mark = AVCVideoImageFileOverlay::imageFileOverlayForFileAtURL("/marks/logo.png", 0.5, 36, false);
    // No text attributes are given, and the archived text overlay has no "atts" key to match; the
    // origin of 12 is what appears as "xOrigin".
    auto text = AVCVideoTextualImageOverlay::textualOverlayWithText("Dailies", std::nullopt, AVMColor::blackColor(),
                                                                    AVMPoint{12, 0}, false);
    auto image = AVCVideoTimecodeImageOverlay::timecodeOverlayWithStartTimecode(
        tc("01:00:00:00"), kAVMFrameRate25,
        AVMTextAttributes{{kCTFontAttributeName, AVMFont{"DejaVu Sans", 24}}}, AVMColor::whiteColor(), 9);
    // The video rate of the burned-in overlay is set by hand to give the "videoFR" in the text.
    // The track needs no such call: its "tc_videoFR" comes out as 25 from the factory.
    image->setVideoFrameRate(kAVMFrameRate25);
    auto track = AVCTimecodeTrackOverlay::timecodeTrackOverlayWithBCDStartTimecode(tc("01:00:00:00"), kAVMFrameRate25);
    auto options = AVCVideoOverlayOptions::videoOverlayOptionsWithImageFileOverlay(mark, text, image, track);
    // The lookup is handed out by reference, so writing through it changes the options themselves.
    // Its keys are the paths of source files, its values packed timecodes.
    options->sourceStartTimecodeLookup()["/cards/A001.mov"] = tc("01:00:00:00");
    return options;
}

TEST(OverlayOptionsArchive, WritesTheFrozenWireFormAndReadsItBack) {
    json written = outside::foundation::archiveObject(AVCVideoOverlayOptions::kArchiveClassName);
    frozenOptions()->encodeWithCoder(written);
    // Compares parsed JSON and not bytes, so the layout and key order of the text above do not
    // matter, while a missing, extra or renamed key does.
    EXPECT_EQ(written, json::parse(kFrozenArchive));

    // The reader gets the text re-encoded as CBOR, independent of the writer. A mistake made alike
    // in writer and reader would pass a plain round trip but not this.
    auto decoded = AVCVideoOverlayOptions::optionsFromArchivedData(json::to_cbor(json::parse(kFrozenArchive)));
    ASSERT_TRUE(decoded) << decoded.error().description;
    const auto& o = *decoded.value();
    // The checks that follow go through these four pointers, so the test has to stop here if one
    // of them is null.
    ASSERT_TRUE(o.watermakOverlay() && o.textualOverlay() && o.timecodeOverlay() && o.avTimecodeTrackOverlay());
    EXPECT_EQ(o.watermakOverlay()->imageFileURL(), std::filesystem::path("/marks/logo.png"));
    EXPECT_EQ(o.watermakOverlay()->scaleFactor(), 0.5);
    EXPECT_EQ(o.watermakOverlay()->originAnchorType(), 36);
    EXPECT_EQ(o.textualOverlay()->overlayText(), "Dailies");
    EXPECT_EQ(o.textualOverlay()->overlayXOrigin(), 12.0);
    EXPECT_EQ(o.timecodeOverlay()->bcdStartTimecode(), tc("01:00:00:00"));
    EXPECT_EQ(fontSizeOf(o.timecodeOverlay()->textAttributes()), 24.0);
    EXPECT_EQ(o.avTimecodeTrackOverlay()->textSize(), 20u);
    EXPECT_EQ(o.sourceStartTimecodeLookup().at("/cards/A001.mov"), tc("01:00:00:00"));
    EXPECT_FALSE(o.configuredBasedOnSampleInput());
    // And through our own writer.
    auto again = AVCVideoOverlayOptions::optionsFromArchivedData(o.archivedData());
    ASSERT_TRUE(again);
    json rewritten = outside::foundation::archiveObject(AVCVideoOverlayOptions::kArchiveClassName);
    again.value()->encodeWithCoder(rewritten);
    EXPECT_EQ(rewritten, json::parse(kFrozenArchive));
}

TEST(OverlayOptionsArchive, AbsentKeysAndHostileArchives) {
    // An archive with nothing but its class name is accepted: overlays are null, the lookup is
    // empty and the configured flag is false.
    auto empty = AVCVideoOverlayOptions::optionsFromArchivedData(
        json::to_cbor(outside::foundation::archiveObject(AVCVideoOverlayOptions::kArchiveClassName)));
    ASSERT_TRUE(empty);
    EXPECT_FALSE(empty.value()->watermakOverlay() || empty.value()->textualOverlay() || empty.value()->timecodeOverlay() ||
                 empty.value()->avTimecodeTrackOverlay());
    EXPECT_TRUE(empty.value()->sourceStartTimecodeLookup().empty());
    EXPECT_FALSE(empty.value()->configuredBasedOnSampleInput());

    // A set without a timecode image overlay writes no "tcOverlay".
    auto noTc = AVCVideoOverlayOptions::videoOverlayOptionsWithImageFileOverlay(nullptr, nullptr, nullptr, nullptr);
    noTc->setConfiguredBasedOnSampleInput(true);
    json a = outside::foundation::archiveObject(AVCVideoOverlayOptions::kArchiveClassName);
    noTc->encodeWithCoder(a);
    EXPECT_FALSE(a.contains("tcOverlay"));
    EXPECT_EQ(a["config"], true);

    const json frozen = json::parse(kFrozenArchive);
    // Each call starts from a new copy of the accepted JSON and makes one change, so a refusal is
    // due to that change alone and the cases do not affect one another.
    auto edited = [&](auto change) {
        json j = frozen;
        change(j);
        return AVCVideoOverlayOptions::optionsFromArchivedData(json::to_cbor(j));
    };
    // The class name is checked against what the key calls for. Another overlay class is refused
    // here just as an unrelated one is in the next line.
    EXPECT_FALSE(edited([](json& j) { j["tcOverlay"]["$class"] = "AVCVideoTextualImageOverlay"; }));
    EXPECT_FALSE(edited([](json& j) { j["tcOverlay"]["$class"] = "NSTask"; }));
    EXPECT_FALSE(edited([](json& j) { j["cachedTCLookup"]["/x.mov"] = "01:00:00:00"; }));
    // Flags must be real booleans; the number 1 is not taken as true.
    EXPECT_FALSE(edited([](json& j) { j["avTcTrackOverlay"]["tc_visible"] = 1; }));
    EXPECT_FALSE(edited([](json& j) { j["textOverlay"]["atts"] = json::array({1, 2}); }));
    // A font size below zero is refused on reading, before the fitting loops ever see it.
    EXPECT_FALSE(edited([](json& j) { j["tcOverlay"]["atts"]["kCTFontAttributeName"]["size"] = -4.0; }));
    // Here the zero byte hides behind a percent escape and appears only once the URL is decoded,
    // so a check of the raw text would miss it.
    EXPECT_FALSE(edited([](json& j) { j["watermarkOverlay"]["url"]["NS.relative"] = "file:///a%00b"; }));
    EXPECT_FALSE(edited([](json& j) { j["watermarkOverlay"]["url"]["NS.relative"] = std::string("file:///a\0b", 11); }));
    const auto bytes = json::to_cbor(frozen);
    // Cuts at nothing, a single byte, the middle and one byte short of the end. The last matters
    // most, as nearly everything has been read by the time the data runs out.
    for (std::size_t cut : {std::size_t{0}, std::size_t{1}, bytes.size() / 2, bytes.size() - 1})
        EXPECT_FALSE(AVCVideoOverlayOptions::optionsFromArchivedData(std::span(bytes.data(), cut))) << cut;
}

TEST(OverlayOptionsCopy, CopiesCarryNoRenderedImages) {
    auto options = frozenOptions();
    options->setConfiguredBasedOnSampleInput(true);
    // Draws the text so that there is a picture to leave behind; the assertion below keeps the
    // test from passing merely because nothing was drawn.
    options->textualOverlay()->configureOverlayForOutputPixelFormat(kAVMPixelFormat32ARGB);
    ASSERT_TRUE(options->textualOverlay()->overlayImage());
    auto copy = options->copy();
    // The configured flag travels with the copy although the pictures do not. On a copy the flag
    // is therefore no sign that an overlay picture is there, and the set has to be configured
    // again before its text can be drawn.
    EXPECT_TRUE(copy->configuredBasedOnSampleInput());
    EXPECT_FALSE(copy->textualOverlay()->overlayImage());
    EXPECT_NE(copy->textualOverlay(), options->textualOverlay());
    EXPECT_EQ(copy->sourceStartTimecodeLookup(), options->sourceStartTimecodeLookup());
    // The lookup is copied by value: the original still has its single entry after the copy gains
    // a second one.
    copy->sourceStartTimecodeLookup()["/other.mov"] = 1;
    EXPECT_EQ(options->sourceStartTimecodeLookup().size(), 1u);
}

TEST(OverlayOptionsConfiguration, WatermarkShrinksByATenthUntilItFits) {
    TempFolder folder;
    const auto png = writePng(folder.path(), "logo.png", 100, 50, {255, 250, 250, 250});
    struct Row {
        std::int64_t anchor;
        AVMSize receiving, after;
        AVMSize want;
        AVMPoint origin;
    };
    // The picture is 100 by 50. At scale 0.7 it is 70 wide and too big for 64, at 0.6 it is 60 and
    // fits. With anchor 9 the margin of ten counts once: 60 + 10 is still too wide, 50 + 10 fits.
    // In the third row the frame later grows from 64 to 128, so k = 64 / 128 = 0.5 halves the
    // picture before the first try. The last row fits untouched.
    const Row rows[] = {
        {0, {64, 48}, {64, 48}, {60, 30}, {0, 0}},     // 1.0, 0.9, ... 0.6
        {9, {64, 48}, {64, 48}, {50, 25}, {10, 10}},   // the margin needs one step more
        {0, {64, 48}, {128, 96}, {50, 25}, {0, 0}},    // k = 0.5 first
        {0, {400, 300}, {400, 300}, {100, 50}, {0, 0}},
    };
    for (const auto& r : rows) {
        // From 3.0, stepping by a tenth reaches the same scales (with k = 1 and a watermark that needs shrinking).
        const std::vector<double> scales =
            r.want.width < 100 && r.after == r.receiving ? std::vector<double>{1.0, 3.0} : std::vector<double>{1.0};
        // Starting from 3.0 must end at the same size as from 1.0. The row that already fits is
        // left out of this, since 300 by 150 would fit into 400 by 300 and not shrink.
        for (double scale : scales) {
            auto mark = AVCVideoImageFileOverlay::imageFileOverlayForFileAtURL(png, scale, r.anchor, false);
            auto options = AVCVideoOverlayOptions::videoOverlayOptionsWithImageFileOverlay(mark, nullptr, nullptr, nullptr);
            options->configureOverlayOptionsBasedOnPixelBufferWithFormat(kAVMPixelFormat2vuy, r.receiving, r.after);
            EXPECT_TRUE(options->configuredBasedOnSampleInput());
            ASSERT_TRUE(options->watermakOverlay()->overlayImage()) << r.anchor;
            EXPECT_EQ(options->watermakOverlay()->overlayImage()->dimensions(), r.want) << r.anchor << " " << r.after.width;
            // The picture is converted to the working format during configuration, so that
            // blending finds overlay and frame in the same one.
            EXPECT_EQ(options->watermakOverlay()->overlayImage()->pixelFormat(), kAVMPixelFormat2vuy);
            EXPECT_EQ(options->watermakOverlay()->overlayOrigin(), r.origin);
        }
    }
    // A scale of absurd size from an archive ends without drawing a picture that large.
    auto huge = AVCVideoImageFileOverlay::imageFileOverlayForFileAtURL(png, 1e30, 0, false);
    auto options = AVCVideoOverlayOptions::videoOverlayOptionsWithImageFileOverlay(huge, nullptr, nullptr, nullptr);
    // Only the end of the loop and the flag are checked. From 1e30, taking off a tenth does not
    // change a double, so stepping down alone would never get anywhere.
    options->configureOverlayOptionsBasedOnPixelBufferWithFormat(kAVMPixelFormat32ARGB, {64, 48}, {64, 48});
    EXPECT_TRUE(options->configuredBasedOnSampleInput());
}

TEST(OverlayOptionsConfiguration, AnUnreadableWatermarkIsLeftOutAndTheRestGoesOn) {
    TempFolder folder;
    // The eight signature bytes are right and the first chunk announces 13 bytes, but the data
    // stops inside the chunk's name. The file passes for a PNG at first and fails only while being
    // read.
    writeBytes(folder.path() / "damaged.png", {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n', 0, 0, 0, 13, 'I', 'H'});
    for (const char* name : {"damaged.png", "missing.png"}) {
        auto mark = AVCVideoImageFileOverlay::imageFileOverlayForFileAtURL(folder.path() / name, 1.0, 0, true);
        auto options = AVCVideoOverlayOptions::videoOverlayOptionsWithImageFileOverlay(mark, nullptr, timecodeOverlay(12, 9), nullptr);
        // A picture that cannot be loaded is no reason to give up: the set still counts as
        // configured and the timecode is drawn, so the frame loses the watermark and nothing else.
        options->configureOverlayOptionsBasedOnPixelBufferWithFormat(kAVMPixelFormat32ARGB, {320, 240}, {320, 240});
        EXPECT_TRUE(options->configuredBasedOnSampleInput()) << name;
        EXPECT_FALSE(options->watermakOverlay()->overlayImage()) << name;
        EXPECT_TRUE(options->timecodeOverlay()->timecodeImagesHaveBeenCreated()) << name;
        auto frame = filledBuffer(320, 240, kAVMPixelFormat32ARGB, {255, 0, 0, 0});
        options->blendAllOverlaysIntoPixelBuffer(*frame, kAVMPixelFormat32ARGB);  // the timecode only
        // This point lies far from the timecode at the top left and must keep the black of the
        // frame.
        EXPECT_EQ(readPx(*frame, 300, 200), (Px{255, 0, 0, 0}));
    }
    // A watermark without a file at all.
    auto bare = std::make_shared<AVCVideoImageFileOverlay>();
    auto options = AVCVideoOverlayOptions::videoOverlayOptionsWithImageFileOverlay(bare, nullptr, nullptr, nullptr);
    options->configureOverlayOptionsBasedOnPixelBufferWithFormat(kAVMPixelFormat32ARGB, {320, 240}, {320, 240});
    EXPECT_FALSE(options->watermakOverlay()->overlayImage());
}

TEST(OverlayOptionsConfiguration, TextShrinksFivePointsUntilItFits) {
    const std::string line = "A LONG LINE OF BURNED IN TEXT";
    // Draws the line at a given size and returns its full dimensions, not only the width. It
    // measures with the same drawing call the library offers, so the expectations follow whatever
    // font the machine has and contain no fixed pixel numbers.
    const auto widthAt = [&](double size) {
        return AVMImage::imageFromText(line, kAVMPixelFormat32ARGB, attributesWithFont(size), AVMColor::blackColor())
            ->dimensions();
    };
    struct Row {
        AVMSize receiving, after;
        double size;       // the overlay's own
        double firstSize;  // the size the first attempt draws at
    };
    // In the second row the frame later doubles in width, so a font of 60 is first drawn at 60 *
    // 320 / 640 = 30. The third starts at 400 and takes many steps.
    for (const Row r : {Row{{320, 120}, {320, 120}, 60.0, 60.0}, Row{{320, 120}, {640, 240}, 60.0, 30.0},
                        Row{{320, 120}, {320, 120}, 400.0, 400.0}}) {
        auto text = AVCVideoTextualImageOverlay::textualOverlayWithText(line, attributesWithFont(r.size), AVMColor::blackColor(), 0, false);
        auto options = AVCVideoOverlayOptions::videoOverlayOptionsWithImageFileOverlay(nullptr, text, nullptr, nullptr);
        options->configureOverlayOptionsBasedOnPixelBufferWithFormat(kAVMPixelFormat32ARGB, r.receiving, r.after);
        const auto& placed = options->textualOverlay();
        ASSERT_TRUE(placed->overlayImage());
        // The overlay's own size drops by five at each try, together with the drawn size. If a
        // font of 60 ended at 50, that would be two steps, and in the second row the text would
        // have been drawn at 30 - 10 = 20.
        const double steps = (r.size - fontSizeOf(placed->textAttributes())) / 5.0;  // the overlay's own font shrank too
        // A fraction would mean the size had changed by something other than whole steps of five.
        EXPECT_EQ(steps, std::floor(steps));
        const double drawn = r.firstSize - 5.0 * steps;
        EXPECT_EQ(placed->overlayImage()->dimensions(), widthAt(drawn));
        // This and the check below fix the result from both sides: the size used fits, and the
        // next larger one does not, so the loop neither stopped early nor ran on.
        EXPECT_LE(widthAt(drawn).width, r.receiving.width);
        if (drawn < r.firstSize) {
            EXPECT_GT(widthAt(drawn + 5).width, r.receiving.width);  // the size before did not fit
        }
    }
    // A frame no text fits, or a font of absurd size from an archive: the loop ends
    // without a picture.
    for (double absurd : {1e30, 8000.0}) {
        // 1e30 - 5 is still 1e30 as a double, so a loop that only counted down would not end. 8000
        // does come down, but only after well over a thousand steps, each of which could draw a
        // huge picture.
        auto huge = AVCVideoTextualImageOverlay::textualOverlayWithText(line, attributesWithFont(absurd), std::nullopt, 0, false);
        auto set = AVCVideoOverlayOptions::videoOverlayOptionsWithImageFileOverlay(nullptr, huge, nullptr, nullptr);
        set->configureOverlayOptionsBasedOnPixelBufferWithFormat(kAVMPixelFormat32ARGB, {320, 20}, {320, 20});
        EXPECT_TRUE(set->configuredBasedOnSampleInput());
    }
    auto text = AVCVideoTextualImageOverlay::textualOverlayWithText(line, attributesWithFont(60), std::nullopt, 9, false);
    auto options = AVCVideoOverlayOptions::videoOverlayOptionsWithImageFileOverlay(nullptr, text, nullptr, nullptr);
    // With anchor 9 the margin takes ten of the twelve pixels and leaves two, too few for any
    // text. The outcome is no picture, but a configured set, so callers must not take the flag as
    // proof of one.
    options->configureOverlayOptionsBasedOnPixelBufferWithFormat(kAVMPixelFormat32ARGB, {12, 12}, {12, 12});
    EXPECT_FALSE(options->textualOverlay()->overlayImage());
    EXPECT_TRUE(options->configuredBasedOnSampleInput());
}

TEST(OverlayOptionsConfiguration, YCbCrPlacementMovesOntoAnEvenColumn) {
    const auto attributes = attributesWithFont(20);
    // The width is measured first, so that the frame can be made to give an odd centre column with
    // whatever font is installed: (w + 202 - w) / 2 = 101.
    const double w = AVMImage::imageFromText("Slate", kAVMPixelFormat32ARGB, attributes, AVMColor::clearColor())->dimensions().width;
    const AVMSize frame{w + 202, 100};  // centred: x = 101, which Y'CbCr formats move to 102
    // In 2vuy and V216 two neighbouring pixels share their colour samples, so a picture starting
    // on an odd column would split a pair. Y416 has colour for each pixel but is moved the same
    // way; 32ARGB keeps the odd column.
    for (const auto& [format, wantX] : {std::pair{kAVMPixelFormat32ARGB, 101.0}, std::pair{kAVMPixelFormat2vuy, 102.0},
                                        std::pair{kAVMPixelFormatY416, 102.0}, std::pair{kAVMPixelFormatV216, 102.0}}) {
        // The anchor joins two bits: the result is centred across and ten pixels down from the
        // top.
        auto text = AVCVideoTextualImageOverlay::textualOverlayWithText("Slate", attributes, std::nullopt, 2 | 8, false);
        auto options = AVCVideoOverlayOptions::videoOverlayOptionsWithImageFileOverlay(nullptr, text, nullptr, nullptr);
        options->configureOverlayOptionsBasedOnPixelBufferWithFormat(format, frame, frame);
        EXPECT_EQ(options->textualOverlay()->overlayOrigin(), (AVMPoint{wantX, 10})) << fourCharCodeString(format);
    }
}

TEST(OverlayOptionsConfiguration, TimecodeShrinksByCompoundedFactorsAndIsAligned) {
    auto options = AVCVideoOverlayOptions::videoOverlayOptionsWithImageFileOverlay(nullptr, nullptr, timecodeOverlay(80, 36), nullptr);
    options->configureOverlayOptionsBasedOnPixelBufferWithFormat(kAVMPixelFormat32ARGB, {321, 71}, {321, 71});
    const auto& t = options->timecodeOverlay();
    ASSERT_TRUE(t->timecodeImagesHaveBeenCreated());
    std::vector<double> sizes;
    double size = 80.0;
    // Rebuilds the sizes the shrinking can pass through. Each factor applies to the size already
    // reduced, not to the original: 80, 72, 57.6, 40.32, 24.192 and so on. The step is 0.1f
    // widened to double, slightly more than a tenth, which makes the loop stop after ten sizes; a
    // plain 0.1 would give slightly different values.
    for (double f = 1.0; f > 0; f -= static_cast<double>(0.1f)) sizes.push_back(size *= f);
    const double got = fontSizeOf(t->textAttributes());
    EXPECT_LT(got, 80.0);
    // Asks only that the size be one of the sequence, because which one fits depends on the font.
    // The tolerance of 1e-9 absorbs rounding in the products.
    EXPECT_TRUE(std::any_of(sizes.begin(), sizes.end(), [&](double s) { return std::abs(s - got) < 1e-9; })) << got;
    // Covers the whole row of digits and separators, not a single glyph, which is the width that
    // has to fit.
    const AVMRect series = t->frameOfConnectedCurrentTimecodeSeries();
    EXPECT_LE(t->overlayXOrigin() + series.size.width, 321 - 10 + 1);  // inside, aligned at most one column on
    EXPECT_EQ(std::fmod(t->overlayXOrigin(), 2.0), 0.0);                // aligned even in ARGB
    // The vertical position is the exact margin from the bottom, 71 - 10 minus the height, with no
    // alignment applied.
    EXPECT_EQ(t->overlayYOrigin(), 71 - 10 - series.size.height);
    // Configuring draws the glyphs but must not use up a frame; the count still stands at its
    // start.
    EXPECT_EQ(t->bcdCurrentTimecode(), tc("01:00:00:00"));

    // A frame too small for any size: configured without glyphs, the timecode still counts.
    auto tiny = AVCVideoOverlayOptions::videoOverlayOptionsWithImageFileOverlay(nullptr, nullptr, timecodeOverlay(20, 9), nullptr);
    tiny->configureOverlayOptionsBasedOnPixelBufferWithFormat(kAVMPixelFormat32ARGB, {8, 8}, {8, 8});
    // Configured and drawn are separate states here. The overlay reports itself as configured with
    // no glyphs at all, so code that draws has to ask about the images.
    EXPECT_TRUE(tiny->timecodeOverlay()->overlayIsConfigured());
    EXPECT_FALSE(tiny->timecodeOverlay()->timecodeImagesHaveBeenCreated());
    auto frame = filledBuffer(8, 8, kAVMPixelFormat32ARGB, {255, 9, 9, 9});
    tiny->blendAllOverlaysIntoPixelBuffer(*frame, kAVMPixelFormat32ARGB);
    // One blend moved the count from frame 00 to 01 although nothing could be drawn, so the
    // timecode stays in step with the frames.
    EXPECT_EQ(tiny->currentBCDTimecode(), tc("01:00:00:01"));
    // A font of absurd size from an archive: passed over without drawing, same outcome.
    auto absurd = AVCVideoOverlayOptions::videoOverlayOptionsWithImageFileOverlay(nullptr, nullptr, timecodeOverlay(1e12, 9), nullptr);
    // A different current value is set first to show that configuring winds the count back to the
    // start, 01:00:00:00, even when no size can be drawn.
    absurd->timecodeOverlay()->setBcdCurrentTimecode(tc("07:00:00:00"));
    absurd->configureOverlayOptionsBasedOnPixelBufferWithFormat(kAVMPixelFormat32ARGB, {320, 180}, {320, 180});
    EXPECT_TRUE(absurd->timecodeOverlay()->overlayIsConfigured());
    EXPECT_EQ(absurd->currentBCDTimecode(), tc("01:00:00:00"));
}

TEST(OverlayOptionsConfiguration, SampleBufferEntryPoints) {
    auto options = AVCVideoOverlayOptions::videoOverlayOptionsWithImageFileOverlay(nullptr, nullptr, timecodeOverlay(12, 9), nullptr);
    // Without a buffer there is no format to go by. The call returns quietly and leaves the set
    // unconfigured, so a later call with a real frame can still do the work.
    options->configureOverlayOptionsBasedOnSamplePixelBuffer(nullptr, AVMSize{320, 240});
    EXPECT_FALSE(options->configuredBasedOnSampleInput());
    auto buffer = AVMPixelBuffer::createWithFourCC(320, 240, kAVMPixelFormatY416);
    // The three-argument form also takes the size after conversion. A width of zero there would be
    // a divisor for the scale, and the call leaves the set unconfigured as well.
    options->configureOverlayOptionsBasedOnSamplePixelBuffer(buffer, {320, 240}, {0, 240});
    EXPECT_FALSE(options->configuredBasedOnSampleInput());
    options->configureOverlayOptionsBasedOnSamplePixelBuffer(buffer, AVMSize{320, 240});
    EXPECT_TRUE(options->configuredBasedOnSampleInput());
    // No format was passed in: the glyphs were made in Y416 because that is what the sample buffer
    // uses.
    EXPECT_EQ(options->timecodeOverlay()->pixelFormatOfTimecodeSeries(), kAVMPixelFormatY416);
}

// Blends a 3- or 4-pixel overlay at x 5 into a row of one colour: at 5 in the 4:4:4
// formats, at the pair starting at 4 in the 4:2:2 ones.
TEST(OverlayOptionsBlending, ExactValuesInEachWorkingFormatAtAnOddColumn) {
    struct Row {
        FourCharCode format;
        Px frame;
        std::vector<Px> overlay;              // in the format's own samples
        std::vector<std::uint16_t> blendMap;  // for the formats without alpha
        std::vector<std::pair<int, Px>> want;
    };
    // In ARGB an alpha of 128 gives red (250 * 128 + 20 * 127) / 255 = 135. In the 4:2:2 rows a
    // pair shares colour, so its weight is the average of the two map entries: 0 and 32768 give a
    // quarter, and in 2vuy 128 + (240 - 128) / 4 = 156. Brightness uses each pixel's own entry:
    // column 6 stays at 16, column 7 becomes 16 + (50 - 16) / 2 = 33.
    const Row rows[] = {
        {kAVMPixelFormat32ARGB, {255, 20, 40, 60}, {{255, 200, 100, 50}, {0, 9, 9, 9}, {128, 250, 0, 100}}, {},
         {{4, {255, 20, 40, 60}}, {5, {255, 200, 100, 50}}, {6, {255, 20, 40, 60}}, {7, {255, 135, 20, 80}},
          {8, {255, 20, 40, 60}}}},
        {kAVMPixelFormatY416, {65535, 20000, 30000, 40000},
         {{65535, 50000, 10000, 60000}, {0, 1, 1, 1}, {32768, 60000, 20000, 30000}}, {},
         {{5, {65535, 50000, 10000, 60000}}, {6, {65535, 20000, 30000, 40000}}, {7, {65535, 40000, 25000, 35000}}}},
        {kAVMPixelFormat2vuy, {16, 128, 128, 0}, {{235, 60, 200, 0}, {200, 60, 200, 0}, {100, 90, 240, 0}, {50, 90, 240, 0}},
         {65535, 65535, 0, 32768},
         {{3, {16, 128, 128, 0}}, {4, {235, 60, 200, 0}}, {5, {200, 60, 200, 0}}, {6, {16, 118, 156, 0}},
          {7, {33, 118, 156, 0}}, {8, {16, 128, 128, 0}}}},
        {kAVMPixelFormatV216, {4096, 32768, 32768, 0},
         {{60000, 10000, 50000, 0}, {50000, 10000, 50000, 0}, {40000, 20000, 60000, 0}, {30000, 20000, 60000, 0}},
         {65535, 65535, 0, 32768},
         {{4, {60000, 10000, 50000, 0}}, {5, {50000, 10000, 50000, 0}}, {6, {4096, 29576, 39576, 0}},
          {7, {17048, 29576, 39576, 0}}, {8, {4096, 32768, 32768, 0}}}},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(fourCharCodeString(r.format));
        auto picture = AVMImage::imageWithWidth(static_cast<int>(r.overlay.size()), 1, r.format);
        for (std::size_t x = 0; x < r.overlay.size(); ++x) writePx(*picture->pixelBuffer(), static_cast<int>(x), 0, r.overlay[x]);
        // Formats that carry alpha in the pixel leave the map empty. For the others it holds one
        // weight per pixel, from 0 for untouched to 65535 for fully covered.
        if (!r.blendMap.empty()) picture->setBlendMap(std::make_shared<std::vector<std::uint16_t>>(r.blendMap));
        auto mark = std::make_shared<AVCVideoImageFileOverlay>();
        auto options = AVCVideoOverlayOptions::videoOverlayOptionsWithImageFileOverlay(mark, nullptr, nullptr, nullptr);
        // Picture and position are set by hand on the overlay the options hold, and nothing is
        // configured. This keeps scaling and column alignment out of the way, so the odd column 5
        // reaches the blending code as it is.
        options->watermakOverlay()->setOverlayImage(picture);
        options->watermakOverlay()->setOverlayXOrigin(5);
        // The one-line picture goes into the middle of three rows, which leaves a row above and
        // below to show any write outside its bounds.
        options->watermakOverlay()->setOverlayYOrigin(1);
        auto frame = filledBuffer(12, 3, r.format, r.frame);
        options->blendAllOverlaysIntoPixelBuffer(*frame, r.format);
        for (const auto& [x, px] : r.want) EXPECT_EQ(readPx(*frame, x, 1), px) << "x " << x;
        for (int x = 0; x < 12; ++x) {
            // The expected value is read back from a one-pixel buffer filled with the same colour,
            // so samples that a format does not store compare equal on both sides.
            EXPECT_EQ(readPx(*frame, x, 0), readPx(*filledBuffer(1, 1, r.format, r.frame), 0, 0)) << "row 0, x " << x;
            EXPECT_EQ(readPx(*frame, x, 2), readPx(*filledBuffer(1, 1, r.format, r.frame), 0, 0)) << "row 2, x " << x;
        }
    }
}

TEST(OverlayOptionsBlending, TimecodeBurnedInChangesFrameByFrame) {
    for (const FourCharCode format : {kAVMPixelFormat32ARGB, kAVMPixelFormat2vuy}) {
        SCOPED_TRACE(fourCharCodeString(format));
        // A neutral grey in each format: equal red, green and blue in ARGB, and colour samples at
        // their middle value of 128 in 2vuy. The white digits and the black box both stand out
        // against it.
        const Px grey = format == kAVMPixelFormat32ARGB ? Px{255, 90, 90, 90} : Px{100, 128, 128, 0};
        for (std::uint64_t perValue : {1u, 2u}) {
            auto overlay = timecodeOverlay(24, 36);
            // Must be set before the overlay is handed to the factory, as the set is configured
            // and blended from there on.
            overlay->setFramesPerTimecodeValue(perValue);
            overlay->setTextAttributes(attributesWithFont(24, AVMCGColor{1, 1, 1, 1}));
            auto track = AVCTimecodeTrackOverlay::timecodeTrackOverlayWithBCDStartTimecode(tc("01:00:00:00"), kAVMFrameRate25);
            auto options = AVCVideoOverlayOptions::videoOverlayOptionsWithImageFileOverlay(nullptr, nullptr, overlay, track);
            options->configureOverlayOptionsBasedOnPixelBufferWithFormat(format, {320, 180}, {320, 180});
            std::vector<std::vector<std::uint8_t>> frames;
            for (int i = 0; i < 4; ++i) {
                // Each round blends into a newly filled frame. Any difference between two results
                // is then due to the digits alone and not to what an earlier round left behind.
                auto frame = filledBuffer(320, 180, format, grey);
                options->blendAllOverlaysIntoPixelBuffer(*frame, format);
                frames.push_back(bytesOf(*frame));
                EXPECT_EQ(readPx(*frame, 4, 4), grey);  // far from the bottom-right timecode
            }
            EXPECT_NE(frames[0], bytesOf(*filledBuffer(320, 180, format, grey)));
            if (perValue == 1) {
                // Compares neighbours only: at one frame per value the last digit changes each
                // time.
                for (int i = 1; i < 4; ++i) EXPECT_NE(frames[i - 1], frames[i]) << "frame " << i;
            } else {
                // With two frames per value, frames 0 and 1 show 01:00:00:00 and frames 2 and 3
                // show 01:00:00:01, so the change falls between the pairs.
                EXPECT_EQ(frames[0], frames[1]);
                EXPECT_NE(frames[1], frames[2]);
                EXPECT_EQ(frames[2], frames[3]);
            }
            // This counts frames, not timecode values, and is therefore four in both runs. The
            // track advances in the same blending call as the burned-in digits.
            EXPECT_EQ(options->timecodeOverlay()->framesRetrieved(), 4u);
            EXPECT_EQ(options->avTimecodeTrackOverlay()->framesRetrieved(), 4u);
            // The current value is the one for the next frame: after four blends it is :04 at one
            // frame per value and 4 / 2 = :02 at two.
            EXPECT_EQ(options->currentBCDTimecode(), perValue == 1 ? tc("01:00:00:04") : tc("01:00:00:02"));
        }
    }
}

TEST(OverlayOptionsBlending, IntoAnImageAndEveryOverlayInOrder) {
    TempFolder folder;
    const auto png = writePng(folder.path(), "red.png", 20, 20, {255, 255, 0, 0});
    auto mark = AVCVideoImageFileOverlay::imageFileOverlayForFileAtURL(png, 1.0, 9, false);
    auto text = AVCVideoTextualImageOverlay::textualOverlayWithText("on top", attributesWithFont(16), AVMColor::blackColor(), 9, false);
    auto options = AVCVideoOverlayOptions::videoOverlayOptionsWithImageFileOverlay(mark, text, nullptr, nullptr);
    options->configureOverlayOptionsBasedOnPixelBufferWithFormat(kAVMPixelFormat32ARGB, {160, 90}, {160, 90});
    auto image = AVMImage::imageWithPixelBuffer(filledBuffer(160, 90, kAVMPixelFormat32ARGB, {255, 0, 255, 0}));
    // This form takes no pixel format, only the image to draw into. It applies the overlays as the
    // buffer form does, watermark before text, so the order on screen is fixed by the set.
    options->blendAllOverlaysIntoImage(*image);
    // Both anchored at (10, 10): the text box, drawn second, covers the watermark there.
    EXPECT_EQ(readPx(*image->pixelBuffer(), 10, 10), (Px{255, 0, 0, 0}));
    const double textHeight = options->textualOverlay()->overlayImage()->dimensions().height;
    // The red square covers rows 10 to 29, and the height of the text box depends on the installed
    // font. Below 19 the box ends above row 29, where the watermark must still show; with a taller
    // font that row may be covered, and the check is skipped.
    if (textHeight < 19) {
        EXPECT_EQ(readPx(*image->pixelBuffer(), 10, 29), (Px{255, 255, 0, 0}));
    }
    // A point outside both overlays keeps the green of the frame.
    EXPECT_EQ(readPx(*image->pixelBuffer(), 150, 80), (Px{255, 0, 255, 0}));
}

}  // namespace
