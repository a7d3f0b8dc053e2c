// The transcoder's output configuration: reader essences, the properties the output
// leaves open, the audio output essence and the writer, over generated files.

#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "conversion/transcode/tests/ConversionTestTools.hpp"

#include "conversion/options/AVCAudioConversionOptions.hpp"
#include "conversion/options/AVCVideoConversionOptions.hpp"
#include "conversion/transcode/QAVTranscoder.hpp"
#include "conversion/transcode/tests/TranscoderSources.hpp"
#include "mediorb/services/testing/FakeAvidDnxServices.hpp"
#include "mediorb/services/testing/FakeAvidMxfServices.hpp"
#include "outside/AVFoundation/AVMFoundationMediaURLReader.hpp"
#include "outside/Crossconst/OptionKeys.hpp"
#include "outside/QuillonAVMediaFoundation/AVMFoundationAudioMediaEssence.hpp"
#include "outside/QuillonAVMediaFoundation/AVMFoundationVideoMediaEssence.hpp"
#include "outside/QuillonAVMediaFoundation/AVMFrameRate.hpp"
#include "outside/QuillonAVMediaFoundation/AVMFrameRateConverter.hpp"
#include "outside/QuillonAVMediaFoundation/AVMPixelFormat.hpp"
#include "outside/QuillonFFmpegToolbox/FFMMediaEssence.hpp"
#include "outside/QuillonFFmpegToolbox/FFMMediaURLReader.hpp"
#include "outside/QuillonFFmpegToolbox/FFMMediaURLWriter.hpp"

