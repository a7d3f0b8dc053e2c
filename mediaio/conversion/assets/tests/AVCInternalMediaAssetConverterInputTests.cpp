/*
 * Tests the two converter inputs against small movies generated on the spot, and checks what the
 * inputs report, read or write, largely against what ffprobe sees in the same files. Fixtures
 * write a movie into a temporary folder and open one input on it; table-driven tests cover the
 * pure decisions about audio and pixel formats. The AVFoundation input is first configured, then
 * opened, and only then are samples pulled from its reader's outputs. The pipeline input is built
 * from an asset and that asset's pipeline, and holds no track pipelines until it is configured
 * with a converter.
 */
#include <atomic>
#include <chrono>
#include <filesystem>
#include <future>
#include <mutex>
#include <string>

#include <gtest/gtest.h>

#include "conversion/assets/AVCInternalAVMediaAssetConverterInput.hpp"
#include "conversion/assets/AVCInternalNonAVMediaAssetConverterInput.hpp"
#include "conversion/transcode/tests/ConversionTestTools.hpp"
#include "mediorb/testmedia/MediaGenerator.hpp"
#include "outside/Crossconst/OptionKeys.hpp"
#include "outside/QuillonAVMediaFoundation/AVMPixelFormat.hpp"
#include "outside/QuillonFFmpegToolbox/FFMAssetFileIOPipeline.hpp"
#include "testsupport/FFprobe.hpp"
#include "testsupport/Files.hpp"

