/*
 * Exercises the side of a conversion that writes the movie: the choice of writer settings, the
 * making of track converters, the writing itself and the final move to the output URL. A movie is
 * generated, a converter gets its options and its input side, and the output is built from both.
 * The writer works on a file in a temporary folder, the track converters fill it, and finishing
 * moves it over whatever lies at the output URL. Handlers are turned into return values by waiting
 * on a future. Creation, settings and moving are also tested apart from a whole run.
 */
#include "conversion/assets/AVCInternalAVMediaAssetConversionOutput.hpp"

#include <chrono>
#include <filesystem>
#include <future>
#include <string>
#include <sys/stat.h>

#include <gtest/gtest.h>

#include "conversion/assets/AVCInternalAVMediaAssetConverterInput.hpp"
#include "conversion/assets/AVCInternalNonAVMediaAssetConverterInput.hpp"
#include "conversion/assets/AVCMediaAssetConverter2.hpp"
#include "conversion/converters/AVCNativeAVMediaTrackConverter.hpp"
#include "conversion/converters/AVCNonNativeVideoTrackConverter.hpp"
#include "conversion/transcode/tests/ConversionTestTools.hpp"
#include "mediorb/testmedia/MediaGenerator.hpp"
#include "outside/AVFoundation/AVVideoSettings.hpp"
#include "outside/QuillonAVMediaFoundation/AVMPixelFormat.hpp"
#include "outside/QuillonFFmpegToolbox/FFMAssetFileIOPipeline.hpp"
#include "outside/foundation/Log.hpp"
#include "testsupport/FFprobe.hpp"
#include "testsupport/Files.hpp"

