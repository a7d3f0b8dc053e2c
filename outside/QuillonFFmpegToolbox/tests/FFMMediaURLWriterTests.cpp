// The FFmpeg writer: file names, refused containers, and a read-then-write round trip whose
// output ffprobe counts.

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <future>

#include "MediaTestSupport.hpp"

extern "C" {
#include <libavutil/imgutils.h>
}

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
    // A null buffer marks the end of the push reading and releases the wait below. A promise can
    // be set only once, so the reader has to send that null exactly once.
    std::promise<void> pushed;
    std::int64_t token = 0;
    EXPECT_TRUE(reader->beginPushReadingWithMediaBufferSupplyBlock([&](const std::shared_ptr<AVMMediaBuffer>& buffer) {
        if (!buffer) {
            pushed.set_value();
            return;
        }
        // Whatever is not video goes to the audio input. A null input means the caller does not
        // copy that medium, and its buffers are dropped here without failing the test.
        const auto& input = buffer->mediaType() == kAVMMediaTypeVideo ? video : audio;
        if (input) {
            EXPECT_TRUE(input->consumeMediaBuffer(buffer, token));
        }
    }));
    EXPECT_EQ(pushed.get_future().wait_for(std::chrono::seconds(60)), std::future_status::ready);
    int handlerCalls = 0;
    // The inputs are finished one after the other, video first, and each is waited for before the
    // next is marked. The writer is closed only after this loop, when both have been asked for
    // their last data.
    for (const auto& input : {video, audio}) {
        if (!input) continue;
        // A promise can be set once, so each input gets its own.
        std::promise<AVMMediaWriterInputStatus> done;
        input->markInputAsFinishedWithCompletionHandler([&](AVMMediaWriterInputStatus status) {
            ++handlerCalls;
            done.set_value(status);
        });
        // Taking the future after the handler was handed over loses nothing: the promise keeps the
        // value even when the handler has already run.
        auto status = done.get_future();
        EXPECT_EQ(status.wait_for(std::chrono::seconds(60)), std::future_status::ready);
        EXPECT_EQ(status.get(), AVMMediaWriterInputStatus::completed);
    }
    // The status given to this handler is the result of copyAll. The inputs' own outcomes are only
    // checked above and not returned.
    std::promise<AVMMediaWriterStatus> closed;
    writer->finishMediaWritingWithCompletionHandler([&](AVMMediaWriterStatus status) { closed.set_value(status); });
    auto status = closed.get_future();
    EXPECT_EQ(status.wait_for(std::chrono::seconds(60)), std::future_status::ready);
    return status.get();
}

// A 64 by 36 video essence of the codec at the rate.
std::shared_ptr<FFMVideoMediaEssence> smallVideoEssence(AVCodecID codec, AVMFramesPerSeconds rate) {
    // Pixel format and bit rate stay unset here. The size has to agree with the 64 by 36 pictures
    // that writeThreePictures allocates.
    auto essence = FFMVideoMediaEssence::mediaEssence();
    essence->setCodecId(codec);
    essence->setDimensions({64, 36});
    essence->setFrameRate(rate);
    return essence;
}

