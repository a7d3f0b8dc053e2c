// Preparing one reader for a list task: the essence triples essence validation decides per
// family of source (a reader that lists camera essences stands in for the camera readers),
// the outputs attached with their delegate, sound an FFmpeg-read source gives a platform
// output through extracted WAV files (real readers over a generated movie), and the
// time-code source answers.

#include <map>
#include <mutex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "PeripheryFixtures.hpp"
#include "conversion/options/AVCAudioConversionOptions.hpp"
#include "conversion/options/AVCMediaConversionOptions.hpp"
#include "conversion/options/AVCVideoConversionOptions.hpp"
#include "conversion/transcode/QAVFileConversionSource.hpp"
#include "formats/base/HDFMediaFileDetail.hpp"
#include "framewell/AppDelegate.hpp"
#include "mediorb/services/ArriRawServices.hpp"
#include "mediorb/services/RedServices.hpp"
#include "mediorb/testmedia/MediaGenerator.hpp"
#include "outside/AVFoundation/AVMFoundationMediaURLReader.hpp"
#include "outside/Crossconst/OptionKeys.hpp"
#include "outside/QuillonAVMediaFoundation/AVMPixelFormat.hpp"
#include "outside/QuillonAVMediaFoundation/AVMTimecodeSource.hpp"
#include "outside/QuillonFFmpegToolbox/FFMMediaEssence.hpp"
#include "outside/QuillonFFmpegToolbox/FFMMediaURLReader.hpp"
#include "outside/QuillonFFmpegToolbox/FFMMediaURLWriter.hpp"
#include "outside/foundation/KeyedArchive.hpp"
#include "relaywick/RCSInternalDistributedTask.hpp"
#include "testsupport/TemporaryFolder.hpp"

namespace framewell {
namespace {

namespace fs = std::filesystem;
namespace avm = outside::QuillonAVMediaFoundation;
namespace avf = outside::AVFoundation;
namespace ffm = outside::QuillonFFmpegToolbox;
namespace keys = outside::Crossconst;
namespace svc = mediorb::services;
using EssencePtr = AppDelegate::MediaEssencePtr;

// The formats the expectations compare with, held as 64-bit integers because pixelFormatOf returns
// one. The two four-character codes are packed by the library's own helper, so they match whatever
// byte order the library uses.
constexpr std::int64_t kARGB32 = 32;
constexpr std::int64_t kYuvs = avm::makeFourCharCode('y', 'u', 'v', 's');
constexpr std::int64_t kB64a = avm::makeFourCharCode('b', '6', '4', 'a');

// Camera essences as their readers list them: platform video essences of a camera family.
template <class Family>
class CameraEssence : public avm::AVMFoundationVideoMediaEssence, public Family {
public:
    // Returns the same instantiation, so whatever is built from the empty essence still casts to
    // Family and is still recognised as that camera's.
    std::shared_ptr<avm::AVMMediaEssence> makeEmpty() const override { return std::make_shared<CameraEssence>(); }
};
using RedEssence = CameraEssence<svc::REDVideoMediaEssence>;
using ArriEssence = CameraEssence<svc::ARRVideoMediaEssence>;

// Sets only the size and 25 frames a second. The pixel format stays as the constructor left it, so
// a format seen later on an intermediate essence was not put there by this helper.
template <class E>
std::shared_ptr<E> essenceOfSize(avm::AVMSize size) {
    auto essence = std::make_shared<E>();
    essence->setDimensions(size);
    essence->setFrameRate(avm::AVMFramesPerSecondsMake(25, 1));
    return essence;
}

// A reader that lists the essences it is given and hands out outputs proposing an output
// essence; it keeps the options each output was asked with.
class ListingReader : public avm::AVMMediaReader {
public:
    std::map<avm::AVMMediaType, avm::AVMEssenceList> essences;
    // Null means the reader proposes nothing and outputs carry exactly the options they were asked
    // with.
    EssencePtr proposedOutput;
    // One entry per request, in order, so front() is the first thing the daemon asked since the
    // list was last cleared.
    std::vector<avm::AVMOptions> askedWith;

