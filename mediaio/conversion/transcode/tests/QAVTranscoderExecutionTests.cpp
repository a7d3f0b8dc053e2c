// Whole transcode jobs over generated movies: the file FFmpeg writes is checked with
// ffprobe, together with the progress, the status codes, cancelling and failed sources.

#include <algorithm>
#include <atomic>
#include <chrono>
#include <ctime>
#include <cmath>
#include <filesystem>
#include <functional>
#include <fstream>
#include <iterator>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "conversion/converters/tests/FrameRateCases.hpp"
#include "conversion/converters/tests/ProResKinds.hpp"
#include "conversion/options/AVCAudioConversionOptions.hpp"
#include "conversion/options/AVCTimecodeTrackOverlay.hpp"
#include "conversion/options/AVCVideoOverlayOptions.hpp"
#include "conversion/options/AVCVideoConversionOptions.hpp"
#include "conversion/transcode/QAVTranscodeArguments.hpp"
#include "conversion/transcode/QAVTranscoder.hpp"
#include "conversion/transcode/tests/TranscoderSources.hpp"
#include "outside/Crossconst/MetadataKeys.hpp"
#include "outside/Crossconst/OptionKeys.hpp"
#include "outside/AVFoundation/AVAssetWriter.hpp"
#include "outside/QuillonAVMediaFoundation/AVMFoundationVideoMediaEssence.hpp"
#include "outside/QuillonAVMediaFoundation/AVMPixelFormat.hpp"
#include "outside/QuillonAVMediaFoundation/AVMFrameRate.hpp"
#include "outside/QuillonAVMediaFoundation/AVMTimeCode.hpp"
#include "outside/QuillonFFmpegToolbox/FFMMediaEssence.hpp"
#include "outside/QuillonFFmpegToolbox/FFMMediaURLReader.hpp"
#include "outside/QuillonFFmpegToolbox/FFMMediaURLWriter.hpp"
#include "outside/QuillonAVMediaFoundation/AVMColorTransformer.hpp"
#include "testsupport/FFprobe.hpp"
#include "testsupport/TemporaryFolder.hpp"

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
        // Sources of 30 frames at 25 per second, one with sound; read with FFmpeg. And one
        // of five, enough for what a tag says.
        testmedia::QuickTimeOptions silent;
        silent.codec = testmedia::QuickTimeVideoCodec::MJPEG;
        silent.video.width = 64;
        silent.video.height = 36;
        silent.video.frameCount = 5;
        silent.audio = {};
        ASSERT_TRUE(testmedia::writeQuickTimeMovie(file("five.mov"), silent).ok());
        silent.video.frameCount = 30;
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

    // The command line's job (program name and output file in a fresh work folder put in
    // front of the words) over one source of the size, run to its end: the file written,
    // none when the job did not complete.
    // A caller may add to the options the command line made (what it has no word for), and
    // name the output's extension (the source's when empty).
    std::optional<std::filesystem::path> transcodeByCommandLine(const std::filesystem::path& source, std::vector<std::string> words,
                                                                double width, double height,
                                                                const std::function<void(AVCMediaConversionOptions&)>& amend = {},
                                                                const std::string& extension = {}, bool readWithFFmpeg = false) {
        std::filesystem::remove_all(work_);
        std::filesystem::create_directories(work_);
        words.insert(words.begin(),
                     {"framewell", "-output_file", (work_ / ("out" + (extension.empty() ? source.extension().string() : extension))).string()});
        const MetadataDictionary described{{keys::kHDFMediaMetadataDimensions, MetadataValue::size(width, height)}};
        const auto options = QAVTranscodeArguments::transcodeArguments(words).mediaConversionArgumentsWithKnownSourceMetadata(described);
        if (!options) return std::nullopt;
        if (amend) amend(*options);
        auto transcoder = job({{readWithFFmpeg ? ffmpegSource(source) : conversion_fixtures::sourceOfFile(source)}}, options);
        RunRecord record;
        run(transcoder, record);
        if (record.completions != std::vector<std::int64_t>{QAVTranscoder::kTranscodeStatusComplete}) return std::nullopt;
        return transcoder->transcodedFile();
    }

    // The command line's platform essence traded for FFmpeg's of the codec, with the same
    // size and bit rate: the job then writes through the FFmpeg writer and its pump.
    static void useFFmpegEssence(AVCMediaConversionOptions& options, AVCodecID codec) {
        const auto given =
            std::dynamic_pointer_cast<avm::AVMFoundationVideoMediaEssence>(options.videoConversionOptions()->outputEssence());
        ASSERT_TRUE(given);
        auto essence = ffm::FFMVideoMediaEssence::mediaEssence();
        essence->setCodecId(codec);
        essence->setDimensions(given->dimensions());
        essence->setBitRate(given->bitRate());
        options.videoConversionOptions()->setOutputEssence(essence);
    }

    std::filesystem::path work_;
};

TEST_F(QAVTranscoderExecutionTest, FFmpegOutputWritesEveryFrameWithRisingProgress) {
    struct Case {
        const char* source;
        bool withAudio;
        bool readWithFFmpeg;  // else the platform layer describes the source
    };
    for (const Case& c : {Case{"thirty.mov", false, true}, Case{"thirty-sound.mov", true, true}, Case{"thirty-sound.mov", true, false}}) {
        SCOPED_TRACE(std::string(c.source) + (c.readWithFFmpeg ? " read by FFmpeg" : " read by the platform layer"));
        std::filesystem::remove_all(work_);
        std::filesystem::create_directories(work_);
        auto source = c.readWithFFmpeg ? ffmpegSource(file(c.source)) : conversion_fixtures::sourceOfFile(file(c.source));
        auto transcoder = job({{source}}, proresOptions(c.withAudio));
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
        for (const auto& audio : (*probe)["streams"]) {
            if (audio.value("codec_type", "") != "audio") continue;
            EXPECT_EQ(audio.value("codec_name", std::string()), "pcm_s16le");
            EXPECT_EQ(audio.value("sample_rate", std::string()), "48000");
            EXPECT_EQ(audio.value("channels", 0), 2);
            EXPECT_NEAR(std::stod(audio.value("duration", std::string("0"))), 1.2, 0.05);
        }
    }
}

TEST_F(QAVTranscoderExecutionTest, LongerSoundGetsThePictureFilledOutToItsEnd) {
    // 1.2 s of pictures under 3.6 s of sound: the video input is asked for the 2.4 s
    // difference rounded to 2 s and told the 3.6 s total; it fills with the last picture
    // to the total, 60 frames at 25 a second, not to the whole seconds.
    testmedia::QuickTimeOptions movie;
    movie.codec = testmedia::QuickTimeVideoCodec::MJPEG;
    movie.video.width = 64;
    movie.video.height = 36;
    movie.video.frameCount = 30;
    movie.audio = {testmedia::AudioOptions{48000, 2, 16, std::int64_t{3 * 48000 + 28800}}};
    ASSERT_TRUE(testmedia::writeQuickTimeMovie(work_ / "long-sound.mov", movie).ok());
    auto transcoder = job({{ffmpegSource(work_ / "long-sound.mov")}}, proresOptions(true));
    RunRecord record;
    run(transcoder, record);
    ASSERT_EQ(record.completions, std::vector<std::int64_t>{QAVTranscoder::kTranscodeStatusComplete});
    ASSERT_TRUE(transcoder->transcodedFile());
    const auto stream = countedVideoStream(*transcoder->transcodedFile());
    EXPECT_EQ(stream.value("nb_read_frames", std::string()), "90");
}