namespace mediorb {
namespace {

using conversion_tests::TempFolder;
namespace tm = testmedia;
namespace av = outside::AVFoundation;
namespace avm = outside::QuillonAVMediaFoundation;
namespace ffm = outside::QuillonFFmpegToolbox;
using Output = AVCInternalAVMediaAssetConversionOutput;
using AVInput = AVCInternalAVMediaAssetConverterInput;
using Error = outside::foundation::Error;
constexpr auto fourcc = avm::makeFourCharCode;
// Marks a width or height that the options leave open, as opposed to a real value.
constexpr std::uint64_t kNotSet = AVCVideoConversionOptions::kNotSet;

// Gives QuickTime output in ProRes 422. The pixel format is the one thing tests vary here; further
// settings are changed on the returned object before it goes to a converter.
AVCMediaConversionOptionsPtr proResOptions(std::uint32_t pixelFormat = fourcc('2', 'v', 'u', 'y')) {
    auto options = std::make_shared<AVCMediaConversionOptions>();
    options->setConvertedFileType(std::string(av::AVFileTypeQuickTimeMovie));
    auto video = std::make_shared<AVCVideoConversionOptions>();
    video->setVideoCodec(std::string(av::AVVideoCodecAppleProRes422));
    video->setConvertedPixelFormat(pixelFormat);
    options->setVideoConversionOptions(video);
    return options;
}

// A converter over a generated movie with the AVFoundation input, as the factory leaves it
// before it makes the output side.
struct Conversion {
    // Both stay null when the source cannot be opened, so a test that checks the input has checked
    // the converter too.
    std::shared_ptr<AVCMediaAssetConverter2> converter;
    std::shared_ptr<AVInput> input;
};

Conversion converterWithAVInput(const std::filesystem::path& source, const std::filesystem::path& temporary,
                                AVCMediaConversionOptionsPtr options) {
    Conversion made;
    made.converter = AVCMediaAssetConverter2::initWithMultiMediaFileAtURL(source, std::nullopt, temporary);
    if (!made.converter) return made;
    // The options go in before the input side is made, and the input is handed to the converter
    // last, so each step finds what the one before it set up.
    made.converter->setConversionOptions(std::move(options));
    made.input = AVInput::internalAVMediaAssetConverterForFileAtURL(source, made.converter, std::nullopt, nullptr);
    made.converter->setInternalMediaConverter(made.input);
    return made;
}

// Writes a movie with the generator's own audio. Without video it is a sound-only file, and the
// frame count then has no effect.
std::filesystem::path writeMovie(const TempFolder& folder, const std::string& name, int frames = 10, bool withVideo = true) {
    tm::QuickTimeOptions movie;
    movie.video.frameCount = frames;
    movie.withVideo = withVideo;
    const auto path = folder / name;
    auto written = tm::writeQuickTimeMovie(path, movie);
    // A failure is recorded here, and the path is returned all the same because an ASSERT cannot
    // be used in a function that returns a value.
    EXPECT_TRUE(written.ok()) << written.error().message();
    return path;
}

// Starts the work with a handler taking an error and waits (by time, generously) for it.
template <class Start>
std::optional<Error> awaitError(Start start) {
    // The promise is shared with the handler because a handler may still be called after the wait
    // has given up, when the locals of this function are gone. Sharing also lets the handler be
    // copied, which a promise itself cannot be.
    auto done = std::make_shared<std::promise<std::optional<Error>>>();
    auto result = done->get_future();
    // The handler must be called once: a second set_value on the same promise throws.
    start([done](const std::optional<Error>& error) { done->set_value(error); });
    // A handler that does not come within a minute turns into an error of its own, so the test
    // reports it instead of hanging.
    if (result.wait_for(std::chrono::seconds(60)) != std::future_status::ready)
        return Error::make("test", 0, "the handler was not called");
    return result.get();
}

// Blocks until finishing has reported. An empty result means success.
std::optional<Error> finalize(Output& output) {
    return awaitError([&](auto handler) { output.finalizeOutputWithCompletionHandler(handler); });
}

// Blocks the calling thread until the whole track is converted, so two tracks that are to run side
// by side need a thread each.
std::optional<Error> convertTrack(AVCMediaTrackConverter& converter) {
    return awaitError([&](auto handler) { converter.convertMediaTrackWithCompletionHandler(handler); });
}

// --- Creation ---

TEST(ConversionOutputCreation, TheWriterWritesTheOutputNameIntoTheTemporaryFolder) {
    TempFolder folder;
    const auto source = writeMovie(folder, "source.mov", 2);
    std::filesystem::create_directories(folder / "job");
    auto c = converterWithAVInput(source, folder / "job", proResOptions());
    ASSERT_TRUE(c.input);
    std::optional<Error> error;
    // The "out" folder has not been made by the test, so creating an output must not depend on it.
    // The writer's target is the job folder.
    auto output = Output::interalAVConversionOutputWithOutputURL(folder / "out" / "clip.mov", c.converter, c.input, &error);
    ASSERT_TRUE(output) << (error ? error->message() : "");
    EXPECT_FALSE(error);
    // The temporary file takes its name from the output URL, clip.mov, and not from source.mov.
    EXPECT_EQ(output->convertedTempDirectoryURL(), folder / "job" / "clip.mov");
    EXPECT_EQ(output->finalConvertedURL(), folder / "out" / "clip.mov");
    EXPECT_EQ(output->finalConvertedFileName(), "clip");
    // The extension is kept without its dot.
    EXPECT_EQ(output->finalConvertedExtension(), "mov");
    EXPECT_EQ(output->mediaAssetConverter(), c.converter);
    ASSERT_TRUE(output->avAssetWriter());
    EXPECT_EQ(output->avAssetWriter()->outputURL(), folder / "job" / "clip.mov");
}

TEST(ConversionOutputCreation, AWriterThatCannotBeMadeGivesNoOutputAndAnError) {
    TempFolder folder;
    const auto source = writeMovie(folder, "source.mov", 2);
    std::filesystem::create_directories(folder / "job");
    // This file has the name that the first case below would write to in the job folder.
    folder.write("job/stale.mov", "an earlier run's file");
    auto c = converterWithAVInput(source, folder / "job", proResOptions());
    ASSERT_TRUE(c.input);
    struct Case {
        const char* name;
        std::filesystem::path outputURL;
        std::shared_ptr<AVCInternalMediaAssetConverterInput> input;
        const char* domain;  // empty: any
    };
    // The three refusals have different causes: a name already taken in the temporary folder, a
    // container that cannot be derived from the extension, and an input side that has no
    // converter. For the third alone the error domain is fixed by the test.
    const Case cases[] = {
        {"a file of the name in the temporary folder", folder / "out" / "stale.mov", c.input, ""},
        {"an extension no container has", folder / "out" / "clip.nothing", c.input, ""},
        {"an input side without a converter", folder / "out" / "clip.mov", std::make_shared<AVCInternalMediaAssetConverterInput>(),
         Output::kWriterConfigErrorDomain},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.name);
        std::optional<Error> error;
        // The error is a fresh variable in each round, so it cannot be left over from the case
        // before.
        EXPECT_FALSE(Output::interalAVConversionOutputWithOutputURL(k.outputURL, c.converter, k.input, &error));
        ASSERT_TRUE(error);
        if (*k.domain) {
            EXPECT_EQ(error->domain, k.domain);
        }
    }
    // The earlier file must be neither overwritten nor removed by the refused attempt.
    EXPECT_EQ(testsupport::readFile(folder / "job" / "stale.mov"), "an earlier run's file");
}

// --- Writer settings of the video track ---

TEST(ConversionOutputSettings, SizeScalingAndColourFollowTheVideoOptions) {
    TempFolder folder;
    const auto source = writeMovie(folder, "source.mov", 2);
    struct Case {
        const char* name;
        // The converted and desired sizes are what goes in; the width and height two lines of
        // fields further down are what the settings must hold.
        std::uint64_t convertedWidth, convertedHeight, desiredWidth, desiredHeight;
        std::int64_t resizeType;
        std::uint32_t pixelFormat;
        std::uint64_t width, height;
        const char* scaling;  // null: no scaling mode
        bool colour;
    };
    const std::uint32_t v2vuy = fourcc('2', 'v', 'u', 'y'), v420v = fourcc('4', '2', '0', 'v');
    // A desired size sets the dimensions and brings a scaling mode with it: type 3 fills, 2 and 4
    // keep the aspect, 0 and 6 resize plainly. A converted size sets the dimensions without a mode
    // and counts only when both terms are set, so 320 with no height falls back to the track's 64
    // by 36. The colour properties go with the pixel format: the 2vuy rows have them and the 420v
    // rows do not.
    const Case cases[] = {
        {"desired size, crop", kNotSet, kNotSet, 1280, 720, 3, v2vuy, 1280, 720, av::AVVideoScalingModeResizeAspectFill, true},
        {"converted size only", 320, 180, kNotSet, kNotSet, 3, v420v, 320, 180, nullptr, false},
        {"no size: the track's", kNotSet, kNotSet, kNotSet, kNotSet, 0, v420v, 64, 36, nullptr, false},
        {"one converted term not set", 320, kNotSet, kNotSet, kNotSet, 0, v2vuy, 64, 36, nullptr, true},
        {"desired size, none", kNotSet, kNotSet, 640, 360, 0, v420v, 640, 360, av::AVVideoScalingModeResize, false},
        {"desired size, type 6", kNotSet, kNotSet, 640, 360, 6, v420v, 640, 360, av::AVVideoScalingModeResize, false},
        {"desired size, letterbox", kNotSet, kNotSet, 640, 360, 2, v420v, 640, 360, av::AVVideoScalingModeResizeAspect, false},
        {"desired size, stretch", kNotSet, kNotSet, 640, 360, 4, v420v, 640, 360, av::AVVideoScalingModeResizeAspect, false},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.name);
        auto options = proResOptions(k.pixelFormat);
        auto video = options->videoConversionOptions();
        video->setConvertedWidth(k.convertedWidth);
        video->setConvertedHeight(k.convertedHeight);
        video->setDesiredWidth(k.desiredWidth);
        video->setDesiredHeight(k.desiredHeight);
        video->setResizeType(k.resizeType);
        // The converter is built after all the sizes are set, so it sees the finished options.
        auto c = converterWithAVInput(source, folder.path(), options);
        ASSERT_TRUE(c.input);
        // The settings are derived without a writer, so an output that knows its converter is
        // enough here.
        Output output;
        output.setMediaAssetConverter(c.converter);
        const auto tracks = c.input->inputURLAsset()->tracksWithMediaType(av::AVMediaTypeVideo);
        ASSERT_EQ(tracks.size(), 1u);
        const auto settings = output.videoWriterOptionsForVideoTrack(tracks[0], options);
        EXPECT_EQ(settings.stringValue(av::AVVideoCodecKey), std::string(av::AVVideoCodecAppleProRes422));
        EXPECT_EQ(settings.unsignedValue(av::AVVideoWidthKey), k.width);
        EXPECT_EQ(settings.unsignedValue(av::AVVideoHeightKey), k.height);
        if (k.scaling) {
            EXPECT_EQ(settings.stringValue(av::AVVideoScalingModeKey), std::string(k.scaling));
        } else {
            // The key must be absent, not merely empty, when no scaling is asked for.
            EXPECT_FALSE(settings.contains(av::AVVideoScalingModeKey));
        }
        const auto* colour = settings.dictionaryValue(av::AVVideoColorPropertiesKey);
        // This has to stop the test on a mismatch, because the pointer is followed below when it
        // is not null.
        ASSERT_EQ(colour != nullptr, k.colour);
        if (colour) {
            EXPECT_EQ(colour->stringValue(av::AVVideoColorPrimariesKey), std::string("ITU_R_709_2"));
            EXPECT_EQ(colour->stringValue(av::AVVideoTransferFunctionKey), std::string("ITU_R_709_2"));
            EXPECT_EQ(colour->stringValue(av::AVVideoYCbCrMatrixKey), std::string("ITU_R_709_2"));
        }
        // Missing options passed in: the scaling mode falls back to aspect.
        if (k.scaling) {
            // The row "desired size, none", for example, gives a plain resize with its options and
            // keeps the aspect without them.
            EXPECT_EQ(output.videoWriterOptionsForVideoTrack(tracks[0], nullptr).stringValue(av::AVVideoScalingModeKey),
                      std::string(av::AVVideoScalingModeResizeAspect));
        }
    }
}

