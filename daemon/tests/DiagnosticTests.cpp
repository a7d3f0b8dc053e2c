// The developer routines over generated media: what those that write files write (checked
// with ffprobe), the essences the enumerations hand out, and that the log-only routines
// read damaged or foreign files without harm.

#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "framewell/AppDelegate.hpp"
#include "mediorb/testmedia/MediaGenerator.hpp"
#include "outside/QuillonAVMediaFoundation/AVMFoundationVideoMediaEssence.hpp"
#include "outside/QuillonFFmpegToolbox/FFMMediaEssence.hpp"
#include "relaywick/RCSInternalDistributedTask.hpp"
#include "testsupport/FFprobe.hpp"
#include "testsupport/TemporaryFolder.hpp"

extern "C" {
#include <libavcodec/avcodec.h>
}

namespace framewell {
namespace {

namespace fs = std::filesystem;
namespace avm = outside::QuillonAVMediaFoundation;
namespace ffm = outside::QuillonFFmpegToolbox;

// GoogleTest builds a new fixture object for each test, so every test starts with its own folder,
// its own daemon and the same four files under media. Tests that scan media or count what is in it
// rely on that starting content, so a file added in SetUp also reaches them.
class DiagnosticTest : public ::testing::Test {
protected:
    void SetUp() override {
        fs::create_directories(work_ / "media");
        mediorb::testmedia::QuickTimeOptions movie;
        movie.video.width = 96;
        movie.video.height = 64;
        movie.video.frameCount = 10;
        // A fatal assertion in SetUp makes GoogleTest skip the test body, so no test runs on a
        // movie that failed to generate.
        ASSERT_TRUE(mediorb::testmedia::writeQuickTimeMovie(work_ / "media" / "take.mov", movie).ok());
        for (const char* name : {"one.wav", "two.wav"}) {
            mediorb::testmedia::WavOptions wav;
            ASSERT_TRUE(mediorb::testmedia::writeWaveFile(work_ / "media" / name, wav).ok());
        }
        // Plain text under a .txt name serves as the unreadable input. It also lies in the way of
        // the routines that are given the whole media folder.
        work_.write("media/notes.txt", "not a movie");
    }
    fs::path media(const std::string& name) const { return work_ / "media" / name; }

    // (codec type, codec name, frames read) of every stream.
    struct Stream {
        std::string type, codec;
        std::int64_t frames = -1;
        int width = 0;
    };
    // An unreadable file gives an empty list instead of a failure, so callers assert the size
    // before they index. The frame count arrives as text and is parsed; a stream without one gets
    // -1. The tests that expect 10 frames depend on ffprobeJson's default arguments making ffprobe
    // count them.
    static std::vector<Stream> streamsOf(const fs::path& path) {
        std::vector<Stream> streams;
        const auto json = testsupport::ffprobeJson(path);
        if (!json) return streams;
        for (const auto& stream : (*json)["streams"])
            streams.push_back({stream.value("codec_type", ""), stream.value("codec_name", ""),
                               std::stoll(stream.value("nb_read_frames", std::string("-1"))), stream.value("width", 0)});
        return streams;
    }

