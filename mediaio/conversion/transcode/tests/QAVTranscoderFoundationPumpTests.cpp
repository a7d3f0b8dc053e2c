// The platform output pump over generated movies, into the platform writer: what it writes
// (ffprobe counts the frames and times the streams), the order it reads in, its progress,
// cancel, and failures that must end with an error.

#include <algorithm>
#include <chrono>
#include <cmath>
#include <fstream>
#include <future>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "conversion/options/AVCVideoConversionOptions.hpp"
#include "conversion/transcode/QAVTranscoder.hpp"
#include "conversion/transcode/tests/ConversionTestTools.hpp"
#include "mediorb/testmedia/MediaGenerator.hpp"
#include "outside/AVFoundation/AVMFoundationAssetMediaURLWriter.hpp"
#include "outside/AVFoundation/AVMFoundationMediaURLReader.hpp"
#include "outside/Crossconst/OptionKeys.hpp"
#include "outside/QuillonAVMediaFoundation/AVMFoundationAudioMediaEssence.hpp"
#include "outside/QuillonAVMediaFoundation/AVMFoundationVideoMediaEssence.hpp"
#include "outside/QuillonFFmpegToolbox/FFMMediaEssence.hpp"
#include "outside/QuillonFFmpegToolbox/FFMMediaURLWriter.hpp"

namespace mediorb {
namespace {

namespace avm = outside::QuillonAVMediaFoundation;
namespace avf = outside::AVFoundation;
namespace ffm = outside::QuillonFFmpegToolbox;
namespace keys = outside::Crossconst;

using conversion_tests::TempFolder;

// Every call of the progress block, in order.
struct ProgressLog {
    // Held through the whole of add(), so both lists stay the same length and one index means one
    // call, even if calls come from different threads. The tests read the lists without the lock,
    // once run() has returned.
    std::mutex mutex;
    std::vector<double> fractions;
    std::vector<bool> errors;
    void add(const std::optional<outside::foundation::Error>& error, double fraction) {
        std::lock_guard lock(mutex);
        fractions.push_back(fraction);
        errors.push_back(error.has_value());
    }
};

// The movies are made once for the suite and only read after that; transcoder, writer and log
// belong to one test. A test opens takes with readerOf(), gathers their sound with registryOf(),
// hands both to run(), then measures the closed file with probe(). SetUp() has already called
// prepareWriter(), so run() finds a writer with both inputs added. The order matters: probe()
// reads the file at output_, which is complete only after run() has waited for the writer to
// close.
class QAVTranscoderFoundationPumpTest : public ::testing::Test {
protected:
    // Sample counts at 48000 a second: 67200 is 1.4 s, 76800 is 1.6 s and 163200 is 3.4 s, against
    // a picture of 25 frames, which is 1 s.
    static constexpr std::pair<const char*, std::int64_t> kLongSounds[] = {
        {"long-sound-0.4.mov", 67200}, {"long-sound-0.6.mov", 76800}, {"long-sound-2.4.mov", 163200}};

    static void SetUpTestSuite() {
        // A plain pointer, so that the folder is destroyed in TearDownTestSuite() and not among
        // the static objects at program exit.
        folder_ = new TempFolder();
        ASSERT_TRUE(folder_->ok());
        // Two takes of 10 and 30 frames at 25 a second with stereo sound as long as each.
        for (const auto& [name, frames] : {std::pair{"take-a.mov", 10}, std::pair{"take-b.mov", 30}}) {
            testmedia::QuickTimeOptions movie;
            movie.video.width = 96;
            movie.video.height = 64;
            movie.video.frameCount = frames;
            ASSERT_TRUE(testmedia::writeQuickTimeMovie(*folder_ / name, movie).ok());
        }
        // 25 frames with sound 0.4, 0.6 and 2.4 s longer.
        for (const auto& [name, samples] : kLongSounds) {
            testmedia::QuickTimeOptions longSound;
            longSound.video.width = 96;
            longSound.video.height = 64;
            longSound.video.frameCount = 25;
            // Overrides the length of the first sound track only. This relies on the default
            // options already holding one, since front() of an empty list is undefined.
            longSound.audio.front().sampleCount = samples;
            ASSERT_TRUE(testmedia::writeQuickTimeMovie(*folder_ / name, longSound).ok());
        }
    }
    static void TearDownTestSuite() {
        delete folder_;
        folder_ = nullptr;
    }
    static std::filesystem::path file(const std::string& name) { return *folder_ / name; }

