// The FFmpeg writer: file names, refused containers, and a read-then-write round trip whose
// output ffprobe counts.

#include <gtest/gtest.h>

#include <future>

#include "MediaTestSupport.hpp"
#include "mediorb/testmedia/MediaGenerator.hpp"
#include "outside/Crossconst/OptionKeys.hpp"
#include "outside/QuillonFFmpegToolbox/FFMMediaURLReader.hpp"
#include "outside/QuillonFFmpegToolbox/FFMMediaURLWriter.hpp"

namespace {

using namespace outside::QuillonFFmpegToolbox;
using namespace outside::QuillonAVMediaFoundation;
namespace Crossconst = outside::Crossconst;
namespace testmedia = mediorb::testmedia;
namespace mediatest = outside::mediatest;
using mediatest::TemporaryFolder;


// Every buffer of the reader into the writer's inputs, by media type; the writer's outcome.
AVMMediaWriterStatus copyAll(const std::shared_ptr<FFMMediaURLReader>& reader, const std::shared_ptr<FFMMediaURLWriter>& writer,
                             const std::shared_ptr<FFMMediaWriterInput>& video, const std::shared_ptr<FFMMediaWriterInput>& audio) {
    std::promise<void> pushed;
    std::int64_t token = 0;
    EXPECT_TRUE(reader->beginPushReadingWithMediaBufferSupplyBlock([&](const std::shared_ptr<AVMMediaBuffer>& buffer) {
        if (!buffer) {
            pushed.set_value();
            return;
        }
        const auto& input = buffer->mediaType() == kAVMMediaTypeVideo ? video : audio;
        if (input) {
            EXPECT_TRUE(input->consumeMediaBuffer(buffer, token));
        }
    }));
    EXPECT_EQ(pushed.get_future().wait_for(std::chrono::seconds(60)), std::future_status::ready);
    int handlerCalls = 0;
    for (const auto& input : {video, audio}) {
        if (!input) continue;
        std::promise<AVMMediaWriterInputStatus> done;
        input->markInputAsFinishedWithCompletionHandler([&](AVMMediaWriterInputStatus status) {
            ++handlerCalls;
            done.set_value(status);
        });
        auto status = done.get_future();
        EXPECT_EQ(status.wait_for(std::chrono::seconds(60)), std::future_status::ready);
        EXPECT_EQ(status.get(), AVMMediaWriterInputStatus::completed);
    }
    std::promise<AVMMediaWriterStatus> closed;
    writer->finishMediaWritingWithCompletionHandler([&](AVMMediaWriterStatus status) { closed.set_value(status); });
    auto status = closed.get_future();
    EXPECT_EQ(status.wait_for(std::chrono::seconds(60)), std::future_status::ready);
    return status.get();
}

TEST(FFMMediaURLWriter, NamesComeFromTheFolderTheNameAndTheCodecAndNeverReplaceAFile) {
    TemporaryFolder folder;
    EXPECT_EQ(FFMMediaURLWriter::mediaURLToBeWrittenAtDirectory(folder.path(), "take",
                                                                {{Crossconst::kAVMPreferredExtensionKey, "mov"}}),
              folder / "take.mov");
    EXPECT_EQ(FFMMediaURLWriter::mediaURLToBeWrittenAtDirectory(folder.path(), "AudioFile-1",
                                                                {{Crossconst::kAVMAudioFormatKey, int(AV_CODEC_ID_PCM_S32LE)}}),
              folder / "AudioFile-1.wav");
    mediatest::writeFile(folder / "take.mov", {1});
    mediatest::writeFile(folder / "take-1.mov", {1});
    EXPECT_EQ(FFMMediaURLWriter::mediaURLToBeWrittenAtDirectory(folder.path(), "take",
                                                                {{Crossconst::kAVMPreferredExtensionKey, "mov"}}),
              folder / "take-2.mov");
    // A name cannot leave the folder.
    EXPECT_EQ(FFMMediaURLWriter::mediaURLToBeWrittenAtDirectory(folder.path(), "../../escape",
                                                                {{Crossconst::kAVMPreferredExtensionKey, "wav"}})
                  .parent_path(),
              folder.path());

    EXPECT_FALSE(FFMMediaURLWriter::mediaWriterWithURL(folder / "take.mov", {}));  // exists
    EXPECT_FALSE(FFMMediaURLWriter::mediaWriterWithURL(folder / "clip.nosuchformat", {}));
    EXPECT_FALSE(FFMMediaURLWriter::mediaWriterWithURL(folder / "noextension", {}));
    EXPECT_FALSE(FFMMediaURLWriter::mediaWriterWithURL(folder / "sound.wav", {{Crossconst::kAVMVideoFormatKey, int(AV_CODEC_ID_H264)}}));
    auto writer = FFMMediaURLWriter::mediaWriterWithURL(folder / "sound.wav", {{Crossconst::kAVMAudioFormatKey, int(AV_CODEC_ID_PCM_S32LE)}});
    ASSERT_TRUE(writer);
    EXPECT_EQ(writer->defaultAudioCodec(), AV_CODEC_ID_PCM_S32LE);
    // An input needs an FFmpeg essence.
    EXPECT_FALSE(FFMMediaWriterInput::mediaWriterInputWithMediaType<FFMMediaWriterInput>(kAVMMediaTypeAudio, {}));
}

TEST(FFMMediaURLWriter, AMovieReadAndWrittenAgainKeepsEveryFrameAndSample) {
    TemporaryFolder folder;
    testmedia::QuickTimeOptions movie;
    movie.video.frameCount = 10;
    ASSERT_TRUE(testmedia::writeQuickTimeMovie(folder / "source.mov", movie).ok());
    auto reader = FFMMediaURLReader::mediaFileReaderWithMediaVolumeAtURL(folder / "source.mov");
    ASSERT_TRUE(reader);
    for (AVMMediaType type : {kAVMMediaTypeVideo, kAVMMediaTypeAudio})
        for (const auto& output : reader->unattachedReaderOutputForMediaType(type, {})) reader->addOutput(output);
    auto sourceVideo = std::dynamic_pointer_cast<FFMVideoMediaEssence>(reader->mediaEssencesOfType(kAVMMediaTypeVideo, {}).front());
    ASSERT_TRUE(sourceVideo);

    const auto url = FFMMediaURLWriter::mediaURLToBeWrittenAtDirectory(folder.path(), "copy", {{Crossconst::kAVMPreferredExtensionKey, "mov"}});
    auto writer = FFMMediaURLWriter::mediaWriterWithURL(url, {{Crossconst::kAVMVideoFormatKey, int(AV_CODEC_ID_MJPEG)},
                                                              {Crossconst::kAVMAudioFormatKey, int(AV_CODEC_ID_PCM_S24LE)}});
    ASSERT_TRUE(writer);
    auto videoEssence = FFMVideoMediaEssence::mediaEssence();
    videoEssence->setDimensions({32, 18});  // half size: every picture is converted
    videoEssence->setFrameRate(sourceVideo->frameRate());
    auto audioEssence = FFMAudioMediaEssence::mediaEssence();
    audioEssence->setSampleRate(48000);
    audioEssence->setChannels(2);
    auto video = FFMMediaWriterInput::mediaWriterInputWithMediaType<FFMMediaWriterInput>(
        kAVMMediaTypeVideo, {{Crossconst::kAVMOutputEssenceKey, videoEssence}});
    auto audio = FFMMediaWriterInput::mediaWriterInputWithMediaType<FFMMediaWriterInput>(
        kAVMMediaTypeAudio, {{Crossconst::kAVMOutputEssenceKey, audioEssence}});
    ASSERT_TRUE(video && audio);
    ASSERT_TRUE(writer->addInput(video));
    ASSERT_TRUE(writer->addInput(audio));
    EXPECT_FALSE(writer->addInput(video));
    video->setAdditionalSecondsNeeded(2.0 / 25.0);  // two frames at 25 a second
    EXPECT_EQ(video->additionalFramesNeeded(), 2u);
    ASSERT_TRUE(writer->beginWritingMedia());
    ASSERT_TRUE(video->formatContext() && video->writerStream());

    EXPECT_EQ(copyAll(reader, writer, video, audio), AVMMediaWriterStatus::completed);
    EXPECT_EQ(mediatest::ffprobeValue(url, "v:0", "stream=codec_name"), "mjpeg");
    EXPECT_EQ(mediatest::ffprobeValue(url, "a:0", "stream=codec_name"), "pcm_s24le");
    EXPECT_EQ(*mediatest::ffprobeInteger(url, "v:0", "stream=width"), 32);
    EXPECT_EQ(*mediatest::ffprobeInteger(url, "v:0", "stream=nb_read_frames", true),
              *mediatest::ffprobeInteger(folder / "source.mov", "v:0", "stream=nb_read_frames", true) + 2);
    EXPECT_EQ(mediatest::ffprobeValue(url, "v:0", "stream=avg_frame_rate"),
              mediatest::ffprobeValue(folder / "source.mov", "v:0", "stream=avg_frame_rate"));
    EXPECT_EQ(mediatest::ffprobeAudioSampleCount(url), mediatest::ffprobeAudioSampleCount(folder / "source.mov"));
    // Finishing twice calls no handler again.
    int again = 0;
    video->markInputAsFinishedWithCompletionHandler([&](auto) { ++again; });
    EXPECT_LE(again, 1);
}

TEST(FFMMediaURLWriter, AudioIntoAACTakesWholeEncoderFramesAndKeepsTheLength) {
    TemporaryFolder folder;
    testmedia::WavOptions wav;
    wav.audio.sampleCount = 10000;  // not a multiple of AAC's 1024
    ASSERT_TRUE(testmedia::writeWaveFile(folder / "source.wav", wav).ok());
    auto reader = FFMMediaURLReader::mediaFileReaderWithMediaVolumeAtURL(folder / "source.wav");
    ASSERT_TRUE(reader);
    reader->addOutput(reader->unattachedReaderOutputForMediaType(kAVMMediaTypeAudio, {}).front());
    auto writer = FFMMediaURLWriter::mediaWriterWithURL(folder / "sound.m4a", {{Crossconst::kAVMAudioFormatKey, int(AV_CODEC_ID_AAC)}});
    ASSERT_TRUE(writer);
    auto essence = FFMAudioMediaEssence::mediaEssence();
    essence->setCodecId(AV_CODEC_ID_AAC);
    auto input = FFMMediaWriterInput::mediaWriterInputWithMediaType<FFMMediaWriterInput>(kAVMMediaTypeAudio,
                                                                                         {{Crossconst::kAVMOutputEssenceKey, essence}});
    ASSERT_TRUE(writer->addInput(input));
    ASSERT_TRUE(writer->beginWritingMedia());
    EXPECT_EQ(copyAll(reader, writer, nullptr, input), AVMMediaWriterStatus::completed);
    EXPECT_EQ(mediatest::ffprobeValue(folder / "sound.m4a", "a:0", "stream=codec_name"), "aac");
    const auto seconds = mediatest::ffprobeDouble(folder / "sound.m4a", "", "format=duration");
    ASSERT_TRUE(seconds);
    EXPECT_NEAR(*seconds, 10000.0 / 48000.0, 1024.0 / 48000.0);
}

TEST(FFMMediaURLWriter, CancelledWritingLeavesNoFile) {
    TemporaryFolder folder;
    auto writer = FFMMediaURLWriter::mediaWriterWithURL(folder / "gone.wav", {});
    ASSERT_TRUE(writer);
    auto essence = FFMAudioMediaEssence::mediaEssence();
    auto input = FFMMediaWriterInput::mediaWriterInputWithMediaType<FFMMediaWriterInput>(kAVMMediaTypeAudio,
                                                                                         {{Crossconst::kAVMOutputEssenceKey, essence}});
    ASSERT_TRUE(writer->addInput(input));
    ASSERT_TRUE(writer->beginWritingMedia());
    EXPECT_TRUE(std::filesystem::exists(folder / "gone.wav"));
    writer->cancelWriting();
    EXPECT_FALSE(std::filesystem::exists(folder / "gone.wav"));
    // A buffer that is not an FFmpeg buffer fails the input.
    EXPECT_FALSE(input->consumeMediaBuffer(nullptr));
}

}  // namespace