TEST_F(QAVTranscoderExecutionTest, TwoGroupsFollowEachOtherAndATrimRangeCutsTheFirst) {
    struct Case {
        std::uint64_t inTime, duration;
        const char* frames;
    };
    // The first group trimmed (the second counts whole); a range reaching past the end is
    // cut at the end; one starting beyond the end trims nothing.
    for (const Case& c : {Case{10, 10, "40"}, Case{20, 25, "40"}, Case{40, 5, "60"}}) {
        SCOPED_TRACE(c.inTime);
        std::filesystem::remove_all(work_);
        std::filesystem::create_directories(work_);
        auto options = proresOptions(false);
        avm::AVMOptions range{{"inTime", c.inTime}, {"duration", c.duration}, {"scale", std::int64_t{25}}};
        options->otherConversionOptions()->set(keys::kAVMPlaybackTimeRangeOrderedDictionariesKey, avm::AVMOptionList{range});
        auto transcoder = job({{ffmpegSource(file("thirty.mov"))}, {ffmpegSource(file("thirty.mov"))}}, options);
        RunRecord record;
        run(transcoder, record);
        ASSERT_EQ(record.completions, std::vector<std::int64_t>{QAVTranscoder::kTranscodeStatusComplete});
        ASSERT_TRUE(transcoder->transcodedFile());
        const auto stream = countedVideoStream(*transcoder->transcodedFile());
        ASSERT_FALSE(stream.is_null());
        EXPECT_EQ(stream.value("nb_read_frames", std::string()), c.frames);
    }
}