namespace mediorb {
namespace {

using conversion_tests::TempFolder;
namespace tm = testmedia;
namespace av = outside::AVFoundation;
namespace avm = outside::QuillonAVMediaFoundation;
namespace ffm = outside::QuillonFFmpegToolbox;
using AVInput = AVCInternalAVMediaAssetConverterInput;
using PipelineInput = AVCInternalNonAVMediaAssetConverterInput;

constexpr auto fourcc = avm::makeFourCharCode;

// With -count_frames ffprobe decodes the streams and fills in nb_read_frames, which the reading
// test compares with the pictures it got. A failed probe and a result without "streams" both give
// an empty array, so callers check the count before they index.
nlohmann::json probeStreams(const std::filesystem::path& file) {
    auto probe = testsupport::ffprobeJson(file, {"-count_frames", "-show_streams"});
    return probe ? probe->value("streams", nlohmann::json::array()) : nlohmann::json::array();
}

// Keeps ffprobe's stream order, so element 0 is the first stream of that type in the file. A
// stream without a codec_type is skipped instead of throwing.
std::vector<nlohmann::json> probeStreamsOfType(const std::filesystem::path& file, const std::string& type) {
    std::vector<nlohmann::json> found;
    for (const auto& stream : probeStreams(file))
        if (stream.value("codec_type", "") == type) found.push_back(stream);
    return found;
}

// Each entry of channels becomes one audio track with that many channels: {2, 1} gives a stereo
// track and then a mono one, and {} gives a movie without sound.
std::filesystem::path writeMovie(const TempFolder& folder, const std::string& name, std::vector<int> channels,
                                 int frames = 10) {
    tm::QuickTimeOptions movie;
    movie.video.frameCount = frames;
    // Drops whatever audio the options start with, so that the channel list alone decides the
    // tracks.
    movie.audio.clear();
    for (int count : channels) {
        tm::AudioOptions audio;
        audio.channels = count;
        movie.audio.push_back(audio);
    }
    const auto path = folder / name;
    auto written = tm::writeQuickTimeMovie(path, movie);
    // EXPECT and not ASSERT, because ASSERT needs a function that returns void. The path is
    // therefore returned even after a failed write. The error is only looked at on failure, since
    // gtest evaluates the streamed message only then.
    EXPECT_TRUE(written.ok()) << written.error().message();
    return path;
}

// --- Audio questions of the AVFoundation input ---

std::shared_ptr<HDFDecoderAudioInput> audioInput(std::uint32_t formatID, std::uint64_t channels) {
    // Describes a track by hand, so formats and channel counts can be tried without a file for
    // each. The same code goes into the format ID and the media subtype, so both fields tell the
    // same story.
    HDFAVTrackDescription track;
    track.isAudio = true;
    track.hasStreamDescription = true;
    track.audioFormatID = formatID;
    track.mediaSubtype = formatID;
    track.channelsPerFrame = channels;
    return std::make_shared<HDFDecoderAudioInput>(&track, nullptr);
}

// Gives each test its own folder, stereo movie and open input. Members are destroyed in reverse
// order, so input_ goes before the folder that holds its file.
class AVInputOverMovie : public ::testing::Test {
protected:
    void SetUp() override {
        movie_ = writeMovie(folder_, "clip.mov", {2});
        std::optional<outside::foundation::Error> error;
        input_ = AVInput::internalAVMediaAssetConverterForFileAtURL(movie_, nullptr, std::nullopt, &error);
        // A fatal failure in SetUp keeps gtest from running the test body, so the tests may use
        // input_ without checking it for null.
        ASSERT_TRUE(input_) << (error ? error->message() : "");
    }
    TempFolder folder_;
    std::filesystem::path movie_;
    std::shared_ptr<AVInput> input_;
};

TEST_F(AVInputOverMovie, AnswersWhetherItsAudioNeedsAUniversalForm) {
    // The three flags are the expected answers to: is there decodable audio, must it be converted,
    // and can it be converted.
    struct Case {
        const char* name;
        std::vector<std::shared_ptr<HDFDecoderInput>> inputs;
        bool has, needs, can;
    };
    const std::uint32_t lpcm = fourcc('l', 'p', 'c', 'm'), ima4 = fourcc('i', 'm', 'a', '4');
    // Only the stereo PCM row has audio that can stay as it is. Stereo IMA4 must be converted and
    // can be; three or six channels must be converted and cannot. One bad track decides for the
    // whole list: stereo followed by six channels answers like six channels alone. Without audio
    // nothing needs converting, and the last answer is still true.
    const Case cases[] = {
        {"six-channel PCM", {audioInput(lpcm, 6)}, true, true, false},
        {"stereo IMA4", {audioInput(ima4, 2)}, true, true, true},
        {"stereo PCM", {audioInput(lpcm, 2)}, true, false, true},
        {"three channels", {audioInput(lpcm, 3)}, true, true, false},
        {"stereo then six", {audioInput(lpcm, 2), audioInput(lpcm, 6)}, true, true, false},
        {"video only", {std::make_shared<HDFDecoderVideoInput>(nullptr, nullptr)}, false, false, true},
        {"nothing", {}, false, false, true},
    };
    for (const auto& c : cases) {
        // Adds the row's name to any failure inside this pass, since the line number is the same
        // for all rows.
        SCOPED_TRACE(c.name);
        EXPECT_EQ(input_->mediaFileHasDecodableAudioTracks(movie_, c.inputs), c.has);
        EXPECT_EQ(input_->mediaFileAudioNeedsToBeConvertedToAUniversalFormat(movie_, c.inputs), c.needs);
        EXPECT_EQ(input_->canConvertMediaFileAudioToAUsableUniversalFormat(movie_, c.inputs), c.can);
    }
}

TEST(AVInputAudio, ASixChannelFileNeedsAUniversalFormItCannotHave) {
    TempFolder folder;
    const auto movie = writeMovie(folder, "six.mov", {6});
    auto input = AVInput::internalAVMediaAssetConverterForFileAtURL(movie, nullptr, std::nullopt, nullptr);
    ASSERT_TRUE(input);
    // Here the decoder inputs come from a real file, so this also checks that reading a movie
    // yields the channel count which the table above sets by hand.
    const auto inputs = HDFDecoderInput::decoderInputsFromMultiMediaFileAtURL(movie);
    EXPECT_TRUE(input->mediaFileHasDecodableAudioTracks(movie, inputs));
    EXPECT_TRUE(input->mediaFileAudioNeedsToBeConvertedToAUniversalFormat(movie, inputs));
    EXPECT_FALSE(input->canConvertMediaFileAudioToAUsableUniversalFormat(movie, inputs));
}

// The universal audio file holds the source's first audio stream as 32-bit integers; it is
// always "addAudioOut/AudioOut.wav", and an older one never survives a failed conversion.
TEST_F(AVInputOverMovie, WritesItsUniversalAudioFile) {
    const auto expected = folder_ / "work" / "addAudioOut" / "AudioOut.wav";
    const auto urls = input_->universialAudioURLsForMediaFile(movie_, folder_ / "work", 32);
    ASSERT_EQ(urls, std::vector<std::filesystem::path>{expected});
    const auto audio = probeStreamsOfType(expected, "audio");
    ASSERT_EQ(audio.size(), 1u);
    EXPECT_EQ(audio[0].value("codec_name", ""), "pcm_s32le");
    EXPECT_EQ(audio[0].value("channels", 0), 2);
    const auto source = probeStreamsOfType(movie_, "audio");
    ASSERT_EQ(source.size(), 1u);
    // The two defaults differ on purpose: if ffprobe reported no duration for either file, 0 and
    // -1 would not match and the test would fail.
    EXPECT_EQ(audio[0].value("duration_ts", std::int64_t{0}), source[0].value("duration_ts", std::int64_t{-1}));

    // A source without audio: the same URL, and no file of an earlier source behind it.
    const auto silent = writeMovie(folder_, "silent.mov", {});
    // The work folder is the one just used, so AudioOut.wav exists when this call starts. The
    // returned URL is thus no proof that a file was written; a caller has to look for the file
    // itself.
    EXPECT_EQ(input_->universialAudioURLsForMediaFile(silent, folder_ / "work", 32),
              std::vector<std::filesystem::path>{expected});
    EXPECT_FALSE(std::filesystem::exists(expected));
}

// --- Reading pixel formats of the AVFoundation input ---

TEST(AVInputPixelFormats, ReaderAndOverlayFormatsFollowTheConvertedFormat) {
    struct Case {
        const char* name;
        std::uint32_t converted, read, overlay;
    };
    // The first five formats are all read as 2vuy, while v210, v216 and y416 are read as
    // themselves. Overlays follow another grouping: 420v, 420f and y416 keep their own format,
    // yuvs, yuvf and 2vuy go to 32ARGB, and v210 and v216 go to b64a. So yuvs is read as 2vuy but
    // overlaid in 32ARGB.
    const Case cases[] = {
        {"420v", fourcc('4', '2', '0', 'v'), fourcc('2', 'v', 'u', 'y'), fourcc('4', '2', '0', 'v')},
        {"420f", fourcc('4', '2', '0', 'f'), fourcc('2', 'v', 'u', 'y'), fourcc('4', '2', '0', 'f')},
        {"yuvs", fourcc('y', 'u', 'v', 's'), fourcc('2', 'v', 'u', 'y'), avm::kAVMPixelFormat32ARGB},
        {"yuvf", fourcc('y', 'u', 'v', 'f'), fourcc('2', 'v', 'u', 'y'), avm::kAVMPixelFormat32ARGB},
        {"2vuy", fourcc('2', 'v', 'u', 'y'), fourcc('2', 'v', 'u', 'y'), avm::kAVMPixelFormat32ARGB},
        {"v210", fourcc('v', '2', '1', '0'), fourcc('v', '2', '1', '0'), fourcc('b', '6', '4', 'a')},
        {"v216", fourcc('v', '2', '1', '6'), fourcc('v', '2', '1', '6'), fourcc('b', '6', '4', 'a')},
        {"y416", fourcc('y', '4', '1', '6'), fourcc('y', '4', '1', '6'), fourcc('y', '4', '1', '6')},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto options = AVInput::videoReaderOptionsForConvertedPixelFormat(c.converted);
        EXPECT_EQ(options.unsignedValue(av::kCVPixelBufferPixelFormatTypeKey), c.read);
        // Must be an ASSERT because the next line dereferences the pointer. The dictionary has to
        // be present yet empty: in Core Video an empty one asks for IOSurface-backed buffers with
        // default properties, while a missing key does not ask for them.
        ASSERT_NE(options.dictionaryValue(av::kCVPixelBufferIOSurfacePropertiesKey), nullptr);
        EXPECT_TRUE(options.dictionaryValue(av::kCVPixelBufferIOSurfacePropertiesKey)->empty());
        EXPECT_EQ(AVInput::overlayCompliantPixelFormatForInputPixelFormat(c.converted), c.overlay);
    }
}

// 16-bit 4:4:4:4 output from ProRes 422 or H.264 sources is read as 8-bit 4:2:2 and the
// frames are cleaned; other sources and other formats are read as they are.
TEST(AVInputPixelFormats, Y416FromProResAndH264IsCleaned) {
    TempFolder folder;
    // Two frames are enough, as only the track's format and dimensions are examined, not its
    // pictures.
    const auto prores = writeMovie(folder, "prores.mov", {2}, 2);
    tm::QuickTimeOptions mjpegMovie;
    mjpegMovie.codec = tm::QuickTimeVideoCodec::MJPEG;
    mjpegMovie.video.frameCount = 2;
    ASSERT_TRUE(tm::writeQuickTimeMovie(folder / "mjpeg.mov", mjpegMovie).ok());
    tm::Mp4Options mp4;
    mp4.video.frameCount = 2;
    ASSERT_TRUE(tm::writeMp4Movie(folder / "h264.mp4", mp4).ok());

    struct Case {
        const char* name;
        std::filesystem::path file;
        std::uint32_t converted;
        bool cleaned;
    };
    // Cleaning needs both a matching source and y416 output. The MJPEG row changes only the source
    // and the last row only the output, and each turns the answer to false.
    const Case cases[] = {
        {"ProRes 422 to y416", prores, fourcc('y', '4', '1', '6'), true},
        {"H.264 to y416", folder / "h264.mp4", fourcc('y', '4', '1', '6'), true},
        {"MJPEG to y416", folder / "mjpeg.mov", fourcc('y', '4', '1', '6'), false},
        {"ProRes 422 to 2vuy", prores, fourcc('2', 'v', 'u', 'y'), false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto asset = av::AVURLAsset::URLAssetWithURL(c.file);
        ASSERT_TRUE(asset);
        const auto tracks = asset->tracksWithMediaType(av::AVMediaTypeVideo);
        ASSERT_EQ(tracks.size(), 1u);
        EXPECT_EQ(AVInput::videoTrackNeedsToBeCleanedForConvertedPixelFormat(tracks[0], c.converted), c.cleaned);
        const auto size = AVInput::sizeDimensionsOfVideoTrack(tracks[0]);
        // No picture size is set for any of the three movies, so 64 by 36 is what the generator
        // produces by default. A new default there means new numbers here.
        EXPECT_EQ(size.width, 64);
        EXPECT_EQ(size.height, 36);
    }
    // A null track gives false even for y416, the one output format in the table that can call for
    // cleaning.
    EXPECT_FALSE(AVInput::videoTrackNeedsToBeCleanedForConvertedPixelFormat(nullptr, fourcc('y', '4', '1', '6')));
}

// --- Reading through the AVFoundation input ---

std::optional<outside::foundation::Error> configure(AVCInternalMediaAssetConverterInput& input,
                                                    const avm::AVMOptions& options) {
    // The handler may be called only once, because a second set_value on the same promise throws.
    std::promise<std::optional<outside::foundation::Error>> done;
    auto result = done.get_future();
    input.asynchronuslyConfigureInputTracks({}, options, [&done](const auto& error) { done.set_value(error); });
    // Without the limit, a handler that is never called would hang the whole test run; after 60
    // seconds it becomes an ordinary error that fails the expectation.
    if (result.wait_for(std::chrono::seconds(60)) != std::future_status::ready)
        return outside::foundation::Error::make("test", 0, "the handler was not called");
    return result.get();
}

TEST_F(AVInputOverMovie, ReadsWhatFFprobeSeesThroughItsConfiguredOutputs) {
    // Maps each media type to the output settings for its tracks: video as 2vuy pictures, audio as
    // linear PCM.
    avm::AVMOptions trackTypes;
    trackTypes.set(std::string(av::AVMediaTypeVideo),
                   avm::AVMOptions{{av::kCVPixelBufferPixelFormatTypeKey, static_cast<std::uint64_t>(fourcc('2', 'v', 'u', 'y'))}});
    trackTypes.set(std::string(av::AVMediaTypeAudio),
                   avm::AVMOptions{{av::AVFormatIDKey, static_cast<std::uint64_t>(av::kAudioFormatLinearPCM)}});
    EXPECT_FALSE(configure(*input_, avm::AVMOptions{{AVInput::kTrackTypesKey, trackTypes}}));
    const auto reader = input_->inputURLAssetReader();
    // One output for the video track and one for the single stereo track. The outputs come from
    // the configuration, so they are counted before reading is opened.
    ASSERT_EQ(reader->outputs().size(), 2u);
    ASSERT_TRUE(input_->openAllReadMechanisms());

    const auto video = probeStreamsOfType(movie_, "video");
    const auto audio = probeStreamsOfType(movie_, "audio");
    ASSERT_EQ(video.size(), 1u);
    ASSERT_EQ(audio.size(), 1u);
    for (const auto& output : reader->outputs()) {
        std::int64_t samples = 0, pictures = 0;
        // Starts below zero so that a first sample at time 0 passes the strictly-greater check.
        double lastStart = -1.0;
        // Reads until the output returns null, which marks its end. One audio buffer can hold many
        // samples, so the test sums numSamples() instead of counting buffers.
        while (auto sample = output->copyNextSampleBuffer()) {
            const double start = avm::AVMTimeGetSeconds(sample->timing().presentationTimeStamp);
            EXPECT_GT(start, lastStart);
            lastStart = start;
            samples += sample->numSamples();
            if (sample->imageBuffer()) {
                ++pictures;
                EXPECT_EQ(sample->imageBuffer()->pixelFormatType(), fourcc('2', 'v', 'u', 'y'));
            }
        }
        if (output->mediaType() == av::AVMediaTypeVideo) {
            // ffprobe writes nb_read_frames as a string in its JSON, hence the string default and
            // the conversion.
            EXPECT_EQ(pictures, std::stoll(video[0].value("nb_read_frames", std::string("0"))));
            // The movie has 10 frames at 25 per second starting at 0, so the last one starts at
            // 9/25 = 0.36 seconds.
            EXPECT_NEAR(lastStart, 9.0 / 25.0, 1e-6);
        } else {
            // duration_ts counts ticks of the stream's time base, and one tick is one sample here,
            // so it can be compared with the sample count directly.
            EXPECT_EQ(samples, audio[0].value("duration_ts", std::int64_t{-1}));
        }
    }
}

TEST(AVInputConfiguration, TrackTypesChooseTheTracksRead) {
    TempFolder folder;
    // One video and two audio tracks, three in all, so the expected output counts 2, 1, 3 and 0
    // tell the rows apart.
    const auto movie = writeMovie(folder, "clip.mov", {2, 1}, 3);
    struct Case {
        const char* name;
        std::optional<avm::AVMOptions> trackTypes;
        std::size_t outputs;
    };
    const Case cases[] = {
        {"sound only", avm::AVMOptions{{std::string(av::AVMediaTypeAudio), avm::AVMOptions{}}}, 2},
        {"video only", avm::AVMOptions{{std::string(av::AVMediaTypeVideo), avm::AVMOptions{}}}, 1},
        {"no track types: every track as stored", std::nullopt, 3},
        {"a type the file has not", avm::AVMOptions{{std::string(av::AVMediaTypeTimecode), avm::AVMOptions{}}}, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A new input for each row, so outputs set up for an earlier row cannot be counted.
        auto input = AVInput::internalAVMediaAssetConverterForFileAtURL(movie, nullptr, std::nullopt, nullptr);
        ASSERT_TRUE(input);
        avm::AVMOptions options;
        // Leaving the key out differs from naming a type with empty settings: without the key all
        // three tracks are read, with it only tracks of the named types. A type the file lacks
        // still configures without error and gives no outputs.
        if (c.trackTypes) options.set(AVInput::kTrackTypesKey, *c.trackTypes);
        EXPECT_FALSE(configure(*input, options));
        EXPECT_EQ(input->inputURLAssetReader()->outputs().size(), c.outputs);
    }
    // The base input configures nothing and says so.
    AVCInternalMediaAssetConverterInput base;
    EXPECT_TRUE(configure(base, {}));
}

TEST(AVInputCreation, FilesTheLayerCannotOpenGiveNoInput) {
    TempFolder folder;
    tm::MxfOptions mxf;
    ASSERT_TRUE(tm::writeMxfFile(folder / "clip.mxf", mxf).ok());
    const auto whole = writeMovie(folder, "whole.mov", {2}, 3);
    const auto bytes = testsupport::readBytes(whole);
    // A different container, plain text, a missing file, and the first half of a movie that was
    // valid when whole. Three of the four names end in .mov, so the extension alone must not get a
    // file accepted.
    const std::filesystem::path files[] = {folder / "clip.mxf", folder.write("notes.mov", "text"), folder / "absent.mov",
                                           folder.write("truncated.mov", std::span(bytes.data(), bytes.size() / 2))};
    for (const auto& file : files) {
        SCOPED_TRACE(file.filename().string());
        // Declared inside the loop so that an error left by one file cannot satisfy the check for
        // the next.
        std::optional<outside::foundation::Error> error;
        EXPECT_FALSE(AVInput::internalAVMediaAssetConverterForFileAtURL(file, nullptr, std::nullopt, &error));
        EXPECT_TRUE(error);
    }
}

// --- The pipeline input ---

class PipelineInputOverMovie : public ::testing::Test {
protected:
    void SetUp() override {
        // A stereo and a mono track make three channels in two streams, which lets the tests tell
        // a count per channel from a count per stream.
        movie_ = writeMovie(folder_, "clip.mov", {2, 1}, 5);
        auto asset = ffm::FFMAssetFileIOPipeline::assetForMediaFileAtURL(movie_);
        ASSERT_TRUE(asset);
        // The pipeline is made from the same asset that is passed with it, and the path given last
        // is the one inputURL() returns.
        input_ = PipelineInput::internalNonAVMediaAssetConverterForAVMAsset(
            asset, nullptr, ffm::FFMAssetFileIOPipeline::pipelineForAsset(asset), movie_);
        ASSERT_TRUE(input_);
    }
    TempFolder folder_;
    std::filesystem::path movie_;
    std::shared_ptr<PipelineInput> input_;
};

TEST_F(PipelineInputOverMovie, ListsTracksByAVFoundationMediaType) {
    EXPECT_EQ(input_->tracksOfMediaType(av::AVMediaTypeVideo).size(), 1u);
    EXPECT_EQ(input_->tracksOfMediaType(av::AVMediaTypeAudio).size(), 2u);
    EXPECT_TRUE(input_->tracksOfMediaType(av::AVMediaTypeTimecode).empty());
    // These hold even with an empty path and no decoder inputs. The AVFoundation input answers
    // false, false and true for an empty list, so the two kinds of input are not interchangeable
    // here.
    EXPECT_TRUE(input_->mediaFileHasDecodableAudioTracks({}, {}));
    EXPECT_TRUE(input_->mediaFileAudioNeedsToBeConvertedToAUniversalFormat({}, {}));
    EXPECT_TRUE(input_->canConvertMediaFileAudioToAUsableUniversalFormat({}, {}));
    // Nothing has been configured yet, so the optional list is unset, which is not the same as an
    // empty list, and opening for reading fails.
    EXPECT_FALSE(input_->inputTrackPipelines());
    EXPECT_FALSE(input_->openAllReadMechanisms());
    EXPECT_EQ(input_->inputURL(), movie_);

    EXPECT_EQ(PipelineInput::avmMediaTypeToAVMediaType(avm::kAVMMediaTypeAudio), av::AVMediaTypeAudio);
    EXPECT_EQ(PipelineInput::avmMediaTypeToAVMediaType(avm::kAVMMediaTypeVideo), av::AVMediaTypeVideo);
    EXPECT_EQ(PipelineInput::avmMediaTypeToAVMediaType(avm::kAVMMediaTypeTimecode), av::AVMediaTypeTimecode);
    // A number that matches none of the known types gives an empty result instead of a fallback
    // type.
    EXPECT_FALSE(PipelineInput::avmMediaTypeToAVMediaType(3));
    EXPECT_FALSE(PipelineInput::internalNonAVMediaAssetConverterForAVMAsset(nullptr, nullptr, nullptr, movie_));
}

// One mono float file per channel of every audio stream, each as long as its stream.
TEST_F(PipelineInputOverMovie, WritesOneUniversalFilePerChannel) {
    const auto source = probeStreamsOfType(movie_, "audio");
    ASSERT_EQ(source.size(), 2u);
    // Shared by both ways of writing the files, which must give the same result. ASSERT inside the
    // lambda leaves only the lambda, not the test.
    auto check = [&](const std::vector<std::filesystem::path>& files) {
        // Two channels from the first stream and one from the second make three files.
        ASSERT_EQ(files.size(), 3u);
        for (const auto& file : files) {
            SCOPED_TRACE(file.string());
            EXPECT_EQ(file.parent_path().parent_path(), folder_ / "work");
            // rfind with start position 0 can only match at the beginning, so a result of 0 means
            // the folder name starts with "Audio-". The layout is work/Audio-.../file.
            EXPECT_EQ(file.parent_path().filename().string().rfind("Audio-", 0), 0u);
            const auto audio = probeStreamsOfType(file, "audio");
            ASSERT_EQ(audio.size(), 1u);
            EXPECT_EQ(audio[0].value("channels", 0), 1);
            EXPECT_EQ(audio[0].value("codec_name", ""), "pcm_f32le");
            // Comparing with the first stream is enough for all three files, because the two audio
            // tracks differ only in channel count and are equally long.
            EXPECT_EQ(audio[0].value("duration_ts", std::int64_t{0}), source[0].value("duration_ts", std::int64_t{-1}));
        }
    };
    check(input_->universialAudioURLsForMediaFile(movie_, folder_ / "work", 32));

    // The second way in takes an already opened format context. The local variable owns it and has
    // to stay alive until the files are written.
    auto context = ffm::FFMFormatContext::openURL(movie_);
    ASSERT_TRUE(context);
    check(PipelineInput::universialAudioURLsForFormatContext((*context)->context(), folder_ / "work", 32));

    // A source the bridge cannot read gives no files.
    EXPECT_TRUE(input_->universialAudioURLsForMediaFile(folder_.write("notes.mov", "text"), folder_ / "work", 32).empty());
}

// A converter whose pipeline hook records the options it is given (the per-format
// converters override the same hook).
class RecordingConverter : public AVCMediaAssetConverter2 {
public:
    using AVCMediaAssetConverter2::AVCMediaAssetConverter2;
    AVMAssetTrackIOPipelineRef trackPipelineForAssetTrack(const AVMAssetTrackRef& track, const AVMOptions& options) const override {
        // The guard is held until the base call has returned, so calls run one at a time. The
        // mutex is not recursive: a base hook that called back into this one on the same thread
        // would deadlock.
        std::lock_guard lock(mutex_);
        givenOptions.push_back(options);
        return AVCMediaAssetConverter2::trackPipelineForAssetTrack(track, options);
    }
    // The hook is const in the base class, so the lock and the record must be mutable to be
    // changed from it.
    mutable std::mutex mutex_;
    mutable std::vector<AVMOptions> givenOptions;
};

// One track pipeline per video track, each built with the first video track's options and
// the options' scale factor; audio tracks get none.
TEST_F(PipelineInputOverMovie, BuildsTrackPipelinesForItsVideoTracks) {
    auto converter = std::make_shared<RecordingConverter>(movie_, std::nullopt, folder_.path());
    auto options = std::make_shared<AVCMediaConversionOptions>();
    options->setVideoConversionOptions(std::make_shared<AVCVideoConversionOptions>());
    // Set among the general options, not the video ones; the check at the end shows that the value
    // still reaches the pipeline hook.
    options->otherConversionOptions()->set(outside::Crossconst::kAVMScaleFactorKey, 2.0);
    converter->setConversionOptions(options);
    input_->setMediaAssetConverter(converter);

    auto tracks = input_->tracksOfMediaType(av::AVMediaTypeAudio);
    const auto video = input_->tracksOfMediaType(av::AVMediaTypeVideo);
    // Puts the video track between the two audio tracks, giving audio, video, audio. An input that
    // simply took the first track would then pick the wrong one.
    tracks.insert(tracks.begin() + 1, video.begin(), video.end());
    input_->configureInputFromTracks(tracks, converter);
    const auto pipelines = input_->inputTrackPipelines();
    ASSERT_TRUE(pipelines);
    ASSERT_EQ(pipelines->size(), 1u);
    EXPECT_EQ((*pipelines)[0]->assetTrack(), std::get<std::shared_ptr<avm::AVMAssetTrack>>(video[0]));
    // Three tracks went in but the hook ran once, so audio tracks are left out before the hook and
    // not turned down by it.
    ASSERT_EQ(converter->givenOptions.size(), 1u);
    EXPECT_EQ(converter->givenOptions[0].doubleValue(outside::Crossconst::kAVMScaleFactorKey), 2.0);

    // Without video tracks the input is configured with no pipelines.
    input_->configureInputFromTracks(input_->tracksOfMediaType(av::AVMediaTypeAudio), converter);
    // Configuring again replaces the earlier pipeline. The list is now set but empty, unlike the
    // unset one of an input that was never configured.
    ASSERT_TRUE(input_->inputTrackPipelines());
    EXPECT_TRUE(input_->inputTrackPipelines()->empty());
}

}  // namespace
}  // namespace mediorb