    // Size and rate repeat those of the generated takes, so a picture read should be a picture
    // written and the tests can compare frame counts directly.
    static std::shared_ptr<avm::AVMFoundationVideoMediaEssence> videoEssence() {
        auto essence = avm::AVMFoundationVideoMediaEssence::mediaEssence();
        essence->setDimensions({96, 64});
        essence->setVideoCodec("avc1");
        essence->setFrameRate(avm::AVMFramesPerSecondsMake(25, 1));
        return essence;
    }
    static std::shared_ptr<avm::AVMMediaEssence> audioEssence() {
        avm::AVMAudioStreamBasicDescription pcm;
        pcm.sampleRate = 48000;
        pcm.formatID = avm::kAVMAudioFormatLinearPCM;
        pcm.formatFlags = avm::kAVMLinearPCMFormatFlagIsSignedInteger | avm::kAVMLinearPCMFormatFlagIsPacked;
        pcm.channelsPerFrame = 2;
        pcm.bitsPerChannel = 16;
        // Two channels of 16 bits packed without padding make 4 bytes a frame. In linear PCM a
        // packet is one frame, so both sizes are equal and must change together with the channel
        // count or the bit depth.
        pcm.bytesPerFrame = pcm.bytesPerPacket = 4;
        pcm.framesPerPacket = 1;
        return avm::AVMFoundationAudioMediaEssence::audioMediaEssenceWithStreamDescription(pcm);
    }

    // A platform reader of the take with its video and sound outputs attached.
    static QAVTranscoder::ReaderPtr readerOf(const std::string& name) {
        auto reader = avf::AVMFoundationMediaURLReader::mediaFileReaderWithMediaVolumeAtURL(file(name));
        // A null return lets the test stop at its own ASSERT_TRUE with the take's name in view,
        // instead of failing later inside the pump.
        if (!reader) return nullptr;
        for (auto type : {avm::kAVMMediaTypeVideo, avm::kAVMMediaTypeAudio})
            for (const auto& output : reader->unattachedReaderOutputForMediaType(type, {})) reader->addOutput(output);
        return reader;
    }

    // The test's name becomes the file name, so tests sharing the folder don't write over each
    // other's output.
    void SetUp() override { prepareWriter(::testing::UnitTest::GetInstance()->current_test_info()->name()); }

    // A fresh transcoder and a platform writer of `name`.mov with a video and a sound input.
    void prepareWriter(const std::string& name) {
        // May be called again within a test to start on a new file: it replaces the transcoder,
        // the path, the writer and both inputs. It leaves progress_ and writerStatus_ alone, so
        // after a second run the log holds the calls of both.
        auto options = std::make_shared<AVCMediaConversionOptions>();
        options->setVideoConversionOptions(AVCVideoConversionOptions::videoConversionOptions());
        options->videoConversionOptions()->setOutputEssence(videoEssence());
        transcoder_ = QAVTranscoder::transcoderWithGroupsOfSources({}, options, folder_->path());
        // The extension is appended even when the name already has one:
        // "filled-long-sound-0.4.mov" gives filled-long-sound-0.4.mov.mov.
        output_ = folder_->path() / (name + ".mov");
        writer_ = avf::AVMFoundationAssetMediaURLWriter::mediaWriterWithURL(output_, {});
        ASSERT_TRUE(writer_);
        auto video = writer_->unattachedWriterInputsForMediaType(
            avm::kAVMMediaTypeVideo, {{keys::kAVMOutputEssenceKey, std::shared_ptr<avm::AVMMediaEssence>(videoEssence())}});
        auto audio = writer_->unattachedWriterInputsForMediaType(avm::kAVMMediaTypeAudio,
                                                                 {{keys::kAVMOutputEssenceKey, audioEssence()}});
        ASSERT_EQ(video.size(), 1u);
        ASSERT_EQ(audio.size(), 1u);
        videoInput_ = video.front();
        audioInput_ = audio.front();
        // Both inputs join the writer here because run() begins the writing straight away. From
        // then on an input that gets no media still has to be marked finished, which two of the
        // tests do by hand.
        ASSERT_TRUE(writer_->addInput(videoInput_));
        ASSERT_TRUE(writer_->addInput(audioInput_));
    }

