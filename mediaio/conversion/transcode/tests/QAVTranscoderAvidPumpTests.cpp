// The Avid DNx output pump with the real Avid MXF writer and DNx encoder: frames of FFmpeg
// and platform readers encoded in order into an MXF file that ffprobe counts, progress,
// cancel before each buffer, the writer input finished at the end, and the list of
// transformers each kind of reader output gets.

#include <algorithm>
#include <chrono>
#include <fstream>
#include <functional>
#include <iterator>
#include <sstream>
#include <future>
#include <string>
#include <vector>

#include <gtest/gtest.h>

extern "C" {
#include <libavcodec/codec_id.h>
}

#include "avid/AVDVideoMediaEssence.hpp"
#include "avid/AvidDnxProvider.hpp"
#include "avidmxf/QDMAvidMXFMediaURLWriter.hpp"
#include "conversion/converters/tests/FrameRateCases.hpp"
#include "conversion/options/AVCVideoConversionOptions.hpp"
#include "conversion/transcode/QAVTranscoder.hpp"
#include "conversion/transcode/QAVFileConversionSource.hpp"
#include "conversion/transcode/tests/ConversionTestTools.hpp"
#include "mediorb/services/AvidDnxServices.hpp"
#include "mediorb/services/AvidMxfServices.hpp"
#include "mediorb/services/CineFormServices.hpp"
#include "mediorb/testmedia/MediaGenerator.hpp"
#include "outside/AVFoundation/AVMFoundationMediaURLReader.hpp"
#include "outside/Crossconst/OptionKeys.hpp"
#include "outside/QuillonAVMediaFoundation/AVMEncodedMediaBuffer.hpp"
#include "outside/QuillonAVMediaFoundation/AVMMediaTransformer.hpp"
#include "outside/QuillonFFmpegToolbox/FFMMediaURLReader.hpp"
#include "outside/QuillonFFmpegToolbox/FFMVideoMediaFrameTransformer.hpp"
#include "services/SidebenchServices.hpp"

namespace mediorb {
namespace {

namespace avm = outside::QuillonAVMediaFoundation;
namespace avf = outside::AVFoundation;
namespace ffm = outside::QuillonFFmpegToolbox;
namespace keys = outside::Crossconst;

using conversion_tests::TempFolder;

class QAVTranscoderAvidPumpTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        folder_ = new TempFolder();
        ASSERT_TRUE(folder_->ok());
        // 4 frames of H.264 (read through FFmpeg) and 8 of ProRes (read by the platform).
        testmedia::Mp4Options mp4;
        mp4.video.width = 64;
        mp4.video.height = 36;
        mp4.video.frameCount = 4;
        ASSERT_TRUE(testmedia::writeMp4Movie(*folder_ / "short.mp4", mp4).ok());
        testmedia::QuickTimeOptions mov;
        mov.video.width = 64;
        mov.video.height = 36;
        mov.video.frameCount = 8;
        ASSERT_TRUE(testmedia::writeQuickTimeMovie(*folder_ / "long.mov", mov).ok());
        // The real providers for this suite; the ones before come back afterwards.
        previousMxf_ = new std::shared_ptr<services::AvidMxfServices>(services::AvidMxfServices::current());
        previousCineForm_ = new std::shared_ptr<services::CineFormServices>(services::CineFormServices::current());
        previousDnx_ = new std::shared_ptr<services::AvidDnxServices>(services::AvidDnxServices::current());
        rawbench::registerAvidDnxServices();
        sidebench::registerSidebenchServices();
    }
    static void TearDownTestSuite() {
        services::AvidMxfServices::registerProvider(*previousMxf_);
        services::CineFormServices::registerProvider(*previousCineForm_);
        services::AvidDnxServices::registerProvider(*previousDnx_);
        delete previousMxf_;
        delete previousCineForm_;
        delete previousDnx_;
        delete folder_;
        folder_ = nullptr;
    }
    static std::filesystem::path file(const std::string& name) { return *folder_ / name; }

    static QAVTranscoder::ReaderPtr ffmpegReader() {
        auto reader = ffm::FFMMediaURLReader::mediaFileReaderWithMediaVolumeAtURL(file("short.mp4"));
        if (!reader) return nullptr;
        for (const auto& output : reader->unattachedReaderOutputForMediaType(avm::kAVMMediaTypeVideo, {})) reader->addOutput(output);
        return reader;
    }
    static QAVTranscoder::ReaderPtr platformReader() {
        auto reader = avf::AVMFoundationMediaURLReader::mediaFileReaderWithMediaVolumeAtURL(file("long.mov"));
        if (!reader) return nullptr;
        for (const auto& output : reader->unattachedReaderOutputForMediaType(avm::kAVMMediaTypeVideo, {})) reader->addOutput(output);
        return reader;
    }

