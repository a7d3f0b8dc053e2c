// The FFmpeg-only conversion end to end: generated clips converted to DNxHD, ProRes and
// H.264 and read back by ffprobe; every audio stream extracted to LPCM WAV and compared
// with ffmpeg's own decode; cancellation, damaged sources and output names.

#include <gtest/gtest.h>

#include <fstream>

#include "ExternalConversionTestSupport.hpp"
#include "conversion/ffmpeg/AVCExternalMediaConverter.hpp"
#include "mediorb/testmedia/MediaGenerator.hpp"
#include "mediorb/testmedia/TestPattern.hpp"
#include "outside/foundation/Log.hpp"

namespace {

using namespace mediorb;
using namespace external_conversion_tests;
using outside::QuillonAVMediaFoundation::AVMOptions;
namespace tm = mediorb::testmedia;

// Ten frames at 25 per second last 0.4 s; the conversion test derives its expected count, duration
// and picture numbers 0 to 9 from this one constant.
constexpr int kFrames = 10;

// Writes one audio stream per entry of audioDepths, in that order: {16, 24} gives a 16-bit stream
// and then a 24-bit one, and an empty list gives a movie without sound. The path comes back even
// when writing failed, so the caller goes on to its own assertions.
std::filesystem::path writeMovie(const ScratchFolder& folder, const std::string& name, std::vector<int> audioDepths,
                                 int frames = kFrames) {
    tm::QuickTimeOptions options;
    options.video.frameCount = frames;
    // Whatever streams the options start with are dropped, so the movie holds exactly the ones
    // asked for.
    options.audio.clear();
    for (int depth : audioDepths) {
        tm::AudioOptions audio;
        audio.bitDepth = depth;
        options.audio.push_back(audio);
    }
    const auto path = folder / name;
    auto written = tm::writeQuickTimeMovie(path, options);
    // An EXPECT and not an ASSERT, because GoogleTest's fatal assertions can only stand in
    // functions that return void.
    EXPECT_TRUE(written.ok()) << (written.ok() ? "" : written.error().message());
    return path;
}

// AV_CODEC_ID_NONE leaves the codec's key out of the options altogether instead of storing a zero,
// so the converter meets an absent choice. The folder, name and extension are set in either case.
AVMOptions conversionOptions(AVCodecID video, AVCodecID audio, const std::filesystem::path& folder,
                             const std::string& name, const std::string& extension) {
    AVMOptions options;
    if (video != AV_CODEC_ID_NONE) options.set(kAVCExternalConversionVideoCodecKey, static_cast<std::int64_t>(video));
    if (audio != AV_CODEC_ID_NONE) options.set(kAVCExternalConversionAudioCodecKey, static_cast<std::int64_t>(audio));
    options.set(kAVCExternalConversionOutputDirectoryKey, folder.string());
    options.set(kAVCExternalConversionPreferredNameKey, name);
    options.set(kAVCExternalConversionPreferredExtensionKey, extension);
    return options;
}

// Finds the first stream of the type, or null when there is none. The pointer leads into the
// report passed in, so that object must outlive it. The report needs its "streams" member, because
// the const operator[] of nlohmann::json has no fallback for a missing key.
const nlohmann::json* streamOfType(const nlohmann::json& probed, const std::string& type) {
    for (const auto& stream : probed["streams"])
        if (stream.value("codec_type", "") == type) return &stream;
    return nullptr;
}

// ---- Single-output conversion --------------------------------------------------------

struct ConversionCase {
    // Becomes the last part of the test's name, so it must be unique among the cases and hold only
    // letters, digits and underscores.
    const char* label;
    AVCodecID video;
    AVCodecID audio;
    // Used twice: passed to the converter, and joined to "out." as the file name the test expects.
    const char* extension;
    const char* codecName;
    const char* profile;  // empty: not checked
    const char* pixelFormat;
    // The picture size expected in the output, which need not be that of the source.
    int width;
    int height;
    const char* audioCodecName;
};

// Holds no state: each case makes its own folder and source movie in the test body, so the cases
// cannot meet each other's files.
class SingleOutputConversion : public ::testing::TestWithParam<ConversionCase> {};

// Converts one movie, then judges the result only by what ffprobe and ffmpeg read from it. The
// handler must run before the call returns, since the list it fills is a local compared right
// afterwards.
TEST_P(SingleOutputConversion, WritesTheCodecSizeFramesAndAudioFfprobeReads) {
    const ConversionCase& c = GetParam();
    ScratchFolder folder;
    const auto source = writeMovie(folder, "source.mov", {16});
    // Starts empty, so a handler that is not called fails the comparison with the expected file.
    std::vector<std::filesystem::path> reported;
    const bool written = AVCExternalMediaConverter::asynchronuslyConvertMediaFile(
        source, conversionOptions(c.video, c.audio, folder.path(), "out", c.extension), nullptr,
        [&](const std::vector<std::filesystem::path>& files, const auto& error) {
            reported = files;
            EXPECT_FALSE(error.has_value());
        });
    ASSERT_TRUE(written);
    const auto expected = folder / (std::string("out.") + c.extension);
    // Compares the whole list: exactly one file, under the plain name "out" without a number, as
    // nothing in the fresh folder has taken it.
    ASSERT_EQ(reported, std::vector<std::filesystem::path>{expected});

    const auto probed = probe(expected);
    ASSERT_TRUE(probed.has_value());
    const auto* video = streamOfType(*probed, "video");
    ASSERT_NE(video, nullptr);
    EXPECT_EQ((*video)["codec_name"], c.codecName);
    // An empty string starts with its end mark, so the ProRes and H.264 cases skip this check.
    if (*c.profile) {
        EXPECT_EQ((*video)["profile"], c.profile);
    }
    EXPECT_EQ((*video)["pix_fmt"], c.pixelFormat);
    EXPECT_EQ((*video)["width"], c.width);
    EXPECT_EQ((*video)["height"], c.height);
    // ffprobe gives this count as text, hence the comparison with "10". The member is there
    // because probe passes -count_frames, which makes ffprobe read the frames instead of trusting
    // the header.
    EXPECT_EQ((*video)["nb_read_frames"], std::to_string(kFrames));
    EXPECT_EQ((*video)["r_frame_rate"], "25/1");
    // Expects 10 / 25.0 = 0.4 s and accepts 0.35 to 0.45. One extra frame of 0.04 s, or a little
    // sound beyond the last picture, still passes; two extra frames do not.
    EXPECT_NEAR(std::stod((*probed)["format"]["duration"].get<std::string>()), kFrames / 25.0, 0.05);

    // Every source picture, in order, scaled and converted but still showing its pattern.
    const auto pictures = ffmpegDecodedPictures(expected, 64, 36);
    // Scaling to 64 x 36 lets one pattern check serve every output size: each picture is 64 * 36 *
    // 3 = 6912 bytes, in rows of 64 * 3 = 192.
    ASSERT_TRUE(pictures.has_value());
    // Must hold before the loop, which indexes the pictures up to kFrames - 1.
    ASSERT_EQ(pictures->size(), static_cast<std::size_t>(kFrames));
    for (int i = 0; i < kFrames; ++i)
        EXPECT_EQ(tm::identifyPatternFrame(reinterpret_cast<const std::uint8_t*>((*pictures)[i].data()), 64 * 3, 64, 36), i);

    const auto* audio = streamOfType(*probed, "audio");
    ASSERT_NE(audio, nullptr);
    EXPECT_EQ((*audio)["codec_name"], c.audioCodecName);
    // In ffprobe's JSON the sample rate is text but the channel count is a number, so the two are
    // compared with different types.
    EXPECT_EQ((*audio)["sample_rate"], "48000");
    EXPECT_EQ((*audio)["channels"], 2);
}

// H.264 comes twice, with AAC in mp4 and with PCM in mov, so that the container is seen to follow
// the extension and not the codec. The lambda at the end turns each label into the name of its
// test.
INSTANTIATE_TEST_SUITE_P(
    Codecs, SingleOutputConversion,
    ::testing::Values(
        // A 64 x 36 source is scaled up: DNxHD is written at 1920 x 1080.
        ConversionCase{"DNxHD", AV_CODEC_ID_DNXHD, AV_CODEC_ID_PCM_S16LE, "mov", "dnxhd", "DNXHD", "yuv422p", 1920, 1080,
                       "pcm_s16le"},
        // ProRes takes no 4:2:0: its nearest 4:2:2 10-bit format.
        ConversionCase{"ProRes", AV_CODEC_ID_PRORES, AV_CODEC_ID_PCM_S24LE, "mov", "prores", "", "yuv422p10le", 64, 36,
                       "pcm_s24le"},
        ConversionCase{"H264", AV_CODEC_ID_H264, AV_CODEC_ID_AAC, "mp4", "h264", "", "yuv420p", 64, 36, "aac"},
        // The extension's container wins over FFmpeg's raw H.264 muxer of the codec's name.
        ConversionCase{"H264InMov", AV_CODEC_ID_H264, AV_CODEC_ID_PCM_S16LE, "mov", "h264", "", "yuv420p", 64, 36,
                       "pcm_s16le"}),
    [](const auto& info) { return std::string(info.param.label); });

// No handler is passed, so the false result and the unchanged folder are the whole evidence. The
// audio codec is left out as well.
TEST(ExternalMediaConverter, ConversionStopsAtTheFirstStreamWithoutAnOutputCodec) {
    ScratchFolder folder;
    const auto source = writeMovie(folder, "source.mov", {16});
    // FFmpeg names no container for ProRes in an unknown extension: no output, nothing written.
    EXPECT_FALSE(AVCExternalMediaConverter::asynchronuslyConvertMediaFile(
        source, conversionOptions(AV_CODEC_ID_PRORES, AV_CODEC_ID_NONE, folder.path(), "out", "xyz"), nullptr, {}));
    // Listing the folder catches a leftover under any name, not just "out.xyz".
    EXPECT_EQ(folder.entries(), std::vector<std::string>{"source.mov"});
}

// ---- Audio extraction ----------------------------------------------------------------

struct ExtractedFile {
    std::filesystem::path path;
    // Taken from the file's name. The two-stream test expects 1 and 2 here, where ffmpeg's audio
    // indexes are 0 and 1.
    int stream;
};

// Runs the extraction and returns the reported files in stream order. The handler writes to locals
// by reference, which holds only because it runs before the call returns; `called` checks that. It
// also expects no error, so the tests with cancelled, silent or damaged sources check this too
// when they ask for an empty list.
std::vector<ExtractedFile> extract(const std::filesystem::path& source, const std::filesystem::path& folder,
                                   const AVCExternalConversionControl& control = {}) {
    std::vector<ExtractedFile> extracted;
    bool called = false;
    AVCExternalMediaConverter::asynchronuslyExtractAndConvertToLPCMAudioChannelsInMediaFile(
        source, folder, nullptr, nullptr,
        [&](const std::vector<std::filesystem::path>& files, const auto& error) {
            called = true;
            EXPECT_FALSE(error.has_value());
            for (const auto& file : files) {
                const std::string name = file.filename();
                // AudioFile-<stream>-<seconds>.wav
                EXPECT_EQ(name.rfind("AudioFile-", 0), 0u) << name;
                EXPECT_EQ(file.extension(), ".wav");
                // "AudioFile-" is 10 characters long, so the number starts at index 10, and stoi
                // stops at the next dash: "AudioFile-2-1700.wav" gives 2.
                extracted.push_back({file, std::stoi(name.substr(10))});
            }
        },
        control);
    EXPECT_TRUE(called) << "the handler runs before the call returns";
    // The tests index the result by stream, so they do not depend on the order in which the files
    // were reported.
    std::sort(extracted.begin(), extracted.end(), [](const auto& a, const auto& b) { return a.stream < b.stream; });
    return extracted;
}

// Uses ffmpeg as the reference: the extracted file and the source stream are both decoded to the
// same raw form and must match byte for byte.
TEST(ExternalMediaConverter, ExtractsEveryAudioStreamAtItsOwnSampleSizeWithFfmpegsSamples) {
    ScratchFolder folder;
    std::filesystem::create_directory(folder / "out");
    // 16-bit first, 24-bit second: the second keeps its 24 bits.
    const auto source = writeMovie(folder, "two.mov", {16, 24});
    const auto extracted = extract(source, folder / "out");
    ASSERT_EQ(extracted.size(), 2u);
    const char* codecs[] = {"pcm_s16le", "pcm_s24le"};
    for (int i = 0; i < 2; ++i) {
        EXPECT_EQ(extracted[i].stream, i + 1);
        const auto probed = probe(extracted[i].path);
        ASSERT_TRUE(probed.has_value());
        const auto* audio = streamOfType(*probed, "audio");
        ASSERT_NE(audio, nullptr);
        EXPECT_EQ((*audio)["codec_name"], codecs[i]);
        EXPECT_EQ((*audio)["channels"], 2);
        // 32-bit integers hold 16-bit and 24-bit samples without loss, so one raw form serves both
        // streams and a lost low byte would show.
        const auto ours = ffmpegDecodedSamples(extracted[i].path, 0, "s32le");
        const auto theirs = ffmpegDecodedSamples(source, i, "s32le");
        ASSERT_TRUE(ours && theirs);
        EXPECT_EQ(ours->size(), theirs->size()) << "sample count of stream " << i + 1;
        // Compared inside EXPECT_TRUE, so a mismatch prints the stream's number and not both
        // blocks of raw samples.
        EXPECT_TRUE(*ours == *theirs) << "samples of stream " << i + 1;
    }
}

// AAC decodes to floating point, so the comparison is made in f32le, the form of the extracted
// file, and no rounding can hide a difference. Equal sizes also show that the start and end of the
// stream are cut just as ffmpeg cuts them.
TEST(ExternalMediaConverter, ExtractsDecodedAacAsFloatWithEverySample) {
    ScratchFolder folder;
    tm::Mp4Options options;
    options.video.frameCount = kFrames;
    const auto source = folder / "clip.mp4";
    ASSERT_TRUE(tm::writeMp4Movie(source, options).ok());
    std::filesystem::create_directory(folder / "out");
    const auto extracted = extract(source, folder / "out");
    ASSERT_EQ(extracted.size(), 1u);
    const auto probed = probe(extracted[0].path);
    ASSERT_TRUE(probed.has_value());
    EXPECT_EQ((*streamOfType(*probed, "audio"))["codec_name"], "pcm_f32le");
    const auto ours = ffmpegDecodedSamples(extracted[0].path, 0, "f32le");
    const auto theirs = ffmpegDecodedSamples(source, 0, "f32le");
    ASSERT_TRUE(ours && theirs);
    EXPECT_EQ(ours->size(), theirs->size());
    EXPECT_TRUE(*ours == *theirs);
}

TEST(ExternalMediaConverter, FileWithoutAudioLogsAndReportsNoFiles) {
    ScratchFolder folder;
    const auto source = writeMovie(folder, "silent.mov", {});
    std::filesystem::create_directory(folder / "out");
    outside::foundation::log::Capture capture;
    EXPECT_TRUE(extract(source, folder / "out").empty());
    // The missing audio shows in the log alone, as one error entry: extract has already checked
    // that the handler ran and was given no error.
    EXPECT_EQ(capture.count(outside::foundation::log::Level::error, "Error"), 1u);
    EXPECT_TRUE(std::filesystem::is_empty(folder / "out"));
}

// ---- Cancellation and damaged sources ------------------------------------------------

TEST(ExternalMediaConverter, CancellationMidwayLeavesNoOutputFile) {
    ScratchFolder folder;
    // 25 frames are a full second, which gives the progress room to pass 0.3 well before the end.
    const auto source = writeMovie(folder, "source.mov", {24}, 25);
    std::filesystem::create_directory(folder / "out");

    // The single-output road, stopped once a third of the source was read.
    auto converter = AVCExternalMediaConverter::externalMediaConverterForMediaFile(source);
    ASSERT_NE(converter, nullptr);
    // The conversion is taken step by step so that a control can be set: first the decoders, then
    // the output, then the control, and last the run itself.
    ASSERT_TRUE(converter->createDecodersForStreamsOfMediaTypes({AVMEDIA_TYPE_VIDEO, AVMEDIA_TYPE_AUDIO}));
    auto output = converter->mediaOutputMechanismsForConversionWithOptions(
        conversionOptions(AV_CODEC_ID_PRORES, AV_CODEC_ID_PCM_S24LE, folder / "out", "out", "mov"));
    ASSERT_NE(output, nullptr);
    // The file exists before any packet is converted, so the empty folder checked below proves
    // that it was removed, not that it was never made.
    EXPECT_TRUE(std::filesystem::exists(output->outputFile()));
    double seen = 0.0;
    bool stop = false;
    // The two callbacks work together through `stop`: the progress callback sets it once the
    // fraction passes 0.3, and the other one hands it to the converter when next asked. Both hold
    // locals by reference, so those must live until the conversion ends. The progress may stand
    // still but must not go back.
    converter->setConversionControl({[&] { return stop; },
                                     [&](double fraction) {
                                         EXPECT_GE(fraction, seen);
                                         seen = fraction;
                                         stop = fraction > 0.3;
                                     }});
    EXPECT_FALSE(converter->convertWithMediaOutput(output));
    EXPECT_EQ(converter->lastReadingEnd(), AVCExternalMediaConverter::ReadingEnd::Canceled);
    // Together these bounds show that the stop came from the progress callback and that reading
    // ended before the source did.
    EXPECT_GT(seen, 0.3);
    EXPECT_LT(seen, 1.0);
    EXPECT_TRUE(std::filesystem::is_empty(folder / "out"));

    // The extraction road, stopped after a few packets: no file, none reported.
    int polls = 0;
    // The first five polls answer false and the sixth answers true. The progress callback stays
    // empty, so the extraction has to run without one.
    EXPECT_TRUE(extract(source, folder / "out", {[&] { return ++polls > 5; }, {}}).empty());
    EXPECT_TRUE(std::filesystem::is_empty(folder / "out"));
}

void truncate(const std::filesystem::path& from, const std::filesystem::path& to, double share) {
    std::ifstream in(from, std::ios::binary);
    std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::ofstream out(to, std::ios::binary);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size() * share));
}