    // The takes' sound outputs, in order, as one track of the registry.
    QAVTranscoder::AudioIORegistry registryOf(const std::vector<QAVTranscoder::ReaderPtr>& readers) {
        QAVTranscoder::AudioIORegistry registry;
        // Indexing creates the entry for track 0. All the takes share this one entry, so their
        // sound ends up in one output track, one take after another.
        auto& entry = registry[0];
        for (const auto& reader : readers)
            if (auto output = reader->nextReaderOutputOfMediaType(avm::kAVMMediaTypeAudio))
                entry.readerOutputList.push_back(output);
        // Needs at least one reader in the list. The entry names just the first, though the
        // outputs may come from several.
        entry.reader = readers.front();
        entry.writerInput = audioInput_;
        return registry;
    }

    void run(std::vector<QAVTranscoder::ReaderPtr>& videoReaders, QAVTranscoder::AudioIORegistry* registry,
             const QAVTranscoder::WriterInputPtr& videoInput, std::vector<std::string>* files = nullptr,
             std::function<void(double)> onFraction = {}) {
        ASSERT_TRUE(writer_->beginWritingMedia());
        // The second list given to the pump is built separately and without placeholders. The pump
        // removes readers from videoReaders as it finishes them, and that must not shorten the
        // list the sound is read by.
        const auto audioReaders = videoReaders;
        std::vector<QAVTranscoder::ReaderPtr> ordered;
        for (const auto& reader : audioReaders)
            if (reader) ordered.push_back(reader);
        // The blocks refer to this call's own arguments and to the fixture, so they may not be
        // called after run() has returned. Progress is logged before onFraction runs, so a test
        // that cancels or sets an error from there finds the call that triggered it already in the
        // log.
        transcoder_->executeAVCovnversionForOrderedVideoReaders(
            videoReaders, ordered, videoInput, registry, {},
            [&](const std::optional<outside::foundation::Error>& error, double fraction) {
                progress_.add(error, fraction);
                if (onFraction) onFraction(fraction);
            },
            [files](const std::string& path) {
                if (files) files->push_back(path);
            });
        std::promise<avm::AVMMediaWriterStatus> closed;
        auto done = closed.get_future();
        // The status arrives through a completion handler, possibly on another thread, so a
        // promise carries it back. The limit of 60 seconds turns a writer that never closes, for
        // example because an input was left unfinished, into a failed test and not an endless
        // wait.
        writer_->finishMediaWritingWithCompletionHandler([&closed](avm::AVMMediaWriterStatus status) { closed.set_value(status); });
        ASSERT_EQ(done.wait_for(std::chrono::seconds(60)), std::future_status::ready);
        writerStatus_ = done.get();
    }

    struct Probed {
        // Stays at -1 when ffprobe fails or finds no video stream, so a failed probe can't match
        // an expected count.
        std::int64_t videoFrames = -1;
        double videoSeconds = 0, audioSeconds = 0;
        std::string videoCodec;
        int audioStreams = 0;
    };
    Probed probe() const {
        Probed result;
        // With -count_frames ffprobe decodes the stream and counts what comes out, so the number
        // doesn't rest on what the container's header says. The "file:" prefix keeps a colon in
        // the path from being taken for a protocol name.
        auto counted = conversion_tests::runProgram({"ffprobe", "-v", "error", "-count_frames", "-select_streams", "v:0",
                                                     "-show_entries", "stream=nb_read_frames,codec_name,duration", "-of",
                                                     "json", "file:" + output_.string()});
        if (counted) {
            // The last argument turns exceptions off: malformed output gives a discarded value,
            // which the next line checks, and the defaults remain.
            auto json = nlohmann::json::parse(counted->begin(), counted->end(), nullptr, false);
            if (!json.is_discarded() && !json["streams"].empty()) {
                const auto& stream = json["streams"][0];
                // ffprobe prints counts and durations as JSON strings, so they are read as text
                // and then converted.
                result.videoFrames = std::stoll(stream.value("nb_read_frames", std::string("-1")));
                result.videoCodec = stream.value("codec_name", "");
                result.videoSeconds = std::stod(stream.value("duration", std::string("0")));
            }
        }
        if (auto all = conversion_tests::ffprobe(output_)) {
            result.audioStreams = conversion_tests::ffprobeStreamCount(*all, "audio");
            for (const auto& stream : (*all)["streams"])
                if (stream.value("codec_type", "") == "audio")
                    result.audioSeconds = std::stod(stream.value("duration", std::string("0")));
        }
        return result;
    }