// --- A whole conversion through the output side ---

// The video and audio track converters of an AVFoundation input write a movie ffprobe reads
// back whole, and finishing moves it over an older file at the output URL.
TEST(ConversionOutputRun, WritesTheMovieAndReplacesTheOlderOutput) {
    TempFolder folder;
    const auto source = writeMovie(folder, "source.mov", 10);
    std::filesystem::create_directories(folder / "job");
    // An older file lies at the output URL from the start, so finishing has to replace it and
    // cannot simply move into an empty place.
    const auto finalURL = folder.write("out/clip.mov", "an older clip");
    auto c = converterWithAVInput(source, folder / "job", proResOptions());
    ASSERT_TRUE(c.input);
    std::optional<Error> error;
    auto output = Output::interalAVConversionOutputWithOutputURL(finalURL, c.converter, c.input, &error);
    ASSERT_TRUE(output) << (error ? error->message() : "");

    // The capture starts before the converter is made, since the message to be counted is written
    // during that call.
    outside::foundation::log::Capture log;
    auto video = output->createVideoTrackConverter();
    ASSERT_TRUE(video);
    EXPECT_EQ(log.count(outside::foundation::log::Level::info, "apple video"), 1u);
    auto audio = output->createAudioTrackConvertersForInternalMediaConverterInput(c.input);
    // The generated movie has one audio stream, and each such stream gets its own converter.
    ASSERT_EQ(audio.size(), 1u);
    // The pipeline input and the base give no audio converters.
    EXPECT_TRUE(output->createAudioTrackConvertersForInternalMediaConverterInput(nullptr).empty());

    // Reading and writing are opened after the track converters exist. In AVFoundation a reader
    // takes no further outputs and a writer no further inputs once they have started, so the order
    // matters.
    ASSERT_TRUE(c.input->openAllReadMechanisms());
    ASSERT_TRUE(output->openAllWriteMechanisims());
    // Each track runs on its own thread because convertTrack blocks. Run one after the other, the
    // first could wait for the writer while the writer waits for data of the second track.
    std::vector<std::future<std::optional<Error>>> ends;
    for (auto converter : {video, audio[0]})
        ends.push_back(std::async(std::launch::async, [converter] { return convertTrack(*converter); }));
    // Both tracks must have ended before finishing closes the file. An empty optional stands for
    // success.
    for (auto& end : ends) EXPECT_FALSE(end.get());
    EXPECT_FALSE(finalize(*output));

    // The written file is moved and not copied, so nothing is left in the job folder.
    EXPECT_FALSE(std::filesystem::exists(folder / "job" / "clip.mov"));
    // The starting value of -1 differs from the 0 that a missing length in the output falls back
    // to below. A failed probe of the source therefore cannot look like a match.
    std::int64_t sourceSamples = -1;
    if (auto sourceProbe = testsupport::ffprobeJson(source))
        for (const auto& stream : sourceProbe->value("streams", nlohmann::json::array()))
            if (stream.value("codec_type", "") == "audio") sourceSamples = stream.value("duration_ts", std::int64_t{-1});
    auto probe = testsupport::ffprobeJson(finalURL);
    ASSERT_TRUE(probe);
    int videoStreams = 0, audioStreams = 0;
    for (const auto& stream : probe->value("streams", nlohmann::json::array())) {
        if (stream.value("codec_type", "") == "video") {
            ++videoStreams;
            EXPECT_EQ(stream.value("codec_name", ""), "prores");
            // ffprobe gives this count as a string, and it counts decoded frames, so all ten
            // pictures were really readable.
            EXPECT_EQ(stream.value("nb_read_frames", std::string()), "10");
        }
        if (stream.value("codec_type", "") == "audio") {
            ++audioStreams;
            EXPECT_EQ(stream.value("channels", 0), 2);
            // The sound must be as long as the source's to the sample, which rules out a lost last
            // buffer.
            EXPECT_EQ(stream.value("duration_ts", std::int64_t{0}), sourceSamples);
        }
    }
    EXPECT_EQ(videoStreams, 1);
    EXPECT_EQ(audioStreams, 1);
}

