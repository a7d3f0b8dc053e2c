// Whole generation-2 conversions of generated movies, checked with ffprobe, and the ways a
// conversion fails: each failure ends with an error and leaves no file posing as a result.

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <functional>
#include <mutex>
#include <thread>

#include "conversion/assets/AVCInternalAVMediaAssetConverterInput.hpp"
#include "conversion/assets/AVCInternalNonAVMediaAssetConverterInput.hpp"
#include "conversion/assets/AVCMediaAssetConverter2.hpp"
#include "conversion/converters/tests/FrameRateCases.hpp"
#include "conversion/converters/tests/ProResKinds.hpp"
#include "conversion/converters/tests/TrackConverterRecorders.hpp"
#include "conversion/converters/AVCTimecodeMediaTrackConverter.hpp"
#include "conversion/options/AVCTimecodeTrackOverlay.hpp"
#include "conversion/options/AVCVideoOverlayOptions.hpp"
#include "formats/engines/HDFAppleAVUtility.hpp"
#include "formats/raw/arri/HDFARRIRawUtility.hpp"
#include "formats/raw/red/HDFRedONEUtility.hpp"
#include "formats/sequences/HDFBlackMagicURSAUtility.hpp"
#include "formats/sequences/HDFDPXUtility.hpp"
#include "formats/sequences/HDFPanasonicCinemaDNGUtility.hpp"
#include "mediorb/testmedia/MediaGenerator.hpp"
#include "outside/QuillonAVMediaFoundation/AVMFrameRate.hpp"
#include "outside/QuillonAVMediaFoundation/AVMTimeCode.hpp"
#include "outside/AVFoundation/AVAssetWriter.hpp"
#include "testsupport/FFprobe.hpp"
#include "testsupport/TemporaryFolder.hpp"

namespace mediorb {
namespace {

namespace avf = outside::AVFoundation;

// Drives complete conversions of small generated media files and inspects what comes out. Most
// tests follow one path: a source is generated, quickTimeOptions describes the output,
// converterFor builds the converter and run starts it and hands back its error. The finished file
// is then probed, or the folders are searched for leftovers. The fixture gives the converter two
// places, work for the writer's unfinished file and out for the result, so a test can tell a moved
// file from a copied one and a clean failure from a partial output. Other tests stop before
// running and check which input or converter was chosen.
class AVCMediaAssetConverter2Run : public ::testing::Test {
protected:
    using Error = outside::foundation::Error;
    // Must stay above work and out: members are initialized in declaration order, and both paths
    // are built from this one.
    testsupport::TemporaryFolder folder{"g2-run"};
    std::filesystem::path work = folder / "work";
    std::filesystem::path out = folder / "out";

    // Both folders have to exist before a test body runs. outputFolderEmpty depends on it too,
    // because std::filesystem::is_empty throws for a path that does not exist.
    void SetUp() override {
        std::filesystem::create_directories(work);
        std::filesystem::create_directories(out);
    }

    // Builds a fresh options object on each call, so a test can change the codec code or add
    // overlays without touching another conversion's options. Tests that need a different codec
    // code must set it after this call, which fills one in itself.
    static AVCMediaConversionOptionsPtr quickTimeOptions(const char* codec) {
        auto options = std::make_shared<AVCMediaConversionOptions>();
        options->setConvertedFileType(std::string(avf::AVFileTypeQuickTimeMovie));
        auto video = AVCVideoConversionOptions::videoConversionOptions();
        video->setVideoCodec(std::string(codec));
        // The codec type a converter that compresses frames itself uses.
        const std::string name(codec);
        // Packs the four characters with the first in the highest byte, so "avc1" becomes
        // 0x61766331. The cast to uint8_t comes before the widening because a negative char would
        // otherwise spread set bits over the neighbouring characters. A name of any other length
        // leaves the code as it was.
        if (name.size() == 4) {
            video->setVideoCodecCode((std::uint32_t(std::uint8_t(name[0])) << 24) | (std::uint32_t(std::uint8_t(name[1])) << 16) |
                                     (std::uint32_t(std::uint8_t(name[2])) << 8) | std::uint32_t(std::uint8_t(name[3])));
        }
        options->setVideoConversionOptions(video);
        return options;
    }

