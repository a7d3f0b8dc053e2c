// Writing through the asset writer what the asset reader read, counted by ffprobe.

#include <algorithm>
#include <gtest/gtest.h>

#include <functional>
#include <future>

#include "MediaTestSupport.hpp"
#include "mediorb/testmedia/MediaGenerator.hpp"
#include "outside/AVFoundation/AVAsset.hpp"
#include "outside/AVFoundation/AVAssetReader.hpp"
#include "outside/AVFoundation/AVAssetWriter.hpp"
#include "outside/AVFoundation/AVFileTypes.hpp"
#include "outside/AVFoundation/AVVideoSettings.hpp"
// Both settings headers in one file: the keys are defined once.
#include "outside/AVFoundation/AVVideoSettingsKeys.hpp"
#include "outside/AVFoundation/VTCompressionSession.hpp"
#include "testsupport/FFprobe.hpp"

namespace {

using namespace outside::AVFoundation;
using outside::QuillonAVMediaFoundation::AVMOptions;
namespace testmedia = mediorb::testmedia;
namespace mediatest = outside::mediatest;

TEST(AVAssetWriter, WhatTheReaderReadIsWrittenWithEveryFrameAndSample) {
    mediatest::TemporaryFolder folder;
    testmedia::QuickTimeOptions movie;
    movie.video.frameCount = 10;
    ASSERT_TRUE(testmedia::writeQuickTimeMovie(folder / "source.mov", movie).ok());
    auto asset = AVURLAsset::URLAssetWithURL(folder / "source.mov");
    ASSERT_TRUE(asset);
    auto reader = *AVAssetReader::assetReaderWithAsset(asset);
    auto pictures = AVAssetReaderTrackOutput::assetReaderTrackOutputWithTrack(asset->tracksWithMediaType(AVMediaTypeVideo).front(),
                                                                              AVMOptions{{kCVPixelBufferPixelFormatTypeKey, 32u}});
    auto sound = AVAssetReaderTrackOutput::assetReaderTrackOutputWithTrack(
        asset->tracksWithMediaType(AVMediaTypeAudio).front(), AVMOptions{{AVFormatIDKey, "lpcm"}, {AVLinearPCMBitDepthKey, 24}});
    reader->addOutput(pictures);
    reader->addOutput(sound);
    ASSERT_TRUE(reader->startReading());

    auto made = AVAssetWriter::assetWriterWithURL(folder / "written.mov", AVFileTypeQuickTimeMovie);
    ASSERT_TRUE(made.ok());
    auto writer = *made;
    auto video = AVAssetWriterInput::assetWriterInputWithMediaType(
        AVMediaTypeVideo, AVMOptions{{AVVideoCodecKey, AVVideoCodecAppleProRes422}, {AVVideoWidthKey, 64}, {AVVideoHeightKey, 36}});
    auto audio = AVAssetWriterInput::assetWriterInputWithMediaType(
        AVMediaTypeAudio, AVMOptions{{AVFormatIDKey, "lpcm"}, {AVLinearPCMBitDepthKey, 24}, {AVSampleRateKey, 48000}, {AVNumberOfChannelsKey, 2}});
    ASSERT_TRUE(video && audio);
    // Without settings video passes compressed samples through; sound has no pass-through.
    EXPECT_TRUE(AVAssetWriterInput::assetWriterInputWithMediaType(AVMediaTypeVideo, std::nullopt)->isPassThrough());
    EXPECT_FALSE(AVAssetWriterInput::assetWriterInputWithMediaType(AVMediaTypeAudio, std::nullopt));
    EXPECT_FALSE(AVAssetWriterInput::assetWriterInputWithMediaType(AVMediaTypeVideo, AVMOptions{{AVVideoCodecKey, "zzzz"}}));
    ASSERT_TRUE(writer->canAddInput(video));
    writer->addInput(video);
    writer->addInput(audio);
    auto adaptor = AVAssetWriterInputPixelBufferAdaptor::assetWriterInputPixelBufferAdaptorWithAssetWriterInput(video);
    ASSERT_TRUE(adaptor);
    EXPECT_FALSE(video->isReadyForMoreMediaData());
    ASSERT_TRUE(writer->startWriting());
    writer->startSessionAtSourceTime(outside::QuillonAVMediaFoundation::kAVMTimeZero);
    EXPECT_TRUE(video->isReadyForMoreMediaData());

    while (auto sample = pictures->copyNextSampleBuffer()) ASSERT_TRUE(adaptor->appendPixelBuffer(sample->imageBuffer(), sample->presentationTimeStamp()));
    while (auto sample = sound->copyNextSampleBuffer()) ASSERT_TRUE(audio->appendSampleBuffer(sample));
    std::promise<void> finished;
    writer->finishWritingWithCompletionHandler([&] { finished.set_value(); });
    ASSERT_EQ(finished.get_future().wait_for(std::chrono::seconds(60)), std::future_status::ready);
    EXPECT_EQ(writer->status(), AVAssetWriterStatus::Completed);
    EXPECT_FALSE(video->isReadyForMoreMediaData());

    const auto written = folder / "written.mov";
    EXPECT_EQ(mediatest::ffprobeValue(written, "v:0", "stream=codec_tag_string"), "apcn");
    EXPECT_EQ(mediatest::ffprobeValue(written, "a:0", "stream=codec_name"), "pcm_s24le");
    EXPECT_EQ(mediatest::ffprobeInteger(written, "v:0", "stream=nb_read_frames", true),
              mediatest::ffprobeInteger(folder / "source.mov", "v:0", "stream=nb_read_frames", true));
    EXPECT_EQ(mediatest::ffprobeAudioSampleCount(written), mediatest::ffprobeAudioSampleCount(folder / "source.mov"));
    // The written file is an asset of this layer again.
    EXPECT_TRUE(AVURLAsset::URLAssetWithURL(written));
    EXPECT_FALSE(AVAssetWriter::assetWriterWithURL(written, AVFileTypeQuickTimeMovie).ok());  // never replaced
}

// Writes the pictures of a three-frame 64x36 movie (made in the folder once) through a
// pixel-buffer adaptor into the named file with the settings; true when the writer completed.
// A caller may prepare the writer and its video input before writing starts.
bool writeThroughAdaptor(const mediatest::TemporaryFolder& folder, const std::string& name, const AVMOptions& settings,
                         const std::function<void(AVAssetWriter&, AVAssetWriterInput&)>& beforeWriting = {}) {
    const auto source = folder / "source.mov";
    if (!std::filesystem::exists(source)) {
        testmedia::QuickTimeOptions movie;
        movie.video.frameCount = 3;
        movie.video.width = 64;
        movie.video.height = 36;
        movie.audio = {};
        if (!testmedia::writeQuickTimeMovie(source, movie).ok()) return false;
    }
    auto asset = AVURLAsset::URLAssetWithURL(source);
    if (!asset) return false;
    auto reader = AVAssetReader::assetReaderWithAsset(asset);
    if (!reader.ok()) return false;
    auto pictures = AVAssetReaderTrackOutput::assetReaderTrackOutputWithTrack(asset->tracksWithMediaType(AVMediaTypeVideo).front(),
                                                                              AVMOptions{{kCVPixelBufferPixelFormatTypeKey, 32u}});
    (*reader)->addOutput(pictures);
    auto writer = AVAssetWriter::assetWriterWithURL(folder / name, AVFileTypeQuickTimeMovie);
    auto video = AVAssetWriterInput::assetWriterInputWithMediaType(AVMediaTypeVideo, settings);
    if (!(*reader)->startReading() || !writer.ok() || !video) return false;
    (*writer)->addInput(video);
    auto adaptor = AVAssetWriterInputPixelBufferAdaptor::assetWriterInputPixelBufferAdaptorWithAssetWriterInput(video);
    if (beforeWriting) beforeWriting(**writer, *video);
    if (!adaptor || !(*writer)->startWriting()) return false;
    (*writer)->startSessionAtSourceTime(outside::QuillonAVMediaFoundation::kAVMTimeZero);
    while (auto sample = pictures->copyNextSampleBuffer())
        if (!adaptor->appendPixelBuffer(sample->imageBuffer(), sample->presentationTimeStamp())) return false;
    std::promise<void> finished;
    (*writer)->finishWritingWithCompletionHandler([&] { finished.set_value(); });
    return finished.get_future().wait_for(std::chrono::seconds(60)) == std::future_status::ready &&
           (*writer)->status() == AVAssetWriterStatus::Completed;
}

// Every ProRes kind the settings name is written with its own profile and tag.
TEST(AVAssetWriter, EachProResKindIsWrittenWithItsOwnTagAndProfile) {
    mediatest::TemporaryFolder folder;
    const std::pair<const char*, const char*> kinds[] = {
        {AVVideoCodecAppleProRes422Proxy, "Proxy"}, {AVVideoCodecAppleProRes422LT, "LT"},  {AVVideoCodecAppleProRes422, "Standard"},
        {AVVideoCodecAppleProRes422HQ, "HQ"},       {AVVideoCodecAppleProRes4444, "4444"}, {AVVideoCodecAppleProRes4444XQ, "XQ"}};
    for (const auto& [kind, profile] : kinds) {
        SCOPED_TRACE(kind);
        const auto name = std::string(kind) + ".mov";
        ASSERT_TRUE(writeThroughAdaptor(folder, name, AVMOptions{{AVVideoCodecKey, kind}, {AVVideoWidthKey, 64}, {AVVideoHeightKey, 36}}));
        EXPECT_EQ(mediatest::ffprobeValue(folder / name, "v:0", "stream=codec_tag_string"), kind);
        EXPECT_EQ(mediatest::ffprobeValue(folder / name, "v:0", "stream=profile"), profile);
        EXPECT_EQ(mediatest::ffprobeInteger(folder / name, "v:0", "stream=nb_read_frames", true), 3);
    }
}

// The colour properties of the settings reach the stream: BT.709 primaries, transfer and
// matrix in the H.264 parameter sets and in every ProRes frame header.
TEST(AVAssetWriter, ColourPropertiesReachTheStream) {
    mediatest::TemporaryFolder folder;
    const AVMOptions colour{{AVVideoColorPrimariesKey, AVVideoColorPrimaries_ITU_R_709_2},
                            {AVVideoTransferFunctionKey, AVVideoTransferFunction_ITU_R_709_2},
                            {AVVideoYCbCrMatrixKey, AVVideoYCbCrMatrix_ITU_R_709_2}};
    for (const char* codec :
         {AVVideoCodecH264, AVVideoCodecAppleProRes422HQ, AVVideoCodecAppleProRes422Proxy, AVVideoCodecAppleProRes4444}) {
        SCOPED_TRACE(codec);
        const auto name = std::string(codec) + ".mov";
        ASSERT_TRUE(writeThroughAdaptor(
            folder, name,
            AVMOptions{{AVVideoCodecKey, codec}, {AVVideoWidthKey, 64}, {AVVideoHeightKey, 36}, {AVVideoColorPropertiesKey, colour}}));
        const auto written = folder / name;
        EXPECT_EQ(mediatest::ffprobeValue(written, "v:0", "stream=codec_tag_string"), codec);
        EXPECT_EQ(mediatest::ffprobeValue(written, "v:0", "stream=color_primaries"), "bt709");
        EXPECT_EQ(mediatest::ffprobeValue(written, "v:0", "stream=color_transfer"), "bt709");
        EXPECT_EQ(mediatest::ffprobeValue(written, "v:0", "stream=color_space"), "bt709");
        EXPECT_EQ(mediatest::ffprobeInteger(written, "v:0", "stream=nb_read_frames", true), 3);
    }
}

// The profile named among the compression properties is the stream's; a profile of
// another codec makes no input.
TEST(AVAssetWriter, TheNamedProfileIsTheStreamsProfile) {
    mediatest::TemporaryFolder folder;
    const std::tuple<const char*, const char*, const char*> cases[] = {
        {AVVideoCodecH264, "H264_Baseline_AutoLevel", "Constrained Baseline"},
        {AVVideoCodecH264, "H264_Main_AutoLevel", "Main"},
        {AVVideoCodecH264, "H264_High_4_1", "High"},
        {AVVideoCodecHEVC, "HEVC_Main10_AutoLevel", "Main 10"},
    };
    for (const auto& [codec, profileLevel, profile] : cases) {
        SCOPED_TRACE(profileLevel);
        const auto name = std::string(profileLevel) + ".mov";
        ASSERT_TRUE(writeThroughAdaptor(folder, name,
                                        AVMOptions{{AVVideoCodecKey, codec},
                                                   {AVVideoWidthKey, 64},
                                                   {AVVideoHeightKey, 36},
                                                   {AVVideoCompressionPropertiesKey, AVMOptions{{AVVideoProfileLevelKey, profileLevel}}}}));
        EXPECT_EQ(mediatest::ffprobeValue(folder / name, "v:0", "stream=profile"), profile);
    }
    EXPECT_FALSE(AVAssetWriterInput::assetWriterInputWithMediaType(
        AVMediaTypeVideo, AVMOptions{{AVVideoCodecKey, AVVideoCodecH264},
                                     {AVVideoWidthKey, 64},
                                     {AVVideoHeightKey, 36},
                                     {AVVideoCompressionPropertiesKey, AVMOptions{{AVVideoProfileLevelKey, "HEVC_Main_AutoLevel"}}}}));
}

// The most bits a second among the compression properties bound the stream, even where
// the average asked is ten times above them (ffprobe's bit rate over two seconds of
// pictures with grain, which cost bits); without the bound the average is spent.
TEST(AVAssetWriter, TheRestrictedBitRateBoundsTheStream) {
    mediatest::TemporaryFolder folder;
    testmedia::QuickTimeOptions movie;
    movie.video.width = 320;
    movie.video.height = 180;
    movie.video.frameRate = {50, 1};
    movie.video.frameCount = 100;
    movie.video.grain = true;
    movie.audio = {};
    ASSERT_TRUE(testmedia::writeQuickTimeMovie(folder / "source.mov", movie).ok());
    constexpr std::int64_t kAverage = 3'000'000;
    constexpr std::int64_t kMost = 300'000;
    for (const bool bounded : {true, false}) {
        SCOPED_TRACE(bounded ? "bounded" : "average only");
        AVMOptions compression{{AVVideoAverageBitRateKey, kAverage}};
        if (bounded) compression.set(kVTCompressionPropertyKey_DataRateLimits, kMost);
        const auto name = std::string(bounded ? "bounded" : "average") + ".mov";
        ASSERT_TRUE(writeThroughAdaptor(folder, name,
                                        AVMOptions{{AVVideoCodecKey, AVVideoCodecH264},
                                                   {AVVideoWidthKey, 320},
                                                   {AVVideoHeightKey, 180},
                                                   {AVVideoExpectedSourceFrameRateKey, 50.0},
                                                   {AVVideoCompressionPropertiesKey, compression}}));
        const auto bits = mediatest::ffprobeDouble(folder / name, "v:0", "stream=bit_rate");
        ASSERT_TRUE(bits.has_value());
        if (bounded) {
            EXPECT_LE(*bits, 1.3 * kMost);
        } else {
            EXPECT_GT(*bits, 3.0 * kMost);
        }
    }
}

// A video input's start timecode becomes a timecode track the muxer ties to it, taken only
// before writing starts; a timecode input made without a hint only describes a track and
// is never added to a writer.
TEST(AVAssetWriter, AStartTimecodeOfTheVideoBecomesItsTimecodeTrack) {
    mediatest::TemporaryFolder folder;
    std::shared_ptr<AVAssetWriterInput> kept;
    ASSERT_TRUE(writeThroughAdaptor(folder, "timecode.mov",
                                    AVMOptions{{AVVideoCodecKey, AVVideoCodecH264}, {AVVideoWidthKey, 64}, {AVVideoHeightKey, 36}},
                                    [&](AVAssetWriter& writer, AVAssetWriterInput& video) {
                                        EXPECT_TRUE(video.setStartTimecode("10:00:00:00"));
                                        auto timecode = AVAssetWriterInput::assetWriterInputWithMediaType(AVMediaTypeTimecode, std::nullopt);
                                        ASSERT_TRUE(timecode);
                                        EXPECT_FALSE(writer.canAddInput(timecode));
                                        EXPECT_FALSE(timecode->setStartTimecode("10:00:00:00"));
                                        kept = writer.inputs().front();
                                    }));
    ASSERT_TRUE(kept);
    EXPECT_FALSE(kept->setStartTimecode("11:00:00:00"));  // the file is written
    const auto written = folder / "timecode.mov";
    EXPECT_EQ(mediatest::ffprobeValue(written, "d:0", "stream=codec_tag_string"), "tmcd");
    EXPECT_EQ(mediatest::ffprobeValue(written, "d:0", "stream_tags=timecode"), "10:00:00:00");
    EXPECT_EQ(mediatest::ffprobeInteger(written, "v:0", "stream=nb_read_frames", true), 3);
}

// A start timecode given straight to the video input is written as its label counts at the
// video's rate: drop frame where the rate drops frames, else the same label counted without
// dropping; a label the rate cannot count (frames 27 at 25 a second) gets no timecode track
// rather than a later start, and the pictures are written all the same.
TEST(AVAssetWriter, AStartTimecodeIsWrittenAsItsLabelCountsAtTheVideosRate) {
    struct Case {
        const char* name;
        double rate;
        const char* start;
        const char* written;  // ffprobe's timecode of the timecode track; empty: no track
    };
    const Case cases[] = {
        {"df-at-25.mov", 25.0, "14:02:33;08", "14:02:33:08"},
        {"df-past-25.mov", 25.0, "14:02:33;27", ""},
        {"df-at-2997.mov", 30000.0 / 1001.0, "14:02:33;08", "14:02:33;08"},
        {"ndf-at-24.mov", 24.0, "01:00:00:00", "01:00:00:00"},
    };
    mediatest::TemporaryFolder folder;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(writeThroughAdaptor(folder, c.name,
                                        AVMOptions{{AVVideoCodecKey, AVVideoCodecH264},
                                                   {AVVideoWidthKey, 64},
                                                   {AVVideoHeightKey, 36},
                                                   {AVVideoExpectedSourceFrameRateKey, c.rate}},
                                        [&](AVAssetWriter&, AVAssetWriterInput& video) { EXPECT_TRUE(video.setStartTimecode(c.start)); }));
        const auto written = folder / c.name;
        const auto types = mediatest::ffprobeStreamTypes(written);
        ASSERT_EQ(std::count(types.begin(), types.end(), "data"), *c.written ? 1 : 0);
        if (*c.written) {
            EXPECT_EQ(mediatest::ffprobeValue(written, "d:0", "stream=codec_tag_string"), "tmcd");
            EXPECT_EQ(mediatest::ffprobeValue(written, "d:0", "stream_tags=timecode"), c.written);
        }
        EXPECT_EQ(mediatest::ffprobeInteger(written, "v:0", "stream=nb_read_frames", true), 3);
    }
}