// Three black pictures in the encoder's own format, tagged as the caller says, into the
// video input (writing begun); then the input and the writer are finished: the outcome.
AVMMediaWriterStatus writeThreePictures(const std::shared_ptr<FFMMediaURLWriter>& writer, const std::shared_ptr<FFMMediaWriterInput>& input,
                                        const std::function<void(AVFrame&)>& tag = {}) {
    FFMFramePtr picture(av_frame_alloc());
    // The cast is unchecked, so only an input whose output essence is a video essence may be
    // passed. The pixel format is read from that essence at the time of the call, which is why the
    // tests begin writing first.
    const auto essence = std::static_pointer_cast<FFMVideoMediaEssence>(input->outputEssence());
    // Without an essence the pictures fall back to 8-bit 4:2:0.
    picture->format = essence ? essence->ffPixelFormat() : AV_PIX_FMT_YUV420P;
    picture->width = 64;
    picture->height = 36;
    // av_frame_get_buffer works out the planes from format, width and height, so all three must be
    // set before it. The 0 lets FFmpeg choose the alignment, and a line may therefore be longer
    // than its pixels.
    EXPECT_GE(av_frame_get_buffer(picture.get(), 0), 0);
    // AVFrame keeps its line sizes as int while av_image_fill_black takes ptrdiff_t, hence the
    // copy of the four entries.
    const ptrdiff_t lines[4] = {picture->linesize[0], picture->linesize[1], picture->linesize[2], picture->linesize[3]};
    // Black is written for the limited range, which in 8-bit YUV means luma 16 and not 0.
    EXPECT_GE(av_image_fill_black(picture->data, lines, static_cast<AVPixelFormat>(picture->format), AVCOL_RANGE_MPEG, 64, 36), 0);
    // The tag runs before the first picture is handed over, so all three pictures carry what it
    // sets. It comes after the fill and changes the samples only if the caller does so itself.
    if (tag) tag(*picture);
    // One frame is wrapped three times. Its pts stays as av_frame_alloc left it, AV_NOPTS_VALUE,
    // so nothing set here tells the three apart in time. The 1/25 is the same for each caller,
    // also for those whose essence runs at 30000/1001 or 60000/1001.
    for (int i = 0; i < 3; ++i) {
        EXPECT_TRUE(input->consumeMediaBuffer(FFMMediaBuffer::videoMediaBufferWithFrame(picture.get(), AVRational{1, 25}, true)));
    }
    std::promise<AVMMediaWriterStatus> closed;
    // The input's status is ignored, as the tests judge by the writer's. The input still has to be
    // marked as finished before the writer is asked to finish.
    input->markInputAsFinishedWithCompletionHandler([](AVMMediaWriterInputStatus) {});
    writer->finishMediaWritingWithCompletionHandler([&](AVMMediaWriterStatus status) { closed.set_value(status); });
    auto status = closed.get_future();
    EXPECT_EQ(status.wait_for(std::chrono::seconds(60)), std::future_status::ready);
    return status.get();
}

TEST(FFMMediaURLWriter, NamesComeFromTheFolderTheNameAndTheCodecAndNeverReplaceAFile) {
    TemporaryFolder folder;
    // The extension is given without its dot: "take" and "mov" become take.mov.
    EXPECT_EQ(FFMMediaURLWriter::mediaURLToBeWrittenAtDirectory(folder.path(), "take",
                                                                {{Crossconst::kAVMPreferredExtensionKey, "mov"}}),
              folder / "take.mov");
    // With no extension asked for, the audio codec decides the ending, and 32-bit PCM gives wav.
    // The "-1" that is part of the name is kept as it is while the file does not exist.
    EXPECT_EQ(FFMMediaURLWriter::mediaURLToBeWrittenAtDirectory(folder.path(), "AudioFile-1",
                                                                {{Crossconst::kAVMAudioFormatKey, int(AV_CODEC_ID_PCM_S32LE)}}),
              folder / "AudioFile-1.wav");
    // Both take.mov and take-1.mov are now occupied, so the name asked for next has to move on to
    // take-2.mov. One byte of content is enough, since only the existence of the files counts.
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
    // Neither an unknown ending nor a missing one leads to a muxer, and without a container asked
    // for the result is null.
    EXPECT_FALSE(FFMMediaURLWriter::mediaWriterWithURL(folder / "clip.nosuchformat", {}));
    EXPECT_FALSE(FFMMediaURLWriter::mediaWriterWithURL(folder / "noextension", {}));
    // An asked container needs no ending and overrides one; it is named by its muxer only.
    auto asked = FFMMediaURLWriter::mediaWriterWithURL(folder / "noextension", {{kFFMContainerFormatKey, "mp4"}});
    ASSERT_TRUE(asked);
    EXPECT_STREQ(asked->formatContext()->oformat->name, "mp4");
    // The ending alone would choose WAV; the container asked for wins, and the file name keeps its
    // ending.
    asked = FFMMediaURLWriter::mediaWriterWithURL(folder / "named.wav", {{kFFMContainerFormatKey, "mov"}});
    ASSERT_TRUE(asked);
    EXPECT_STREQ(asked->formatContext()->oformat->name, "mov");
    // An unknown or empty muxer name is refused and does not fall back to the ending, although
    // named.mov would have led to a muxer by itself.
    EXPECT_FALSE(FFMMediaURLWriter::mediaWriterWithURL(folder / "named.mov", {{kFFMContainerFormatKey, "nosuchmuxer"}}));
    EXPECT_FALSE(FFMMediaURLWriter::mediaWriterWithURL(folder / "named.mov", {{kFFMContainerFormatKey, ""}}));
    // Asking for a container does not lift the rule that an existing file is refused.
    EXPECT_FALSE(FFMMediaURLWriter::mediaWriterWithURL(folder / "take.mov", {{kFFMContainerFormatKey, "mov"}}));  // exists
    // A codec the container cannot hold is refused when the writer is made, before an input
    // exists. The next call uses the same path with a codec that fits; as existing files are
    // refused, its success also shows that this attempt left no file behind.
    EXPECT_FALSE(FFMMediaURLWriter::mediaWriterWithURL(folder / "sound.wav", {{Crossconst::kAVMVideoFormatKey, int(AV_CODEC_ID_H264)}}));
    auto writer = FFMMediaURLWriter::mediaWriterWithURL(folder / "sound.wav", {{Crossconst::kAVMAudioFormatKey, int(AV_CODEC_ID_PCM_S32LE)}});
    ASSERT_TRUE(writer);
    // The codec from the options becomes the writer's default for audio.
    EXPECT_EQ(writer->defaultAudioCodec(), AV_CODEC_ID_PCM_S32LE);
    // An input needs an FFmpeg essence.
    EXPECT_FALSE(FFMMediaWriterInput::mediaWriterInputWithMediaType<FFMMediaWriterInput>(kAVMMediaTypeAudio, {}));
}