// 16-bit 4:4:4:4 output from ProRes 422: the reader delivers 8-bit 4:2:2 and the video
// track converter scrubs its reader output; 8-bit 4:2:2 output is read as it is.
TEST(ConversionOutputRun, TheVideoConverterReadsInTheFormatTheInputChose) {
    TempFolder folder;
    const auto source = writeMovie(folder, "source.mov", 2);
    struct Case {
        const char* name;
        // The first format is what the output is asked for, the second what the reader is set to
        // deliver.
        std::uint32_t converted, read;
        bool scrubbed;
    };
    for (const auto& k : {Case{"y416", fourcc('y', '4', '1', '6'), fourcc('2', 'v', 'u', 'y'), true},
                          Case{"2vuy", fourcc('2', 'v', 'u', 'y'), fourcc('2', 'v', 'u', 'y'), false}}) {
        SCOPED_TRACE(k.name);
        TempFolder job;
        auto c = converterWithAVInput(source, job.path(), proResOptions(k.converted));
        ASSERT_TRUE(c.input);
        // The input reports the format of the output side, y416 in the first case, even where the
        // reader delivers 2vuy. The difference between the two is what the scrubbing flag stands
        // for.
        EXPECT_EQ(c.input->videoPixelFormatOfFramesBeingFedToTheVideoOutput(), k.converted);
        auto output = Output::interalAVConversionOutputWithOutputURL(job / "clip.mov", c.converter, c.input, nullptr);
        ASSERT_TRUE(output);
        // The reader output and its flag belong to the native converter, so the cast also checks
        // that this kind was made.
        auto video = std::dynamic_pointer_cast<AVCNativeAVMediaTrackConverter>(output->createVideoTrackConverter());
        ASSERT_TRUE(video);
        EXPECT_EQ(video->readerOutputNeedsScrubbed(), k.scrubbed);
        ASSERT_TRUE(video->assetReaderOutput());
        // The settings are checked for presence before the pixel format is read from them.
        ASSERT_TRUE(video->assetReaderOutput()->outputSettings());
        EXPECT_EQ(video->assetReaderOutput()->outputSettings()->unsignedValue(av::kCVPixelBufferPixelFormatTypeKey), k.read);
    }
}

