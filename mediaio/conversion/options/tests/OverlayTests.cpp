// Overlays: anchored placement and fit, archives of the watermark and text overlays
// (every key, absent keys, colours, single-precision origins), copies, font changes,
// text drawing and image files that can or cannot be read.

#include <gtest/gtest.h>

#include "OverlayTestSupport.hpp"
#include "conversion/options/AVCOverlayCodingCompliance.hpp"
#include "conversion/options/AVCVideoImageFileOverlay.hpp"
#include "conversion/options/AVCVideoTextualImageOverlay.hpp"
#include "outside/foundation/KeyedArchive.hpp"

namespace {

using namespace mediorb;
using namespace outside::QuillonAVMediaFoundation;
using namespace overlay_tests;
using nlohmann::json;

const AVMRect kHD{{0, 0}, {1920, 1080}};

// The anchor is a set of bits: 1, 2 and 4 choose left, centre and right, while 8, 16 and 32 do the
// same for y from its low end to its high end. The margin applies at the edges, not to a centred
// axis.
TEST(OverlayAnchoring, PlacesTheRectangleByItsAnchorWithATenPixelMargin) {
    struct Row {
        std::int64_t anchor;
        double w, h;
        AVMPoint want;
    };
    // For anchor 36 (4 | 32) x is 1920 - 200 - 10 = 1710 and y is 1080 - 50 - 10 = 1020. For 18 (2
    // | 16) they are (1920 - 200) / 2 = 860 and (1080 - 50) / 2 = 515.
    const Row rows[] = {
        {36, 200, 50, {1710, 1020}}, {18, 200, 50, {860, 515}}, {9, 200, 50, {10, 10}},
        {0, 200, 50, {0, 0}},        {18, 201, 50, {860, 515}},  // 859.5 rounds away from zero
        {18, 200, 51, {860, 515}},   // 514.5 likewise
        {1 | 2 | 32, 200, 50, {10, 1020}},  // the lower bit wins
        {4 | 16, 200, 50, {1710, 515}},
    };
    for (const auto& r : rows) {
        AVCVideoOverlay overlay;
        overlay.setOriginAnchorType(r.anchor);
        // The incoming origin {5, 7} matches no expected row, so a result that merely passed it
        // through would show up. The size has to come back unchanged.
        const AVMRect placed = overlay.properlyPositionedFrameForOverlayFrame({{5, 7}, {r.w, r.h}}, kHD);
        EXPECT_EQ(placed.origin, r.want) << "anchor " << r.anchor << " " << r.w << "x" << r.h;
        EXPECT_EQ(placed.size, (AVMSize{r.w, r.h}));
    }
}

TEST(OverlayAnchoring, FitsOnlyWhollyInsideTheBox) {
    struct Row {
        std::int64_t anchor;
        AVMSize size;
        bool fits;
    };
    // Anchor 9 puts a width of 1920 at x = 10, ending at 1930. With anchor 36, 1910x1070 lands
    // exactly on {0, 0} and fits, while a width of 1911 gives x = -1 and a height of 1071 gives y
    // = -1. Centring has no margin, so the full frame fits. A zero width or height never counts as
    // fitting.
    const Row rows[] = {
        {9, {1920, 50}, false},  // the margin pushes it out
        {0, {1920, 50}, true},   {0, {1920, 1080}, true}, {36, {1910, 1070}, true}, {36, {1911, 1060}, false}, {36, {1900, 1071}, false},
        {18, {1920, 1080}, true}, {0, {0, 50}, false},    {0, {50, 0}, false},
    };
    for (const auto& r : rows) {
        AVCVideoOverlay overlay;
        overlay.setOriginAnchorType(r.anchor);
        // The frame passed in starts at {0, 0}, where 1920x50 would fit; the first row is false
        // because the anchored position is what gets judged.
        EXPECT_EQ(overlay.properlyPositionedOverlayFrame({{0, 0}, r.size}, kHD), r.fits)
            << "anchor " << r.anchor << " " << r.size.width << "x" << r.size.height;
    }
    // An image asks itself, at the anchored origin.
    AVCVideoOverlay overlay;
    overlay.setOriginAnchorType(9);
    // At x = 10 the wide image ends at 1930, past the box, and the narrow one at 1910, inside it.
    auto wide = AVMImage::imageWithWidth(1920, 50, kAVMPixelFormat32ARGB);
    auto narrow = AVMImage::imageWithWidth(1900, 50, kAVMPixelFormat32ARGB);
    EXPECT_FALSE(overlay.properlyPositionedOverlayImage(*wide, kHD));
    EXPECT_TRUE(overlay.properlyPositionedOverlayImage(*narrow, kHD));
    EXPECT_EQ(overlay.properlyPositionedFrameForOverlayImage(*narrow, kHD).origin, (AVMPoint{10, 10}));
}

// Takes the base type, yet the tests look for keys of the concrete overlays, such as the url, so
// encoding has to dispatch to the derived class. The class name goes in first and the overlay then
// adds its keys to that object.
json archiveOf(const AVCVideoOverlay& overlay) {
    json o = outside::foundation::archiveObject(overlay.archiveClassName());
    overlay.encodeWithCoder(o);
    return o;
}

TEST(OverlayArchive, WatermarkKeepsEveryKey) {
    auto mark = AVCVideoImageFileOverlay::imageFileOverlayForFileAtURL("/media/marks/logo 1.png", 0.75, 36, false);
    // 100.3 has no exact single-precision form and -4.0 has one, so the two origins show the
    // narrowing and the exact case.
    mark->setOverlayXOrigin(100.3);
    mark->setOverlayYOrigin(-4.0);
    const json a = archiveOf(*mark);
    // The path is archived as a file URL, with its space escaped as %20; decoding must undo both.
    EXPECT_EQ(a["url"]["NS.relative"], "file:///media/marks/logo%201.png");
    EXPECT_EQ(a["overlayAnchorType"], 36);
    // Through CBOR and back, as it travels.
    auto decodedJson = outside::foundation::unarchiveObject(outside::foundation::archivedData(a), "AVCVideoImageFileOverlay",
                                                            {"NSURL"});
    ASSERT_TRUE(decodedJson);
    AVCVideoImageFileOverlay decoded;
    ASSERT_TRUE(decoded.initWithCoder(decodedJson.value()));
    EXPECT_EQ(decoded.imageFileURL(), std::filesystem::path("/media/marks/logo 1.png"));
    EXPECT_EQ(decoded.scaleFactor(), 0.75);
    EXPECT_EQ(decoded.originAnchorType(), 36);
    // The value comes back as the nearest float widened to double, so comparing it with the double
    // 100.3 must fail.
    EXPECT_EQ(decoded.overlayXOrigin(), static_cast<double>(100.3f));
    EXPECT_NE(decoded.overlayXOrigin(), 100.3);
    EXPECT_EQ(decoded.overlayYOrigin(), -4.0);
}

TEST(OverlayArchive, TextKeepsEveryKeyAndItsColoursKind) {
    auto attributes = attributesWithFont(25, AVMCGColor{1.0, 0.0, 0.0, 1.0});
    // A plain number beside the font and the colour checks that attributes of other kinds travel
    // as well.
    attributes["kern"] = 1.5;
    auto text = AVCVideoTextualImageOverlay::textualOverlayWithText("Dailies", attributes,
                                                                    AVMColor::colorWithRed(0, 0, 1, 0.5), 18, true);
    // A newly built overlay has YES here, so the NO expected after decoding cannot be left over
    // from construction.
    text->setIncludeBackgroundColor(false);
    const json a = archiveOf(*text);
    EXPECT_EQ(a["atts"][kCTForegroundColorAttributeName]["$class"], "NSColor");  // archived in its compliant form
    AVCVideoTextualImageOverlay decoded;
    // Decodes straight from the JSON object, without the byte form used in the watermark test.
    ASSERT_TRUE(decoded.initWithCoder(a));
    EXPECT_EQ(decoded.overlayText(), "Dailies");
    EXPECT_FALSE(decoded.includeBackgroundColor());
    // The colour is kept even though its use is switched off; the two are archived independently.
    EXPECT_EQ(decoded.backgroundColor(), AVMColor::colorWithRed(0, 0, 1, 0.5));
    EXPECT_EQ(decoded.originAnchorType(), 18);
    ASSERT_TRUE(decoded.textAttributes());
    const auto& colour = decoded.textAttributes()->at(kCTForegroundColorAttributeName);
    // Has to stop the test on the wrong kind, since std::get would throw on the next line.
    ASSERT_TRUE(std::holds_alternative<AVMCGColor>(colour));  // back as a drawing colour
    EXPECT_EQ(std::get<AVMCGColor>(colour), (AVMCGColor{1.0, 0.0, 0.0, 1.0}));
    EXPECT_EQ(fontSizeOf(decoded.textAttributes()), 25.0);
    EXPECT_EQ(std::get<double>(decoded.textAttributes()->at("kern")), 1.5);
    // Text and attributes both there: the ARGB source is drawn on decoding.
    ASSERT_TRUE(decoded.argbSourceImage());
    EXPECT_EQ(decoded.argbSourceImage()->pixelFormat(), kAVMPixelFormat32ARGB);
}

TEST(OverlayArchive, AbsentKeysReadAsZeroNoneAndNo) {
    // Holds the class name and no overlay keys. Decoding must still succeed, and it overwrites the
    // defaults set by construction instead of keeping them.
    const json empty = outside::foundation::archiveObject("AVCVideoTextualImageOverlay");
    AVCVideoTextualImageOverlay text;
    ASSERT_TRUE(text.initWithCoder(empty));
    EXPECT_FALSE(text.overlayText());
    EXPECT_FALSE(text.includeBackgroundColor());  // not the YES of init
    EXPECT_FALSE(text.backgroundColor());         // not the clear of init
    EXPECT_FALSE(text.textAttributes());
    EXPECT_FALSE(text.argbSourceImage());
    EXPECT_EQ(text.overlayOrigin(), (AVMPoint{0, 0}));
    EXPECT_EQ(text.originAnchorType(), 0);

    AVCVideoImageFileOverlay mark;
    ASSERT_TRUE(mark.initWithCoder(outside::foundation::archiveObject("AVCVideoImageFileOverlay")));
    EXPECT_FALSE(mark.imageFileURL());
    // An absent scale reads as 0.0, not as the natural size 1.0.
    EXPECT_EQ(mark.scaleFactor(), 0.0);
    // A key of the wrong kind is an error, not a guess.
    json bad = empty;
    // A string where a yes-or-no value belongs makes the whole decoding fail, unlike an absent
    // key.
    bad["useBGColor"] = "yes";
    EXPECT_FALSE(text.initWithCoder(bad));
    json badUrl = outside::foundation::archiveObject("AVCVideoImageFileOverlay");
    badUrl["url"] = outside::foundation::archiveObject("NSURL");
    // The nested object has the right class and the right key, but its URL does not name a file,
    // and that alone must be refused.
    badUrl["url"]["NS.relative"] = "http://example.invalid/a.png";
    EXPECT_FALSE(mark.initWithCoder(badUrl));
}

TEST(OverlayCodingCompliance, SwapsOnlyTheForegroundColour) {
    AVMTextAttributes a = attributesWithFont(12, AVMCGColor{0.2, 0.4, 0.6, 1.0});
    // The same colour type under another key: the swap must go by the key, not by the type of the
    // value.
    a["other"] = AVMCGColor{1, 1, 1, 1};
    const auto compliant = AVCOverlayCodingCompliance::codingCompliantTextAttributesFromTextAttributes(a);
    ASSERT_TRUE(compliant);
    EXPECT_EQ(std::get<AVMColor>(compliant->at(kCTForegroundColorAttributeName)), AVMColor::colorWithRed(0.2, 0.4, 0.6, 1));
    EXPECT_TRUE(std::holds_alternative<AVMCGColor>(compliant->at("other")));
    // The way back must restore the original map exactly, and absent attributes must stay absent
    // instead of becoming an empty map.
    EXPECT_EQ(AVCOverlayCodingCompliance::nonCompliantTextAttributesFromCodingCompliantAttributes(compliant), a);
    EXPECT_FALSE(AVCOverlayCodingCompliance::codingCompliantTextAttributesFromTextAttributes(std::nullopt));
}

TEST(OverlayText, FontSizeChangesAndCopies) {
    auto text = AVCVideoTextualImageOverlay::textualOverlayWithText("Take 3", attributesWithFont(25), std::nullopt,
                                                                    AVMPoint{12, 14}, false);
    // 25 - 5 = 20. The next step would reach 20 - 20 = 0 and is refused as a whole, not clamped to
    // some smallest size.
    text->augmentFontSizeByAmount(-5);
    EXPECT_EQ(fontSizeOf(text->textAttributes()), 20.0);
    text->augmentFontSizeByAmount(-20);  // no font of size 0: nothing changes
    EXPECT_EQ(fontSizeOf(text->textAttributes()), 20.0);
    AVCVideoTextualImageOverlay bare;
    // Attributes without a font: the change must neither invent one nor disturb the others.
    bare.setTextAttributes(AVMTextAttributes{{"kern", 1.0}});
    bare.augmentFontSizeByAmount(-5);
    EXPECT_EQ(bare.textAttributes(), (AVMTextAttributes{{"kern", 1.0}}));

    ASSERT_TRUE(text->argbSourceImage());
    // The ARGB source exists already; this call makes the picture in the output format, whose
    // dimensions then give the frame its size.
    text->configureOverlayForOutputPixelFormat(kAVMPixelFormat2vuy);
    ASSERT_TRUE(text->overlayImage());
    EXPECT_EQ(text->overlayFrame().origin, (AVMPoint{12, 14}));
    EXPECT_EQ(text->overlayFrame().size, text->overlayImage()->dimensions());
    // The copy keeps the source picture, text and origin but not the converted picture, so its
    // frame is back to zero size although the original was configured.
    auto copy = copyOfOverlay(text);
    EXPECT_FALSE(copy->overlayImage());
    EXPECT_EQ(copy->argbSourceImage(), text->argbSourceImage());  // shared
    EXPECT_EQ(copy->overlayText(), "Take 3");
    EXPECT_EQ(copy->overlayOrigin(), (AVMPoint{12, 14}));
    EXPECT_EQ(copy->overlayFrame().size, (AVMSize{0, 0}));
}

TEST(OverlayText, DrawsTheSameGlyphsEveryTimeAndGrowsWithTheFont) {
    const auto attributes = attributesWithFont(30, AVMCGColor{1, 1, 1, 1});
    auto a = AVMImage::imageFromText("00:59", kAVMPixelFormat32ARGB, attributes, AVMColor::blackColor());
    auto b = AVMImage::imageFromText("00:59", kAVMPixelFormat32ARGB, attributes, AVMColor::blackColor());
    ASSERT_TRUE(a && b);
    // Compares whole rows including padding, so the drawing must repeat byte for byte.
    EXPECT_EQ(bytesOf(*a->pixelBuffer()), bytesOf(*b->pixelBuffer()));
    auto big = AVMImage::imageFromText("00:59", kAVMPixelFormat32ARGB, attributesWithFont(60), AVMColor::blackColor());
    // Going from 30 to 60 points must give more than 1.8 times each dimension, which leaves room
    // below an exact doubling.
    EXPECT_GT(big->dimensions().width, 1.8 * a->dimensions().width);
    EXPECT_GT(big->dimensions().height, 1.8 * a->dimensions().height);
    // White glyphs on opaque black: some pixel is white, every pixel opaque.
    int white = 0;
    for (int y = 0; y < a->pixelBuffer()->height(); ++y)
        for (int x = 0; x < a->pixelBuffer()->width(); ++x) {
            const Px p = readPx(*a->pixelBuffer(), x, y);
            EXPECT_EQ(p[0], 255);
            // Adds one for a fully white pixel; glyph edges mixed with the black do not count.
            white += p[1] == 255 && p[2] == 255 && p[3] == 255;
        }
    EXPECT_GT(white, 20);
    // Empty text gives no image, and neither does a pixel format that is not supported.
    EXPECT_FALSE(AVMImage::imageFromText("", kAVMPixelFormat32ARGB, attributes, AVMColor::clearColor()));
    EXPECT_FALSE(AVMImage::imageFromText("x", 0x12345678, attributes, AVMColor::clearColor()));
}

TEST(OverlayText, WithoutABackgroundOnlyTheGlyphsBlend) {
    // Into a format without alpha, text on clear keeps its alpha as the blend map.
    auto text = AVCVideoTextualImageOverlay::textualOverlayWithText("HI", attributesWithFont(40), AVMColor::blackColor(),
                                                                    0, false);
    // Must come before the configuring call, which draws with this setting; the black passed above
    // is then left out.
    text->setIncludeBackgroundColor(false);
    text->configureOverlayForOutputPixelFormat(kAVMPixelFormat2vuy);
    ASSERT_TRUE(text->overlayImage() && text->overlayImage()->blendMap());
    // After this call the ARGB source holds the same blend map as the output picture.
    text->synchronizeOverlayForOutput();
    ASSERT_TRUE(text->argbSourceImage() && text->argbSourceImage()->blendMap());
    EXPECT_EQ(text->overlayImage()->blendMap(), text->argbSourceImage()->blendMap());

    const AVMSize d = text->overlayImage()->dimensions();
    // Four columns wider than the text picture, so with blending at {0, 0} the right edge is never
    // covered. Luma 40 is the mark by which an untouched pixel is recognised.
    auto frame = filledBuffer(static_cast<int>(d.width) + 4, static_cast<int>(d.height), kAVMPixelFormat2vuy, {40, 100, 150, 0});
    ASSERT_TRUE(AVMImage::blendImage(*text->overlayImage(), *frame, kAVMPixelFormat2vuy, {0, 0}));
    int untouched = 0, lit = 0;
    for (int y = 0; y < frame->height(); ++y)
        for (int x = 0; x < frame->width(); ++x) {
            const int luma = readPx(*frame, x, y)[0];
            // Partly covered edge pixels fall between the two counts. Had the black background
            // been drawn, luma 40 would survive mainly in the four spare columns, far short of a
            // third of the frame.
            untouched += luma == 40;
            lit += luma > 200;
        }
    EXPECT_GT(lit, 20);                                       // the glyphs, white
    EXPECT_GT(untouched, frame->width() * frame->height() / 3);  // around them the frame, exactly
}

TEST(OverlayImageFile, LoadsAPngAtItsScaleAndFailsCleanlyOnBadFiles) {
    TempFolder folder;
    const auto png = writePng(folder.path(), "mark.png", 40, 20, {255, 200, 10, 10});
    auto full = AVCVideoImageFileOverlay::imageFileOverlayForFileAtURL(png, 1.0, 9, true);
    ASSERT_TRUE(full->overlayImage());
    EXPECT_EQ(full->overlayImage()->dimensions(), (AVMSize{40, 20}));
    EXPECT_EQ(full->overlayFrame().size, (AVMSize{40, 20}));
    // The scale applies to both sides, 40x20 becoming 20x10, and the given point is used as the
    // origin in place of an anchor.
    auto half = AVCVideoImageFileOverlay::imageFileOverlayForFileAtURL(png, 0.5, AVMPoint{3, 4}, true);
    ASSERT_TRUE(half->overlayImage());
    EXPECT_EQ(half->overlayImage()->dimensions(), (AVMSize{20, 10}));
    EXPECT_EQ(half->overlayOrigin(), (AVMPoint{3, 4}));
    // With the last argument false no picture is loaded, and the origin reads {-1, -1}, not the
    // normalized location.
    auto normal = AVCVideoImageFileOverlay::imageFileOverlayForFileAtNormalizedLocation(png, 1.0, {0.5, 0.5}, false);
    EXPECT_FALSE(normal->overlayImage());
    EXPECT_EQ(normal->overlayOrigin(), (AVMPoint{-1, -1}));

    // Missing, truncated and scrambled files: no picture, no crash.
    std::vector<std::uint8_t> bytes;
    {
        std::ifstream in(png, std::ios::binary);
        // Stream-buffer iterators copy raw bytes; formatted reading would skip those that look
        // like white space.
        bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    // Guards the cut below, which takes 40 bytes from the start.
    ASSERT_GT(bytes.size(), 40u);
    // The PNG signature (8 bytes) and the header chunk (25) survive, and the file ends 7 bytes
    // into the next chunk, before any pixel data.
    writeBytes(folder.path() / "cut.png", std::vector<std::uint8_t>(bytes.begin(), bytes.begin() + 40));
    auto scrambled = bytes;
    // Starts at the header's width field, so the signature and the first chunk's length and type
    // stay valid. The top byte of the width turns from 0 into 0x5A, and later every third byte
    // changes, checksums included.
    for (std::size_t i = 16; i < scrambled.size(); i += 3) scrambled[i] ^= 0x5A;
    writeBytes(folder.path() / "scrambled.png", scrambled);
    writeBytes(folder.path() / "empty.png", {});
    // The first name is never written, so it stands for a file that does not exist.
    for (const char* name : {"missing.png", "cut.png", "scrambled.png", "empty.png"}) {
        auto bad = AVCVideoImageFileOverlay::imageFileOverlayForFileAtURL(folder.path() / name, 1.0, 9, true);
        EXPECT_FALSE(bad->overlayImage()) << name;
        // A failed load still yields an overlay, and it remembers the file it was given.
        EXPECT_EQ(bad->imageFileURL(), folder.path() / name);
    }
    // A folder in place of a file must also end without a picture.
    EXPECT_FALSE(AVCVideoImageFileOverlay::imageFileOverlayForFileAtURL(folder.path(), 1.0, 9, true)->overlayImage());
}

}  // namespace
