// The readers the transcoder prepares for its source groups, the filler files it makes
// and the audio it extracts, checked with ffprobe.

#include <cmath>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "conversion/options/AVCAudioConversionOptions.hpp"
#include "conversion/transcode/QAVTranscoder.hpp"
#include "formats/gopro/HDFGoProCineFormUtility.hpp"
#include "mediorb/services/testing/FakeCineFormServices.hpp"
#include "conversion/transcode/tests/TranscoderSources.hpp"

namespace mediorb {
namespace {

// Runs a QAVTranscoder over small media files from the base fixture and checks what it prepares
// for reading. The first fixture calls the audio extraction and AU replacement directly with file
// paths; the one derived from it passes groups of sources to transcoderOf and inspects the reader
// dictionaries that come back. Those tests look at three places together: the dictionaries, the
// transcoder's source groups, which a call can grow or shrink, and the processing folder, where
// made() finds filler files. Two small reader classes, served through a fake CineForm service,
// bring about cases the plain files do not.
class QAVTranscoderReadersTest : public conversion_fixtures::TranscoderSources {
protected:
    // The methods tested through this transcoder take their file and folder as arguments, so it
    // needs no source groups. A new one is made per call, so nothing kept in one transcoder can
    // influence the next check.
    QAVTranscoderPtr transcoder() {
        return QAVTranscoder::transcoderWithGroupsOfSources({}, std::make_shared<AVCMediaConversionOptions>(), folder_->path());
    }
    // A file ffprobe cannot read, or one without sound, records a failure and gives a null json.
    // Calling value() on that throws, so a test does not go on comparing made-up defaults.
    static nlohmann::json onlyAudioStream(const std::filesystem::path& path) {
        auto probe = conversion_tests::ffprobe(path);
        EXPECT_TRUE(probe);
        if (!probe) return {};
        // Counted before the loop because the loop returns the first audio stream it meets and
        // would hide a second one.
        EXPECT_EQ(conversion_tests::ffprobeStreamCount(*probe, "audio"), 1);
        for (const auto& stream : (*probe)["streams"])
            if (stream.value("codec_type", "") == "audio") return stream;
        return {};
    }
};

TEST_F(QAVTranscoderReadersTest, ExtractedStreamsAreMergedKeepingEveryChannel) {
    const auto work = folder_->path() / "extract";
    // The tested calls get a folder that already exists, and one of its own, so that the
    // parent_path checks below tell exactly where a file was put.
    std::filesystem::create_directories(work);
    // A stereo and a mono track: three channels at the rate asked for.
    auto merged = transcoder()->extractAndMergeAudioForMediaFileAtURL(file("two-tracks.mov"), work, "ExtractedAudio", 96000, 48000);
    ASSERT_TRUE(merged);
    EXPECT_EQ(merged->parent_path(), work);
    // rfind with position 0 can match at the very start only, so this is a prefix test. The rest
    // of the name is left open: "ExtractedAudio-2.wav" would pass as well.
    EXPECT_EQ(merged->filename().string().rfind("ExtractedAudio", 0), 0u);
    EXPECT_EQ(merged->extension(), ".wav");
    const auto stream = onlyAudioStream(*merged);
    // Stereo plus mono is 2 + 1 = 3 channels; a downmix would give 2 or 1. The default 0 turns a
    // missing field into a failed comparison instead of an exception.
    EXPECT_EQ(stream.value("channels", 0), 3);
    // ffprobe writes the sample rate as a string and the channel count as a number, hence the
    // different defaults.
    EXPECT_EQ(stream.value("sample_rate", std::string()), "48000");
    // Any PCM flavour will do; the sample format of the merged file is not fixed here.
    EXPECT_EQ(stream.value("codec_name", std::string()).rfind("pcm_", 0), 0u);

    // A name cannot lead out of the folder.
    auto contained = transcoder()->extractAndMergeAudioForMediaFileAtURL(file("sound.wav"), work, "../../Escaped", 96000, 48000);
    ASSERT_TRUE(contained);
    // Taken literally, "../../Escaped" below the extract folder would land beside the test folder
    // itself. The file has to be made all the same, but directly in the work folder.
    EXPECT_EQ(contained->parent_path(), work);

    // No audio, no file, or a damaged one: nothing.
    EXPECT_FALSE(transcoder()->extractAndMergeAudioForMediaFileAtURL(file("frame.ari"), work, "ExtractedAudio", 96000, 48000));
    EXPECT_FALSE(transcoder()->extractAndMergeAudioForMediaFileAtURL(file("missing.mov"), work, "ExtractedAudio", 96000, 48000));
    EXPECT_FALSE(transcoder()->extractAndMergeAudioForMediaFileAtURL(file("truncated.mov"), work, "ExtractedAudio", 96000, 48000));
}

// The name decides here, not the content: the same wave bytes are replaced when called TAKE.AU and
// returned as they are when called sound.wav. The upper-case extension also shows that case does
// not matter.
TEST_F(QAVTranscoderReadersTest, AuFilesAreReadThroughTheirExtractedAudio) {
    const auto work = folder_->path() / "au";
    std::filesystem::create_directories(work);
    std::filesystem::copy_file(file("sound.wav"), work / "TAKE.AU", std::filesystem::copy_options::overwrite_existing);
    // The unnamed stream is destroyed at the end of this statement, which closes the file, so the
    // text is on disk before the transcoder opens it.
    std::ofstream(work / "empty.au") << "no audio in here";

    const auto replaced = transcoder()->nonAUAudioURLForAudioURL(work / "TAKE.AU", work);
    EXPECT_NE(replaced, work / "TAKE.AU");
    // The expected rate and channel count are read from the source file rather than written down,
    // so the check is that extraction neither resamples nor remixes, whatever sound.wav holds.
    const auto original = onlyAudioStream(file("sound.wav"));
    const auto extracted = onlyAudioStream(replaced);
    EXPECT_EQ(extracted.value("sample_rate", std::string()), original.value("sample_rate", std::string()));
    EXPECT_EQ(extracted.value("channels", 0), original.value("channels", 0));

    // When nothing can be extracted, the caller gets its own path back instead of an empty one.
    EXPECT_EQ(transcoder()->nonAUAudioURLForAudioURL(work / "empty.au", work), work / "empty.au");
    EXPECT_EQ(transcoder()->nonAUAudioURLForAudioURL(file("sound.wav"), work), file("sound.wav"));
}

// ---- Reader dictionaries ----

class QAVTranscoderReaderDictionariesTest : public QAVTranscoderReadersTest {
protected:
    using Groups = std::vector<QAVTranscoder::SourceGroup>;