TEST(ExternalMediaConverter, TruncatedSourcesFailWithoutReportingAFile) {
    ScratchFolder folder;
    std::filesystem::create_directory(folder / "out");
    const auto movie = writeMovie(folder, "whole.mov", {24}, 25);
    // The index in front: the cut file opens and its packets end early.
    const auto faststart = folder / "faststart.mov";
    // "-c copy" repacks the streams without encoding them again, so the two movies differ in their
    // layout and not in their content.
    ASSERT_TRUE(runTool({"ffmpeg", "-nostdin", "-v", "error", "-i", "file:" + movie.string(), "-c", "copy", "-movflags",
                         "+faststart", "file:" + faststart.string()}));
    tm::WavOptions wav;
    wav.audio.bitDepth = 24;
    wav.audio.sampleCount = 48000;
    const auto wave = folder / "whole.wav";
    ASSERT_TRUE(tm::writeWaveFile(wave, wav).ok());

    // The shares run from half of the file to almost all of it. Cutting the WAV to 0.999 takes
    // away only about 48 of its 48000 samples, and even that must count as a failure.
    for (const auto& [whole, share] : std::vector<std::pair<std::filesystem::path, double>>{
             {movie, 0.5}, {faststart, 0.5}, {faststart, 0.93}, {wave, 0.5}, {wave, 0.999}}) {
        // All five cases fail on the same lines, so the trace tells which file and share was at
        // work.
        SCOPED_TRACE(whole.filename().string() + " cut to " + std::to_string(share));
        // The cut copy lies beside the output folder and not in it, so the emptiness checks see
        // nothing but output.
        const auto cut = folder / ("cut" + whole.extension().string());
        truncate(whole, cut, share);
        EXPECT_TRUE(extract(cut, folder / "out").empty());
        EXPECT_TRUE(std::filesystem::is_empty(folder / "out"));
        // The WAV has no pictures for a ProRes conversion, so only the movies take the
        // single-output road as well.
        if (whole.extension() == ".mov") {
            // Starts with a dummy entry: an empty list afterwards proves that the handler ran and
            // reported nothing, not that it was never called.
            std::vector<std::filesystem::path> reported{"unset"};
            EXPECT_FALSE(AVCExternalMediaConverter::asynchronuslyConvertMediaFile(
                cut, conversionOptions(AV_CODEC_ID_PRORES, AV_CODEC_ID_PCM_S24LE, folder / "out", "out", "mov"), nullptr,
                [&](const auto& files, const auto&) { reported = files; }));
            EXPECT_TRUE(reported.empty());
            EXPECT_TRUE(std::filesystem::is_empty(folder / "out"));
        }
        std::filesystem::remove(cut);
    }
    // The whole files convert: the checks above fail for the cut alone.
    EXPECT_EQ(extract(faststart, folder / "out").size(), 1u);
    // The successful extractions come last because they fill the folder whose emptiness the loop
    // checks.
    EXPECT_EQ(extract(wave, folder / "out").size(), 1u);
}

