// Both playback-engine utilities on files the test-media generator writes at test time:
// node types and playback levels per kind, metadata against ffprobe, and damaged input.

#include <gtest/gtest.h>

#include <cmath>
#include <future>
#include <string>

#include "EngineTestMedia.hpp"
#include "formats/base/tests/FormatTestFolder.hpp"
#include "formats/engines/HDFAppleAVUtility.hpp"
#include "formats/engines/HDFFFmpegUtility.hpp"
#include "mediorb/testmedia/MediaGenerator.hpp"
#include "outside/Crossconst/MakerValues.hpp"
#include "outside/Crossconst/MetadataKeys.hpp"
#include "outside/QuillonAVMediaFoundation/AVMFrameRate.hpp"
#include "outside/QuillonAVMediaFoundation/AVMImage.hpp"
#include "outside/QuillonAVMediaFoundation/AVMTimeCode.hpp"

namespace mediorb {
namespace {

using namespace engines_tests;

// One folder of generated files for the whole suite.
class PlaybackEngines : public ::testing::Test {
protected:
    // Every ASSERT_TRUE returns from this function at the first writer that fails, so nothing
    // after it is made. Order matters: the truncated copies are cut from prores.mov and h264.mp4,
    // which have to be on disk by then.
    static void SetUpTestSuite() {
        // Has to come first, because file() dereferences folder_ for each name below.
        folder_ = new formats_tests::FormatTestFolder();
        tm::QuickTimeOptions prores;
        prores.video.frameCount = 5;
        prores.startTimecode = "01:02:03:04";
        ASSERT_TRUE(tm::writeQuickTimeMovie(file("prores.mov"), prores).ok());
        tm::QuickTimeOptions mjpeg;
        mjpeg.codec = tm::QuickTimeVideoCodec::MJPEG;
        mjpeg.video.frameRate = {30000, 1001};
        mjpeg.video.frameCount = 31;
        // The semicolon in the text and dropFrame = true go together here.
        // StartTimecodeFromTheTimecodeTrackAndFromTags expects exactly this text back and expects
        // the track's flag to be set.
        mjpeg.startTimecode = "00:59:59;28";
        mjpeg.dropFrame = true;
        // Two tracks that differ in sample rate, channel count and bit depth, so
        // AudioInformationPerTrack can tell which track a value came from. The first uses the
        // defaults, which that test expects to be 48000 Hz, 2 channels and 16 bits.
        mjpeg.audio = {tm::AudioOptions{}, tm::AudioOptions{44100, 1, 24}};
        ASSERT_TRUE(tm::writeQuickTimeMovie(file("mjpeg-ntsc.mov"), mjpeg).ok());
        // Long enough that counting at 30 instead of 29.97 would give one frame too many.
        tm::QuickTimeOptions longNtsc;
        longNtsc.codec = tm::QuickTimeVideoCodec::MJPEG;
        longNtsc.video.frameRate = {30000, 1001};
        // 1001 frames at 30000/1001 last 1001 * 1001 / 30000 = 33.40003 seconds. Multiplied by 30
        // that is 1002.001, hence 1002 frames, while the true rate gives back 1001. No start
        // timecode is set, and DropFrameEntryComesFromTheTimecodeTrack relies on that.
        longNtsc.video.frameCount = 1001;
        longNtsc.audio = {};
        ASSERT_TRUE(tm::writeQuickTimeMovie(file("long-ntsc.mov"), longNtsc).ok());
        tm::QuickTimeOptions sound;
        sound.withVideo = false;
        ASSERT_TRUE(tm::writeQuickTimeMovie(file("sound.mov"), sound).ok());
        tm::Mp4Options mp4;
        mp4.video.frameRate = {24000, 1001};
        mp4.video.frameCount = 12;
        ASSERT_TRUE(tm::writeMp4Movie(file("h264.mp4"), mp4).ok());
        tm::Mp4Options m4a;
        m4a.withVideo = false;
        ASSERT_TRUE(tm::writeMp4Movie(file("aac.m4a"), m4a).ok());
        tm::ProgramStreamOptions ps;
        ps.video.frameCount = 10;
        ASSERT_TRUE(tm::writeMpegProgramStream(file("mpeg2.mpg"), ps).ok());
        tm::NutOptions nut;
        ASSERT_TRUE(tm::writeNutFile(file("ffv1.nut"), nut).ok());
        ASSERT_TRUE(tm::writeWaveFile(file("pcm.wav"), tm::WavOptions{}).ok());
        tm::MxfOptions mxf;
        ASSERT_TRUE(tm::writeMxfFile(file("mpeg2.mxf"), mxf).ok());

        // Damaged and foreign input.
        engines_tests::writeBytes(file("empty.mov"), {});
        // Unlike empty.mov this file has data to read, but the same value throughout, so a reader
        // has to reject it by content and not by size.
        engines_tests::writeBytes(file("garbage.mov"), std::vector<std::uint8_t>(4096, 0x5A));
        auto bytes = engines_tests::readBytes(file("prores.mov"));
        // Keeps the first half of the bytes and drops the tail. The tests expect nothing from
        // truncated.mov, but they leave open whether truncated.mp4 still opens: it has no row in
        // the node type table and is exempt from several checks in BadInputKeepsTheBaseValues.
        bytes.resize(bytes.size() / 2);
        engines_tests::writeBytes(file("truncated.mov"), bytes);
        auto mp4Bytes = engines_tests::readBytes(file("h264.mp4"));
        mp4Bytes.resize(mp4Bytes.size() / 2);
        engines_tests::writeBytes(file("truncated.mp4"), mp4Bytes);
        // A directory with a movie's extension: the name alone must not earn a node type.
        fs::create_directories(file("folder.mov"));
    }
    static void TearDownTestSuite() {
        // folder_ is an owning raw pointer, released here once after the last test. Setting it to
        // null leaves no dangling pointer if the suite is set up again in the same process, as
        // with gtest's repeat option.
        delete folder_;
        folder_ = nullptr;
    }
    // Just joins the path and checks nothing, so "missing.mov" gives a valid path to a file that
    // was never written. It may be called only between suite set-up and tear-down, while folder_
    // is set.
    static fs::path file(const std::string& name) { return folder_->path() / name; }

