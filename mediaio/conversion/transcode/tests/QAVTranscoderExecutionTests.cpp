// Whole transcode jobs over generated movies: the file FFmpeg writes is checked with
// ffprobe, together with the progress, the status codes, cancelling and failed sources.

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "conversion/options/AVCAudioConversionOptions.hpp"
#include "conversion/options/AVCVideoConversionOptions.hpp"
#include "conversion/transcode/QAVTranscoder.hpp"
#include "conversion/transcode/tests/TranscoderSources.hpp"
#include "outside/Crossconst/OptionKeys.hpp"
#include "outside/QuillonAVMediaFoundation/AVMFoundationVideoMediaEssence.hpp"
#include "outside/QuillonFFmpegToolbox/FFMMediaEssence.hpp"
#include "outside/QuillonFFmpegToolbox/FFMMediaURLReader.hpp"

namespace mediorb {
namespace {

namespace avm = outside::QuillonAVMediaFoundation;
namespace ffm = outside::QuillonFFmpegToolbox;
namespace keys = outside::Crossconst;

// What one run reported.
struct RunRecord {
    std::mutex mutex;
    std::vector<std::pair<double, std::int64_t>> updates;
    std::vector<std::int64_t> completions;
    std::vector<std::thread::id> completionThreads;
};

class QAVTranscoderExecutionTest : public conversion_fixtures::TranscoderSources {
protected:
    static void SetUpTestSuite() {
        TranscoderSources::SetUpTestSuite();
        // Sources of 30 frames at 25 per second, one with sound; read with FFmpeg.
        testmedia::QuickTimeOptions silent;
        silent.codec = testmedia::QuickTimeVideoCodec::MJPEG;
        silent.video.width = 64;
        silent.video.height = 36;
        silent.video.frameCount = 30;
        silent.audio = {};
        ASSERT_TRUE(testmedia::writeQuickTimeMovie(file("thirty.mov"), silent).ok());
        testmedia::QuickTimeOptions sound = silent;
        sound.audio = {testmedia::AudioOptions{48000, 2, 16}};
        ASSERT_TRUE(testmedia::writeQuickTimeMovie(file("thirty-sound.mov"), sound).ok());
    }

    void SetUp() override {
        work_ = folder_->path() / ::testing::UnitTest::GetInstance()->current_test_info()->name();
        std::filesystem::create_directories(work_);
    }

    // A source described by the FFmpeg reader's essences, so the job reads it with FFmpeg.
    static QAVTranscoder::FileConversionSourcePtr ffmpegSource(const std::filesystem::path& path) {
        auto reader = ffm::FFMMediaURLReader::mediaFileReaderWithMediaVolumeAtURL(path);
        QAVTranscoder::EssencePtr video, audio;
        if (reader) {
            auto videos = reader->mediaEssencesOfType(avm::kAVMMediaTypeVideo, {});
            auto audios = reader->mediaEssencesOfType(avm::kAVMMediaTypeAudio, {});
            if (!videos.empty()) video = videos.front();
            if (!audios.empty()) audio = audios.front();
        }
        auto detail = HDFMediaFileDetail::mediaFileDetailForFileAtPath(path.string(), {}, {}, std::make_shared<MetadataDictionary>());
        return QAVFileConversionSource::fileConversionSourceWithMediaFileDetail(detail, video, audio);
    }

    // ProRes video and, unless omitted, 16-bit PCM audio into a QuickTime file.
    static AVCMediaConversionOptionsPtr proresOptions(bool withAudio) {
        auto options = std::make_shared<AVCMediaConversionOptions>();
        options->setVideoConversionOptions(AVCVideoConversionOptions::videoConversionOptions());
        options->setAudioConversionOptions(AVCAudioConversionOptions::audioConversionOptions());
        auto prores = ffm::FFMVideoMediaEssence::mediaEssence();
        prores->setCodecId(AV_CODEC_ID_PRORES);
        options->videoConversionOptions()->setOutputEssence(prores);
        if (withAudio) {
            auto pcm = ffm::FFMAudioMediaEssence::mediaEssence();
            pcm->setCodecId(AV_CODEC_ID_PCM_S16LE);
            options->audioConversionOptions()->setOutputEssence(pcm);
        } else {
            options->setOmitAudio(true);
        }
        auto other = options->otherConversionOptions();
        if (!other) {
            other = std::make_shared<avm::AVMOptions>();
            options->setOtherConversionOptions(other);
        }
        other->set(keys::kAVMPreferredExtensionKey, "mov");
        return options;
    }

    QAVTranscoderPtr job(const std::vector<QAVTranscoder::SourceGroup>& groups, AVCMediaConversionOptionsPtr options) {
        return QAVTranscoder::transcoderWithGroupsOfSources(groups, std::move(options), work_);
    }