// ---- Output names --------------------------------------------------------------------

TEST(ExternalMediaFileOutput, NameTakesTheNextFreeNumber) {
    ScratchFolder folder;
    // The temporary stream closes at the end of the statement, so the name is taken on disk before
    // the output is made.
    std::ofstream(folder / "clip.mov") << "x";
    std::ofstream(folder / "clip-2.mov") << "x";
    // "clip.mov" and "clip-2.mov" are taken. The first number tried after the plain name is 2, so
    // the next free one is 3.
    auto output = AVCExternalMediaFileOutput::externalMediaFileOutputForVideoFormat(AV_CODEC_ID_PRORES, 0, folder.path(),
                                                                                    "clip", "mov");
    ASSERT_NE(output, nullptr);
    EXPECT_EQ(output->outputFile(), folder / "clip-3.mov");
    EXPECT_EQ(output->defaultVideoCodec(), AV_CODEC_ID_PRORES);
    // Stays NONE even though FFmpeg's mov muxer has a default audio codec of its own.
    EXPECT_EQ(output->defaultAudioCodec(), AV_CODEC_ID_NONE);
    EXPECT_STREQ(output->formatContext()->oformat->name, "mov");
}

// The output folder lies inside another scratch folder, so a name that climbs out with "../" would
// leave a file where the last check lists the entries.
TEST(ExternalMediaFileOutput, NamesCannotLeaveTheOutputFolderOrReplaceAFile) {
    ScratchFolder outer;
    std::filesystem::create_directory(outer / "out");
    const auto folder = outer / "out";
    // A link in the folder that leads out is a taken name, never followed.
    std::filesystem::create_symlink(outer / "victim.mov", folder / "link.mov");
    // Holds std::string and not char pointers, because one name contains a zero byte; built with
    // its length of 3, it keeps the byte and what follows.
    struct Case {
        std::string name, extension;
    };
    // Each row must give null: a name or extension with a separator, a dot name, an empty part or
    // a zero byte is refused, not repaired into a usable one.
    for (const Case& c : std::vector<Case>{{"../escape", "mov"},
                                           {"..", "mov"},
                                           {".", "mov"},
                                           {"", "mov"},
                                           {"sub/name", "mov"},
                                           {"/tmp/abs", "mov"},
                                           {"name", "mov/../../x"},
                                           {"name", ""},
                                           {std::string("a\0b", 3), "mov"}}) {
        SCOPED_TRACE(c.name + " . " + c.extension);
        EXPECT_EQ(AVCExternalMediaFileOutput::externalMediaFileOutputForVideoFormat(AV_CODEC_ID_PRORES, 0, folder, c.name,
                                                                                  c.extension),
                  nullptr);
    }
    // The link points to a file that does not exist. A check that follows links would take the
    // name as free, and opening it would create victim.mov outside the folder; counting the link
    // itself as taken leads to "link-2.mov".
    auto linked = AVCExternalMediaFileOutput::externalMediaFileOutputForVideoFormat(AV_CODEC_ID_PRORES, 0, folder,
                                                                                  "link", "mov");
    ASSERT_NE(linked, nullptr);
    EXPECT_EQ(linked->outputFile(), folder / "link-2.mov");
    linked->discardOutput();
    EXPECT_FALSE(std::filesystem::exists(outer / "victim.mov"));
    // Lists the whole outer folder, so a stray file under any other name would show too.
    EXPECT_EQ(outer.entries(), std::vector<std::string>{"out"});

}

}  // namespace