    // Turns the callback into a return value. The lambda writes to locals by reference, so this
    // works only for a question that answers before the call returns. One that answers later, such
    // as the Apple utility's audio question, needs a promise instead.
    static std::uint64_t levelOf(const HDFUtility& utility, const fs::path& url) {
        // A start value that no row expects (they use 0, 2 and 9), so a callback that never runs
        // cannot pass for a real answer.
        std::uint64_t answer = 0xDEAD;
        int calls = 0;
        utility.determineMediaPlaybackLevelOfItemAtURL(url, [&](std::uint64_t level) {
            answer = level;
            ++calls;
        });
        EXPECT_EQ(calls, 1);  // exactly once, before the call returns
        return answer;
    }
    // The same scheme as levelOf, with the same need for an answer before the call returns, but
    // for the discovered node type.
    static std::uint64_t discoveredNodeTypeOf(const HDFUtility& utility, const fs::path& url) {
        std::uint64_t answer = 0xDEAD;
        int calls = 0;
        utility.discoverFormatNodeTypeOfItemAtURL(url, [&](std::uint64_t type) {
            answer = type;
            ++calls;
        });
        EXPECT_EQ(calls, 1);
        return answer;
    }

    // Static because gtest builds a new fixture object for each test, while the generated files
    // have to outlive them all.
    static formats_tests::FormatTestFolder* folder_;
};

formats_tests::FormatTestFolder* PlaybackEngines::folder_ = nullptr;


TEST_F(PlaybackEngines, NodeTypesAndPlaybackLevelsPerGeneratedFile) {
    struct Row {
        const char* name;
        std::uint64_t ffmpeg;      // node type = playback level
        std::uint64_t appleSync;   // nodeTypeOfFileAtURL
        std::uint64_t appleAsync;  // discovered node type = playback level
    };
    const Row rows[] = {
        {"prores.mov", 9, 9, 9},
        {"mjpeg-ntsc.mov", 9, 9, 9},
        {"h264.mp4", 9, 9, 9},
        {"sound.mov", 2, 2, 2},
        {"aac.m4a", 2, 2, 2},
        {"pcm.wav", 2, 2, 2},
        // Only the asynchronous test takes MPEG-2 video without a sample description.
        {"mpeg2.mpg", 9, 0, 9},
        // Files the AVFoundation layer never claims.
        {"ffv1.nut", 9, 0, 0},
        {"mpeg2.mxf", 9, 0, 0},
        // Damaged, foreign and missing items.
        {"empty.mov", 0, 0, 0},
        {"garbage.mov", 0, 0, 0},
        {"truncated.mov", 0, 0, 0},
        {"folder.mov", 0, 0, 0},
        {"missing.mov", 0, 0, 0},
    };
    for (const auto& row : rows) {
        // Adds the file name to any failure message, since all rows fail at the same source lines.
        SCOPED_TRACE(row.name);
        const fs::path url = file(row.name);
        EXPECT_EQ(discoveredNodeTypeOf(ffmpeg(), url), row.ffmpeg);
        EXPECT_EQ(levelOf(ffmpeg(), url), row.ffmpeg);
        EXPECT_EQ(apple().nodeTypeOfFileAtURL(url), row.appleSync);
        EXPECT_EQ(discoveredNodeTypeOf(apple(), url), row.appleAsync);
        EXPECT_EQ(levelOf(apple(), url), row.appleAsync);
        // Presence tests agree with ffprobe's streams for the files FFmpeg opens.
        const auto report = ffprobeReport(url);
        // No report counts as no track: the && stops before the empty optional is dereferenced.
        // Damaged and missing files therefore expect false from both presence tests.
        const bool video = report && firstStream(*report, "video");
        const bool audio = report && firstStream(*report, "audio");
        EXPECT_EQ(ffmpeg().fileAtURLHasVideoTrack(url), video);
        EXPECT_EQ(ffmpeg().fileAtURLHasAudioTrack(url), audio);
        // Starts as the opposite of the expected answer, so the check below fails if the callback
        // never assigns it.
        bool heard = !audio;
        int calls = 0;
        ffmpeg().determineIfFileAtURLHasAudio(url, [&](bool has) {
            heard = has;
            ++calls;
        });
        EXPECT_EQ(calls, 1);
        EXPECT_EQ(heard, audio);
    }
    // An empty URL is no file.
    EXPECT_EQ(discoveredNodeTypeOf(ffmpeg(), {}), 0u);
    EXPECT_EQ(apple().nodeTypeOfFileAtURL({}), 0u);
    EXPECT_EQ(discoveredNodeTypeOf(apple(), {}), 0u);
}

TEST_F(PlaybackEngines, AppleAudioQuestionAnswersLaterWithTheReadability) {
    // The expected answers follow the synchronous column of the node type table: true where
    // nodeTypeOfFileAtURL gives 9 or 2, false where it gives 0. That is why mpeg2.mpg is false
    // here although its discovered type is 9.
    for (const auto& [name, expected] : std::vector<std::pair<std::string, bool>>{
             {"pcm.wav", true}, {"prores.mov", true}, {"h264.mp4", true}, {"mpeg2.mpg", false}, {"ffv1.nut", false},
             {"garbage.mov", false}}) {
        SCOPED_TRACE(name);
        // The answer may come after the call returns, so it travels through a promise. The
        // callback holds the promise by reference, which is why the wait has to finish inside this
        // iteration. A second answer would throw, since a promise takes one value.
        std::promise<bool> answered;
        apple().determineIfFileAtURLHasAudio(file(name), [&](bool has) { answered.set_value(has); });
        // Taking the future after the call loses nothing: a value that was set already stays in
        // the shared state.
        auto future = answered.get_future();
        // The limit turns an answer that never comes into a failure instead of a hanging test run.
        ASSERT_EQ(future.wait_for(std::chrono::seconds(60)), std::future_status::ready);
        EXPECT_EQ(future.get(), expected);
    }
    EXPECT_TRUE(apple().pathSeemsToBeQuickTimeCompliant(file("prores.mov").string()));
    // A narrower question than readability: pcm.wav is refused here although its node type is 2.
    EXPECT_FALSE(apple().pathSeemsToBeQuickTimeCompliant(file("pcm.wav").string()));
    EXPECT_FALSE(apple().pathSeemsToBeQuickTimeCompliant(file("ffv1.nut").string()));
}

// What both utilities report of a movie equals what ffprobe reports of it.
TEST_F(PlaybackEngines, DurationRateSizeCodecAndFrameCountAgreeWithFFprobe) {
    for (const char* name : {"prores.mov", "mjpeg-ntsc.mov", "long-ntsc.mov", "h264.mp4", "ffv1.nut", "mpeg2.mxf"}) {
        SCOPED_TRACE(name);
        const fs::path url = file(name);
        const auto report = ffprobeReport(url);
        // Fatal on purpose, because the report is dereferenced next. It also stops the loop, so
        // the names after a failing one are not checked.
        ASSERT_TRUE(report);
        const auto* video = firstStream(*report, "video");
        ASSERT_TRUE(video);
        // The metadata holds a rate code and not a floating-point rate, so ffprobe's fraction is
        // converted before comparing: "30000/1001" becomes 29.97 and then the code for it.
        const double rate = engines_tests::rationalIn(*video, "avg_frame_rate");
        const auto expectedCode = avm::AVMFrameRate::videoFrameRateFromFloatingPointRate(rate);
        const auto metadata = ffmpeg().metadataDictionaryForFileAtURL(url, {});
        EXPECT_EQ(metadata.at(cc::kHDFMediaMetadataMediaFormat), MetadataValue("Video"));
        EXPECT_EQ(metadata.at(cc::kHDFMediaMetadataFrameRate).unsignedValue(), expectedCode);
        const auto size = metadata.at(cc::kHDFMediaMetadataDimensions).sizeValue();
        // Has to hold before the size is dereferenced. The same value serves again below, where
        // the Apple utility must report equal dimensions.
        ASSERT_TRUE(size);
        EXPECT_EQ(size->width, video->value("width", 0));
        EXPECT_EQ(size->height, video->value("height", 0));
        EXPECT_EQ(*metadata.at(cc::kHDFMediaMetadataVideoFormatName).textValue(), video->value("codec_name", ""));
        // ffprobe does not give a duration for the stream in every container. Without one,
        // FFmpeg's duration and frame count go unchecked here. The tolerance of 1e-6 matches the
        // six decimals ffprobe prints.
        if (video->contains("duration")) {
            EXPECT_NEAR(*metadata.at(cc::kHDFMediaMetadataDuration).doubleValue(), engines_tests::numberIn(*video, "duration"), 1e-6);
            // Frames at the true rate: as many as ffprobe decodes, NTSC rates included.
            EXPECT_EQ(metadata.at(cc::kHDFMediaMetadataTotalFrames).unsignedValue(),
                      std::stoull(video->value("nb_read_frames", std::string("0"))));
        }

        // Leaves out the files the Apple utility does not claim, in this list ffv1.nut and
        // mpeg2.mxf, whose synchronous node type is 0.
        if (apple().nodeTypeOfFileAtURL(url) == 0) continue;
        const auto av = apple().metadataDictionaryForFileAtURL(url, {});
        EXPECT_EQ(av.at(cc::kHDFMediaMetadataMediaFormat), MetadataValue("QuickTime"));
        EXPECT_EQ(av.at(cc::kHDFMediaMetadataManufacturer), MetadataValue("Apple"));
        EXPECT_EQ(av.at(cc::kHDFMediaConstantQuillonCorporation), MetadataValue(cc::QLBMediaCorporationApple));
        EXPECT_EQ(av.at(cc::kHDFMediaMetadataFrameRate).unsignedValue(), expectedCode);
        EXPECT_EQ(av.at(cc::kHDFMediaMetadataDimensions).sizeValue(), size);
        // Compared with the container's duration, not the video stream's, and so with a wider
        // tolerance. 0.05 seconds is a little more than one frame at 24000/1001, which lasts
        // 0.0417 seconds.
        EXPECT_NEAR(*av.at(cc::kHDFMediaMetadataDuration).doubleValue(),
                    engines_tests::numberIn(report->at("format"), "duration"), 0.05);
        // Checked without the duration condition used for FFmpeg. The count comes from ffprobe's
        // counting of the frames it reads, which is given as text; if it were absent, the expected
        // number would be 0.
        EXPECT_EQ(av.at(cc::kHDFMediaMetadataTotalFrames).unsignedValue(),
                  std::stoull(video->value("nb_read_frames", std::string("0"))));
    }
}

TEST_F(PlaybackEngines, ContainersComeFromTheExtension) {
    const struct {
        const char* name;
        const char* container;
    } rows[] = {{"prores.mov", cc::QLBMediaFileContainerQuickTime},
                {"h264.mp4", cc::QLBMediaFileContainerMP4},
                {"mpeg2.mxf", cc::QLBMediaFileContainerMXF}};
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(ffmpeg().metadataDictionaryForFileAtURL(file(row.name), {}).at(cc::kHDFMediaConstantQuillonFileContainer),
                  MetadataValue(row.container));
    }
    // For an extension without a known container the key is left out altogether, not stored as an
    // unknown value. Readers have to test for the key before using at().
    EXPECT_FALSE(ffmpeg().metadataDictionaryForFileAtURL(file("ffv1.nut"), {}).contains(cc::kHDFMediaConstantQuillonFileContainer));
}

TEST_F(PlaybackEngines, AudioInformationPerTrack) {
    const fs::path url = file("mjpeg-ntsc.mov");
    const auto report = ffprobeReport(url);
    ASSERT_TRUE(report);
    // Both utilities have to pass the same checks. The braced list keeps the two dictionaries
    // alive for the whole loop, so the pointers taken into them below stay valid.
    for (const auto& metadata :
         {ffmpeg().metadataDictionaryForFileAtURL(url, {}), apple().metadataDictionaryForFileAtURL(url, {})}) {
        const auto* tracks = metadata.at(cc::kHDFMediaMetadataAudioInfoDictionary).dictionaryValue();
        ASSERT_TRUE(tracks);
        // Only audio tracks are counted, and their keys are the integers 0 and 1 in track order.
        // The movie's video and timecode tracks take up no number, so these keys are not stream
        // indexes.
        ASSERT_EQ(tracks->size(), 2u);
        const auto* first = tracks->at(MetadataKey(0)).dictionaryValue();
        const auto* second = tracks->at(MetadataKey(1)).dictionaryValue();
        ASSERT_TRUE(first && second);
        EXPECT_EQ(first->at(cc::kHDFMediaMetadataAudioSampleRate).signedValue(), 48000);
        EXPECT_EQ(second->at(cc::kHDFMediaMetadataAudioSampleRate).signedValue(), 44100);
        EXPECT_EQ(first->at(cc::kHDFMediaMetadataNumberOfAudioChannels).signedValue(), 2);
        EXPECT_EQ(second->at(cc::kHDFMediaMetadataNumberOfAudioChannels).signedValue(), 1);
        EXPECT_EQ(first->at(cc::kHDFMediaMetadataAudioBitDepth).unsignedValue(), 16u);
        EXPECT_EQ(second->at(cc::kHDFMediaMetadataAudioBitDepth).unsignedValue(), 24u);
        // The system's name is cut before its details.
        EXPECT_EQ(first->at(cc::kHDFMediaMetadataAudioFormatName), MetadataValue("Linear PCM"));
    }
    // The first audio track's data rate is also the file's.
    const auto av = apple().metadataDictionaryForFileAtURL(url, {});
    const auto* tracks = av.at(cc::kHDFMediaMetadataAudioInfoDictionary).dictionaryValue();
    EXPECT_EQ(av.at(cc::kHDFMediaMetadataAudioBitRate),
              tracks->at(MetadataKey(0)).dictionaryValue()->at(cc::kHDFMediaMetadataAudioBitRate));
    // Shows that the file's rate is the first track's and not just any track's. Uncompressed, the
    // first is 48000 * 2 * 16 = 1536000 bits per second and the second 44100 * 1 * 24 = 1058400,
    // so the two cannot be confused.
    EXPECT_NE(av.at(cc::kHDFMediaMetadataAudioBitRate),
              tracks->at(MetadataKey(1)).dictionaryValue()->at(cc::kHDFMediaMetadataAudioBitRate));

    // An audio-only file keeps the utility's name as its format and has no video entries.
    const auto wav = ffmpeg().metadataDictionaryForFileAtURL(file("pcm.wav"), {});
    EXPECT_EQ(wav.at(cc::kHDFMediaMetadataMediaFormat), MetadataValue("FFmpeg Utility"));
    // The entry exists but is unknown. at() relies on the key being present even when the file has
    // no video.
    EXPECT_TRUE(wav.at(cc::kHDFMediaMetadataDimensions).isUnknown());
    EXPECT_TRUE(wav.at(cc::kHDFMediaMetadataFrameRate).isUnknown());
}

TEST_F(PlaybackEngines, StartTimecodeFromTheTimecodeTrackAndFromTags) {
    const struct {
        const char* name;
        const char* text;
    } rows[] = {{"prores.mov", "01:02:03:04"}, {"mjpeg-ntsc.mov", "00:59:59;28"}};
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        const fs::path url = file(row.name);
        // ffprobe shows the timecode the movie carries.
        const auto report = ffprobeReport(url);
        ASSERT_TRUE(report);
        const auto* data = firstStream(*report, "data");
        // ffprobe lists the timecode track as a stream of type "data", with the start timecode
        // among its tags.
        ASSERT_TRUE(data);
        EXPECT_EQ(data->at("tags").value("timecode", ""), row.text);

        // The AVFoundation utility reads it from the timecode samples.
        const auto av = apple().metadataDictionaryForFileAtURL(url, {});
        EXPECT_EQ(av.at(cc::kHDFMediaMetadataTextualStartTimecode), MetadataValue(row.text));
        const auto rate = *av.at(cc::kHDFMediaMetadataFrameRate).unsignedValue();
        // The text is converted with the rate code the utility itself reported, so a wrong rate in
        // the metadata can show up here as well.
        const auto bcd = avm::AVMTimeCode::bcdTimecodeFromTextualTimecode(row.text, rate);
        EXPECT_EQ(apple().bcdStartTimecodeForVideoFileAtURL(url), bcd);
        // Counted as the track counts: drop-frame labels for a drop-frame track.
        const auto counted = std::string(row.text).find(';') != std::string::npos
                                 ? avm::AVMFrameRate::turnOnBitIndicator(avm::kAVMFrameRateDropFrameIndicator, rate)
                                 : rate;
        EXPECT_EQ(av.at(cc::kHDFMediaMetadataStartTCFrameNumber).unsignedValue(),
                  avm::AVMTimeCode::timecodeFrameNumberForBCDTimecode(bcd, counted));

        // The FFmpeg utility reads it from the tags.
        const auto ff = ffmpeg().metadataDictionaryForFileAtURL(url, {});
        EXPECT_EQ(ff.at(cc::kHDFMediaMetadataTextualStartTimecode), MetadataValue(row.text));
        // The expected value comes from the conversion without a rate, unlike the Apple check
        // above, which passes one. Keep the two calls apart when changing either.
        EXPECT_EQ(ff.at(cc::kHDFMediaMetadataEncodedStartTimecode).unsignedValue(),
                  avm::AVMTimeCode::bcdTimecodeFromTextualTimecode(row.text));
    }
    // The drop-frame flag of the timecode track.
    const auto asset = outside::AVFoundation::AVURLAsset::URLAssetWithURL(file("mjpeg-ntsc.mov"));
    ASSERT_TRUE(asset);
    const auto timecode = asset->tracksWithMediaType(outside::AVFoundation::AVMediaTypeTimecode);
    // front() below needs at least one track; on an empty vector it would be undefined behaviour.
    ASSERT_FALSE(timecode.empty());
    EXPECT_TRUE(HDFAppleAVUtility::timecodeAssetTrackIsDropFrame(timecode.front()));
    const auto plain = outside::AVFoundation::AVURLAsset::URLAssetWithURL(file("prores.mov"));
    EXPECT_FALSE(HDFAppleAVUtility::timecodeAssetTrackIsDropFrame(plain->tracksWithMediaType(outside::AVFoundation::AVMediaTypeTimecode).front()));