TEST(ConversionOutputRun, ASourceWithoutVideoGivesNoVideoConverter) {
    TempFolder folder;
    // The last argument leaves the video out, so the input side is sound but has no video track.
    const auto source = writeMovie(folder, "sound.mov", 10, false);
    auto c = converterWithAVInput(source, folder.path(), proResOptions());
    ASSERT_TRUE(c.input);
    auto output = Output::interalAVConversionOutputWithOutputURL(folder / "clip.mov", c.converter, c.input, nullptr);
    ASSERT_TRUE(output);
    outside::foundation::log::Capture log;
    EXPECT_FALSE(output->createVideoTrackConverter());
    // The message is written even when no converter comes of the call.
    EXPECT_EQ(log.count(outside::foundation::log::Level::info, "apple video"), 1u);
    // No input side at all: none either.
    c.converter->setInternalMediaConverter(nullptr);
    EXPECT_FALSE(output->createVideoTrackConverter());
}

TEST(ConversionOutputRun, APipelineSourceGivesTheConverterOfItsLastVideoPipeline) {
    TempFolder folder;
    const auto source = writeMovie(folder, "source.mov", 3);
    auto converter = AVCMediaAssetConverter2::initWithMultiMediaFileAtURL(source, std::nullopt, folder.path());
    ASSERT_TRUE(converter);
    auto options = proResOptions();
    options->videoConversionOptions()->setOutputFPS(avm::AVMFramesPerSeconds{25, 1, 1});
    converter->setConversionOptions(options);
    // This input side is built over FFmpeg's view of the file instead of AVFoundation's, which
    // leads to the non-native kind of converter.
    auto asset = ffm::FFMAssetFileIOPipeline::assetForMediaFileAtURL(source);
    ASSERT_TRUE(asset);
    auto pipeline = ffm::FFMAssetFileIOPipeline::pipelineForAsset(asset);
    auto input = AVCInternalNonAVMediaAssetConverterInput::internalNonAVMediaAssetConverterForAVMAsset(asset, converter, pipeline,
                                                                                                     source);
    converter->setInternalMediaConverter(input);
    const auto videoTracks = asset->tracksWithMediaType(avm::kAVMMediaTypeVideo);
    ASSERT_EQ(videoTracks.size(), 1u);
    // Both pipelines belong to the same track, so they differ only in identity, and the check at
    // the end can tell which one was taken.
    auto first = pipeline->trackPipelineForAssetTrack(videoTracks[0], source, {});
    auto second = pipeline->trackPipelineForAssetTrack(videoTracks[0], source, {});
    ASSERT_TRUE(first && second);
    auto output = Output::interalAVConversionOutputWithOutputURL(folder / "clip.mov", converter, input, nullptr);
    ASSERT_TRUE(output);

    // An empty list is a valid state and gives no converter. It is set explicitly, in place of
    // whatever the input held before.
    input->setInputTrackPipelines(std::vector<AVCInternalNonAVMediaAssetConverterInput::AVMAssetTrackIOPipelineRef>{});
    EXPECT_FALSE(output->createVideoTrackConverter());
    input->setInputTrackPipelines(std::vector{first, second});
    auto made = std::dynamic_pointer_cast<AVCNonNativeVideoTrackConverter>(output->createVideoTrackConverter());
    ASSERT_TRUE(made);
    // Pointers are compared, so an equal pipeline newly made for the same track would not pass.
    EXPECT_EQ(made->trackIOPipeline(), second);
}

