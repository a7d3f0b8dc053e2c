/*
 * Checks the step that mixes the audio tracks of several files into one sound file. Small movies
 * are written first, combined through a serial queue, and the result is read back with ffprobe for
 * its streams and with ffmpeg for its samples, so that the expected values come from a decoder
 * outside the code under test. Further tests cover the extraction of audio with the ffmpeg tool
 * and the two ways in which a media converter reaches the combined file. Each test works in its
 * own temporary folder, since combining refuses to replace a file that is already there.
 */
#include "conversion/assets/AVCFinalAudioComposition.hpp"

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "conversion/assets/AVCInternalAVMediaAssetConverterInput.hpp"
#include "conversion/assets/AVCMediaAssetConverter2.hpp"
#include "conversion/options/OptionValueArchiving.hpp"
#include "conversion/transcode/tests/ConversionTestTools.hpp"
#include "mediorb/testmedia/MediaGenerator.hpp"
#include "outside/Crossconst/OptionKeys.hpp"
#include "outside/foundation/SerialQueue.hpp"
#include "testsupport/FFprobe.hpp"
#include "testsupport/Files.hpp"
#include "testsupport/ToolRunner.hpp"

namespace mediorb {
namespace {

using conversion_tests::TempFolder;
namespace tm = testmedia;
namespace avm = outside::QuillonAVMediaFoundation;
using Composition = AVCFinalAudioComposition;

// A sound-only movie with PCM tracks of the given lengths (samples at 48 kHz).
std::filesystem::path soundMovie(const TempFolder& folder, const std::string& name, std::vector<std::int64_t> samples,
                                 int channels = 2) {
    tm::QuickTimeOptions movie;
    movie.withVideo = false;
    // Clearing first makes the number of tracks equal the number of lengths given, whatever tracks
    // the default options hold.
    movie.audio.clear();
    for (auto count : samples) {
        tm::AudioOptions audio;
        audio.channels = channels;
        audio.sampleCount = count;
        movie.audio.push_back(audio);
    }
    const auto path = folder / name;
    auto written = tm::writeQuickTimeMovie(path, movie);
    // EXPECT is used because the ASSERT macros return without a value and so cannot stand in a
    // function that returns a path. After a failure the path still comes back, and the test then
    // fails where it uses the movie.
    EXPECT_TRUE(written.ok()) << written.error().message();
    return path;
}

// Returns the ffprobe entries of the audio streams in file order. A file that cannot be probed
// gives an empty list, so callers check the size before they index.
std::vector<nlohmann::json> audioStreams(const std::filesystem::path& file) {
    std::vector<nlohmann::json> found;
    if (auto probe = testsupport::ffprobeJson(file, {"-show_streams"}))
        for (const auto& stream : probe->value("streams", nlohmann::json::array()))
            if (stream.value("codec_type", "") == "audio") found.push_back(stream);
    return found;
}

// The file's audio decoded by ffmpeg to interleaved 32-bit float stereo at 48 kHz.
std::vector<float> decodedByFFmpeg(const std::vector<std::filesystem::path>& files, const std::vector<std::string>& mapping = {}) {
    // Without -nostdin ffmpeg may read from the terminal or from the test runner's input. The
    // error level keeps its messages down to real failures.
    std::vector<std::string> arguments{"ffmpeg", "-nostdin", "-v", "error"};
    for (const auto& file : files) {
        arguments.push_back("-i");
        // The file: prefix keeps ffmpeg from reading a path with a colon in it as a protocol name.
        arguments.push_back("file:" + file.string());
    }
    // The mapping follows the inputs, so ffmpeg applies it to the output. With -ss and -t this
    // means that the sound is decoded from its start and cut afterwards, which gives an exact
    // first sample.
    arguments.insert(arguments.end(), mapping.begin(), mapping.end());
    for (const auto* part : {"-f", "f32le", "-ac", "2", "-ar", "48000", "-"}) arguments.push_back(part);
    const auto result = testsupport::runTool(arguments);
    EXPECT_TRUE(result.succeeded()) << result.describe();
    // Two floats make one stereo frame, so 4800 samples of a track come back as 9600 values. The
    // division drops a last incomplete float, and the copy below then stays inside both buffers.
    std::vector<float> samples(result.standardOutput.size() / sizeof(float));
    std::memcpy(samples.data(), result.standardOutput.data(), samples.size() * sizeof(float));
    return samples;
}

// The absolute path of the ffmpeg tool on PATH, or empty.
std::filesystem::path ffmpegOnPath() {
    const char* path = std::getenv("PATH");
    // getenv gives null for an unset variable, and a string must not be built from null.
    std::string folders = path ? path : "";
    // Walks the entries between the colons. For "/usr/bin:/bin", 13 characters long, it looks at
    // positions 0 to 8 and then 9 to 13, and the next start of 14 ends the loop. With an empty
    // PATH the body runs once, on the relative path "ffmpeg", which is passed over.
    for (std::size_t start = 0; start <= folders.size();) {
        const auto end = std::min(folders.find(':', start), folders.size());
        const std::filesystem::path candidate = std::filesystem::path(folders.substr(start, end - start)) / "ffmpeg";
        std::error_code error;
        // Relative and empty PATH entries are skipped because the extraction takes an absolute
        // tool path only. The error_code overload reports an unreadable folder as "not a file"
        // instead of throwing.
        if (candidate.is_absolute() && std::filesystem::is_regular_file(candidate, error)) return candidate;
        start = end + 1;
    }
    return {};
}

// Combines under the base name "final" on a queue of its own. With no extension given the tests
// find the result as final.wav, so a second call on the same folder meets the first call's file
// and fails.
Composition::Result combine(const std::vector<std::filesystem::path>& files, const TempFolder& folder,
                            const AVCMediaConversionOptionsPtr& options = nullptr,
                            std::optional<std::string> extension = std::nullopt) {
    outside::foundation::SerialQueue queue("audio task queue");
    return Composition::combineAudioFileURLs(files, folder.path(), "final", extension, options, queue);
}

// Every audio track of every file is mixed into one track as long as the longest, and the
// samples are the sum of the tracks' samples.
TEST(FinalAudioComposition, MixesEveryTrackOfEveryFileIntoOne) {
    // The six tracks have different lengths, the longest being 9600 samples, so the test shows
    // both that the mix runs to the end of the longest and that a track which ends early adds
    // silence from there on.
    TempFolder folder;
    const auto a = soundMovie(folder, "a.mov", {9600, 4800});
    const auto b = soundMovie(folder, "b.mov", {7200, 2400});
    const auto c = soundMovie(folder, "c.mov", {4800, 4800});
    const auto result = combine({a, b, c}, folder);
    ASSERT_FALSE(result.error) << result.error->message();
    ASSERT_TRUE(result.url);
    EXPECT_EQ(*result.url, folder / "final.wav");
    const auto streams = audioStreams(*result.url);
    ASSERT_EQ(streams.size(), 1u);
    EXPECT_EQ(streams[0].value("duration_ts", std::int64_t{0}), 9600);
    EXPECT_EQ(streams[0].value("channels", 0), 2);

    // The oracle: every track decoded by ffmpeg on its own, summed here.
    std::vector<float> expected(static_cast<std::size_t>(9600) * 2, 0.0f);
    // Each pass decodes one track of one file by its stream number. Six passes in all build the
    // sum.
    for (const auto& file : {a, b, c})
        for (const auto* track : {"0:a:0", "0:a:1"}) {
            const auto samples = decodedByFFmpeg({file}, {"-map", track});
            // Shorter tracks add to the beginning of the buffer only. A 2400-sample track touches
            // the first 4800 of the 19200 values.
            for (std::size_t i = 0; i < samples.size() && i < expected.size(); ++i) expected[i] += samples[i];
        }
    const auto ours = decodedByFFmpeg({*result.url});
    // The sizes must agree before the loop below, which indexes both buffers by the length of
    // ours.
    ASSERT_EQ(ours.size(), expected.size());
    double worst = 0.0;
    // The sum is limited to the range from -1 to 1 before the comparison because six tracks added
    // together can pass full scale, which integer samples cannot hold.
    for (std::size_t i = 0; i < ours.size(); ++i)
        worst = std::max(worst, std::abs(static_cast<double>(ours[i]) - std::clamp(static_cast<double>(expected[i]), -1.0, 1.0)));
    // Two steps of a 16-bit sample, about 0.00006, leave room for rounding but not for a missing
    // or shifted track.
    EXPECT_LT(worst, 2.0 / 32768.0);
}

// One file alone comes out as it went in: the same samples, the same format.
TEST(FinalAudioComposition, OneTrackPassesUnchanged) {
    TempFolder folder;
    const auto a = soundMovie(folder, "a.mov", {4800});
    const auto result = combine({a}, folder);
    ASSERT_FALSE(result.error) << result.error->message();
    const auto streams = audioStreams(*result.url);
    ASSERT_EQ(streams.size(), 1u);
    EXPECT_EQ(streams[0].value("codec_name", ""), "pcm_s16le");
    // The floats are compared for exact equality. That is possible because a single track goes
    // through no mixing, and both sides are decoded by the same command.
    EXPECT_EQ(decodedByFFmpeg({*result.url}), decodedByFFmpeg({a}));

    // The track's own file type and settings, as the combining step derives them.
    auto asset = outside::AVFoundation::AVURLAsset::URLAssetWithURL(a);
    ASSERT_TRUE(asset);
    std::optional<outside::AVFoundation::AVFileType> type;
    std::optional<avm::AVMOptions> settings;
    // The derived values arrive through a callback and are checked right after the call, so it has
    // to run before the call returns.
    Composition::formatTypeAndSettingsForTrack(asset->tracks().front(), [&](auto t, auto s) {
        type = t;
        settings = s;
    });
    EXPECT_EQ(type, outside::AVFoundation::AVFileTypeWAVE);
    ASSERT_TRUE(settings);
    EXPECT_EQ(settings->unsignedValue(outside::AVFoundation::AVLinearPCMBitDepthKey), 16u);
    // A null track must still call back, with both values empty. The variables hold the results of
    // the call above, so a callback left out would show as a failure here.
    Composition::formatTypeAndSettingsForTrack(nullptr, [&](auto t, auto s) {
        type = t;
        settings = s;
    });
    EXPECT_FALSE(type);
    EXPECT_FALSE(settings);
}

// A requested range is taken from files that reach its end; shorter files give all of theirs.
TEST(FinalAudioComposition, TakesTheRequestedRangeFromFilesLongEnough) {
    // The range begins at sample 24000 and ends at 36000. The long file reaches that end. The
    // short one stops at 28800, past the start but before the end, so it gives all 28800 samples
    // and not the 4800 that lie inside the range.
    TempFolder folder;
    const auto longFile = soundMovie(folder, "long.mov", {96000});   // 2 s
    const auto shortFile = soundMovie(folder, "short.mov", {28800}); // 0.6 s
    auto options = std::make_shared<AVCMediaConversionOptions>();
    const avm::AVMMediaTimeRange range{avm::AVMTimeMake(24000, 48000), avm::AVMTimeMake(12000, 48000)};  // 0.5 s for 0.25 s
    options->otherConversionOptions()->set(outside::Crossconst::kAVMPlaybackTimeRangeKey, option_archive::boxedTimeRange(range));
    struct Case {
        const char* name;
        std::vector<std::filesystem::path> files;
        std::int64_t samples;
    };
    for (const auto& k : {Case{"long file: the range", {longFile}, 12000}, Case{"short file: all of it", {shortFile}, 28800},
                          Case{"both: the longer", {longFile, shortFile}, 28800}}) {
        SCOPED_TRACE(k.name);
        // A fresh folder for each case is needed because every case writes the same file name.
        TempFolder out;
        outside::foundation::SerialQueue queue("audio task queue");
        const auto result = Composition::combineAudioFileURLs(k.files, out.path(), "final", std::nullopt, options, queue);
        ASSERT_FALSE(result.error) << result.error->message();
        const auto streams = audioStreams(*result.url);
        ASSERT_EQ(streams.size(), 1u);
        EXPECT_EQ(streams[0].value("duration_ts", std::int64_t{0}), k.samples);
    }
    // The range's samples are the long file's from 0.5 s on.
    TempFolder out;
    outside::foundation::SerialQueue queue("audio task queue");
    const auto result = Composition::combineAudioFileURLs({longFile}, out.path(), "final", std::nullopt, options, queue);
    ASSERT_TRUE(result.url);
    // The samples are compared and not just the length, since a range taken from the wrong start
    // would also be 12000 samples long.
    EXPECT_EQ(decodedByFFmpeg({*result.url}), decodedByFFmpeg({longFile}, {"-ss", "0.5", "-t", "0.25"}));
}

// Failures end at once with an error, never with a file taken for whole.
TEST(FinalAudioComposition, FailuresEndWithAnError) {
    TempFolder folder;
    // One readable movie serves several cases, so that each of those fails for its named reason
    // and not for lack of sound.
    const auto a = soundMovie(folder, "a.mov", {4800});
    const auto notes = folder.write("notes.txt", "no audio here");
    struct Case {
        const char* name;
        std::vector<std::filesystem::path> files;
        std::filesystem::path folder;
        std::optional<std::string> extension;
    };
    const Case cases[] = {
        {"a folder that does not exist", {a}, folder / "absent", std::nullopt},
        {"no audio track anywhere", {notes, folder / "missing.wav"}, folder.path(), std::nullopt},
        {"one file of several that cannot be read", {a, folder / "missing.wav"}, folder.path(), std::nullopt},
        {"an extension no container has", {a}, folder.path(), "nothing"},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.name);
        outside::foundation::SerialQueue queue("audio task queue");
        const auto started = std::chrono::steady_clock::now();
        const auto result = Composition::combineAudioFileURLs(k.files, k.folder, "final", k.extension, nullptr, queue);
        EXPECT_TRUE(result.error);
        // An error alone is not enough: a partly written file under the final name could be taken
        // for a finished one.
        EXPECT_FALSE(std::filesystem::exists(k.folder / "final.wav"));
        // The limit is wide enough for a slow machine and still tells a prompt error from a long
        // wait.
        EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(30));
    }
    // An existing file of the name is never replaced.
    folder.write("final.wav", "older");
    EXPECT_TRUE(combine({a}, folder).error);
    EXPECT_EQ(testsupport::readFile(folder / "final.wav"), "older");
}

