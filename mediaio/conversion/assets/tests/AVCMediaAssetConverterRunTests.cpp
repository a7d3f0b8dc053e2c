/*
 * Runs whole conversions on small generated sources and probes the written files. A converter is
 * made for a source, configured with options and an output, and then run; an error comes back as a
 * filled optional from either step. The movie is built in a temporary folder and reaches its final
 * place only at the end, which is why many checks look at both folders. External audio adds two
 * steps, mixing the files and exporting the sound with the video, and both are also tested on
 * their own. A converter runs once, so the loops make a new one for each case.
 */
#include <algorithm>
#include <cctype>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "conversion/assets/tests/AssetConverterFixture.hpp"
#include "conversion/converters/tests/FrameRateCases.hpp"
#include "conversion/converters/tests/ProResKinds.hpp"
#include "conversion/transcode/tests/ConversionTestTools.hpp"

namespace mediorb {
namespace {

using namespace asset_fixtures;

// --- Runs ---

TEST_F(AssetConverter, NativeRunWritesTheMovieAndReplacesAnExistingOutput) {
    const URL movie = writeMovie("source.mov");
    auto converter = AVCMediaAssetConverter::mediaAssetConverterForMultiMediaFileAtURL(movie, std::nullopt, temporary_);
    ASSERT_NE(converter, nullptr);
    auto delegate = std::make_shared<RecordingDelegate>();
    const URL output = folder_ / "clip.mov";
    testsupport::writeFile(output, "an older output");
    // Starts as an error, so a handler that is never called fails the check below instead of
    // passing for success.
    std::optional<Error> configured = Error::make("test", 0, "");
    auto overwriting = options(true);
    overwriting->setOverwriteExistingOutputFiles(true);
    // Called directly instead of through the configure helper, because this test needs its own
    // delegate to see the progress reports.
    converter->configureConversionOutputWithOptions(overwriting, output, delegate,
                                                    [&](const std::optional<Error>& error) { configured = error; });
    ASSERT_FALSE(configured.has_value()) << configured->message();
    const auto error = run(converter);
    ASSERT_FALSE(error.has_value()) << error->message();

    const auto probed = probe(output);
    EXPECT_EQ(probed.videoFrames, kFrames);
    EXPECT_NEAR(probed.duration, 1.0, 0.05);
    EXPECT_EQ(probed.audioStreams, 1);
    EXPECT_EQ(probed.channels, 2);
    EXPECT_EQ(probed.sampleRate, 48000);
    // The intermediate movie must be gone from the temporary folder once the output is in place.
    EXPECT_FALSE(std::filesystem::exists(temporary_ / "clip.mov"));
    EXPECT_EQ(converter->percentComplete(), 1.0f);
    // After a completed run the progress is closed at 1.0, so a late report cannot move it back.
    EXPECT_FALSE(converter->progressMayBeUpdated());
    // Checked before the loop, which would pass without testing a thing if no progress had been
    // reported.
    EXPECT_FALSE(delegate->reported().empty());
    for (float fraction : delegate->reported()) {
        EXPECT_GE(fraction, 0.0f);
        EXPECT_LE(fraction, 1.0f);
    }

    // A converter runs once.
    EXPECT_TRUE(run(converter).has_value());
}

TEST_F(AssetConverter, WithOverwritingOffAnExistingOutputIsKeptAndTheRunFails) {
    const URL movie = writeMovie("source.mov");
    auto converter = AVCMediaAssetConverter::mediaAssetConverterForMultiMediaFileAtURL(movie, std::nullopt, temporary_);
    ASSERT_NE(converter, nullptr);
    const URL output = folder_ / "clip.mov";
    testsupport::writeFile(output, "an older output");
    // An existing output does not stop the configuration. The conflict is found only in the run,
    // when the finished movie is to take its place.
    const auto configured = configure(converter, options(true), output);
    ASSERT_FALSE(configured.has_value()) << configured->message();
    const auto error = run(converter);
    ASSERT_TRUE(error.has_value());
    EXPECT_NE(error->message().find("already exists"), std::string::npos) << error->message();
    EXPECT_EQ(testsupport::readFile(output), "an older output");
    EXPECT_FALSE(std::filesystem::exists(temporary_ / "clip.mov")) << "the finished movie is not left behind";
}

TEST_F(AssetConverter, FFmpegRunConvertsThePicturesAndCarriesTheExtractedSound) {
    const URL nut = writeNut("source.nut");
    auto converter = AVCMediaAssetConverter::mediaAssetConverterForMultiMediaFileAtURL(nut, std::nullopt, temporary_);
    ASSERT_NE(converter, nullptr);
    const URL output = folder_ / "converted.mov";
    // Its own delegate: progress must not loop.
    const auto configured = configure(converter, options(true), output);
    ASSERT_FALSE(configured.has_value()) << configured->message();
    // On this road the sound does not go through a track converter. It is extracted and carried on
    // its own, which leaves the video converter as the only one in the list below.
    EXPECT_TRUE(converter->handleNonNativeAudio());
    EXPECT_TRUE(avm::AVMTimeRangeIsValid(converter->explicitVideoTimeRange()));
    ASSERT_EQ(converter->trackConverters().size(), 1u);
    EXPECT_NE(std::dynamic_pointer_cast<AVCNonNativeVideoTrackConverter>(converter->primaryConverter()), nullptr);

    const auto error = run(converter);
    ASSERT_FALSE(error.has_value()) << error->message();
    const auto probed = probe(output);
    EXPECT_EQ(probed.videoFrames, kFrames);
    // The tolerance is twice that of the native run above, 0.1 s instead of 0.05 s.
    EXPECT_NEAR(probed.duration, 1.0, 0.1);
    EXPECT_EQ(probed.audioStreams, 1);
    EXPECT_EQ(probed.channels, 2);
    EXPECT_EQ(probed.sampleRate, 48000);
    EXPECT_EQ(converter->percentComplete(), 1.0f);
}

// Each ProRes kind the options ask for is the kind written, on the native road (a movie the
// platform layer reads) and on the FFmpeg road (compressed by the converter itself).
TEST_F(AssetConverter, EachProResKindAskedIsTheKindWrittenOnBothRoads) {
    const URL movie = writeMovie("source.mov", false);
    const URL nut = writeNut("source.nut");
    // The same kinds are asked of both sources, so a kind that works on one road only shows up in
    // the trace by file name and tag.
    for (const URL& source : {movie, nut}) {
        for (const auto& kind : prores_kinds::kKinds) {
            SCOPED_TRACE(source.filename().string() + " " + kind.tag);
            auto converter = AVCMediaAssetConverter::mediaAssetConverterForMultiMediaFileAtURL(source, std::nullopt, temporary_);
            ASSERT_NE(converter, nullptr);
            auto asked = options(false);
            asked->setOmitAudio(true);
            // The family and the four-character code are set together. The code tells the kinds
            // apart, and the probe below must find it as the tag of the written stream.
            asked->videoConversionOptions()->setVideoCodec(std::string(kind.family));
            asked->videoConversionOptions()->setVideoCodecCode(prores_kinds::fourCC(kind.tag));
            // The source's extension without its dot goes into the name, which keeps the mov and
            // nut results of one kind apart. Otherwise the second source would find the first
            // one's output in its way.
            const URL output = folder_ / (source.extension().string().substr(1) + "-" + kind.tag + ".mov");
            const auto configured = configure(converter, asked, output);
            ASSERT_FALSE(configured.has_value()) << configured->message();
            const auto error = run(converter);
            ASSERT_FALSE(error.has_value()) << error->message();
            const auto probed = prores_kinds::probedKind(output);
            EXPECT_EQ(probed.codec, "prores");
            EXPECT_EQ(probed.tag, kind.tag);
            EXPECT_EQ(probed.profile, kind.profile);
            EXPECT_EQ(probed.frames, kFrames);
        }
    }
}

// A source at any common rate keeps its rate, its frames, its sound's length and its start
// timecode (the timecode track passes through).
TEST_F(AssetConverter, EachSourceRateIsKeptWithItsFramesSoundAndTimecode) {
    for (const auto& rate : rate_cases::kRates) {
        SCOPED_TRACE(rate.text);
        // Both parts of the rate go into the name, for example 30000-1001.mov, so rates that share
        // a numerator or a denominator do not overwrite each other.
        const URL source = folder_ / (std::to_string(rate.num) + "-" + std::to_string(rate.den) + ".mov");
        ASSERT_TRUE(rate_cases::writeSource(source, rate));
        auto converter = AVCMediaAssetConverter::mediaAssetConverterForMultiMediaFileAtURL(source, std::nullopt, temporary_);
        ASSERT_NE(converter, nullptr);
        // The output lies in the same folder as the source, so it needs the prefix to have a name
        // of its own.
        const URL output = folder_ / ("out-" + source.filename().string());
        const auto configured = configure(converter, options(true), output);
        ASSERT_FALSE(configured.has_value()) << configured->message();
        const auto error = run(converter);
        ASSERT_FALSE(error.has_value()) << error->message();
        // The output is held against the rate the source was written with, so a rate that was
        // rounded on the way would show here.
        rate_cases::expectTimingOfSource(output, rate);
        rate_cases::expectStartTimecodeOfSource(output, rate);
    }
}

TEST_F(AssetConverter, ExternalAudioIsConvertedMixedAndExportedWithTheVideo) {
    // The movie is written without sound, so the audio found in the output can only come from the
    // external files.
    const URL movie = writeMovie("silent.mov", false);
    const URL mono = writeWave("mono.wav", 1, 44100);
    const URL stereo = writeWave("stereo.wav", 2, 48000);
    // One row: the external files, whether the options ask for an audio format, and the format
    // expected in the output. The mono 44100 Hz file becomes stereo at 48000 Hz when they do and
    // stays as it is when they do not.
    struct Case {
        std::vector<URL> audio;
        bool audioOptions;
        int channels;
        int sampleRate;
    };
    const std::vector<Case> cases{
        {{mono}, true, 2, 48000},          // converted to the options' format
        {{mono, stereo}, true, 2, 48000},  // converted, then mixed into one track
        {{mono}, false, 1, 44100},         // exported as it is
    };
    int index = 0;
    for (const auto& entry : cases) {
        SCOPED_TRACE(index);
        // A work folder for each row, so that the intermediate files of one run are never in the
        // way of the next.
        const URL work = temporary_ / std::to_string(index);
        std::filesystem::create_directories(work);
        auto converter = AVCMediaAssetConverter::mediaAssetConverterForMultiMediaFileAtURL(movie, entry.audio, work);
        ASSERT_NE(converter, nullptr);
        const URL output = folder_ / ("with-audio-" + std::to_string(index) + ".mov");
        // Another job's export of the same name in the shared folder stays untouched.
        const URL othersExport = work / ("with-audio-" + std::to_string(index) + "-Exported.mov");
        testsupport::writeFile(othersExport, "another job's export");
        ASSERT_FALSE(configure(converter, options(entry.audioOptions), output).has_value());
        const auto error = run(converter);
        ASSERT_FALSE(error.has_value()) << error->message();
        const auto probed = probe(output);
        EXPECT_EQ(probed.videoFrames, kFrames);
        EXPECT_EQ(probed.audioStreams, 1);
        EXPECT_EQ(probed.channels, entry.channels);
        EXPECT_EQ(probed.sampleRate, entry.sampleRate);
        EXPECT_EQ(testsupport::readFile(othersExport), "another job's export");
        // A numbered export file must not stay behind in the work folder either; only the other
        // job's file may remain there.
        EXPECT_FALSE(std::filesystem::exists(work / ("with-audio-" + std::to_string(index) + "-Exported-1.mov")));
        ++index;
    }
}

// Network optimisation lays the output out with the movie header before the media, on
// both roads to the output: the movie the writer finishes, and the export that adds
// external audio to it. Without it the header follows the media.
TEST_F(AssetConverter, NetworkOptimisationPutsTheMovieHeaderBeforeTheMedia) {
    const URL movie = writeMovie("for-web.mov", false);
    const URL wave = writeWave("for-web.wav", 2, 48000);
    int index = 0;
    for (const bool withExternalAudio : {false, true}) {
        for (const bool optimised : {true, false}) {
            // The trace names both switches, since a failure in one of the four combinations says
            // which road laid the file out wrongly.
            SCOPED_TRACE(std::string(withExternalAudio ? "export" : "writer") + (optimised ? ", optimised" : ", not optimised"));
            const URL work = temporary_ / ("web-" + std::to_string(index));
            std::filesystem::create_directories(work);
            auto converter = AVCMediaAssetConverter::mediaAssetConverterForMultiMediaFileAtURL(
                movie, withExternalAudio ? std::optional<std::vector<URL>>(std::vector<URL>{wave}) : std::nullopt, work);
            ASSERT_NE(converter, nullptr);
            auto asked = options(true);
            asked->setPrepareForInternetStreaming(optimised);
            // The index moves on only here, after the work folder has used it, so both names of a
            // round carry the same number.
            const URL output = folder_ / ("web-" + std::to_string(index++) + ".mov");
            ASSERT_FALSE(configure(converter, asked, output).has_value());
            const auto error = run(converter);
            ASSERT_FALSE(error.has_value()) << error->message();
            const auto boxes = conversion_tests::topLevelBoxes(output);
            const auto moov = std::find(boxes.begin(), boxes.end(), "moov");
            const auto mdat = std::find(boxes.begin(), boxes.end(), "mdat");
            // Both boxes must be found before their places are compared. A missing one would give
            // the end iterator, and the comparison below could then pass by accident.
            ASSERT_NE(moov, boxes.end());
            ASSERT_NE(mdat, boxes.end());
            // The iterators come from one list in file order, so the smaller one is the box that
            // lies first in the file.
            EXPECT_EQ(moov < mdat, optimised);
            EXPECT_EQ(probe(output).videoFrames, kFrames);
            EXPECT_EQ(probe(output).audioStreams, withExternalAudio ? 1 : 0);
        }
    }
}

// One ffprobe entry of the file ("-show_entries" form), trimmed; empty when there is none.
std::string probedEntry(const URL& file, const std::string& streams, const std::string& entry) {
    std::vector<std::string> arguments;
    // Entries of the container itself, such as its major brand, belong to no stream, so an empty
    // selector leaves the option out.
    if (!streams.empty()) arguments = {"-select_streams", streams};
    // This output form prints the bare values without section names, so the text can be compared
    // directly.
    arguments.insert(arguments.end(), {"-show_entries", entry, "-of", "csv=p=0"});
    // A failed probe gives an empty text, which then fails the caller's comparison. The line end
    // that ffprobe prints is cut off below, and so is the blank that pads the brand "M4A" to four
    // characters.
    std::string text = testsupport::ffprobeOutput(file, arguments).value_or("");
    while (!text.empty() && std::isspace(static_cast<unsigned char>(text.back()))) text.pop_back();
    return text;
}

// Two external audio files are mixed into one MPEG-4 audio (M4A) file, whatever its name's
// extension: AAC when asked, else Apple Lossless (linear PCM has no place in M4A; every
// sample is kept). The export carries that sound with the video.
TEST_F(AssetConverter, CombinedAudioIsAnM4AFile) {
    const URL movie = writeMovie("silent-m4a.mov", false);
    const URL mono = writeWave("m4a-mono.wav", 1, 48000);
    const URL stereo = writeWave("m4a-stereo.wav", 2, 48000);
    // The format asked for and the codec expected in the file: AAC stays AAC, linear PCM becomes
    // Apple Lossless.
    const std::pair<std::uint32_t, const char*> cases[] = {{avf::kAudioFormatMPEG4AAC, "aac"}, {avf::kAudioFormatLinearPCM, "alac"}};
    for (const auto& [format, codec] : cases) {
        SCOPED_TRACE(codec);
        const URL work = temporary_ / (std::string("m4a-") + codec);
        std::filesystem::create_directories(work);
        auto converter = AVCMediaAssetConverter::mediaAssetConverterForMultiMediaFileAtURL(movie, std::vector<URL>{mono, stereo}, work);
        ASSERT_NE(converter, nullptr);
        auto asked = options(true);
        asked->audioConversionOptions()->setConvertedFormatId(format);
        const URL output = folder_ / (std::string("with-") + codec + ".mov");
        ASSERT_FALSE(configure(converter, asked, output).has_value());
        const auto error = run(converter);
        ASSERT_FALSE(error.has_value()) << error->message();
        std::vector<URL> combined;
        // The combined file has a generated name, so it is looked up by its prefix; rfind with
        // position 0 matches only at the start of the name.
        for (const auto& entry : std::filesystem::directory_iterator(work))
            if (entry.path().filename().string().rfind("CombinedAudio-", 0) == 0) combined.push_back(entry.path());
        // Fatal, because front() below needs an element. More than one would mean that the mix was
        // written twice.
        ASSERT_EQ(combined.size(), 1u);
        EXPECT_EQ(probedEntry(combined.front(), "", "format_tags=major_brand"), "M4A");
        EXPECT_EQ(probedEntry(combined.front(), "a:0", "stream=codec_name"), codec);
        EXPECT_EQ(probedEntry(combined.front(), "a:0", "stream=channels"), "2");
        // The output's sound has the codec of the combined file, on top of the checks on that file
        // itself.
        EXPECT_EQ(probedEntry(output, "a:0", "stream=codec_name"), codec);
        EXPECT_EQ(probe(output).videoFrames, kFrames);
    }
}

TEST_F(AssetConverter, ExportCopiesEveryTrackOrAddsAudioFiles) {
    const URL movie = writeMovie("source.mov");
    const URL wave = writeWave("extra.wav", 1, 48000);
    const URL whole = folder_ / "whole.mov";
    // Collects the result of one export. wait() gives back what the handler was called with, and
    // an empty optional means success; each export has its own, so results cannot be mixed up.
    Completion first;
    AVCMediaAssetConverter::exportMultiMediaFileAtURL(movie, whole, options(false), first.handler());
    ASSERT_FALSE(first.wait().has_value());
    auto probed = probe(whole);
    EXPECT_EQ(probed.videoFrames, kFrames);
    EXPECT_EQ(probed.audioStreams, 1);

    const URL added = folder_ / "added.mov";
    Completion second;
    AVCMediaAssetConverter::exportMultiMediaFileAtURL(movie, added, options(false), {wave}, second.handler());
    ASSERT_FALSE(second.wait().has_value());
    probed = probe(added);
    EXPECT_EQ(probed.videoFrames, kFrames);
    // The source movie has sound of its own, as whole.mov showed, yet the result has one audio
    // stream and not two, and it is mono like extra.wav.
    EXPECT_EQ(probed.audioStreams, 1);
    EXPECT_EQ(probed.channels, 1);

    // Without video the first audio file is the result.
    testmedia::QuickTimeOptions audioOnly;
    audioOnly.withVideo = false;
    const URL noVideo = folder_ / "novideo.mov";
    ASSERT_TRUE(testmedia::writeQuickTimeMovie(noVideo, audioOnly).ok());
    const URL copied = folder_ / "copied.wav";
    Completion third;
    AVCMediaAssetConverter::exportMultiMediaFileAtURL(noVideo, copied, options(false), {wave}, third.handler());
    ASSERT_FALSE(third.wait().has_value());
    // The same bytes, so the audio file was copied as it is and not decoded or wrapped again.
    EXPECT_EQ(testsupport::readBytes(copied), testsupport::readBytes(wave));

    // Re-encoding presets do not exist here: an error, never a silent passthrough copy.
    auto reencoding = options(false);
    reencoding->videoConversionOptions()->setExportPreset(std::string("AVAssetExportPresetHighestQuality"));
    const URL reencoded = folder_ / "reencoded.mov";
    Completion fourth;
    AVCMediaAssetConverter::exportMultiMediaFileAtURL(movie, reencoded, reencoding, fourth.handler());
    EXPECT_TRUE(fourth.wait().has_value());
    // An error alone is not enough: no file may be left that a caller could take for the
    // re-encoded movie.
    EXPECT_FALSE(std::filesystem::exists(reencoded));

    // A source that is no movie, an audio file that cannot be read: errors, no file.
    for (const auto& [source, audio] : std::vector<std::pair<URL, std::vector<URL>>>{
             {folder_ / "missing.mov", {}}, {movie, {folder_ / "missing.wav"}}}) {
        // Both rounds use the same path. That works because neither may leave a file there, which
        // the check at the end of the round makes certain.
        const URL target = folder_ / "failed.mov";
        Completion failed;
        AVCMediaAssetConverter::exportMultiMediaFileAtURL(source, target, options(false), audio, failed.handler());
        EXPECT_TRUE(failed.wait().has_value());
        EXPECT_FALSE(std::filesystem::exists(target));
    }
}

// Brings six different faults into a run that was configured without an error. In each case the
// run must report an error, leave no movie at the output path and clear away its intermediate
// file.
TEST_F(AssetConverter, FailedRunsEndAsErrorsAndLeaveNoOutput) {
    // trackFailed: one track converter ends with an error (cancelled on its own) while the
    // others finish; the movie would be missing that track.
    enum class Fault { cancelled, unreadableSource, writerFolderGone, unreadableExternalAudio, outputIsAFolder, trackFailed };
    int index = 0;
    for (Fault fault : {Fault::cancelled, Fault::unreadableSource, Fault::writerFolderGone, Fault::unreadableExternalAudio,
                        Fault::outputIsAFolder, Fault::trackFailed}) {
        SCOPED_TRACE(index);
        const URL work = temporary_ / ("fault-" + std::to_string(index));
        std::filesystem::create_directories(work);
        const URL movie = writeMovie("fault-" + std::to_string(index) + ".mov");
        std::optional<std::vector<URL>> audio;
        // This fault has to be in place when the converter is made. The configuration below still
        // accepts it, so the unreadable audio comes to light only in the run.
        if (fault == Fault::unreadableExternalAudio) audio = std::vector<URL>{folder_.write("noise.wav", "not audio")};
        auto converter = AVCMediaAssetConverter::mediaAssetConverterForMultiMediaFileAtURL(movie, audio, work);
        ASSERT_NE(converter, nullptr);
        // The index moves on here, after the work folder and the movie were named with it; the
        // trace keeps the text it had before.
        const URL output = folder_ / ("fault-output-" + std::to_string(index++) + ".mov");
        ASSERT_FALSE(configure(converter, options(true), output).has_value());
        // The other faults come between configuration and run, when the writer and the track
        // converters already exist. This is the time in which files can change under a waiting
        // job.
        switch (fault) {
            case Fault::cancelled: converter->setCanceled(true); break;
            case Fault::unreadableSource: testsupport::writeFile(movie, "the movie was replaced by this text"); break;
            case Fault::writerFolderGone: std::filesystem::remove_all(work); break;
            case Fault::unreadableExternalAudio: break;
            // The folder has something in it, so a plain removal of an old output file would not
            // do, and the content shows whether the run deleted it.
            case Fault::outputIsAFolder: std::filesystem::create_directories(output / "kept"); break;
            case Fault::trackFailed: converter->trackConverters().back()->setCanceled(true); break;
        }
        EXPECT_TRUE(run(converter).has_value());
        // Unlike after a completed run, the progress is not closed, because the work never reached
        // its end.
        EXPECT_TRUE(converter->progressMayBeUpdated());
        // Where a folder stands at the output path, the path exists in any case, so the check is
        // on its content.
        if (fault == Fault::outputIsAFolder) EXPECT_TRUE(std::filesystem::exists(output / "kept"));
        else EXPECT_FALSE(std::filesystem::exists(output));
        // The intermediate movie would carry the output's name in the work folder.
        EXPECT_FALSE(std::filesystem::exists(work / output.filename()));
    }
}

TEST_F(AssetConverter, RunWithoutAWriterFailsAndLeavesTheFileInTheWayAlone) {
    const URL movie = writeMovie("source.mov");
    testsupport::writeFile(temporary_ / "clip.mov", "another job's file");
    auto converter = AVCMediaAssetConverter::mediaAssetConverterForMultiMediaFileAtURL(movie, std::nullopt, temporary_);
    ASSERT_NE(converter, nullptr);
    EXPECT_TRUE(configure(converter, options(true), folder_ / "clip.mov").has_value());
    // Running after a failed configuration must end with an error too. There is no writer, and the
    // file at the intermediate path belongs to someone else, so the clean-up of this run must not
    // remove it.
    EXPECT_TRUE(run(converter).has_value());
    EXPECT_EQ(testsupport::readFile(temporary_ / "clip.mov"), "another job's file");
    EXPECT_FALSE(std::filesystem::exists(folder_ / "clip.mov"));
}

TEST_F(AssetConverter, CombiningMixesIntoOneFileOrReportsWhyNot) {
    const URL left = writeWave("left.wav", 1, 48000);
    const URL right = writeWave("right.wav", 2, 48000);
    auto converter = AVCMediaAssetConverter::converterForMultiMediaFileAtURL(left, std::nullopt, temporary_);
    auto with = options(true);
    // Mixing needs neither a configured output nor a run, but the options have to be set first, as
    // they are the converter's only word on the audio format.
    converter->setConversionOptions(with);
    const URL mixed = temporary_ / "mixed.wav";
    Completion done;
    converter->combineAudioFileURLs({left, right}, mixed, done.handler());
    ASSERT_FALSE(done.wait().has_value());
    const auto probed = probe(mixed);
    EXPECT_EQ(probed.audioStreams, 1);
    // A mono and a stereo file give a stereo mix. Its length of one second shows that the sounds
    // lie over each other and are not joined end to end.
    EXPECT_EQ(probed.channels, 2);
    EXPECT_NEAR(probed.duration, 1.0, 0.02);

    const URL failed = temporary_ / "failed.wav";
    Completion missing;
    // One of the two files can be read. The mix still fails as a whole, and no file with only the
    // left sound may remain.
    converter->combineAudioFileURLs({left, folder_ / "missing.wav"}, failed, missing.handler());
    EXPECT_TRUE(missing.wait().has_value());
    EXPECT_FALSE(std::filesystem::exists(failed));
}

TEST_F(AssetConverter, FailedRunKeepsTheOlderOutput) {
    const URL movie = writeMovie("source.mov");
    auto converter = AVCMediaAssetConverter::mediaAssetConverterForMultiMediaFileAtURL(movie, std::nullopt, temporary_);
    ASSERT_NE(converter, nullptr);
    const URL output = folder_ / "kept.mov";
    // The older file is there before the configuration, so neither that step nor the cancelled run
    // may touch it.
    testsupport::writeFile(output, "the older output");
    ASSERT_FALSE(configure(converter, options(true), output).has_value());
    // Cancelled before the run begins: run still has to come back with an error instead of waiting
    // for work that never starts.
    converter->setCanceled(true);
    EXPECT_TRUE(run(converter).has_value());
    EXPECT_EQ(testsupport::readFile(output), "the older output");
}

}  // namespace
}  // namespace mediorb