    // This hides the base fixture's function of the same name, and GoogleTest calls just the one
    // it finds on this class. Without the explicit call first, the shared sources would not be
    // prepared before the extra files are written next to them.
    static void SetUpTestSuite() {
        QAVTranscoderReadersTest::SetUpTestSuite();
        testmedia::QuickTimeOptions silent;
        silent.video.width = 64;
        silent.video.height = 36;
        silent.video.frameCount = 12;
        // An empty audio list overrides whatever sound the options carry by default.
        silent.audio = {};
        ASSERT_TRUE(testmedia::writeQuickTimeMovie(file("silent.mov"), silent).ok());
        // The other options stay as they were, so this movie runs half as long as silent.mov: 6
        // frames against 12. That lets a test see whether a filler was measured against its own
        // group.
        silent.video.frameCount = 6;
        ASSERT_TRUE(testmedia::writeQuickTimeMovie(file("silent-short.mov"), silent).ok());
        testmedia::NutOptions dataOnly;
        dataOnly.withVideo = false;
        dataOnly.audio = {};
        ASSERT_TRUE(testmedia::writeNutFile(file("data-only.nut"), dataOnly).ok());
    }

    // The folder is named after the running test, so made() does not count files of other tests.
    // Several transcoders in one test do share it, and a count at the end of a test covers all of
    // them.
    void SetUp() override {
        work_ = folder_->path() / ::testing::UnitTest::GetInstance()->current_test_info()->name();
        std::filesystem::create_directories(work_);
    }