TEST_F(QAVTranscoderExecutionTest, CancelledJobEndsWithStatusThreeAndLeavesNoFile) {
    // Cancelled from the first progress report (on the pump's thread), or before the run.
    for (const bool beforeTheRun : {false, true}) {
        SCOPED_TRACE(beforeTheRun);
        std::filesystem::remove_all(work_);
        std::filesystem::create_directories(work_);
        auto transcoder = job({{ffmpegSource(file("thirty.mov"))}}, proresOptions(false));
        if (beforeTheRun) transcoder->cancelTranscode();
        RunRecord record;
        run(transcoder, record, !beforeTheRun);
        EXPECT_EQ(record.completions, std::vector<std::int64_t>{QAVTranscoder::kTranscodeStatusCancelled});
        EXPECT_EQ(record.completionThreads.front(), std::this_thread::get_id());
        EXPECT_TRUE(transcoder->receivedCancelInstruction());
        // No fraction 1.0 is reported and no unfinished file lies where the output would be.
        for (const auto& [fraction, status] : record.updates) EXPECT_EQ(status, QAVTranscoder::kTranscodeStatusProcessing);
        if (beforeTheRun) {
            EXPECT_TRUE(record.updates.empty());
        }
        EXPECT_TRUE(outputs().empty());
        EXPECT_FALSE(transcoder->transcodedFile());
    }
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

// The FFmpeg pump over two FFmpeg readers whose first fails after its fifth picture: the
// last progress call carries that reader's error and the second reader is never read.
TEST_F(QAVTranscoderExecutionTest, AReaderThatFailsMidwayEndsTheFFmpegPumpWithItsError) {
    auto transcoder = job({}, proresOptions(false));
    const QAVTranscoder::WriterPtr writer = ffm::FFMMediaURLWriter::mediaWriterWithURL(work_ / "pump.mov", {});
    ASSERT_TRUE(writer);
    auto prores = ffm::FFMVideoMediaEssence::mediaEssence();
    prores->setCodecId(AV_CODEC_ID_PRORES);
    prores->setDimensions({64, 36});
    prores->setPixelFormat(AV_PIX_FMT_YUV422P10LE);
    prores->setFrameRate(avm::AVMFramesPerSecondsMake(25, 1));
    transcoder->conversionOptions()->videoConversionOptions()->setOutputEssence(prores);
    auto inputs = writer->unattachedWriterInputsForMediaType(avm::kAVMMediaTypeVideo, {{keys::kAVMOutputEssenceKey, prores}});
    ASSERT_EQ(inputs.size(), 1u);
    ASSERT_TRUE(writer->addInput(inputs.front()));
    const auto readerOf = [](const std::filesystem::path& path) -> QAVTranscoder::ReaderPtr {
        auto reader = ffm::FFMMediaURLReader::mediaFileReaderWithMediaVolumeAtURL(path);
        if (reader)
            for (const auto& output : reader->unattachedReaderOutputForMediaType(avm::kAVMMediaTypeVideo, {}))
                reader->addOutput(output);
        return reader;
    };
    auto first = readerOf(file("thirty.mov"));
    auto second = readerOf(file("thirty.mov"));
    ASSERT_TRUE(first && second);
    ASSERT_TRUE(writer->beginWritingMedia());
    std::vector<QAVTranscoder::ReaderPtr> videoReaders{first, second}, audioReaders;
    std::vector<std::string> errors;
    int fractions = 0;
    transcoder->executeFFmpegOutputConversionForOrderedVideoReaders(
        videoReaders, audioReaders, inputs.front(), nullptr, {},
        [&](const std::optional<outside::foundation::Error>& error, double) {
            if (error) errors.push_back(error->description);
            else if (++fractions == 5) first->setError(outside::foundation::Error::make("test", 1, "the card went away"));
        });
    writer->cancelWriting();
    EXPECT_EQ(errors, std::vector<std::string>{"the card went away"});
    EXPECT_LT(fractions, 30);
    EXPECT_EQ(second->status(), avm::AVMMediaReaderStatus::unknown);
}

// An output name that is taken is refused before anything is written, and what is
// there stays as it was: someone else's file without leave to replace it, and the input
// itself, also when the name is a link to it and replacing is allowed (the converted file
// would take the input's place for whoever follows the link).
TEST_F(QAVTranscoderExecutionTest, AnOutputNameThatIsTakenOrLeadsToTheInputIsRefusedAndLeftAsItWas) {
    const auto contents = [](const std::filesystem::path& path) {
        std::ifstream in(path, std::ios::binary);
        return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    };
    struct Row {
        const char* label;
        bool overwrite;
        bool linkToInput;
        const char* reason;
    };
    for (const Row& row : {Row{"an existing file without leave", false, false, "exists; choose another name"},
                           Row{"the output is a link to the input", true, true, "is the input"},
                           Row{"the output is a link to the input, without leave", false, true, "is the input"}}) {
        SCOPED_TRACE(row.label);
        std::filesystem::remove_all(work_);
        std::filesystem::create_directories(work_);
        const auto input = work_ / "input.mov";
        std::filesystem::copy_file(file("thirty.mov"), input);
        const std::string source = contents(input);
        const auto taken = work_ / "taken.mov";
        if (row.linkToInput) {
            std::filesystem::create_symlink(input, taken);
        } else {
            std::ofstream(taken) << "someone else's file";
        }
        const std::string before = contents(taken);
        auto options = proresOptions(false);
        options->setExplicitOutputFile(taken.string());
        options->setOverwriteExistingOutputFiles(row.overwrite);
        auto transcoder = job({{ffmpegSource(input)}}, options);
        RunRecord record;
        run(transcoder, record);
        EXPECT_EQ(record.completions, std::vector<std::int64_t>{QAVTranscoder::kTranscodeStatusError});
        EXPECT_NE(transcoder->failureReason().value_or("").find(row.reason), std::string::npos)
            << transcoder->failureReason().value_or("no reason");
        EXPECT_TRUE(contents(input) == source) << "the input was changed";
        EXPECT_TRUE(contents(taken) == before) << "what the output name holds was changed";
        EXPECT_EQ(std::filesystem::is_symlink(taken), row.linkToInput);
        std::vector<std::string> left;
        for (const auto& entry : std::filesystem::directory_iterator(work_)) left.push_back(entry.path().filename().string());
        std::sort(left.begin(), left.end());
        EXPECT_EQ(left, (std::vector<std::string>{"input.mov", "taken.mov"})) << "a refused output leaves no file";
    }
}

TEST_F(QAVTranscoderExecutionTest, MxfOutputTakesTheTimecodeTrackStartUnlessItIsTheDefault) {
    struct Case {
        avm::AVMBCDTimecode start;
        const char* written;
    };
    for (const Case& c : {Case{avm::AVMTimeCode::bcdTimecodeFromHours(1, 0, 0, 0), "01:00:00:00"},
                          Case{avm::kDefaultStartBCDTimecode, "00:00:00:00"}}) {
        SCOPED_TRACE(c.written);
        std::filesystem::remove_all(work_);
        std::filesystem::create_directories(work_);
        auto options = proresOptions(false);
        auto mpeg2 = ffm::FFMVideoMediaEssence::mediaEssence();
        mpeg2->setCodecId(AV_CODEC_ID_MPEG2VIDEO);
        options->videoConversionOptions()->setOutputEssence(mpeg2);
        options->otherConversionOptions()->set(keys::kAVMPreferredExtensionKey, "mxf");
        auto overlays = AVCVideoOverlayOptions::videoOverlayOptionsWithImageFileOverlay(
            nullptr, nullptr, nullptr, AVCTimecodeTrackOverlay::timecodeTrackOverlayWithBCDStartTimecode(c.start, 0));
        options->videoConversionOptions()->setOverlayOptions(overlays);
        auto transcoder = job({{ffmpegSource(file("thirty.mov"))}}, options);
        RunRecord record;
        run(transcoder, record);
        ASSERT_EQ(record.completions, std::vector<std::int64_t>{QAVTranscoder::kTranscodeStatusComplete});
        ASSERT_TRUE(transcoder->transcodedFile());
        EXPECT_EQ(std::filesystem::path(*transcoder->transcodedFile()).extension(), ".mxf");
        auto probe = conversion_tests::ffprobe(*transcoder->transcodedFile());
        ASSERT_TRUE(probe);
        EXPECT_EQ((*probe)["format"]["tags"].value("timecode", std::string()), c.written);
        EXPECT_EQ(countedVideoStream(*transcoder->transcodedFile()).value("nb_read_frames", std::string()), "30");
    }
}

TEST_F(QAVTranscoderExecutionTest, SoundOfItsOwnFileIsMergedUnderThePictures) {
    // A silent movie and a sound file in one group: the sound is merged into one file of
    // the processing folder and written as the output's sound.
    testmedia::WavOptions wav;
    wav.audio = testmedia::AudioOptions{48000, 2, 16, std::int64_t{57600}};
    ASSERT_TRUE(testmedia::writeWaveFile(work_ / "take.wav", wav).ok());
    auto transcoder = job({{ffmpegSource(file("thirty.mov")), conversion_fixtures::sourceOfFile(work_ / "take.wav")}},
                          proresOptions(true));
    RunRecord record;
    run(transcoder, record);
    ASSERT_EQ(record.completions, std::vector<std::int64_t>{QAVTranscoder::kTranscodeStatusComplete});
    ASSERT_TRUE(transcoder->transcodedFile());
    auto probe = conversion_tests::ffprobe(*transcoder->transcodedFile());
    ASSERT_TRUE(probe);
    EXPECT_EQ(conversion_tests::ffprobeStreamCount(*probe, "video"), 1);
    EXPECT_EQ(conversion_tests::ffprobeStreamCount(*probe, "audio"), 1);
    bool mergeFileMade = false;
    for (const auto& entry : std::filesystem::directory_iterator(work_)) {
        const auto name = entry.path().filename().string();
        if (name.rfind("audio-", 0) == 0 && entry.path().extension() == ".mov") mergeFileMade = true;
    }
    EXPECT_TRUE(mergeFileMade);
    for (const auto& audio : (*probe)["streams"]) {
        if (audio.value("codec_type", "") == "audio") {
            EXPECT_NEAR(std::stod(audio.value("duration", std::string("0"))), 1.2, 0.05);
        }
    }
}

TEST_F(QAVTranscoderExecutionTest, PlatformReadersAndPlatformOutputBothWriteEveryFrame) {
    struct Case {
        const char* name;
        bool platformOutput;
    };
    // Two groups read by the platform reader (5 frames each, 80 by 48): into an FFmpeg
    // ProRes output through the FFmpeg pump, and into a platform ProRes output through
    // the platform pump.
    for (const Case& c : {Case{"FFmpeg output", false}, Case{"platform output", true}}) {
        SCOPED_TRACE(c.name);
        std::filesystem::remove_all(work_);
        std::filesystem::create_directories(work_);
        auto options = proresOptions(false);
        if (c.platformOutput) {
            auto platform = avm::AVMFoundationVideoMediaEssence::mediaEssence();
            platform->setVideoCodec("apcn");
            options->videoConversionOptions()->setOutputEssence(platform);
        }
        auto transcoder = job({{conversion_fixtures::sourceOfFile(file("prores.mov"))},
                               {conversion_fixtures::sourceOfFile(file("prores.mov"))}},
                              options);
        RunRecord record;
        run(transcoder, record);
        ASSERT_EQ(record.completions, std::vector<std::int64_t>{QAVTranscoder::kTranscodeStatusComplete});
        // The second reader's fractions continue from the first one's share.
        double highest = 0.0;
        for (std::size_t i = 0; i + 1 < record.updates.size(); ++i) highest = std::max(highest, record.updates[i].first);
        EXPECT_GT(highest, 0.7);
        ASSERT_TRUE(transcoder->transcodedFile());
        const auto stream = countedVideoStream(*transcoder->transcodedFile());
        ASSERT_FALSE(stream.is_null());
        EXPECT_EQ(stream.value("codec_name", std::string()), "prores");
        EXPECT_EQ(stream.value("width", 0), 80);
        EXPECT_EQ(stream.value("height", 0), 48);
        EXPECT_EQ(stream.value("nb_read_frames", std::string()), "10");
    }
}

// Each ProRes word of the command line writes its own kind: tag and profile as ffprobe reads them.
TEST_F(QAVTranscoderExecutionTest, EachProResWordOfTheCommandLineWritesItsOwnKind) {
    const std::pair<const char*, const char*> words[] = {{"prores422proxy", "apco"}, {"prores422lt", "apcs"},
                                                         {"prores422", "apcn"},      {"prores422hq", "apch"},
                                                         {"prores4444", "ap4h"},     {"prores4444xq", "ap4x"}};
    for (const auto& [word, tag] : words) {
        SCOPED_TRACE(word);
        const auto output = transcodeByCommandLine(file("prores.mov"), {"-video_format", word, "-audio_none"}, 80, 48);
        ASSERT_TRUE(output);
        const auto probed = prores_kinds::probedKind(*output);
        const auto kind = std::find_if(std::begin(prores_kinds::kKinds), std::end(prores_kinds::kKinds),
                                       [tag = tag](const prores_kinds::Kind& k) { return std::string(k.tag) == tag; });
        ASSERT_NE(kind, std::end(prores_kinds::kKinds));
        EXPECT_EQ(probed.tag, tag);
        EXPECT_EQ(probed.profile, kind->profile);
        EXPECT_EQ(probed.frames, 5);
    }
}

// The luma of the first picture of a file as ffmpeg decodes it, in 10-bit code values (a
// 12-bit ProRes 4444 decode is rounded to 10 bits); empty when it cannot be decoded.
std::vector<int> decodedTenBitLuma(const std::filesystem::path& file, int width, int height) {
    const auto probed = conversion_tests::runProgram({"ffprobe", "-v", "error", "-select_streams", "v:0", "-show_entries",
                                                      "stream=pix_fmt", "-of", "csv=p=0", "file:" + file.string()});
    const auto raw = conversion_tests::runProgram(
        {"ffmpeg", "-v", "error", "-nostdin", "-i", "file:" + file.string(), "-frames:v", "1", "-f", "rawvideo", "-"});
    if (!probed || !raw) return {};
    const std::string format(probed->begin(), probed->end());
    const int depth = format.find("p12") != std::string::npos ? 12 : format.find("p10") != std::string::npos ? 10 : 0;
    const auto samples = static_cast<std::size_t>(width) * static_cast<std::size_t>(height);
    if (depth == 0 || raw->size() < samples * 2) return {};
    std::vector<int> luma(samples);
    for (std::size_t i = 0; i < samples; ++i) {
        const int value = (*raw)[2 * i] | ((*raw)[2 * i + 1] << 8);
        luma[i] = depth == 12 ? (value + 2) >> 2 : value;
    }
    return luma;
}

// A 10-bit ProRes 422 HQ source keeps its 10 bits through each ProRes kind of the command
// line: its luma rises one code value a pixel, so an 8-bit step on the way would make runs
// of four equal neighbours and miss the ramp by 1.5 on average. The source itself is the
// first row, the check of the oracle.
TEST_F(QAVTranscoderExecutionTest, EachProResKindKeepsTheTenBitsOfATenBitSource) {
    constexpr int kWidth = 256, kHeight = 32;
    testmedia::QuickTimeOptions ramp;
    ramp.proresProfile = "hq";
    ramp.video.width = kWidth;
    ramp.video.height = kHeight;
    ramp.video.frameCount = 3;
    ramp.video.lumaRamp = true;
    ramp.audio = {};
    const auto source = folder_->path() / "luma-ramp-hq.mov";
    ASSERT_TRUE(testmedia::writeQuickTimeMovie(source, ramp).ok());
    for (const char* word : {"", "prores422proxy", "prores422lt", "prores422", "prores422hq", "prores4444", "prores4444xq"}) {
        SCOPED_TRACE(*word ? word : "the source");
        std::optional<std::filesystem::path> output = source;
        if (*word) output = transcodeByCommandLine(source, {"-video_format", word, "-audio_none"}, kWidth, kHeight);
        ASSERT_TRUE(output);
        const auto luma = decodedTenBitLuma(*output, kWidth, kHeight);
        ASSERT_EQ(luma.size(), static_cast<std::size_t>(kWidth * kHeight));
        double error = 0;
        int steps = 0;
        for (int y = 0; y < kHeight; ++y) {
            for (int x = 0; x < kWidth; ++x) {
                const int value = luma[static_cast<std::size_t>(y * kWidth + x)];
                error += std::abs(value - (64 + x));
                if (x > 0 && value != luma[static_cast<std::size_t>(y * kWidth + x - 1)]) ++steps;
            }
        }
        EXPECT_LT(error / (kWidth * kHeight), 0.75);
        // Neighbours that differ, of those the source makes differ: about a quarter after 8 bits.
        EXPECT_GT(static_cast<double>(steps) / ((kWidth - 1) * kHeight), 0.8);
    }
}

// The FFmpeg pump writes the ProRes kind its FFmpeg essence names by profile (0 Proxy to
// 5 4444 XQ): each kind's own tag and profile as ffprobe reads them, every frame written.
TEST_F(QAVTranscoderExecutionTest, EachProResProfileOfAnFFmpegEssenceWritesItsOwnKind) {
    for (int profile = 0; profile < 6; ++profile) {
        const prores_kinds::Kind& kind = prores_kinds::kKinds[profile];
        SCOPED_TRACE(kind.tag);
        std::filesystem::remove_all(work_);
        std::filesystem::create_directories(work_);
        auto options = proresOptions(false);
        auto essence = std::dynamic_pointer_cast<ffm::FFMVideoMediaEssence>(options->videoConversionOptions()->outputEssence());
        ASSERT_TRUE(essence);
        essence->setProfile(profile);
        auto transcoder = job({{ffmpegSource(file("thirty.mov"))}}, options);
        RunRecord record;
        run(transcoder, record);
        ASSERT_EQ(record.completions, std::vector<std::int64_t>{QAVTranscoder::kTranscodeStatusComplete});
        ASSERT_TRUE(transcoder->transcodedFile());
        const auto probed = prores_kinds::probedKind(*transcoder->transcodedFile());
        EXPECT_EQ(probed.codec, "prores");
        EXPECT_EQ(probed.tag, kind.tag);
        EXPECT_EQ(probed.profile, kind.profile);
        EXPECT_EQ(probed.frames, 30);
    }
}

// A source at any common rate keeps its rate, its frames, its stereo 48 kHz sound's length
// and its start timecode through the command-line transcode.
TEST_F(QAVTranscoderExecutionTest, EachSourceRateIsKeptWithItsFramesSoundAndStartTimecode) {
    for (const auto& rate : rate_cases::kRates) {
        SCOPED_TRACE(rate.text);
        const auto source = folder_->path() / ("rate-" + std::to_string(rate.num) + "-" + std::to_string(rate.den) + ".mov");
        ASSERT_TRUE(rate_cases::writeSource(source, rate));
        const auto output = transcodeByCommandLine(source,
                                                   {"-video_format", "prores422", "-audio_format", "lpcm", "-audio_channel_layout",
                                                    "stereo", "-audio_sample_rate", "48000"},
                                                   64, 36);
        ASSERT_TRUE(output);
        rate_cases::expectTimingOfSource(*output, rate);
        // No timecode word: the source's start, on a timecode track.
        rate_cases::expectStartTimecodeOfSource(*output, rate);
    }
}

// The FFmpeg writer's road of the command line (DNxHD in a QuickTime file, written by the
// FFmpeg pump) keeps each source rate with its frames, its sound's length and its start
// timecode on a timecode track, drop frame kept; BT.709 asked for in the options is the
// file's colour description.
TEST_F(QAVTranscoderExecutionTest, EachSourceRateKeepsItsFramesSoundTimecodeAndColourThroughTheFFmpegPump) {
    for (const auto& rate : rate_cases::kRates) {
        SCOPED_TRACE(rate.text);
        const auto source = folder_->path() / ("rate-" + std::to_string(rate.num) + "-" + std::to_string(rate.den) + ".mov");
        if (!std::filesystem::exists(source)) {
            ASSERT_TRUE(rate_cases::writeSource(source, rate));
        }
        const auto output = transcodeByCommandLine(source,
                                                   {"-video_format", "dnxhd", "-dimensions", "1920x1080", "-audio_format", "lpcm",
                                                    "-audio_channel_layout", "stereo", "-audio_sample_rate", "48000",
                                                    "-audio_bits_per_channel", "16"},
                                                   64, 36, [](AVCMediaConversionOptions& options) {
                                                       options.videoConversionOptions()->setColorPrimariesDictionary(avm::AVMOptions{
                                                           {"AVVideoColorPrimariesKey", "ITU_R_709_2"},
                                                           {"AVVideoTransferFunctionKey", "ITU_R_709_2"},
                                                           {"AVVideoYCbCrMatrixKey", "ITU_R_709_2"}});
                                                   });
        ASSERT_TRUE(output);
        rate_cases::expectTimingOfSource(*output, rate);
        rate_cases::expectStartTimecodeOfSource(*output, rate);
        const auto colour = testsupport::ffprobeJson(*output, {"-select_streams", "v:0", "-show_streams"});
        ASSERT_TRUE(colour && !(*colour)["streams"].empty());
        const auto& stream = (*colour)["streams"][0];
        EXPECT_EQ(stream.value("color_primaries", ""), "bt709");
        EXPECT_EQ(stream.value("color_transfer", ""), "bt709");
        EXPECT_EQ(stream.value("color_space", ""), "bt709");
    }
}

// Each sound format on the FFmpeg writer's road (DNxHD pictures) ends within a frame of the
// pictures and keeps every sample of the source's sound: the last encoder frame of AAC and
// Apple Lossless was filled out with silence to a whole frame and kept whole, so the sound
// ran up to a frame of the encoder (4096 samples) past the pictures; and the edit of primed
// AAC, counted in thousandths of a second, cut the last samples short.
TEST_F(QAVTranscoderExecutionTest, EachSoundFormatOfTheFFmpegWriterEndsWithThePictures) {
    // 23.976 fps: the source's 46046 samples fill no whole number of any encoder's frames.
    const rate_cases::Rate& rate = rate_cases::kRates[0];
    const auto source = folder_->path() / "rate-24000-1001.mov";
    if (!std::filesystem::exists(source)) {
        ASSERT_TRUE(rate_cases::writeSource(source, rate));
    }
    const std::int64_t frameSamples = std::int64_t{48000} * rate.den / rate.num;
    const std::int64_t sourceSamples = std::int64_t{48000} * rate_cases::frameCountOf(rate) * rate.den / rate.num;
    struct Row {
        const char* format;
        const char* codec;
    };
    for (const Row& row : {Row{"aac", "aac"}, Row{"apple_lossless", "alac"}, Row{"lpcm", "pcm_s16le"}}) {
        SCOPED_TRACE(row.format);
        const auto output = transcodeByCommandLine(source,
                                                   {"-video_format", "dnxhd", "-dimensions", "1920x1080", "-audio_format", row.format,
                                                    "-audio_channel_layout", "stereo", "-audio_sample_rate", "48000",
                                                    "-audio_bits_per_channel", "16"},
                                                   64, 36);
        ASSERT_TRUE(output);
        rate_cases::expectTimingOfSource(*output, rate);
        const auto probed = testsupport::ffprobeJson(*output, {"-select_streams", "a:0", "-show_streams", "-show_frames"});
        ASSERT_TRUE(probed && !(*probed)["streams"].empty());
        const auto& stream = (*probed)["streams"][0];
        EXPECT_EQ(stream.value("codec_name", ""), row.codec);
        EXPECT_EQ(stream.value("sample_rate", ""), "48000");
        EXPECT_EQ(stream.value("channels", 0), 2);
        // The stream lasts the source's samples exactly, in the sound's own rate: the edit of
        // primed AAC lost up to a millisecond when counted in thousandths.
        EXPECT_EQ(stream.value("time_base", ""), "1/48000");
        EXPECT_EQ(stream.value("duration_ts", std::int64_t{0}), sourceSamples);
        // The samples a player decodes: the source's, no fewer, and no more than a frame's worth.
        std::int64_t decoded = 0;
        for (const auto& frame : (*probed)["frames"]) decoded += frame.value("nb_samples", 0);
        EXPECT_GE(decoded, sourceSamples);
        EXPECT_LE(decoded, sourceSamples + frameSamples);
    }
}

// An asked rate lower than the source's (50 to 25, 59.94 to 29.97, 25 to 12.5) through the command
// line, the source read by FFmpeg and by the platform reader, on the platform writer's road
// and the FFmpeg writer's: the output has the asked rate, the pictures that fall in the
// source's second, and sound as long as its pictures.
TEST_F(QAVTranscoderExecutionTest, AReducedRateHasTheAskedRateAndTheSourcesLength) {
    struct Case {
        rate_cases::Rate source;
        const char* asked;
        const char* rate;  // as ffprobe prints it
        int frames;
    };
    const Case cases[] = {{rate_cases::kRates[4], "25", "25/1", 25},
                          {rate_cases::kRates[5], "29.97", "30000/1001", 30},
                          {rate_cases::kRates[2], "12.5", "25/2", 12}};
    const std::pair<const char*, std::vector<std::string>> roads[] = {
        {"platform", {"-video_format", "prores422"}}, {"FFmpeg", {"-video_format", "dnxhd", "-dimensions", "1920x1080"}}};
    for (const Case& c : cases) {
        // A second of pictures (the source's rate rounded up) under a second of sound.
        testmedia::QuickTimeOptions movie;
        movie.video.width = 64;
        movie.video.height = 36;
        movie.video.frameRate = {c.source.num, c.source.den};
        movie.video.frameCount = c.frames * 2;
        movie.audio = {testmedia::AudioOptions{48000, 2, 16}};
        const auto source = folder_->path() / ("reduced-" + std::to_string(c.source.num) + ".mov");
        ASSERT_TRUE(testmedia::writeQuickTimeMovie(source, movie).ok());
        for (const bool readWithFFmpeg : {true, false}) {
            for (const auto& [road, format] : roads) {
                SCOPED_TRACE(std::string(readWithFFmpeg ? "read by FFmpeg" : "read by the platform") + ", " + road +
                             " writer: " + c.source.text + " to " + c.asked);
                std::vector<std::string> words = format;
                words.insert(words.end(), {"-video_frame_rate", c.asked, "-audio_format", "lpcm", "-audio_channel_layout",
                                           "stereo", "-audio_sample_rate", "48000", "-audio_bits_per_channel", "16"});
                const auto output = transcodeByCommandLine(source, words, 64, 36, {}, {}, readWithFFmpeg);
                ASSERT_TRUE(output);
                const auto timing = rate_cases::timingOf(*output);
                EXPECT_EQ(timing.rate, c.rate);
                EXPECT_EQ(timing.frames, c.frames);
                const double frame = 1.0 / std::stod(c.asked);
                EXPECT_NEAR(timing.pictureSeconds, c.frames * double(c.source.den) * 2 / c.source.num, frame / 2);
                EXPECT_NEAR(timing.soundSeconds, timing.pictureSeconds, frame);
                EXPECT_EQ(timing.soundRate, "48000");
                EXPECT_EQ(timing.soundChannels, 2);
            }
        }
    }
}

// Sound the command line asks at another rate (48 to 44.1 kHz and back) keeps the source's
// length to a sample on every road: read by FFmpeg and by the platform, written by the
// platform writer and the FFmpeg writer. The resampler holds back its last samples (its
// filter's delay) until it is drained; undrained, the platform writer's sound came out
// 17 samples short of the pictures at 44.1 kHz.
TEST_F(QAVTranscoderExecutionTest, ResampledSoundKeepsTheSourcesLengthOnEveryRoad) {
    // The samples a player decodes from the first sound stream (ffprobe).
    const auto decodedSamples = [](const std::filesystem::path& path) -> std::int64_t {
        const auto probed = testsupport::ffprobeJson(path, {"-select_streams", "a:0", "-show_frames"});
        if (!probed || !probed->contains("frames")) return -1;
        std::int64_t samples = 0;
        for (const auto& frame : (*probed)["frames"]) samples += frame.value("nb_samples", 0);
        return samples;
    };
    struct Case {
        int sourceRate;
        std::int64_t sourceSamples;  // a little under the pictures' 0.96 s, on no round number
        const char* asked;
    };
    const std::pair<const char*, std::vector<std::string>> roads[] = {
        {"platform", {"-video_format", "prores422"}}, {"FFmpeg", {"-video_format", "dnxhd", "-dimensions", "1920x1080"}}};
    for (const Case& c : {Case{48000, 46003, "44100"}, Case{44100, 42259, "48000"}}) {
        testmedia::QuickTimeOptions movie;
        movie.video.width = 64;
        movie.video.height = 36;
        movie.video.frameCount = 24;
        movie.audio = {testmedia::AudioOptions{c.sourceRate, 2, 16, c.sourceSamples}};
        const auto source = folder_->path() / ("resampled-" + std::to_string(c.sourceRate) + ".mov");
        ASSERT_TRUE(testmedia::writeQuickTimeMovie(source, movie).ok());
        ASSERT_EQ(decodedSamples(source), c.sourceSamples);
        const std::int64_t rate = std::stoll(c.asked);
        const double expected = double(c.sourceSamples) * double(rate) / c.sourceRate;
        for (const bool readWithFFmpeg : {true, false}) {
            for (const auto& [road, format] : roads) {
                SCOPED_TRACE(std::string(readWithFFmpeg ? "read by FFmpeg" : "read by the platform") + ", " + road + " writer: " +
                             std::to_string(c.sourceRate) + " to " + c.asked);
                std::vector<std::string> words = format;
                words.insert(words.end(), {"-audio_format", "lpcm", "-audio_channel_layout", "stereo", "-audio_sample_rate",
                                           c.asked, "-audio_bits_per_channel", "16"});
                const auto output = transcodeByCommandLine(source, words, 64, 36, {}, {}, readWithFFmpeg);
                ASSERT_TRUE(output);
                const auto timing = rate_cases::timingOf(*output);
                EXPECT_EQ(timing.soundRate, c.asked);
                EXPECT_EQ(timing.soundChannels, 2);
                EXPECT_NEAR(double(decodedSamples(*output)), expected, 1.0);
            }
        }
    }
}

// The timecode words of the command line decide the output's start timecode, on the
// platform writer's road and on the FFmpeg writer's: the source's own start unless told
// otherwise (or with -tc_match_source, which wins over the later words), none with
// tc_none, a given start with -tc_custom, the time of day the source was made with
// -tc_creation_date.
TEST_F(QAVTranscoderExecutionTest, TheTimecodeWordsOfTheCommandLineDecideTheStartTimecode) {
    struct Case {
        const char* name;
        std::vector<std::string> words;
        const char* expected;  // empty: no timecode track; "now": the time the source was made
    };
    const rate_cases::Rate& ntsc = rate_cases::kRates[3];  // 29.97 drop frame
    const std::vector<Case> cases = {
        {"no word", {}, "14:02:33;08"},
        {"match the source", {"-tc_custom", "01:00:00:00", "-tc_match_source"}, "14:02:33;08"},
        {"none", {"tc_none"}, ""},
        {"custom drop frame", {"-tc_custom", "10:00:00;02"}, "10:00:00;02"},
        {"custom", {"-tc_custom", "01:02:03:04"}, "01:02:03:04"},
        {"creation date", {"-tc_creation_date"}, "now"},
    };
    const std::pair<const char*, const char*> roads[] = {{"platform", "prores422"}, {"FFmpeg", "dnxhd"}};
    for (const auto& [road, format] : roads) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(road) + ": " + c.name);
            // Made afresh, so its creation is now.
            const auto source = folder_->path() / "timecode-words.mov";
            std::filesystem::remove(source);
            ASSERT_TRUE(rate_cases::writeSource(source, ntsc, false));
            const auto made = std::time(nullptr);
            std::vector<std::string> words{"-video_format", format, "-audio_none"};
            if (std::string(format) == "dnxhd") words.insert(words.end(), {"-dimensions", "1920x1080"});
            words.insert(words.end(), c.words.begin(), c.words.end());
            const auto output = transcodeByCommandLine(source, words, 64, 36);
            ASSERT_TRUE(output);
            const std::string written = rate_cases::timingOf(*output).timecode;
            if (std::string(c.expected) != "now") {
                EXPECT_EQ(written, c.expected);
                continue;
            }
            // Whole seconds of the local time of day, no frames.
            ASSERT_EQ(written.size(), 11u);
            EXPECT_EQ(written.substr(9), "00");
            std::tm local{};
            ASSERT_TRUE(localtime_r(&made, &local));
            const long expected = local.tm_hour * 3600L + local.tm_min * 60L + local.tm_sec;
            const long got = std::stol(written.substr(0, 2)) * 3600L + std::stol(written.substr(3, 2)) * 60L + std::stol(written.substr(6, 2));
            const long apart = std::labs(expected - got);
            EXPECT_LE(std::min(apart, 86400L - apart), 5L) << written;
        }
    }
}