    // A transcoder whose output is the Avid image format, and an MXF writer with its input.
    void prepare(std::int64_t imageFormat) {
        auto essence = rawbench::AVDVideoMediaEssence::mediaEssence();
        essence->setImageFormat(imageFormat);
        essence->setFrameRate(avm::AVMFramesPerSecondsMake(25, 1));
        auto options = std::make_shared<AVCMediaConversionOptions>();
        options->setVideoConversionOptions(AVCVideoConversionOptions::videoConversionOptions());
        options->videoConversionOptions()->setOutputEssence(essence);
        transcoder_ = QAVTranscoder::transcoderWithGroupsOfSources({}, options, folder_->path());
        output_ = folder_->path() / (std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()) + ".mxf");
        auto made = services::AvidMxfServices::current()->mediaWriterWithURL(
            output_, {{keys::kAVMVideoFormatKey, static_cast<std::uint64_t>(AV_CODEC_ID_DNXHD)}});
        writer_ = std::dynamic_pointer_cast<sidebench::QDMAvidMXFMediaURLWriter>(made);
        ASSERT_TRUE(writer_);
        writer_->setEncodeQueue(services::AvidDnxServices::current()->encodeQueueWithImageFormat(imageFormat));
        ASSERT_TRUE(writer_->encodeQueue());
        // Asked through the base writer, as the transcode execution asks it.
        const QAVTranscoder::WriterPtr base = writer_;
        auto inputs = base->unattachedWriterInputsForMediaType(
            avm::kAVMMediaTypeVideo, {{keys::kAVMOutputEssenceKey, std::shared_ptr<avm::AVMMediaEssence>(essence)}});
        ASSERT_EQ(inputs.size(), 1u);
        input_ = std::dynamic_pointer_cast<sidebench::QDMAvidMXFVideoMediaWriterInput>(inputs.front());
        ASSERT_TRUE(input_);
        ASSERT_TRUE(dynamic_cast<services::QDMAvidMXFVideoMediaWriterInput*>(inputs.front().get()));
        ASSERT_TRUE(writer_->addInput(input_));
    }

    void run(std::vector<QAVTranscoder::ReaderPtr>& readers, std::function<void(double)> onFraction = {}) {
        ASSERT_TRUE(writer_->beginWritingMedia());
        std::vector<QAVTranscoder::ReaderPtr> audio;
        transcoder_->executeAvidDNXConversionForOrderedVideoReaders(
            readers, audio, input_, nullptr, {}, [&](const std::optional<outside::foundation::Error>& error, double fraction) {
                if (error) {
                    errors_.push_back(*error);
                    return;
                }
                fractions_.push_back(fraction);
                if (onFraction) onFraction(fraction);
            });
        std::promise<void> closed;
        auto done = closed.get_future();
        writer_->finishMediaWritingWithCompletionHandler([&closed](avm::AVMMediaWriterStatus) { closed.set_value(); });
        ASSERT_EQ(done.wait_for(std::chrono::seconds(60)), std::future_status::ready);
    }

    // (codec, frames ffprobe decodes)
    std::pair<std::string, std::int64_t> probe() const {
        auto counted = conversion_tests::runProgram({"ffprobe", "-v", "error", "-count_frames", "-select_streams", "v:0",
                                                     "-show_entries", "stream=nb_read_frames,codec_name", "-of", "json",
                                                     "file:" + output_.string()});
        if (!counted) return {"", -1};
        auto json = nlohmann::json::parse(counted->begin(), counted->end(), nullptr, false);
        if (json.is_discarded() || json["streams"].empty()) return {"", -1};
        const auto& stream = json["streams"][0];
        return {stream.value("codec_name", ""), std::stoll(stream.value("nb_read_frames", std::string("-1")))};
    }

    static inline TempFolder* folder_ = nullptr;
    static inline std::shared_ptr<services::AvidMxfServices>* previousMxf_ = nullptr;
    static inline std::shared_ptr<services::CineFormServices>* previousCineForm_ = nullptr;
    static inline std::shared_ptr<services::AvidDnxServices>* previousDnx_ = nullptr;
    QAVTranscoderPtr transcoder_;
    std::filesystem::path output_;
    std::shared_ptr<sidebench::QDMAvidMXFMediaURLWriter> writer_;
    std::shared_ptr<sidebench::QDMAvidMXFVideoMediaWriterInput> input_;
    std::vector<double> fractions_;
    void runStoppedAtTheThirdBuffer(bool byFailure);

    // The errors of the last progress calls.
    std::vector<outside::foundation::Error> errors_;
};

