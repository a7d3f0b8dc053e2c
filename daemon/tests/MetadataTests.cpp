// Merged metadata by priority, the external audio of a clip and the audio metadata
// request, against ffprobe on generated files.

#include <gtest/gtest.h>

#include "DaemonFixtures.hpp"
#include "MediaTestSupport.hpp"
#include "formats/engines/HDFAppleAVUtility.hpp"
#include "formats/engines/HDFFFmpegUtility.hpp"
#include "formats/panasonic/HDFPanasonicP2Utility.hpp"
#include "formats/panasonic/tests/P2CardBuilder.hpp"
#include "framewell/AppDelegate.hpp"
#include "mediorb/testmedia/MediaGenerator.hpp"
#include "outside/Crossconst/MetadataKeys.hpp"

namespace framewell {
namespace {

namespace fs = std::filesystem;
namespace cc = outside::Crossconst;
namespace testmedia = mediorb::testmedia;
using mediorb::MetadataDictionary;
using mediorb::MetadataValue;
using outside::mediatest::TemporaryFolder;
using tests::FixedUtility;

// The tests read a null result as "key not present", so each use checks the pointer before it
// reads through it.
const MetadataValue* entry(const MetadataDictionary& metadata, const char* key) { return mediorb::metadataEntry(metadata, key); }

// The first audio track's description inside merged metadata.
const MetadataDictionary* firstAudioTrack(const MetadataDictionary& metadata) {
    // Merged metadata nests in three levels: the audio info dictionary, then one dictionary per
    // track, then that track's values. If a level is missing or is no dictionary, the result is
    // null, which callers assert on before they read a value.
    const auto* info = entry(metadata, cc::kHDFMediaMetadataAudioInfoDictionary);
    if (!info || !info->dictionaryValue()) return nullptr;
    // Tracks are keyed by integer index, not by a name, so the key is built from a 64-bit zero.
    const auto* track = mediorb::metadataEntry(*info->dictionaryValue(), mediorb::MetadataKey(std::int64_t{0}));
    return track ? track->dictionaryValue() : nullptr;
}

TEST(MergedMetadata, ALaterUtilityWinsAndTheUnknownMarkerNeverReplaces) {
    auto first = std::make_shared<FixedUtility<1>>();
    auto second = std::make_shared<FixedUtility<2>>();
    // No metadata is set on this one, so it stands for a utility that has nothing to say about a
    // clip.
    auto silent = std::make_shared<FixedUtility<3>>();
    // Each key covers one situation: both utilities know "reel" and disagree, "lens" is unknown to
    // the second, "scene" exists only in the first and "take" only in the second.
    first->metadata = MetadataDictionary{{"reel", "A001"}, {"lens", "35mm"}, {"scene", "1"}};
    second->metadata = MetadataDictionary{{"reel", "B002"}, {"lens", MetadataValue::unknown()}, {"take", "4"}};
    struct Case {
        HDFUtilityList order;
        std::map<std::string, std::string> expected;
    };
    // With first then second, reel goes from A001 to B002, while the unknown lens leaves 35mm in
    // place. In the reverse order reel ends as A001, and 35mm replaces the marker that came before
    // it. A silent utility in the middle or at the end changes nothing.
    const std::vector<Case> cases = {
        {{first, second}, {{"reel", "B002"}, {"lens", "35mm"}, {"scene", "1"}, {"take", "4"}}},
        {{second, first}, {{"reel", "A001"}, {"lens", "35mm"}, {"scene", "1"}, {"take", "4"}}},
        {{first, silent, second, silent}, {{"reel", "B002"}, {"lens", "35mm"}, {"scene", "1"}, {"take", "4"}}},
        {{first}, {{"reel", "A001"}, {"lens", "35mm"}, {"scene", "1"}}},
    };
    for (const auto& c : cases) {
        // The test creates no file at this path, so the expected values can come only from the
        // metadata set on the utilities above.
        const auto merged = AppDelegate::mergedMetadataForFileAtPath("/nowhere/clip.mov", c.order);
        for (const auto& [key, value] : c.expected) {
            const auto* found = entry(merged, key.c_str());
            ASSERT_NE(found, nullptr) << key;
            ASSERT_NE(found->textValue(), nullptr) << key;
            EXPECT_EQ(*found->textValue(), value) << key;
        }
    }
    // A utility without metadata and a list without utilities must both give an empty dictionary,
    // with no placeholder keys.
    EXPECT_TRUE(AppDelegate::mergedMetadataForFileAtPath("/nowhere/clip.mov", {silent}).empty());
    EXPECT_TRUE(AppDelegate::mergedMetadataForFileAtPath("/nowhere/clip.mov", {}).empty());
}

TEST(MergedMetadata, FFmpegWinsOverAVFoundationOnAGeneratedMovie) {
    TemporaryFolder folder;
    const auto movie = folder / "clip.mov";
    testmedia::QuickTimeOptions options;
    // Each element of this list describes one audio track, so the movie gets a single track, with
    // its rate set on the next line.
    options.audio = {testmedia::AudioOptions{}};
    options.audio[0].sampleRate = 44100;
    ASSERT_TRUE(testmedia::writeQuickTimeMovie(movie, options));
    const auto avf = mediorb::HDFAppleAVUtility::sharedInstance();
    const auto ffm = mediorb::HDFFFmpegUtility::sharedInstance();
    // The later utility wins, so FFmpeg has to stand last for its values to survive the merge.
    const auto merged = AppDelegate::mergedMetadataForFileAtURL(movie, {avf, ffm});
    // FFmpeg is asked alone as well, which gives the reference that the merged result is compared
    // with key by key.
    const auto ffmpegOwn = ffm->metadataDictionaryForFileAtURL(movie, {});
    // Without this check an empty dictionary would let the loop below pass without comparing
    // anything.
    ASSERT_FALSE(ffmpegOwn.empty());
    for (const auto& [key, value] : ffmpegOwn) {
        // An unknown value never replaces another, so the merge may rightly hold something else
        // under this key.
        if (value.isUnknown()) continue;
        const auto* found = mediorb::metadataEntry(merged, key);
        ASSERT_NE(found, nullptr) << key.text();
        EXPECT_TRUE(*found == value) << key.text();
    }
    // What ffprobe sees in the file.
    const auto* audio = firstAudioTrack(merged);
    ASSERT_NE(audio, nullptr);
    // Track 0 of the metadata corresponds to ffprobe's "a:0", the first audio stream.
    EXPECT_EQ(mediorb::metadataEntry(*audio, cc::kHDFMediaMetadataAudioSampleRate)->signedValue(),
              outside::mediatest::ffprobeInteger(movie, "a:0", "stream=sample_rate"));
    // A clip whose sound is inside it gets no external audio information.
    auto withAudio = merged;
    // The call changes its argument in place, hence the copy of the merged dictionary.
    AppDelegate::addExternalAudioInformationToMetadata(withAudio);
    EXPECT_EQ(entry(withAudio, cc::kHDFMediaMetadataExternalAudioInfoDictionary), nullptr);
}

TEST(ExternalAudio, AP2ClipCarriesTheMetadataOfItsAudioFiles) {
    TemporaryFolder folder;
    // Three clips cover the cases: the first has audio channels 0 and 1, the second only channel
    // 0, the third none. The essences are used below in this same order.
    const auto card = mediorb::formats_tests::makeP2Card(folder / "P2", {{"0001AB", std::nullopt, std::nullopt, {0, 1}},
                                                                {"0002AB", std::nullopt, std::nullopt, {0}},
                                                                {"0003AB"}},
                                                false, "VIDEO", true);
    // Real sound in the first clip's channel files; the second keeps the builder's bytes.
    const auto audioFolder = card.contents / "AUDIO";
    // A channel file is named after its clip plus a two-digit channel number, so 0001AB with
    // channel 1 gives 0001AB01.MXF. The two rates differ so that swapped files would be noticed.
    const std::vector<std::pair<fs::path, int>> sounds = {{audioFolder / "0001AB00.MXF", 48000},
                                                          {audioFolder / "0001AB01.MXF", 32000}};
    for (const auto& [path, rate] : sounds) {
        testmedia::WavOptions wav;
        wav.audio.sampleRate = rate;
        wav.audio.channels = 1;
        // The builder's file is replaced by wave data under the same .MXF name, so the engines
        // have to cope with an extension that does not match the content.
        ASSERT_TRUE(testmedia::writeWaveFile(path, wav));
    }
    const auto p2 = mediorb::HDFPanasonicP2Utility::sharedInstance();
    const HDFUtilityList engines{mediorb::HDFAppleAVUtility::sharedInstance(), mediorb::HDFFFmpegUtility::sharedInstance()};

    const auto readable = AppDelegate::analysisEntryForFileURL(card.essences[0], engines, p2);
    const auto* info = entry(readable.metadata, cc::kHDFMediaMetadataExternalAudioInfoDictionary);
    ASSERT_NE(info, nullptr);
    ASSERT_NE(info->dictionaryValue(), nullptr);
    // One item for each channel file of the clip, and nothing for the other clips on the card.
    ASSERT_EQ(info->dictionaryValue()->size(), 2u);
    for (const auto& [path, rate] : sounds) {
        // The items are keyed by the full path of the audio file. Each value has the same layout
        // as a clip's own metadata, which is why firstAudioTrack works on it too.
        const auto* file = mediorb::metadataEntry(*info->dictionaryValue(), path.string());
        ASSERT_NE(file, nullptr) << path;
        const auto* audio = firstAudioTrack(*file->dictionaryValue());
        ASSERT_NE(audio, nullptr) << path;
        EXPECT_EQ(mediorb::metadataEntry(*audio, cc::kHDFMediaMetadataAudioSampleRate)->signedValue(),
                  outside::mediatest::ffprobeInteger(path, "a:0", "stream=sample_rate"));
        // Agreement with ffprobe shows that the file was read correctly; the constant shows that
        // it is the right file, 48000 for channel 0 and 32000 for channel 1.
        EXPECT_EQ(mediorb::metadataEntry(*audio, cc::kHDFMediaMetadataAudioSampleRate)->signedValue(), rate);
    }

    // Audio files that no engine can read, and a clip with none: an empty information.
    for (const auto& clip : {card.essences[1], card.essences[2]}) {
        const auto entryOfClip = AppDelegate::analysisEntryForFileURL(clip, engines, p2);
        const auto* none = entry(entryOfClip.metadata, cc::kHDFMediaMetadataExternalAudioInfoDictionary);
        // On a P2 clip the key must be present even when there is nothing to report, unlike the
        // QuickTime movie above, where it is absent.
        ASSERT_NE(none, nullptr) << clip;
        ASSERT_NE(none->dictionaryValue(), nullptr);
        EXPECT_TRUE(none->dictionaryValue()->empty()) << clip;
    }
}

TEST(AudioMetadataRequest, SoundFilesAgainstFfprobeAndWhatIsLeftOut) {
    TemporaryFolder folder;
    const auto wave = folder / "voice.wav";
    testmedia::WavOptions wav;
    wav.audio.sampleRate = 44100;
    wav.audio.channels = 3;
    wav.audio.bitDepth = 24;
    ASSERT_TRUE(testmedia::writeWaveFile(wave, wav));
    const auto movie = folder / "with sound.mov";
    ASSERT_TRUE(testmedia::writeQuickTimeMovie(movie, {}));
    const auto silent = folder / "silent.mov";
    testmedia::QuickTimeOptions noSound;
    // The list has to be emptied explicitly, because default options give a movie with sound, as
    // the one written just before shows.
    noSound.audio = {};
    ASSERT_TRUE(testmedia::writeQuickTimeMovie(silent, noSound));
    const auto truncated = folder / "truncated.wav";
    outside::mediatest::writeTruncatedCopy(wave, truncated, 30);
    const auto garbage = folder / "garbage.wav";
    // 4096 equal bytes carry no container signature, so only the file name suggests audio.
    outside::mediatest::writeFile(garbage, std::vector<std::uint8_t>(4096, 0xA5));

    AppDelegate delegate;
    // A request without a path list is valid and gives an empty result.
    EXPECT_TRUE(delegate.synchronuslyDiscoverAudioMetadataForAudioFilePaths(std::nullopt).empty());
    // Checked between the two requests, so it must already hold after one that named no paths.
    EXPECT_TRUE(delegate.receivedInstruction());
    const auto found = delegate.synchronuslyDiscoverAudioMetadataForAudioFilePaths(std::vector<std::string>{
        wave.string(), movie.string(), silent.string(), truncated.string(), garbage.string(), (folder / "gone.wav").string(),
        ""});
    // Seven paths go in and two come out. The movie without sound, the cut-off wave, the garbage
    // and the missing file get no entry at all, not an empty one.
    ASSERT_EQ(found.size(), 2u);
    for (const auto& file : {wave, movie}) {
        // Results are keyed by the path string exactly as it was passed in.
        ASSERT_EQ(found.count(file.string()), 1u) << file;
        const auto* audio = firstAudioTrack(found.at(file.string()));
        ASSERT_NE(audio, nullptr) << file;
        EXPECT_EQ(mediorb::metadataEntry(*audio, cc::kHDFMediaMetadataAudioSampleRate)->signedValue(),
                  outside::mediatest::ffprobeInteger(file, "a:0", "stream=sample_rate"))
            << file;
        EXPECT_EQ(mediorb::metadataEntry(*audio, cc::kHDFMediaMetadataNumberOfAudioChannels)->signedValue(),
                  outside::mediatest::ffprobeInteger(file, "a:0", "stream=channels"))
            << file;
    }
}

}  // namespace
}  // namespace framewell
