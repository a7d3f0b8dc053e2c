// The transcoder's input timing, picture geometry and transformer lists.

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

extern "C" {
#include <libavutil/pixdesc.h>
}

#include "conversion/options/AVCVideoConversionOptions.hpp"
#include "conversion/options/AVCVideoOverlayOptions.hpp"
#include "conversion/options/AVCVideoTimecodeImageOverlay.hpp"
#include "conversion/transcode/QAVTranscoder.hpp"
#include "conversion/transcode/tests/TranscoderSources.hpp"
#include "outside/AVFoundation/AVMFoundationMediaURLReader.hpp"
#include "outside/Crossconst/OptionKeys.hpp"
#include "outside/QuillonAVMediaFoundation/AVMColorTransformer.hpp"
#include "outside/QuillonAVMediaFoundation/AVMFoundationMediaBuffer.hpp"
#include "outside/QuillonAVMediaFoundation/AVMFoundationVideoMediaEssence.hpp"
#include "outside/QuillonAVMediaFoundation/AVMFoundationVideoMediaFrameTransformer.hpp"
#include "outside/QuillonAVMediaFoundation/AVMPixelFormat.hpp"
#include "outside/QuillonAVMediaFoundation/AVMSampleBuffer.hpp"
#include "outside/QuillonFFmpegToolbox/FFMMediaBuffer.hpp"
#include "outside/QuillonFFmpegToolbox/FFMMediaURLReader.hpp"
#include "outside/QuillonFFmpegToolbox/FFMVideoMediaFrameTransformer.hpp"