    // No video track: no rate, no timecode.
    for (const char* name : {"sound.mov", "pcm.wav"}) {
        SCOPED_TRACE(name);
        const auto av = apple().metadataDictionaryForFileAtURL(file(name), {});
        EXPECT_TRUE(av.at(cc::kHDFMediaMetadataFrameRate).isUnknown());
        EXPECT_TRUE(av.at(cc::kHDFMediaMetadataDimensions).isUnknown());
        // Two kinds of absence: rate and dimensions are present but unknown, while the frame total
        // and the codec id have no entry at all.
        EXPECT_FALSE(av.contains(cc::kHDFMediaMetadataTotalFrames));
        EXPECT_FALSE(av.contains(cc::kHDFMediaMetadataVideoCodecId));
        EXPECT_EQ(apple().bcdStartTimecodeForVideoFileAtURL(file(name)), avm::kInvalidBCDTimecode);
    }
}

// The timecode track's drop-frame flag is what says how the start timecode counts; the
// player and every later reader of the metadata take it from the drop-frame entry.
TEST_F(PlaybackEngines, DropFrameEntryComesFromTheTimecodeTrack) {
    // The rows come in pairs with the same rate and digits, so only the flag can make the answers
    // differ. Every text is written with colons, even for drop frame, which leaves the dropFrame
    // option as the source of the flag. Each label exists in both ways of counting, as none is
    // among those skipped at the start of a minute.
    const struct Row {
        const char* name;
        bool mp4;
        tm::Rational rate;
        const char* timecode;
        bool dropFrame;
    } rows[] = {
        {"df-2997.mov", false, {30000, 1001}, "01:00:59:28", true},
        {"ndf-2997.mov", false, {30000, 1001}, "01:00:59:28", false},
        {"df-5994.mov", false, {60000, 1001}, "00:09:59:58", true},
        {"ndf-5994.mov", false, {60000, 1001}, "00:09:59:58", false},
        {"df-2997.mp4", true, {30000, 1001}, "10:00:00:02", true},
        {"ndf-2997.mp4", true, {30000, 1001}, "10:00:00:02", false},
        {"df-5994.mp4", true, {60000, 1001}, "23:59:59:50", true},
        {"ndf-5994.mp4", true, {60000, 1001}, "23:59:59:50", false},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        const fs::path url = file(row.name);
        tm::VideoOptions video;
        video.frameRate = row.rate;
        // A few frames are enough: the test reads the start label and the flag, not the length.
        video.frameCount = 4;
        if (row.mp4) {
            tm::Mp4Options options;
            options.video = video;
            options.audio = {};
            options.startTimecode = row.timecode;
            options.dropFrame = row.dropFrame;
            ASSERT_TRUE(tm::writeMp4Movie(url, options).ok());
        } else {
            tm::QuickTimeOptions options;
            options.codec = tm::QuickTimeVideoCodec::MJPEG;
            options.video = video;
            options.audio = {};
            options.startTimecode = row.timecode;
            options.dropFrame = row.dropFrame;
            ASSERT_TRUE(tm::writeQuickTimeMovie(url, options).ok());
        }
        // ffprobe reads the track's flag into its text: ";" before the frames of drop frame.
        const auto report = ffprobeReport(url);
        ASSERT_TRUE(report);
        const auto* data = firstStream(*report, "data");
        ASSERT_TRUE(data);
        const std::string probed = data->at("tags").value("timecode", "");
        // Guards the index below. In "01:00:59;28" the characters 0 to 7 are hours, minutes and
        // seconds, and index 8 is the separator before the frames.
        ASSERT_EQ(probed.size(), 11u);
        const bool probedDropFrame = probed[8] == ';';
        // Confirms that the generator wrote the intended flag before the utility is measured
        // against ffprobe's reading of it.
        EXPECT_EQ(probedDropFrame, row.dropFrame);

        const auto av = apple().metadataDictionaryForFileAtURL(url, {});
        const MetadataValue* dropFrame = metadataEntry(av, cc::kHDFMediaMetadataDropFrame);
        ASSERT_TRUE(dropFrame && !dropFrame->isUnknown());
        // Compared as optionals, so a value that holds no boolean fails instead of passing for
        // false.
        EXPECT_EQ(dropFrame->boolValue(), std::optional<bool>(probedDropFrame));
        // The probed text is used and not row.timecode, because the row has a colon where a
        // drop-frame track reads back with a semicolon.
        EXPECT_EQ(av.at(cc::kHDFMediaMetadataTextualStartTimecode), MetadataValue(probed));
    }
    // Without a timecode track nothing is said about drop frame.
    const auto none = apple().metadataDictionaryForFileAtURL(file("long-ntsc.mov"), {});
    const MetadataValue* dropFrame = metadataEntry(none, cc::kHDFMediaMetadataDropFrame);
    // A missing entry and an unknown one both count as saying nothing. A plain false would be
    // wrong, since it would claim a track that counts without dropping.
    EXPECT_TRUE(dropFrame == nullptr || dropFrame->isUnknown());
}