    // Indexing the map gives an empty list for a type no test filled in, which is how a reader
    // without essences of that type is played.
    avm::AVMEssenceList mediaEssencesOfType(avm::AVMMediaType type, const avm::AVMOptions&) override { return essences[type]; }
    std::vector<avm::AVMReaderOutputPointer> unattachedReaderOutputForMediaType(avm::AVMMediaType type,
                                                                               const avm::AVMOptions& options) override {
        // Recorded before the proposal is added, so the tests see the daemon's own request and not
        // this reader's additions.
        askedWith.push_back(options);
        avm::AVMOptions offered = options;
        // The proposal only fills a gap: an output essence already named by the caller wins over
        // it.
        if (proposedOutput && !offered.find(keys::kAVMOutputEssenceKey)) offered.set(keys::kAVMOutputEssenceKey, proposedOutput);
        // The output is built but not attached to this reader. Attaching it and setting its
        // delegate is left to the daemon, which the tests then check through outputs().
        return {avm::AVMFoundationMediaReaderOutput::mediaReaderOutputWithMediaType(type, offered)};
    }
};

// The generated movie is shared by the whole suite and only read, while each test gets its own
// work folder and daemon, so tasks registered in one test cannot reach another.
class ReaderOutputTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        // Assigned before the movie is written, so the tear-down has a folder to delete even if
        // the assertion below fails.
        media_ = new testsupport::TemporaryFolder("reader-output-media");
        // Only the pictures are configured here. The sound that the extraction test needs comes
        // from the generator's default options.
        mediorb::testmedia::QuickTimeOptions both;
        both.video.width = 96;
        both.video.height = 64;
        both.video.frameCount = 10;
        ASSERT_TRUE(mediorb::testmedia::writeQuickTimeMovie(*media_ / "both.mov", both).ok());
    }
    static void TearDownTestSuite() {
        delete media_;
        media_ = nullptr;
    }

    // A task whose working options are these (a colour transformer when lut).
    ReportListTaskPtr taskWith(const EssencePtr& videoOutput, const EssencePtr& audioOutput, bool lut = false) {
        // The options end up in two places: an archived snapshot carried by the task and the live
        // object held by the transcoder registered for it. Both describe the same output essences.
        auto options = std::make_shared<mediorb::AVCMediaConversionOptions>();
        options->setVideoConversionOptions(mediorb::AVCVideoConversionOptions::videoConversionOptions());
        options->setAudioConversionOptions(mediorb::AVCAudioConversionOptions::audioConversionOptions());
        options->videoConversionOptions()->setOutputEssence(videoOutput);
        options->audioConversionOptions()->setOutputEssence(audioOutput);
        auto other = std::make_shared<avm::AVMOptions>();
        // The value is a plain string and not a working transformer. The presence of the key is
        // the only difference between a task with a lookup and one without.
        if (lut) other->set(keys::kAVMColorTransformerKey, std::string("a loaded lookup"));
        options->setOtherConversionOptions(other);
        relaywick::Json archived = outside::foundation::archiveObject(mediorb::AVCMediaConversionOptions::kArchiveClassName);
        // Encoding has to follow all the setters above, because the archive holds the options as
        // they stand at this moment.
        options->encodeWithCoder(archived);
        auto task = relaywick::RCSInternalDistributedMediaListConversionTask::distributedMediaListConversionTaskWithId(
            "outputs", std::nullopt, {}, work_.path().string(), archived);
        // Registration ties the live options and the work folder to this task. The extraction test
        // later expects its WAV file directly in that folder.
        daemon_.registerPumpTranscoder(task, mediorb::QAVTranscoder::transcoderWithGroupsOfSources({}, options, work_.path()));
        return task;
    }
    // Each call builds a new source. A test that wants to see which essence the daemon stored on a
    // source must keep the one it passed in, as the attachment tests do.
    static AppDelegate::FileConversionSourcePtr sourceOf(const fs::path& path) {
        return mediorb::QAVFileConversionSource::fileConversionSourceWithMediaFileDetail(
            mediorb::HDFMediaFileDetail::mediaFileDetailForFileAtPath(path.string(), {}, {}, nullptr), nullptr, nullptr);
    }