    // Passing no options means a fresh default set. The processing folder is work_, the one made()
    // searches, so fillers written by these transcoders can be counted.
    QAVTranscoderPtr transcoderOf(const Groups& groups, AVCMediaConversionOptionsPtr options = nullptr) {
        if (!options) options = std::make_shared<AVCMediaConversionOptions>();
        return QAVTranscoder::transcoderWithGroupsOfSources(groups, options, work_);
    }
    static QAVTranscoder::FileConversionSourcePtr source(const std::string& name) { return conversion_fixtures::sourceOfFile(file(name)); }

    // The files of the processing folder whose names begin with the prefix.
    std::vector<std::filesystem::path> made(const std::string& prefix) const {
        // Directory order is unspecified and subfolders are not entered. Callers use the size of
        // the result and must not rely on which file comes first.
        std::vector<std::filesystem::path> found;
        for (const auto& entry : std::filesystem::directory_iterator(work_))
            if (entry.path().filename().string().rfind(prefix, 0) == 0) found.push_back(entry.path());
        return found;
    }
    // ffprobe gives the duration as text. A missing one reads as -1, which is more than a second
    // away from any real length and so fails the close comparisons.
    static double probedSeconds(const nlohmann::json& probe) {
        return std::stod(probe["format"].value("duration", std::string("-1")));
    }
    // Gives a string, not a path, so a path on the other side of a comparison needs .string().
    static std::string pathOf(const QAVTranscoder::FileConversionSourcePtr& source) { return source->mediaFileDetail()->filePath(); }

