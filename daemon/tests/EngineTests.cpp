// The two further list engines over generated movies: the streamlined engine's group
// dictionaries and the blank media it fills gaps with (checked with ffprobe), whole runs of
// both engines into the platform writer, what the buffered-frames engine leaves out and
// reports, and the early end.

#include <cmath>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

extern "C" {
#include <libavcodec/avcodec.h>
}

#include "avid/AVDVideoMediaEssence.hpp"
#include "avid/AvidDnxProvider.hpp"
#include "conversion/options/AVCAudioConversionOptions.hpp"
#include "conversion/options/AVCMediaConversionOptions.hpp"
#include "conversion/options/AVCTimecodeTrackOverlay.hpp"
#include "conversion/options/AVCVideoOverlayOptions.hpp"
#include "conversion/options/AVCVideoConversionOptions.hpp"
#include "conversion/transcode/QAVFileConversionSource.hpp"
#include "formats/base/HDFMediaFileDetail.hpp"
#include "PeripheryFixtures.hpp"
#include "framewell/AppDelegate.hpp"
#include "mediorb/services/AvidDnxServices.hpp"
#include "mediorb/services/AvidMxfServices.hpp"
#include "mediorb/services/CineFormServices.hpp"
#include "mediorb/testmedia/MediaGenerator.hpp"
#include "outside/AVFoundation/AVAssetWriter.hpp"
#include "outside/Crossconst/OptionKeys.hpp"
#include "outside/QuillonAVMediaFoundation/AVMFoundationAudioMediaEssence.hpp"
#include "outside/QuillonAVMediaFoundation/AVMFoundationVideoMediaEssence.hpp"
#include "outside/QuillonAVMediaFoundation/AVMFrameRate.hpp"
#include "outside/QuillonAVMediaFoundation/AVMTimeCode.hpp"
#include "outside/QuillonFFmpegToolbox/FFMMediaEssence.hpp"
#include "outside/foundation/KeyedArchive.hpp"
#include "outside/foundation/Log.hpp"
#include "relaywick/RCSInternalDistributedTask.hpp"
#include "services/SidebenchServices.hpp"
#include "testsupport/FFprobe.hpp"
#include "testsupport/TemporaryFolder.hpp"
#include "testsupport/ToolRunner.hpp"

namespace framewell {
namespace {

namespace fs = std::filesystem;
namespace avm = outside::QuillonAVMediaFoundation;
namespace keys = outside::Crossconst;
using relaywick::Json;
using relaywick::RCSInternalDistributedMediaListConversionTask;

// Media of the tests: pictures only (10 frames at 25 a second), sound only (1 s and 0.6 s),
// both (10 frames with their sound), and pictures with two sound tracks (stereo, mono).
class EngineTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        media_ = new testsupport::TemporaryFolder("engine-media");
        mediorb::testmedia::QuickTimeOptions pictures;
        pictures.video.width = 96;
        pictures.video.height = 64;
        pictures.video.frameCount = 10;
        pictures.audio.clear();
        ASSERT_TRUE(mediorb::testmedia::writeQuickTimeMovie(*media_ / "pictures.mov", pictures).ok());
        mediorb::testmedia::QuickTimeOptions both = pictures;
        both.audio = {mediorb::testmedia::AudioOptions{}};
        ASSERT_TRUE(mediorb::testmedia::writeQuickTimeMovie(*media_ / "both.mov", both).ok());
        mediorb::testmedia::QuickTimeOptions twoTracks = both;
        twoTracks.audio = {mediorb::testmedia::AudioOptions{}, mediorb::testmedia::AudioOptions{}};
        twoTracks.audio.back().channels = 1;
        ASSERT_TRUE(mediorb::testmedia::writeQuickTimeMovie(*media_ / "two-tracks.mov", twoTracks).ok());
        for (const auto& [name, samples] : {std::pair{"sound.mov", 48000}, std::pair{"short-sound.mov", 28800}}) {
            mediorb::testmedia::QuickTimeOptions sound;
            sound.withVideo = false;
            sound.audio.front().sampleCount = samples;
            ASSERT_TRUE(mediorb::testmedia::writeQuickTimeMovie(*media_ / name, sound).ok());
        }
    }
    static void TearDownTestSuite() {
        delete media_;
        media_ = nullptr;
    }
    static fs::path file(const std::string& name) { return *media_ / name; }

    void SetUp() override { ASSERT_TRUE(daemon_.forceDaemonTemporaryFolderToPath((work_ / "temporary").string())); }

    // Platform H.264 at the pictures' size and 16-bit stereo PCM into a QuickTime movie.
    static mediorb::AVCMediaConversionOptionsPtr platformOptions() {
        auto options = std::make_shared<mediorb::AVCMediaConversionOptions>();
        options->setVideoConversionOptions(mediorb::AVCVideoConversionOptions::videoConversionOptions());
        options->setAudioConversionOptions(mediorb::AVCAudioConversionOptions::audioConversionOptions());
        options->videoConversionOptions()->setOutputEssence(tests::platformVideoEssence());
        options->audioConversionOptions()->setOutputEssence(tests::platformAudioEssence());
        auto other = std::make_shared<avm::AVMOptions>();
        other->set(keys::kAVMPreferredExtensionKey, "mov");
        options->setOtherConversionOptions(other);
        return options;
    }

    ReportListTaskPtr taskWithGroups(const std::vector<std::vector<std::string>>& groups,
                                     const mediorb::AVCMediaConversionOptionsPtr& options) {
        std::vector<relaywick::RCSSourceGroupArgument> relayed;
        for (const auto& names : groups) {
            relaywick::RCSFileConversionSourceGroup group;
            for (const auto& name : names)
                group.push_back(relaywick::RCSFileConversionSource::fileConversionSourceWithMediaFileDetail(
                    relaywick::mediaFileDetailForFileAtPath(file(name).string()), nullptr, nullptr));
            relayed.emplace_back(std::make_shared<relaywick::RCSFileConversionSourceGroup>(std::move(group)));
        }
        Json archived = outside::foundation::archiveObject(mediorb::AVCMediaConversionOptions::kArchiveClassName);
        options->encodeWithCoder(archived);
        return RCSInternalDistributedMediaListConversionTask::distributedMediaListConversionTaskWithId(
            "engine", std::nullopt, relayed, std::nullopt, archived);
    }

