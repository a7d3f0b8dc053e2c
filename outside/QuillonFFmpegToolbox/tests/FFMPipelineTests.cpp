// The asset pipeline and the transformers on generated files: every frame of a track comes
// through the track reader in order, seeks land on the frame asked for, conversions give
// the sizes and formats asked for.

#include <gtest/gtest.h>

#include <future>

#include "IndexFirstMovie.hpp"
#include "MediaTestSupport.hpp"
#include "mediorb/testmedia/MediaGenerator.hpp"
#include "outside/Crossconst/OptionKeys.hpp"
#include "outside/QuillonAVMediaFoundation/AVMAudioMediaFrame.hpp"
#include "outside/QuillonAVMediaFoundation/AVMImage.hpp"
#include "outside/QuillonAVMediaFoundation/AVMVideoMediaFrame.hpp"
#include "outside/QuillonFFmpegToolbox/FFMAssetFileIOPipeline.hpp"
#include "outside/QuillonFFmpegToolbox/FFMImageTransformer.hpp"
#include "outside/QuillonFFmpegToolbox/FFMMediaEssence.hpp"
#include "outside/QuillonFFmpegToolbox/FFMMediaURLReader.hpp"
#include "outside/QuillonFFmpegToolbox/FFMVideoMediaFrameTransformer.hpp"

namespace {

using namespace outside::QuillonFFmpegToolbox;
using namespace outside::QuillonAVMediaFoundation;
namespace Crossconst = outside::Crossconst;
namespace testmedia = mediorb::testmedia;
namespace mediatest = outside::mediatest;
using mediatest::SuiteFolder;

// The tests share one movie and one WAV file, made once for the whole suite. They must leave both
// unchanged; a test that needs another file writes it under a name of its own.
class FFMPipelineTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        testmedia::QuickTimeOptions movie;
        // Fifteen pictures leave several on both sides of frame 7, the target of the seek test.
        movie.video.frameCount = 15;
        ASSERT_TRUE(testmedia::writeQuickTimeMovie(SuiteFolder::path("pipeline.mov"), movie).ok());
        testmedia::WavOptions wav;
        ASSERT_TRUE(testmedia::writeWaveFile(SuiteFolder::path("pipeline.wav"), wav).ok());
    }
    // The track pipelines of the asset's tracks, built with the options; empty when the
    // build did not answer in time.
    static std::vector<std::shared_ptr<AVMAssetTrackIOPipeline>> buildTrackPipelines(
        AVMAssetFileIOPipeline& pipeline, const std::shared_ptr<FFMAsset>& asset, const std::filesystem::path& path,
        const AVMOptions& options) {
        // The promise turns the callback into a return value, so the tests can use the
        // asynchronous build like a plain call.
        std::promise<std::vector<std::shared_ptr<AVMAssetTrackIOPipeline>>> built;
        pipeline.asynchronuslyBuildTrackPipelinesForAssetTracks(
            asset->tracks(), path, options, [&](auto pipelines) { built.set_value(std::move(pipelines)); });
        auto future = built.get_future();
        // A build that is late and one that makes no pipeline look the same to the caller: an
        // empty vector. The tests therefore check the size before they use front().
        if (future.wait_for(std::chrono::seconds(30)) != std::future_status::ready) return {};
        return future.get();
    }
};