    struct Triple {
        // Tells a block that was never called from one called with three null essences; the
        // pointers alone look the same in both cases.
        bool called = false;
        EssencePtr input, intermediate, output;
    };
    // Runs the daemon's validation on the shared movie and collects what the block receives. The
    // reader under test supplies the essences, so a camera source can be played without any camera
    // file.
    Triple validate(const AppDelegate::MediaReaderPtr& reader, const ReportListTaskPtr& task, AppDelegate::MediaType type) {
        Triple triple;
        // The block writes to a local by reference, so this relies on the daemon calling it before
        // returning, not later from another thread.
        daemon_.validatedMediaEssenceSequenceForFileSource(sourceOf(*media_ / "both.mov"), type, reader, task,
                                                           [&](const EssencePtr& i, const EssencePtr& m, const EssencePtr& o) {
                                                               triple = {true, i, m, o};
                                                           });
        return triple;
    }
    // Gives -1 for a null essence or one that is not video, which equals none of the expected
    // formats, so a wrong kind of essence fails the comparison instead of crashing.
    static std::int64_t pixelFormatOf(const EssencePtr& essence) {
        const auto* video = dynamic_cast<const avm::AVMVideoMediaEssence*>(essence.get());
        return video ? video->pixelFormat() : -1;
    }
    // A null or non-video essence gives a default size, which again fails the comparison without a
    // crash.
    static avm::AVMSize sizeOf(const EssencePtr& essence) {
        const auto* video = dynamic_cast<const avm::AVMVideoMediaEssence*>(essence.get());
        return video ? video->dimensions() : avm::AVMSize{};
    }

    // A raw pointer so that the suite's set-up and tear-down decide when the folder goes, not
    // static destruction at exit.
    static inline testsupport::TemporaryFolder* media_ = nullptr;
    // Declared before the daemon and therefore destroyed after it, so the folder still exists
    // while the daemon and its transcoders are torn down.
    testsupport::TemporaryFolder work_{"reader-output-work"};
    AppDelegate daemon_;
};

// Checks the order of precedence for the intermediate format: a lookup forces ARGB, otherwise the
// output's own format is used, and an output without one falls back to a format for its depth.
TEST_F(ReaderOutputTest, ARedSourceIsDeliveredInTheOutputsFormatOrItsDepthsAndALookupNeedsARGB) {
    struct Case {
        const char* what;
        std::int64_t outputFormat;  // kAVMUnsetInteger: none set
        bool lut;
        std::int64_t expected;
    };
    const Case cases[] = {
        {"the output's own format", kB64a, false, kB64a},
        {"an 8-bit output with no format", avm::kAVMUnsetInteger, false, kARGB32},
        {"a lookup wins over the output's format", kB64a, true, kARGB32},
    };
    for (const auto& c : cases) {
        auto reader = std::make_shared<ListingReader>();
        // Larger than the 1920 by 1080 output on purpose, so a width of 1920 on the intermediate
        // can only come from the output and not from the source.
        reader->essences[avm::kAVMMediaTypeVideo] = {essenceOfSize<RedEssence>({4096, 2160})};
        auto output = tests::platformVideoEssence();
        output->setDimensions({1920, 1080});
        output->setPixelFormat(c.outputFormat);
        const auto triple = validate(reader, taskWith(output, nullptr, c.lut), avm::kAVMMediaTypeVideo);
        // An ASSERT leaves the whole test, so a case that fails here also stops the cases after
        // it; the EXPECT lines below let the loop go on.
        ASSERT_TRUE(triple.called && triple.input && triple.intermediate && triple.output) << c.what;
        // The listed essence is both a platform video essence and a camera one. The intermediate
        // must pass the first cast and fail the second: it describes plain decoded pictures, no
        // longer camera data.
        EXPECT_TRUE(std::dynamic_pointer_cast<avm::AVMFoundationVideoMediaEssence>(triple.intermediate)) << c.what;
        EXPECT_FALSE(std::dynamic_pointer_cast<svc::REDVideoMediaEssence>(triple.intermediate)) << c.what;
        EXPECT_EQ(pixelFormatOf(triple.intermediate), c.expected) << c.what;
        // Sizes differ: the intermediate is delivered at the output's.
        EXPECT_EQ(sizeOf(triple.intermediate).width, 1920) << c.what;
    }
}