    // A transcoder over the named files, one group per list.
    static mediorb::QAVTranscoderPtr transcoderOf(const std::vector<std::vector<std::string>>& groups, const fs::path& folder) {
        std::vector<mediorb::QAVTranscoder::SourceGroup> sources;
        for (const auto& names : groups) {
            mediorb::QAVTranscoder::SourceGroup group;
            for (const auto& name : names)
                group.push_back(mediorb::QAVFileConversionSource::fileConversionSourceWithMediaFileDetail(
                    mediorb::HDFMediaFileDetail::mediaFileDetailForFileAtPath(file(name).string(), {}, {}, nullptr), nullptr,
                    nullptr));
            sources.push_back(std::move(group));
        }
        return mediorb::QAVTranscoder::transcoderWithGroupsOfSources(sources, platformOptions(), folder);
    }

    std::string progressFileText() {
        daemon_.waitForQueuedReports();
        std::ifstream in(progressFile_);
        std::stringstream text;
        text << in.rdbuf();
        return text.str();
    }
    void openProgressFile() { ASSERT_TRUE(daemon_.openProgressFileAtPath(progressFile_.string()).ok()); }

    static std::vector<fs::path> filesIn(const fs::path& folder, const std::string& prefix, const std::string& extension = "") {
        std::vector<fs::path> found;
        std::error_code ec;
        for (const auto& entry : fs::directory_iterator(folder, ec))
            if (entry.path().filename().string().rfind(prefix, 0) == 0 &&
                (extension.empty() || entry.path().extension() == extension))
                found.push_back(entry.path());
        return found;
    }

    static inline testsupport::TemporaryFolder* media_ = nullptr;
    testsupport::TemporaryFolder work_{"engine-work"};
    fs::path progressFile_ = work_ / "progress.txt";
    AppDelegate daemon_;
};

TEST_F(EngineTest, GroupsGainTheMediumOnlyAnotherGroupHasAsBlankFilesOfTheirLength) {
    auto transcoder = transcoderOf({{"pictures.mov"}, {"sound.mov"}}, work_.path());
    auto groups = AppDelegate::streamlinedGroupDictionaries(*transcoder, {}, false, false);
    ASSERT_EQ(groups.size(), 2u);
    ASSERT_TRUE(groups[0].videoTimeRange);
    EXPECT_FALSE(groups[0].audioTimeRange);
    EXPECT_FALSE(groups[1].videoTimeRange);
    ASSERT_TRUE(groups[1].audioTimeRange);
    EXPECT_NEAR(avm::AVMTimeGetSeconds(groups[0].videoTimeRange->duration), 0.4, 1e-6);

    AppDelegate::fillGapsOfStreamlinedGroups(groups, work_.path(), false, false);
    // The pictures' group: a silent 48 kHz stereo 24-bit WAVE as long as its pictures.
    const auto wav = filesIn(work_.path(), "audio-");
    ASSERT_EQ(wav.size(), 1u);
    EXPECT_EQ(wav.front().extension(), ".wav");
    const auto sound = testsupport::ffprobeJson(wav.front());
    ASSERT_TRUE(sound);
    const auto& soundStream = (*sound)["streams"][0];
    EXPECT_EQ(soundStream.value("codec_name", ""), "pcm_s24le");
    EXPECT_EQ(soundStream.value("sample_rate", ""), "48000");
    EXPECT_EQ(soundStream.value("channels", 0), 2);
    EXPECT_NEAR(std::stod(soundStream.value("duration", std::string("0"))), 0.4, 1e-3);
    ASSERT_EQ(groups[0].entries.size(), 2u);
    EXPECT_EQ(groups[0].entries.back().first, wav.front().string());
    EXPECT_TRUE(groups[0].entries.back().second.audioReader);
    ASSERT_TRUE(groups[0].audioTimeRange);
    EXPECT_NEAR(avm::AVMTimeGetSeconds(groups[0].audioTimeRange->duration), 0.4, 1e-3);

    // The sound's group: a black 1920x1080 H.264 movie over its 1 s of sound.
    const auto mov = filesIn(work_.path(), "video-");
    ASSERT_EQ(mov.size(), 1u);
    const auto picture = testsupport::ffprobeJson(mov.front());
    ASSERT_TRUE(picture);
    const auto& videoStream = (*picture)["streams"][0];
    EXPECT_EQ(videoStream.value("codec_name", ""), "h264");
    EXPECT_EQ(videoStream.value("width", 0), 1920);
    EXPECT_EQ(videoStream.value("height", 0), 1080);
    EXPECT_NEAR(std::stod(videoStream.value("duration", std::string("0"))), 1.0, 0.05);
    ASSERT_TRUE(groups[1].videoTimeRange);
    EXPECT_TRUE(groups[1].entries.back().second.videoReader);
}