TEST_F(FFMPipelineTest, AssetsHaveOneTrackPerStreamAndPictureAssetsOnlyVideo) {
    const auto path = SuiteFolder::path("pipeline.mov");
    auto asset = FFMAssetFileIOPipeline::assetForMediaFileAtURL(path);
    ASSERT_TRUE(asset);
    EXPECT_EQ(asset->tracksWithMediaType(kAVMMediaTypeVideo).size(), 1u);
    EXPECT_EQ(asset->tracksWithMediaType(kAVMMediaTypeAudio).size(), 1u);
    // The duration of the asset is held against that of the video stream. Fifteen frames at 25 a
    // second should last 0.6 seconds.
    EXPECT_NEAR(asset->durationInSeconds(), *mediatest::ffprobeDouble(path, "v:0", "stream=duration"), 1e-6);
    auto video = asset->tracksWithMediaType(kAVMMediaTypeVideo).front();
    EXPECT_EQ(video->naturalDimensions(), (AVMSize{64, 36}));
    EXPECT_EQ(video->naturalFrameRate(), AVMFramesPerSecondsMake(25, 1));
    // The same movie opened for its pictures shows one track, the sound being left out.
    auto pictures = FFMAssetFileIOPipeline::pictureAssetForMediaFileAtURL(path);
    ASSERT_TRUE(pictures);
    ASSERT_EQ(pictures->tracks().size(), 1u);
    EXPECT_EQ(pictures->tracks().front()->mediaType(), kAVMMediaTypeVideo);
    // A WAV file has no video stream, so there is no picture asset for it, while the next line
    // opens the same file as an ordinary asset.
    EXPECT_FALSE(FFMAssetFileIOPipeline::pictureAssetForMediaFileAtURL(SuiteFolder::path("pipeline.wav")));
    EXPECT_TRUE(FFMAssetFileIOPipeline::assetForMediaFileAtURL(SuiteFolder::path("pipeline.wav")));
    // A file without a byte and a path without a file both give a null asset.
    mediatest::writeFile(SuiteFolder::path("empty.mov"), {});
    EXPECT_FALSE(FFMAssetFileIOPipeline::assetForMediaFileAtURL(SuiteFolder::path("empty.mov")));
    EXPECT_FALSE(FFMAssetFileIOPipeline::assetForMediaFileAtURL(SuiteFolder::path("missing.mov")));
}

TEST_F(FFMPipelineTest, TheTrackReaderHandsEveryFrameInOrderOnItsReadQueue) {
    const auto path = SuiteFolder::path("pipeline.mov");
    // The picture asset has a single track, so exactly one pipeline is expected from the build.
    auto asset = FFMAssetFileIOPipeline::pictureAssetForMediaFileAtURL(path);
    auto pipeline = FFMAssetFileIOPipeline::pipelineForAsset(asset);
    ASSERT_TRUE(pipeline);
    // 2vuy is 8-bit 4:2:2 while the source is 10-bit, so the reader needs a transformer to give
    // what is asked for.
    auto pipelines = buildTrackPipelines(
        *pipeline, asset, path,
        {{Crossconst::kAVMDesiredOutputAVMPixelFormatKey, pixelFormatDefinitionForFourCC(kAVMPixelFormat2vuy)}});
    ASSERT_EQ(pipelines.size(), 1u);
    // The build returns the general pipeline type; the FFmpeg reader is reached only through the
    // derived one.
    auto reader = std::dynamic_pointer_cast<FFMAssetTrackIOPipeline>(pipelines.front())->ffmpegTrackReader();
    ASSERT_TRUE(reader && reader->trackFormatContext());
    EXPECT_TRUE(reader->mediaTransformer());  // ProRes frames convert to 2vuy
    EXPECT_EQ(reader->decodedDimensions(), (AVMSize{64, 36}));

    std::vector<std::uint64_t> starts;
    for (;;) {
        // Each read gets a fresh promise, since one can be set only once. The next read is
        // requested only after the previous one has answered.
        std::promise<std::vector<std::shared_ptr<AVMMediaFrame>>> next;
        reader->asynchronuslyReadAndDecodeNextDataFramesForAssetTrack(asset->tracks().front(),
                                                                     [&](auto frames) { next.set_value(std::move(frames)); });
        auto frames = next.get_future();
        ASSERT_EQ(frames.wait_for(std::chrono::seconds(30)), std::future_status::ready);
        auto got = frames.get();
        // An empty answer means the end of the track, not a picture to wait for.
        if (got.empty()) break;
        for (const auto& frame : got) {
            auto video = std::dynamic_pointer_cast<AVMVideoMediaFrame>(frame);
            ASSERT_TRUE(video && video->coreVideoCapableImage());
            EXPECT_EQ(video->coreVideoCapableImage()->pixelFormat(), kAVMPixelFormat2vuy);
            starts.push_back(frame->timeRange().start);
        }
        // Stops the loop if a reader never reports its end.
        ASSERT_LT(starts.size(), 1000u);
    }
    // ffprobe counts the frames by reading them, so the comparison does not rest on a number
    // stored in the container.
    EXPECT_EQ(static_cast<std::int64_t>(starts.size()), *mediatest::ffprobeInteger(path, "v:0", "stream=nb_read_frames", true));
    // Equal neighbours would pass as well: the check is that the starts do not go backwards.
    EXPECT_TRUE(std::is_sorted(starts.begin(), starts.end()));

    // Back to frame 7: the next frame is frame 7.
    std::promise<bool> moved;
    // The track has been read to its end by now, so the seek must also work from there. Indexes
    // count from 0, so frame 7 is the eighth and its start is starts[7].
    reader->repositionReadHeadToFrameAtIndex(7, [&](bool ok) { moved.set_value(ok); });
    ASSERT_TRUE(moved.get_future().get());
    // This call reads on the calling thread and returns the frames, where the loop above received
    // them through a callback.
    auto frames = reader->nextDecodedAndTransformedFrames();
    ASSERT_FALSE(frames.empty());
    EXPECT_EQ(frames.front()->timeRange().start, starts[7]);
    reader->haltReadOperations();
    // Frames remain after the seventh, so the empty result comes from the halt and not from the
    // end of the track.
    EXPECT_TRUE(reader->nextDecodedAndTransformedFrames().empty());
    pipeline->closeAllPipelines();
}