// The counterpart of the RED test: source and output are both 1920 by 1080, so the reader must be
// asked for both essences but for no resize or crop.
TEST_F(ReaderOutputTest, AnArriSourceOfTheOutputsSizeKeepsItsSizeAndIsAskedForNoResize) {
    auto reader = std::make_shared<ListingReader>();
    reader->essences[avm::kAVMMediaTypeVideo] = {essenceOfSize<ArriEssence>({1920, 1080})};
    auto output = tests::platformVideoEssence();
    output->setDimensions({1920, 1080});
    auto task = taskWith(output, nullptr);
    const auto triple = validate(reader, task, avm::kAVMMediaTypeVideo);
    ASSERT_TRUE(triple.intermediate);
    EXPECT_EQ(sizeOf(triple.intermediate).width, 1920);
    EXPECT_EQ(pixelFormatOf(triple.intermediate), kARGB32);

    // Drops anything validation asked for, so that front() below is the request made while
    // attaching outputs.
    reader->askedWith.clear();
    auto source = sourceOf(*media_ / "both.mov");
    daemon_.addMediaReaderOutputsToMediaReader(reader, source, task, nullptr);
    ASSERT_FALSE(reader->askedWith.empty());
    const auto& asked = reader->askedWith.front();
    EXPECT_TRUE(asked.find(keys::kAVMInputEssenceKey));
    EXPECT_TRUE(asked.find(keys::kAVMOutputEssenceKey));
    // These keys would make the reader scale or crop; with equal sizes their absence is the
    // expected result.
    EXPECT_FALSE(asked.find(keys::kAVMImageResizeTypeKey));
    EXPECT_FALSE(asked.find(keys::kAVMImageCropAnchorKey));
    // The output was attached and given the daemon's delegate; the source knows its essence.
    ASSERT_EQ(reader->outputs().size(), 1u);
    EXPECT_EQ(reader->outputs().front()->delegate(), daemon_.readerOutputDelegate());
    // The source was made without an essence just above, so the camera essence found here was
    // stored while the outputs were attached.
    EXPECT_TRUE(std::dynamic_pointer_cast<svc::ARRVideoMediaEssence>(source->videoMediaEssence()));
}

// With equal sizes and no format set by the test, the lookup alone decides: yuvs without it, ARGB
// with it.
TEST_F(ReaderOutputTest, PlatformSourcesGoToFFmpegOutputsAsYuvsOrARGBWithALookup) {
    for (const bool lut : {false, true}) {
        auto reader = std::make_shared<ListingReader>();
        reader->essences[avm::kAVMMediaTypeVideo] = {essenceOfSize<avm::AVMFoundationVideoMediaEssence>({96, 64})};
        auto output = ffm::FFMVideoMediaEssence::mediaEssence();
        output->setDimensions({96, 64});
        const auto triple = validate(reader, taskWith(output, nullptr, lut), avm::kAVMMediaTypeVideo);
        ASSERT_TRUE(triple.intermediate);
        EXPECT_EQ(pixelFormatOf(triple.intermediate), lut ? kARGB32 : kYuvs);
    }
}

// Sound for an FFmpeg output takes its intermediate from what the reader's unattached output
// proposes, so the daemon has to ask the reader for an output during validation.
TEST_F(ReaderOutputTest, SoundForAnFFmpegOutputIsAskedInTheReadersOwnProposal) {
    auto reader = std::make_shared<ListingReader>();
    reader->essences[avm::kAVMMediaTypeAudio] = {tests::platformAudioEssence()};
    reader->proposedOutput = tests::platformAudioEssence();
    auto output = ffm::FFMAudioMediaEssence::mediaEssence();
    const auto triple = validate(reader, taskWith(nullptr, output), avm::kAVMMediaTypeAudio);
    ASSERT_TRUE(triple.called);
    // Compares shared pointers, so the intermediate must be the very object the reader proposed;
    // an equal copy would fail.
    EXPECT_EQ(triple.intermediate, reader->proposedOutput);
    ASSERT_TRUE(triple.output);
    const auto* ffOutput = dynamic_cast<ffm::FFMAudioMediaEssence*>(triple.output.get());
    ASSERT_TRUE(ffOutput);
    // The test set neither the rate nor the channel count on the essence it passed in, so these
    // check the completed output essence that validation hands back.
    EXPECT_EQ(ffOutput->sampleRate(), 48000);
    EXPECT_EQ(ffOutput->channels(), 2);

    // A reader that offers no sound output: neither an intermediate nor an output.
    class NoOutputs : public ListingReader {
    public:
        std::vector<avm::AVMReaderOutputPointer> unattachedReaderOutputForMediaType(avm::AVMMediaType, const avm::AVMOptions&) override {
            return {};
        }
    };
    auto none = std::make_shared<NoOutputs>();
    none->essences[avm::kAVMMediaTypeAudio] = {tests::platformAudioEssence()};
    const auto empty = validate(none, taskWith(nullptr, ffm::FFMAudioMediaEssence::mediaEssence()), avm::kAVMMediaTypeAudio);
    // The block is still called, so a caller learns that there is no usable sound instead of
    // waiting for an answer that never comes.
    EXPECT_TRUE(empty.called);
    EXPECT_FALSE(empty.intermediate);
    EXPECT_FALSE(empty.output);
}