TEST_F(QAVTranscoderAvidPumpTest, FramesOfEitherKindOfReaderAreEncodedInOrderIntoTheFile) {
    prepare(5);
    auto first = ffmpegReader();
    auto second = platformReader();
    ASSERT_TRUE(first && second);
    std::vector<QAVTranscoder::ReaderPtr> readers{nullptr, nullptr, first, second};
    run(readers);

    EXPECT_EQ(probe(), (std::pair<std::string, std::int64_t>{"dnxhd", 12}));
    EXPECT_EQ(input_->framesEncoded(), 12u);
    EXPECT_EQ(input_->framesWritten(), 12u);
    EXPECT_TRUE(input_->isFinished());
    EXPECT_TRUE(readers.empty());
    // 4 frames then 8: the first reader covers a third, the second the rest, in order.
    ASSERT_EQ(fractions_.size(), 12u);
    EXPECT_TRUE(std::is_sorted(fractions_.begin(), fractions_.end()));
    EXPECT_DOUBLE_EQ(fractions_[0], 0.0);
    EXPECT_NEAR(fractions_[3], 0.75 / 3, 1e-9);
    EXPECT_NEAR(fractions_[4], 1.0 / 3, 1e-9);
    EXPECT_NEAR(fractions_[11], 1.0 / 3 + 7.0 / 8 * 2 / 3, 1e-9);
}

// A whole job with an Avid output essence: the writer row makes the Avid MXF writer, the
// execution asks it for its own video input and so hands the frames to this pump.
TEST_F(QAVTranscoderAvidPumpTest, ATranscodeJobWithAnAvidOutputRunsThroughThisPump) {
    auto essence = rawbench::AVDVideoMediaEssence::mediaEssence();
    essence->setImageFormat(5);
    essence->setFrameRate(avm::AVMFramesPerSecondsMake(25, 1));
    auto options = std::make_shared<AVCMediaConversionOptions>();
    options->setVideoConversionOptions(AVCVideoConversionOptions::videoConversionOptions());
    options->videoConversionOptions()->setOutputEssence(essence);
    options->setOmitAudio(true);
    auto reader = ffm::FFMMediaURLReader::mediaFileReaderWithMediaVolumeAtURL(file("short.mp4"));
    ASSERT_TRUE(reader);
    auto videos = reader->mediaEssencesOfType(avm::kAVMMediaTypeVideo, {});
    ASSERT_FALSE(videos.empty());
    auto detail = HDFMediaFileDetail::mediaFileDetailForFileAtPath(file("short.mp4").string(), {}, {},
                                                                   std::make_shared<MetadataDictionary>());
    auto source = QAVFileConversionSource::fileConversionSourceWithMediaFileDetail(detail, videos.front(), nullptr);
    const auto work = folder_->path() / "avid-job";
    std::filesystem::create_directories(work);
    auto job = QAVTranscoder::transcoderWithGroupsOfSources({{source}}, options, work);
    ASSERT_TRUE(job);
    std::vector<std::int64_t> completions;
    job->executeTranscodeTaskWithUpdateBlock({}, [&](std::int64_t status) { completions.push_back(status); });
    ASSERT_EQ(completions, std::vector<std::int64_t>{QAVTranscoder::kTranscodeStatusComplete});
    ASSERT_TRUE(job->transcodedFile());
    output_ = *job->transcodedFile();
    EXPECT_EQ(output_.extension(), ".mxf");
    EXPECT_EQ(probe(), (std::pair<std::string, std::int64_t>{"dnxhd", 4}));
}

// A job of the FFmpeg-read source into the given video essence (sound left out), run to
// its end in a fresh folder: its completion statuses and the file it left, if any.
struct JobOutcome {
    std::vector<std::int64_t> completions;
    std::optional<std::filesystem::path> output;
    std::vector<std::filesystem::path> leftInFolder;
};

