// The audio the transcoder extracts for its readers, checked with ffprobe.

#include <filesystem>
#include <fstream>
#include <string>

#include <gtest/gtest.h>

#include "conversion/transcode/QAVTranscoder.hpp"
#include "conversion/transcode/tests/TranscoderSources.hpp"

namespace mediorb {
namespace {

class QAVTranscoderReadersTest : public conversion_fixtures::TranscoderSources {
protected:
    QAVTranscoderPtr transcoder() {
        return QAVTranscoder::transcoderWithGroupsOfSources({}, std::make_shared<AVCMediaConversionOptions>(), folder_->path());
    }
    static nlohmann::json onlyAudioStream(const std::filesystem::path& path) {
        auto probe = conversion_tests::ffprobe(path);
        EXPECT_TRUE(probe);
        if (!probe) return {};
        EXPECT_EQ(conversion_tests::ffprobeStreamCount(*probe, "audio"), 1);
        for (const auto& stream : (*probe)["streams"])
            if (stream.value("codec_type", "") == "audio") return stream;
        return {};
    }
};

TEST_F(QAVTranscoderReadersTest, ExtractedStreamsAreMergedKeepingEveryChannel) {
    const auto work = folder_->path() / "extract";
    std::filesystem::create_directories(work);
    // A stereo and a mono track: three channels at the rate asked for.
    auto merged = transcoder()->extractAndMergeAudioForMediaFileAtURL(file("two-tracks.mov"), work, "ExtractedAudio", 96000, 48000);
    ASSERT_TRUE(merged);
    EXPECT_EQ(merged->parent_path(), work);
    EXPECT_EQ(merged->filename().string().rfind("ExtractedAudio", 0), 0u);
    EXPECT_EQ(merged->extension(), ".wav");
    const auto stream = onlyAudioStream(*merged);
    EXPECT_EQ(stream.value("channels", 0), 3);
    EXPECT_EQ(stream.value("sample_rate", std::string()), "48000");
    EXPECT_EQ(stream.value("codec_name", std::string()).rfind("pcm_", 0), 0u);

    // A name cannot lead out of the folder.
    auto contained = transcoder()->extractAndMergeAudioForMediaFileAtURL(file("sound.wav"), work, "../../Escaped", 96000, 48000);
    ASSERT_TRUE(contained);
    EXPECT_EQ(contained->parent_path(), work);

    // No audio, no file, or a damaged one: nothing.
    EXPECT_FALSE(transcoder()->extractAndMergeAudioForMediaFileAtURL(file("frame.ari"), work, "ExtractedAudio", 96000, 48000));
    EXPECT_FALSE(transcoder()->extractAndMergeAudioForMediaFileAtURL(file("missing.mov"), work, "ExtractedAudio", 96000, 48000));
    EXPECT_FALSE(transcoder()->extractAndMergeAudioForMediaFileAtURL(file("truncated.mov"), work, "ExtractedAudio", 96000, 48000));
}

TEST_F(QAVTranscoderReadersTest, AuFilesAreReadThroughTheirExtractedAudio) {
    const auto work = folder_->path() / "au";
    std::filesystem::create_directories(work);
    std::filesystem::copy_file(file("sound.wav"), work / "TAKE.AU", std::filesystem::copy_options::overwrite_existing);
    std::ofstream(work / "empty.au") << "no audio in here";

    const auto replaced = transcoder()->nonAUAudioURLForAudioURL(work / "TAKE.AU", work);
    EXPECT_NE(replaced, work / "TAKE.AU");
    const auto original = onlyAudioStream(file("sound.wav"));
    const auto extracted = onlyAudioStream(replaced);
    EXPECT_EQ(extracted.value("sample_rate", std::string()), original.value("sample_rate", std::string()));
    EXPECT_EQ(extracted.value("channels", 0), original.value("channels", 0));

    EXPECT_EQ(transcoder()->nonAUAudioURLForAudioURL(work / "empty.au", work), work / "empty.au");
    EXPECT_EQ(transcoder()->nonAUAudioURLForAudioURL(file("sound.wav"), work), file("sound.wav"));
}

}  // namespace
}  // namespace mediorb