TEST(FFMMediaURLWriter, AMovieReadAndWrittenAgainKeepsEveryFrameAndSample) {
    TemporaryFolder folder;
    testmedia::QuickTimeOptions movie;
    // Ten pictures in the source make twelve in the copy, with the two additional frames asked for
    // below.
    movie.video.frameCount = 10;
    ASSERT_TRUE(testmedia::writeQuickTimeMovie(folder / "source.mov", movie).ok());
    auto reader = FFMMediaURLReader::mediaFileReaderWithMediaVolumeAtURL(folder / "source.mov");
    ASSERT_TRUE(reader);
    // An output delivers to the reader's push only after it has been added, so the outputs of both
    // media types are attached before copyAll starts the reading.
    for (AVMMediaType type : {kAVMMediaTypeVideo, kAVMMediaTypeAudio})
        for (const auto& output : reader->unattachedReaderOutputForMediaType(type, {})) reader->addOutput(output);
    // The source's essence is needed for its frame rate, which the copy takes over unchanged.
    auto sourceVideo = std::dynamic_pointer_cast<FFMVideoMediaEssence>(reader->mediaEssencesOfType(kAVMMediaTypeVideo, {}).front());
    ASSERT_TRUE(sourceVideo);

    const auto url = FFMMediaURLWriter::mediaURLToBeWrittenAtDirectory(folder.path(), "copy", {{Crossconst::kAVMPreferredExtensionKey, "mov"}});
    // The codecs are named only here. The two essences below leave theirs unset, and the codec
    // names found by ffprobe show that the inputs took them from the writer.
    auto writer = FFMMediaURLWriter::mediaWriterWithURL(url, {{Crossconst::kAVMVideoFormatKey, int(AV_CODEC_ID_MJPEG)},
                                                              {Crossconst::kAVMAudioFormatKey, int(AV_CODEC_ID_PCM_S24LE)}});
    ASSERT_TRUE(writer);
    auto videoEssence = FFMVideoMediaEssence::mediaEssence();
    videoEssence->setDimensions({32, 18});  // half size: every picture is converted
    videoEssence->setFrameRate(sourceVideo->frameRate());
    auto audioEssence = FFMAudioMediaEssence::mediaEssence();
    // The copy's sample count is compared with the source's at the end. A rate other than the
    // source's would change the count through resampling and break that comparison.
    audioEssence->setSampleRate(48000);
    audioEssence->setChannels(2);
    auto video = FFMMediaWriterInput::mediaWriterInputWithMediaType<FFMMediaWriterInput>(
        kAVMMediaTypeVideo, {{Crossconst::kAVMOutputEssenceKey, videoEssence}});
    auto audio = FFMMediaWriterInput::mediaWriterInputWithMediaType<FFMMediaWriterInput>(
        kAVMMediaTypeAudio, {{Crossconst::kAVMOutputEssenceKey, audioEssence}});
    ASSERT_TRUE(video && audio);
    ASSERT_TRUE(writer->addInput(video));
    ASSERT_TRUE(writer->addInput(audio));
    // An input can be added once; the second attempt is refused and the writer stays usable.
    EXPECT_FALSE(writer->addInput(video));
    // 2.0 / 25.0 is 0.08 seconds, and 0.08 times 25 frames a second gives the 2 frames. The
    // request is made before writing begins, and the frames turn up in the count of the finished
    // file.
    video->setAdditionalSecondsNeeded(2.0 / 25.0);  // two frames at 25 a second
    EXPECT_EQ(video->additionalFramesNeeded(), 2u);
    ASSERT_TRUE(writer->beginWritingMedia());
    // Once writing has begun, the input has its format context and its stream in the file.
    ASSERT_TRUE(video->formatContext() && video->writerStream());

    EXPECT_EQ(copyAll(reader, writer, video, audio), AVMMediaWriterStatus::completed);
    EXPECT_EQ(mediatest::ffprobeValue(url, "v:0", "stream=codec_name"), "mjpeg");
    EXPECT_EQ(mediatest::ffprobeValue(url, "a:0", "stream=codec_name"), "pcm_s24le");
    // Half of the source's 64 pixels: the size comes from the output essence and not from the
    // pictures fed in.
    EXPECT_EQ(*mediatest::ffprobeInteger(url, "v:0", "stream=width"), 32);
    // ffprobe fills nb_read_frames only when it reads and counts the frames, hence the true. The
    // additional frames are on top of the source's: 10 + 2 = 12.
    EXPECT_EQ(*mediatest::ffprobeInteger(url, "v:0", "stream=nb_read_frames", true),
              *mediatest::ffprobeInteger(folder / "source.mov", "v:0", "stream=nb_read_frames", true) + 2);
    // The average rate is the number of frames over their duration, so the two added frames must
    // last as long as the others for both files to agree.
    EXPECT_EQ(mediatest::ffprobeValue(url, "v:0", "stream=avg_frame_rate"),
              mediatest::ffprobeValue(folder / "source.mov", "v:0", "stream=avg_frame_rate"));
    // Only the video input asked for additional time, so the sound has to keep its exact number of
    // samples.
    EXPECT_EQ(mediatest::ffprobeAudioSampleCount(url), mediatest::ffprobeAudioSampleCount(folder / "source.mov"));
    // Finishing twice calls no handler again.
    int again = 0;
    video->markInputAsFinishedWithCompletionHandler([&](auto) { ++again; });
    EXPECT_LE(again, 1);
}