// Through the FFmpeg pump a start is written only as the label it is at the output's rate:
// a frames field past a 25 fps count is no timecode at all, not a later one.
TEST_F(QAVTranscoderExecutionTest, AStartTheOutputsRateCannotCountGetsNoTimecodeTrack) {
    struct Case {
        const char* start;
        const char* expected;  // empty: no timecode track
    };
    const rate_cases::Rate& pal = rate_cases::kRates[2];  // 25 fps
    const auto source = folder_->path() / "timecode-25.mov";
    ASSERT_TRUE(rate_cases::writeSource(source, pal, false));
    // A drop-frame label (a 29.97 source's) on the timecode track asked for.
    for (const Case& c : {Case{"14:02:33;27", ""}, Case{"14:02:33;08", "14:02:33:08"}}) {
        SCOPED_TRACE(c.start);
        const auto start = avm::AVMTimeCode::bcdTimecodeFromTextualTimecode(c.start, avm::kAVMFrameRate29_97DF);
        ASSERT_TRUE(avm::AVMTimeCode::isValidBCDTimecode(start));
        const auto output = transcodeByCommandLine(
            source, {"-video_format", "dnxhd", "-dimensions", "1920x1080", "-audio_none"}, 64, 36,
            [&](AVCMediaConversionOptions& options) {
                auto track = AVCTimecodeTrackOverlay::timecodeTrackOverlayWithBCDStartTimecode(start, avm::kAVMFrameRate29_97DF);
                options.videoConversionOptions()->setOverlayOptions(
                    AVCVideoOverlayOptions::videoOverlayOptionsWithImageFileOverlay(nullptr, nullptr, nullptr, track));
            });
        ASSERT_TRUE(output);
        EXPECT_EQ(rate_cases::timingOf(*output).timecode, c.expected);
    }
}