// --- Finishing ---

TEST(ConversionOutputFinishing, AFailedStepLeavesTheOlderOutputAndTheWrittenFile) {
    TempFolder folder;
    // Two ways for the move to fail: the target cannot be replaced, or there is nothing to move.
    struct Case {
        const char* name;
        bool folderAtOutput;
    };
    for (const Case& k : {Case{"a folder at the output URL", true}, Case{"no source file", false}}) {
        SCOPED_TRACE(k.name);
        TempFolder work;
        const auto from = k.folderAtOutput ? work.write("job/clip.mov", "new clip") : work / "job" / "absent.mov";
        const auto to = work / "out" / "clip.mov";
        // The folder at the target holds a file, because a rename cannot replace a folder with
        // content and the content shows whether anything was deleted.
        if (k.folderAtOutput) work.write("out/clip.mov/inside.txt", "kept");
        else work.write("out/clip.mov", "an older clip");
        EXPECT_FALSE(Output::moveFileReplacingOlderFile(from, to).ok());
        if (k.folderAtOutput) {
            EXPECT_EQ(testsupport::readFile(to / "inside.txt"), "kept");
            EXPECT_EQ(testsupport::readFile(from), "new clip");
        } else {
            // The older clip must survive a missing source, so it cannot be deleted before the
            // move is known to work.
            EXPECT_EQ(testsupport::readFile(to), "an older clip");
        }
    }
}

