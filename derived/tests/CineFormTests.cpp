// The CineForm family over files FFmpeg's cfhd encoder writes at test time (QuickTime and
// AVI), checked against ffprobe: probing, the decoder dictionary, reading with the decode
// settings an output essence or scale asks for, thumbnails, damaged samples and playback.

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <thread>

extern "C" {
#include <libavformat/avformat.h>
}

#include "MediaTestSupport.hpp"
#include "cineform/CINAssetFileIOPipeline.hpp"
#include "cineform/CINBase.hpp"
#include "cineform/CINDecodeQueue.hpp"
#include "cineform/CINMediaURLReader.hpp"
#include "mediorb/testmedia/MediaGenerator.hpp"
#include "outside/Crossconst/OptionKeys.hpp"
#include "outside/QuillonAVMediaFoundation/AVMAssetTrackChannel.hpp"
#include "outside/QuillonAVMediaFoundation/AVMFoundationVideoMediaEssence.hpp"
#include "outside/QuillonFFmpegToolbox/FFMBase.hpp"
#include "outside/QuillonFFmpegToolbox/FFMMediaEssence.hpp"
#include "outside/QuillonFFmpegToolbox/FFMPacketRouter.hpp"
#include "outside/foundation/Log.hpp"
#include "outside/foundation/SerialQueue.hpp"