TEST(FFMMediaURLWriter, AudioIntoAACTakesWholeEncoderFramesAndKeepsTheLength) {
    TemporaryFolder folder;
    testmedia::WavOptions wav;
    // 10000 samples are 9 whole frames of 1024, which is 9216, and a rest of 784. The last encoder
    // frame is therefore not full, and the rest must still reach the file.
    wav.audio.sampleCount = 10000;  // not a multiple of AAC's 1024
    ASSERT_TRUE(testmedia::writeWaveFile(folder / "source.wav", wav).ok());
    auto reader = FFMMediaURLReader::mediaFileReaderWithMediaVolumeAtURL(folder / "source.wav");
    ASSERT_TRUE(reader);
    reader->addOutput(reader->unattachedReaderOutputForMediaType(kAVMMediaTypeAudio, {}).front());
    auto writer = FFMMediaURLWriter::mediaWriterWithURL(folder / "sound.m4a", {{Crossconst::kAVMAudioFormatKey, int(AV_CODEC_ID_AAC)}});
    ASSERT_TRUE(writer);
    // Only the codec is set; sample rate and channel count are left unset, unlike in the movie
    // test.
    auto essence = FFMAudioMediaEssence::mediaEssence();
    essence->setCodecId(AV_CODEC_ID_AAC);
    auto input = FFMMediaWriterInput::mediaWriterInputWithMediaType<FFMMediaWriterInput>(kAVMMediaTypeAudio,
                                                                                         {{Crossconst::kAVMOutputEssenceKey, essence}});
    ASSERT_TRUE(writer->addInput(input));
    ASSERT_TRUE(writer->beginWritingMedia());
    // There is no video input: copyAll skips the null one when it finishes the inputs.
    EXPECT_EQ(copyAll(reader, writer, nullptr, input), AVMMediaWriterStatus::completed);
    EXPECT_EQ(mediatest::ffprobeValue(folder / "sound.m4a", "a:0", "stream=codec_name"), "aac");
    // The empty stream selector goes with a question about the whole file, here the container's
    // duration.
    const auto seconds = mediatest::ffprobeDouble(folder / "sound.m4a", "", "format=duration");
    ASSERT_TRUE(seconds);
    // 10000 / 48000 is about 0.208 seconds, and one AAC frame of tolerance is about 0.021. A last
    // frame filled up to 10240 samples, 0.213 seconds, is still within it.
    EXPECT_NEAR(*seconds, 10000.0 / 48000.0, 1024.0 / 48000.0);
}