// Without a format asked for, 10-bit 4:2:2 pictures (ProRes) still come out, in a
// layout the buffers can reference: none is dropped for want of a conversion.
TEST_F(FFMPipelineTest, DeepPicturesComeOutWithoutAFormatAskedFor) {
    const auto path = SuiteFolder::path("pipeline.mov");
    // The test means something only while the source is 10-bit 4:2:2; this stops it if the
    // generated movie changes.
    ASSERT_EQ(mediatest::ffprobeValue(path, "v:0", "stream=pix_fmt"), "yuv422p10le");
    auto asset = FFMAssetFileIOPipeline::pictureAssetForMediaFileAtURL(path);
    auto pipeline = FFMAssetFileIOPipeline::pipelineForAsset(asset);
    ASSERT_TRUE(pipeline);
    // The empty options ask for no pixel format, which leaves the choice of the output layout to
    // the reader.
    auto pipelines = buildTrackPipelines(*pipeline, asset, path, {});
    ASSERT_EQ(pipelines.size(), 1u);
    auto reader = std::dynamic_pointer_cast<FFMAssetTrackIOPipeline>(pipelines.front())->ffmpegTrackReader();
    ASSERT_TRUE(reader);
    std::int64_t count = 0;
    // The loop ends at the first empty result; the bound of 1000 keeps a reader without an end
    // from hanging the test.
    for (auto frames = reader->nextDecodedAndTransformedFrames(); !frames.empty() && count < 1000;
         frames = reader->nextDecodedAndTransformedFrames()) {
        for (const auto& frame : frames) {
            auto video = std::dynamic_pointer_cast<AVMVideoMediaFrame>(frame);
            ASSERT_TRUE(video && video->coreVideoCapableImage());
            // Y416 has 16 bits for each component, so the 10 bits of the source fit into it.
            EXPECT_EQ(video->coreVideoCapableImage()->pixelFormat(), kAVMPixelFormatY416);
            ++count;
        }
    }
    EXPECT_EQ(count, *mediatest::ffprobeInteger(path, "v:0", "stream=nb_read_frames", true));
    pipeline->closeAllPipelines();
}