namespace sidebench {
namespace {

namespace cc = outside::Crossconst;
namespace fs = std::filesystem;
namespace ffm = outside::QuillonFFmpegToolbox;
namespace tm = mediorb::testmedia;
using outside::mediatest::SuiteFolder;

// The tests expect this layout from a default queue, from video read without a deeper format, and
// from thumbnails. It takes two bytes per pixel, so a 64-pixel row fills 128 bytes.
constexpr std::uint32_t k2vuy = avm::makeFourCharCode('2', 'v', 'u', 'y');

// Writes a movie once and hands back its path on later calls. A failed write is reported through
// EXPECT, which doesn't stop the test, so the path is returned even then.
fs::path cineformMovie(const std::string& name, int width, int height, int frames, tm::CineFormContainer container,
                       bool withAudio = false) {
    const fs::path path = SuiteFolder::path(name);
    // The file name is the whole cache key. Two calls with the same name but another size, frame
    // count or container would both get the file written first, so each variant needs its own
    // name.
    if (fs::exists(path)) return path;
    tm::CineFormOptions options;
    options.video.width = width;
    options.video.height = height;
    options.video.frameCount = frames;
    options.container = container;
    if (withAudio) options.audio.push_back(tm::AudioOptions{});
    auto written = tm::writeCineFormMovie(path, options);
    EXPECT_TRUE(written.ok()) << (written.ok() ? "" : written.error().message());
    return path;
}

// Other tests depend on these numbers: 128x72 halves to 64x36 and quarters to 32x18, and five
// frames at 25 per second last 0.2 seconds. The audio track makes readers pick the video out of a
// file with more than one stream.
fs::path smallMovie() { return cineformMovie("small.mov", 128, 72, 5, tm::CineFormContainer::QuickTime, true); }
// Half the size of the QuickTime movie in each direction and written without asking for audio, so
// a wrong file or a mixed-up size shows in the checks.
fs::path smallAvi() { return cineformMovie("small.avi", 64, 36, 4, tm::CineFormContainer::AVI); }

// The counterexample: a valid movie that the CineForm probe, dictionary, reader and track reader
// must all turn down. It also supplies the first stream of the two-stream movie.
fs::path h264Movie() {
    const fs::path path = SuiteFolder::path("h264.mp4");
    if (fs::exists(path)) return path;
    tm::Mp4Options options;
    options.audio.clear();
    EXPECT_TRUE(tm::writeMp4Movie(path, options).ok());
    return path;
}

// A QuickTime movie whose first video stream is H.264 and whose second is CineForm.
fs::path secondStreamMovie() {
    const fs::path path = SuiteFolder::path("second-stream.mov");
    if (fs::exists(path)) return path;
    // The order of the -map arguments fixes the stream order, H.264 first and CineForm second.
    // Copying the codecs keeps the packets as they were encoded, so the second stream is still the
    // 128x72 CineForm picture.
    EXPECT_TRUE(outside::mediatest::ffmpeg({"-i", "file:" + h264Movie().string(), "-i", "file:" + smallMovie().string(), "-map",
                                            "0:v", "-map", "1:v", "-c", "copy", "file:" + path.string()}));
    return path;
}

// The CineForm movie remuxed with one packet cut to a third of its bytes.
fs::path movieWithTruncatedPacket(const fs::path& source, int damaged) {
    // The name is built from the source only, for example truncated-small.mov, and leaves out the
    // damaged index. A call with another index for the same source would get the earlier file
    // back.
    const fs::path path = SuiteFolder::path("truncated-" + source.filename().string());
    if (fs::exists(path)) return path;
    auto input = ffm::FFMFormatContext::openURL(source);
    EXPECT_TRUE(input.ok());
    AVFormatContext* in = (*input)->context();
    AVFormatContext* out = nullptr;
    // With no format or format name given, libavformat picks the muxer from the extension of the
    // path, which is why the source's file name is kept at the end of the new one.
    EXPECT_GE(avformat_alloc_output_context2(&out, nullptr, nullptr, path.c_str()), 0);
    AVStream* stream = avformat_new_stream(out, nullptr);
    const AVStream* video = ffm::FFMBase::firstVideoStreamInContext(in);
    avcodec_parameters_copy(stream->codecpar, video->codecpar);
    // The tag was copied from the source container. Zero lets the muxer choose the one that fits
    // its own format.
    stream->codecpar->codec_tag = 0;
    // This is only a request: avformat_write_header may replace it with a time base the container
    // prefers. The packets are therefore rescaled later to whatever the stream holds after the
    // header is written.
    stream->time_base = video->time_base;
    EXPECT_GE(avio_open(&out->pb, path.c_str(), AVIO_FLAG_WRITE), 0);
    EXPECT_GE(avformat_write_header(out, nullptr), 0);
    ffm::FFMPacketPtr packet(av_packet_alloc());
    int n = 0;
    while (av_read_frame(in, packet.get()) >= 0) {
        // The output has a single stream, so audio packets from the source are dropped, and the
        // packets kept are renumbered to stream 0.
        if (packet->stream_index == video->index) {
            // The counter moves for video packets only and starts at 0, so damaged = 1 cuts the
            // second frame. Shrinking keeps the front of the sample and drops the rest, while the
            // timestamps stay intact.
            if (n++ == damaged) av_shrink_packet(packet.get(), packet->size / 3);
            packet->stream_index = 0;
            av_packet_rescale_ts(packet.get(), video->time_base, stream->time_base);
            EXPECT_GE(av_write_frame(out, packet.get()), 0);
        }
        // av_write_frame leaves the packet with the caller, and av_read_frame needs an empty one
        // for the next pass, so the reference is dropped for written and skipped packets alike.
        av_packet_unref(packet.get());
    }
    // The order matters: the trailer still writes through the I/O context, which must then be
    // closed by hand because freeing the format context doesn't close it.
    av_write_trailer(out);
    avio_closep(&out->pb);
    avformat_free_context(out);
    return path;
}

// Drains an output until it returns null. Null therefore has to mean the end of the stream: an
// output that returned null for a bad sample would cut the list short there.
std::vector<std::shared_ptr<avm::AVMMediaBuffer>> readAll(avm::AVMFoundationMediaReaderOutput& output) {
    std::vector<std::shared_ptr<avm::AVMMediaBuffer>> buffers;
    while (auto buffer = output.nextMediaBuffer()) buffers.push_back(buffer);
    return buffers;
}

// Asks the reader for its video outputs under the given options, attaches the first and returns it
// as the CineForm type. The result is null when the reader offers none or the output is of another
// type, so callers check it before use.
std::shared_ptr<CINVideoMediaReaderOutput> firstVideoOutput(CINMediaURLReader& reader, const avm::AVMOptions& options) {
    auto outputs = reader.unattachedReaderOutputForMediaType(avm::kAVMMediaTypeVideo, options);
    if (outputs.empty()) return nullptr;
    EXPECT_TRUE(reader.addOutput(outputs.front()));
    return std::dynamic_pointer_cast<CINVideoMediaReaderOutput>(outputs.front());
}

TEST(CINBaseTest, PixelFormatMappingAndEquivalents) {
    const auto mapping = CINBase::cfhdPixelFormatToAVMPixelFormatMapping();
    EXPECT_EQ(mapping.size(), 11u);
    // Two different codes may share one entry, so the mapping can't be inverted without losing one
    // of them.
    EXPECT_EQ(mapping.at(avm::makeFourCharCode('R', 'G', '4', '8')), mapping.at(avm::makeFourCharCode('b', '4', '8', 'r')));
    EXPECT_EQ(mapping.at(avm::makeFourCharCode('N', 'V', '1', '2')), 0x0120034179343230ULL);
    // The two lookups signal a code without an equivalent differently: zero here, all bits set in
    // the next one. A caller has to test for the value that belongs to the function it calls.
    EXPECT_EQ(CINBase::avmPixelFormatEquivalentForCFHDPixelFormat(avm::makeFourCharCode('A', 'V', 'U', 'I')), 0u);
    EXPECT_EQ(CINBase::avFoundationPixelEquivalentForCFHDPixelFormat(avm::makeFourCharCode('A', 'V', 'U', 'I')), 0xFFFFFFFFu);
    EXPECT_EQ(CINBase::avFoundationPixelEquivalentForCFHDPixelFormat(k2vuy), k2vuy);
    // Vectors compare in order, so this pins the sequence of the extensions as well as the set.
    EXPECT_EQ(CINBase::validCineFormExtensions(), (std::vector<std::string>{"avi", "mov", "mxf", "mp4"}));
    CINDecodeQueue queue;
    // A queue nobody has configured decodes to 8-bit 4:2:2 at resolution 1, the full size. The
    // cast is needed because the queue keeps its format as a signed number.
    EXPECT_EQ(queue.desiredDecodedFormat(), static_cast<std::int32_t>(k2vuy));
    EXPECT_EQ(queue.avFoundationEquivalent(), k2vuy);
    EXPECT_EQ(queue.decodeResolution(), 1);
}

TEST(CINBaseTest, ProbeFindsCineFormInAnyStreamAndNothingElse) {
    EXPECT_TRUE(CINBase::isCineformFileAtURL(smallMovie()));
    EXPECT_TRUE(CINBase::isCineformFileAtURL(smallAvi()));
    EXPECT_FALSE(CINBase::isCineformFileAtURL(h264Movie()));
    const fs::path second = secondStreamMovie();
    // Checks the fixture before the code under test. If the remux had put CineForm first, the
    // probe could pass by looking at the first stream alone.
    ASSERT_EQ(outside::mediatest::ffprobeValue(second, "v:0", "stream=codec_name"), "h264");
    ASSERT_EQ(outside::mediatest::ffprobeValue(second, "v:1", "stream=codec_name"), "cfhd");
    EXPECT_TRUE(CINBase::isCineformFileAtURL(second));
    // The dictionary describes the CineForm stream, also when it is not the first.
    const auto dictionary = CINBase::cineformDecoderDictionaryForFileAtURL(second);
    EXPECT_EQ(dictionary.sizeValue(cc::kAVMNativeVideoDimensionsValue), (avm::AVMSize{128, 72}));
    // A file that can't be opened gives the same answers as one without CineForm: false from the
    // probe and an empty dictionary, with no separate error.
    EXPECT_FALSE(CINBase::isCineformFileAtURL(SuiteFolder::path("missing.mov")));
    EXPECT_TRUE(CINBase::cineformDecoderDictionaryForFileAtURL(h264Movie()).empty());
    EXPECT_TRUE(CINBase::cineformDecoderDictionaryForFileAtURL(SuiteFolder::path("missing.mov")).empty());
}

TEST(CINBaseTest, DecoderDictionaryDescribesTheFirstSample) {
    const auto dictionary = CINBase::cineformDecoderDictionaryForFileAtURL(smallMovie());
    EXPECT_EQ(dictionary.sizeValue(cc::kAVMNativeVideoDimensionsValue), (avm::AVMSize{128, 72}));
    EXPECT_EQ(dictionary.integerValue(cc::kAVMAudioFormatKey), 0);
    // FFmpeg's encoder writes 10-bit 4:2:2, the decoder's 'v210'.
    const std::uint32_t v210 = avm::makeFourCharCode('v', '2', '1', '0');
    EXPECT_EQ(dictionary.integerValue(kCINNativeCFHDPixelFormatTypeKey), static_cast<std::int64_t>(v210));
    EXPECT_EQ(dictionary.unsignedValue(cc::kAVMFormatTypeKey), 0x0140514176323130ULL);
    // The nested dictionary is keyed by the decimal text of each four-character code, hence the
    // std::to_string in the lookups. The pointer refers to data held by the outer dictionary,
    // which has to stay alive while it is used.
    const avm::AVMOptions* decodable = dictionary.dictionaryValue(kCINDecodablePixelMappingKey);
    ASSERT_NE(decodable, nullptr);
    EXPECT_EQ(decodable->unsignedValue(std::to_string(k2vuy)), 0x012041C132767579ULL);
    EXPECT_TRUE(decodable->contains(std::to_string(avm::makeFourCharCode('B', 'G', 'R', 'A'))));
    // The mapping is limited to what this sample can be decoded to, so a missing code is a result
    // in its own right.
    EXPECT_FALSE(decodable->contains(std::to_string(avm::makeFourCharCode('r', '2', '1', '0'))));
    // The movie with audio reports the value 0 for this key, so a value check couldn't tell it
    // from a missing key. Only contains() shows that the AVI has no entry.
    EXPECT_FALSE(CINBase::cineformDecoderDictionaryForFileAtURL(smallAvi()).contains(cc::kAVMAudioFormatKey));
}

// One case for the choice by width. An empty expected value means that no settings can be chosen.
struct RatioRow {
    double nativeWidth;
    double essenceWidth;
    std::optional<CINDecodeSettings> expected;
};

TEST(CINMediaURLReaderTest, OutputEssenceWidthAndScaleChooseTheDecodeResolution) {
    // Native width over output width decides. Whole ratios keep flags 4 and only pick a
    // resolution: 4096/2048 = 2 gives 2, 3840/1280 = 3 and 4096/1024 = 4 give 3, 4000/800 = 5 and
    // 4096/512 = 8 give 4. Other ratios, such as 4096/1920 or the enlargement to 8192, decode at
    // resolution 1 and carry the exact output size, with fractions cut off: 1365.33 becomes 1365.
    // A width of zero gives no settings.
    const std::vector<RatioRow> ratios{
        {4096, 4096, CINDecodeSettings{4, 1}}, {4096, 8192, CINDecodeSettings{2, 1, true, 8192, 1080}}, {4096, 2048, CINDecodeSettings{4, 2}},
        {4096, 1365.333333333333, CINDecodeSettings{2, 1, true, 1365, 1080}}, {3840, 1280, CINDecodeSettings{4, 3}},
        {4096, 1024, CINDecodeSettings{4, 3}}, {4000, 800, CINDecodeSettings{4, 4}}, {4096, 512, CINDecodeSettings{4, 4}},
        {4096, 1920, CINDecodeSettings{2, 1, true, 1920, 1080}}, {4096, 0, std::nullopt},
    };
    // The heights are 2160 and 1080 in each row, a ratio of 2 throughout, yet equal widths still
    // give resolution 1. The height is passed on as a target size and has no say in the choice.
    for (const auto& row : ratios)
        EXPECT_EQ(CINMediaURLReader::decodeSettingsForOutputEssence({row.nativeWidth, 2160}, {row.essenceWidth, 1080}),
                  row.expected)
            << row.essenceWidth;
    // Factors below one are fractions of the size, those above one are divisors: 0.5 and 2 both
    // give resolution 2. The limits aren't mirror images, though: 0.25 already gives 3, while 4
    // still gives 2 and only 4.5 moves on to 3.
    const std::vector<std::pair<double, std::int32_t>> scales{{0.75, 1}, {0.5, 2}, {0.3, 2}, {0.25, 3}, {0.2, 3}, {1, 1},
                                                              {1.5, 1},  {2, 2},   {3, 2},   {4, 2},    {4.5, 3}, {8, 3}};
    for (const auto& [scale, resolution] : scales) {
        const auto settings = CINMediaURLReader::decodeSettingsForScaleFactor(scale);
        ASSERT_TRUE(settings.has_value()) << scale;
        EXPECT_EQ(settings->decodeResolution, resolution) << scale;
        EXPECT_EQ(settings->decodeFlags, kCFHDDecodingFlagResolution);
    }
    // Zero and negative factors have no meaning as a size, so the result is empty instead of
    // falling back to full size.
    EXPECT_FALSE(CINMediaURLReader::decodeSettingsForScaleFactor(0).has_value());
    EXPECT_FALSE(CINMediaURLReader::decodeSettingsForScaleFactor(-1).has_value());
}

TEST(CINMediaURLReaderTest, ReaderDecodesEveryFrameAtTheSizeTheOutputEssenceAsks) {
    const fs::path movie = smallMovie();
    struct Row {
        double essenceWidth;
        double essenceHeight;
        std::uint32_t flags;
        std::int32_t resolution;
        int width;
        int height;
    };
    // Three ways to a size from a 128x72 source: 64x36 is an exact half and uses resolution 2,
    // 60x34 has the ratio 128/60 = 2.13 and is scaled from a full decode, and 128x72 needs no
    // reduction.
    for (const Row& row : {Row{64, 36, 4, 2, 64, 36}, Row{60, 34, 2, 1, 60, 34}, Row{128, 72, 4, 1, 128, 72}}) {
        SCOPED_TRACE(row.essenceWidth);
        auto reader = CINMediaURLReader::mediaFileReaderWithMediaVolumeAtURL(movie);
        ASSERT_NE(reader, nullptr);
        auto essence = avm::AVMFoundationVideoMediaEssence::mediaEssence();
        essence->setDimensions({row.essenceWidth, row.essenceHeight});
        avm::AVMOptions options;
        options.set(cc::kAVMOutputEssenceKey, std::static_pointer_cast<avm::AVMMediaEssence>(essence));
        int listed = 0;
        // The movie holds audio too, so a count of one shows that the list is limited to the media
        // type asked for.
        reader->enumerateMediaEssenceListForMediaTypes(avm::kAVMMediaTypeVideo, options,
                                                       [&](avm::AVMMediaType type, const avm::AVMEssenceList& list, bool&) {
                                                           if (type == avm::kAVMMediaTypeVideo) listed += static_cast<int>(list.size());
                                                       });
        EXPECT_EQ(listed, 1);
        auto output = firstVideoOutput(*reader, options);
        ASSERT_NE(output, nullptr);
        // The settings are already in place once the output exists, before the first frame is
        // read.
        EXPECT_EQ(output->decodeQueue()->decodeFlags(), row.flags);
        EXPECT_EQ(output->decodeQueue()->decodeResolution(), row.resolution);
        const auto buffers = readAll(*output);
        // The expected count comes from ffprobe, not from the generator's options. If ffprobe
        // fails, -1 stands in, which no buffer count can equal, so the test stops here.
        ASSERT_EQ(static_cast<std::int64_t>(buffers.size()),
                  outside::mediatest::ffprobeInteger(movie, "v:0", "stream=nb_read_frames", true).value_or(-1));
        // Starting below zero lets a first timestamp of 0 pass the strict comparison. After that,
        // a repeated or backward timestamp fails.
        std::int64_t previous = -1;
        for (const auto& buffer : buffers) {
            auto picture = std::dynamic_pointer_cast<avm::AVMFoundationMediaBuffer>(buffer);
            ASSERT_NE(picture, nullptr);
            ASSERT_NE(picture->imageBuffer(), nullptr);
            EXPECT_EQ(picture->imageBuffer()->width(), row.width);
            EXPECT_EQ(picture->imageBuffer()->height(), row.height);
            EXPECT_EQ(picture->imageBuffer()->pixelFormatType(), k2vuy);
            // Stamped in the stream's time base, one tick long, in file order.
            const avm::AVMTime pts = picture->pts();
            ASSERT_TRUE(pts.isNumeric());
            EXPECT_GT(pts.value, previous);
            previous = pts.value;
        }
        EXPECT_TRUE(output->readingHasEnded());
        EXPECT_EQ(output->framesFailedToDecode(), 0u);
    }
}

TEST(CINMediaURLReaderTest, DeeperOutputDecodesRG48OnlyWhenTheReaderWasAskedForMoreThanEightBits) {
    const fs::path movie = smallMovie();
    // Any request above eight bits is rounded up to the one deeper layout: asking for 10 gives a
    // reader depth of 16.
    avm::AVMOptions options{{cc::kAVMDesiredOutputBitDepthKey, 10}};
    auto deep = CINMediaURLReader::mediaFileReaderWithMediaVolumeAtURL(movie, options);
    auto plain = CINMediaURLReader::mediaFileReaderWithMediaVolumeAtURL(movie);
    ASSERT_NE(deep, nullptr);
    ASSERT_NE(plain, nullptr);
    EXPECT_EQ(deep->desiredFrameBitDepth(), 16);
    auto deepOutput = firstVideoOutput(*deep, options);
    // Both outputs get the same 10-bit options, so only the way the readers were made differs. The
    // plain reader stays at 8-bit 4:2:2, which shows that the choice is made when the reader is
    // created.
    auto plainOutput = firstVideoOutput(*plain, options);
    ASSERT_TRUE(deepOutput && plainOutput);
    EXPECT_EQ(deepOutput->decodeQueue()->desiredDecodedFormat(), static_cast<std::int32_t>(avm::makeFourCharCode('R', 'G', '4', '8')));
    EXPECT_EQ(plainOutput->decodeQueue()->desiredDecodedFormat(), static_cast<std::int32_t>(k2vuy));
    auto buffer = std::dynamic_pointer_cast<avm::AVMFoundationMediaBuffer>(deepOutput->nextMediaBuffer());
    ASSERT_TRUE(buffer && buffer->imageBuffer());
    EXPECT_EQ(buffer->imageBuffer()->pixelFormatDefinition(), 0x00B0814262343872ULL);
    // An FFmpeg output essence without a pixel format gets the layout decoded to.
    auto ffmpegEssence = ffm::FFMVideoMediaEssence::mediaEssence();
    avm::AVMOptions ffmpegOptions;
    ffmpegOptions.set(cc::kAVMOutputEssenceKey, ffmpegEssence);
    // Creating the output writes the chosen format back into the caller's essence. The check below
    // works because the options and the test share the same object.
    ASSERT_NE(firstVideoOutput(*plain, ffmpegOptions), nullptr);
    EXPECT_EQ(ffmpegEssence->ffPixelFormat(), AV_PIX_FMT_UYVY422);
}

TEST(CINMediaURLReaderTest, NativeSizeRateDurationAndScaledSizes) {
    auto reader = CINMediaURLReader::mediaFileReaderWithMediaVolumeAtURL(smallMovie());
    ASSERT_NE(reader, nullptr);
    std::int64_t width = -1;
    std::int64_t height = -1;
    reader->nativeWidthAndHeightWithBlock([&](std::int64_t w, std::int64_t h) {
        width = w;
        height = h;
    });
    EXPECT_EQ(width, 128);
    EXPECT_EQ(height, 72);
    EXPECT_EQ(reader->nearestScaledDimensionsForScaleFactor(2), (avm::AVMSize{64, 36}));
    // Eight would mean 16x9, but the answer stays at a quarter, 32x18, in line with the settings
    // for scale factors, where 8 gives resolution 3.
    EXPECT_EQ(reader->nearestScaledDimensionsForScaleFactor(8), (avm::AVMSize{32, 18}));
    EXPECT_TRUE(avm::AVMFramesPerSecondsAreEqual(reader->videoFrameRate(), avm::AVMFramesPerSecondsMake(25, 1)));
    // Five frames at 25 per second: 5/25 = 0.2 seconds.
    EXPECT_NEAR(reader->duration(), 0.2, 1e-6);
    EXPECT_TRUE(reader->isBuilt());
    EXPECT_EQ(reader->fileURLForMediaType(avm::kAVMMediaTypeVideo), smallMovie());
    EXPECT_FALSE(reader->fileURLForMediaType(avm::kAVMMediaTypeTimecode));
    EXPECT_EQ(CINMediaURLReader::mediaFileReaderWithMediaVolumeAtURL(h264Movie()), nullptr);
}

TEST(CINMediaURLReaderTest, ThumbnailSeekTargets) {
    struct Row {
        double location;
        double duration;
        AVRational timeBase;
        std::int64_t micros;
        std::int64_t streamTime;
    };
    // The location is a fraction of the duration, and the resulting time is given both in
    // microseconds and in stream ticks. Half of 10 s is 5 s, so 5000000 microseconds or 125 ticks
    // of 1/25; a quarter of 2 s is 0.5 s, so 6400 ticks of 1/12800. A negative location is held at
    // the start.
    for (const Row& row : {Row{0.0, 10, {1, 1000000}, 0, 0}, Row{0.5, 10, {1, 1000000}, 5000000, 5000000},
                           Row{1.0, 10, {1, 1000000}, 10000000, 10000000}, Row{0.5, 10, {1, 25}, 5000000, 125},
                           Row{0.25, 2, {1, 12800}, 500000, 6400}, Row{-1, 10, {1, 25}, 0, 0}}) {
        const auto target = CINMediaURLReader::thumbnailSeekTarget(row.location, row.duration, row.timeBase);
        EXPECT_EQ(target.microseconds, row.micros) << row.location;
        EXPECT_EQ(target.streamTime, row.streamTime) << row.location;
    }
}

TEST(CINMediaURLReaderTest, ThumbnailsAtLocationsAndNoneAfterTheLastFrame) {
    // Fifty frames at 25 per second last two seconds, and the last frame starts at 1.96. Location
    // 1.0 aims at 2.0, where no frame is left.
    const fs::path movie = cineformMovie("two-seconds.avi", 64, 36, 50, tm::CineFormContainer::AVI);
    auto reader = CINMediaURLReader::mediaFileReaderWithMediaVolumeAtURL(movie);
    ASSERT_NE(reader, nullptr);
    std::vector<double> called;
    reader->imageThumbnailsAtLocations({0.0, 0.5, 1.0}, [&](const avm::AVMImageRef& image, double location, bool&) {
        // A failed ASSERT leaves only this lambda, not the test. The location then goes
        // unrecorded, and the comparison after the call fails as well.
        ASSERT_NE(image, nullptr);
        EXPECT_EQ(image->pixelFormat(), k2vuy);
        EXPECT_EQ(image->dimensions(), (avm::AVMSize{16, 9}));  // quarter size
        called.push_back(location);
    });
    // For the location past the last frame the handler isn't called at all, so callers can't count
    // on one call for each location requested.
    EXPECT_EQ(called, (std::vector<double>{0.0, 0.5}));
    called.clear();
    // Locations are handled in the order given, without sorting, and setting stop after the first
    // one prevents the call for 0.0.
    reader->imageThumbnailsAtLocations({0.5, 0.0}, [&](const avm::AVMImageRef&, double location, bool& stop) {
        called.push_back(location);
        stop = true;
    });
    EXPECT_EQ(called, (std::vector<double>{0.5}));
}

TEST(CINMediaURLReaderTest, TruncatedPacketIsAnErrorForThatFrameAndTheRestIsRead) {
    for (const fs::path& source : {smallMovie(), smallAvi()}) {
        SCOPED_TRACE(source.filename().string());
        // Index 1 damages the second frame, so there are intact frames on both sides and reading
        // has to carry on past the bad one.
        const fs::path damaged = movieWithTruncatedPacket(source, 1);
        const auto frames = outside::mediatest::ffprobeInteger(source, "v:0", "stream=nb_read_frames", true);
        ASSERT_TRUE(frames.has_value());
        auto reader = CINMediaURLReader::mediaFileReaderWithMediaVolumeAtURL(damaged);
        ASSERT_NE(reader, nullptr);
        auto output = firstVideoOutput(*reader, {});
        ASSERT_NE(output, nullptr);
        // The capture has to exist before the frames are read, since the warning it counts is
        // logged while decoding.
        outside::foundation::log::Capture capture;
        const auto buffers = readAll(*output);
        // The bad frame is left out of the results instead of appearing as a null buffer; only the
        // failure counter and a single warning tell of it.
        EXPECT_EQ(static_cast<std::int64_t>(buffers.size()), *frames - 1);
        EXPECT_EQ(output->framesFailedToDecode(), 1u);
        EXPECT_EQ(capture.count(outside::foundation::log::Level::warning), 1u);
        // A queue reports why the sample failed.
        auto queue = CINDecodeQueue::mediaDecoder();
        ffm::FFMPacketPtr packet(av_packet_alloc());
        av_new_packet(packet.get(), 64);
        std::fill(packet->data, packet->data + 64, std::uint8_t{0xAB});
        EXPECT_EQ(queue->mediaBufferFromPacket(packet.get(), avm::AVMTimeMake(1, 25)), nullptr);
        EXPECT_TRUE(queue->lastError().has_value());
    }
}

TEST(CINDecodeQueueTest, DecodesIntoAnFFmpegFrameThatOwnsItsMemory) {
    auto input = ffm::FFMFormatContext::openURL(smallAvi());
    ASSERT_TRUE(input.ok());
    ffm::FFMPacketPtr packet(av_packet_alloc());
    // No audio was asked for in this file, so the first packet is used without checking its stream
    // index.
    ASSERT_GE(av_read_frame((*input)->context(), packet.get()), 0);
    CINDecodeQueue queue;
    ffm::FFMFramePtr frame(av_frame_alloc());
    ASSERT_TRUE(queue.decodeDataFromPacket(packet.get(), frame.get(), nullptr));
    EXPECT_EQ(frame->format, AV_PIX_FMT_UYVY422);
    EXPECT_EQ(frame->width, 64);
    EXPECT_EQ(frame->height, 36);
    // 64 pixels at two bytes each make 128, so the rows carry no padding.
    EXPECT_EQ(frame->linesize[0], 128);
    // A set buffer reference means the frame's memory is reference counted. The clone below can
    // then share the pixels and keep them alive independently of the first frame.
    ASSERT_NE(frame->buf[0], nullptr);
    ffm::FFMFramePtr reference(av_frame_clone(frame.get()));
    EXPECT_NE(reference, nullptr);
}

// Collects the frames a track reader delivers. Delivery may come from the reader's queue while the
// test runs on its own thread, so the list is guarded by the mutex.
class Recorder : public avm::AVMAssetTrackFrameManagementDelegate {
public:
    void enqueueFrame(const std::shared_ptr<avm::AVMMediaFrame>& frame) override {
        std::lock_guard lock(mutex);
        frames.push_back(frame);
    }
    // Reports success at once, as storing a frame can't be refused. It takes no lock itself: the
    // other overload does, and locking this non-recursive mutex twice on one thread would
    // deadlock.
    void enqueueFrame(const std::shared_ptr<avm::AVMMediaFrame>& frame, std::int64_t, const std::function<void(bool)>& done) override {
        enqueueFrame(frame);
        if (done) done(true);
    }
    std::mutex mutex;
    std::vector<std::shared_ptr<avm::AVMMediaFrame>> frames;
};

TEST(CINAssetFileIOPipelineTest, TrackReaderDeliversOneFramePerReadNumberedByTheTimeBase) {
    const fs::path movie = smallAvi();
    auto asset = CINAssetFileIOPipeline::assetForCineformFileAtURL(movie);
    ASSERT_NE(asset, nullptr);
    ASSERT_EQ(asset->tracks().size(), 1u);
    EXPECT_TRUE(avm::AVMFramesPerSecondsAreEqual(asset->tracks()[0]->naturalFrameRate(), avm::AVMFramesPerSecondsMake(25, 1)));
    EXPECT_EQ(CINAssetFileIOPipeline::assetForCineformFileAtURL(SuiteFolder::path("missing.avi")), nullptr);

    auto pipeline = CINAssetFileIOPipeline::pipelineForAsset(asset);
    // A scale factor of 0.5 on the 64x36 movie selects the half-size decode, which gives the 32x18
    // checked below.
    auto trackPipeline = pipeline->trackPipelineForAssetTrack(asset->tracks()[0], movie, {{cc::kAVMScaleFactorKey, 0.5}});
    ASSERT_NE(trackPipeline, nullptr);
    auto reader = std::dynamic_pointer_cast<CINVideoAssetTrackReader>(trackPipeline->trackReader());
    ASSERT_NE(reader, nullptr);
    EXPECT_EQ(reader->decodedDimensions(), (avm::AVMSize{32, 18}));
    auto recorder = std::make_shared<Recorder>();
    reader->setFrameManagementDelegate(recorder);
    pipeline->fillAllPipelinesToCapacity();  // CineForm readers are left to their delegate
    for (int i = 0; i < 3; ++i) reader->readNextDataSegment();
    std::promise<bool> repositioned;
    // The handler may run on another thread, so the promise makes the test wait for the new
    // position before the next read. Without the wait, that read could still return frame 3
    // instead of frame 0.
    reader->repositionReadHeadToFrameAtIndex(0, [&](bool ok) { repositioned.set_value(ok); });
    EXPECT_TRUE(repositioned.get_future().get());
    reader->readNextDataSegment();
    // An empty block run synchronously on the read queue returns only after the work queued before
    // it. Halting without this could lose the fourth frame.
    reader->readQueue().sync([] {});
    reader->haltReadOperations();
    reader->readNextDataSegment();  // halted: nothing more
    // There is no event to wait for when nothing should happen, so a short pause gives an unwanted
    // frame time to arrive before the count is checked.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    std::lock_guard lock(recorder->mutex);
    ASSERT_EQ(recorder->frames.size(), 4u);
    // Three reads give frames 0, 1 and 2, and the read after repositioning starts again at 0. The
    // start is a frame number here, not a time in seconds.
    const std::vector<std::uint64_t> expected{0, 1, 2, 0};
    for (std::size_t i = 0; i < 4; ++i) EXPECT_EQ(recorder->frames[i]->timeRange().start, expected[i]) << i;

    // A file that is not CineForm leaves the reader unconfigured; the handler still runs.
    CINVideoAssetTrackReader unconfigured;
    bool handled = false;
    // The flag is checked straight after the call, so the handler has to run before it returns,
    // even when no reader could be set up.
    unconfigured.configureReaderWithVolumeAtURL(h264Movie(), {}, [&] { handled = true; });
    EXPECT_TRUE(handled);
    EXPECT_EQ(unconfigured.videoOutput(), nullptr);
    EXPECT_EQ(unconfigured.decodedDimensions(), (avm::AVMSize{0, 0}));
}

}  // namespace
}  // namespace sidebench
