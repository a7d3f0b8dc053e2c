#include "conversion/transcode/QAVFileConversionSource.hpp"

#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "conversion/transcode/AVCMediaURLSource.hpp"
#include "conversion/transcode/RelayedFileConversionSource.hpp"
#include "conversion/transcode/tests/ConversionTestTools.hpp"
#include "mediorb/testmedia/MediaGenerator.hpp"
#include "outside/AVFoundation/CoreMediaTypes.hpp"
#include "outside/QuillonAVMediaFoundation/AVMFoundationAudioMediaEssence.hpp"
#include "outside/QuillonAVMediaFoundation/AVMFoundationVideoMediaEssence.hpp"

namespace mediorb {
namespace {

namespace avm = outside::QuillonAVMediaFoundation;
namespace avf = outside::AVFoundation;
using conversion_tests::TempFolder;
using json = nlohmann::json;

// Generated files of the kinds a transcode reads, each with what ffprobe says of it.
class GeneratedSources : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        folder_ = new TempFolder();
        ASSERT_TRUE(folder_->ok());
        testmedia::QuickTimeOptions movie;
        movie.video.width = 96;
        movie.video.height = 54;
        movie.video.frameRate = {30000, 1001};
        movie.audio = {testmedia::AudioOptions{48000, 2, 24}, testmedia::AudioOptions{44100, 1, 16}};
        ASSERT_TRUE(testmedia::writeQuickTimeMovie(*folder_ / "two-tracks.mov", movie).ok());
        testmedia::NutOptions nut;
        nut.audio = {testmedia::AudioOptions{}};
        nut.data = {};
        ASSERT_TRUE(testmedia::writeNutFile(*folder_ / "ffmpeg-only.nut", nut).ok());
        testmedia::WavOptions wav;
        ASSERT_TRUE(testmedia::writeWaveFile(*folder_ / "sound.wav", wav).ok());
        std::ofstream(*folder_ / "frame.ari") << "not a movie at all";
    }
    static void TearDownTestSuite() {
        delete folder_;
        folder_ = nullptr;
    }
    static std::filesystem::path file(const std::string& name) { return *folder_ / name; }

    static TempFolder* folder_;
};
TempFolder* GeneratedSources::folder_ = nullptr;

// A conversion source of the file, with the first video and audio essences the platform
// layer describes and a detail that names the file.
QAVFileConversionSourcePtr sourceOfFile(const std::filesystem::path& path) {
    auto essences = avm::AVMFoundationMediaEssence::mediaEssenceFromMediaFileURL(
        path, avm::kAVMMediaTypeAudio | avm::kAVMMediaTypeVideo);
    FileConversionSource::EssencePtr video, audio;
    for (const auto& essence : essences) {
        if (!video && essence->mediaType() == avm::kAVMMediaTypeVideo) video = essence;
        if (!audio && essence->mediaType() == avm::kAVMMediaTypeAudio) audio = essence;
    }
    auto metadata = std::make_shared<MetadataDictionary>();
    auto detail = HDFMediaFileDetail::mediaFileDetailForFileAtPath(path.string(), {}, {}, metadata);
    return QAVFileConversionSource::fileConversionSourceWithMediaFileDetail(detail, video, audio);
}

TEST_F(GeneratedSources, TracksAgreeWithFFprobe) {
    struct Case {
        const char* file;
        bool videoFromFFmpegOnly;
    };
    for (const Case& c : {Case{"two-tracks.mov", false}, Case{"ffmpeg-only.nut", true}, Case{"sound.wav", false}}) {
        SCOPED_TRACE(c.file);
        const auto probe = conversion_tests::ffprobe(file(c.file));
        ASSERT_TRUE(probe.has_value());
        auto source = AVCMediaURLSource::mediaSourceWithURL(file(c.file));
        ASSERT_NE(source, nullptr);
        EXPECT_EQ(source->mediaURL(), file(c.file));
        const int videos = conversion_tests::ffprobeStreamCount(*probe, "video");
        const int audios = conversion_tests::ffprobeStreamCount(*probe, "audio");
        EXPECT_EQ(source->tracksOfMediaType(avf::AVMediaTypeVideo).size(), static_cast<std::size_t>(videos));
        EXPECT_EQ(source->tracksOfMediaType(avf::AVMediaTypeAudio).size(), static_cast<std::size_t>(audios));
        EXPECT_EQ(source->mediaTracks().size(), static_cast<std::size_t>(videos + audios));
        EXPECT_EQ(source->allTrackDecoderInputs().size(), source->mediaTracks().size());
        EXPECT_EQ(source->mediaSourceHasPlayableTracksOfMediaType(avf::AVMediaTypeVideo), videos > 0);
        EXPECT_EQ(source->mediaSourceHasPlayableTracksOfMediaType(avf::AVMediaTypeAudio), audios > 0);
        EXPECT_TRUE(source->tracksOfMediaType(avf::AVMediaTypeTimecode).empty());
        if (c.videoFromFFmpegOnly) {
            // An input that only FFmpeg describes is still a video track.
            const auto input = source->tracksOfMediaType(avf::AVMediaTypeVideo).at(0)->decoderInput();
            EXPECT_TRUE(input->avMediaType().empty());
            EXPECT_EQ(input->ffMediaType(), 0);
        }
    }
}