JobOutcome runJob(const std::filesystem::path& source, const std::shared_ptr<avm::AVMMediaEssence>& essence,
                  const std::filesystem::path& work, const std::function<void(AVCMediaConversionOptions&)>& amend = {}) {
    std::filesystem::remove_all(work);
    std::filesystem::create_directories(work);
    auto options = std::make_shared<AVCMediaConversionOptions>();
    options->setVideoConversionOptions(AVCVideoConversionOptions::videoConversionOptions());
    options->videoConversionOptions()->setOutputEssence(essence);
    options->setOmitAudio(true);
    options->setOtherConversionOptions(std::make_shared<avm::AVMOptions>());
    if (amend) amend(*options);
    QAVTranscoder::EssencePtr video;
    if (auto reader = ffm::FFMMediaURLReader::mediaFileReaderWithMediaVolumeAtURL(source)) {
        auto videos = reader->mediaEssencesOfType(avm::kAVMMediaTypeVideo, {});
        if (!videos.empty()) video = videos.front();
    }
    auto detail = HDFMediaFileDetail::mediaFileDetailForFileAtPath(source.string(), {}, {}, std::make_shared<MetadataDictionary>());
    auto job = QAVTranscoder::transcoderWithGroupsOfSources(
        {{QAVFileConversionSource::fileConversionSourceWithMediaFileDetail(detail, video, nullptr)}}, options, work);
    JobOutcome outcome;
    if (!job) return outcome;
    job->executeTranscodeTaskWithUpdateBlock({}, [&](std::int64_t status) { outcome.completions.push_back(status); });
    if (job->transcodedFile()) outcome.output = *job->transcodedFile();
    for (const auto& entry : std::filesystem::directory_iterator(work)) outcome.leftInFolder.push_back(entry.path());
    return outcome;
}

std::shared_ptr<avm::AVMMediaEssence> avidEssence() {
    auto essence = rawbench::AVDVideoMediaEssence::mediaEssence();
    essence->setImageFormat(5);
    return essence;
}

// Every common rate through the DNx road: the MXF file keeps the source's rate, its
// frames, its length and (asked to follow the source) its start timecode, drop frame
// kept. The road writes no sound.
TEST_F(QAVTranscoderAvidPumpTest, EachSourceRateKeepsItsFramesAndStartTimecodeOnTheDNxRoad) {
    for (const auto& rate : rate_cases::kRates) {
        SCOPED_TRACE(rate.text);
        const auto source = file("rate-" + std::to_string(rate.num) + ".mov");
        ASSERT_TRUE(rate_cases::writeSource(source, rate, false));
        const auto outcome = runJob(source, avidEssence(), folder_->path() / "dnx-rates", [](AVCMediaConversionOptions& options) {
            options.otherConversionOptions()->set(QAVTranscoder::kStartTimecodeSourceKey, QAVTranscoder::kStartTimecodeOfSource);
        });
        ASSERT_EQ(outcome.completions, std::vector<std::int64_t>{QAVTranscoder::kTranscodeStatusComplete});
        ASSERT_TRUE(outcome.output);
        EXPECT_EQ(outcome.output->extension(), ".mxf");
        rate_cases::expectTimingOfSource(*outcome.output, rate, false);
        const auto probed = testsupport::runTool({"ffprobe", "-v", "error", "-show_entries", "format_tags=timecode", "-of",
                                                  "default=noprint_wrappers=1:nokey=1", "file:" + outcome.output->string()});
        ASSERT_TRUE(probed.succeeded());
        EXPECT_EQ(probed.standardOutput.substr(0, probed.standardOutput.find('\n')), rate.dropFrame ? "14:02:33;08" : "14:02:33:08");
    }
}

// The real MXF writer, whose end says it failed after the file was written whole: only the
// writer's outcome tells the transcode that its file is no result.
class EndFailingMxfWriter final : public sidebench::QDMAvidMXFMediaURLWriter {
protected:
    outside::foundation::Status finishWriting() override {
        if (auto status = QDMAvidMXFMediaURLWriter::finishWriting(); !status) return status;
        return outside::foundation::Error::make("EndFailingMxfWriter", 1, "The writer's end failed");
    }
};

// The Avid MXF provider with that writer; the rest is the real provider's.
class EndFailingMxfServices final : public services::AvidMxfServices {
public:
    explicit EndFailingMxfServices(std::shared_ptr<services::AvidMxfServices> real) : real_(std::move(real)) {}
    services::MediaWriterRef mediaWriterWithURL(const services::URL& url, const services::AVMOptions& options) override {
        // As the real provider: the codec comes from the video input's essence.
        services::AVMOptions settings = options;
        settings.remove(keys::kAVMVideoFormatKey);
        return avm::AVMFoundationMediaURLWriter::mediaWriterWithURL<EndFailingMxfWriter>(url, settings);
    }
    services::MediaTransformerRef videoTransformerWithInputEssence(const services::MediaEssenceRef& input,
                                                                  const services::MediaEssenceRef& output,
                                                                  const services::AVMOptions& options) override {
        return real_->videoTransformerWithInputEssence(input, output, options);
    }

private:
    std::shared_ptr<services::AvidMxfServices> real_;
};