// A track reader that wants the whole file (a conversion) fails with the router's reason when
// the file was cut short, inside a picture or where one begins; a player's reader ends there
// without a failure; the whole file ends with none.
TEST_F(FFMPipelineTest, ATrackReaderOfAFileCutShortFailsWithTheReason) {
    const auto whole = SuiteFolder::path("track-index-first.mov");
    // The result gives the byte at which each picture starts, so the cuts below can be placed
    // exactly. The pictures must come after the index, as a movie that lost its index with its
    // tail could not be opened.
    const std::vector<std::uintmax_t> starts = mediatest::writeIndexFirstMovie(whole, 20);
    ASSERT_EQ(starts.size(), 20u);
    // One copy of the movie, how the reader is told to treat a cut, and whether a failure is
    // expected.
    struct Case {
        const char* name;
        std::uintmax_t size;  // 0: the whole file
        bool failsFilesCutShort;
        bool fails;
    };
    // A cut at starts[12] keeps pictures 0 to 11 whole, twelve in all, and ends neatly between two
    // pictures. With 30 bytes more, the thirteenth picture is there but incomplete. The third row
    // has the same size as the first and differs only in the flag.
    const Case cases[] = {{"cut inside a picture", starts[12] + 30, true, true},
                          {"cut where a picture begins", starts[12], true, true},
                          {"cut, read for playing", starts[12] + 30, false, false},
                          {"whole", 0, true, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto file = SuiteFolder::path("track-cut.mov");
        // The name is reused in each pass, and copy_file throws when its target exists.
        std::filesystem::remove(file);
        if (c.size) mediatest::writeTruncatedCopy(whole, file, c.size);
        else std::filesystem::copy_file(whole, file);
        auto asset = FFMAssetFileIOPipeline::pictureAssetForMediaFileAtURL(file);
        auto pipeline = FFMAssetFileIOPipeline::pipelineForAsset(asset);
        ASSERT_TRUE(pipeline);
        auto pipelines = buildTrackPipelines(*pipeline, asset, file, {});
        ASSERT_EQ(pipelines.size(), 1u);
        auto reader = std::dynamic_pointer_cast<FFMAssetTrackIOPipeline>(pipelines.front())->ffmpegTrackReader();
        ASSERT_TRUE(reader);
        // The flag is set before the first read, so it holds for the whole run through the file.
        reader->setFailsFilesCutShort(c.failsFilesCutShort);
        int count = 0;
        for (auto frames = reader->nextDecodedAndTransformedFrames(); !frames.empty() && count < 1000;
             frames = reader->nextDecodedAndTransformedFrames())
            count += static_cast<int>(frames.size());
        // Reading stops with an empty result both at a proper end and at a failure; only this call
        // tells the two apart.
        const auto failure = reader->readFailure();
        if (c.fails) {
            ASSERT_TRUE(failure);
            EXPECT_NE(failure->message().find("cut short"), std::string::npos) << failure->message();
            // Twelve pictures are whole, and the one cut apart may add at most one more.
            EXPECT_LE(count, 13);
        } else {
            // The text after the check is evaluated only when the check fails, that is, when there
            // is a failure to take the message from.
            EXPECT_FALSE(failure) << failure->message();
            // The exact count is asked only of the whole file. For the cut file read for playing,
            // it is enough that no failure is reported.
            if (!c.size) {
                EXPECT_EQ(count, 20);
            }
        }
        // Each pass closes its pipeline before the next one removes the file it was reading.
        pipeline->closeAllPipelines();
    }
}

TEST_F(FFMPipelineTest, AudioTracksGiveInterleavedFloatFramesOfEverySample) {
    const auto path = SuiteFolder::path("pipeline.wav");
    auto asset = FFMAssetFileIOPipeline::assetForMediaFileAtURL(path);
    auto pipeline = FFMAssetFileIOPipeline::pipelineForAsset(asset);
    // This form returns the pipelines directly, without a callback to wait for.
    auto pipelines = pipeline->trackPipelinesForAssetTracks(asset->tracks(), path, {});
    ASSERT_EQ(pipelines.size(), 1u);
    auto reader = std::dynamic_pointer_cast<FFMAssetTrackIOPipeline>(pipelines.front())->ffmpegTrackReader();
    std::int64_t samples = 0;
    while (true) {
        auto frames = reader->nextDecodedAndTransformedFrames();
        if (frames.empty()) break;
        for (const auto& frame : frames) {
            auto audio = std::dynamic_pointer_cast<AVMAudioMediaFrame>(frame);
            ASSERT_TRUE(audio);
            // An entry is one sample of both channels together: 2 channels of 4 bytes make 8.
            EXPECT_EQ(audio->bytesPerBufferEntry(), 2 * sizeof(float));
            // Entries and not single values are added up, so a stereo pair counts once, which has
            // to agree with ffprobe's count.
            samples += static_cast<std::int64_t>(audio->bufferEntries());
        }
    }
    EXPECT_EQ(samples, mediatest::ffprobeAudioSampleCount(path));
}

TEST_F(FFMPipelineTest, FrameTransformersConvertOnlyWhereSomethingChanges) {
    auto reader = FFMMediaURLReader::mediaFileReaderWithMediaVolumeAtURL(SuiteFolder::path("pipeline.mov"));
    ASSERT_TRUE(reader);
    auto output = reader->unattachedReaderOutputForMediaType(kAVMMediaTypeVideo, {}).front();
    reader->addOutput(output);
    // The output carries the essence of its pictures in its options; the transformer takes it as
    // the description of its input.
    auto input = output->options().objectValue<FFMVideoMediaEssence>(Crossconst::kAVMOutputEssenceKey);
    ASSERT_TRUE(input);
    // No transformer is made when nothing would change. The copy is another object with the same
    // values, so the decision rests on the contents.
    EXPECT_FALSE(FFMVideoMediaFrameTransformer::videoTransformerWithInputEssence(input, input->copy(), {}));
    auto wanted = std::static_pointer_cast<FFMVideoMediaEssence>(input->copy());
    // Size and pixel format change together, so one transformer has to do both in a single pass.
    wanted->setDimensions({32, 18});
    wanted->setFFPixelFormat(AV_PIX_FMT_RGB24);
    auto transformer = FFMVideoMediaFrameTransformer::videoTransformerWithInputEssence(input, wanted, {});
    ASSERT_TRUE(transformer);
    EXPECT_EQ(transformer->resizeWidth(), 32);
    auto buffer = output->nextMediaBuffer();
    ASSERT_TRUE(buffer);
    auto converted = transformer->transformedMediaBufferFromSourceBuffer(buffer);
    ASSERT_TRUE(converted && converted->bufferFrame());
    EXPECT_EQ(converted->bufferFrame()->width, 32);
    EXPECT_EQ(converted->bufferFrame()->format, AV_PIX_FMT_RGB24);
    // The conversion touches the picture and leaves its time as it was.
    EXPECT_EQ(converted->pts(), buffer->pts());
    EXPECT_FALSE(transformer->transformedMediaBufferFromSourceBuffer(converted));  // not of the input size
}

TEST(FFMImageTransformer, LetterboxedPicturesKeepTheirProportionsOnBlack) {
    // 64 by 36 already fills the width of 64, so the picture keeps its size and 28 lines are left
    // over, 14 for each bar.
    auto details = AVMImageResizeDetails::resizeDetailsWithOriginalDimensions(
        {64, 36}, {64, 64}, static_cast<std::int64_t>(AVMImageResizeType::letterbox));
    ASSERT_TRUE(details);
    auto transformer = FFMImageTransformer::imageTransformerForInputImagesWithQTPixelFormat(kAVMPixelFormat32ARGB,
                                                                                          kAVMPixelFormat32ARGB, details);
    ASSERT_TRUE(transformer);
    // The transformer is refused when it is requested, as V210 is not accepted as input here.
    EXPECT_FALSE(FFMImageTransformer::imageTransformerForInputImagesWithQTPixelFormat(kAVMPixelFormatV210,
                                                                                     kAVMPixelFormat32ARGB, details));
    auto white = AVMPixelBuffer::createWithFourCC(64, 36, kAVMPixelFormat32ARGB);
    ASSERT_TRUE(white);
    // The lines are filled one at a time because a line may be longer than its 64 * 4 = 256 bytes
    // of pixels.
    for (int y = 0; y < 36; ++y) std::fill_n(white->baseAddress() + y * white->bytesPerRow(), 64 * 4, 0xFF);
    auto image = transformer->resampledImageFromPixelBuffer(white);
    ASSERT_TRUE(image && image->pixelBuffer());
    const auto& out = image->pixelBuffer();
    EXPECT_EQ(out->width(), 64);
    EXPECT_EQ(out->height(), 64);
    // The place of the picture is taken from the details, so the check below follows the layout
    // the transformer was given.
    const AVMRect placed = details->placementInOutput();
    // The four bytes of a pixel are alpha, red, green and blue; the 1 steps over alpha and reads
    // red.
    auto pixel = [&](int x, int y) { return out->baseAddress()[y * out->bytesPerRow() + x * 4 + 1]; };
    // Fourteen lines of bar and half of the 36 picture lines give row 32, the middle of the
    // output.
    EXPECT_EQ(pixel(32, static_cast<int>(placed.origin.y + placed.size.height / 2)), 0xFF);  // inside: white
    EXPECT_EQ(pixel(32, 0), 0x00);                                                          // bar: black
    // The transformer was made for pictures of 64 by 36 and returns null for another size, even in
    // the right pixel format.
    auto wrongSize = AVMPixelBuffer::createWithFourCC(32, 32, kAVMPixelFormat32ARGB);
    EXPECT_FALSE(transformer->resampledImageFromPixelBuffer(wrongSize));
}

}  // namespace