namespace mediorb {
namespace {

namespace avm = outside::QuillonAVMediaFoundation;
namespace ffm = outside::QuillonFFmpegToolbox;
namespace avf = outside::AVFoundation;
namespace keys = outside::Crossconst;

using List = QAVTranscoder::TransformerList;
using Conversion = std::shared_ptr<avm::AVMFoundationVideoMediaFrameTransformer>;
using Scaler = std::shared_ptr<ffm::FFMVideoMediaFrameTransformer>;

// Makes a platform picture with the same byte in every plane, so that a changed byte is easy to
// find later. Its times are not zero, which lets the pts checks notice a transformer that drops
// them.
QAVTranscoder::BufferPtr picture(int width, int height, avm::FourCharCode format, std::uint8_t fill = 0x40) {
    auto pixels = avm::AVMPixelBuffer::createWithFourCC(width, height, format);
    if (!pixels) return nullptr;
    // Packed formats can report no planes at all, although plane 0 holds their pixels. Taking at
    // least 1 makes sure that they are filled too.
    for (int plane = 0; plane < std::max(1, pixels->planeCount()); ++plane)
        std::memset(pixels->baseAddressOfPlane(plane), fill, pixels->bytesPerRowOfPlane(plane) * pixels->heightOfPlane(plane));
    auto sample = avm::AVMSampleBuffer::sampleBufferWithPixelBuffer(
        pixels, avm::AVMSampleTimingInfo{avm::AVMTimeMake(1, 25), avm::AVMTimeMake(3, 25), avm::kAVMTimeInvalid});
    return avm::AVMFoundationMediaBuffer::mediaBufferWithIndependentPixelBuffer(pixels, sample);
}

// A reader output that says its pictures are of the size and format.
QAVTranscoder::ReaderOutputPtr outputOf(int width, int height, avm::FourCharCode format) {
    // No picture is made here. The essence under the output essence key is just a statement of
    // size and format, and the tests pair it with a picture() of the same values.
    auto essence = avm::AVMFoundationVideoMediaEssence::mediaEssence();
    essence->setDimensions({double(width), double(height)});
    essence->setPixelFormat(format);
    return avm::AVMFoundationMediaReaderOutput::mediaReaderOutputWithMediaType(
        avm::kAVMMediaTypeVideo, avm::AVMOptions{{keys::kAVMOutputEssenceKey, std::shared_ptr<avm::AVMMediaEssence>(essence)}});
}

// Leaving the format unset leaves the choice to the codec. In the list cases the same b64a input
// becomes 2vuy for "avc1" and y416 for "apcn".
std::shared_ptr<avm::AVMFoundationVideoMediaEssence> outputEssence(int width, int height, const std::string& codec,
                                                                   std::int64_t format = avm::kAVMUnsetInteger) {
    auto essence = avm::AVMFoundationVideoMediaEssence::mediaEssence();
    essence->setDimensions({double(width), double(height)});
    essence->setVideoCodec(codec);
    essence->setPixelFormat(format);
    return essence;
}

// The groups are empty, since these tests hand readers, outputs and pictures to the transcoder
// directly. The essence may be null where no output is looked at. The other options are not set
// here, yet tests write into them straight away, relying on the factory to create the dictionary.
QAVTranscoderPtr transcoderWithOutput(const std::shared_ptr<avm::AVMMediaEssence>& essence, const std::string& folder) {
    auto options = std::make_shared<AVCMediaConversionOptions>();
    options->setVideoConversionOptions(AVCVideoConversionOptions::videoConversionOptions());
    options->videoConversionOptions()->setOutputEssence(essence);
    return QAVTranscoder::transcoderWithGroupsOfSources({}, options, folder);
}

// Each element's kind and, for platform conversions, the format and size it makes.
struct Step {
    char kind;  // 'c' platform conversion, 'f' FFmpeg scaler, 'l' colour lookup, 'o' overlays
    // The zeros stand for "not stated", so a lookup or overlay step can be written with its letter
    // alone.
    avm::FourCharCode format = 0;
    int width = 0, height = 0;
};

// Turns the variants into plain values that a table can list. The last branch takes whatever the
// three checks before it did not match, so a new kind of transformer would be reported as 'o'
// until it gets a branch of its own.
std::vector<Step> stepsOf(const List& list) {
    std::vector<Step> steps;
    for (const auto& element : list) {
        if (const auto* c = std::get_if<Conversion>(&element)) {
            // Dimensions are doubles, and a braced list refuses to narrow them, hence the casts to
            // int.
            steps.push_back({'c', (*c)->outputPixelFormat(), int((*c)->outputDimensions().width), int((*c)->outputDimensions().height)});
        } else if (const auto* f = std::get_if<Scaler>(&element)) {
            // The scaler's format stays 0 here, and the comparison of steps looks at formats for
            // 'c' alone.
            steps.push_back({'f', 0, (*f)->resizeWidth(), (*f)->resizeHeight()});
        } else if (std::get_if<std::shared_ptr<avm::AVMColorTransformer>>(&element)) {
            steps.push_back({'l'});
        } else {
            steps.push_back({'o'});
        }
    }
    return steps;
}

class QAVTranscoderTransformersTest : public conversion_fixtures::TranscoderSources {
protected:
    // Gives the length in seconds of the first stream of that type, or 0 when the file has none.
    static double probedDuration(const std::string& name, const std::string& type) {
        auto probe = conversion_tests::ffprobe(file(name));
        for (const auto& stream : (*probe)["streams"])
            if (stream.value("codec_type", "") == type) return std::stod(stream.value("duration", std::string("0")));
        return 0;
    }
};

// Needs a numeric time, because an invalid one has no useful timescale to divide by. The cast
// comes before the division, so 4/25 gives 0.16 and not 0.
double seconds(const avm::AVMTime& time) { return double(time.value) / time.timescale; }

// Video and audio readers are added up separately, and both totals arrive in one callback.
TEST_F(QAVTranscoderTransformersTest, InputTimesAddUpTheReadersAsFFprobeTimesThem) {
    auto transcoder = transcoderWithOutput(nullptr, folder_->path().string());
    auto movie = ffm::FFMMediaURLReader::mediaFileReaderWithMediaVolumeAtURL(file("h264.mp4"));
    auto sound = ffm::FFMMediaURLReader::mediaFileReaderWithMediaVolumeAtURL(file("sound.wav"));
    auto ranged = ffm::FFMMediaURLReader::mediaFileReaderWithMediaVolumeAtURL(file("h264.mp4"));
    ASSERT_TRUE(movie && sound && ranged);
    // The range starts at 1/25 s and is 4/25 s long, so this reader must add 0.16 s and not the
    // length of the whole file. The second time is a length: read as an end point it would give
    // 3/25.
    ranged->setMediaRangeOfInterest(avm::AVMMediaTimeRangeMake(avm::AVMTimeMake(1, 25), avm::AVMTimeMake(4, 25)));
    int calls = 0;
    // The same sound reader is listed twice and must count twice, as when one file is used two
    // times in a row.
    transcoder->enumerateMediaInputTimesRepresentedByListOfVideoReaders(
        {movie, ranged}, {sound, sound}, [&](const avm::AVMTime& video, const avm::AVMTime& audio) {
            ++calls;
            ASSERT_TRUE(video.isNumeric() && audio.isNumeric());
            EXPECT_NEAR(seconds(video), probedDuration("h264.mp4", "video") + 4.0 / 25, 0.002);
            EXPECT_NEAR(seconds(audio), 2 * probedDuration("sound.wav", "audio"), 0.002);
        });
    EXPECT_EQ(calls, 1);
    // A reader that knows no duration makes the total unknown.
    transcoder->enumerateMediaInputTimesRepresentedByListOfVideoReaders(
        {movie, nullptr}, {}, [&](const avm::AVMTime& video, const avm::AVMTime& audio) {
            // One unknown length makes the video total unknown, while the empty audio list adds up
            // to a known zero. Callers have to keep the two apart.
            EXPECT_FALSE(video.isNumeric());
            EXPECT_TRUE(audio.isNumeric());
            EXPECT_EQ(audio.value, 0);
        });
}

// The same file is read through both kinds of reader, and one function has to describe either kind
// of buffer.
TEST_F(QAVTranscoderTransformersTest, PictureGeometryComesFromEitherKindOfBuffer) {
    auto probe = conversion_tests::ffprobe(file("h264.mp4"));
    ASSERT_TRUE(probe);
    nlohmann::json video;
    // The stream is copied out of the probe, so the callbacks below can compare with it after the
    // loop has ended.
    for (const auto& stream : (*probe)["streams"])
        if (stream.value("codec_type", "") == "video") video = stream;
    auto ffmpeg = ffm::FFMMediaURLReader::mediaFileReaderWithMediaVolumeAtURL(file("h264.mp4"));
    auto outputs = ffmpeg->unattachedReaderOutputForMediaType(avm::kAVMMediaTypeVideo, {});
    ASSERT_FALSE(outputs.empty());
    // The FFmpeg output is attached to its reader before a picture is taken from it. The platform
    // output further down is read without that step.
    ASSERT_TRUE(ffmpeg->addOutput(outputs.front()));
    auto decoded = outputs.front()->nextMediaBuffer();
    ASSERT_TRUE(decoded);
    // The number means different things by buffer kind: an AVPixelFormat for FFmpeg pictures, a
    // four-character code for platform ones. Whoever receives it must know which kind was passed
    // in.
    QAVTranscoder::findDimensionsAndPixelFormatForVideoMediaBuffer(decoded, [&](std::int64_t format, avm::AVMSize size) {
        // Compared by name, because ffprobe prints the format's name and not its number.
        EXPECT_EQ(std::string(av_get_pix_fmt_name(static_cast<AVPixelFormat>(format))), video.value("pix_fmt", ""));
        EXPECT_EQ(size, (avm::AVMSize{double(video.value("width", 0)), double(video.value("height", 0))}));
    });
    auto platform = avf::AVMFoundationMediaURLReader::mediaFileReaderWithMediaVolumeAtURL(file("h264.mp4"));
    ASSERT_TRUE(platform);
    auto platformOutputs = platform->unattachedReaderOutputForMediaType(avm::kAVMMediaTypeVideo, {});
    ASSERT_FALSE(platformOutputs.empty());
    auto shown = platformOutputs.front()->nextMediaBuffer();
    QAVTranscoder::findDimensionsAndPixelFormatForVideoMediaBuffer(shown, [&](std::int64_t format, avm::AVMSize size) {
        // The size agrees with the FFmpeg reader's but the format does not, as the platform reader
        // hands pictures out already converted to 2vuy.
        EXPECT_EQ(format, static_cast<std::int64_t>(avm::kAVMPixelFormat2vuy));
        EXPECT_EQ(size, (avm::AVMSize{double(video.value("width", 0)), double(video.value("height", 0))}));
    });
    int calls = 0;
    // A null buffer still gets its one callback, with -1 as the format, so callers can rely on
    // being called but must check the value.
    QAVTranscoder::findDimensionsAndPixelFormatForVideoMediaBuffer(nullptr, [&](std::int64_t format, avm::AVMSize) {
        ++calls;
        EXPECT_EQ(format, -1);
    });
    EXPECT_EQ(calls, 1);
}

// Each row gives a picture, an output essence and a resize type, and lists the exact steps
// expected between them. An empty list means that the picture goes to the encoder as it is.
TEST_F(QAVTranscoderTransformersTest, ListsForPlatformPicturesFollowTheWorkingFormat) {
    const auto k2vuy = avm::kAVMPixelFormat2vuy;
    const auto kY416 = avm::kAVMPixelFormatY416;
    const auto k32 = avm::kAVMPixelFormat32ARGB;
    struct Case {
        std::string name;
        int width, height;
        avm::FourCharCode input;
        std::shared_ptr<avm::AVMFoundationVideoMediaEssence> output;
        // In these tests 0 goes with no bars, 2 with bars around the whole picture, and 3, used
        // further down, with a crop.
        std::int64_t resizeType;
        std::vector<Step> expected;
    };
    // In the letterbox row the smaller of 1280/1920 and 1024/1080 sets the scale, which gives
    // 1280x720 and leaves 1024 - 720 = 304 rows for the bars. Three steps do it: to y416 at full
    // size, FFmpeg's scaling, then a platform conversion onto the 1280x1024 frame. The odd size is
    // rounded down to even, 1919x1079 to 1918x1078. In the last row both shapes are 16:9, so no
    // bars and no steps are needed even though the sizes differ.
    const std::vector<Case> cases{
        {"2vuy to H.264, nothing else", 1920, 1080, k2vuy, outputEssence(1920, 1080, "avc1"), 0, {}},
        {"b64a to H.264", 1920, 1080, avm::kAVMPixelFormatB64a, outputEssence(1920, 1080, "avc1"), 0,
         {{'c', k2vuy, 1920, 1080}}},
        {"b64a to ProRes keeps a deep format", 1920, 1080, avm::kAVMPixelFormatB64a, outputEssence(1920, 1080, "apcn"), 0,
         {{'c', kY416, 1920, 1080}}},
        {"letterbox 1920x1080 into 1280x1024", 1920, 1080, k2vuy, outputEssence(1280, 1024, "avc1"), 2,
         {{'c', kY416, 1920, 1080}, {'f', 0, 1280, 720}, {'c', k32, 1280, 1024}}},
        {"odd size", 1919, 1079, k2vuy, outputEssence(1919, 1079, "avc1", k2vuy), 0,
         {{'c', kY416, 1919, 1079}, {'f', 0, 1918, 1078}}},
        {"same shape needs no bars", 1920, 1080, k2vuy, outputEssence(1280, 720, "avc1"), 2, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A new transcoder for each row, since the output essence is part of its options.
        auto transcoder = transcoderWithOutput(c.output, folder_->path().string());
        const auto list = transcoder->videoTransformersThatProduceAVFoundationBuffersFromReaderOutput(
            outputOf(c.width, c.height, c.input), picture(c.width, c.height, c.input),
            avm::AVMOptions{{keys::kAVMImageResizeTypeKey, c.resizeType}});
        const auto steps = stepsOf(list);
        // Asserted, because the loop below indexes both lists with the same i.
        ASSERT_EQ(steps.size(), c.expected.size());
        for (std::size_t i = 0; i < steps.size(); ++i) {
            EXPECT_EQ(steps[i].kind, c.expected[i].kind) << i;
            EXPECT_EQ(steps[i].width, c.expected[i].width) << i;
            EXPECT_EQ(steps[i].height, c.expected[i].height) << i;
            if (steps[i].kind == 'c') {
                // Compared as text, so a failure prints the four characters and not a large
                // number.
                EXPECT_EQ(avm::fourCharCodeString(steps[i].format), avm::fourCharCodeString(c.expected[i].format)) << i;
            }
        }
    }
}

// The FFmpeg scaler changes size and pixel format in one pass, so one step does what took platform
// pictures up to three.
TEST_F(QAVTranscoderTransformersTest, FFmpegPicturesGetOneScalerToTheWorkingFormat) {
    auto reader = ffm::FFMMediaURLReader::mediaFileReaderWithMediaVolumeAtURL(file("h264.mp4"));
    auto outputs = reader->unattachedReaderOutputForMediaType(avm::kAVMMediaTypeVideo, {});
    ASSERT_FALSE(outputs.empty());
    ASSERT_TRUE(reader->addOutput(outputs.front()));
    auto first = outputs.front()->nextMediaBuffer();
    ASSERT_TRUE(first);
    auto transcoder = transcoderWithOutput(outputEssence(96, 64, "apcn"), folder_->path().string());
    // The first decoded picture goes in with the output, and the options are empty, so no resize
    // type is asked for.
    const auto list = transcoder->videoTransformersThatProduceAVFoundationBuffersFromReaderOutput(outputs.front(), first, {});
    const auto steps = stepsOf(list);
    ASSERT_EQ(steps.size(), 1u);
    EXPECT_EQ(steps[0].kind, 'f');
    EXPECT_EQ(steps[0].width, 96);
    EXPECT_EQ(steps[0].height, 64);
    // Every picture of the output goes through it into 4:2:2.
    transcoder->transformMediaBuffer(first, list, [&](const QAVTranscoder::BufferPtr& result) {
        auto* frame = dynamic_cast<ffm::FFMMediaBuffer*>(result.get());
        // The result is still an FFmpeg buffer, so its format is read from the frame and not from
        // a platform pixel buffer.
        ASSERT_TRUE(frame && frame->bufferFrame());
        // This is FFmpeg's name for the byte order that the platform calls 2vuy.
        EXPECT_EQ(frame->bufferFrame()->format, AV_PIX_FMT_UYVY422);
        // The new picture must keep the source's time, or it would be written at the wrong place
        // in the movie.
        EXPECT_TRUE(avm::AVMTimeIsIdentical(result->pts(), first->pts()));
    });
}

TEST_F(QAVTranscoderTransformersTest, RunningAListConvertsAndNeverWritesIntoTheSourcePicture) {
    // All eight corners of the table are white, so whatever colour goes in, white must come out
    // and the effect cannot be missed.
    auto lookup = avm::AVMColorTransformer::colorTransformerFromCubeText(
        "LUT_3D_SIZE 2\n1 1 1\n1 1 1\n1 1 1\n1 1 1\n1 1 1\n1 1 1\n1 1 1\n1 1 1\n");
    ASSERT_TRUE(lookup);
    auto transcoder = transcoderWithOutput(outputEssence(64, 36, "avc1"), folder_->path().string());
    // This is the key under which loadColorCorrectionFile stores its transformer. It has to be set
    // before the list is built, because the list is made from the options.
    transcoder->conversionOptions()->otherConversionOptions()->set(keys::kAVMColorTransformerKey, *lookup);
    auto source = picture(64, 36, avm::kAVMPixelFormat32ARGB, 0x20);
    // Kept so that the result's buffer can be compared with it, and its bytes read again, after
    // the list has run.
    auto sourcePixels = dynamic_cast<avm::AVMFoundationMediaBuffer&>(*source).imageBuffer();
    const auto list = transcoder->videoTransformersThatProduceAVFoundationBuffersFromReaderOutput(
        outputOf(64, 36, avm::kAVMPixelFormat32ARGB), source, {});
    const auto steps = stepsOf(list);
    // 32-bit ARGB at the output's own size needs no conversion for H.264, so the lookup stands
    // alone.
    ASSERT_EQ(steps.size(), 1u);
    EXPECT_EQ(steps[0].kind, 'l');
    int calls = 0;
    transcoder->transformMediaBuffer(source, list, [&](const QAVTranscoder::BufferPtr& result) {
        ++calls;
        auto* out = dynamic_cast<avm::AVMFoundationMediaBuffer*>(result.get());
        ASSERT_TRUE(out && out->imageBuffer());
        // A different pixel buffer shows that the lookup worked on a copy. Writing in place would
        // damage a picture that its reader or another user may still hold.
        EXPECT_NE(out->imageBuffer(), sourcePixels);
        // The table makes everything white; the source stays as it was.
        EXPECT_EQ(out->imageBuffer()->baseAddress()[1], 0xFF);
        // In this format byte 0 is alpha and byte 1 is red; the source's red must still be the
        // 0x20 it was filled with.
        EXPECT_EQ(sourcePixels->baseAddress()[1], 0x20);
        EXPECT_TRUE(avm::AVMTimeIsIdentical(result->pts(), source->pts()));
    });
    EXPECT_EQ(calls, 1);

    // A deep picture to H.264 comes out as "2vuy" of the same size.
    auto deep = picture(64, 36, avm::kAVMPixelFormatB64a, 0x00);
    auto plain = transcoderWithOutput(outputEssence(64, 36, "avc1"), folder_->path().string());
    // This list is built for 64x36 pictures in b64a and is used twice below, once with a picture
    // that fits it and once with one that does not.
    const auto toEncoder = plain->videoTransformersThatProduceAVFoundationBuffersFromReaderOutput(
        outputOf(64, 36, avm::kAVMPixelFormatB64a), deep, {});
    plain->transformMediaBuffer(deep, toEncoder, [&](const QAVTranscoder::BufferPtr& result) {
        QAVTranscoder::findDimensionsAndPixelFormatForVideoMediaBuffer(result, [&](std::int64_t format, avm::AVMSize size) {
            EXPECT_EQ(format, static_cast<std::int64_t>(avm::kAVMPixelFormat2vuy));
            EXPECT_EQ(size, (avm::AVMSize{64, 36}));
        });
    });
    // A buffer the list does not fit passes unchanged.
    auto other = picture(32, 18, avm::kAVMPixelFormatB64a);
    // The 32x18 picture keeps its format but has the wrong size for the list. Equal pointers mean
    // that the very same buffer came back, not a converted copy.
    plain->transformMediaBuffer(other, toEncoder, [&](const QAVTranscoder::BufferPtr& result) { EXPECT_EQ(result, other); });
}

// Uses the platform transformer directly, without a transcoder, to look at the pixels it draws.
TEST_F(QAVTranscoderTransformersTest, PlatformConversionsDrawBarsAndCrops) {
    auto from = outputEssence(64, 32, "avc1", avm::kAVMPixelFormat32ARGB);
    auto to = outputEssence(32, 32, "avc1", avm::kAVMPixelFormat32ARGB);
    // Fitting 64x32 into 32x32 halves it to 32x16. That leaves 16 rows for bars, 8 above and 8
    // below, with the picture in rows 8 to 23.
    auto bars = avm::AVMFoundationVideoMediaFrameTransformer::videoTransformerWithInputEssence(
        from, to, nullptr, avm::AVMOptions{{keys::kAVMImageResizeTypeKey, 2}});
    ASSERT_TRUE(bars);
    auto boxed = bars->transformedMediaBufferFromSourceBuffer(picture(64, 32, avm::kAVMPixelFormat32ARGB, 0x80));
    ASSERT_TRUE(boxed);
    auto pixels = dynamic_cast<avm::AVMFoundationMediaBuffer&>(*boxed).imageBuffer();
    ASSERT_EQ(pixels->width(), 32);
    ASSERT_EQ(pixels->height(), 32);
    // Top row black (opaque), middle row the picture.
    EXPECT_EQ(pixels->baseAddress()[0], 0xFF);
    EXPECT_EQ(pixels->baseAddress()[1], 0x00);
    // Row 16 lies inside the picture. It is found through bytesPerRow because rows may be padded
    // beyond width times 4, and the margin of 2 allows for rounding while scaling.
    EXPECT_NEAR(pixels->baseAddress()[pixels->bytesPerRow() * 16 + 1], 0x80, 2);
    // A crop fills the frame.
    auto crop = avm::AVMFoundationVideoMediaFrameTransformer::videoTransformerWithInputEssence(
        from, to, nullptr, avm::AVMOptions{{keys::kAVMImageResizeTypeKey, 3}});
    ASSERT_TRUE(crop);
    auto cropped = crop->transformedMediaBufferFromSourceBuffer(picture(64, 32, avm::kAVMPixelFormat32ARGB, 0x80));
    ASSERT_TRUE(cropped);
    // The same corner that was black with bars now shows the picture, since a crop keeps the full
    // height and loses columns at the sides.
    EXPECT_NEAR(dynamic_cast<avm::AVMFoundationMediaBuffer&>(*cropped).imageBuffer()->baseAddress()[1], 0x80, 2);
    // Nothing to do, or formats that cannot carry bars: no transformer.
    EXPECT_FALSE(avm::AVMFoundationVideoMediaFrameTransformer::videoTransformerWithInputEssence(from, from->copy(), nullptr, {}));
    // A null result covers two situations, nothing to convert and a conversion that cannot be
    // done, so callers must check for it before use.
    EXPECT_FALSE(avm::AVMFoundationVideoMediaFrameTransformer::videoTransformerWithInputEssence(
        from, outputEssence(32, 32, "avc1", avm::kAVMPixelFormatV210), nullptr, avm::AVMOptions{{keys::kAVMImageResizeTypeKey, 2}}));
    EXPECT_FALSE(avm::AVMFoundationVideoMediaFrameTransformer::videoTransformerWithInputEssence(
        from, outputEssence(0, 0, "avc1", avm::kAVMPixelFormat2vuy), nullptr, {}));
}

// The running timecode belongs to the transcoder. Building a list sets where the count begins, and
// running pictures through the list moves it on.
TEST_F(QAVTranscoderTransformersTest, BurnedInTimecodeRunsOnFromSourceToSourceOrRestartsPerFile) {
    // Each byte holds two decimal digits, from hours down to frames, so 0x01000000 reads as
    // 01:00:00:00.
    constexpr std::uint64_t kOneHour = 0x01000000, kTwoHours = 0x02000000;
    auto overlay = AVCVideoTimecodeImageOverlay::timecodeOverlayWithStartTimecode(
        kOneHour, AVCVideoTimecodeImageOverlay::kDefaultTimecodeFrameRate, std::nullopt, std::nullopt, 18);
    auto overlays = AVCVideoOverlayOptions::videoOverlayOptionsWithImageFileOverlay(nullptr, nullptr, overlay, nullptr);
    // Keyed by path, and nothing is opened under it: the file need not exist for its start
    // timecode to be found.
    overlays->sourceStartTimecodeLookup()["/clips/b.mov"] = kTwoHours;

    // The transcoders made here share one overlays object, so a change made to it by one would
    // reach the other.
    const auto make = [&](bool maintain) {
        auto transcoder = transcoderWithOutput(outputEssence(128, 72, "avc1"), folder_->path().string());
        transcoder->conversionOptions()->videoConversionOptions()->setOverlayOptions(overlays);
        // Has to be set before the first list is built, because building the list is what picks
        // the starting timecode.
        if (maintain) transcoder->conversionOptions()->otherConversionOptions()->set(keys::kAVMMaintainComponentTimecodesKey, true);
        return transcoder;
    };

    // Running on: the first source starts the count at the overlay's own start.
    auto running = make(false);
    // Filled with zeros, alpha included, so any byte that is not zero afterwards was drawn by the
    // overlay.
    auto source = picture(128, 72, avm::kAVMPixelFormat32ARGB, 0x00);
    const auto list = running->videoTransformersThatProduceAVFoundationBuffersFromReaderOutput(
        outputOf(128, 72, avm::kAVMPixelFormat32ARGB), source, {});
    const auto steps = stepsOf(list);
    ASSERT_EQ(steps.size(), 1u);  // 32-bit ARGB takes overlays and goes to the encoder as it is
    EXPECT_EQ(steps[0].kind, 'o');
    // Building the list is enough to set the count to the overlay's start; no picture has been
    // through it yet.
    EXPECT_EQ(static_cast<std::uint64_t>(running->runningBCDTimecode()), kOneHour);
    bool drawn = false;
    // One list is used for all three pictures, and the count has to carry over from each to the
    // next.
    for (int frame = 0; frame < 3; ++frame) {
        running->transformMediaBuffer(source, list, [&](const QAVTranscoder::BufferPtr& result) {
            auto pixels = dynamic_cast<avm::AVMFoundationMediaBuffer&>(*result).imageBuffer();
            // Stops looking at the first byte that is not zero, and once drawn is true the later
            // pictures are not searched.
            for (std::size_t i = 0; i < pixels->bytesPerRow() * 72 && !drawn; ++i) drawn = pixels->baseAddress()[i] != 0;
        });
    }
    EXPECT_TRUE(drawn);
    // The source picture is untouched and the count has moved on from frame to frame.
    auto sourcePixels = dynamic_cast<avm::AVMFoundationMediaBuffer&>(*source).imageBuffer();
    // Every byte must still be zero, padding at the row ends included, which shows that the digits
    // were drawn on a copy.
    EXPECT_EQ(std::count(sourcePixels->baseAddress(), sourcePixels->baseAddress() + sourcePixels->bytesPerRow() * 72, 0),
              static_cast<std::ptrdiff_t>(sourcePixels->bytesPerRow() * 72));
    const auto afterFirstSource = static_cast<std::uint64_t>(running->runningBCDTimecode());
    // Only the movement is checked here, not how many frames it amounts to.
    EXPECT_NE(afterFirstSource, kOneHour);
    // The next source's list starts where the last one stopped; the options' own
    // overlays are not changed by any of it.
    running->videoTransformersThatProduceAVFoundationBuffersFromReaderOutput(outputOf(128, 72, avm::kAVMPixelFormat32ARGB),
                                                                            source, {});
    EXPECT_EQ(static_cast<std::uint64_t>(running->runningBCDTimecode()), afterFirstSource);
    // The overlay options still name their own start, so another run with the same options would
    // begin at one hour again.
    EXPECT_EQ(running->conversionOptions()->videoConversionOptions()->overlayOptions()->initialBCDTimecode(), kOneHour);

    // Per file: a source with its own start timecode restarts the count there.
    auto perFile = make(true);
    // The path is the key to the start timecodes, so it must be set before the list for that
    // source is built.
    perFile->setVideoFileCurrentlyBeingRead("/clips/b.mov");
    perFile->videoTransformersThatProduceAVFoundationBuffersFromReaderOutput(outputOf(128, 72, avm::kAVMPixelFormat32ARGB),
                                                                            source, {});
    EXPECT_EQ(static_cast<std::uint64_t>(perFile->runningBCDTimecode()), kTwoHours);
    perFile->setVideoFileCurrentlyBeingRead("/clips/unknown.mov");
    // Set by hand because the count stands at two hours after b.mov. This path has no entry in the
    // lookup, and the expected hour is both the value set here and the overlay's own start.
    perFile->setRunningBCDTimecode(static_cast<std::int64_t>(kOneHour));
    perFile->videoTransformersThatProduceAVFoundationBuffersFromReaderOutput(outputOf(128, 72, avm::kAVMPixelFormat32ARGB),
                                                                            source, {});
    EXPECT_EQ(static_cast<std::uint64_t>(perFile->runningBCDTimecode()), kOneHour);
}

}  // namespace
}  // namespace mediorb