// A timecode track asked for beside the command line's words starts the platform output's
// timecode track at the source's start, drop frame kept, in QuickTime and MPEG-4 files;
// a shown track has the pictures' width and the text's height.
TEST_F(QAVTranscoderExecutionTest, APlatformOutputCarriesTheStartTimecodeOnItsTimecodeTrack) {
    struct Case {
        rate_cases::Rate rate;
        avm::AVMVideoFrameRate code;
        const char* format;
        const char* extension;
        bool visible;
    };
    const Case cases[] = {{rate_cases::kRates[0], avm::kAVMFrameRate23_976, "prores422", ".mov", false},
                          {rate_cases::kRates[2], avm::kAVMFrameRate25, "prores422", ".mov", true},
                          {rate_cases::kRates[3], avm::kAVMFrameRate29_97DF, "prores422", ".mov", true},
                          {rate_cases::kRates[5], avm::kAVMFrameRate59_94DF, "prores422", ".mov", false},
                          {rate_cases::kRates[3], avm::kAVMFrameRate29_97DF, "h264", ".mp4", true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.rate.text) + c.extension);
        const auto source = folder_->path() / ("tc-" + std::to_string(c.rate.num) + "-" + std::to_string(c.rate.den) + ".mov");
        if (!std::filesystem::exists(source)) {
            ASSERT_TRUE(rate_cases::writeSource(source, c.rate, false));
        }
        const auto start = avm::AVMTimeCode::bcdTimecodeFromTextualTimecode(c.rate.dropFrame ? "14:02:33;08" : "14:02:33:08", c.code);
        ASSERT_TRUE(avm::AVMTimeCode::isValidBCDTimecode(start));
        const auto output = transcodeByCommandLine(
            source, {"-video_format", c.format, "-audio_none"}, 64, 36,
            [&](AVCMediaConversionOptions& options) {
                auto track = AVCTimecodeTrackOverlay::timecodeTrackOverlayWithBCDStartTimecode(start, c.code);
                track->setVisible(c.visible);
                track->setTextSize(24);
                options.videoConversionOptions()->setOverlayOptions(
                    AVCVideoOverlayOptions::videoOverlayOptionsWithImageFileOverlay(nullptr, nullptr, nullptr, track));
            },
            c.extension);
        ASSERT_TRUE(output);
        EXPECT_EQ(std::filesystem::path(*output).extension(), c.extension);
        rate_cases::expectStartTimecodeOfSource(*output, c.rate);
        rate_cases::expectTimingOfSource(*output, c.rate, false);
        // A shown track is as wide as the pictures and as high as its text.
        const auto size = rate_cases::timecodeTrackDisplaySize(*output);
        ASSERT_TRUE(size);
        EXPECT_EQ(*size, c.visible ? std::make_pair(64.0, 24.0) : std::make_pair(0.0, 0.0));
    }
}