    // The file name is fixed, so a test can have one such movie at a time. Leaving out the audio
    // argument replaces the generator's own audio list with an empty one, which gives pictures
    // without sound. A failed write is recorded by EXPECT_TRUE but the path is still returned.
    std::filesystem::path proResMovie(int frames, std::vector<testmedia::AudioOptions> audio = {}) {
        testmedia::QuickTimeOptions quickTime;
        quickTime.audio = std::move(audio);
        quickTime.video.frameCount = frames;
        quickTime.video.width = 64;
        quickTime.video.height = 36;
        const auto path = folder / "source.mov";
        EXPECT_TRUE(testmedia::writeQuickTimeMovie(path, quickTime).ok());
        return path;
    }

    // FFV1 pictures alone in a NUT file, which only the FFmpeg side reads.
    std::filesystem::path nutMovie(int frames, const char* name) {
        // Clearing the data list leaves the pictures as the single kind of content. Width and
        // height stay at the generator's defaults, which the pipeline test below expects to find
        // in the output as 64 by 36.
        testmedia::NutOptions nut;
        nut.video.frameCount = frames;
        nut.data.clear();
        const auto path = folder / name;
        EXPECT_TRUE(testmedia::writeNutFile(path, nut).ok());
        return path;
    }

    // Passes a null utility, which the table in TheUtilityKindDecidesWhichSourcesGetThisConverter
    // shows to select this converter. The result can be null for a source that cannot be read, so
    // callers assert it before use.
    std::shared_ptr<AVCMediaAssetConverter2> converterFor(const std::filesystem::path& source, const std::filesystem::path& target,
                                                          const AVCMediaConversionOptionsPtr& options) const {
        return AVCMediaAssetConverter2::mediaAssetConverterForMultiMediaVolumeAtURL(source, target, options, nullptr, std::nullopt,
                                                                                    work);
    }