TEST_F(EngineTest, NoBlankMediaIsMadeForAMediumNoGroupHasAndTheLongestSoundDecides) {
    // No group has sound: no silent files. One group holds two sounds: the longer wins
    // whichever comes first.
    for (const auto& order : {std::vector<std::string>{"short-sound.mov", "sound.mov"},
                              std::vector<std::string>{"sound.mov", "short-sound.mov"}}) {
        auto transcoder = transcoderOf({order}, work_.path());
        auto groups = AppDelegate::streamlinedGroupDictionaries(*transcoder, {}, false, false);
        ASSERT_EQ(groups.size(), 1u);
        ASSERT_TRUE(groups[0].audioTimeRange);
        EXPECT_NEAR(avm::AVMTimeGetSeconds(groups[0].audioTimeRange->duration), 1.0, 1e-3);
        EXPECT_EQ(groups[0].entries.size(), 2u);
    }
    auto transcoder = transcoderOf({{"pictures.mov"}, {"pictures.mov"}}, work_.path());
    auto groups = AppDelegate::streamlinedGroupDictionaries(*transcoder, {}, false, false);
    AppDelegate::fillGapsOfStreamlinedGroups(groups, work_.path(), false, false);
    EXPECT_TRUE(filesIn(work_.path(), "audio-").empty());
    // Omitted sound is never filled in either.
    auto mixed = transcoderOf({{"pictures.mov"}, {"sound.mov"}}, work_.path());
    auto omitted = AppDelegate::streamlinedGroupDictionaries(*mixed, {}, false, true);
    AppDelegate::fillGapsOfStreamlinedGroups(omitted, work_.path(), false, true);
    EXPECT_TRUE(filesIn(work_.path(), "audio-").empty());
}

TEST_F(EngineTest, TheStreamlinedEngineWritesEveryGroupWithItsGapsFilled) {
    openProgressFile();
    auto task = taskWithGroups({{"pictures.mov"}, {"both.mov"}}, platformOptions());
    daemon_.streamlinedAudio_new_executeConversionListTask(task);
    const auto progress = progressFileText();
    EXPECT_EQ(task->conversionStatus(), 5) << progress;
    EXPECT_NE(progress.find("Completed"), std::string::npos);
    ASSERT_TRUE(task->conversionFolder());
    EXPECT_EQ(fs::path(*task->conversionFolder()).parent_path(), work_ / "temporary");
    // The pictures' group got its silent file beside the output.
    // The pictures' group got its silent file beside the output; the FFmpeg-read movie's
    // sound was extracted and merged into a movie of its own for the platform writer.
    const auto silent = filesIn(*task->conversionFolder(), "audio-", ".wav");
    EXPECT_EQ(silent.size(), 1u);
    const auto merged = filesIn(*task->conversionFolder(), "audio-", ".mov");
    ASSERT_EQ(merged.size(), 1u);
    const auto mergedProbe = tests::probe(merged.front());
    EXPECT_EQ(mergedProbe.audioStreams, 1);
    EXPECT_NEAR(mergedProbe.audioSeconds, 0.4, 0.05);
    const auto outputs = filesIn(*task->conversionFolder(), "outFile");
    ASSERT_EQ(outputs.size(), 1u);
    const auto probed = tests::probe(outputs.front());
    ASSERT_TRUE(probed.read);
    EXPECT_EQ(probed.videoFrames, 20);
    EXPECT_NEAR(probed.audioSeconds, 0.8, 0.05);
}

TEST_F(EngineTest, EachSoundTrackReachesTheOutputThroughAWriterInputOfItsOwn) {
    // The two-track movie's sound is extracted stream by stream (stream 0 is the
    // pictures); kept as separate tracks, each track is a writer input of its own.
    const std::string source = file("two-tracks.mov").string();
    struct Case {
        const char* name;
        bool independentTracks;
        std::vector<std::int64_t> omitted;
        int audioStreams;
    };
    for (const auto& c : {Case{"separate tracks", true, {}, 2}, Case{"the first track omitted", true, {1}, 1},
                          Case{"combined into one track", false, {}, 1}}) {
        SCOPED_TRACE(c.name);
        auto options = platformOptions();
        options->audioConversionOptions()->setOutputIndependentMonoTracks(c.independentTracks);
        if (!c.omitted.empty()) options->audioConversionOptions()->setAudioTrackOmissionRegistry({{source, c.omitted}});
        auto task = taskWithGroups({{"two-tracks.mov"}}, options);
        daemon_.streamlinedAudio_new_executeConversionListTask(task);
        daemon_.waitForQueuedReports();
        EXPECT_EQ(task->conversionStatus(), 5);
        ASSERT_TRUE(task->conversionFolder());
        EXPECT_EQ(filesIn(*task->conversionFolder(), "audio-", ".mov").size(), 1u);
        const auto outputs = filesIn(*task->conversionFolder(), "outFile");
        ASSERT_EQ(outputs.size(), 1u);
        const auto probed = tests::probe(outputs.front());
        ASSERT_TRUE(probed.read);
        EXPECT_EQ(probed.videoFrames, 10);
        EXPECT_EQ(probed.audioStreams, c.audioStreams);
        EXPECT_NEAR(probed.audioSeconds, 0.4, 0.05);
    }
}

TEST_F(EngineTest, TheStreamlinedEngineWritesThroughFFmpegInputsToo) {
    // ProRes and 16-bit PCM written by FFmpeg: the transcode engine's FFmpeg pump. The
    // FFmpeg writer takes one sound track: the two tracks of a source are combined into
    // one as long as its pictures, not written one after the other.
    auto options = platformOptions();
    auto prores = outside::QuillonFFmpegToolbox::FFMVideoMediaEssence::mediaEssence();
    prores->setCodecId(AV_CODEC_ID_PRORES);
    options->videoConversionOptions()->setOutputEssence(prores);
    auto pcm = outside::QuillonFFmpegToolbox::FFMAudioMediaEssence::mediaEssence();
    pcm->setCodecId(AV_CODEC_ID_PCM_S16LE);
    options->audioConversionOptions()->setOutputEssence(pcm);
    for (const auto& [groups, frames] : {std::pair{std::vector<std::vector<std::string>>{{"pictures.mov"}, {"both.mov"}}, 20},
                                         std::pair{std::vector<std::vector<std::string>>{{"two-tracks.mov"}}, 10}}) {
        SCOPED_TRACE(groups.back().back());
        auto task = taskWithGroups(groups, options);
        daemon_.streamlinedAudio_new_executeConversionListTask(task);
        daemon_.waitForQueuedReports();
        EXPECT_EQ(task->conversionStatus(), 5);
        const auto outputs = filesIn(*task->conversionFolder(), "outFile");
        ASSERT_EQ(outputs.size(), 1u);
        const auto probed = tests::probe(outputs.front());
        ASSERT_TRUE(probed.read);
        EXPECT_EQ(probed.videoCodec, "prores");
        EXPECT_EQ(probed.videoFrames, frames);
        EXPECT_EQ(probed.audioStreams, 1);
        EXPECT_NEAR(probed.audioSeconds, frames / 25.0, 0.05);
    }
}