TEST_F(GeneratedSources, VendorDecodedFilesGetAVideoTrackOnlyWhenAsked) {
    struct Case {
        const char* name;
        std::filesystem::path url;
        std::uint64_t capability;
        std::size_t videoTracks;
        bool playable;
    };
    const std::vector<Case> cases{
        {"missing file", file("nothing-here.mov"), 0, 0, false},
        {"not media, no capability", file("frame.ari"), 0, 0, false},
        {"not media, FFmpeg capability", file("frame.ari"), HDFPlaybackCapabilityFFmpeg, 0, false},
        {"not media, ARRI raw", file("frame.ari"), HDFPlaybackCapabilityARRIRaw, 1, true},
        {"not media, RED", file("frame.ari"), HDFPlaybackCapabilityRED, 1, true},
        // A file with video of its own keeps its tracks as they are.
        {"movie, ARRI raw", file("two-tracks.mov"), HDFPlaybackCapabilityARRIRaw, 1, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto source = AVCMediaURLSource::mediaSourceWithURL(c.url, c.capability);
        ASSERT_NE(source, nullptr);
        const auto videos = source->tracksOfMediaType(avf::AVMediaTypeVideo);
        EXPECT_EQ(videos.size(), c.videoTracks);
        EXPECT_EQ(source->mediaSourceHasPlayableTracksOfMediaType(avf::AVMediaTypeVideo), c.playable);
        if (c.videoTracks == 0) {
            EXPECT_TRUE(source->allTrackDecoderInputs().empty());
        }
    }
}

TEST_F(GeneratedSources, EachDecoderInputIsListedOnce) {
    auto source = AVCMediaURLSource::mediaSourceWithURL(file("two-tracks.mov"));
    auto tracks = source->mediaTracks();
    ASSERT_EQ(tracks.size(), 3u);
    tracks.push_back(AVCMediaTrack::trackWithDecoderInput(tracks[0]->decoderInput()));
    tracks.push_back(AVCMediaTrack::trackWithDecoderInput(nullptr));
    source->setMediaTracks(tracks);
    const auto inputs = source->allTrackDecoderInputs();
    ASSERT_EQ(inputs.size(), 3u);
    for (std::size_t i = 0; i < inputs.size(); ++i) EXPECT_EQ(inputs[i], tracks[i]->decoderInput());
    EXPECT_FALSE(tracks.back()->mediaType().has_value());
}

TEST_F(GeneratedSources, EssencesAgreeWithFFprobeAndSurviveTheArchive) {
    const auto path = file("two-tracks.mov");
    const auto probe = conversion_tests::ffprobe(path);
    ASSERT_TRUE(probe.has_value());
    auto source = sourceOfFile(path);
    auto video = std::dynamic_pointer_cast<avm::AVMVideoMediaEssence>(source->videoMediaEssence());
    auto audio = std::dynamic_pointer_cast<avm::AVMAudioMediaEssence>(source->audioMediaEssence());
    ASSERT_NE(video, nullptr);
    ASSERT_NE(audio, nullptr);
    json probedVideo, probedAudio;
    for (const auto& stream : probe->at("streams")) {
        if (stream.value("codec_type", "") == "video" && probedVideo.is_null()) probedVideo = stream;
        if (stream.value("codec_type", "") == "audio" && probedAudio.is_null()) probedAudio = stream;
    }
    EXPECT_EQ(video->dimensions().width, probedVideo.value("width", 0));
    EXPECT_EQ(video->dimensions().height, probedVideo.value("height", 0));
    const auto rate = video->frameRate();
    ASSERT_GT(rate.nominalSeconds, 0u);
    EXPECT_NEAR(static_cast<double>(rate.frames) / static_cast<double>(rate.nominalSeconds), 30000.0 / 1001.0, 1e-3);
    EXPECT_EQ(probedVideo.value("r_frame_rate", ""), "30000/1001");
    EXPECT_EQ(audio->sampleRate(), std::stod(probedAudio.value("sample_rate", "0")));
    EXPECT_EQ(audio->channels(), probedAudio.value("channels", 0u));

    auto read = QAVFileConversionSource::unarchive(source->archivedData());
    ASSERT_TRUE(read.ok()) << read.error().message();
    const auto& back = *read;
    ASSERT_NE(back->mediaFileDetail(), nullptr);
    EXPECT_EQ(back->mediaFileDetail()->filePath(), path.string());
    EXPECT_EQ(back->mediaFileDetail()->archiveObject(), source->mediaFileDetail()->archiveObject());
    ASSERT_NE(back->videoMediaEssence(), nullptr);
    ASSERT_NE(back->audioMediaEssence(), nullptr);
    EXPECT_TRUE(back->videoMediaEssence()->isEqual(*source->videoMediaEssence()));
    EXPECT_TRUE(back->audioMediaEssence()->isEqual(*source->audioMediaEssence()));
    const json archived = source->archiveObject();
    for (const char* key : {"qav_mediaFileDetail", "qav_sourceVideoMediaEssence", "qav_sourceAudioMediaEssence"})
        EXPECT_TRUE(archived.contains(key)) << key;

    // None stays none.
    QAVFileConversionSource empty;
    auto emptyBack = QAVFileConversionSource::unarchive(empty.archivedData());
    ASSERT_TRUE(emptyBack.ok()) << emptyBack.error().message();
    EXPECT_EQ((*emptyBack)->mediaFileDetail(), nullptr);
    EXPECT_EQ((*emptyBack)->videoMediaEssence(), nullptr);
    EXPECT_EQ((*emptyBack)->audioMediaEssence(), nullptr);
}

TEST_F(GeneratedSources, ACopyOwnsItsDetailAndSharesItsEssences) {
    auto source = sourceOfFile(file("sound.wav"));
    auto detail = HDFMediaFileDetail::mediaFileDetailForFileAtPath("/a.mov", {}, {}, nullptr);
    source->setMediaFileDetail(detail);
    EXPECT_NE(source->mediaFileDetail(), detail);  // copied as it is set
    detail->setFilePath("/changed.mov");
    EXPECT_EQ(source->mediaFileDetail()->filePath(), "/a.mov");

    auto copy = source->copy();
    EXPECT_NE(copy->mediaFileDetail(), source->mediaFileDetail());
    EXPECT_EQ(copy->mediaFileDetail()->filePath(), "/a.mov");
    EXPECT_EQ(copy->audioMediaEssence(), source->audioMediaEssence());
    EXPECT_EQ(copy->videoMediaEssence(), nullptr);
}

std::vector<std::uint8_t> cborHead(std::uint8_t major, std::uint64_t count) {
    std::vector<std::uint8_t> bytes{static_cast<std::uint8_t>((major << 5) | 27)};
    for (int shift = 56; shift >= 0; shift -= 8) bytes.push_back(static_cast<std::uint8_t>(count >> shift));
    return bytes;
}

TEST_F(GeneratedSources, HostileArchivesAreRefusedWithAnError) {
    auto source = sourceOfFile(file("two-tracks.mov"));
    const json good = source->archiveObject();
    auto with = [&](const char* key, json value) {
        json object = good;
        object[key] = std::move(value);
        return object;
    };
    json unknownEssence = good["qav_sourceVideoMediaEssence"];
    unknownEssence["$class"] = "NoSuchEssence";
    json badDetail = good["qav_mediaFileDetail"];
    badDetail["filePath"] = json::array({1, 2});

    std::vector<std::pair<std::string, std::vector<std::uint8_t>>> cases{
        {"another root class", outside::foundation::archivedData(json{{"$class", "RCSFileConversionSource"}})},
        {"detail of text", outside::foundation::archivedData(with("qav_mediaFileDetail", "/a.mov"))},
        {"detail with a bad path", outside::foundation::archivedData(with("qav_mediaFileDetail", badDetail))},
        {"audio essence as video", outside::foundation::archivedData(with("qav_sourceVideoMediaEssence", good["qav_sourceAudioMediaEssence"]))},
        {"video essence as audio", outside::foundation::archivedData(with("qav_sourceAudioMediaEssence", good["qav_sourceVideoMediaEssence"]))},
        {"essence of no known class", outside::foundation::archivedData(with("qav_sourceVideoMediaEssence", unknownEssence))},
        {"essence of a number", outside::foundation::archivedData(with("qav_sourceAudioMediaEssence", 3))},
        {"empty", {}},
        {"truncated", [&] {
             auto bytes = source->archivedData();
             bytes.resize(bytes.size() - 7);
             return bytes;
         }()},
    };
    // A map that claims far more entries than the bytes hold, and an array as large.
    auto hugeMap = cborHead(5, 0x0FFFFFFFFFFFFFFFULL);
    cases.emplace_back("a map of huge count", hugeMap);
    std::vector<std::uint8_t> hugeArray{0xA2, 0x66, '$', 'c', 'l', 'a', 's', 's', 0x77};
    const std::string className = QAVFileConversionSource::kClassName;
    hugeArray.insert(hugeArray.end(), className.begin(), className.end());
    hugeArray.insert(hugeArray.end(), {0x73});
    const std::string key = "qav_mediaFileDetail";
    hugeArray.insert(hugeArray.end(), key.begin(), key.end());
    for (auto b : cborHead(4, 0xFFFFFFFFFFFFFFFFULL)) hugeArray.push_back(b);
    cases.emplace_back("an array of huge count", hugeArray);
    // A string whose length runs past the end.
    auto longString = cborHead(3, 1ULL << 40);
    cases.emplace_back("a string past the end", longString);

    for (const auto& [name, bytes] : cases) {
        SCOPED_TRACE(name);
        auto read = QAVFileConversionSource::unarchive(bytes);
        ASSERT_FALSE(read.ok());
        EXPECT_FALSE(read.error().description.empty());
    }

    // Missing keys are no error: the values are none.
    auto missing = QAVFileConversionSource::fromArchiveObject(json{{"$class", QAVFileConversionSource::kClassName}});
    ASSERT_TRUE(missing.ok());
    EXPECT_EQ((*missing)->mediaFileDetail(), nullptr);
}

// The transcoder takes either kind of source through the same calls.
TEST_F(GeneratedSources, RelayedSourcesAnswerLikeOurOwn) {
    const auto path = file("two-tracks.mov");
    auto own = sourceOfFile(path);
    auto relayed = relaywick::RCSFileConversionSource::fileConversionSourceWithMediaFileDetail(
        relaywick::mediaFileDetailForFileAtPath(path.string()), own->videoMediaEssence()->archiveObject(), json(nullptr));
    auto adapted = RelayedFileConversionSource::sourceWithRelayedSource(relayed);
    ASSERT_TRUE(adapted.ok()) << adapted.error().message();

    std::vector<std::shared_ptr<FileConversionSource>> sources{own, *adapted};
    for (const auto& source : sources) {
        ASSERT_NE(source->mediaFileDetail(), nullptr);
        EXPECT_EQ(source->mediaFileDetail()->filePath(), path.string());
        ASSERT_NE(source->videoMediaEssence(), nullptr);
        EXPECT_TRUE(source->videoMediaEssence()->isEqual(*own->videoMediaEssence()));
        // What the transcoder fills in while it prepares.
        auto audio = avm::AVMFoundationAudioMediaEssence::mediaEssence();
        audio->setBitRate(1536000);
        source->setAudioMediaEssence(audio);
        EXPECT_EQ(source->audioMediaEssence(), audio);
    }
    // The task's own source carries what was set, as an archive it can send on.
    auto carried = avm::AVMMediaEssence::essenceFromArchiveObject(relayed->audioMediaEssence(),
                                                                  avm::AVMMediaEssenceRegistry::registeredClassNames());
    ASSERT_TRUE(carried.ok());
    EXPECT_TRUE((*carried)->isEqual(*own->audioMediaEssence()));
    (*adapted)->setVideoMediaEssence(nullptr);
    EXPECT_TRUE(relayed->videoMediaEssence().is_null());

    // A relayed source holding an essence of the wrong kind is refused.
    auto wrong = relaywick::RCSFileConversionSource::fileConversionSourceWithMediaFileDetail(
        json(nullptr), own->audioMediaEssence()->archiveObject(), json(nullptr));
    EXPECT_FALSE(RelayedFileConversionSource::sourceWithRelayedSource(wrong).ok());
    EXPECT_FALSE(RelayedFileConversionSource::sourceWithRelayedSource(nullptr).ok());
}

}  // namespace
}  // namespace mediorb
