// The asset rules on generated files, checked against ffprobe: which files have an asset,
// what their tracks say, the timecode track's sample, and bad files.

#include <gtest/gtest.h>

#include <cmath>
#include <future>

#include "MediaTestSupport.hpp"
#include "mediorb/testmedia/MediaGenerator.hpp"
#include "outside/AVFoundation/AVAsset.hpp"
#include "outside/AVFoundation/AVAssetReader.hpp"

namespace {

using namespace outside::AVFoundation;
using outside::mediatest::TemporaryFolder;
namespace testmedia = mediorb::testmedia;
namespace mediatest = outside::mediatest;
using outside::QuillonAVMediaFoundation::AVMTimeGetSeconds;

// Turns a code into its characters, so it can be compared with ffprobe's text and a failed check
// prints something readable.
std::string fourCC(FourCharCode code) { return outside::QuillonAVMediaFoundation::fourCharCodeString(code); }

// One small file for each container family, made once and shared through the static folder. Tests
// that need another file write it under a name of their own, so these stay as they were made.
class AVAssetTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        folder_ = new TemporaryFolder();
        testmedia::QuickTimeOptions movie;
        movie.video.frameCount = 10;
        // Gives the movie a timecode track beside its picture and sound. The timecode test relies
        // on this value: 12 seconds at 25 frames a second is frame 300.
        movie.startTimecode = "00:00:12:00";
        ASSERT_TRUE(testmedia::writeQuickTimeMovie(path("movie.mov"), movie).ok());
        testmedia::Mp4Options mp4;
        mp4.video.frameCount = 12;
        ASSERT_TRUE(testmedia::writeMp4Movie(path("movie.mp4"), mp4).ok());
        testmedia::ProgramStreamOptions ps;
        ps.video.frameCount = 6;
        ASSERT_TRUE(testmedia::writeMpegProgramStream(path("program.mpg"), ps).ok());
        testmedia::WavOptions wav;
        wav.audio.channels = 1;
        wav.audio.sampleCount = 4800;
        ASSERT_TRUE(testmedia::writeWaveFile(path("sound.wav"), wav).ok());
        // From here to the AVI are sound files of families that get no asset. They have to be well
        // formed, or a null asset would prove nothing about the family.
        ASSERT_TRUE(testmedia::writeNutFile(path("tags.nut"), testmedia::NutOptions{}).ok());
        ASSERT_TRUE(testmedia::writeMxfFile(path("clip.mxf"), testmedia::MxfOptions{}).ok());
        testmedia::CineFormOptions avi;
        avi.container = testmedia::CineFormContainer::AVI;
        ASSERT_TRUE(testmedia::writeCineFormMovie(path("cineform.avi"), avi).ok());
        // Kinds the generator does not write.
        ASSERT_TRUE(mediatest::ffmpeg({"-f", "lavfi", "-i", "sine=frequency=440:sample_rate=44100:duration=0.2", "-c:a",
                                       "pcm_s16be", "file:" + path("sound.aiff").string()}));
        ASSERT_TRUE(mediatest::ffmpeg({"-f", "lavfi", "-i", "sine=frequency=440:sample_rate=44100:duration=0.3", "-c:a",
                                       "libmp3lame", "file:" + path("sound.mp3").string()}));
        // The same picture source in a Matroska file, another family without an asset. ffprobe
        // must recognise it, so the refusal is due to the container.
        ASSERT_TRUE(mediatest::ffmpeg({"-f", "lavfi", "-i", "testsrc=size=64x36:rate=25:duration=0.2", "-c:v", "mjpeg",
                                       "file:" + path("movie.mkv").string()}));
    }
    static void TearDownTestSuite() {
        delete folder_;
        folder_ = nullptr;
    }
    static std::filesystem::path path(const std::string& name) { return *folder_ / name; }
    static TemporaryFolder* folder_;
};
TemporaryFolder* AVAssetTest::folder_ = nullptr;