// Every video setting of the options reaches the engines' encoder, on the platform writer
// and the FFmpeg writer alike: ffprobe reads the average bit rate, the profile and a key
// frame exactly every four pictures back. The engines once gave their writer input only the
// average bit rate and the fast-start flag.
TEST_F(EngineTest, EveryVideoSettingOfTheOptionsReachesTheEnginesEncoder) {
    mediorb::testmedia::QuickTimeOptions movie;
    movie.video.width = 320;
    movie.video.height = 180;
    movie.video.frameCount = 100;
    movie.video.grain = true;
    movie.audio.clear();
    const fs::path source = *media_ / "grain.mov";
    if (!fs::exists(source)) {
        ASSERT_TRUE(mediorb::testmedia::writeQuickTimeMovie(source, movie).ok());
    }
    constexpr std::uint64_t kBitsPerSecond = 400000;
    for (const bool ffmpegWriter : {false, true}) {
        auto options = platformOptions();
        auto video = options->videoConversionOptions();
        if (ffmpegWriter) {
            auto h264 = outside::QuillonFFmpegToolbox::FFMVideoMediaEssence::mediaEssence();
            h264->setCodecId(AV_CODEC_ID_H264);
            video->setOutputEssence(h264);
        }
        video->setUseCustomOutputBitRate(true);
        video->setOutputBitRate(kBitsPerSecond);
        video->setUseRestrictedBitRate(true);
        video->setRestrictedBitRate(2 * kBitsPerSecond);
        video->setUseExplicitVideoProfile(true);
        video->setVideoProfile(avm::AVMOptionValue(std::string("H264_Main_AutoLevel")));
        video->setUseKeyFrameInterval(true);
        video->setKeyFrameInterval(4);
        options->setOmitAudio(true);
        for (const char* engine : {"streamlined", "buffered frames"}) {
            SCOPED_TRACE(std::string(engine) + (ffmpegWriter ? ", FFmpeg writer" : ", platform writer"));
            auto task = taskWithGroups({{"grain.mov"}}, options);
            if (std::string(engine) == "streamlined") daemon_.streamlinedAudio_new_executeConversionListTask(task);
            else daemon_.bufferedFrames_executeConversionListTask(task);
            daemon_.waitForQueuedReports();
            ASSERT_EQ(task->conversionStatus(), 5);
            const auto outputs = filesIn(*task->conversionFolder(), "outFile");
            ASSERT_EQ(outputs.size(), 1u);
            const auto stream = testsupport::ffprobeOutput(outputs.front(), {"-select_streams", "v:0", "-show_entries",
                                                                             "stream=codec_name,profile,bit_rate", "-of", "csv=p=0"});
            ASSERT_TRUE(stream);
            EXPECT_EQ(stream->substr(0, stream->find(',', 5)), "h264,Main") << *stream;
            const double bits = std::stod(stream->substr(stream->rfind(',') + 1));
            EXPECT_NEAR(bits, static_cast<double>(kBitsPerSecond), 0.25 * kBitsPerSecond) << *stream;
            const auto frames = testsupport::ffprobeOutput(
                outputs.front(), {"-select_streams", "v:0", "-show_entries", "frame=key_frame", "-of", "csv=p=0"});
            ASSERT_TRUE(frames);
            std::istringstream lines(*frames);
            int index = 0, wrong = 0;
            // One line a frame ("1," for the first, whose side data follows on a line of its own).
            for (std::string line; std::getline(lines, line);) {
                if (line.empty()) continue;
                wrong += (line[0] == '1') != (index % 4 == 0);
                ++index;
            }
            EXPECT_EQ(index, 100);
            EXPECT_EQ(wrong, 0) << *frames;
        }
    }
}

