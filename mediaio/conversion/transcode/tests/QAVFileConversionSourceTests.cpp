#include "conversion/transcode/QAVFileConversionSource.hpp"

#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "conversion/transcode/tests/GeneratedSources.hpp"
#include "outside/QuillonAVMediaFoundation/AVMFoundationAudioMediaEssence.hpp"
#include "outside/QuillonAVMediaFoundation/AVMFoundationVideoMediaEssence.hpp"

namespace mediorb {
namespace {

namespace avm = outside::QuillonAVMediaFoundation;
using conversion_fixtures::GeneratedSources;
using conversion_fixtures::sourceOfFile;
using json = nlohmann::json;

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

}  // namespace
}  // namespace mediorb