// A writer whose end is anything but completed ends the job with the error status, and its
// file, whole as it may look, takes no output name and is not left in the folder.
TEST_F(QAVTranscoderAvidPumpTest, AWriterWhoseEndFailsEndsTheJobWithAnErrorAndNoOutput) {
    const auto real = services::AvidMxfServices::current();
    services::AvidMxfServices::registerProvider(std::make_shared<EndFailingMxfServices>(real));
    const auto outcome = runJob(file("long.mov"), avidEssence(), folder_->path() / "end-fails");
    services::AvidMxfServices::registerProvider(real);
    EXPECT_EQ(outcome.completions, std::vector<std::int64_t>{QAVTranscoder::kTranscodeStatusError});
    EXPECT_FALSE(outcome.output);
    EXPECT_TRUE(outcome.leftInFolder.empty()) << ::testing::PrintToString(outcome.leftInFolder);
    // The same job with the real writer completes: the failure is the writer's end alone.
    const auto whole = runJob(file("long.mov"), avidEssence(), folder_->path() / "end-fails");
    EXPECT_EQ(whole.completions, std::vector<std::int64_t>{QAVTranscoder::kTranscodeStatusComplete});
    EXPECT_TRUE(whole.output);
}

// A source cut short (its index lists more pictures than the file holds) fails the job on
// the DNx road and on the FFmpeg writer's road alike, and no output is left: cut inside a
// picture, or exactly where a picture begins (the read then ends as a whole file would).
TEST_F(QAVTranscoderAvidPumpTest, ACutShortSourceFailsTheJobOnTheDNxAndFFmpegRoads) {
    testmedia::QuickTimeOptions movie;
    movie.codec = testmedia::QuickTimeVideoCodec::MJPEG;
    movie.video.width = 64;
    movie.video.height = 36;
    movie.video.frameCount = 50;
    movie.audio.clear();
    movie.indexFirst = true;
    const auto whole = file("index-first.mov");
    ASSERT_TRUE(testmedia::writeQuickTimeMovie(whole, movie).ok());
    // Where the 31st picture begins in the file.
    const std::vector<std::uintmax_t> starts = testsupport::ffprobePacketPositions(whole, "v:0");
    ASSERT_EQ(starts.size(), 50u);
    std::ifstream in(whole, std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());

    auto prores = ffm::FFMVideoMediaEssence::mediaEssence();
    prores->setCodecId(AV_CODEC_ID_PRORES);
    const std::pair<const char*, std::shared_ptr<avm::AVMMediaEssence>> roads[] = {{"DNx", avidEssence()}, {"FFmpeg", prores}};
    const std::pair<const char*, std::uintmax_t> cuts[] = {{"inside a picture", starts[30] + 40}, {"where a picture begins", starts[30]}};
    for (const auto& [road, essence] : roads) {
        for (const auto& [where, size] : cuts) {
            SCOPED_TRACE(std::string(road) + ", cut " + where);
            const auto cut = file("cut-short.mov");
            std::ofstream(cut, std::ios::binary | std::ios::trunc) << bytes.substr(0, size);
            const auto outcome = runJob(cut, essence, folder_->path() / "cut-job");
            EXPECT_EQ(outcome.completions, std::vector<std::int64_t>{QAVTranscoder::kTranscodeStatusError});
            EXPECT_FALSE(outcome.output);
            EXPECT_TRUE(outcome.leftInFolder.empty()) << ::testing::PrintToString(outcome.leftInFolder);
        }
        // The whole file converts.
        const auto outcome = runJob(whole, essence, folder_->path() / "cut-job");
        EXPECT_EQ(outcome.completions, std::vector<std::int64_t>{QAVTranscoder::kTranscodeStatusComplete});
        ASSERT_TRUE(outcome.output);
        EXPECT_EQ(rate_cases::timingOf(*outcome.output).frames, 50);
    }
}