// The streamlined engine writes an Avid DNx output through the DNx pump; the buffered-frames
// engine pulls it through the daemon's own pump, whose pictures the Avid input takes only
// once its writer's encoder made DNx frames of them.
TEST_F(EngineTest, AnAvidDnxOutputIsWrittenByBothEngines) {
    // The real Avid MXF writer and DNx encoder for this test; the providers before come
    // back afterwards.
    namespace services = mediorb::services;
    struct Providers {
        std::shared_ptr<services::AvidMxfServices> mxf = services::AvidMxfServices::current();
        std::shared_ptr<services::CineFormServices> cineForm = services::CineFormServices::current();
        std::shared_ptr<services::AvidDnxServices> dnx = services::AvidDnxServices::current();
        ~Providers() {
            services::AvidMxfServices::registerProvider(mxf);
            services::CineFormServices::registerProvider(cineForm);
            services::AvidDnxServices::registerProvider(dnx);
        }
    } previous;
    rawbench::registerAvidDnxServices();
    sidebench::registerSidebenchServices();

    auto options = platformOptions();
    auto essence = rawbench::AVDVideoMediaEssence::mediaEssence();
    essence->setImageFormat(5);
    essence->setFrameRate(avm::AVMFramesPerSecondsMake(25, 1));
    options->videoConversionOptions()->setOutputEssence(essence);
    // An MJPEG movie, which the platform reader reads, beside the FFmpeg-read ProRes ones.
    mediorb::testmedia::QuickTimeOptions mjpeg;
    mjpeg.video.width = 96;
    mjpeg.video.height = 64;
    mjpeg.video.frameCount = 10;
    mjpeg.codec = mediorb::testmedia::QuickTimeVideoCodec::MJPEG;
    ASSERT_TRUE(mediorb::testmedia::writeQuickTimeMovie(work_ / "mjpeg.mov", mjpeg).ok());
    const std::vector<std::vector<std::string>> groups{{"pictures.mov"}, {"both.mov"}, {(work_ / "mjpeg.mov").string()}};
    openProgressFile();
    for (const bool buffered : {false, true}) {
        SCOPED_TRACE(buffered ? "buffered frames" : "streamlined");
        auto task = taskWithGroups(groups, options);
        if (buffered) daemon_.bufferedFrames_executeConversionListTask(task);
        else daemon_.streamlinedAudio_new_executeConversionListTask(task);
        const auto progress = progressFileText();
        EXPECT_EQ(task->conversionStatus(), 5) << progress;
        ASSERT_TRUE(task->conversionFolder());
        const auto outputs = filesIn(*task->conversionFolder(), "outFile", ".mxf");
        ASSERT_EQ(outputs.size(), 1u);
        const auto probed = testsupport::ffprobeJson(outputs.front());
        ASSERT_TRUE(probed);
        // Pictures only, every frame at 25 a second.
        ASSERT_EQ((*probed)["streams"].size(), 1u);
        const auto& stream = (*probed)["streams"][0];
        EXPECT_EQ(stream.value("codec_name", ""), "dnxhd");
        EXPECT_EQ(stream.value("nb_read_frames", ""), "30");
        EXPECT_EQ(stream.value("r_frame_rate", ""), "25/1");
        EXPECT_NEAR(std::stod(stream.value("duration", "0")), 1.2, 0.04);
    }
}

TEST_F(EngineTest, PlaybackTimeRangesTrimTheReadersInTheirOrder) {
    struct Case {
        std::uint64_t inTime, duration;
        std::int64_t frames;
    };
    // The first group trimmed, the second whole; a range past the end is cut there; one
    // beyond the end trims nothing.
    // Each daemon forces a temporary folder of its own: one another daemon made and
    // left work in is not handed over.
    int runs = 0;
    for (const Case& c : {Case{2, 5, 15}, Case{6, 20, 14}, Case{12, 5, 20}}) {
        SCOPED_TRACE(c.inTime);
        AppDelegate daemon;
        ASSERT_TRUE(daemon.forceDaemonTemporaryFolderToPath((work_ / ("temporary-" + std::to_string(++runs))).string()));
        auto options = platformOptions();
        avm::AVMOptions range{{"inTime", c.inTime}, {"duration", c.duration}, {"scale", std::int64_t{25}}};
        options->otherConversionOptions()->set(keys::kAVMPlaybackTimeRangeOrderedDictionariesKey, avm::AVMOptionList{range});
        auto task = taskWithGroups({{"both.mov"}, {"both.mov"}}, options);
        daemon.bufferedFrames_executeConversionListTask(task);
        daemon.waitForQueuedReports();
        ASSERT_EQ(task->conversionStatus(), 5);
        const auto outputs = filesIn(*task->conversionFolder(), "outFile");
        ASSERT_EQ(outputs.size(), 1u);
        const auto probed = testsupport::ffprobeJson(outputs.front());
        ASSERT_TRUE(probed);
        ASSERT_FALSE((*probed)["streams"].empty());
        EXPECT_EQ(std::stoll((*probed)["streams"][0].value("nb_read_frames", std::string("-1"))), c.frames);
    }
}

TEST_F(EngineTest, TheBufferedFramesEngineWritesPicturesOnlyAndReportsOnlyTheEnd) {
    openProgressFile();
    auto task = taskWithGroups({{"both.mov"}, {"pictures.mov"}}, platformOptions());
    daemon_.bufferedFrames_executeConversionListTask(task);
    const auto progress = progressFileText();
    EXPECT_EQ(task->conversionStatus(), 5) << progress;
    // One progress line, the whole, then the end.
    EXPECT_EQ(progress, "1.000000\nTranscoding has finished with status:\nCompleted");
    const auto outputs = filesIn(*task->conversionFolder(), "outFile");
    ASSERT_EQ(outputs.size(), 1u);
    const auto probed = tests::probe(outputs.front());
    ASSERT_TRUE(probed.read);
    EXPECT_EQ(probed.audioStreams, 0);
    EXPECT_EQ(probed.videoFrames, 20);
    // The task's own options now leave the sound out.
    auto options = mediorb::AVCMediaConversionOptions::initWithCoder(task->conversionOptions());
    ASSERT_TRUE(options);
    EXPECT_TRUE((*options)->omitAudio());
}

// The start timecode of a file's timecode track as ffprobe reads it, "" without one.
std::string timecodeTrackStart(const fs::path& file) {
    const auto probe = testsupport::ffprobeJson(file, {"-show_streams"});
    if (!probe) return "";
    for (const auto& stream : (*probe)["streams"])
        if (stream.value("codec_tag_string", "") == "tmcd") return stream.value("tags", Json::object()).value("timecode", "");
    return "";
}