// The ffmpeg tool extracts PCM by copying and anything else as signed 32-bit integers; a
// tool that fails leaves nothing behind.
TEST(FinalAudioComposition, TheToolExtractsTheFirstAudioStream) {
    const auto ffmpeg = ffmpegOnPath();
    // Without the tool there is nothing to run, so the test is skipped and not failed.
    if (ffmpeg.empty()) GTEST_SKIP() << "no ffmpeg tool here";
    TempFolder folder;
    const auto pcm = soundMovie(folder, "pcm.mov", {4800});
    tm::Mp4Options mp4;
    mp4.withVideo = false;
    ASSERT_TRUE(tm::writeMp4Movie(folder / "aac.m4a", mp4).ok());
    struct Case {
        const char* name;
        std::filesystem::path source;
        const char* codec;
    };
    for (const auto& k : {Case{"PCM is copied", pcm, "pcm_s16le"}, Case{"AAC is decoded", folder / "aac.m4a", "pcm_s32le"}}) {
        SCOPED_TRACE(k.name);
        // An older file is put at the target before each run. Unlike combining, extraction has to
        // overwrite it; text left in place would show no audio stream below.
        const auto extraction = folder.write("-extracted.wav", "an older extraction");
        const auto extracted = Composition::extractAudioWithFFmpegTool(ffmpeg, k.source, extraction);
        ASSERT_TRUE(extracted);
        const auto streams = audioStreams(*extracted);
        ASSERT_EQ(streams.size(), 1u);
        EXPECT_EQ(streams[0].value("codec_name", ""), k.codec);
    }
    const auto extraction = folder / "failed.wav";
    // Text under a movie's name makes the tool itself fail, while the next call is refused for its
    // relative tool path. Both use one target, so a single check afterwards covers them.
    EXPECT_FALSE(Composition::extractAudioWithFFmpegTool(ffmpeg, folder.write("notes.mov", "text"), extraction));
    EXPECT_FALSE(Composition::extractAudioWithFFmpegTool("ffmpeg", pcm, extraction));  // not an absolute path
    EXPECT_FALSE(std::filesystem::exists(extraction));
    // A folder at the target makes the extraction fail, and clearing up after that failure must
    // not remove the folder.
    std::filesystem::create_directories(folder / "a-folder.wav");
    EXPECT_FALSE(Composition::extractAudioWithFFmpegTool(ffmpeg, pcm, folder / "a-folder.wav"));
    EXPECT_TRUE(std::filesystem::is_directory(folder / "a-folder.wav"));
}