// The file type the writer is made for is the container it writes, whether the name ends as
// the type's files do or has no ending at all; only without a type does the name choose.
// The writer once chose by the name alone: a name without an ending could not be written
// and a QuickTime movie under an ".mp4" name became an MPEG-4 file. ffprobe reads the
// container's muxer and brand.
TEST(AVAssetWriter, TheFileTypeChoosesTheContainerWhateverTheNameEndsIn) {
    mediatest::TemporaryFolder folder;
    testmedia::QuickTimeOptions movie;
    movie.video.frameCount = 3;
    movie.video.width = 64;
    movie.video.height = 36;
    const auto source = folder / "source.mov";
    ASSERT_TRUE(testmedia::writeQuickTimeMovie(source, movie).ok());
    const std::string isoFamily = "mov,mp4,m4a,3gp,3g2,mj2";
    const AVMOptions pictures{{AVVideoCodecKey, AVVideoCodecH264}, {AVVideoWidthKey, 64}, {AVVideoHeightKey, 36}};
    const AVMOptions aac{{AVFormatIDKey, "aac "}, {AVSampleRateKey, 48000}, {AVNumberOfChannelsKey, 2}};
    const auto pcm = [](bool bigEndian) {
        return AVMOptions{{AVFormatIDKey, "lpcm"}, {AVLinearPCMBitDepthKey, 16}, {AVLinearPCMIsBigEndianKey, bigEndian},
                          {AVSampleRateKey, 48000}, {AVNumberOfChannelsKey, 2}};
    };
    struct Row {
        AVFileType type;
        std::string name;
        AVMOptions settings;  // of the one input: pictures, else sound
        bool video;
        std::string format;  // ffprobe's format_name
        std::string brand;   // ffprobe's major_brand; empty: the container has none
    };
    const std::vector<Row> rows = {
        {AVFileTypeQuickTimeMovie, "movie", pictures, true, isoFamily, "qt  "},
        {AVFileTypeQuickTimeMovie, "movie.mov", pictures, true, isoFamily, "qt  "},
        {AVFileTypeQuickTimeMovie, "movie-named.mp4", pictures, true, isoFamily, "qt  "},
        {AVFileTypeMPEG4, "mpeg4", pictures, true, isoFamily, "isom"},
        {AVFileTypeMPEG4, "mpeg4.mp4", pictures, true, isoFamily, "isom"},
        {AVFileTypeAppleM4V, "video", pictures, true, isoFamily, "M4V "},
        {AVFileTypeAppleM4V, "video.m4v", pictures, true, isoFamily, "M4V "},
        {AVFileTypeAppleM4A, "sound", aac, false, isoFamily, "M4A "},
        {AVFileTypeAppleM4A, "sound.m4a", aac, false, isoFamily, "M4A "},
        {AVFileTypeWAVE, "wave", pcm(false), false, "wav", ""},
        {AVFileTypeWAVE, "wave.wav", pcm(false), false, "wav", ""},
        {AVFileTypeAIFF, "aiff", pcm(true), false, "aiff", ""},
        {AVFileTypeAIFF, "aiff.aiff", pcm(true), false, "aiff", ""},
        {AVFileTypeAIFC, "aifc", pcm(false), false, "aiff", ""},
        {AVFileTypeCoreAudioFormat, "core", pcm(false), false, "caf", ""},
        {AVFileTypeCoreAudioFormat, "core.caf", pcm(false), false, "caf", ""},
        // No type: the name's ending chooses.
        {AVFileType{}, "named.mp4", pictures, true, isoFamily, "isom"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(std::string(row.type) + " " + row.name);
        auto asset = AVURLAsset::URLAssetWithURL(source);
        ASSERT_TRUE(asset);
        auto reader = *AVAssetReader::assetReaderWithAsset(asset);
        auto output = row.video ? AVAssetReaderTrackOutput::assetReaderTrackOutputWithTrack(
                                      asset->tracksWithMediaType(AVMediaTypeVideo).front(), AVMOptions{{kCVPixelBufferPixelFormatTypeKey, 32u}})
                                : AVAssetReaderTrackOutput::assetReaderTrackOutputWithTrack(
                                      asset->tracksWithMediaType(AVMediaTypeAudio).front(), AVMOptions{{AVFormatIDKey, "lpcm"}});
        reader->addOutput(output);
        ASSERT_TRUE(reader->startReading());
        auto made = AVAssetWriter::assetWriterWithURL(folder / row.name, row.type);
        ASSERT_TRUE(made.ok()) << made.error().message();
        auto writer = *made;
        EXPECT_EQ(writer->outputFileType(), row.type);
        auto input = AVAssetWriterInput::assetWriterInputWithMediaType(row.video ? AVMediaTypeVideo : AVMediaTypeAudio, row.settings);
        ASSERT_TRUE(input);
        writer->addInput(input);
        auto adaptor = row.video ? AVAssetWriterInputPixelBufferAdaptor::assetWriterInputPixelBufferAdaptorWithAssetWriterInput(input)
                                 : nullptr;
        ASSERT_TRUE(writer->startWriting());
        writer->startSessionAtSourceTime(outside::QuillonAVMediaFoundation::kAVMTimeZero);
        while (auto sample = output->copyNextSampleBuffer())
            ASSERT_TRUE(adaptor ? adaptor->appendPixelBuffer(sample->imageBuffer(), sample->presentationTimeStamp())
                                : input->appendSampleBuffer(sample));
        std::promise<void> finished;
        writer->finishWritingWithCompletionHandler([&] { finished.set_value(); });
        ASSERT_EQ(finished.get_future().wait_for(std::chrono::seconds(60)), std::future_status::ready);
        ASSERT_EQ(writer->status(), AVAssetWriterStatus::Completed);
        // The one stream, the muxer and the brand, in one reading.
        std::string expected = std::string("codec_type=") + (row.video ? "video" : "audio") + "\nformat_name=" + row.format + "\n";
        if (!row.brand.empty()) expected += "TAG:major_brand=" + row.brand + "\n";
        EXPECT_EQ(testsupport::ffprobeOutput(folder / row.name, {"-show_entries", "format=format_name:format_tags=major_brand:stream=codec_type",
                                                                 "-of", "default=noprint_wrappers=1"}),
                  expected);
        // Never over a file that exists, whatever the type.
        EXPECT_FALSE(AVAssetWriter::assetWriterWithURL(folder / row.name, row.type).ok());
    }
    // A type without a container, a name whose ending no container has, and no type with a
    // name that has no ending, are refused.
    EXPECT_FALSE(AVAssetWriter::assetWriterWithURL(folder / "unknown.mov", "public.no-such-type").ok());
    EXPECT_FALSE(AVAssetWriter::assetWriterWithURL(folder / "clip.nothing", AVFileTypeQuickTimeMovie).ok());
    EXPECT_FALSE(AVAssetWriter::assetWriterWithURL(folder / "plain", AVFileType{}).ok());
    EXPECT_FALSE(std::filesystem::exists(folder / "unknown.mov"));
}

}  // namespace