TEST(ConversionOutputFinishing, ACopyAcrossFileSystemsReplacesTheOlderFileWhole) {
    TempFolder folder;
    // On Linux this folder is held in memory and so is usually a different file system from the
    // one with the temporary folders.
    const std::filesystem::path other = "/dev/shm";
    struct stat here {}, there {};
    // Files on different devices cannot be renamed into each other, which is what forces the copy.
    // If the device numbers are equal, or one of the folders cannot be looked up, the test would
    // not reach that path and is skipped.
    if (::stat(folder.path().c_str(), &here) != 0 || ::stat(other.c_str(), &there) != 0 || here.st_dev == there.st_dev)
        GTEST_SKIP() << "no second file system here";
    // The name of the temporary folder is worked into the file name, so that runs at the same time
    // do not share a file in this common folder.
    const auto from = other / ("g2-output-" + folder.path().filename().string() + ".mov");
    // The content is long enough for a copy that stops early to show in the comparison below.
    testsupport::writeFile(from, std::string(200000, 'x'));
    const auto to = folder.write("clip.mov", "an older clip");
    const auto moved = Output::moveFileReplacingOlderFile(from, to);
    ASSERT_TRUE(moved.ok()) << moved.error().message();
    EXPECT_EQ(testsupport::readFile(to), std::string(200000, 'x'));
    // After a copy the source has to be removed as a separate step, which a rename would have done
    // by itself.
    EXPECT_FALSE(std::filesystem::exists(from));
    // No file with the extension .partial may remain beside the finished clip.
    for (const auto& entry : std::filesystem::directory_iterator(folder.path()))
        EXPECT_NE(entry.path().extension(), ".partial");
}

TEST(ConversionOutputFinishing, TheBaseAndAnOutputWithoutWriterFinishWithAnError) {
    AVCInternalMediaAssetConversionOutput base;
    EXPECT_FALSE(base.openAllWriteMechanisims());
    // The temporary pointer lives to the end of the whole expression, and finalize waits inside
    // it, so the output outlives the call to its handler.
    EXPECT_TRUE(finalize(static_cast<Output&>(*std::make_shared<Output>())));
    std::optional<Error> baseError;
    // The base is not waited for: its error is read directly after the call, so its handler must
    // run before the call returns.
    base.finalizeOutputWithCompletionHandler([&](const auto& error) { baseError = error; });
    EXPECT_TRUE(baseError);
    // An output without a writer must report that it cannot open, not fail on a null pointer.
    Output empty;
    EXPECT_FALSE(empty.openAllWriteMechanisims());
}

}  // namespace
}  // namespace mediorb