    void runWithFailingTake(bool failedTakeIsLast);

    // Shared by the suite, unlike the members below, which start afresh because googletest builds
    // a new fixture object for each test.
    static inline TempFolder* folder_ = nullptr;
    QAVTranscoderPtr transcoder_;
    std::filesystem::path output_;
    std::shared_ptr<avf::AVMFoundationAssetMediaURLWriter> writer_;
    QAVTranscoder::WriterInputPtr videoInput_, audioInput_;
    ProgressLog progress_;
    avm::AVMMediaWriterStatus writerStatus_ = avm::AVMMediaWriterStatus::unknown;
};

// Sound longer than the picture: the pump asks the platform writer input for the excess in
// whole seconds and tells it the total; the input fills the rest with the last picture to
// the total, so the picture ends with the sound to within one frame, whether the whole
// seconds come to none (0.4 s), more (0.6 s) or less (2.4 s) than that.
TEST_F(QAVTranscoderFoundationPumpTest, ThePictureIsFilledOutToCoverLongerSound) {
    // Expected sound in seconds: the 1 s of picture plus the excess in the file's name. At 25 a
    // second the filled picture should come to 35, 40 and 85 frames.
    const std::pair<const char*, double> rows[] = {{"long-sound-0.4.mov", 1.4}, {"long-sound-0.6.mov", 1.6}, {"long-sound-2.4.mov", 3.4}};
    for (const auto& [name, soundSeconds] : rows) {
        SCOPED_TRACE(name);
        // A writer that has been closed can't take another movie, so each row gets its own. The
        // one made in SetUp() is dropped unused.
        prepareWriter(std::string("filled-") + name);
        auto take = readerOf(name);
        ASSERT_TRUE(take);
        std::vector<QAVTranscoder::ReaderPtr> videoReaders{take};
        auto registry = registryOf({take});
        run(videoReaders, &registry, videoInput_);
        EXPECT_EQ(writerStatus_, avm::AVMMediaWriterStatus::completed);
        const auto probed = probe();
        EXPECT_NEAR(probed.audioSeconds, soundSeconds, 0.03);
        // Rounded because a product such as 1.4 * 25 need not be exactly 35 in floating point.
        EXPECT_EQ(probed.videoFrames, std::llround(soundSeconds * 25));
        EXPECT_NEAR(probed.videoSeconds, probed.audioSeconds, 1.0 / 25 + 1e-6);
    }
}

TEST_F(QAVTranscoderFoundationPumpTest, TakesAreWrittenInOrderPastPlaceholdersWithTheirSound) {
    auto a = readerOf("take-a.mov");
    auto b = readerOf("take-b.mov");
    ASSERT_TRUE(a && b);
    // Placeholders stand both before the first take and, two in a row, between the takes, so
    // skipping a single one would not be enough.
    std::vector<QAVTranscoder::ReaderPtr> videoReaders{nullptr, a, nullptr, nullptr, b};
    auto registry = registryOf({a, b});
    std::vector<std::string> files;
    run(videoReaders, &registry, videoInput_, &files);

    EXPECT_EQ(writerStatus_, avm::AVMMediaWriterStatus::completed);
    const auto probed = probe();
    EXPECT_EQ(probed.videoCodec, "h264");
    // 10 and 30 frames make 40, which at 25 a second is 1.6 s; the sound of 0.4 s and 1.2 s adds
    // up to the same.
    EXPECT_EQ(probed.videoFrames, 40);
    EXPECT_NEAR(probed.videoSeconds, 1.6, 0.05);
    EXPECT_EQ(probed.audioStreams, 1);
    EXPECT_NEAR(probed.audioSeconds, 1.6, 0.05);

    // Consumed: the readers, the placeholders and the sound outputs.
    EXPECT_TRUE(videoReaders.empty());
    EXPECT_TRUE(registry[0].readerOutputList.empty());
    // One call for each take, in reading order, and none for a placeholder.
    EXPECT_EQ(files, (std::vector<std::string>{file("take-a.mov").string(), file("take-b.mov").string()}));
    EXPECT_EQ(transcoder_->videoFileCurrentlyBeingRead(), file("take-b.mov").string());

    // Takes of 10 and 30 frames: the first runs to a quarter, the second on to the whole,
    // never going back; the last call carries no error and the whole.
    ASSERT_GE(progress_.fractions.size(), 41u);
    EXPECT_TRUE(std::is_sorted(progress_.fractions.begin(), progress_.fractions.end()));
    EXPECT_DOUBLE_EQ(progress_.fractions.front(), 0.0);
    // A picture is reported by where it starts. Take A is 10 of 40 frames, a share of 0.25, and
    // its tenth picture starts 9/10 of the way in, at 0.225. The next call is take B's first
    // picture, at exactly 0.25.
    EXPECT_NEAR(progress_.fractions[9], 0.25 * 9 / 10, 1e-9);
    EXPECT_NEAR(progress_.fractions[10], 0.25, 1e-9);
    EXPECT_DOUBLE_EQ(progress_.fractions.back(), 1.0);
    EXPECT_FALSE(progress_.errors.back());
    EXPECT_EQ(std::count(progress_.errors.begin(), progress_.errors.end(), true), 0);
    EXPECT_TRUE(videoInput_->isFinished());
    EXPECT_TRUE(audioInput_->isFinished());
}

TEST_F(QAVTranscoderFoundationPumpTest, CancelEndsTheVideoAtOnceWhileTheSoundRunsToItsEnd) {
    auto a = readerOf("take-a.mov");
    auto b = readerOf("take-b.mov");
    ASSERT_TRUE(a && b);
    std::vector<QAVTranscoder::ReaderPtr> videoReaders{a, b};
    auto registry = registryOf({a, b});
    int seen = 0;
    run(videoReaders, &registry, videoInput_, nullptr, [&](double) {
        // Cancelling from inside the progress block fixes the moment: the fifth call belongs to
        // the fifth picture, whatever the speed of the machine.
        if (++seen == 5) transcoder_->setReceivedCancelInstruction(true);
    });
    const auto probed = probe();
    // The fifth picture was already answered; nothing after it.
    EXPECT_EQ(probed.videoFrames, 5);
    // The full 0.4 s and 1.2 s of both takes, though the picture stops after 0.2 s.
    EXPECT_NEAR(probed.audioSeconds, 1.6, 0.05);
    EXPECT_FALSE(progress_.errors.back());
    // The fifth picture stands at 0.25 * 4 / 10 = 0.1. A cancelled run is not an error, but it
    // must not report the whole job as done either.
    EXPECT_LT(progress_.fractions.back(), 0.25);
    // The reader being read and the one after it were never finished with.
    EXPECT_EQ(videoReaders, (std::vector<QAVTranscoder::ReaderPtr>{a, b}));
}

// Take A fails after its third picture, read first (B would follow) or last (after B).
void QAVTranscoderFoundationPumpTest::runWithFailingTake(bool failedTakeIsLast) {
    auto a = readerOf("take-a.mov");
    auto b = readerOf("take-b.mov");
    ASSERT_TRUE(a && b);
    std::vector<QAVTranscoder::ReaderPtr> videoReaders{a, b};
    // The registry below keeps the order A, B in both cases; these checks count pictures and do
    // not measure the sound.
    if (failedTakeIsLast) videoReaders = {b, a};
    auto registry = registryOf({a, b});
    int seen = 0;
    // Calls are counted over the whole run: with B first, its 30 pictures come before A's third,
    // hence 33.
    const int failAt = failedTakeIsLast ? 33 : 3;
    run(videoReaders, &registry, videoInput_, nullptr, [&](double) {
        // The error is set on the reader itself while the pump is between two pictures, so the
        // pump has to notice it when it next turns to that reader.
        if (++seen == failAt) a->setError(outside::foundation::Error::make("test", 1, "the card went away"));
    });
    // Fatal, since back() on an empty list is undefined.
    ASSERT_FALSE(progress_.errors.empty());
    EXPECT_TRUE(progress_.errors.back()) << "a failed read must not end as a success";
    // The failing picture stands at 0.25 * 2 / 10 = 0.05 when A is read first, and at 0.75 + 0.05
    // = 0.8 when it follows B.
    EXPECT_LT(progress_.fractions.back(), 1.0);
    // What follows the failed take is not read as if nothing had happened.
    EXPECT_EQ(probe().videoFrames, failAt);
    // Both inputs must be finished after a failure too, or the writer would go on waiting for
    // media and run() would reach its time limit.
    EXPECT_TRUE(videoInput_->isFinished());
    EXPECT_TRUE(audioInput_->isFinished());
}

TEST_F(QAVTranscoderFoundationPumpTest, AFirstReaderThatFailsMidwayEndsTheVideoWithAnError) { runWithFailingTake(false); }

// Nothing follows the failed take here, so its early stop could be mistaken for the ordinary end
// of the job. Only the error tells the two apart.
TEST_F(QAVTranscoderFoundationPumpTest, ALastReaderThatFailsMidwayEndsTheVideoWithAnError) { runWithFailingTake(true); }

TEST_F(QAVTranscoderFoundationPumpTest, WithoutAVideoInputOnlyTheSoundIsPulledAndReportedOnceAtTheEnd) {
    auto a = readerOf("take-a.mov");
    ASSERT_TRUE(a);
    std::vector<QAVTranscoder::ReaderPtr> videoReaders{a};
    auto registry = registryOf({a});
    // The unused video input is finished by hand so the writer can close.
    videoInput_->markInputAsFinishedWithCompletionHandler(nullptr);
    run(videoReaders, &registry, nullptr);
    EXPECT_EQ(progress_.fractions.size(), 1u);
    EXPECT_FALSE(progress_.errors.back());
    // The take's reader stays in the list: with no video input its pictures are not pulled and it
    // is not counted as finished.
    EXPECT_EQ(videoReaders.size(), 1u);
    const auto probed = probe();
    EXPECT_NEAR(probed.audioSeconds, 0.4, 0.03);
}

TEST_F(QAVTranscoderFoundationPumpTest, ARegistryEntryWithoutAWriterInputIsNotWritten) {
    auto a = readerOf("take-a.mov");
    ASSERT_TRUE(a);
    std::vector<QAVTranscoder::ReaderPtr> videoReaders{a};
    auto registry = registryOf({a});
    // The sound output is still listed, so the missing input alone decides that the entry is
    // skipped.
    registry[0].writerInput = nullptr;
    audioInput_->markInputAsFinishedWithCompletionHandler(nullptr);
    run(videoReaders, &registry, videoInput_);
    // The output remains in the list, unlike in a normal run, where outputs are removed once read.
    // The pictures are written in full all the same.
    EXPECT_EQ(registry[0].readerOutputList.size(), 1u);
    EXPECT_EQ(probe().videoFrames, 10);
    EXPECT_FALSE(progress_.errors.back());
}

TEST_F(QAVTranscoderFoundationPumpTest, ATrimmedReaderReportsWithinItsRangeAndItsSoundIsShifted) {
    // Frames 10 to 19 of take B (0.4 s to 0.8 s): the range is the whole job.
    auto b = readerOf("take-b.mov");
    ASSERT_TRUE(b);
    // Start and length are both 10/25 s, so the range ends at 0.8 s. It is set before run(), as
    // the pump measures progress against it.
    b->setMediaRangeOfInterest(avm::AVMMediaTimeRangeMake(avm::AVMTimeMake(10, 25), avm::AVMTimeMake(10, 25)));
    std::vector<QAVTranscoder::ReaderPtr> videoReaders{b};
    auto registry = registryOf({b});
    run(videoReaders, &registry, videoInput_);
    const auto probed = probe();
    EXPECT_EQ(probed.videoFrames, 10);
    // The length of the range, not the take's 1.2 s.
    EXPECT_NEAR(probed.audioSeconds, 0.4, 0.03);
    // The first picture of the range starts at nothing done, the sixth is half way.
    ASSERT_EQ(progress_.fractions.size(), 11u);
    // This is the check that tells range from take: measured against the whole take, the first
    // picture would stand at 0.4 / 1.2, a third. The sixth, at 0.6 s, comes to one half either
    // way.
    EXPECT_NEAR(progress_.fractions[0], 0.0, 1e-9);
    EXPECT_NEAR(progress_.fractions[5], 0.5, 1e-9);
    EXPECT_DOUBLE_EQ(progress_.fractions.back(), 1.0);
    EXPECT_FALSE(progress_.errors.back());
}

TEST_F(QAVTranscoderFoundationPumpTest, EveryWriterMakesInputsOfItsOwnFamily) {
    // The transcoder's platform writer, asked through the base writer.
    const QAVTranscoder::WriterPtr platform = transcoder_->mediaWriterWithDesiredFileName("family", std::nullopt);
    ASSERT_TRUE(platform);
    const avm::AVMOptions video{{keys::kAVMOutputEssenceKey, std::shared_ptr<avm::AVMMediaEssence>(videoEssence())}};
    auto inputs = platform->unattachedWriterInputsForMediaType(avm::kAVMMediaTypeVideo, video);
    ASSERT_EQ(inputs.size(), 1u);
    // The base pointer hides the type, so the cast shows that the writer made an input of its own
    // kind and not a plain base one.
    EXPECT_TRUE(std::dynamic_pointer_cast<avf::AVMFoundationAssetWriterInput>(inputs.front()));
    EXPECT_TRUE(platform->addInput(inputs.front()));
    // An input of another family is refused; an essence this writer cannot write gives none.
    EXPECT_FALSE(platform->addInput(avm::AVMMediaWriterInput::mediaWriterInputWithMediaType(avm::kAVMMediaTypeVideo, video)));
    auto unknown = videoEssence();
    unknown->setVideoCodec("");
    EXPECT_TRUE(platform
                    ->unattachedWriterInputsForMediaType(
                        avm::kAVMMediaTypeVideo, {{keys::kAVMOutputEssenceKey, std::shared_ptr<avm::AVMMediaEssence>(unknown)}})
                    .empty());
    platform->cancelWriting();

    // A name that is taken moves on rather than failing or replacing the file.
    std::ofstream(folder_->path() / "clash.mov") << "an earlier take";
    auto clash = std::dynamic_pointer_cast<avf::AVMFoundationAssetMediaURLWriter>(
        transcoder_->mediaWriterWithDesiredFileName("clash", std::nullopt));
    ASSERT_TRUE(clash);
    // The writer's URL is a staged name and not the final one, so the helper checks that it
    // belongs to clash-1.mov, the next free name.
    EXPECT_TRUE(conversion_tests::isStagedNameFor(clash->mediaURL(), folder_->path() / "clash-1.mov")) << clash->mediaURL();
    clash->cancelWriting();

    // Held through the base type like the platform writer above, so the same call has to lead to
    // this family's own input class.
    const QAVTranscoder::WriterPtr ffmpeg = ffm::FFMMediaURLWriter::mediaWriterWithURL(folder_->path() / "family.nut", {});
    ASSERT_TRUE(ffmpeg);
    auto pcm = ffm::FFMAudioMediaEssence::mediaEssence();
    pcm->setCodecId(AV_CODEC_ID_PCM_S16LE);
    pcm->setSampleRate(48000);
    pcm->setChannels(2);
    auto sound = ffmpeg->unattachedWriterInputsForMediaType(avm::kAVMMediaTypeAudio, {{keys::kAVMOutputEssenceKey, pcm}});
    ASSERT_EQ(sound.size(), 1u);
    EXPECT_TRUE(std::dynamic_pointer_cast<ffm::FFMMediaWriterInput>(sound.front()));
    ffmpeg->cancelWriting();
}

}  // namespace
}  // namespace mediorb