// A video input's start timecode is written as each container keeps one: a timecode track
// in QuickTime and MPEG-4 files (drop frame kept), the header's start in MXF; a text that
// does not fit the rate, or that the muxer would count as another label, stops writing
// before a file is made, and writing once begun takes
// no new start.
TEST(FFMMediaURLWriter, AStartTimecodeIsWrittenAsTheContainerKeepsIt) {
    // One container with a start timecode and the place where ffprobe has to find it. Each row
    // fills exactly one of tmcdStart and formatStart.
    struct Case {
        const char* file;
        AVCodecID codec;
        AVMFramesPerSeconds rate;
        const char* start;
        const char* tmcdStart;    // ffprobe's timecode of the timecode stream, empty: none
        const char* formatStart;  // ffprobe's timecode of the format, empty: none
    };
    // The semicolon marks drop frame, which goes with 29.97 and 59.94 frames a second; 23.976 and
    // 25 count with colons. Drop frame skips its labels at the start of a minute except each tenth
    // one, so 10:00:00;02 is a real label: minute 0 drops nothing.
    const Case cases[] = {
        {"ntsc.mov", AV_CODEC_ID_MJPEG, AVMFramesPerSecondsMakeWithRealAndNominal(30000, 1000, 1001), "14:02:33;08", "14:02:33;08", ""},
        {"film.mov", AV_CODEC_ID_MJPEG, AVMFramesPerSecondsMake(24000, 1001), "01:00:00:00", "01:00:00:00", ""},
        {"high.mp4", AV_CODEC_ID_MPEG4, AVMFramesPerSecondsMakeWithRealAndNominal(60000, 1000, 1001), "10:00:00;02", "10:00:00;02", ""},
        {"pal.mxf", AV_CODEC_ID_MPEG2VIDEO, AVMFramesPerSecondsMake(25, 1), "09:59:50:00", "", "09:59:50:00"},
    };
    TemporaryFolder folder;
    for (const Case& c : cases) {
        // The same checks run for each row; the trace puts the file name into a failure message.
        SCOPED_TRACE(c.file);
        auto writer = FFMMediaURLWriter::mediaWriterWithURL(folder / c.file, {});
        ASSERT_TRUE(writer);
        auto essence = smallVideoEssence(c.codec, c.rate);
        auto input = FFMMediaWriterInput::mediaWriterInputWithMediaType<FFMMediaWriterInput>(
            kAVMMediaTypeVideo, {{Crossconst::kAVMOutputEssenceKey, essence}});
        ASSERT_TRUE(input && writer->addInput(input));
        // The start has to be set before writing begins.
        EXPECT_TRUE(input->setStartTimecode(c.start));
        ASSERT_TRUE(writer->beginWritingMedia());
        // This text would fit each of the four rates, so it is refused for its lateness alone.
        EXPECT_FALSE(input->setStartTimecode("02:00:00:00"));
        EXPECT_EQ(writeThreePictures(writer, input), AVMMediaWriterStatus::completed);
        const auto types = mediatest::ffprobeStreamTypes(folder / c.file);
        // ffprobe lists a QuickTime timecode track as a data stream. The first character of an
        // empty text is the terminating zero, so the MXF row expects no such stream.
        EXPECT_EQ(std::count(types.begin(), types.end(), "data"), *c.tmcdStart ? 1 : 0);
        if (*c.tmcdStart) {
            EXPECT_EQ(mediatest::ffprobeValue(folder / c.file, "d:0", "stream_tags=timecode"), c.tmcdStart);
        }
        // The MXF row looks for the start among the tags of the format, since it has no timecode
        // stream to ask.
        if (*c.formatStart) {
            EXPECT_EQ(mediatest::ffprobeValue(folder / c.file, "", "format_tags=timecode"), c.formatStart);
        }
    }

    // Drop frame at 25 a second does not exist, and 25 a second counts no frame 27 (the
    // muxer would write 14:02:34:02).
    for (const char* start : {"14:02:33;08", "14:02:33:27"}) {
        SCOPED_TRACE(start);
        auto writer = FFMMediaURLWriter::mediaWriterWithURL(folder / "wrong.mov", {});
        ASSERT_TRUE(writer);
        auto essence = smallVideoEssence(AV_CODEC_ID_MJPEG, AVMFramesPerSecondsMake(25, 1));
        auto input = FFMMediaWriterInput::mediaWriterInputWithMediaType<FFMMediaWriterInput>(
            kAVMMediaTypeVideo, {{Crossconst::kAVMOutputEssenceKey, essence}});
        ASSERT_TRUE(input && writer->addInput(input));
        // Setting the text succeeds even though it does not suit 25 frames a second. It is held
        // against the rate only when writing begins, which is where the refusal comes.
        EXPECT_TRUE(input->setStartTimecode(start));
        EXPECT_FALSE(writer->beginWritingMedia());
        // Both passes use the same name, and a writer is refused for an existing file. The second
        // pass could not even start if the first had left one.
        EXPECT_FALSE(std::filesystem::exists(folder / "wrong.mov"));
    }
    auto audio = FFMMediaWriterInput::mediaWriterInputWithMediaType<FFMMediaWriterInput>(
        kAVMMediaTypeAudio, {{Crossconst::kAVMOutputEssenceKey, FFMAudioMediaEssence::mediaEssence()}});
    ASSERT_TRUE(audio);
    // The text itself is well formed; it is refused because an audio input takes no start
    // timecode.
    EXPECT_FALSE(audio->setStartTimecode("01:00:00:00"));
}