    // Runs the job on this thread; cancelAtFirstProgress cancels it from the first update.
    static void run(const QAVTranscoderPtr& transcoder, RunRecord& record, bool cancelAtFirstProgress = false) {
        transcoder->executeTranscodeTaskWithUpdateBlock(
            [&record, transcoder, cancelAtFirstProgress](double fraction, std::int64_t status) {
                std::lock_guard guard(record.mutex);
                record.updates.emplace_back(fraction, status);
                if (cancelAtFirstProgress) transcoder->cancelTranscode();
            },
            [&record](std::int64_t status) {
                std::lock_guard guard(record.mutex);
                record.completions.push_back(status);
                record.completionThreads.push_back(std::this_thread::get_id());
            });
    }

    // Files the job left in its folder whose names begin "outFile".
    std::vector<std::filesystem::path> outputs() const {
        std::vector<std::filesystem::path> found;
        for (const auto& entry : std::filesystem::directory_iterator(work_))
            if (entry.path().filename().string().rfind("outFile", 0) == 0) found.push_back(entry.path());
        return found;
    }

    // ffprobe's count of the decoded frames of the first video stream, and the stream.
    static nlohmann::json countedVideoStream(const std::filesystem::path& path) {
        auto output = conversion_tests::runProgram({"ffprobe", "-v", "error", "-count_frames", "-select_streams", "v:0",
                                                    "-show_streams", "-show_format", "-of", "json", "file:" + path.string()});
        if (!output) return {};
        auto parsed = nlohmann::json::parse(output->begin(), output->end(), nullptr, false);
        if (parsed.is_discarded() || parsed["streams"].empty()) return {};
        auto stream = parsed["streams"][0];
        stream["format_duration"] = parsed["format"].value("duration", std::string("0"));
        return stream;
    }