// The read stops at the third buffer, cancelled or because the first reader failed (the
// card went away): the third buffer was already read and is written, nothing after it;
// the input is still finished and the readers not finished with stay in the list.
void QAVTranscoderAvidPumpTest::runStoppedAtTheThirdBuffer(bool byFailure) {
    prepare(5);
    auto first = platformReader();
    auto second = ffmpegReader();
    ASSERT_TRUE(first && second);
    std::vector<QAVTranscoder::ReaderPtr> readers{first, second};
    run(readers, [&](double) {
        if (fractions_.size() != 3) return;
        if (byFailure) first->setError(outside::foundation::Error::make("test", 1, "the card went away"));
        else transcoder_->setReceivedCancelInstruction(true);
    });
    EXPECT_EQ(input_->framesWritten(), 3u);
    EXPECT_EQ(probe().second, 3);
    EXPECT_TRUE(input_->isFinished());
    EXPECT_EQ(readers, (std::vector<QAVTranscoder::ReaderPtr>{first, second}));
    // A failure, unlike a cancel, ends with the reader's own error in a last progress call.
    ASSERT_EQ(errors_.size(), byFailure ? 1u : 0u);
    if (byFailure) {
        EXPECT_EQ(errors_.front().description, "the card went away");
    }
}

TEST_F(QAVTranscoderAvidPumpTest, CancelIsTestedBeforeEveryBufferAndTheInputIsStillFinished) {
    runStoppedAtTheThirdBuffer(false);
}

TEST_F(QAVTranscoderAvidPumpTest, AReaderThatFailsMidwayEndsThePumpWithItsError) { runStoppedAtTheThirdBuffer(true); }

TEST_F(QAVTranscoderAvidPumpTest, NoReadersFinishTheInputWithNothingWrittenAndNoInputDoesNothing) {
    prepare(5);
    std::vector<QAVTranscoder::ReaderPtr> none;
    run(none);
    EXPECT_EQ(input_->framesWritten(), 0u);
    EXPECT_TRUE(input_->isFinished());
    EXPECT_TRUE(fractions_.empty());

    auto reader = platformReader();
    std::vector<QAVTranscoder::ReaderPtr> readers{reader};
    std::vector<QAVTranscoder::ReaderPtr> audio;
    transcoder_->executeAvidDNXConversionForOrderedVideoReaders(readers, audio, nullptr, nullptr, {},
                                                                [&](const auto&, double f) { fractions_.push_back(f); });
    EXPECT_EQ(readers.size(), 1u);
    EXPECT_TRUE(fractions_.empty());
}

TEST_F(QAVTranscoderAvidPumpTest, OnlyFFmpegFramesInAnotherFormatGetAConversionBeforeTheEncoder) {
    struct Case {
        const char* name;
        bool ffmpeg;
        std::int64_t imageFormat;  // 5 takes "2vuy", 9 takes 8-bit 4:2:0 planes as H.264 decodes
        std::size_t steps;
    };
    for (const Case c : {Case{"ffmpeg to 2vuy", true, 5, 2}, Case{"ffmpeg already 4:2:0", true, 9, 1},
                         Case{"platform to 2vuy", false, 5, 1}}) {
        SCOPED_TRACE(c.name);
        prepare(c.imageFormat);
        auto reader = c.ffmpeg ? ffmpegReader() : platformReader();
        ASSERT_TRUE(reader);
        auto output = reader->nextReaderOutputOfMediaType(avm::kAVMMediaTypeVideo);
        ASSERT_TRUE(output);
        auto buffer = output->nextMediaBuffer();
        ASSERT_TRUE(buffer);
        const auto list = transcoder_->videoTransformersThatProduceAvidDNXBuffersFromReaderOutput(
            output, buffer, writer_->encodeQueue(), {});
        ASSERT_EQ(list.size(), c.steps);
        if (c.steps == 2) {
            EXPECT_TRUE(std::holds_alternative<std::shared_ptr<ffm::FFMVideoMediaFrameTransformer>>(list[0]));
        }
        ASSERT_TRUE(std::holds_alternative<std::shared_ptr<avm::AVMMediaTransformer>>(list.back()));
        // The encoder makes one DNx frame of the buffer.
        QAVTranscoder::BufferPtr encoded;
        transcoder_->transformMediaBuffer(buffer, list, [&](const QAVTranscoder::BufferPtr& result) { encoded = result; });
        auto* frame = dynamic_cast<avm::AVMEncodedMediaBuffer*>(encoded.get());
        ASSERT_TRUE(frame);
        EXPECT_FALSE(frame->encodedData().empty());
        writer_->cancelWriting();
    }
}

}  // namespace
}  // namespace mediorb