// Both engines write the timecode track the task's overlay asks for: it starts at the
// source's start timecode (as a parent hands it on) and keeps its drop-frame count; an
// overlay without a rate gets no track. A drop-frame start on pictures at a rate that
// drops none keeps its label, counted without dropping; one whose frames field that rate
// cannot count gets no track rather than a later label.
TEST_F(EngineTest, BothEnginesWriteTheSourcesStartTimecodeOnATimecodeTrack) {
    struct Case {
        const char* name;
        mediorb::testmedia::Rational rate;
        const char* start;  // as the generator writes it
        bool dropFrame;
        avm::AVMVideoFrameRate code;
        const char* expected;  // as ffprobe reads the output
        const char* asked = nullptr;  // the overlay's start when it is not the source's
    };
    const Case cases[] = {
        {"tc-2997df.mov", {30000, 1001}, "01:00:00:02", true, avm::kAVMFrameRate29_97DF, "01:00:00;02"},
        {"tc-25.mov", {25, 1}, "10:59:59:24", false, avm::kAVMFrameRate25, "10:59:59:24"},
        {"tc-norate.mov", {25, 1}, "10:00:00:00", false, 0, ""},
        {"tc-df-at-25.mov", {25, 1}, "14:02:33:08", false, avm::kAVMFrameRate29_97DF, "14:02:33:08", "14:02:33;08"},
        {"tc-df-past-25.mov", {25, 1}, "14:02:33:08", false, avm::kAVMFrameRate29_97DF, "", "14:02:33;27"},
    };
    for (const auto& c : cases) {
        mediorb::testmedia::QuickTimeOptions movie;
        movie.video.width = 96;
        movie.video.height = 64;
        movie.video.frameCount = 6;
        movie.video.frameRate = c.rate;
        movie.audio.clear();
        movie.startTimecode = c.start;
        movie.dropFrame = c.dropFrame;
        ASSERT_TRUE(mediorb::testmedia::writeQuickTimeMovie(work_ / c.name, movie).ok()) << c.name;
        // The parent reads the source's start (ffprobe here) and asks for it on the track.
        const std::string sourceStart = timecodeTrackStart(work_ / c.name);
        ASSERT_EQ(sourceStart, c.dropFrame ? std::string(c.start).replace(8, 1, ";") : std::string(c.start)) << c.name;
        for (const bool buffered : {false, true}) {
            SCOPED_TRACE(std::string(c.name) + (buffered ? " buffered frames" : " streamlined"));
            auto options = platformOptions();
            // The pictures keep the source's rate: a drop-frame count belongs to 29.97 only.
            std::dynamic_pointer_cast<avm::AVMFoundationVideoMediaEssence>(options->videoConversionOptions()->outputEssence())
                ->setFrameRate(avm::AVMFramesPerSecondsMake(c.rate.num, c.rate.den));
            auto track = mediorb::AVCTimecodeTrackOverlay::timecodeTrackOverlayWithBCDStartTimecode(
                avm::AVMTimeCode::bcdTimecodeFromTextualTimecode(c.asked ? std::string(c.asked) : sourceStart, c.code),
                c.code);
            options->videoConversionOptions()->setOverlayOptions(
                mediorb::AVCVideoOverlayOptions::videoOverlayOptionsWithImageFileOverlay(nullptr, nullptr, nullptr, track));
            auto task = taskWithGroups({{(work_ / c.name).string()}}, options);  // an absolute name stays as it is
            outside::foundation::log::Capture log;
            if (buffered) daemon_.bufferedFrames_executeConversionListTask(task);
            else daemon_.streamlinedAudio_new_executeConversionListTask(task);
            ASSERT_EQ(task->conversionStatus(), 5);
            const auto outputs = filesIn(*task->conversionFolder(), "outFile");
            ASSERT_EQ(outputs.size(), 1u);
            EXPECT_EQ(timecodeTrackStart(outputs.front()), c.expected);
            // The log says a track was added only where one is written.
            EXPECT_EQ(log.count(outside::foundation::log::Level::info, "Added an av timecode reference"),
                      std::string(c.expected).empty() ? 0u : 1u);
            EXPECT_EQ(tests::probe(outputs.front()).videoFrames, 6);
        }
    }
}

// The luma of a file's first picture as ffmpeg decodes it, in 10-bit code values (a 12-bit
// decode rounded to 10 bits), with ffprobe's name of the stream's pixel format; no samples
// when it cannot be decoded.
struct DecodedLuma {
    std::string pixelFormat;
    std::vector<int> samples;
};

DecodedLuma decodedLuma(const fs::path& file, int width, int height) {
    DecodedLuma decoded;
    const auto probe = testsupport::ffprobeJson(file, {"-select_streams", "v:0", "-show_streams"});
    if (!probe || (*probe)["streams"].empty()) return decoded;
    decoded.pixelFormat = (*probe)["streams"][0].value("pix_fmt", "");
    const int depth = decoded.pixelFormat.find("p12") != std::string::npos   ? 12
                      : decoded.pixelFormat.find("p10") != std::string::npos ? 10
                                                                             : 0;
    const std::string raw = testsupport::toolOutput(
        {"ffmpeg", "-v", "error", "-nostdin", "-i", "file:" + file.string(), "-frames:v", "1", "-f", "rawvideo", "-"});
    const auto count = static_cast<std::size_t>(width) * static_cast<std::size_t>(height);
    if (depth == 0 || raw.size() < 2 * count) return decoded;
    for (std::size_t i = 0; i < count; ++i) {
        const int value = static_cast<std::uint8_t>(raw[2 * i]) | (static_cast<std::uint8_t>(raw[2 * i + 1]) << 8);
        decoded.samples.push_back(depth == 12 ? (value + 2) >> 2 : value);
    }
    return decoded;
}