// Needs no file: the format description and the sample bytes are built by hand and handed straight
// to the static conversion.
TEST_F(PlaybackEngines, TimecodeSamplesReadAsBigEndianFrameNumbers) {
    outside::AVFoundation::CMFormatDescription description;
    description.mediaType = outside::AVFoundation::kCMMediaType_TimeCode;
    description.timeCode = outside::AVFoundation::CMTimeCodeDescription{0, 25, 1, 25};
    // 0x0000012C is 1 * 256 + 44 = 300. Read in the other byte order it would be 738263040, so a
    // mistake in the order cannot go unnoticed.
    const std::vector<std::uint8_t> tmcd{0x00, 0x00, 0x01, 0x2C};
    const std::vector<std::uint8_t> tc64{0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x01, 0x2C};
    const struct {
        outside::AVFoundation::FourCharCode subtype;
        const std::vector<std::uint8_t>* bytes;
        std::int64_t frame;  // not found: the zero time
    } rows[] = {
        {outside::AVFoundation::kCMTimeCodeFormatType_TimeCode32, &tmcd, 300},
        {outside::AVFoundation::kCMTimeCodeFormatType_TimeCode64, &tc64, 300},
        {outside::AVFoundation::makeFourCharCode('a', 'v', 'c', '1'), &tmcd, avm::kAVMTimecodeFrameNumberNotFound},
        {outside::AVFoundation::kCMTimeCodeFormatType_TimeCode64, &tmcd, avm::kAVMTimecodeFrameNumberNotFound},
    };
    for (const auto& row : rows) {
        // One description serves all rows and only its subtype changes. The third row has a
        // subtype that is no timecode, and the fourth offers 4 bytes where the 64-bit form takes
        // 8; neither may yield a frame number.
        description.mediaSubType = row.subtype;
        const auto time = HDFAppleAVUtility::timecodeForSampleBytes(*row.bytes, description);
        // The time is turned back into a frame number at 25 frames per second, so 300 stands for
        // 00:00:12:00. The zero time comes back as the not-found constant and not as frame 0.
        EXPECT_EQ(avm::frameNumberForTimecodeUsingFrameQuanta(time, 25, 0), row.frame);
    }
    // A null sample buffer is allowed and gives a default-constructed time.
    EXPECT_EQ(HDFAppleAVUtility::outputTimecodeDescriptionForSampleBuffer(nullptr, 1), avm::CVSMPTETime{});
}