// Separates two outcomes: a missing argument means the block is not called at all, while a reader
// that lists no essences means it is called with nulls.
TEST_F(ReaderOutputTest, NothingIsValidatedWithoutWhatItNeedsAndAReaderWithoutEssencesGivesNothing) {
    auto reader = std::make_shared<ListingReader>();
    auto task = taskWith(tests::platformVideoEssence(), nullptr);
    int calls = 0;
    const auto block = [&](const EssencePtr&, const EssencePtr&, const EssencePtr&) { ++calls; };
    const auto source = sourceOf(*media_ / "both.mov");
    // The first three calls each leave out one thing: the source, the reader, then the block. The
    // third cannot raise the count, so it only shows that a null block is tolerated.
    daemon_.validatedMediaEssenceSequenceForFileSource(nullptr, avm::kAVMMediaTypeVideo, reader, task, block);
    daemon_.validatedMediaEssenceSequenceForFileSource(source, avm::kAVMMediaTypeVideo, nullptr, task, block);
    daemon_.validatedMediaEssenceSequenceForFileSource(source, avm::kAVMMediaTypeVideo, reader, task, nullptr);
    daemon_.validatedMediaEssenceSequenceForFileSource(source, 4, reader, task, block);
    EXPECT_EQ(calls, 0);
    // Even a source that knew its essence gets nothing from a reader that lists none.
    source->setVideoMediaEssence(tests::platformVideoEssence());
    const auto triple = validate(reader, task, avm::kAVMMediaTypeVideo);
    EXPECT_TRUE(triple.called);
    EXPECT_FALSE(triple.input || triple.intermediate || triple.output);
    EXPECT_FALSE(daemon_.mediaReaderForTask(task, nullptr, true));
}

// Uses a real FFmpeg reader and real files: pictures stay with that reader, while sound comes back
// through an additional platform reader over an extracted WAV file.
TEST_F(ReaderOutputTest, AnFFmpegReadSourceForAPlatformOutputTakesItsSoundFromExtractedFiles) {
    auto reader = ffm::FFMMediaURLReader::mediaFileReaderWithMediaVolumeAtURL(*media_ / "both.mov");
    ASSERT_TRUE(reader);
    auto task = taskWith(tests::platformVideoEssence(), tests::platformAudioEssence());
    auto source = sourceOf(*media_ / "both.mov");
    std::vector<AppDelegate::MediaReaderPtr> extra;
    bool called = false;
    // The additional readers are handed over through this block. It captures locals and is checked
    // straight after the call, so it has to run before the call returns.
    daemon_.addMediaReaderOutputsToMediaReader(reader, source, task, [&](const std::vector<AppDelegate::MediaReaderPtr>& readers) {
        called = true;
        extra = readers;
    });
    ASSERT_TRUE(called);
    ASSERT_EQ(extra.size(), 1u);
    EXPECT_TRUE(std::dynamic_pointer_cast<avf::AVMFoundationMediaURLReader>(extra.front()));
    // The extra reader must arrive with its outputs already attached; a reader without any would
    // deliver no sound.
    ASSERT_FALSE(extra.front()->outputs().empty());
    const auto* url = dynamic_cast<avm::AVMMediaURLReader*>(extra.front().get());
    ASSERT_TRUE(url);
    EXPECT_EQ(url->mediaFileURL().parent_path(), work_.path());
    EXPECT_EQ(url->mediaFileURL().extension(), ".wav");
    // The FFmpeg reader delivers the pictures only, to the daemon's delegate.
    int video = 0, audio = 0;
    for (const auto& output : reader->outputs()) {
        if (output->mediaType() == avm::kAVMMediaTypeVideo) {
            ++video;
            EXPECT_EQ(output->delegate(), daemon_.readerOutputDelegate());
        }
        if (output->mediaType() == avm::kAVMMediaTypeAudio) ++audio;
    }
    // Exactly one picture output and no sound output: sound attached here as well would reach the
    // transcode twice, once from this reader and once from the WAV file.
    EXPECT_EQ(video, 1);
    EXPECT_EQ(audio, 0);
    EXPECT_TRUE(std::dynamic_pointer_cast<ffm::FFMVideoMediaEssence>(source->videoMediaEssence()));
}