// A writer that does not complete ends the job with the error status and no transcoded
// file: here the file prepared for the web is taken away while it is written, so the muxer
// cannot read it back to move its index ahead of the media.
TEST_F(QAVTranscoderExecutionTest, AWriterThatDoesNotCompleteEndsTheJobWithAnErrorAndNoFile) {
    const MetadataDictionary described{{keys::kHDFMediaMetadataDimensions, MetadataValue::size(80, 48)}};
    const auto options = QAVTranscodeArguments::transcodeArguments({"framewell", "-output_file", (work_ / "out.mp4").string(),
                                                                    "-video_format", "h264", "-audio_none", "-prepare_for_web"})
                             .mediaConversionArgumentsWithKnownSourceMetadata(described);
    ASSERT_TRUE(options);
    auto transcoder = job({{conversion_fixtures::sourceOfFile(file("prores.mov"))}}, options);
    std::vector<std::int64_t> completions;
    bool removed = false;
    transcoder->executeTranscodeTaskWithUpdateBlock(
        [&](double, std::int64_t) {
            for (const auto& entry : std::filesystem::directory_iterator(work_))
                if (entry.path().extension() == ".mp4") removed = std::filesystem::remove(entry.path()) || removed;
        },
        [&](std::int64_t status) { completions.push_back(status); });
    ASSERT_TRUE(removed) << "the file being written was never seen";
    EXPECT_EQ(completions, std::vector<std::int64_t>{QAVTranscoder::kTranscodeStatusError});
    EXPECT_FALSE(transcoder->transcodedFile());
    EXPECT_TRUE(std::filesystem::is_empty(work_));
}

using conversion_tests::topLevelBoxes;