    // Starts the conversion and returns what its handler received, where an empty optional means
    // success. The handler writes to a local by reference and the local is returned straight after
    // the call, so this relies on the handler having finished by then.
    static std::optional<Error> run(AVCMediaAssetConverter2& converter) {
        // Seeded with an error so that a handler that was not called reads as a failure; an empty
        // optional here would look like a successful conversion.
        std::optional<Error> result{Error::make("not called", 0, "not called")};
        converter.asynchronuslyConvertMediaAssetWithCompletionHandler([&](const std::optional<Error>& error) { result = error; });
        return result;
    }
    // Nothing but what the test made lies in the output folder.
    bool outputFolderEmpty() const { return std::filesystem::is_empty(out); }
};

TEST_F(AVCMediaAssetConverter2Run, AMovieTheAVFoundationLayerPlaysIsConvertedWhole) {
    const auto source = proResMovie(10);
    const auto target = out / "clip.mov";
    // Kept in a variable because the checks below compare the caller's object with the one the
    // converter holds.
    auto options = quickTimeOptions(avf::AVVideoCodecH264);
    auto converter = converterFor(source, target, options);
    ASSERT_TRUE(converter);
    EXPECT_TRUE(std::dynamic_pointer_cast<AVCInternalAVMediaAssetConverterInput>(converter->internalMediaConverter()));
    EXPECT_TRUE(converter->canDecodeVideo());
    ASSERT_FALSE(converter->trackConverters().empty());
    // The movie has pictures but no sound, so the video track is the single entry that carries
    // weight in the progress.
    EXPECT_EQ(converter->trackCompletionPercentageRegistry().size(), 1u);
    // The caller's options are left as given; the converter prepared its own copy.
    EXPECT_NE(converter->conversionOptions(), options);
    // The caller left the width unset and must find it so afterwards, while the converter's copy
    // has it filled in with the source's 64. Sharing one object would show 64 in both places.
    EXPECT_EQ(options->videoConversionOptions()->desiredWidth(), AVCMediaAssetConverter2::kNotSet);
    EXPECT_EQ(converter->conversionOptions()->videoConversionOptions()->desiredWidth(), 64u);

    auto recorder = std::make_shared<track_fixtures::RecordingProgressDelegate>();
    converter->setDelegate(recorder);
    const auto error = run(*converter);
    ASSERT_FALSE(error) << error->message();
    // A finished conversion stands at exactly full progress and is closed to updates, so a late
    // report from a track cannot pull the figure back down.
    EXPECT_FLOAT_EQ(converter->percentComplete(), 1.0f);
    EXPECT_FALSE(converter->progressMayBeUpdated());
    // Checks the range of whatever was reported. How many reports arrive depends on the run, so
    // the count is not tested.
    for (float f : recorder->reported()) {
        EXPECT_GE(f, 0.0f);
        EXPECT_LE(f, 1.0f);
    }

    const auto probe = testsupport::ffprobeJson(target);
    ASSERT_TRUE(probe) << "no readable output at " << target;
    const auto& streams = (*probe)["streams"];
    ASSERT_EQ(streams.size(), 1u);
    EXPECT_EQ(streams[0]["codec_type"], "video");
    EXPECT_EQ(streams[0]["codec_name"], "h264");
    EXPECT_EQ(streams[0]["width"], 64);
    EXPECT_EQ(streams[0]["height"], 36);
    // ffprobe prints counted frames as a JSON string but width and height as numbers, hence the
    // quotes here and not above.
    EXPECT_EQ(streams[0]["nb_read_frames"], "10");
    // The writer's file was moved, not copied.
    EXPECT_FALSE(std::filesystem::exists(work / "clip.mov"));
}

// The sound is gathered into the final audio file first and written beside the pictures.
TEST_F(AVCMediaAssetConverter2Run, AMovieWithSoundKeepsItsSoundInTheOutput) {
    // Twenty-five pictures are meant to last one second, which is the length the sound is held to
    // below.
    const auto source = proResMovie(25, {testmedia::AudioOptions{48000, 2, 16}});
    const auto target = out / "clip.mov";
    auto converter = converterFor(source, target, quickTimeOptions(avf::AVVideoCodecH264));
    ASSERT_TRUE(converter);
    const auto error = run(*converter);
    ASSERT_FALSE(error) << error->message();
    const auto probe = testsupport::ffprobeJson(target);
    ASSERT_TRUE(probe) << "no readable output at " << target;
    // Streams are counted by type because the order of sound and pictures in the file is not part
    // of what is promised.
    int videos = 0, audios = 0;
    for (const auto& stream : (*probe)["streams"]) {
        if (stream["codec_type"] == "video") {
            ++videos;
            EXPECT_EQ(stream["nb_read_frames"], "25");
        } else if (stream["codec_type"] == "audio") {
            ++audios;
            EXPECT_EQ(stream["channels"], 2);
            // A stream without a duration reads as "0", which misses 1.0 by more than the
            // tolerance and so fails the check instead of throwing. The 0.05 seconds leave room
            // for the encoder's packet boundaries.
            EXPECT_NEAR(std::stod(stream.value("duration", std::string("0"))), 1.0, 0.05);
        }
    }
    EXPECT_EQ(videos, 1);
    EXPECT_EQ(audios, 1) << probe->dump();
}

TEST_F(AVCMediaAssetConverter2Run, AMovieOnlyFFmpegReadsGoesThroughThePipelineInput) {
    const auto source = nutMovie(6, "source.nut");
    const auto target = out / "from-nut.mov";
    auto converter = converterFor(source, target, quickTimeOptions(avf::AVVideoCodecAppleProRes422));
    ASSERT_TRUE(converter);
    // Settles which side does the reading before anything is converted; without it the test could
    // pass through the AVFoundation input and say nothing about the pipeline.
    ASSERT_TRUE(std::dynamic_pointer_cast<AVCInternalNonAVMediaAssetConverterInput>(converter->internalMediaConverter()));
    const auto error = run(*converter);
    ASSERT_FALSE(error) << error->message();
    const auto probe = testsupport::ffprobeJson(target);
    ASSERT_TRUE(probe);
    const auto& streams = (*probe)["streams"];
    ASSERT_EQ(streams.size(), 1u);
    EXPECT_EQ(streams[0]["codec_name"], "prores");
    EXPECT_EQ(streams[0]["width"], 64);
    EXPECT_EQ(streams[0]["height"], 36);
    EXPECT_EQ(streams[0]["nb_read_frames"], "6");
}

// A source cut short (a copy that stopped part-way) fails the conversion with the reason,
// and nothing is left in the output folder; the whole file converts with every picture. The
// cuts fall inside a picture and where one's data begins: the reading of either ends as a
// whole file's would, and the pictures already read would make a shorter output.
TEST_F(AVCMediaAssetConverter2Run, ASourceCutShortFailsTheConversionWithTheReasonAndNoOutput) {
    const auto whole = nutMovie(20, "whole.nut");
    // Byte position in the file of each video packet. The count is asserted next because
    // starts[12] is read below and would be out of range in a shorter list.
    const std::vector<std::uintmax_t> starts = testsupport::ffprobePacketPositions(whole, "v:0");
    ASSERT_EQ(starts.size(), 20u);
    struct Case {
        const char* name;
        std::uintmax_t size;  // 0: the whole file
    };
    // Index 12 is the thirteenth picture, so both cuts leave twelve complete pictures ahead of
    // them. The first also keeps 20 bytes past that position, the second nothing. A reader that
    // took the end of the data for the end of the movie would deliver those twelve as a success.
    const Case cases[] = {{"cut inside a picture", starts[12] + 20}, {"cut where a picture begins", starts[12]}, {"whole", 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto source = folder / "source.nut";
        // copy_file without an overwrite option throws when the destination exists, so the
        // previous case's source has to go first. On the first pass there is nothing to remove,
        // which is not an error.
        std::filesystem::remove(source);
        std::filesystem::copy_file(whole, source);
        if (c.size) std::filesystem::resize_file(source, c.size);
        const auto target = out / "from-cut.mov";
        // A converter is expected even for the cut files: the damage has to show up while
        // converting, not when the source is opened.
        auto converter = converterFor(source, target, quickTimeOptions(avf::AVVideoCodecAppleProRes422));
        ASSERT_TRUE(converter);
        ASSERT_TRUE(std::dynamic_pointer_cast<AVCInternalNonAVMediaAssetConverterInput>(converter->internalMediaConverter()));
        const auto error = run(*converter);
        if (c.size) {
            ASSERT_TRUE(error);
            // The message has to name the cause; any other failure would also give an error and an
            // empty folder.
            EXPECT_NE(error->message().find("cut short"), std::string::npos) << error->message();
            EXPECT_TRUE(outputFolderEmpty());
        } else {
            ASSERT_FALSE(error) << error->message();
            // With -count_frames ffprobe decodes the stream and counts what it gets, and the csv
            // form prints the bare number, so the whole output is "20" and a line end.
            EXPECT_EQ(testsupport::ffprobeOutput(target, {"-count_frames", "-select_streams", "v:0", "-show_entries",
                                                          "stream=nb_read_frames", "-of", "csv=p=0"}),
                      "20\n");
            // Restores the empty folder that the cut cases check for, so a case added after this
            // one does not trip over its output.
            std::filesystem::remove(target);
        }
    }
}

// Each ProRes kind the options ask for is the kind written, through both input sides.
TEST_F(AVCMediaAssetConverter2Run, EachProResKindAskedIsTheKindWritten) {
    const auto movie = proResMovie(3);
    const auto nut = nutMovie(3, "source.nut");
    // Both sources go through the full list of kinds, the movie by way of AVFoundation and the NUT
    // file by way of the pipeline. Source stem and tag together form the target's name, so no two
    // runs share an output.
    for (const auto& source : {movie, nut}) {
        for (const auto& kind : prores_kinds::kKinds) {
            SCOPED_TRACE(source.filename().string() + " " + kind.tag);
            auto options = quickTimeOptions(kind.family);
            // Replaces the code that quickTimeOptions derived from the family name. The family
            // alone does not say which kind is wanted, so this must come after that call.
            options->videoConversionOptions()->setVideoCodecCode(prores_kinds::fourCC(kind.tag));
            const auto target = out / (source.stem().string() + "-" + kind.tag + ".mov");
            auto converter = converterFor(source, target, options);
            ASSERT_TRUE(converter);
            const auto error = run(*converter);
            ASSERT_FALSE(error) << error->message();
            const auto probed = prores_kinds::probedKind(target);
            EXPECT_EQ(probed.codec, "prores");
            EXPECT_EQ(probed.tag, kind.tag);
            EXPECT_EQ(probed.profile, kind.profile);
            EXPECT_EQ(probed.frames, 3);
        }
    }
}

// A source at any common rate keeps its rate, its frames and its sound's length.
TEST_F(AVCMediaAssetConverter2Run, EachSourceRateIsKeptWithItsFramesAndSound) {
    // The file name is made from the rate's fraction, so 25 over 1 gives 25-1.mov and each rate
    // has its own source and target. ASSERT leaves the whole test at the first failing rate; the
    // trace says which one it was.
    for (const auto& rate : rate_cases::kRates) {
        SCOPED_TRACE(rate.text);
        const auto source = folder / (std::to_string(rate.num) + "-" + std::to_string(rate.den) + ".mov");
        ASSERT_TRUE(rate_cases::writeSource(source, rate));
        const auto target = out / source.filename();
        auto converter = converterFor(source, target, quickTimeOptions(avf::AVVideoCodecAppleProRes422));
        ASSERT_TRUE(converter);
        const auto error = run(*converter);
        ASSERT_FALSE(error) << error->message();
        rate_cases::expectTimingOfSource(target, rate);
    }
}

// A timecode track asked for at the source's start and rate starts there, drop frame kept;
// a shown one has the output's width and the text's height.
TEST_F(AVCMediaAssetConverter2Run, ATimecodeTrackStartsAtTheSourcesStartAtEachRate) {
    namespace avm = outside::QuillonAVMediaFoundation;
    struct Case {
        rate_cases::Rate rate;
        avm::AVMVideoFrameRate code;
        bool visible;
    };
    // Pairs entries of kRates with timecode rates by position, so reordering that table would give
    // a source the wrong timecode rate. The drop-frame codes have to stand beside rates whose
    // dropFrame flag is set, because the start text below is chosen from that flag.
    const Case cases[] = {{rate_cases::kRates[0], avm::kAVMFrameRate23_976, false},
                          {rate_cases::kRates[1], avm::kAVMFrameRate24, false},
                          {rate_cases::kRates[2], avm::kAVMFrameRate25, true},
                          {rate_cases::kRates[3], avm::kAVMFrameRate29_97DF, true},
                          {rate_cases::kRates[4], avm::kAVMFrameRate50, true},
                          {rate_cases::kRates[5], avm::kAVMFrameRate59_94DF, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.rate.text);
        const auto source = folder / ("tc-" + std::to_string(c.rate.num) + "-" + std::to_string(c.rate.den) + ".mov");
        ASSERT_TRUE(rate_cases::writeSource(source, c.rate));
        const auto target = out / source.filename();
        auto options = quickTimeOptions(avf::AVVideoCodecAppleProRes422);
        // A semicolon before the frame number marks drop frame and a colon marks non-drop. The
        // digits are the same in both forms, so only the counting differs between the cases.
        const auto start = avm::AVMTimeCode::bcdTimecodeFromTextualTimecode(c.rate.dropFrame ? "14:02:33;08" : "14:02:33:08", c.code);
        ASSERT_TRUE(avm::AVMTimeCode::isValidBCDTimecode(start));
        auto track = AVCTimecodeTrackOverlay::timecodeTrackOverlayWithBCDStartTimecode(start, c.code);
        track->setVisible(c.visible);
        // This text size is where the expected height of 24 comes from.
        track->setTextSize(24);
        auto overlays = std::make_shared<AVCVideoOverlayOptions>();
        overlays->setAvTimecodeTrackOverlay(track);
        // The overlay has to be in place before converterFor is called, because the converter
        // works on its own copy of the options and a later change would not reach it.
        options->videoConversionOptions()->setOverlayOptions(overlays);
        auto converter = converterFor(source, target, options);
        ASSERT_TRUE(converter);
        const auto error = run(*converter);
        ASSERT_FALSE(error) << error->message();
        rate_cases::expectStartTimecodeOfSource(target, c.rate);
        rate_cases::expectTimingOfSource(target, c.rate);
        const auto size = rate_cases::timecodeTrackDisplaySize(target);
        ASSERT_TRUE(size);
        // A visible track is as wide as the 64-pixel output and as high as the text, so 64 by 24.
        // A hidden one takes up no room and has to report 0 by 0.
        EXPECT_EQ(*size, c.visible ? std::make_pair(64.0, 24.0) : std::make_pair(0.0, 0.0));
    }
}

TEST_F(AVCMediaAssetConverter2Run, AnUnreadableSourceGetsNoConverterAndNoOutput) {
    const auto junk = folder.write("junk.mov", "this is not a movie");
    // Two ways of being unreadable: a file that exists but holds no media, and a path with nothing
    // behind it. Both must give a null converter, so no conversion can be started on them.
    EXPECT_FALSE(AVCMediaAssetConverter2::mediaAssetConverterForMultiMediaVolumeAtURL(
        junk, out / "junk-out.mov", quickTimeOptions(avf::AVVideoCodecH264), nullptr, std::nullopt, work));
    EXPECT_FALSE(AVCMediaAssetConverter2::mediaAssetConverterForMultiMediaVolumeAtURL(
        folder / "missing.mov", out / "missing-out.mov", quickTimeOptions(avf::AVVideoCodecH264), nullptr, std::nullopt, work));
    EXPECT_TRUE(outputFolderEmpty());
}

TEST_F(AVCMediaAssetConverter2Run, AWriterThatCannotWriteEndsWithAnErrorAndNoOutput) {
    const auto source = proResMovie(3);
    // The working folder is a plain file: the writer's file cannot be made there.
    const auto notAFolder = folder.write("plain-file", "x");
    // Calls the factory directly because converterFor would pass the usable work folder.
    auto converter = AVCMediaAssetConverter2::mediaAssetConverterForMultiMediaVolumeAtURL(
        source, out / "clip.mov", quickTimeOptions(avf::AVVideoCodecH264), nullptr, std::nullopt, notAFolder);
    // The problem may be noticed when the converter is built or when it runs. Either is accepted,
    // but a converter that was handed out has to fail, and in both cases the output folder stays
    // empty.
    if (converter) {
        EXPECT_TRUE(run(*converter));
    }
    EXPECT_TRUE(outputFolderEmpty());
}

TEST_F(AVCMediaAssetConverter2Run, ACancelledConversionFailsAndLeavesNoFile) {
    const auto source = proResMovie(10);
    const auto target = out / "cancelled.mov";
    auto converter = converterFor(source, target, quickTimeOptions(avf::AVVideoCodecH264));
    ASSERT_TRUE(converter);
    // Cancelling before the start makes the outcome independent of timing. The cancel that arrives
    // in the middle of writing has its own test further down.
    converter->setCanceled(true);
    const auto error = run(*converter);
    EXPECT_TRUE(error);
    EXPECT_FALSE(std::filesystem::exists(target));
    // The writer's unfinished file would carry the target's name in the work folder, so both
    // places are checked.
    EXPECT_FALSE(std::filesystem::exists(work / "cancelled.mov"));
    EXPECT_LT(converter->percentComplete(), 1.0f);
}

TEST_F(AVCMediaAssetConverter2Run, AnOlderOutputSurvivesACancelledConversion) {
    const auto source = proResMovie(4);
    const auto target = out / "kept.mov";
    // The same path as target, written before the converter exists, so the old file is there for
    // the whole run.
    folder.write("out/kept.mov", "older result");
    auto converter = converterFor(source, target, quickTimeOptions(avf::AVVideoCodecH264));
    ASSERT_TRUE(converter);
    converter->setCanceled(true);
    EXPECT_TRUE(run(*converter));
    // The old text is 12 bytes long. A conversion that cleared the target before checking for the
    // cancel would leave no file, and one that replaced it would leave a different size.
    EXPECT_EQ(std::filesystem::file_size(target), std::string("older result").size());
}

TEST_F(AVCMediaAssetConverter2Run, AConverterWithoutSidesFails) {
    // This initializer takes neither a target nor options, and the call that chooses an input is
    // left out on purpose. The run then has to stop with a configuration error rather than one
    // from a track.
    auto converter = AVCMediaAssetConverter2::initWithMultiMediaFileAtURL(proResMovie(2), std::nullopt, work);
    const auto error = run(*converter);
    ASSERT_TRUE(error);
    EXPECT_EQ(error->domain, "Pipeline config error");
}


// The input a source is expected to get; none means that neither side can read it and configuring
// returns false.
enum class InputKind { none, avFoundation, pipeline };

TEST_F(AVCMediaAssetConverter2Run, TheAVFoundationInputIsPreferredAndFFmpegServesTheRest) {
    struct Case {
        const char* name;
        // A std::function lets generators with different option types share one table, each
        // wrapped to take just a path and tell whether the file was written.
        std::function<bool(const std::filesystem::path&)> write;
        const char* file;
        InputKind expected;
    };
    const Case cases[] = {
        {"ProRes with sound", [](const auto& p) { return testmedia::writeQuickTimeMovie(p, {}).ok(); }, "a.mov",
         InputKind::avFoundation},
        {"ProRes without sound",
         [](const auto& p) {
             testmedia::QuickTimeOptions o;
             o.audio.clear();
             return testmedia::writeQuickTimeMovie(p, o).ok();
         },
         "b.mov", InputKind::avFoundation},
        {"sound only", [](const auto& p) { return testmedia::writeWaveFile(p, {}).ok(); }, "c.wav", InputKind::avFoundation},
        {"FFV1 in NUT",
         [](const auto& p) {
             testmedia::NutOptions o;
             o.data.clear();
             return testmedia::writeNutFile(p, o).ok();
         },
         "d.nut", InputKind::pipeline},
        {"MPEG-2 program stream", [](const auto& p) { return testmedia::writeMpegProgramStream(p, {}).ok(); }, "e.mpg",
         InputKind::pipeline},
        {"not media", [&](const auto& p) { return !folder.write(p.filename(), "plain text").empty(); }, "f.mov",
         InputKind::none},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto path = folder / c.file;
        ASSERT_TRUE(c.write(path));
        auto converter = AVCMediaAssetConverter2::initWithMultiMediaFileAtURL(path, std::nullopt, work);
        // This call chooses the input, so internalMediaConverter is read after it.
        const bool configured = AVCMediaAssetConverter2::converterConfiguredForAVorFFDecoding(converter);
        const auto input = converter->internalMediaConverter();
        EXPECT_EQ(configured, c.expected != InputKind::none);
        // Both casts are checked for each source, so exactly one succeeds for a readable file.
        // Where no input is expected, as for the plain text, both must come out null.
        const auto avInput = std::dynamic_pointer_cast<AVCInternalAVMediaAssetConverterInput>(input);
        EXPECT_EQ(avInput != nullptr, c.expected == InputKind::avFoundation);
        EXPECT_EQ(std::dynamic_pointer_cast<AVCInternalNonAVMediaAssetConverterInput>(input) != nullptr,
                  c.expected == InputKind::pipeline);
        if (avInput) {
            // Opened for precise timing.
            const auto options = avInput->assetOptions();
            ASSERT_TRUE(options);
            // Comparing with a filled optional makes an absent key fail just as a false value
            // does.
            EXPECT_EQ(options->boolValue(avf::AVURLAssetPreferPreciseDurationAndTimingKey), std::optional<bool>(true));
        }
    }
}

TEST_F(AVCMediaAssetConverter2Run, ATimecodeTrackFollowsTheVideoAndCoversTheLongestTrack) {
    const auto source = proResMovie(10);
    const auto target = out / "with-timecode.mov";
    auto options = quickTimeOptions(avf::AVVideoCodecH264);
    auto video = options->videoConversionOptions();
    auto overlays = std::make_shared<AVCVideoOverlayOptions>();
    // The start is in binary-coded decimal with one byte per field and the hours on top, so
    // 0x01000000 is the "01:00:00:00" looked for in the output.
    overlays->setAvTimecodeTrackOverlay(
        AVCTimecodeTrackOverlay::timecodeTrackOverlayWithBCDStartTimecode(0x01000000, outside::QuillonAVMediaFoundation::kAVMFrameRate25));
    video->setOverlayOptions(overlays);
    options->setVideoConversionOptions(video);
    auto converter = converterFor(source, target, options);
    ASSERT_TRUE(converter);
    std::shared_ptr<AVCTimecodeMediaTrackConverter> timecode;
    // The timecode converter is looked up before the run, which also shows that the factory
    // created it from the overlay in the options.
    for (const auto& c : converter->trackConverters())
        if (auto t = std::dynamic_pointer_cast<AVCTimecodeMediaTrackConverter>(c)) timecode = t;
    ASSERT_TRUE(timecode);
    const auto error = run(*converter);
    ASSERT_FALSE(error) << error->message();
    // Without final audio the source's own tracks decide: the longest of them, video included.
    auto asset = std::dynamic_pointer_cast<AVCInternalAVMediaAssetConverterInput>(converter->internalMediaConverter())->inputURLAsset();
    // Starts from the length of the asset itself and raises it by any longer track, since a single
    // track can run past the duration the asset states.
    double longest = outside::QuillonAVMediaFoundation::AVMTimeGetSeconds(asset->duration());
    for (const auto& track : asset->tracks())
        longest = std::max(longest, outside::QuillonAVMediaFoundation::AVMTimeGetSeconds(track->timeRange().duration));
    EXPECT_DOUBLE_EQ(outside::QuillonAVMediaFoundation::AVMTimeGetSeconds(timecode->longestNonVideoTrackDuration()), longest);

    const auto probe = testsupport::ffprobeJson(target);
    ASSERT_TRUE(probe);
    bool sawVideo = false, sawTimecode = false;
    for (const auto& stream : (*probe)["streams"]) {
        if (stream["codec_type"] == "video") sawVideo = true;
        // Both keys are tested before they are read, because operator[] on a constant JSON object
        // must not be given a missing key. The tag may sit on more than one stream, and every
        // stream that has it must show the same start.
        if (stream.contains("tags") && stream["tags"].contains("timecode")) {
            sawTimecode = true;
            EXPECT_EQ(stream["tags"]["timecode"], "01:00:00:00");
        }
    }
    EXPECT_TRUE(sawVideo);
    EXPECT_TRUE(sawTimecode);
}

// Cancels its converter at the first progress report, while the tracks are being written.
class CancelAtFirstReport : public AVCMediaConverterDelegate {
public:
    // Sets the flag on every report, not just the first; repeating it changes nothing. The flag is
    // set before the count goes up, so a count above zero means the cancel has been asked for.
    void updateCompletionPercentageForConverter(AVCMediaConverter& converter, float) override {
        converter.setCanceled(true);
        reports.fetch_add(1);
    }
    void conversionTasksEndedForConverter(AVCMediaConverter&, const std::optional<outside::foundation::Error>&) override {}
    // Atomic because reports may arrive on a different thread from the one that reads the count in
    // the test.
    std::atomic<int> reports{0};
};

TEST_F(AVCMediaAssetConverter2Run, ACancelWhileTracksAreWrittenStopsThemAndLeavesNoFile) {
    testmedia::QuickTimeOptions quickTime;
    // Long and large enough for a progress report to come in while pictures are still being
    // written. A clip of a few frames could be finished before the cancel takes effect.
    quickTime.video.frameCount = 400;
    quickTime.video.width = 320;
    quickTime.video.height = 180;
    quickTime.audio.clear();
    const auto source = folder / "long.mov";
    ASSERT_TRUE(testmedia::writeQuickTimeMovie(source, quickTime).ok());
    const auto target = out / "stopped.mov";
    auto converter = converterFor(source, target, quickTimeOptions(avf::AVVideoCodecH264));
    ASSERT_TRUE(converter);
    auto canceller = std::make_shared<CancelAtFirstReport>();
    converter->setDelegate(canceller);
    const auto error = run(*converter);
    // Shows that the cancel came from inside the run. With no report there would have been no
    // cancel, and the checks below would fail for a less obvious reason.
    EXPECT_GT(canceller->reports.load(), 0);
    ASSERT_TRUE(error);
    // Compared with the shared cancellation error, so an unrelated writer failure set off by
    // stopping does not pass for a cancel.
    EXPECT_EQ(error->domain, AVCMediaTrackConverter::trackConversionCancelledError().domain);
    EXPECT_FALSE(std::filesystem::exists(target));
    EXPECT_FALSE(std::filesystem::exists(work / "stopped.mov"));
}

TEST_F(AVCMediaAssetConverter2Run, TheUtilityKindDecidesWhichSourcesGetThisConverter) {
    const auto source = proResMovie(2);
    struct Case {
        const char* name;
        HDFUtilityPtr utility;
        bool converter;
    };
    // The raw formats (and the kinds derived from them) go to converters of their own, which
    // find no camera volume in a movie; every other utility gets this converter.
    const Case cases[] = {
        {"none", nullptr, true},
        {"AVFoundation engine", HDFAppleAVUtility::sharedInstance(), true},
        {"ARRI raw", HDFARRIRawUtility::sharedInstance(), false},
        {"URSA, a kind of Adobe CinemaDNG", HDFBlackMagicURSAUtility::sharedInstance(), false},
        {"Panasonic CinemaDNG, a raw image sequence", HDFPanasonicCinemaDNGUtility::sharedInstance(), false},
        {"DPX, a raw image sequence", HDFDPXUtility::sharedInstance(), false},
        {"RED ONE, a kind of RED", HDFRedONEUtility::sharedInstance(), false},
    };
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The counter gives each case a target of its own. Nothing is converted here; the test
        // ends at whether a converter was handed out.
        const auto target = out / ("kind-" + std::to_string(n++) + ".mov");
        auto converter = AVCMediaAssetConverter2::mediaAssetConverterForMultiMediaVolumeAtURL(
            source, target, quickTimeOptions(avf::AVVideoCodecH264), c.utility, std::nullopt, work);
        EXPECT_EQ(converter != nullptr, c.converter);
    }
}

}  // namespace
}  // namespace mediorb