// Covers the two roles of the daemon's delegate, which offers a transformer when platform pictures
// need resizing and also answers as a time-code source.
TEST_F(ReaderOutputTest, ThePlatformResizeDelegateAndTheTimecodeSourceAnswers) {
    auto delegate = daemon_.readerOutputDelegate();
    auto small = tests::platformVideoEssence();
    // Both essences get the same pixel format, so the size is the difference under test and a
    // format mismatch cannot explain the transformer.
    small->setPixelFormat(kARGB32);
    auto large = tests::platformVideoEssence();
    large->setPixelFormat(kARGB32);
    large->setDimensions({192, 128});
    // Three answers are checked: a transformer for a different size, none for an equal copy, and
    // none when the target is an FFmpeg essence.
    EXPECT_TRUE(delegate->mediaTransformerForInputEssence(small, large, {}));
    EXPECT_FALSE(delegate->mediaTransformerForInputEssence(small, small->copy(), {}));
    EXPECT_FALSE(delegate->mediaTransformerForInputEssence(small, ffm::FFMVideoMediaEssence::mediaEssence(), {}));

    // Binary-coded decimal keeps two digits in each byte, here 01, 02, 03 and 04. The value must
    // come back unchanged from both the daemon and the delegate, with no conversion to a frame
    // count.
    daemon_.setRunningBCDTimecode(0x01020304);
    EXPECT_EQ(daemon_.currentEncodedTimecode(), 0x01020304u);
    auto* source = dynamic_cast<avm::AVMTimecodeSource*>(delegate.get());
    ASSERT_TRUE(source);
    EXPECT_EQ(source->currentEncodedTimecode(), 0x01020304u);
    EXPECT_FALSE(daemon_.isFinished());
    bool handed = false;
    // No buffer was supplied in this test, so the block must not have run by the time the call
    // returns.
    daemon_.nextMediaBuffer([&](const AppDelegate::PumpBufferPtr&) { handed = true; });
    EXPECT_FALSE(handed);
}

}  // namespace
}  // namespace framewell