namespace mediorb {
namespace {

namespace avm = outside::QuillonAVMediaFoundation;
namespace ffm = outside::QuillonFFmpegToolbox;
namespace avf = outside::AVFoundation;
namespace keys = outside::Crossconst;
using conversion_fixtures::sourceOfFile;

// A null essence leaves that output undecided, which is how the tests ask the transcoder to choose
// one. The transcoder puts its choice back into these same options, so a test that wants the
// result keeps the returned pointer and reads outputEssence() from it after the call.
AVCMediaConversionOptionsPtr optionsWith(QAVTranscoder::EssencePtr video, QAVTranscoder::EssencePtr audio) {
    auto options = std::make_shared<AVCMediaConversionOptions>();
    options->setVideoConversionOptions(AVCVideoConversionOptions::videoConversionOptions());
    options->setAudioConversionOptions(AVCAudioConversionOptions::audioConversionOptions());
    options->videoConversionOptions()->setOutputEssence(std::move(video));
    options->audioConversionOptions()->setOutputEssence(std::move(audio));
    return options;
}

// The size and rate come from the essence built here, not from the path, which is only a
// placeholder. The audio essence is null, so audio tests also use this as a source with nothing to
// offer.
QAVFileConversionSourcePtr videoSource(double width, double height, avm::AVMFramesPerSeconds rate) {
    auto essence = avm::AVMFoundationVideoMediaEssence::mediaEssence();
    essence->setDimensions({width, height});
    essence->setFrameRate(rate);
    auto detail = HDFMediaFileDetail::mediaFileDetailForFileAtPath("/nowhere.mov", {}, {}, nullptr);
    return QAVFileConversionSource::fileConversionSourceWithMediaFileDetail(detail, essence, nullptr);
}

// With a null argument the source has neither a video nor an audio essence, which the tests use
// for a source that tells nothing.
QAVFileConversionSourcePtr audioSource(QAVTranscoder::EssencePtr audio) {
    auto detail = HDFMediaFileDetail::mediaFileDetailForFileAtPath("/nowhere.wav", {}, {}, nullptr);
    return QAVFileConversionSource::fileConversionSourceWithMediaFileDetail(detail, nullptr, std::move(audio));
}

// The order of the arguments is kept, because the lists are read as preferences with the first
// choice in front. Each code is widened to 64 bits, the type the tests also cast to when they
// compare a pixelFormat().
avm::AVMOptionList formats(std::initializer_list<avm::FourCharCode> codes) {
    avm::AVMOptionList list;
    for (auto code : codes) list.emplace_back(static_cast<std::int64_t>(code));
    return list;
}

// The Avid MXF writer as the plug-in hands it out: a toolbox writer with an encode queue.
class AvidWriter final : public ffm::FFMMediaURLWriter, public services::QDMAvidMXFMediaURLWriter {
public:
    // The queue is kept so that the writer test can read back what the transcoder attached.
    void setEncodeQueue(std::shared_ptr<services::AVDEncodeQueue> queue) override { queue_ = std::move(queue); }
    std::shared_ptr<services::AVDEncodeQueue> encodeQueue() const override { return queue_; }

private:
    std::shared_ptr<services::AVDEncodeQueue> queue_;
};

// A DNx essence as the Avid readers describe it.
class DnxEssence final : public avm::AVMFoundationVideoMediaEssence, public services::AVDVideoMediaEssence {
public:
    // The writer test registers a pixel format under this same 5 and expects 5 on the encode
    // queue, so the three places must change together.
    std::int64_t imageFormat() const override { return 5; }
};

class QAVTranscoderOutputTest : public conversion_fixtures::TranscoderSources {
protected:
    // The output folder is the fixture's own, which lets tests build the expected output path from
    // folder_. The outer list holds groups and each inner list the sources of one group. Several
    // tests pass no groups at all, since they call methods that take a reader or a file name
    // directly.
    QAVTranscoderPtr transcoder(std::vector<QAVTranscoder::SourceGroup> groups, AVCMediaConversionOptionsPtr options) {
        return QAVTranscoder::transcoderWithGroupsOfSources(groups, std::move(options), folder_->path());
    }
};

// The largest picture and the highest rate sit in different sources and in different groups, so a
// transcoder that copied one source whole, or looked at the first group alone, would fail.
TEST_F(QAVTranscoderOutputTest, OpenVideoPropertiesComeFromTheLargestAndFastestSource) {
    const auto at25 = avm::AVMFramesPerSecondsMake(25, 1);
    const auto at50 = avm::AVMFramesPerSecondsMake(50, 1);
    auto output = avm::AVMFoundationVideoMediaEssence::mediaEssence();
    auto job = transcoder({{videoSource(3840, 2160, at25)}, {videoSource(1920, 1080, at50)}}, optionsWith(output, nullptr));
    // The output essence starts with no size, rate or pixel format set. The format list has a
    // single entry, so that entry is the one expected below.
    job->validateAllTranscodeOutputSourcesWithOptions(
        avm::AVMOptions{{keys::kAVMOrdered8BitInputFormatList, formats({avm::kAVMPixelFormat2vuy})}});
    EXPECT_EQ(output->dimensions(), (avm::AVMSize{3840, 2160}));
    // A discovered rate is stored in its scaled form, not as the 50/1 that went in, so the
    // expectation has to pass through the same scaling.
    const auto fifty = avm::AVMFrameRate::scaleFramesPerSecondsToThousandsOfSecondsPerFrame(at50);
    EXPECT_EQ(output->frameRate(), fifty);
    // With 25 and 50 frames per second mixed, the time base is the universally scaled one and not
    // the plain length of one frame that a single rate gives further down.
    EXPECT_TRUE(avm::AVMTimeIsIdentical(output->timeBase(),
                                        avm::AVMFrameRate::universallyScaledTimeBaseForFramesPerSeconds(fifty)));
    EXPECT_EQ(output->pixelFormat(), static_cast<std::int64_t>(avm::kAVMPixelFormat2vuy));

    // One rate: one tick a frame.
    QAVTranscoder::AVMTime timeBase = avm::kAVMTimeInvalid;
    // Called directly, this takes a flat list of sources and hands its findings to a block. The
    // test reads timeBase right after the call, so the block has to run before the call returns.
    job->discoverRepresentativeVideoPropertiesFromListOfMediaSources(
        {videoSource(640, 360, at25), videoSource(320, 720, at25)},
        [&](avm::AVMSize size, avm::AVMFramesPerSeconds rate, avm::AVMTime base) {
            // Width and height are maximised separately: max(640, 320) is 640 and max(360, 720) is
            // 720. The result is a size that neither source has.
            EXPECT_EQ(size, (avm::AVMSize{640, 720}));
            EXPECT_EQ(rate.frames, avm::AVMFrameRate::scaleFramesPerSecondsToThousandsOfSecondsPerFrame(at25).frames);
            timeBase = base;
        });
    const auto normal = avm::AVMFrameRate::scaleFramesPerSecondsToThousandsOfSecondsPerFrame(at25);
    // The value and timescale are the two halves of the scaled rate turned over, seconds over
    // frames, which is the duration of one frame at 25 frames per second.
    EXPECT_EQ(timeBase.value, static_cast<std::int64_t>(normal.nominalSeconds));
    EXPECT_EQ(timeBase.timescale, static_cast<std::int32_t>(normal.frames));

    // Sizes and rates set by the options stay.
    auto fixed = avm::AVMFoundationVideoMediaEssence::mediaEssence();
    fixed->setDimensions({1280, 720});
    fixed->setFrameRate(at25);
    // The source is both larger and faster than the fixed output, so a value taken over from it
    // would show in the checks below.
    transcoder({{videoSource(3840, 2160, at50)}}, optionsWith(fixed, nullptr))->validateAllTranscodeOutputSourcesWithOptions({});
    EXPECT_EQ(fixed->dimensions(), (avm::AVMSize{1280, 720}));
    // A rate that was already set is not rescaled either: it still equals the plain 25/1.
    EXPECT_EQ(fixed->frameRate(), at25);

    // No source tells anything: the block still runs once, with invalid values.
    int calls = 0;
    job->discoverRepresentativeVideoPropertiesFromListOfMediaSources(
        {audioSource(nullptr)}, [&](avm::AVMSize size, avm::AVMFramesPerSeconds rate, avm::AVMTime base) {
            // The counter is needed because the expectations inside the block would pass unnoticed
            // if it never ran.
            ++calls;
            EXPECT_FALSE(avm::AVMFrameDimensionsAreValid(size));
            EXPECT_FALSE(avm::AVMFramesPerSecondsIsValid(rate));
            EXPECT_FALSE(base.isValid());
        });
    EXPECT_EQ(calls, 1);
}

// Each part builds its own options, runs configureTranscodeAudioOutputEssence() and reads the
// essence back from those options. Reading it back matters, since the transcoder may put a
// different object there than the one the test supplied.
TEST_F(QAVTranscoderOutputTest, AudioOutputEssenceFollowsTheFormatsAndTheMonoTrackRule) {
    // Audio only, AAC by FFmpeg: a rate AAC cannot take becomes the last it can, and the
    // channels are cut to its range.
    auto aac = ffm::FFMAudioMediaEssence::mediaEssence();
    aac->setCodecId(AV_CODEC_ID_AAC);
    aac->setSampleRate(192000);
    aac->setChannels(12);
    auto options = optionsWith(nullptr, aac);
    // The source in this part has no essences, so the outcome rests on the options alone.
    options->setOmitVideo(true);
    transcoder({{audioSource(nullptr)}}, options)->configureTranscodeAudioOutputEssence();
    auto result = std::dynamic_pointer_cast<ffm::FFMAudioMediaEssence>(options->audioConversionOptions()->outputEssence());
    ASSERT_TRUE(result);
    EXPECT_EQ(result->sampleRate(), 96000.0);
    EXPECT_EQ(result->channels(), 8u);

    // Independent mono tracks from a stereo 24-bit description: one channel of 3 bytes.
    avm::AVMAudioStreamBasicDescription stereo{48000, avm::kAVMAudioFormatLinearPCM,
                                               avm::kAVMLinearPCMFormatFlagIsSignedInteger | avm::kAVMLinearPCMFormatFlagIsPacked,
                                               6, 1, 6, 2, 24, 0};
    // The description above holds 24 bits, or 3 bytes, for each of 2 channels, which gives 6 bytes
    // a frame and, at one frame a packet, 6 bytes a packet.
    auto mono = optionsWith(nullptr, avm::AVMFoundationAudioMediaEssence::audioMediaEssenceWithStreamDescription(stereo));
    mono->audioConversionOptions()->setOutputIndependentMonoTracks(true);
    transcoder({{audioSource(nullptr)}}, mono)->configureTranscodeAudioOutputEssence();
    // The raw pointer borrows from the essence held by the options, so it is valid only while mono
    // keeps that essence.
    auto* single = dynamic_cast<avm::AVMAudioMediaEssence*>(mono->audioConversionOptions()->outputEssence().get());
    ASSERT_TRUE(single);
    // Frame and packet sizes have to shrink with the channel count: 1 channel of 3 bytes is 3
    // bytes a frame, and with one frame a packet also 3 a packet. A description that kept 6 would
    // contradict its own channel count.
    EXPECT_EQ(single->audioStreamDescription().channelsPerFrame, 1u);
    EXPECT_EQ(single->audioStreamDescription().bytesPerFrame, 3u);
    EXPECT_EQ(single->audioStreamDescription().bytesPerPacket, 3u);

    // Nothing asked for: the first source with audio, converted as the options say; the
    // source keeps its own essence.
    auto sourceEssence = avm::AVMFoundationAudioMediaEssence::audioMediaEssenceWithStreamDescription(stereo);
    auto plain = optionsWith(nullptr, nullptr);
    plain->audioConversionOptions()->setConvertedSampleRate(44100);
    // The first group has video only, so the search for audio has to go on to the second group.
    transcoder({{videoSource(64, 36, avm::AVMFramesPerSecondsMake(25, 1))}, {audioSource(sourceEssence)}}, plain)
        ->configureTranscodeAudioOutputEssence();
    auto* chosen = dynamic_cast<avm::AVMAudioMediaEssence*>(plain->audioConversionOptions()->outputEssence().get());
    ASSERT_TRUE(chosen);
    EXPECT_EQ(chosen->sampleRate(), 44100.0);
    EXPECT_EQ(chosen->channels(), 2u);
    // The conversion to 44100 must be made on a copy. The later parts reuse sourceEssence and
    // count on it still being 48000.
    EXPECT_EQ(sourceEssence->sampleRate(), 48000.0);

    // FFmpeg writes the video: the audio becomes an FFmpeg essence that keeps the rate.
    auto ffVideo = optionsWith(ffm::FFMVideoMediaEssence::mediaEssence(), nullptr);
    // The toolbox video essence has no codec set, so its type alone is enough to bring about an
    // FFmpeg audio essence.
    transcoder({{audioSource(sourceEssence)}}, ffVideo)->configureTranscodeAudioOutputEssence();
    auto ffAudio = std::dynamic_pointer_cast<ffm::FFMAudioMediaEssence>(ffVideo->audioConversionOptions()->outputEssence());
    ASSERT_TRUE(ffAudio);
    EXPECT_EQ(ffAudio->sampleRate(), 48000.0);
    EXPECT_EQ(ffAudio->channels(), 2u);

    // Audio omitted, or no audio anywhere and none asked for: nothing changes.
    auto omitted = optionsWith(nullptr, nullptr);
    // The source does have audio here, so only the omit flag can account for the output staying
    // empty. The silent case below is the reverse: audio is allowed, but no source has it.
    omitted->setOmitAudio(true);
    transcoder({{audioSource(sourceEssence)}}, omitted)->configureTranscodeAudioOutputEssence();
    EXPECT_FALSE(omitted->audioConversionOptions()->outputEssence());
    auto silent = optionsWith(nullptr, nullptr);
    transcoder({{videoSource(64, 36, avm::AVMFramesPerSecondsMake(25, 1))}}, silent)->configureTranscodeAudioOutputEssence();
    EXPECT_FALSE(silent->audioConversionOptions()->outputEssence());
}

// The platform reader's depth of a track is what ffprobe decodes it to: 10 bits for ProRes
// 422, whose decoded layout the media layer has no code for (it said 8, so deep outputs
// read such a source through 8 bits), 8 for H.264 and JPEG. Its essences are the reader's
// to keep: a caller changing one changes no later answer.
TEST_F(QAVTranscoderOutputTest, ThePlatformReaderGivesEachTracksDepthAndEssencesToChange) {
    const std::pair<const char*, std::int64_t> cases[] = {{"prores.mov", 10}, {"h264.mp4", 8}, {"mjpeg.mov", 8}};
    for (const auto& [name, bits] : cases) {
        SCOPED_TRACE(name);
        auto reader = avf::AVMFoundationMediaURLReader::mediaFileReaderWithMediaVolumeAtURL(file(name));
        ASSERT_TRUE(reader);
        EXPECT_EQ(reader->bitDepthOfFirstTrackOfMediaType(avm::kAVMMediaTypeVideo), bits);
        // The essence is asked for without options, so it describes the track as the reader sees
        // it.
        auto first = reader->mediaEssencesOfType(avm::kAVMMediaTypeVideo, {});
        ASSERT_EQ(first.size(), 1u);
        auto* video = dynamic_cast<avm::AVMVideoMediaEssence*>(first.front().get());
        ASSERT_NE(video, nullptr);
        // The format is saved before the overwrite, as the reader's own answer is what the second
        // request is compared with.
        const auto described = video->pixelFormat();
        // The comparison below has force only while none of the listed files is described as
        // 32ARGB, since overwriting a format with itself could not be noticed.
        video->setPixelFormat(avm::kAVMPixelFormat32ARGB);
        auto again = reader->mediaEssencesOfType(avm::kAVMMediaTypeVideo, {});
        ASSERT_EQ(again.size(), 1u);
        EXPECT_EQ(dynamic_cast<avm::AVMVideoMediaEssence&>(*again.front()).pixelFormat(), described);
        // The depth is asked for again after the change, so it must not be derived from the
        // essence that was handed out.
        EXPECT_EQ(reader->bitDepthOfFirstTrackOfMediaType(avm::kAVMMediaTypeVideo), bits);
    }
}

TEST_F(QAVTranscoderOutputTest, ReaderEssencesAgreeWithFFprobe) {
    // The expected size is read from ffprobe and not written down here, so the generated file can
    // change size without breaking the test.
    auto probe = conversion_tests::ffprobe(file("h264.mp4"));
    ASSERT_TRUE(probe);
    int width = 0, height = 0;
    // The file has an audio stream too, so the codec type must be checked. If no video stream is
    // found, both numbers stay 0 and the size comparison below fails.
    for (const auto& stream : (*probe)["streams"])
        if (stream.value("codec_type", "") == "video") width = stream.value("width", 0), height = stream.value("height", 0);
    auto job = transcoder({}, optionsWith(nullptr, nullptr));
    // The order inside the 8-bit list carries the test. The first entry, V210, is not what the
    // platform reader ends up with, so the choice has to move on to 32BGRA and stop there before
    // reaching 2vuy. The 16-bit list is present to show that an 8-bit source does not draw from
    // it.
    const avm::AVMOptions preferences{
        {keys::kAVMOrdered8BitInputFormatList, formats({avm::kAVMPixelFormatV210, avm::kAVMPixelFormat32BGRA, avm::kAVMPixelFormat2vuy})},
        {keys::kAVMOrdered16BitInputFormatList, formats({avm::kAVMPixelFormatY416})}};

    struct Case {
        std::string name;
        QAVTranscoder::ReaderPtr reader;
        // Sets both what the reader must say about itself and which pixel format is expected of
        // the output.
        bool takesSuggestions;
    };
    const std::vector<Case> cases{
        {"platform", avf::AVMFoundationMediaURLReader::mediaFileReaderWithMediaVolumeAtURL(file("h264.mp4")), true},
        {"ffmpeg", ffm::FFMMediaURLReader::mediaFileReaderWithMediaVolumeAtURL(file("h264.mp4")), false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(c.reader);
        ASSERT_EQ(c.reader->acceptsSuggestionsForOutputFormats(), c.takesSuggestions);
        auto source = sourceOfFile(file("sound.wav"));
        // With its video essence cleared, the source cannot supply the input, which therefore has
        // to come from the reader.
        source->setVideoMediaEssence(nullptr);
        // The essences are held outside the block so that the raw pointers cast from them stay
        // valid for the checks after the call.
        QAVTranscoder::EssencePtr input, output;
        int calls = 0;
        job->buildVideoMediaEssenceForMediaReader(c.reader, *source, nullptr, preferences,
                                                  [&](const auto& in, const auto& out) {
                                                      ++calls;
                                                      input = in;
                                                      output = out;
                                                  });
        EXPECT_EQ(calls, 1);
        auto* in = dynamic_cast<avm::AVMVideoMediaEssence*>(input.get());
        auto* out = dynamic_cast<avm::AVMVideoMediaEssence*>(output.get());
        ASSERT_TRUE(in && out);
        EXPECT_EQ(in->dimensions(), (avm::AVMSize{double(width), double(height)}));
        // The first preferred 8-bit format the reader can deliver; a reader that takes no
        // suggestions keeps its own.
        const auto own = c.reader->mediaEssencesOfType(avm::kAVMMediaTypeVideo, {});
        ASSERT_FALSE(own.empty());
        // For the platform reader this is 32BGRA, the second entry of the preferences. For the
        // FFmpeg reader it is whatever the reader reports unasked, with the preferences ignored.
        EXPECT_EQ(out->pixelFormat(), c.takesSuggestions ? static_cast<std::int64_t>(avm::kAVMPixelFormat32BGRA)
                                                         : dynamic_cast<avm::AVMVideoMediaEssence&>(*own.front()).pixelFormat());
    }

    // A source that knows its essence keeps it as the input.
    auto known = videoSource(10, 10, avm::AVMFramesPerSecondsMake(25, 1));
    // The source claims 10 by 10 while the reader is open on the real movie. Comparing the
    // pointers shows that the source's own object is passed on, not an equal one made from the
    // reader.
    job->buildVideoMediaEssenceForMediaReader(cases[0].reader, *known, nullptr, {}, [&](const auto& in, const auto&) {
        EXPECT_EQ(in, known->videoMediaEssence());
    });
    // Audio: the reader's first essence and an equal copy of it.
    auto wav = ffm::FFMMediaURLReader::mediaFileReaderWithMediaVolumeAtURL(file("sound.wav"));
    ASSERT_TRUE(wav);
    auto sound = audioSource(nullptr);
    job->buildAudioInputAndOutputEssenceForMediaReader(wav, *sound, [&](const auto& in, const auto& out) {
        // A failed ASSERT inside a block leaves only the block, which is enough here to avoid
        // dereferencing a null essence in the lines below it.
        ASSERT_TRUE(in && out);
        // This compares pointers and the next line compares contents: two separate objects that
        // say the same, so the output can be adjusted later without altering the input.
        EXPECT_NE(in, out);
        EXPECT_TRUE(in->isEqual(*out));
        EXPECT_EQ(dynamic_cast<avm::AVMAudioMediaEssence&>(*in).sampleRate(), 48000.0);
    });
    // The source has no audio essence, so the track has to come from the reader, which here is the
    // platform reader on the movie.
    job->buildAudioInputAndOutputEssenceForMediaReader(cases[0].reader, *videoSource(1, 1, {}),
                                                       [&](const auto& in, const auto& out) {
                                                           // H.264 with AAC: the AAC track.
                                                           EXPECT_TRUE(in && out);
                                                       });
    // With no reader, and a source without audio of its own, both essences are expected to be
    // null.
    job->buildAudioInputAndOutputEssenceForMediaReader(nullptr, *videoSource(1, 1, {}), [&](const auto& in, const auto& out) {
        EXPECT_FALSE(in);
        EXPECT_FALSE(out);
    });
}

// Both readers deliver a movie's pictures in the cadence of the job's frame-rate
// converter, dropping (half the rate) and repeating (24 to 30) the same pictures: as many
// as the converter's uses add up to, at the same times.
TEST_F(QAVTranscoderOutputTest, BothReadersDeliverPicturesInTheCadenceOfTheFrameRateConverter) {
    // The ratio is output pictures over source pictures: 1/2 halves the rate, and 5/4 turns 24
    // into 30 by giving five pictures for every four.
    const avm::AVMRatio ratios[] = {{1, 1}, {1, 2}, {5, 4}};
    // Returns the times of the pictures in delivery order. On a missing reader, a missing output
    // or a refused output it returns an empty list, which the count check below then reports as a
    // mismatch.
    const auto picturesRead = [](const QAVTranscoder::ReaderPtr& reader, const std::shared_ptr<avm::AVMFrameRateConverter>& converter) {
        std::vector<avm::AVMTime> times;
        if (!reader) return times;
        const auto outputs = reader->unattachedReaderOutputForMediaType(avm::kAVMMediaTypeVideo, {});
        // The output has to be added to the reader before it is read from.
        if (outputs.empty() || !reader->addOutput(outputs.front())) return times;
        // The converter is set before the first buffer is pulled, so the cadence covers the movie
        // from its first picture.
        outputs.front()->setFrameRateConverter(converter);
        while (auto buffer = outputs.front()->nextMediaBuffer()) times.push_back(buffer->pts());
        return times;
    };
    for (const auto& ratio : ratios) {
        SCOPED_TRACE(std::to_string(ratio.numerator) + "/" + std::to_string(ratio.denominator));
        // A converter carries state from one picture to the next, so the count and each reader get
        // a fresh one. A shared converter would start the second run in the middle of a cadence.
        const auto converterOf = [&] {
            auto converter = std::make_shared<avm::AVMFrameRateConverter>();
            converter->setFrameRetentionRatio(ratio);
            return converter;
        };
        std::uint64_t expected = 0;
        auto counting = converterOf();
        // Each call says how many times the next source picture is used, with 0 for a dropped one
        // and 2 for a repeated one. The loop runs five times to match the pictures in prores.mov,
        // so the two must change together.
        for (int frame = 0; frame < 5; ++frame) expected += counting->usageRateForNewlyReadFrame();
        const auto platform =
            picturesRead(avf::AVMFoundationMediaURLReader::mediaFileReaderWithMediaVolumeAtURL(file("prores.mov")), converterOf());
        const auto ffmpeg = picturesRead(ffm::FFMMediaURLReader::mediaFileReaderWithMediaVolumeAtURL(file("prores.mov")), converterOf());
        EXPECT_EQ(platform.size(), expected);
        // Comparing whole lists checks each time in order, and also holds the FFmpeg reader to the
        // count checked above.
        EXPECT_EQ(platform, ffmpeg);
    }
}

// The writer is chosen from the output essences in the options. No sources are given, so nothing
// else can influence the choice.
TEST_F(QAVTranscoderOutputTest, WriterKindFollowsTheOutputEssences) {
    auto prores = ffm::FFMVideoMediaEssence::mediaEssence();
    prores->setCodecId(AV_CODEC_ID_PRORES);
    auto pcm = ffm::FFMAudioMediaEssence::mediaEssence();
    pcm->setCodecId(AV_CODEC_ID_PCM_S16LE);

    auto ffmpeg = transcoder({}, optionsWith(prores, pcm))->mediaWriterWithDesiredFileName("outFile", std::string("mov"));
    auto ffmpegWriter = std::dynamic_pointer_cast<ffm::FFMMediaURLWriter>(ffmpeg);
    ASSERT_TRUE(ffmpegWriter);
    // The writer does not write under the final name but under a staged name derived from it, so
    // the test asks whether the name belongs to outFile.mov and does not compare paths directly.
    EXPECT_TRUE(conversion_tests::isStagedNameFor(ffmpegWriter->mediaURL(), folder_->path() / "outFile.mov"))
        << ffmpegWriter->mediaURL();

    auto audioOnly = optionsWith(nullptr, pcm);
    auto wav = std::dynamic_pointer_cast<ffm::FFMMediaURLWriter>(
        transcoder({}, audioOnly)->mediaWriterWithDesiredFileName("sound-out", std::string("wav")));
    ASSERT_TRUE(wav);
    // The staged name keeps the requested extension.
    EXPECT_EQ(wav->mediaURL().extension(), ".wav");

    auto platformOptions = optionsWith(avm::AVMFoundationVideoMediaEssence::mediaEssence(), nullptr);
    platformOptions->videoConversionOptions()->setOptimizeForNetworkUse(true);
    // No extension is passed, so the transcoder has to supply one. The check below expects mov.
    auto platform = transcoder({}, platformOptions)->mediaWriterWithDesiredFileName("outFile", std::nullopt);
    auto platformWriter = std::dynamic_pointer_cast<avm::AVMFoundationMediaURLWriter>(platform);
    ASSERT_TRUE(platformWriter);
    // The successful cast above does not by itself exclude a toolbox writer, so that is checked
    // separately.
    EXPECT_FALSE(std::dynamic_pointer_cast<ffm::FFMMediaURLWriter>(platform));
    EXPECT_TRUE(conversion_tests::isStagedNameFor(platformWriter->mediaURL(), folder_->path() / "outFile.mov"))
        << platformWriter->mediaURL();
    // The network setting of the video options has to arrive as an option of the writer.
    EXPECT_EQ(platformWriter->writerOptions().boolValue(keys::kAVMPrepareForInternetStreaming), true);

    // Avid DNx: the plug-in's writer of an .mxf file, with the encode queue of the image format.
    services::testing::ScopedService<services::AvidMxfServices> mxf(std::make_shared<services::testing::FakeAvidMxfServices>());
    auto dnxServices = std::make_shared<services::testing::FakeAvidDnxServices>();
    // The key is the image format that DnxEssence reports.
    dnxServices->pixelFormats[5] = avm::kAVMPixelFormatDefinitionBGRA;
    dnxServices->makesEncodeQueues = true;
    services::testing::ScopedService<services::AvidDnxServices> dnx(dnxServices);
    auto& fakeMxf = static_cast<services::testing::FakeAvidMxfServices&>(*mxf);
    const auto mxfURL = folder_->path() / "dnx.mxf";
    auto avid = avm::AVMFoundationMediaURLWriter::mediaWriterWithURL<AvidWriter>(mxfURL, {});
    ASSERT_TRUE(avid);
    // The transcoder asks for a file name of its own making, not for dnx.mxf, so the writer is set
    // as the fallback answer and not tied to one URL.
    fakeMxf.writers.setFallback(avid);
    auto dnxEssence = std::make_shared<DnxEssence>();
    dnxEssence->setDimensions({1920, 1080});
    // Again no extension is passed, but with a DNx essence the name requested from the service has
    // to end in .mxf, not .mov.
    auto written = transcoder({}, optionsWith(dnxEssence, nullptr))->mediaWriterWithDesiredFileName("outFile", std::nullopt);
    EXPECT_EQ(written, avid);
    // This stops the test if the service was not called exactly once, because the next line takes
    // the first recorded argument.
    ASSERT_EQ(fakeMxf.calls.count("mediaWriterWithURL"), 1u);
    EXPECT_EQ(std::filesystem::path(fakeMxf.calls.arguments("mediaWriterWithURL").front()).extension(), ".mxf");
    auto queue = std::dynamic_pointer_cast<services::testing::FakeAVDEncodeQueue>(avid->encodeQueue());
    // The cast gives null both when no queue was attached and when the queue did not come from the
    // fake service.
    ASSERT_TRUE(queue);
    EXPECT_EQ(queue->imageFormat, 5);
}

// Each turn puts either a file or a folder at the target, asks for a writer and then checks that
// what was there is untouched, whether or not a writer was given.
TEST_F(QAVTranscoderOutputTest, AnExplicitOutputFileIsReplacedOnlyWhenAllowedAndNeverAFolder) {
    auto pcm = ffm::FFMAudioMediaEssence::mediaEssence();
    pcm->setCodecId(AV_CODEC_ID_PCM_S16LE);
    const auto target = folder_->path() / "explicit.wav";
    struct Case {
        bool overwrite;
        bool folder;
        bool writer;
    };
    // In order: an existing file with overwriting allowed gives a writer, an existing file without
    // permission gives none, and a folder gives none even with permission.
    for (const Case c : {Case{true, false, true}, Case{false, false, false}, Case{true, true, false}}) {
        // The previous turn left its file or folder behind. remove_all handles both, and a target
        // that does not exist is no error.
        std::filesystem::remove_all(target);
        if (c.folder) {
            // The inner folder makes the target non-empty and shows afterwards whether anything
            // was deleted.
            std::filesystem::create_directories(target / "inside");
        } else {
            // The temporary stream closes at the end of the statement, so the text is on disk
            // before the transcoder looks at the target.
            std::ofstream(target) << "older take";
        }
        auto options = optionsWith(nullptr, pcm);
        // The explicit path takes precedence over the desired name: outFile is still passed below,
        // yet the staged name has to belong to explicit.wav.
        options->setExplicitOutputFile(target.string());
        options->setOverwriteExistingOutputFiles(c.overwrite);
        auto writer = std::dynamic_pointer_cast<ffm::FFMMediaURLWriter>(
            transcoder({}, options)->mediaWriterWithDesiredFileName("outFile", std::string("wav")));
        EXPECT_EQ(writer != nullptr, c.writer) << c.overwrite << c.folder;
        if (writer) {
            EXPECT_TRUE(conversion_tests::isStagedNameFor(writer->mediaURL(), target)) << writer->mediaURL();
        }
        if (c.folder) {
            EXPECT_TRUE(std::filesystem::exists(target / "inside"));
        } else {
            // Even where it may be replaced, the older file stays until a completed file
            // takes its name.
            std::ifstream kept(target);
            // The extra parentheses around the first iterator keep this from being parsed as a
            // function declaration. The writer is still alive at this point, so the check covers
            // the time while an output is open.
            std::string text((std::istreambuf_iterator<char>(kept)), std::istreambuf_iterator<char>());
            EXPECT_EQ(text, "older take");
        }
    }
    // The last turn leaves a folder with content at the target, so a plain remove would not be
    // enough.
    std::filesystem::remove_all(target);
}

}  // namespace
}  // namespace mediorb