// A 10-bit source keeps its 10 bits through both engines into every ProRes kind. Its luma
// rises one 10-bit code value a pixel from 64: read through 8 bits on the way, runs of four
// neighbours come out equal and the mean error is about one code value; kept deep, it
// stays within a fraction of one.
TEST_F(EngineTest, EachProResKindOfBothEnginesKeepsTheTenBitsOfATenBitSource) {
    namespace avf = outside::AVFoundation;
    constexpr int kWidth = 256, kHeight = 32;
    mediorb::testmedia::QuickTimeOptions ramp;
    ramp.proresProfile = "hq";
    ramp.video.width = kWidth;
    ramp.video.height = kHeight;
    ramp.video.frameCount = 3;
    ramp.video.lumaRamp = true;
    ramp.audio.clear();
    const auto source = work_ / "luma-ramp.mov";
    ASSERT_TRUE(mediorb::testmedia::writeQuickTimeMovie(source, ramp).ok());
    struct Case {
        const char* codec;
        const char* pixelFormat;  // as ffprobe names the output's
        bool buffered;
    };
    const Case cases[] = {
        {avf::AVVideoCodecAppleProRes422Proxy, "yuv422p10le", false}, {avf::AVVideoCodecAppleProRes422LT, "yuv422p10le", false},
        {avf::AVVideoCodecAppleProRes422, "yuv422p10le", false},      {avf::AVVideoCodecAppleProRes422HQ, "yuv422p10le", false},
        {avf::AVVideoCodecAppleProRes4444, "yuv444p12le", false},     {avf::AVVideoCodecAppleProRes4444XQ, "yuv444p12le", false},
        {avf::AVVideoCodecAppleProRes422HQ, "yuv422p10le", true},     {avf::AVVideoCodecAppleProRes4444XQ, "yuv444p12le", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.codec) + (c.buffered ? " buffered frames" : " streamlined"));
        auto options = platformOptions();
        auto essence = tests::platformVideoEssence();
        essence->setDimensions({kWidth, kHeight});
        essence->setVideoCodec(c.codec);
        options->videoConversionOptions()->setOutputEssence(essence);
        options->setOmitAudio(true);
        auto task = taskWithGroups({{source.string()}}, options);
        if (c.buffered) daemon_.bufferedFrames_executeConversionListTask(task);
        else daemon_.streamlinedAudio_new_executeConversionListTask(task);
        ASSERT_EQ(task->conversionStatus(), 5);
        const auto outputs = filesIn(*task->conversionFolder(), "outFile");
        ASSERT_EQ(outputs.size(), 1u);
        const auto kind = testsupport::ffprobeJson(outputs.front(), {"-select_streams", "v:0", "-show_streams"});
        ASSERT_TRUE(kind && !(*kind)["streams"].empty());
        EXPECT_EQ((*kind)["streams"][0].value("codec_tag_string", ""), c.codec);
        const auto luma = decodedLuma(outputs.front(), kWidth, kHeight);
        EXPECT_EQ(luma.pixelFormat, c.pixelFormat);
        ASSERT_EQ(luma.samples.size(), static_cast<std::size_t>(kWidth * kHeight));
        double error = 0;
        int steps = 0;
        for (int y = 0; y < kHeight; ++y)
            for (int x = 0; x < kWidth; ++x) {
                const auto at = static_cast<std::size_t>(y * kWidth + x);
                error += std::abs(luma.samples[at] - (64 + x));
                if (x > 0 && luma.samples[at] != luma.samples[at - 1]) ++steps;
            }
        EXPECT_LT(error / (kWidth * kHeight), 0.75);
        // Neighbours that differ, of those the source makes differ: about a quarter after 8 bits.
        EXPECT_GT(static_cast<double>(steps) / ((kWidth - 1) * kHeight), 0.8);
    }
}

TEST_F(EngineTest, ATaskWithNothingToConvertEndsAtOnceWithoutAnOutput) {
    for (const bool buffered : {false, true}) {
        AppDelegate daemon;
        ASSERT_TRUE(daemon.forceDaemonTemporaryFolderToPath((work_ / (buffered ? "temporary-b" : "temporary-s")).string()));
        const auto path = work_ / (buffered ? "buffered.txt" : "streamlined.txt");
        ASSERT_TRUE(daemon.openProgressFileAtPath(path.string()).ok());
        auto task = taskWithGroups({}, platformOptions());
        if (buffered) daemon.bufferedFrames_executeConversionListTask(task);
        else daemon.streamlinedAudio_new_executeConversionListTask(task);
        daemon.waitForQueuedReports();
        std::ifstream in(path);
        std::stringstream text;
        text << in.rdbuf();
        EXPECT_EQ(task->conversionStatus(), 4) << buffered;
        EXPECT_EQ(text.str(), "Transcoding has finished with status:\nErrored") << buffered;
    }
}

TEST_F(EngineTest, ACancelEndsOnlyTheRunsItReachesAndTheNextRunIsWhole) {
    for (const bool buffered : {false, true}) {
        SCOPED_TRACE(buffered ? "buffered frames" : "streamlined");
        const auto run = [&](const ReportListTaskPtr& task) {
            if (buffered) daemon_.bufferedFrames_executeConversionListTask(task);
            else daemon_.streamlinedAudio_new_executeConversionListTask(task);
            daemon_.waitForQueuedReports();
        };
        run(taskWithGroups({{"pictures.mov"}}, platformOptions()));
        daemon_.cancelTask();
        // The cancel came before this run had a transcoder: it must pull every picture.
        auto task = taskWithGroups({{"pictures.mov"}, {"both.mov"}}, platformOptions());
        run(task);
        EXPECT_EQ(task->conversionStatus(), 5);
        const auto outputs = filesIn(*task->conversionFolder(), "outFile");
        ASSERT_EQ(outputs.size(), 1u);
        const auto probed = tests::probe(outputs.front());
        ASSERT_TRUE(probed.read);
        EXPECT_EQ(probed.videoFrames, 20);
    }
}

// The luma of every picture of a file as ffmpeg decodes it, at 8 bits.
std::string decodedLumaPlanes(const fs::path& file) {
    return testsupport::toolOutput({"ffmpeg", "-v", "error", "-nostdin", "-i", "file:" + file.string(), "-map", "0:v:0",
                                    "-pix_fmt", "gray", "-f", "rawvideo", "-"});
}

// The mean difference of two equally long runs of 8-bit samples; infinite when they differ
// in length or are empty.
double meanDifference(const std::string& a, const std::string& b) {
    if (a.empty() || a.size() != b.size()) return INFINITY;
    double total = 0;
    for (std::size_t i = 0; i < a.size(); ++i)
        total += std::abs(int(static_cast<std::uint8_t>(a[i])) - int(static_cast<std::uint8_t>(b[i])));
    return total / double(a.size());
}