    std::filesystem::path work_;
};

TEST_F(QAVTranscoderReaderDictionariesTest, AMovieWithSoundIsReadByOneReaderUnlessItsTracksGoApart) {
    {
        // A single movie in a single group is the case in which picture and sound may share a
        // reader. The tests with two groups expect the sound in audioItemsToMerge instead.
        auto groups = transcoderOf({{source("prores.mov")}})->fullyConfiguredMediaReaderDictionariesWithOptions({});
        ASSERT_TRUE(groups);
        ASSERT_EQ(groups->size(), 1u);
        const auto& group = groups->front();
        ASSERT_TRUE(group.videoReaderPair && group.audioReaderPair);
        // Both pairs must hold the very same reader, not two readers of the same file.
        EXPECT_EQ(group.videoReaderPair->reader, group.audioReaderPair->reader);
        // Sound travels one way or the other: when the reader delivers it, the merge list has to
        // be empty, or it would be prepared twice.
        EXPECT_TRUE(group.audioItemsToMerge.empty());
        // The shared reader must offer outputs of both kinds. Whatever is not video is counted as
        // audio.
        int video = 0, audio = 0;
        for (const auto& output : group.videoReaderPair->reader->outputs())
            (output->mediaType() == outside::QuillonAVMediaFoundation::kAVMMediaTypeVideo ? video : audio)++;
        EXPECT_GT(video, 0);
        EXPECT_GT(audio, 0);
        EXPECT_NE(group.videoReaderPair->fileSource->videoMediaEssence(), nullptr);
    }
    {
        // Independent mono tracks: the sound is merged from its file instead.
        auto options = std::make_shared<AVCMediaConversionOptions>();
        auto audioOptions = AVCAudioConversionOptions::audioConversionOptions();
        audioOptions->setOutputIndependentMonoTracks(true);
        options->setAudioConversionOptions(audioOptions);
        auto groups = transcoderOf({{source("prores.mov")}}, options)->fullyConfiguredMediaReaderDictionariesWithOptions({});
        ASSERT_TRUE(groups);
        ASSERT_EQ(groups->size(), 1u);
        const auto& group = groups->front();
        EXPECT_TRUE(group.videoReaderPair);
        EXPECT_FALSE(group.audioReaderPair);
        ASSERT_EQ(group.audioItemsToMerge.size(), 1u);
        EXPECT_EQ(group.audioItemsToMerge.front().url, file("prores.mov"));
        // One of the two essences is enough; the test does not fix which side describes the sound.
        EXPECT_TRUE(group.audioItemsToMerge.front().inputEssence || group.audioItemsToMerge.front().outputEssence);
    }
    // Covers both jobs above: a movie that has picture and sound needs neither kind of filler,
    // even when its tracks are split.
    EXPECT_TRUE(made("audio-").empty());
    EXPECT_TRUE(made("video-").empty());
}

TEST_F(QAVTranscoderReaderDictionariesTest, ASilentMovieBeforeOneWithSoundGetsNoFillerSound) {
    // The silent group comes first on purpose. Its dictionary must take into account that a later
    // group brings sound, so the decision cannot be made from the first group alone.
    auto transcoder = transcoderOf({{source("silent.mov")}, {source("prores.mov")}});
    auto groups = transcoder->fullyConfiguredMediaReaderDictionariesWithOptions({});
    ASSERT_TRUE(groups);
    ASSERT_EQ(groups->size(), 2u);
    EXPECT_TRUE((*groups)[0].videoReaderPair);
    EXPECT_FALSE((*groups)[0].audioReaderPair);
    EXPECT_TRUE((*groups)[0].audioItemsToMerge.empty());
    // Two video sources: the sound is merged, not read along with the picture.
    EXPECT_TRUE((*groups)[1].videoReaderPair);
    EXPECT_FALSE((*groups)[1].audioReaderPair);
    ASSERT_EQ((*groups)[1].audioItemsToMerge.size(), 1u);
    EXPECT_EQ((*groups)[1].audioItemsToMerge.front().url, file("prores.mov"));
    EXPECT_TRUE(made("audio-").empty());
    // A filler would have been added to the group as a second source, so a size of 1 confirms from
    // the other side that none was made.
    EXPECT_EQ(transcoder->sourceGroups()[0]->size(), 1u);
}

// Here no group has sound, unlike the job where prores.mov follows silent.mov, and now both groups
// receive a silent wave file through audioItemsToMerge.
TEST_F(QAVTranscoderReaderDictionariesTest, SilentMoviesGetSilenceOfTheirOwnLength) {
    auto transcoder = transcoderOf({{source("silent.mov")}, {source("silent-short.mov")}});
    auto groups = transcoder->fullyConfiguredMediaReaderDictionariesWithOptions({});
    ASSERT_TRUE(groups);
    ASSERT_EQ(groups->size(), 2u);
    const auto fillers = made("audio-");
    ASSERT_EQ(fillers.size(), 2u);
    for (std::size_t index = 0; index < 2; ++index) {
        const auto& group = (*groups)[index];
        ASSERT_TRUE(group.videoReaderPair);
        ASSERT_EQ(group.audioItemsToMerge.size(), 1u);
        const auto filler = group.audioItemsToMerge.front().url;
        EXPECT_EQ(filler.parent_path(), work_);
        EXPECT_EQ(filler.extension(), ".wav");
        // The filler joined its group.
        const auto& sources = *transcoder->sourceGroups()[index];
        // The movie keeps place 0 and its filler is appended at place 1; the lookups below depend
        // on that order.
        ASSERT_EQ(sources.size(), 2u);
        EXPECT_EQ(pathOf(sources[1]), filler.string());

        // The filler is compared with the movie of the same group. As the movies have 12 and 6
        // frames, one common length for both fillers would not do.
        const auto movie = conversion_tests::ffprobe(pathOf(sources[0]));
        const auto probe = conversion_tests::ffprobe(filler);
        ASSERT_TRUE(movie && probe);
        const auto stream = onlyAudioStream(filler);
        // The silence has a fixed form, 48 kHz stereo in 24-bit PCM, which cannot come from the
        // movies since they have no audio.
        EXPECT_EQ(stream.value("sample_rate", std::string()), "48000");
        EXPECT_EQ(stream.value("channels", 0), 2);
        EXPECT_EQ(stream.value("codec_name", std::string()), "pcm_s24le");
        EXPECT_NEAR(probedSeconds(*probe), probedSeconds(*movie), 0.05);
    }
}

TEST_F(QAVTranscoderReaderDictionariesTest, ASoundOnlyGroupGetsABlankMovieOnlyBesideVideo) {
    {
        auto transcoder = transcoderOf({{source("prores.mov")}, {source("sound.wav")}});
        auto groups = transcoder->fullyConfiguredMediaReaderDictionariesWithOptions({});
        ASSERT_TRUE(groups);
        ASSERT_EQ(groups->size(), 2u);
        // With a second group in the job, the sound of prores.mov is merged from its file rather
        // than read along with the picture.
        ASSERT_EQ((*groups)[0].audioItemsToMerge.size(), 1u);
        const auto& second = (*groups)[1];
        ASSERT_TRUE(second.videoReaderPair);
        ASSERT_EQ(second.audioItemsToMerge.size(), 1u);
        EXPECT_EQ(second.audioItemsToMerge.front().url, file("sound.wav"));
        // The blank movie is reached through the source behind the video reader, which shows that
        // the reader really opens the filler and not sound.wav.
        const auto blank = std::filesystem::path(pathOf(second.videoReaderPair->fileSource));
        EXPECT_EQ(blank.parent_path(), work_);
        EXPECT_EQ(blank.filename().string().rfind("video-", 0), 0u);
        // The group began with sound.wav alone; the blank movie makes it two.
        EXPECT_EQ(transcoder->sourceGroups()[1]->size(), 2u);

        const auto probe = conversion_tests::ffprobe(blank);
        const auto sound = conversion_tests::ffprobe(file("sound.wav"));
        ASSERT_TRUE(probe && sound);
        ASSERT_EQ(conversion_tests::ffprobeStreamCount(*probe, "video"), 1);
        for (const auto& stream : (*probe)["streams"]) {
            if (stream.value("codec_type", "") != "video") continue;
            EXPECT_EQ(stream.value("codec_name", std::string()), "h264");
            // No size is set in the options, so 1920 by 1080 is what a blank movie gets by default
            // in this job.
            EXPECT_EQ(stream.value("width", 0), 1920);
            EXPECT_EQ(stream.value("height", 0), 1080);
        }
        // A movie ends on a whole frame, 0.04 s apart at 25 frames a second for instance, so it
        // can miss the length of the sound slightly.
        EXPECT_NEAR(probedSeconds(*probe), probedSeconds(*sound), 0.1);
    }
    {
        // A job of sound alone: no picture is invented.
        auto groups = transcoderOf({{source("sound.wav")}})->fullyConfiguredMediaReaderDictionariesWithOptions({});
        ASSERT_TRUE(groups);
        ASSERT_EQ(groups->size(), 1u);
        EXPECT_FALSE(groups->front().videoReaderPair);
        EXPECT_FALSE(groups->front().audioReaderPair);
        ASSERT_EQ(groups->front().audioItemsToMerge.size(), 1u);
        EXPECT_EQ(groups->front().audioItemsToMerge.front().url, file("sound.wav"));
    }
    {
        // Video omitted: no blank movie either.
        auto options = std::make_shared<AVCMediaConversionOptions>();
        options->setOmitVideo(true);
        auto groups = transcoderOf({{source("prores.mov")}, {source("sound.wav")}}, options)
                          ->fullyConfiguredMediaReaderDictionariesWithOptions({});
        ASSERT_TRUE(groups);
        for (const auto& group : *groups) EXPECT_FALSE(group.videoReaderPair);
    }
    // All three jobs wrote to the same folder, so one file in total means the sound-only job and
    // the job without video added none.
    EXPECT_EQ(made("video-").size(), 1u);
}

TEST_F(QAVTranscoderReaderDictionariesTest, SourcesWithoutMediaOrReaderGiveNothing) {
    // Files no reader opens (no format claims it, a movie cut short, a file of data
    // streams only, a file that is gone) are left out without harm and stay in their groups.
    auto transcoder = transcoderOf({{source("data-only.nut"), source("silent.mov")},
                                    {source("frame.ari")},
                                    {source("truncated.mov")},
                                    {source("missing.mov")}});
    auto groups = transcoder->fullyConfiguredMediaReaderDictionariesWithOptions({});
    ASSERT_TRUE(groups);
    // Four groups go in and one dictionary comes out, so the position of a dictionary need not
    // match the position of its source group.
    ASSERT_EQ(groups->size(), 1u);
    ASSERT_TRUE(groups->front().videoReaderPair);
    EXPECT_EQ(pathOf(groups->front().videoReaderPair->fileSource), file("silent.mov").string());
    const auto sources = transcoder->sourceGroups();
    ASSERT_EQ(sources.size(), 4u);
    // The first group still has both of its sources, including data-only.nut, and the other three
    // keep their single one. Failing to open a file does not remove it.
    for (const auto& group : sources) EXPECT_EQ(group->size(), group == sources[0] ? 2u : 1u);

    // A source its reader opens that delivers nothing asked for leaves its group.
    auto options = std::make_shared<AVCMediaConversionOptions>();
    // With video omitted, silent.mov opens but has nothing to deliver, while prores.mov still has
    // its sound. Of two sources in the group, one must remain.
    options->setOmitVideo(true);
    auto soundOnly = transcoderOf({{source("silent.mov"), source("prores.mov")}}, options);
    groups = soundOnly->fullyConfiguredMediaReaderDictionariesWithOptions({});
    ASSERT_TRUE(groups);
    ASSERT_EQ(groups->size(), 1u);
    EXPECT_FALSE(groups->front().videoReaderPair);
    ASSERT_EQ(groups->front().audioItemsToMerge.size(), 1u);
    EXPECT_EQ(groups->front().audioItemsToMerge.front().url, file("prores.mov"));
    ASSERT_EQ(soundOnly->sourceGroups()[0]->size(), 1u);
    EXPECT_EQ(pathOf(soundOnly->sourceGroups()[0]->front()), file("prores.mov").string());
    // The sound of prores.mov serves the group, so dropping the silent movie must not call for a
    // filler of either kind.
    EXPECT_TRUE(made("audio-").empty());
    EXPECT_TRUE(made("video-").empty());
}

// Stands in for the readers of camera families whose sound has to be extracted first
// (those readers live in libraries this binary does not link; their own tests drive their
// answers): sound only, read from the file until a new file is handed over.
class ExtractingReader final : public outside::QuillonAVMediaFoundation::AVMMediaURLReader {
public:
    // Answers for sound with the file handed over, once there is one, and with the media file
    // until then. No picture is offered, so the source counts for its audio alone.
    std::optional<std::filesystem::path> fileURLForMediaType(outside::QuillonAVMediaFoundation::AVMMediaType type) override {
        if (type != outside::QuillonAVMediaFoundation::kAVMMediaTypeAudio) return std::nullopt;
        return audioFile ? *audioFile : mediaFileURL();
    }
    // True until updateReaderForMediaType stores an audio file, then false, so a reader that was
    // given its extracted sound does not ask for it again.
    bool audioNeedsToBeExtracted() const override { return !audioFile; }
    void updateReaderForMediaType(outside::QuillonAVMediaFoundation::AVMMediaType type,
                                  const std::filesystem::path& url) override {
        // Other media types are ignored; a file handed over for video must not end the need for
        // extraction.
        if (type == outside::QuillonAVMediaFoundation::kAVMMediaTypeAudio) audioFile = url;
    }
    // The single piece of state: unset means the sound still has to be extracted, set means it is
    // read from this file.
    std::optional<std::filesystem::path> audioFile;
};

TEST_F(QAVTranscoderReaderDictionariesTest, SoundThatMustBeExtractedIsMergedIntoOneFileOrDropped) {
    services::testing::ScopedService<services::CineFormServices> cineform(
        std::make_shared<services::testing::FakeCineFormServices>());
    // The cast is unchecked and holds because the service was created as a FakeCineFormServices
    // just above. It gives access to the readers table.
    auto& fake = static_cast<services::testing::FakeCineFormServices&>(*cineform);
    auto camera = [&](const std::string& name) {
        // The reader is registered under the same path the file detail below is made for, since
        // the path is what ties the two together.
        fake.readers.set(file(name),
                         ExtractingReader::mediaFileReaderWithMediaVolumeAtURL<ExtractingReader>(file(name)));
        const auto utility = HDFGoProCineFormUtility::sharedInstance();
        auto detail = HDFMediaFileDetail::mediaFileDetailForFileAtPath(file(name).string(), {utility}, {utility}, nullptr);
        return QAVTranscoder::FileConversionSourcePtr(QAVFileConversionSource::fileConversionSourceWithMediaFileDetail(detail, nullptr, nullptr));
    };
    // Two tracks (stereo and mono) become one file of three channels at 48 kHz; a file
    // without sound leaves its group instead of pointing at sound nobody can read.
    auto transcoder = transcoderOf({{camera("two-tracks.mov"), camera("frame.ari")}});
    auto groups = transcoder->fullyConfiguredMediaReaderDictionariesWithOptions({});
    ASSERT_TRUE(groups);
    ASSERT_EQ(groups->size(), 1u);
    ASSERT_EQ(groups->front().audioItemsToMerge.size(), 1u);
    // Must be the new file in the processing folder. The path of two-tracks.mov here would mean
    // the unextracted sound was passed on.
    const auto merged = groups->front().audioItemsToMerge.front().url;
    EXPECT_EQ(merged.parent_path(), work_);
    EXPECT_EQ(merged.filename().string().rfind("ExtractedAudio", 0), 0u);
    const auto stream = onlyAudioStream(merged);
    EXPECT_EQ(stream.value("channels", 0), 3);
    EXPECT_EQ(stream.value("sample_rate", std::string()), "48000");
    // Two sources went in; frame.ari yields no sound and is taken out, so later steps do not meet
    // it in the group.
    ASSERT_EQ(transcoder->sourceGroups()[0]->size(), 1u);
    EXPECT_EQ(pathOf(transcoder->sourceGroups()[0]->front()), file("two-tracks.mov").string());
}

// A camera reader that names its picture but offers no output for it.
class ReaderWithoutOutputs final : public outside::QuillonAVMediaFoundation::AVMMediaURLReader {
public:
    // Names the media file for video and nothing for other types, and adds no outputs of its own.
    // The transcoder therefore has a picture to ask for and gets none.
    std::optional<std::filesystem::path> fileURLForMediaType(outside::QuillonAVMediaFoundation::AVMMediaType type) override {
        if (type != outside::QuillonAVMediaFoundation::kAVMMediaTypeVideo) return std::nullopt;
        return mediaFileURL();
    }
};

TEST_F(QAVTranscoderReaderDictionariesTest, AVideoReaderWithoutOutputsFailsTheWholeJob) {
    services::testing::ScopedService<services::CineFormServices> cineform(
        std::make_shared<services::testing::FakeCineFormServices>());
    auto& fake = static_cast<services::testing::FakeCineFormServices&>(*cineform);
    fake.readers.set(file("prores.mov"),
                     ReaderWithoutOutputs::mediaFileReaderWithMediaVolumeAtURL<ReaderWithoutOutputs>(file("prores.mov")));
    // The source's own essence is known, so outputs are asked for and none come.
    auto known = conversion_fixtures::sourceOfFile(file("prores.mov"));
    const auto utility = HDFGoProCineFormUtility::sharedInstance();
    // Replaces only the file detail, so that the reader comes from the fake service. The source
    // was built from the plain file first because its video essence has to be known already, which
    // the assertion below confirms.
    known->setMediaFileDetail(
        HDFMediaFileDetail::mediaFileDetailForFileAtPath(file("prores.mov").string(), {utility}, {utility}, nullptr));
    ASSERT_TRUE(known->videoMediaEssence());
    auto transcoder = transcoderOf({{source("sound.wav")}, {known}});
    // Unlike a file that cannot be opened, which is just left out, this gives no result at all,
    // although the sound.wav group in front has nothing wrong with it.
    EXPECT_FALSE(transcoder->fullyConfiguredMediaReaderDictionariesWithOptions({}));
}

}  // namespace
}  // namespace mediorb