// --- The two roads of the converter ---

TEST(FinalAudioRoads, EachRoadEndsInTheCombinedFileOrInNothing) {
    TempFolder folder;
    // The movie is made in a lambda called on the spot, which keeps its options local and lets the
    // path be const.
    const auto movie = [&] {
        tm::QuickTimeOptions options;
        options.video.frameCount = 5;
        const auto path = folder / "A001.mov";
        EXPECT_TRUE(tm::writeQuickTimeMovie(path, options).ok());
        return path;
    }();
    // The job folder is separate from the source's, so the parent path checked below shows where
    // the result was put.
    std::filesystem::create_directories(folder / "job");
    auto converter = AVCMediaAssetConverter2::initWithMultiMediaFileAtURL(movie, std::nullopt, folder / "job");
    ASSERT_TRUE(converter);
    converter->setConversionOptions(std::make_shared<AVCMediaConversionOptions>());
    converter->setInternalMediaConverter(
        AVCInternalAVMediaAssetConverterInput::internalAVMediaAssetConverterForFileAtURL(movie, converter, std::nullopt, nullptr));
    ASSERT_TRUE(converter->canDecodeAudio());

    std::optional<std::filesystem::path> url;
    std::optional<outside::foundation::Error> error;
    // One handler serves all the calls and overwrites both values. They are read directly after
    // each call, so the handler must have run by the time the call returns.
    auto record = [&](const auto& u, const auto& e) {
        url = u;
        error = e;
    };
    // First road: the universal file of the input side, combined.
    converter->asynchronuslyCreateFinalAudioFileWithCompletionHandler(record);
    ASSERT_FALSE(error) << error->message();
    ASSERT_TRUE(url);
    EXPECT_EQ(url->parent_path(), folder / "job");
    // rfind with position 0 can match at the start only, so this asks whether the name begins with
    // "A001-".
    EXPECT_EQ(url->filename().string().rfind("A001-", 0), 0u);
    EXPECT_EQ(url->extension(), ".wav");
    ASSERT_EQ(audioStreams(*url).size(), 1u);
    EXPECT_EQ(audioStreams(*url)[0].value("codec_name", ""), "pcm_s32le");

    // Second road: the files given; none given, no file.
    converter->asynchronuslyCreateFinalAudioFileFromUniversalAudioFiles({movie, movie}, record);
    ASSERT_FALSE(error);
    ASSERT_TRUE(url);
    EXPECT_EQ(audioStreams(*url).size(), 1u);
    // An empty list is no failure: both values come back empty. The url still holds the previous
    // result until the handler clears it.
    converter->asynchronuslyCreateFinalAudioFileFromUniversalAudioFiles({}, record);
    EXPECT_FALSE(url);
    EXPECT_FALSE(error);

    // A source without audio: nothing, and no file made.
    tm::QuickTimeOptions silentOptions;
    silentOptions.audio.clear();
    ASSERT_TRUE(tm::writeQuickTimeMovie(folder / "silent.mov", silentOptions).ok());
    // A second, still empty job folder lets the last check prove that nothing at all was written
    // for the silent source.
    std::filesystem::create_directories(folder / "job2");
    auto silent = AVCMediaAssetConverter2::initWithMultiMediaFileAtURL(folder / "silent.mov", std::nullopt, folder / "job2");
    ASSERT_TRUE(silent);
    ASSERT_FALSE(silent->canDecodeAudio());
    silent->asynchronuslyCreateFinalAudioFileWithCompletionHandler(record);
    EXPECT_FALSE(url);
    EXPECT_FALSE(error);
    EXPECT_TRUE(std::filesystem::is_empty(folder / "job2"));
}

}  // namespace
}  // namespace mediorb