// Sources the platform reader reads (MJPEG in QuickTime, H.264 in MPEG-4) converted by both
// engines to each output written through FFmpeg's writer inputs: ProRes, DNxHR in MXF,
// H.264 in MPEG-4 and PNG pictures in QuickTime. The buffered-frames engine hands the
// platform's pictures to those inputs itself. ffprobe checks the codec, every frame at the
// source's rate, the pictures' length and (the streamlined engine) the sound's; ffmpeg's
// decode of the output shows the source's pictures.
TEST_F(EngineTest, PlatformReadSourcesReachEveryFFmpegOutputOfBothEngines) {
    namespace ffmt = outside::QuillonFFmpegToolbox;
    constexpr int kFrames = 12;
    struct Source {
        const char* name;
        mediorb::testmedia::Rational rate;
        const char* rateText;  // as ffprobe gives it
        std::vector<bool> engines;  // buffered frames or not; the streamlined rows once suffice
    };
    const Source sources[] = {{"mjpeg-2398.mov", {24000, 1001}, "24000/1001", {false, true}},
                              {"h264-2997.mp4", {30000, 1001}, "30000/1001", {true}}};
    for (const auto& source : sources) {
        mediorb::testmedia::VideoOptions video;
        video.width = 256;  // DNxHR takes no less than 256x120
        video.height = 128;
        video.frameCount = kFrames;
        video.frameRate = source.rate;
        if (fs::path(source.name).extension() == ".mov") {
            mediorb::testmedia::QuickTimeOptions movie;
            movie.video = video;
            movie.codec = mediorb::testmedia::QuickTimeVideoCodec::MJPEG;
            ASSERT_TRUE(mediorb::testmedia::writeQuickTimeMovie(work_ / source.name, movie).ok());
        } else {
            mediorb::testmedia::Mp4Options movie;
            movie.video = video;
            ASSERT_TRUE(mediorb::testmedia::writeMp4Movie(work_ / source.name, movie).ok());
        }
    }
    struct Output {
        AVCodecID video;
        AVCodecID audio;
        const char* extension;
        const char* codecName;  // as ffprobe names the output's pictures
    };
    const Output outputs[] = {{AV_CODEC_ID_PRORES, AV_CODEC_ID_PCM_S16LE, "mov", "prores"},
                              {AV_CODEC_ID_DNXHD, AV_CODEC_ID_PCM_S16LE, "mxf", "dnxhd"},
                              {AV_CODEC_ID_H264, AV_CODEC_ID_AAC, "mp4", "h264"},
                              {AV_CODEC_ID_PNG, AV_CODEC_ID_PCM_S16LE, "mov", "png"}};
    for (const auto& source : sources) {
        const std::string sourceLuma = decodedLumaPlanes(work_ / source.name);
        ASSERT_EQ(sourceLuma.size(), std::size_t{256 * 128 * kFrames});
        for (const auto& output : outputs)
            for (const bool buffered : source.engines) {
                SCOPED_TRACE(std::string(source.name) + " to " + output.codecName + " in ." + output.extension +
                             (buffered ? ", buffered frames" : ", streamlined"));
                auto options = platformOptions();
                auto picture = ffmt::FFMVideoMediaEssence::mediaEssence();
                picture->setCodecId(output.video);
                picture->setDimensions({256, 128});
                options->videoConversionOptions()->setOutputEssence(picture);
                auto sound = ffmt::FFMAudioMediaEssence::mediaEssence();
                sound->setCodecId(output.audio);
                options->audioConversionOptions()->setOutputEssence(sound);
                options->otherConversionOptions()->set(keys::kAVMPreferredExtensionKey, output.extension);
                auto task = taskWithGroups({{(work_ / source.name).string()}}, options);
                if (buffered) daemon_.bufferedFrames_executeConversionListTask(task);
                else daemon_.streamlinedAudio_new_executeConversionListTask(task);
                daemon_.waitForQueuedReports();
                EXPECT_EQ(task->conversionStatus(), 5);
                EXPECT_FALSE(task->conversionError());
                ASSERT_TRUE(task->conversionFolder());
                const auto written = filesIn(*task->conversionFolder(), "outFile");
                ASSERT_EQ(written.size(), 1u);
                EXPECT_EQ(written.front().filename(), std::string("outFile.") + output.extension);
                const auto probed = testsupport::ffprobeJson(written.front());
                ASSERT_TRUE(probed);
                const double frameSeconds = double(source.rate.den) / double(source.rate.num);
                const double pictureSeconds = kFrames * frameSeconds;
                int videoStreams = 0, audioStreams = 0;
                for (const auto& stream : (*probed)["streams"]) {
                    const auto type = stream.value("codec_type", "");
                    if (type == "video") {
                        ++videoStreams;
                        EXPECT_EQ(stream.value("codec_name", ""), output.codecName);
                        EXPECT_EQ(stream.value("nb_read_frames", ""), std::to_string(kFrames));
                        EXPECT_EQ(stream.value("r_frame_rate", ""), source.rateText);
                        EXPECT_NEAR(std::stod(stream.value("duration", "0")), pictureSeconds, frameSeconds);
                    } else if (type == "audio") {
                        ++audioStreams;
                        EXPECT_NEAR(std::stod(stream.value("duration", "0")), pictureSeconds, frameSeconds);
                    }
                }
                EXPECT_EQ(videoStreams, 1);
                // The pictures are the source's, in its order (the codecs' own loss aside).
                EXPECT_LT(meanDifference(sourceLuma, decodedLumaPlanes(written.front())), 2.0);
                // The buffered-frames engine writes pictures only.
                EXPECT_EQ(audioStreams, buffered ? 0 : 1);
            }
    }
}

}  // namespace
}  // namespace framewell