// Each -color_space word tags the output with its primaries, transfer and matrix, as
// ffprobe reads them, on the platform writer's road (ProRes and H.264) and on the FFmpeg
// writer's (DNxHD through the FFmpeg pump, in QuickTime and in MXF), every picture kept
// (counted once a road).
TEST_F(QAVTranscoderExecutionTest, EachColorSpaceWordTagsTheOutputOnBothWriterRoads) {
    struct Space {
        const char* word;
        const char* primaries;
        const char* transfer;
        const char* matrix;
    };
    const Space spaces[] = {{"rec_709", "bt709", "bt709", "bt709"},
                            {"REC_2020", "bt2020", "bt709", "bt2020nc"},
                            {"srgb", "bt709", "iec61966-2-1", "bt709"},
                            {"smpte_c", "smpte170m", "bt709", "smpte170m"},
                            {"ebu_3213", "bt470bg", "bt709", "smpte170m"}};
    struct Road {
        std::vector<std::string> words;
        const char* extension;
    };
    const Road roads[] = {{{"-video_format", "prores422"}, ".mov"},
                          {{"-video_format", "h264"}, ".mov"},
                          {{"-video_format", "dnxhd", "-dimensions", "1920x1080"}, ".mov"},
                          {{"-video_format", "dnxhd", "-dimensions", "1920x1080"}, ".mxf"}};
    const auto source = file("five.mov");
    for (const Road& road : roads) {
        for (const Space& space : spaces) {
            SCOPED_TRACE(road.words[1] + road.extension + ", " + space.word);
            auto words = road.words;
            words.insert(words.end(), {"-color_space", space.word, "-audio_none"});
            const auto output = transcodeByCommandLine(source, words, 64, 36, {}, road.extension);
            ASSERT_TRUE(output);
            const auto probed = testsupport::ffprobeJson(*output, {"-select_streams", "v:0", "-show_streams"});
            ASSERT_TRUE(probed && !(*probed)["streams"].empty());
            const auto& stream = (*probed)["streams"][0];
            // MXF's own labels: one for the BT.601 matrix, read back as bt470bg, and none
            // for the sRGB transfer.
            const bool mxf = std::string(road.extension) == ".mxf";
            const std::string matrix = mxf && std::string(space.matrix) == "smpte170m" ? "bt470bg" : space.matrix;
            const std::string transfer = mxf && std::string(space.transfer) == "iec61966-2-1" ? "" : space.transfer;
            EXPECT_EQ(stream.value("color_primaries", ""), space.primaries);
            EXPECT_EQ(stream.value("color_transfer", ""), transfer);
            EXPECT_EQ(stream.value("color_space", ""), matrix);
            if (&space == &spaces[0]) {
                EXPECT_EQ(countedVideoStream(*output).value("nb_read_frames", std::string()), "5");
            }
        }
    }
}

// On the FFmpeg writer's road DNx takes a bit rate as the class it names: with 120 Mbit/s
// a 1080p 25 fps output is DNxHD at that rate; without one it is DNxHR, which takes any size.
TEST_F(QAVTranscoderExecutionTest, ADNxHDBitRateOfTheCommandLineChoosesItsClass) {
    struct Case {
        const char* bitRate;  // megabits a second; empty: none asked
        const char* profile;
        double bitsPerSecond;  // 0: not checked
    };
    for (const Case& c : {Case{"120", "DNXHD", 120e6}, Case{"", "DNXHR SQ", 0}}) {
        SCOPED_TRACE(*c.bitRate ? c.bitRate : "no bit rate");
        std::vector<std::string> words{"-video_format", "dnxhd", "-video_bit_depth", "8", "-dimensions", "1920x1080", "-audio_none"};
        if (*c.bitRate) words.insert(words.end(), {"-video_bit_rate", c.bitRate});
        const auto output = transcodeByCommandLine(file("thirty.mov"), words, 64, 36);
        ASSERT_TRUE(output);
        const auto stream = countedVideoStream(*output);
        EXPECT_EQ(stream.value("codec_name", std::string()), "dnxhd");
        EXPECT_EQ(stream.value("profile", std::string()), c.profile);
        EXPECT_EQ(stream.value("nb_read_frames", std::string()), "30");
        if (c.bitsPerSecond > 0) {
            EXPECT_NEAR(std::stod(stream.value("bit_rate", std::string("0"))), c.bitsPerSecond, 0.05 * c.bitsPerSecond);
        }
    }
}

// A profile the video options name reaches the FFmpeg writer's encoder as its own profile
// (HEVC's 10-bit one with 10-bit pictures); ffprobe reads it from the stream.
TEST_F(QAVTranscoderExecutionTest, TheNamedProfileIsTheStreamsProfileOnTheFFmpegWritersRoad) {
    struct Case {
        const char* word;
        AVCodecID codec;
        const char* profileLevel;
        const char* profile;
    };
    const Case cases[] = {{"h264", AV_CODEC_ID_H264, "H264_Baseline_AutoLevel", "Constrained Baseline"},
                          {"h264", AV_CODEC_ID_H264, "H264_Main_AutoLevel", "Main"},
                          {"h265", AV_CODEC_ID_HEVC, "HEVC_Main10_AutoLevel", "Main 10"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.profileLevel);
        const auto output = transcodeByCommandLine(file("thirty.mov"), {"-video_format", c.word, "-audio_none"}, 64, 36,
                                                   [&c](AVCMediaConversionOptions& options) {
                                                       useFFmpegEssence(options, c.codec);
                                                       options.videoConversionOptions()->setUseExplicitVideoProfile(true);
                                                       options.videoConversionOptions()->setVideoProfile(
                                                           avm::AVMOptionValue(std::string(c.profileLevel)));
                                                   });
        ASSERT_TRUE(output);
        const auto stream = countedVideoStream(*output);
        EXPECT_EQ(stream.value("profile", std::string()), c.profile);
        EXPECT_EQ(stream.value("nb_read_frames", std::string()), "30");
    }
}

// The bit-rate, key-frame and web settings of the command line reach the encoder and the
// muxer on both writer roads (the platform writer, and the FFmpeg writer the pump writes
// to when the output essence is FFmpeg's): the average bit rate over a 10-second source, a
// key frame exactly every N pictures, and the index ahead of the media for -prepare_for_web
// (after it without).
TEST_F(QAVTranscoderExecutionTest, BitRateKeyFramesAndWebPreparationOfTheCommandLineAreWrittenOnBothWriterRoads) {
    testmedia::QuickTimeOptions movie;
    movie.video.width = 320;
    movie.video.height = 180;
    movie.video.frameCount = 250;
    movie.video.grain = true;
    movie.audio.clear();
    const auto source = folder_->path() / "ten-seconds.mov";
    ASSERT_TRUE(testmedia::writeQuickTimeMovie(source, movie).ok());
    struct Road {
        const char* name;
        const char* word;
        AVCodecID ffmpegCodec;  // none: the platform writer's road
        const char* codecName;
    };
    const Road roads[] = {{"platform H.264", "h264", AV_CODEC_ID_NONE, "h264"},
                          {"FFmpeg H.264", "h264", AV_CODEC_ID_H264, "h264"},
                          {"FFmpeg H.265", "h265", AV_CODEC_ID_HEVC, "hevc"}};
    for (const Road& road : roads) {
        const auto toFFmpeg = [&road](AVCMediaConversionOptions& options) {
            if (road.ffmpegCodec != AV_CODEC_ID_NONE) useFFmpegEssence(options, road.ffmpegCodec);
        };
        for (const bool forWeb : {true, false}) {
            SCOPED_TRACE(std::string(road.name) + (forWeb ? ", prepared for the web" : ", not prepared"));
            std::vector<std::string> words{"-video_format", road.word, "-video_bit_rate", "0.4", "-key_frames", "12", "-audio_none"};
            if (forWeb) words.push_back("-prepare_for_web");
            const auto written = transcodeByCommandLine(source, words, 320, 180, toFFmpeg);
            ASSERT_TRUE(written);
            const auto output = *written;

            const auto stream = countedVideoStream(output);
            EXPECT_EQ(stream.value("codec_name", std::string()), road.codecName);
            EXPECT_EQ(stream.value("nb_read_frames", std::string()), "250");
            // Without the asked rate the grain takes about twice as much.
            EXPECT_NEAR(std::stod(stream.value("bit_rate", std::string("0"))), 0.4e6, 0.15 * 0.4e6);

            auto frames = testsupport::ffprobeJson(output, {"-select_streams", "v:0", "-show_entries", "frame=pict_type"});
            ASSERT_TRUE(frames);
            const auto& list = (*frames)["frames"];
            ASSERT_EQ(list.size(), 250u);
            for (std::size_t i = 0; i < list.size(); ++i)
                EXPECT_EQ(list[i].value("pict_type", "") == "I", i % 12 == 0) << "picture " << i;

            const auto boxes = topLevelBoxes(output);
            const auto moov = std::find(boxes.begin(), boxes.end(), "moov");
            const auto mdat = std::find(boxes.begin(), boxes.end(), "mdat");
            ASSERT_TRUE(moov != boxes.end() && mdat != boxes.end()) << ::testing::PrintToString(boxes);
            EXPECT_EQ(moov < mdat, forWeb) << ::testing::PrintToString(boxes);
        }
    }
}

}  // namespace
}  // namespace mediorb