TEST_F(PlaybackEngines, TrackDecodingInformation) {
    const auto ff = ffmpeg().trackDecodingInformationForMediaVolumeAtURL(file("prores.mov"));
    ASSERT_TRUE(ff);
    const auto report = ffprobeReport(file("prores.mov"));
    // One entry per stream, in ffprobe's order. The size has to be right before the fixed indexes
    // below are used: 0 is video, 1 is audio, 2 is timecode.
    ASSERT_EQ(ff->size(), report->at("streams").size());
    EXPECT_EQ((*ff)[0].at("video"), MetadataValue::boolean(true));
    // 64 by 36 is the size the generator uses when the options set none, so this number has to
    // follow a change of that default.
    EXPECT_EQ((*ff)[0].at("dimensions").sizeValue(), (MetadataSize{64, 36}));
    EXPECT_EQ((*ff)[1].at("audio"), MetadataValue::boolean(true));
    EXPECT_EQ((*ff)[1].at("sampleRate").signedValue(), 48000);
    // The timecode track keeps its place in the list and is marked as neither audio nor video.
    // Dropping it would break the match with ffprobe's stream count.
    EXPECT_EQ((*ff)[2].at("audio"), MetadataValue::boolean(false));
    EXPECT_EQ((*ff)[2].at("video"), MetadataValue::boolean(false));

    const auto av = apple().trackDecodingInformationForMediaVolumeAtURL(file("prores.mov"));
    ASSERT_TRUE(av);
    ASSERT_EQ(av->size(), 3u);
    EXPECT_EQ((*av)[0].at("playable"), MetadataValue::boolean(true));
    EXPECT_EQ((*av)[0].at("codec").unsignedValue(), outside::AVFoundation::makeFourCharCode('a', 'p', 'c', 'n'));
    EXPECT_EQ((*av)[1].at("channels").unsignedValue(), 2u);
    EXPECT_EQ((*av)[1].at("playable"), MetadataValue::boolean(true));
    // MPEG-2 in a program stream has no sample description: not playable.
    const auto ps = apple().trackDecodingInformationForMediaVolumeAtURL(file("mpeg2.mpg"));
    ASSERT_TRUE(ps && !ps->empty());
    // A node type does not promise that a track plays: the same file gets 9 from the asynchronous
    // test, yet its video track is reported as not playable.
    EXPECT_EQ((*ps)[0].at("playable"), MetadataValue::boolean(false));

    for (const char* name : {"garbage.mov", "empty.mov", "missing.mov"}) {
        // A file that cannot be opened gives no list at all, which callers can tell from a list
        // without tracks.
        EXPECT_FALSE(ffmpeg().trackDecodingInformationForMediaVolumeAtURL(file(name))) << name;
        EXPECT_FALSE(apple().trackDecodingInformationForMediaVolumeAtURL(file(name))) << name;
    }
    EXPECT_FALSE(apple().trackDecodingInformationForMediaVolumeAtURL(file("ffv1.nut")));
}