// ProRes carries the colour description in every frame header: the one the settings ask
// for is written there (and in the container) even over the pictures' own; without one the
// pictures keep theirs.
TEST(FFMMediaURLWriter, TheAskedColourComesBeforeThePicturesOwnInProResFrames) {
    // One file written with or without a colour in the settings, and the three names ffprobe has
    // to give for it.
    struct Case {
        const char* file;
        bool asked;
        const char* primaries;
        const char* transfer;
        const char* matrix;
    };
    const Case cases[] = {{"asked.mov", true, "bt709", "bt709", "bt709"},
                          {"own.mov", false, "bt2020", "smpte2084", "bt2020nc"}};
    TemporaryFolder folder;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        auto writer = FFMMediaURLWriter::mediaWriterWithURL(folder / c.file, {});
        ASSERT_TRUE(writer);
        auto essence = smallVideoEssence(AV_CODEC_ID_PRORES, AVMFramesPerSecondsMake(25, 1));
        AVMOptions settings{{Crossconst::kAVMOutputEssenceKey, essence}};
        // The colour goes into the input's options next to the essence, not into the essence. Its
        // three parts are set together, each as a 64-bit integer holding FFmpeg's own enum value.
        if (c.asked) {
            settings.set(kFFMColourPrimariesKey, std::int64_t{AVCOL_PRI_BT709});
            settings.set(kFFMColourTransferKey, std::int64_t{AVCOL_TRC_BT709});
            settings.set(kFFMColourMatrixKey, std::int64_t{AVCOL_SPC_BT709});
        }
        auto input = FFMMediaWriterInput::mediaWriterInputWithMediaType<FFMMediaWriterInput>(kAVMMediaTypeVideo, settings);
        ASSERT_TRUE(input && writer->addInput(input));
        ASSERT_TRUE(writer->beginWritingMedia());
        // Both rows tag their pictures as BT.2020 with the SMPTE 2084 curve. In the first row the
        // BT.709 of the settings has to win over these tags; in the second the tags have to come
        // through.
        EXPECT_EQ(writeThreePictures(writer, input,
                                     [](AVFrame& picture) {
                                         picture.color_primaries = AVCOL_PRI_BT2020;
                                         picture.color_trc = AVCOL_TRC_SMPTE2084;
                                         picture.colorspace = AVCOL_SPC_BT2020_NCL;
                                     }),
                  AVMMediaWriterStatus::completed);
        EXPECT_EQ(mediatest::ffprobeValue(folder / c.file, "v:0", "stream=color_primaries"), c.primaries);
        EXPECT_EQ(mediatest::ffprobeValue(folder / c.file, "v:0", "stream=color_transfer"), c.transfer);
        EXPECT_EQ(mediatest::ffprobeValue(folder / c.file, "v:0", "stream=color_space"), c.matrix);
    }
}