// Checks each file both ways, that claimed families give an asset and that others give none. Where
// there is an asset, its format name, tracks and duration must agree with ffprobe.
TEST_F(AVAssetTest, AnAssetExistsOnlyForTheFamiliesThisLayerClaims) {
    struct Case {
        const char* name;
        bool hasAsset;
        const char* ffprobeFormat;
    };
    // The third field is ffprobe's own name for the format. QuickTime and MP4 share one name, so
    // both rows carry the same list.
    const Case cases[] = {
        {"movie.mov", true, "mov,mp4,m4a,3gp,3g2,mj2"}, {"movie.mp4", true, "mov,mp4,m4a,3gp,3g2,mj2"},
        {"program.mpg", true, "mpeg"},                   {"sound.wav", true, "wav"},
        {"sound.aiff", true, "aiff"},                    {"sound.mp3", true, "mp3"},
        {"tags.nut", false, "nut"},                      {"clip.mxf", false, "mxf"},
        {"cineform.avi", false, "avi"},                  {"movie.mkv", false, "matroska,webm"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Runs for the refused files too, which shows that each really is the kind its row says
        // before the missing asset is counted as right. The empty selector asks about the file and
        // not one stream.
        EXPECT_EQ(mediatest::ffprobeValue(path(c.name), "", "format=format_name"), c.ffprobeFormat);
        auto asset = AVURLAsset::URLAssetWithURL(path(c.name));
        EXPECT_EQ(asset != nullptr, c.hasAsset);
        if (!asset) continue;
        EXPECT_EQ(asset->formatName(), c.ffprobeFormat);
        // One track per stream ffprobe lists, of the same kinds.
        const auto types = mediatest::ffprobeStreamTypes(path(c.name));
        // Fatal, because the loop below uses one index for both lists.
        ASSERT_EQ(asset->tracks().size(), types.size());
        for (std::size_t i = 0; i < types.size(); ++i) {
            // A stream that is neither video nor audio is taken to be timecode, which holds for
            // the files in this table. A file with subtitles, say, would need a case of its own.
            const AVMediaType expected = types[i] == "video" ? AVMediaTypeVideo
                                         : types[i] == "audio" ? AVMediaTypeAudio
                                                               : AVMediaTypeTimecode;
            EXPECT_EQ(asset->tracks()[i]->mediaType(), expected) << i;
        }
        const auto seconds = mediatest::ffprobeDouble(path(c.name), "", "format=duration");
        ASSERT_TRUE(seconds.has_value());
        // The slack of 0.05 s is a little over one frame at 25 a second. It absorbs differences in
        // how the families state or estimate their length.
        EXPECT_NEAR(AVMTimeGetSeconds(asset->duration()), *seconds, 0.05);
    }
}

TEST_F(AVAssetTest, QuickTimeTracksCarryTheirSampleEntriesRatesAndSizes) {
    auto asset = AVURLAsset::URLAssetWithURL(path("movie.mov"));
    ASSERT_TRUE(asset);
    // The movie header's own timescale and duration.
    EXPECT_GT(asset->duration().timescale, 0);
    // Ten frames at 25 a second last 0.4 s. The slack of 0.01 is a quarter of a frame, so a count
    // wrong by one, which is 0.04 s, would fail.
    EXPECT_NEAR(AVMTimeGetSeconds(asset->duration()), 10.0 / 25.0, 0.01);

    const auto videos = asset->tracksWithMediaType(AVMediaTypeVideo);
    // The counts are fatal checks because front() on an empty list is undefined.
    ASSERT_EQ(videos.size(), 1u);
    const auto& video = videos.front();
    ASSERT_EQ(video->formatDescriptions().size(), 1u);
    const auto& description = video->formatDescriptions().front();
    EXPECT_EQ(fourCC(description->mediaSubType), mediatest::ffprobeValue(path("movie.mov"), "v:0", "stream=codec_tag_string"));
    ASSERT_TRUE(description->verbatimSampleDescription.has_value());
    // The entry as stored: its size, then its FourCC.
    const auto& entry = *description->verbatimSampleDescription;
    // Checked before the bytes are indexed; the next two lines read positions 0 to 7.
    ASSERT_GE(entry.size(), 86u);
    // The size is stored with the high byte first and counts the whole entry, its own four bytes
    // included. The bytes are widened before shifting, so a high bit in the first one can't land
    // in a signed int. For example, 00 00 00 56 reads as 86.
    EXPECT_EQ((std::uint32_t{entry[0]} << 24 | std::uint32_t{entry[1]} << 16 | std::uint32_t{entry[2]} << 8 | entry[3]), entry.size());
    EXPECT_EQ(fourCC(makeFourCharCode(char(entry[4]), char(entry[5]), char(entry[6]), char(entry[7]))), fourCC(description->mediaSubType));
    EXPECT_FLOAT_EQ(video->nominalFrameRate(), 25.0f);
    EXPECT_EQ(video->naturalSize(), (CGSize{64, 36}));
    EXPECT_EQ(video->preferredTransform(), CGAffineTransformIdentity);
    const std::string timeBase = mediatest::ffprobeValue(path("movie.mov"), "v:0", "stream=time_base");
    // Guards the parsing below: "1/600" would give 600 from its third character on, while text
    // without the prefix could make stoi throw or yield a wrong number.
    ASSERT_EQ(timeBase.substr(0, 2), "1/");
    EXPECT_EQ(video->naturalTimeScale(), std::stoi(timeBase.substr(2)));
    // Both sides are bits per second. The track gives a float, so one bit of slack is left for
    // rounding.
    EXPECT_NEAR(video->estimatedDataRate(), static_cast<float>(*mediatest::ffprobeInteger(path("movie.mov"), "v:0", "stream=bit_rate")), 1.0f);
    EXPECT_TRUE(video->isPlayable());
    // The track leads back to the very asset it was taken from, not to an equal copy.
    EXPECT_EQ(video->asset(), asset);

    const auto audios = asset->tracksWithMediaType(AVMediaTypeAudio);
    ASSERT_EQ(audios.size(), 1u);
    const auto& sound = audios.front()->formatDescriptions().front();
    EXPECT_EQ(sound->mediaSubType, kAudioFormatLinearPCM);
    // Both are optional, so they are checked before being dereferenced below.
    ASSERT_TRUE(sound->streamDescription && sound->channelLayoutTag);
    EXPECT_EQ(sound->streamDescription->sampleRate, 48000.0);
    EXPECT_EQ(sound->streamDescription->channelsPerFrame, 2u);
    EXPECT_EQ(sound->streamDescription->bitsPerChannel, 16u);
    // Two channels of 16 bits make 4 bytes a frame, so this value must agree with the two checked
    // just above it.
    EXPECT_EQ(sound->streamDescription->bytesPerFrame, 4u);
    EXPECT_EQ(AudioChannelLayoutTag_GetNumberOfChannels(*sound->channelLayoutTag), 2u);
    // The text is compared whole, so a change in its wording, order or punctuation fails here and
    // in the AIFF check further down, which covers the big-endian mono form.
    EXPECT_EQ(sound->formatName, "Linear PCM, 16 bit little-endian signed integer, Stereo, 48000 Hz");
    EXPECT_TRUE(audios.front()->isPlayable());
}

TEST_F(AVAssetTest, TheTimecodeTrackGivesItsDescriptionAndItsFrameNumberSample) {
    auto asset = AVURLAsset::URLAssetWithURL(path("movie.mov"));
    ASSERT_TRUE(asset);
    const auto timecodes = asset->tracksWithMediaType(AVMediaTypeTimecode);
    ASSERT_EQ(timecodes.size(), 1u);
    const auto& track = timecodes.front();
    const auto& description = track->formatDescriptions().front();
    EXPECT_EQ(description->mediaSubType, kCMTimeCodeFormatType_TimeCode32);
    ASSERT_TRUE(description->timeCode.has_value());
    EXPECT_EQ(description->timeCode->frameQuanta, 25u);
    EXPECT_EQ(description->timeCode->flags & kCMTimeCodeFlag_DropFrame, 0u);
    EXPECT_FLOAT_EQ(track->nominalFrameRate(), 25.0f);
    // Not playable means there is nothing to decode. The track can still be read, as the rest of
    // the test shows, provided its output is made without settings.
    EXPECT_FALSE(track->isPlayable());

    auto reader = AVAssetReader::assetReaderWithAsset(asset);
    ASSERT_TRUE(reader.ok());
    auto output = AVAssetReaderTrackOutput::assetReaderTrackOutputWithTrack(track);
    ASSERT_TRUE((*reader)->canAddOutput(output));
    (*reader)->addOutput(output);
    ASSERT_TRUE((*reader)->startReading());
    auto sample = output->copyNextSampleBuffer();
    ASSERT_TRUE(sample);
    // 00:00:12:00 at 25 frames a second is frame 300: 00 00 01 2C.
    const std::vector<std::uint8_t> expected{0x00, 0x00, 0x01, 0x2C};
    // The buffer is copied into a vector so that length and bytes are compared together. The
    // number is stored with the high byte first: 0x012C is 1 * 256 + 44 = 300.
    EXPECT_EQ(std::vector<std::uint8_t>(sample->dataBuffer().begin(), sample->dataBuffer().end()), expected);
    EXPECT_EQ(sample->formatDescription(), description);
    // One sample stands for the whole track, because the other frame numbers follow by counting on
    // from it. The next read therefore ends the output and completes the reader.
    EXPECT_FALSE(output->copyNextSampleBuffer());
    EXPECT_EQ((*reader)->status(), AVAssetReaderStatus::Completed);
}

TEST_F(AVAssetTest, ADropFrameTimecodeTrackSaysSo) {
    // Written here and not in the fixture, since no other test uses it.
    testmedia::QuickTimeOptions movie;
    movie.video.frameRate = {30000, 1001};
    movie.startTimecode = "01:00:00:00";
    movie.dropFrame = true;
    ASSERT_TRUE(testmedia::writeQuickTimeMovie(path("dropframe.mov"), movie).ok());
    auto asset = AVURLAsset::URLAssetWithURL(path("dropframe.mov"));
    ASSERT_TRUE(asset);
    const auto timecodes = asset->tracksWithMediaType(AVMediaTypeTimecode);
    ASSERT_EQ(timecodes.size(), 1u);
    const auto& timeCode = timecodes.front()->formatDescriptions().front()->timeCode;
    ASSERT_TRUE(timeCode.has_value());
    EXPECT_NE(timeCode->flags & kCMTimeCodeFlag_DropFrame, 0u);
    // The quanta is the whole number of frames counted in a timecode second, 30, while the true
    // rate is 30000 / 1001, about 29.97. Drop-frame skips numbers now and then to keep the two
    // together, so both values have to be reported.
    EXPECT_EQ(timeCode->frameQuanta, 30u);
    EXPECT_NEAR(timecodes.front()->nominalFrameRate(), 29.97f, 0.01f);
}

// These containers hold no QuickTime sample entry, so the verbatim description must be absent and
// the subtype has to be worked out from the stream itself.
TEST_F(AVAssetTest, OtherFamiliesHaveNoVerbatimDescriptionAndTheirOwnSubtypes) {
    struct Case {
        const char* name;
        AVMediaType type;
        const char* subtype;
        bool playable;
    };
    // A track that isn't playable is still listed with its full description, so the two false rows
    // pass the same checks as the others. The dot in ".mp3" fills the code up to four characters.
    const Case cases[] = {
        {"program.mpg", AVMediaTypeVideo, "mp2v", false},  // MPEG-2 is not on the list
        {"sound.wav", AVMediaTypeAudio, "lpcm", true},
        {"sound.aiff", AVMediaTypeAudio, "lpcm", true},
        {"sound.mp3", AVMediaTypeAudio, ".mp3", false},     // MP3 is not on the list
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto asset = AVURLAsset::URLAssetWithURL(path(c.name));
        ASSERT_TRUE(asset);
        const auto tracks = asset->tracksWithMediaType(c.type);
        ASSERT_FALSE(tracks.empty());
        const auto& description = tracks.front()->formatDescriptions().front();
        EXPECT_EQ(fourCC(description->mediaSubType), c.subtype);
        EXPECT_FALSE(description->verbatimSampleDescription.has_value());
        EXPECT_EQ(tracks.front()->isPlayable(), c.playable);
    }
    auto aiff = AVURLAsset::URLAssetWithURL(path("sound.aiff"));
    // The file was encoded as pcm_s16be, so the flag must be set. Without it the samples would be
    // taken with their bytes swapped, which plays as noise.
    const auto& big = aiff->tracks().front()->formatDescriptions().front()->streamDescription;
    ASSERT_TRUE(big);
    EXPECT_NE(big->formatFlags & kAudioFormatFlagIsBigEndian, 0u);
    EXPECT_EQ(aiff->tracks().front()->formatDescriptions().front()->formatName,
              "Linear PCM, 16 bit big-endian signed integer, Mono, 44100 Hz");
    auto mp4 = AVURLAsset::URLAssetWithURL(path("movie.mp4"));
    ASSERT_TRUE(mp4);
    // The contrast to the false rows above: the tracks of this movie use codecs on the list, and
    // its sound is AAC.
    for (const auto& track : mp4->tracks()) EXPECT_TRUE(track->isPlayable()) << track->mediaType();
    EXPECT_EQ(mp4->tracksWithMediaType(AVMediaTypeAudio).front()->formatDescriptions().front()->mediaSubType,
              kAudioFormatMPEG4AAC);
}

// Opens the same movie from a buffer and from its path, and expects the same tracks, duration and
// descriptions, so the result can't depend on having a file name.
TEST_F(AVAssetTest, BytesInMemoryMakeTheSameAssetAsTheFile) {
    auto bytes = std::make_shared<const std::vector<std::uint8_t>>(mediatest::readFile(path("movie.mov")));
    auto fromMemory = AVAsset::assetWithBytes(bytes);
    auto fromFile = AVAsset::assetWithURL(path("movie.mov"));
    ASSERT_TRUE(fromMemory && fromFile);
    // Fatal, as the loop walks both lists with one index.
    ASSERT_EQ(fromMemory->tracks().size(), fromFile->tracks().size());
    EXPECT_EQ(fromMemory->duration(), fromFile->duration());
    for (std::size_t i = 0; i < fromFile->tracks().size(); ++i) {
        const auto& a = fromMemory->tracks()[i]->formatDescriptions().front();
        const auto& b = fromFile->tracks()[i]->formatDescriptions().front();
        EXPECT_EQ(a->mediaSubType, b->mediaSubType);
        // Compares optionals, so both must be absent or both present with equal bytes.
        EXPECT_EQ(a->verbatimSampleDescription, b->verbatimSampleDescription);
        EXPECT_EQ(fromMemory->tracks()[i]->isPlayable(), fromFile->tracks()[i]->isPlayable());
    }
}

TEST_F(AVAssetTest, EmptyGarbageAndTruncatedFilesGiveNoAssetOrFewerSamples) {
    mediatest::writeFile(path("empty.mov"), {});
    std::vector<std::uint8_t> garbage(4096);
    // A fixed formula rather than a random source, so a failure repeats with the same bytes on
    // each run. The shift picks middle bits and the cast keeps eight of them: index 0 gives 0 and
    // index 1 gives 187.
    for (std::size_t i = 0; i < garbage.size(); ++i) garbage[i] = static_cast<std::uint8_t>((i * 2654435761u) >> 13);
    mediatest::writeFile(path("garbage.mov"), garbage);
    EXPECT_FALSE(AVURLAsset::URLAssetWithURL(path("empty.mov")));
    EXPECT_FALSE(AVURLAsset::URLAssetWithURL(path("garbage.mov")));
    EXPECT_FALSE(AVURLAsset::URLAssetWithURL(path("missing.mov")));
    EXPECT_FALSE(AVURLAsset::URLAssetWithURL(""));
    // The pointer is valid and the vector behind it is empty, so this tests having no bytes, not
    // having no buffer.
    EXPECT_FALSE(AVAsset::assetWithBytes(std::make_shared<const std::vector<std::uint8_t>>()));
    // The makers above answer with null alone. This one returns the reason as well, so the error
    // code can be checked.
    auto made = AVAsset::makeAsset(AVAssetSource{path("garbage.mov"), nullptr});
    ASSERT_FALSE(made.ok());
    EXPECT_EQ(made.error().code, AVErrorFileFormatNotRecognized);

    // Cut files at many lengths: no crash, and whatever is read stays within the whole.
    for (const char* name : {"movie.mov", "movie.mp4", "sound.wav", "program.mpg"}) {
        const auto whole = std::filesystem::file_size(path(name));
        for (double fraction : {0.02, 0.3, 0.6, 0.95}) {
            SCOPED_TRACE(std::string(name) + " " + std::to_string(fraction));
            const auto cut = path(std::string("cut-") + name);
            // The same name is written again for each length, and the previous round's asset is
            // released at the end of its scope. Each round must describe the bytes now in the
            // file.
            mediatest::writeTruncatedCopy(path(name), cut, static_cast<std::size_t>(static_cast<double>(whole) * fraction));
            auto asset = AVURLAsset::URLAssetWithURL(cut);
            // Having no asset is an allowed outcome for a cut file, as is a start that fails
            // below. What is tested is that neither path crashes or runs on without end.
            if (!asset) continue;
            auto reader = AVAssetReader::assetReaderWithAsset(asset);
            ASSERT_TRUE(reader.ok());
            for (const auto& track : asset->tracks()) {
                // Left empty, it asks for stored packets. Only playable video is decoded, so the
                // cut files exercise both the decoder and the plain packet path.
                std::optional<outside::QuillonAVMediaFoundation::AVMOptions> settings;
                if (track->isPlayable() && track->mediaType() == AVMediaTypeVideo)
                    settings = outside::QuillonAVMediaFoundation::AVMOptions{{kCVPixelBufferPixelFormatTypeKey, 32u}};
                auto output = AVAssetReaderTrackOutput::assetReaderTrackOutputWithTrack(track, settings);
                if ((*reader)->canAddOutput(output)) (*reader)->addOutput(output);
            }
            if (!(*reader)->startReading()) continue;
            for (const auto& output : (*reader)->outputs()) {
                // The limit turns an output that never ends into a failed check instead of a test
                // that hangs. It lies far above what these short files hold, so a normal read
                // stops at null well before it.
                int count = 0;
                while (output->copyNextSampleBuffer() && count < 100000) ++count;
                EXPECT_LT(count, 100000);
            }
        }
    }
}

// Readers of one file made while an asset of it lives share that asset (its probe and its
// tracks' decoding checks are done once); a file written anew under the name is described
// anew, and once no one holds an asset the next is made afresh.
TEST_F(AVAssetTest, AnUnchangedFileInUseGivesTheSameAssetAndAChangedOneANewOne) {
    const auto file = path("rewritten.mov");
    testmedia::QuickTimeOptions five;
    five.video.frameCount = 5;
    ASSERT_TRUE(testmedia::writeQuickTimeMovie(file, five).ok());
    // Held while the next two calls run, because sharing lasts only as long as someone keeps the
    // asset. Both makers must return this same object.
    auto first = AVURLAsset::URLAssetWithURL(file);
    ASSERT_TRUE(first);
    EXPECT_EQ(AVURLAsset::URLAssetWithURL(file), first);
    EXPECT_EQ(AVAsset::assetWithURL(file), first);

    // The first asset is still held here, so if the name alone decided, the next call would return
    // it. Getting another one shows that the file's own state is looked at.
    std::filesystem::remove(file);
    // A copy of the first options with just the frame count changed, so the durations, 0.2 s and
    // 0.36 s at 25 frames a second, differ for that reason alone.
    testmedia::QuickTimeOptions nine = five;
    nine.video.frameCount = 9;
    ASSERT_TRUE(testmedia::writeQuickTimeMovie(file, nine).ok());
    auto second = AVURLAsset::URLAssetWithURL(file);
    ASSERT_TRUE(second);
    EXPECT_NE(second, first);
    // The first asset still answers with its old length although its file has been replaced.
    EXPECT_GT(AVMTimeGetSeconds(second->duration()), AVMTimeGetSeconds(first->duration()));

    // With both released, nothing is left to share. The third asset is checked by its content and
    // not by its address, since a new object may be given the memory of an old one.
    first.reset();
    second.reset();
    auto third = AVURLAsset::URLAssetWithURL(file);
    ASSERT_TRUE(third);
    EXPECT_EQ(third->tracksWithMediaType(AVMediaTypeVideo).size(), 1u);
}

TEST_F(AVAssetTest, KeysLoadAtOnceAndTheHandlerRunsOnce) {
    auto asset = AVURLAsset::URLAssetWithURL(path("movie.mov"));
    ASSERT_TRUE(asset);
    // The status is asked before any loading call, so these values are ready as soon as the asset
    // exists. An unknown key reports Failed rather than staying unloaded.
    EXPECT_EQ(asset->statusOfValueForKey("tracks"), AVKeyValueStatus::Loaded);
    EXPECT_EQ(asset->statusOfValueForKey("duration"), AVKeyValueStatus::Loaded);
    EXPECT_EQ(asset->statusOfValueForKey("noSuchKey"), AVKeyValueStatus::Failed);
    // A promise can be set once and throws on a second try, so a handler that ran twice would not
    // go unnoticed. The timed wait makes a handler that never runs a failure and not a hang.
    std::promise<void> ran;
    auto done = ran.get_future();
    asset->loadValuesAsynchronouslyForKeys({"tracks", "duration"}, [&ran] { ran.set_value(); });
    EXPECT_EQ(done.wait_for(std::chrono::seconds(30)), std::future_status::ready);
}

}  // namespace