    // The order of these two members matters: work_ is built before daemon_ and destroyed after
    // it, so the folder object outlives the daemon's shutdown.
    testsupport::TemporaryFolder work_{"diagnostics"};
    AppDelegate daemon_;
};

TEST_F(DiagnosticTest, ThePlatformReaderFeedsAProResMovieThroughThePixelBufferAdaptor) {
    const auto output = work_ / "prores.mov";
    daemon_.testProResPixelBufferAdapter(media("take.mov").string(), output.string());
    const auto streams = streamsOf(output);
    ASSERT_EQ(streams.size(), 1u);
    EXPECT_EQ(streams[0].codec, "prores");
    // Equal to the frameCount set in SetUp, so a frame dropped or repeated on the way shows here.
    EXPECT_EQ(streams[0].frames, 10);
}

TEST_F(DiagnosticTest, ThePlatformReaderFeedsAnFFmpegWrittenMP4) {
    const auto folder = work_ / "mp4";
    daemon_.avInputToFFmpegOutputTest(media("take.mov").string(), folder.string());
    const auto streams = streamsOf(folder / "testOutput.mp4");
    ASSERT_EQ(streams.size(), 2u);
    // The streams may come in either order. Whatever is not video must be AAC, so a second stream
    // of another kind fails on its codec.
    for (const auto& stream : streams) {
        if (stream.type == "video") {
            EXPECT_EQ(stream.codec, "mpeg4");
            // The source is 96 wide, so this also shows that the pictures were scaled.
            EXPECT_EQ(stream.width, 480);
            EXPECT_EQ(stream.frames, 10);
        } else {
            EXPECT_EQ(stream.codec, "aac");
        }
    }
    // The sound keeps its length (0.4 s, give or take an encoder frame).
    const auto sound = testsupport::ffprobeJson(folder / "testOutput.mp4", {"-select_streams", "a:0", "-show_streams"});
    ASSERT_TRUE(sound && !(*sound)["streams"].empty());
    // A missing duration reads as 0 and fails the comparison instead of throwing. An AAC frame of
    // 1024 samples lasts about 21 ms at 48000 Hz, so the tolerance covers about two of them.
    EXPECT_NEAR(std::stod((*sound)["streams"][0].value("duration", std::string("0"))), 0.4, 0.05);
}

TEST_F(DiagnosticTest, ResampledSoundIsRawStereo16BitAt44100) {
    const auto output = work_ / "resampled.raw";
    daemon_.testFFmpegAudioResample(media("take.mov").string(), output.string());
    // 0.4 s at 44100 Hz, 4 bytes a frame; each decoded frame rounds its count up.
    std::error_code ec;
    // With the error code, a missing output becomes a failed assertion, not an exception.
    const auto size = fs::file_size(output, ec);
    ASSERT_FALSE(ec);
    EXPECT_EQ(size % 4, 0u);
    // 0.4 * 44100 is 17640 frames, or 70560 bytes. The tolerance of 256 bytes allows 64 frames of
    // rounding either way.
    EXPECT_NEAR(static_cast<double>(size), 0.4 * 44100 * 4, 4 * 64);
    // The sound was also split into mono files beside the source.
    int extracted = 0;
    // SetUp put only one.wav and two.wav here, so any other .wav came from the routine.
    for (const auto& entry : fs::directory_iterator(work_ / "media"))
        if (entry.path().extension() == ".wav" && entry.path().filename() != "one.wav" && entry.path().filename() != "two.wav")
            ++extracted;
    EXPECT_GE(extracted, 1);
}

TEST_F(DiagnosticTest, TheEnumerationsHandOutTheirEssences) {
    // The checks sit inside the callbacks and would pass unseen if a callback never ran; the count
    // guards against that. An ASSERT in a lambda leaves only the lambda, so the count goes up
    // before the first one.
    int calls = 0;
    daemon_.enumerateAVFoundationVideoEssences([&](const AppDelegate::MediaEssencePtr& essence) {
        ++calls;
        const auto video = std::dynamic_pointer_cast<avm::AVMFoundationVideoMediaEssence>(essence);
        ASSERT_TRUE(video);
        EXPECT_EQ(video->dimensions().width, 480);
        EXPECT_EQ(video->dimensions().height, 270);
        EXPECT_EQ(video->videoCodec(), "avc1");
    });
    daemon_.enumerateFFVideoEssences([&](const AppDelegate::MediaEssencePtr& audio, const AppDelegate::MediaEssencePtr& video) {
        ++calls;
        const auto a = std::dynamic_pointer_cast<ffm::FFMAudioMediaEssence>(audio);
        const auto v = std::dynamic_pointer_cast<ffm::FFMVideoMediaEssence>(video);
        ASSERT_TRUE(a && v);
        EXPECT_EQ(a->codecId(), AV_CODEC_ID_MP2);
        EXPECT_EQ(v->codecId(), AV_CODEC_ID_MPEG2VIDEO);
    });
    EXPECT_EQ(calls, 2);
}

TEST_F(DiagnosticTest, TheAvidSetUpConvertsPicturesOfAnotherSizeBeforeTheEncoderSeesThem) {
    // A 96x64 source against a 1920x1080 encoder: handed over as they are, the pictures
    // would be read past their end.
    const auto output = work_ / "avid.mxf";
    daemon_.testAvid(media("take.mov").string(), output.string());
    EXPECT_TRUE(fs::is_regular_file(output));
}

TEST_F(DiagnosticTest, TheCombinedSoundFileIsSetUpAndClosedWithoutSamples) {
    // One input per source is added and finished; no samples are copied, so the movie
    // closes with no tracks.
    const auto output = work_ / "combined.mov";
    AppDelegate::testFFCombinedAudioFileForListOfAudioFiles({media("one.wav").string(), media("two.wav").string()},
                                                           output.string());
    const auto probed = testsupport::ffprobeJson(output, {"-show_format", "-show_streams"});
    ASSERT_TRUE(probed);
    // ffprobe names this container with a comma-separated list that includes mov and mp4, hence a
    // search and not an equality.
    EXPECT_NE((*probed)["format"].value("format_name", "").find("mov"), std::string::npos);
    EXPECT_TRUE((*probed)["streams"].empty());
    // A list with nothing readable writes nothing.
    AppDelegate::testFFCombinedAudioFileForListOfAudioFiles({media("notes.txt").string()}, (work_ / "none.mov").string());
    EXPECT_FALSE(fs::exists(work_ / "none.mov"));
}

TEST_F(DiagnosticTest, FourPostersAreMadeForEveryMovieOfTheTree) {
    fs::create_directories(work_ / "media" / "deeper");
    fs::copy_file(media("take.mov"), work_ / "media" / "deeper" / "again.mov");
    // Two movies, take.mov and the copy one level down, times four posters make 8. The copy shows
    // that subfolders are walked, and the sound and text files add nothing.
    EXPECT_EQ(daemon_.testMetadataAndImageProcessingSpeeds((work_ / "media").string(), (work_ / "images").string()), 8u);
    EXPECT_TRUE(fs::is_directory(work_ / "images"));
}

TEST_F(DiagnosticTest, TheUniversalConversionWritesAppleLosslessAndSmallH264IntoM4A) {
    // Three sound tracks: the routine leaves out tracks 1 and 9 of its clip, so sound remains.
    mediorb::testmedia::QuickTimeOptions movie;
    movie.video.width = 96;
    movie.video.height = 64;
    movie.video.frameCount = 10;
    // Repeats the first track's options until there are three. front() needs the default options
    // to hold at least one track.
    movie.audio.resize(3, movie.audio.front());
    ASSERT_TRUE(mediorb::testmedia::writeQuickTimeMovie(media("three-tracks.mov"), movie).ok());
    const auto output = work_ / "universal.m4a";
    daemon_.universalConversionTest({media("three-tracks.mov").string()}, (work_ / "out").string(),
                                    (work_ / "progress.txt").string(), output.string());
    // Both waits come before the probe, since the conversion may still be running when the call
    // above returns.
    daemon_.waitForIntakeTasks();
    daemon_.waitForQueuedReports();
    // Without -count_frames ffprobe leaves out nb_read_frames, which is checked below.
    const auto probe = testsupport::ffprobeJson(output, {"-show_streams", "-show_format", "-count_frames"});
    ASSERT_TRUE(probe) << output;
    EXPECT_NE((*probe)["format"]["format_name"].get<std::string>().find("mp4"), std::string::npos);
    int video = 0, audio = 0;
    for (const auto& stream : (*probe)["streams"]) {
        if (stream["codec_type"] == "video") {
            ++video;
            EXPECT_EQ(stream["codec_name"], "h264");
            // 96x64 is 3:2 and 480x270 is 16:9, so the output size does not follow the source's
            // shape.
            EXPECT_EQ(stream["width"], 480);
            EXPECT_EQ(stream["height"], 270);
            // ffprobe writes frame counts and sample rates as JSON strings but sizes and channels
            // as numbers. A JSON string never equals a number, so the quotes matter.
            EXPECT_EQ(stream["nb_read_frames"], "10");
        } else if (stream["codec_type"] == "audio") {
            ++audio;
            EXPECT_EQ(stream["codec_name"], "alac");
            EXPECT_EQ(stream["sample_rate"], "48000");
            EXPECT_EQ(stream["channels"], 1);
        }
    }
    EXPECT_EQ(video, 1);
    EXPECT_EQ(audio, 1);
}

// The first six calls have no expectations: they pass by returning without a crash or an
// exception.
TEST_F(DiagnosticTest, TheLogOnlyRoutinesReadForeignAndMissingFilesWithoutHarm) {
    daemon_.dpxTest((work_ / "media").string());
    daemon_.dpxTest((work_ / "missing").string());
    daemon_.testFFmpegReaderRewrite(media("take.mov").string());
    daemon_.testFFmpegReaderRewrite(media("notes.txt").string());
    daemon_.testREDGPUDecoding(media("notes.txt").string());
    daemon_.testPullReadingTime();
    // An output that is a folder is never replaced.
    fs::create_directories(work_ / "taken.mxf" / "inside");
    daemon_.testAvid(media("take.mov").string(), (work_ / "taken.mxf").string());
    // Looking for the inner folder also catches an output that was deleted and made again under
    // the same name.
    EXPECT_TRUE(fs::exists(work_ / "taken.mxf" / "inside"));
    // The channels of the sound go into the task's conversion folder.
    auto task = relaywick::RCSInternalDistributedMediaListConversionTask::distributedMediaListConversionTaskWithId(
        "blash", std::nullopt, {}, (work_ / "conversion").string(), relaywick::Json::object());
    fs::create_directories(work_ / "conversion");
    daemon_.blash(task, media("take.mov").string());
    int channels = 0;
    // The folder was empty before blash, so each regular file counted was put there by that call.
    for (const auto& entry : fs::directory_iterator(work_ / "conversion"))
        if (entry.is_regular_file()) ++channels;
    EXPECT_EQ(channels, 2);
}

}  // namespace
}  // namespace framewell