namespace mediorb {
namespace {

// The pixel formats a job asks its readers for, decided before any reader exists.
class QAVTranscoderInputFormatsTest : public ::testing::Test {
protected:
    static QAVTranscoder::FileConversionSourcePtr sourceOfSize(double width, double height) {
        auto metadata = std::make_shared<MetadataDictionary>();
        (*metadata)[keys::kHDFMediaMetadataDimensions] = MetadataValue::size(width, height);
        auto detail = HDFMediaFileDetail::mediaFileDetailForFileAtPath("/nowhere.mov", {}, {}, metadata);
        return QAVFileConversionSource::fileConversionSourceWithMediaFileDetail(detail, nullptr, nullptr);
    }
};

TEST_F(QAVTranscoderInputFormatsTest, ListsFollowDepthAndLetterboxQuotients) {
    constexpr std::int64_t v2vuy = avm::makeFourCharCode('2', 'v', 'u', 'y');
    constexpr std::int64_t vy416 = avm::makeFourCharCode('y', '4', '1', '6');
    constexpr std::int64_t v2p10 = avm::kAVMPixelFormatYuv422P10;
    constexpr std::int64_t v4p10 = avm::kAVMPixelFormatYuv444P10;
    using List = std::vector<std::int64_t>;
    struct Case {
        const char* name;
        AVPixelFormat ffmpegFormat;  // AV_PIX_FMT_NONE: a platform output of the codec below
        bool omitVideo;
        double sourceWidth, sourceHeight;  // 0: no letterbox asked for
        std::uint64_t desiredWidth, desiredHeight;
        std::int64_t depth;
        List list8, list16;
        const char* platformCodec = outside::AVFoundation::AVVideoCodecAppleProRes4444;
    };
    namespace avf = outside::AVFoundation;
    // Deep sources reach the platform ProRes encoders in the planar 10-bit format each takes
    // as it is; 8-bit sources keep '2vuy'.
    const std::vector<Case> cases{
        {"8-bit output, nothing to convert", AV_PIX_FMT_YUV420P, false, 0, 0, 0, 0, 8, {}, {}},
        {"10-bit FFmpeg output", AV_PIX_FMT_YUV422P10LE, false, 0, 0, 0, 0, 10, {v2vuy, 32}, {vy416, 32, v2vuy}},
        {"platform ProRes 4444", AV_PIX_FMT_NONE, false, 0, 0, 0, 0, 16, {v2vuy, 32}, {v4p10, vy416, 32, v2vuy}},
        {"platform ProRes 4444 XQ", AV_PIX_FMT_NONE, false, 0, 0, 0, 0, 16, {v2vuy, 32}, {v4p10, vy416, 32, v2vuy},
         avf::AVVideoCodecAppleProRes4444XQ},
        {"platform ProRes 422 HQ", AV_PIX_FMT_NONE, false, 0, 0, 0, 0, 10, {v2vuy, 32}, {v2p10, vy416, 32, v2vuy},
         avf::AVVideoCodecAppleProRes422HQ},
        {"platform ProRes 422 Proxy", AV_PIX_FMT_NONE, false, 0, 0, 0, 0, 10, {v2vuy, 32}, {v2p10, vy416, 32, v2vuy},
         avf::AVVideoCodecAppleProRes422Proxy},
        {"platform H.264", AV_PIX_FMT_NONE, false, 0, 0, 0, 0, 8, {}, {}, avf::AVVideoCodecH264},
        {"letterbox by whole quotients", AV_PIX_FMT_YUV420P, false, 3840, 2160, 1920, 1080, 8, {}, {}},
        {"letterbox by 1.5", AV_PIX_FMT_YUV420P, false, 1920, 1080, 1280, 720, 8, {32, v2vuy}, {32, v2vuy}},
        {"video omitted", AV_PIX_FMT_YUV422P10LE, true, 1920, 1080, 1280, 720, 8, {}, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto options = std::make_shared<AVCMediaConversionOptions>();
        options->setVideoConversionOptions(AVCVideoConversionOptions::videoConversionOptions());
        if (c.ffmpegFormat == AV_PIX_FMT_NONE) {
            auto platform = avm::AVMFoundationVideoMediaEssence::mediaEssence();
            platform->setVideoCodec(c.platformCodec);
            options->videoConversionOptions()->setOutputEssence(platform);
        } else {
            auto essence = ffm::FFMVideoMediaEssence::mediaEssence();
            essence->setCodecId(AV_CODEC_ID_PRORES);
            essence->setPixelFormat(c.ffmpegFormat);
            options->videoConversionOptions()->setOutputEssence(essence);
        }
        options->setOmitVideo(c.omitVideo);
        std::vector<QAVTranscoder::SourceGroup> groups;
        if (c.sourceWidth > 0) {
            options->videoConversionOptions()->setResizeType(2);
            options->videoConversionOptions()->setDesiredWidth(c.desiredWidth);
            options->videoConversionOptions()->setDesiredHeight(c.desiredHeight);
            groups.push_back({sourceOfSize(0, 0), sourceOfSize(c.sourceWidth, c.sourceHeight)});
        }
        auto transcoder = QAVTranscoder::transcoderWithGroupsOfSources(groups, options, "/nowhere");
        const auto preferences = transcoder->inputFormatPreferences();
        EXPECT_EQ(preferences.outputBitDepth, c.depth);
        EXPECT_EQ(preferences.ordered8BitInputFormats, c.list8);
        EXPECT_EQ(preferences.ordered16BitInputFormats, c.list16);
    }
}

// A colour-correction file is applied to deep outputs too: with it loaded, a deep output's
// lists lead with the formats the transformer works in, not the encoder's planar one.
TEST_F(QAVTranscoderInputFormatsTest, ADeepOutputLoadsTheColourFileAndListsItsFormats) {
    constexpr std::int64_t v2vuy = avm::makeFourCharCode('2', 'v', 'u', 'y');
    constexpr std::int64_t vy416 = avm::makeFourCharCode('y', '4', '1', '6');
    testsupport::TemporaryFolder folder("input-formats");
    const auto lut = folder / "look.cube";
    std::ofstream(lut) << "LUT_3D_SIZE 2\n0 0 0\n1 0 0\n0 1 0\n1 1 0\n0 0 1\n1 0 1\n0 1 1\n1 1 1\n";
    namespace avf = outside::AVFoundation;
    for (const char* codec : {avf::AVVideoCodecAppleProRes422HQ, avf::AVVideoCodecAppleProRes4444XQ}) {
        SCOPED_TRACE(codec);
        auto options = std::make_shared<AVCMediaConversionOptions>();
        options->setVideoConversionOptions(AVCVideoConversionOptions::videoConversionOptions());
        auto platform = avm::AVMFoundationVideoMediaEssence::mediaEssence();
        platform->setVideoCodec(codec);
        options->videoConversionOptions()->setOutputEssence(platform);
        options->videoConversionOptions()->setColorCorrectionFileURL(lut);
        auto transcoder = QAVTranscoder::transcoderWithGroupsOfSources({}, options, folder.path());
        const auto preferences = transcoder->inputFormatPreferences();
        EXPECT_GT(preferences.outputBitDepth, 8);
        EXPECT_EQ(preferences.ordered8BitInputFormats, (std::vector<std::int64_t>{32, v2vuy}));
        EXPECT_EQ(preferences.ordered16BitInputFormats, (std::vector<std::int64_t>{vy416, 32, v2vuy}));
        const auto other = options->otherConversionOptions();
        ASSERT_TRUE(other);
        EXPECT_TRUE(other->objectValue<avm::AVMColorTransformer>(keys::kAVMColorTransformerKey));
        EXPECT_TRUE(options->videoConversionOptions()->colorCorrectionFileURL());
    }
}

}  // namespace
}  // namespace mediorb