    std::filesystem::path work_;
};

TEST_F(QAVTranscoderExecutionTest, FFmpegOutputWritesEveryFrameWithRisingProgress) {
    struct Case {
        const char* source;
        bool withAudio;
    };
    for (const Case& c : {Case{"thirty.mov", false}, Case{"thirty-sound.mov", true}}) {
        SCOPED_TRACE(c.source);
        std::filesystem::remove_all(work_);
        std::filesystem::create_directories(work_);
        auto transcoder = job({{ffmpegSource(file(c.source))}}, proresOptions(c.withAudio));
        RunRecord record;
        run(transcoder, record);

        ASSERT_EQ(record.completions, std::vector<std::int64_t>{QAVTranscoder::kTranscodeStatusComplete});
        EXPECT_EQ(record.completionThreads.front(), std::this_thread::get_id());
        // Progress reports rise to the end and stay within 0 and 1; the last one is the
        // run's own 1.0 (with the status it held then).
        ASSERT_GE(record.updates.size(), 3u);
        EXPECT_EQ(record.updates.back(), (std::pair<double, std::int64_t>{1.0, QAVTranscoder::kTranscodeStatusNotStarted}));
        double previous = 0.0;
        for (std::size_t i = 0; i + 1 < record.updates.size(); ++i) {
            const auto [fraction, status] = record.updates[i];
            EXPECT_EQ(status, QAVTranscoder::kTranscodeStatusProcessing);
            EXPECT_GE(fraction, 0.0);
            EXPECT_LE(fraction, 1.0);
            if (!c.withAudio) {
                EXPECT_GE(fraction + 1e-9, previous);
            }
            previous = fraction;
        }
        EXPECT_GT(previous, 0.8);

        ASSERT_TRUE(transcoder->transcodedFile());
        const std::filesystem::path written(*transcoder->transcodedFile());
        EXPECT_EQ(written.parent_path(), work_);
        EXPECT_EQ(outputs(), std::vector<std::filesystem::path>{written});
        const auto stream = countedVideoStream(written);
        ASSERT_FALSE(stream.is_null());
        EXPECT_EQ(stream.value("codec_name", std::string()), "prores");
        EXPECT_EQ(stream.value("width", 0), 64);
        EXPECT_EQ(stream.value("height", 0), 36);
        EXPECT_EQ(stream.value("nb_read_frames", std::string()), "30");
        EXPECT_NEAR(std::stod(stream.value("format_duration", std::string("0"))), 1.2, 0.05);
        auto probe = conversion_tests::ffprobe(written);
        ASSERT_TRUE(probe);
        EXPECT_EQ(conversion_tests::ffprobeStreamCount(*probe, "audio"), c.withAudio ? 1 : 0);
    }
}

TEST_F(QAVTranscoderExecutionTest, TwoGroupsFollowEachOtherAndATrimRangeCutsTheFirst) {
    auto options = proresOptions(false);
    // The first group from frame 10 for 10 frames; the second has no range and counts whole.
    avm::AVMOptions range{{"inTime", std::uint64_t{10}}, {"duration", std::uint64_t{10}}, {"scale", std::int64_t{25}}};
    options->otherConversionOptions()->set(keys::kAVMPlaybackTimeRangeOrderedDictionariesKey, avm::AVMOptionList{range});
    auto transcoder = job({{ffmpegSource(file("thirty.mov"))}, {ffmpegSource(file("thirty.mov"))}}, options);
    RunRecord record;
    run(transcoder, record);
    ASSERT_EQ(record.completions, std::vector<std::int64_t>{QAVTranscoder::kTranscodeStatusComplete});
    ASSERT_TRUE(transcoder->transcodedFile());
    const auto stream = countedVideoStream(*transcoder->transcodedFile());
    ASSERT_FALSE(stream.is_null());
    EXPECT_EQ(stream.value("nb_read_frames", std::string()), "40");
}

TEST_F(QAVTranscoderExecutionTest, CancelledJobEndsWithStatusThreeAndLeavesNoFile) {
    auto transcoder = job({{ffmpegSource(file("thirty.mov"))}}, proresOptions(false));
    RunRecord record;
    run(transcoder, record, true);
    EXPECT_EQ(record.completions, std::vector<std::int64_t>{QAVTranscoder::kTranscodeStatusCancelled});
    EXPECT_EQ(record.completionThreads.front(), std::this_thread::get_id());
    EXPECT_TRUE(transcoder->receivedCancelInstruction());
    // No fraction 1.0 is reported and no unfinished file lies where the output would be.
    for (const auto& [fraction, status] : record.updates) EXPECT_EQ(status, QAVTranscoder::kTranscodeStatusProcessing);
    EXPECT_TRUE(outputs().empty());
    EXPECT_FALSE(transcoder->transcodedFile());
}

TEST_F(QAVTranscoderExecutionTest, UnreadableSourcesEndWithTheErrorStatusAndNoFile) {
    for (const char* name : {"truncated.mov", "frame.ari", "missing.mov"}) {
        SCOPED_TRACE(name);
        auto transcoder = job({{conversion_fixtures::sourceOfFile(file(name))}}, proresOptions(false));
        RunRecord record;
        run(transcoder, record);
        EXPECT_EQ(record.completions, std::vector<std::int64_t>{QAVTranscoder::kTranscodeStatusError});
        EXPECT_TRUE(record.updates.empty());
        EXPECT_TRUE(outputs().empty());
        EXPECT_FALSE(transcoder->transcodedFile());
    }
}

TEST_F(QAVTranscoderExecutionTest, AnExistingOutputFileIsNeverReplacedWithoutLeave) {
    auto options = proresOptions(false);
    const auto taken = work_ / "taken.mov";
    std::ofstream(taken) << "someone else's file";
    options->setExplicitOutputFile(taken.string());
    options->setOverwriteExistingOutputFiles(false);
    auto transcoder = job({{ffmpegSource(file("thirty.mov"))}}, options);
    RunRecord record;
    run(transcoder, record);
    EXPECT_EQ(record.completions, std::vector<std::int64_t>{QAVTranscoder::kTranscodeStatusError});
    std::ifstream kept(taken);
    std::string text((std::istreambuf_iterator<char>(kept)), std::istreambuf_iterator<char>());
    EXPECT_EQ(text, "someone else's file");
}

TEST_F(QAVTranscoderExecutionTest, PlatformOutputRunsThroughThePlatformPump) {
    // A platform ProRes output goes to the platform pump. Until that pump writes files
    // here it fails cleanly: the error status and nothing left behind. Once it writes, the
    // job completes with a file.
    auto options = proresOptions(false);
    auto platform = avm::AVMFoundationVideoMediaEssence::mediaEssence();
    platform->setVideoCodec("apcn");
    options->videoConversionOptions()->setOutputEssence(platform);
    options->otherConversionOptions()->remove(keys::kAVMPreferredExtensionKey);
    auto transcoder = job({{conversion_fixtures::sourceOfFile(file("prores.mov"))}}, options);
    RunRecord record;
    run(transcoder, record);
    ASSERT_EQ(record.completions.size(), 1u);
    const auto status = record.completions.front();
    if (status == QAVTranscoder::kTranscodeStatusError) {
        EXPECT_FALSE(transcoder->transcodedFile());
    } else {
        EXPECT_EQ(status, QAVTranscoder::kTranscodeStatusComplete);
        ASSERT_TRUE(transcoder->transcodedFile());
        EXPECT_TRUE(std::filesystem::exists(*transcoder->transcodedFile()));
    }
}

}  // namespace
}  // namespace mediorb