TEST_F(PlaybackEngines, BadInputKeepsTheBaseValues) {
    for (const char* name : {"empty.mov", "garbage.mov", "truncated.mov", "truncated.mp4", "folder.mov", "missing.mov"}) {
        SCOPED_TRACE(name);
        const fs::path url = file(name);
        // The casts give both elements the same type, which a braced list in a range-based for
        // needs. The checks then run through the base class interface.
        for (const HDFUtility* utility : {static_cast<const HDFUtility*>(&ffmpeg()), static_cast<const HDFUtility*>(&apple())}) {
            const auto metadata = utility->metadataDictionaryForFileAtURL(url, {});
            for (const auto& key : HDFUtility::allMetadataKeys()) {
                // Every key has to be there even for unreadable input, because callers use at().
                // ASSERT also protects the at() call that follows.
                ASSERT_TRUE(metadata.contains(key)) << key;
                // Size and dates belong to the file itself, not to its media, so they may be known
                // for damaged input. truncated.mp4 is exempt because its first half may still hold
                // readable information; for it only the presence of the keys is checked.
                if (key != cc::kHDFMediaMetadataSize && key != cc::kHDFMediaMetadataCreationDate &&
                    key != cc::kHDFMediaMetadataModificationDate && std::string(name) != "truncated.mp4") {
                    EXPECT_TRUE(metadata.at(key).isUnknown()) << key;
                }
            }
            // Zero would read as the valid start timecode 00:00:00:00, so a failure has to be
            // reported with a different value.
            EXPECT_NE(utility->bcdStartTimecodeForVideoFileAtURL(url), 0u);
        }
        std::vector<std::vector<std::uint8_t>> tiffs{{1}};
        ffmpeg().asynchronuslyCreatePosterImageTiffDataForVideoFileAtURL(url, {0.0, 0.5}, 100,
                                                                         [&](auto made) { tiffs = std::move(made); });
        // Two positions were asked for, so at most two pictures may come back. Fewer are allowed,
        // since frames that cannot be decoded have nothing to show.
        EXPECT_LE(tiffs.size(), 2u);
        tiffs = {{1}};
        apple().asynchronuslyCreatePosterImageTiffDataForVideoFileAtURL(url, {0.0, 0.5}, 100,
                                                                        [&](auto made) { tiffs = std::move(made); });
        EXPECT_LE(tiffs.size(), 2u);
        // This can fail only for garbage.mov, which must give no essence. For the other names the
        // call merely has to return.
        EXPECT_FALSE(apple().videoMediaEssenceForMediaFileAtURL(url) && std::string(name) == "garbage.mov");

        // Single posters: nothing from FFmpeg, an empty image from AVFoundation.
        std::promise<HDFDecoderUtility::Image> fromFFmpeg;
        // The single poster goes through a promise because its callback may run after the call has
        // returned, unlike the list version above, whose result is read straight away.
        ffmpeg().asynchronuslyCreatePosterImageForVideoFileAtURL(url, [&](auto image) { fromFFmpeg.set_value(image); });
        auto ffFuture = fromFFmpeg.get_future();
        ASSERT_EQ(ffFuture.wait_for(std::chrono::seconds(60)), std::future_status::ready);
        // Any image is a failure here, except for truncated.mp4, where a frame may still be
        // decodable.
        EXPECT_FALSE(ffFuture.get() && std::string(name) != "truncated.mp4");
        std::promise<HDFDecoderUtility::Image> fromApple;
        apple().asynchronuslyCreatePosterImageForVideoFileAtURL(url, [&](auto image) { fromApple.set_value(image); });
        auto avFuture = fromApple.get_future();
        ASSERT_EQ(avFuture.wait_for(std::chrono::seconds(60)), std::future_status::ready);
        // Kept in a variable because get() may be called once only, and the image is needed for
        // two checks: the pointer must be set, and the image behind it must hold nothing.
        const auto empty = avFuture.get();
        ASSERT_TRUE(empty);
        EXPECT_TRUE(!empty->isValid() || std::string(name) == "truncated.mp4");
    }

    // Sound only: no pictures, and no wait for ever.
    for (const HDFDecoderUtility* decoder :
         {static_cast<const HDFDecoderUtility*>(&ffmpeg()), static_cast<const HDFDecoderUtility*>(&apple())}) {
        // Starts with one dummy picture, so the list is empty at the end only if the callback ran
        // and delivered an empty one.
        std::vector<std::vector<std::uint8_t>> tiffs{{1}};
        decoder->asynchronuslyCreatePosterImageTiffDataForVideoFileAtURL(file("pcm.wav"), {0.0, 1.0}, 100,
                                                                         [&](auto made) { tiffs = std::move(made); });
        EXPECT_TRUE(tiffs.empty());
    }

    // A name that is no UTF-8 is a name like any other.
    const fs::path oddName = file("clip-\xff\xfe.mov");
    // The bytes 0xFF and 0xFE occur nowhere in valid UTF-8. Overwriting keeps the copy from
    // throwing if the file is already there.
    fs::copy_file(file("prores.mov"), oddName, fs::copy_options::overwrite_existing);
    EXPECT_EQ(discoveredNodeTypeOf(ffmpeg(), oddName), 9u);
    EXPECT_EQ(apple().nodeTypeOfFileAtURL(oddName), 9u);
    // The path has to come back byte for byte, without any replacement of the invalid bytes.
    EXPECT_EQ(ffmpeg().metadataDictionaryForFileAtURL(oddName, {}).at(cc::kHDFMediaMetadataFilePath),
              MetadataValue(oddName.string()));
}

TEST_F(PlaybackEngines, PosterFrameIsANewEmptyImageEachTime) {
    const fs::path movie = file("prores.mov");
    // One call gets a readable movie and the other a missing file, and both must still return an
    // image.
    const auto first = ffmpeg().posterFrameForURL(movie);
    const auto second = apple().posterFrameForURL(file("missing.mov"));
    ASSERT_TRUE(first);
    ASSERT_TRUE(second);
    EXPECT_NE(first, second);
    // Asks again for the same movie. The first image is still held, so its address cannot be
    // reused, and an image cached per file would fail here.
    EXPECT_NE(first, ffmpeg().posterFrameForURL(movie));
    // No pixels: no size and nothing to encode, whatever the file holds.
    EXPECT_FALSE(first->dimensions().width > 0);
    EXPECT_FALSE(first->tiffRepresentation());
}

}  // namespace
}  // namespace mediorb