namespace framewell {
namespace {

// The older per-file engine's writer follows the task's output essences, at the name the
// writer proposes in the temporary folder; its inputs go from a reader output's essence
// to the asked one.
TEST(OlderEngineWriters, TheWriterFollowsTheOutputEssencesAndItsInputsTheReaderOutput) {
    testsupport::TemporaryFolder work("older-writers");
    AppDelegate daemon;
    // Must come before any writer is requested, because the writers' paths are compared with this
    // folder below.
    ASSERT_TRUE(daemon.forceDaemonTemporaryFolderToPath((work / "temporary").string()));
    // Unlike the fixture's helper, this builds a single-file task and registers no transcoder, so
    // the archived options on the task are what carries the output essences to the daemon.
    const auto taskWith = [](const std::shared_ptr<avm::AVMMediaEssence>& video, const std::shared_ptr<avm::AVMMediaEssence>& audio) {
        auto options = std::make_shared<mediorb::AVCMediaConversionOptions>();
        options->setVideoConversionOptions(mediorb::AVCVideoConversionOptions::videoConversionOptions());
        options->setAudioConversionOptions(mediorb::AVCAudioConversionOptions::audioConversionOptions());
        options->videoConversionOptions()->setOutputEssence(video);
        options->audioConversionOptions()->setOutputEssence(audio);
        relaywick::Json archived = outside::foundation::archiveObject(mediorb::AVCMediaConversionOptions::kArchiveClassName);
        options->encodeWithCoder(archived);
        auto task = relaywick::RCSInternalDistributedMediaFileConversionTask::distributedMediaConversionTaskWithTaskId(
            "older", std::nullopt, std::string("/in/clip.mov"), std::string("/out/clip.mov"), std::nullopt);
        task->setConversionOptions(archived);
        return task;
    };
    auto prores = ffm::FFMVideoMediaEssence::mediaEssence();
    prores->setCodecId(AV_CODEC_ID_PRORES);
    auto pcm = ffm::FFMAudioMediaEssence::mediaEssence();
    pcm->setCodecId(AV_CODEC_ID_PCM_S16LE);
    struct Case {
        const char* name;
        std::shared_ptr<avm::AVMMediaEssence> video, audio;
        bool ffmpeg;
    };
    // The video essence decides the kind of writer when there is one, and sound decides only
    // without it. That is why FFmpeg sound beside platform video still expects a platform writer,
    // while the same sound alone expects FFmpeg's.
    const std::vector<Case> cases{
        {"FFmpeg video", prores, tests::platformAudioEssence(), true},
        {"FFmpeg sound only", nullptr, pcm, true},
        {"platform video", tests::platformVideoEssence(), pcm, false},
    };
    for (const auto& c : cases) {
        const auto writer = daemon.mediaWriterForTask(taskWith(c.video, c.audio));
        ASSERT_TRUE(writer) << c.name;
        EXPECT_EQ(std::dynamic_pointer_cast<ffm::FFMMediaURLWriter>(writer) != nullptr, c.ffmpeg) << c.name;
        // The cast is asserted for every case, so the FFmpeg writer must also be usable as a
        // platform URL writer for its path to be read here.
        const auto* url = dynamic_cast<const avm::AVMFoundationMediaURLWriter*>(writer.get());
        ASSERT_TRUE(url) << c.name;
        EXPECT_EQ(url->mediaURL().parent_path(), work / "temporary") << c.name;
        // The task's input and output paths share the stem clip, so this checks the name but does
        // not show which of the two it was taken from. The extension is left unchecked.
        EXPECT_EQ(url->mediaURL().stem(), "clip") << c.name;
    }

    // A movie's pictures as the platform reader delivers them, written as FFmpeg's ProRes.
    mediorb::testmedia::QuickTimeOptions movie;
    movie.video.width = 64;
    movie.video.height = 36;
    movie.video.frameCount = 3;
    ASSERT_TRUE(mediorb::testmedia::writeQuickTimeMovie(work / "take.mov", movie).ok());
    auto reader = avf::AVMFoundationMediaURLReader::mediaFileReaderWithMediaVolumeAtURL(work / "take.mov");
    ASSERT_TRUE(reader);
    // Empty options leave the choice of delivered essence to the reader, so the writer input below
    // starts from what the platform reader offers by default.
    const auto outputs = reader->unattachedReaderOutputForMediaType(avm::kAVMMediaTypeVideo, {});
    ASSERT_FALSE(outputs.empty());
    const auto writer = daemon.mediaWriterForTask(taskWith(prores, pcm));
    ASSERT_TRUE(writer);
    // Needs no daemon instance. It pairs the reader output's essence, as the input side, with the
    // asked ProRes essence, as the written side.
    const auto inputs = AppDelegate::writerInputForReaderOutput(outputs.front(), writer, prores);
    ASSERT_EQ(inputs.size(), 1u);
    // The helper only builds the input; adding it is a separate step, and the writer may refuse
    // it, so the result is checked.
    EXPECT_TRUE(writer->addInput(inputs.front()));
    // Without a reader output there is no essence to start from, and the answer is an empty list,
    // not a list holding a null input.
    EXPECT_TRUE(AppDelegate::writerInputForReaderOutput(nullptr, writer, prores).empty());
}

}  // namespace
}  // namespace framewell