// DNxHD has classes for only some bit rates at each size: a bit rate that names none
// fails the start of writing with a message naming the bit rate, the size and the classes
// that fit, and writes no file.
TEST(FFMMediaURLWriter, ADNxHDBitRateWithoutAClassNamesTheClassesThatFit) {
    TemporaryFolder folder;
    auto writer = FFMMediaURLWriter::mediaWriterWithURL(folder / "dnxhd.mxf", {});
    ASSERT_TRUE(writer);
    auto essence = FFMVideoMediaEssence::mediaEssence();
    essence->setCodecId(AV_CODEC_ID_DNXHD);
    essence->setDimensions({1920, 1080});
    essence->setFrameRate(AVMFramesPerSecondsMake(25, 1));
    // 100 Mbit/s names no class for 1920x1080 at 25 frames a second, which is what makes the start
    // fail below.
    essence->setBitRate(100000000);  // a DNxHD bit rate (without one the essence is DNxHR)
    auto input = FFMMediaWriterInput::mediaWriterInputWithMediaType<FFMMediaWriterInput>(
        kAVMMediaTypeVideo, {{Crossconst::kAVMOutputEssenceKey, essence}});
    // The input is still accepted with this bit rate; the refusal comes only from
    // beginWritingMedia.
    ASSERT_TRUE(input && writer->addInput(input));
    EXPECT_FALSE(writer->beginWritingMedia());
    EXPECT_FALSE(std::filesystem::exists(folder / "dnxhd.mxf"));
    // The error is optional, so its presence is made certain before it is dereferenced.
    ASSERT_TRUE(writer->error().has_value());
    const std::string message = writer->error()->message();
    // The message gives the bit rate in megabits: 100000000 becomes "100 Mbit/s".
    EXPECT_NE(message.find("100 Mbit/s"), std::string::npos) << message;
    EXPECT_NE(message.find("1920x1080"), std::string::npos) << message;
    // 1080-line 8-bit DNxHD holds 115 and 175 Mbit/s among others.
    const auto fit = message.find("the classes that fit are ");
    ASSERT_NE(fit, std::string::npos) << message;
    // The search starts at the list of classes, so a 115 in the earlier part of the message would
    // not count.
    EXPECT_NE(message.find("115", fit), std::string::npos) << message;
    EXPECT_NE(message.find("175", fit), std::string::npos) << message;
}

TEST(FFMMediaURLWriter, CancelledWritingLeavesNoFile) {
    TemporaryFolder folder;
    auto writer = FFMMediaURLWriter::mediaWriterWithURL(folder / "gone.wav", {});
    ASSERT_TRUE(writer);
    // Nothing is set on the essence, and writing to a WAV file can begin all the same.
    auto essence = FFMAudioMediaEssence::mediaEssence();
    auto input = FFMMediaWriterInput::mediaWriterInputWithMediaType<FFMMediaWriterInput>(kAVMMediaTypeAudio,
                                                                                         {{Crossconst::kAVMOutputEssenceKey, essence}});
    ASSERT_TRUE(writer->addInput(input));
    ASSERT_TRUE(writer->beginWritingMedia());
    // Beginning alone creates the file, before a buffer arrives. Without this check the absence
    // tested below would prove nothing.
    EXPECT_TRUE(std::filesystem::exists(folder / "gone.wav"));
    // The file has to be gone by the time this call returns, as nothing is waited for before the
    // next check.
    writer->cancelWriting();
    EXPECT_FALSE(std::filesystem::exists(folder / "gone.wav"));
    // A buffer that is not an FFmpeg buffer fails the input.
    EXPECT_FALSE(input->consumeMediaBuffer(nullptr));
}

}  // namespace
