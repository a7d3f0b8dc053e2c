/*
 * Writes small movies with the media generator, has AVCAudioFileConverter extract their sound into
 * WAVE files and checks the result with ffprobe. The parameterised test covers channels, rates and
 * bit depths; a single test covers a compressed source. The failure test gives bad sources and a
 * bad depth, and checks that an existing output keeps its contents. Each test works in a temporary
 * folder of its own, so folder entries can be counted.
 */
#include "conversion/assets/AVCAudioFileConverter.hpp"

#include <filesystem>
#include <ostream>
#include <string>

#include <gtest/gtest.h>

#include "conversion/transcode/tests/ConversionTestTools.hpp"
#include "mediorb/testmedia/MediaGenerator.hpp"
#include "testsupport/FFprobe.hpp"
#include "testsupport/Files.hpp"

namespace mediorb {
namespace {

using conversion_tests::TempFolder;
namespace tm = testmedia;

// ffprobe's first audio stream of the file, or null.
nlohmann::json firstAudioStream(const std::filesystem::path& file) {
    auto probe = testsupport::ffprobeJson(file, {"-show_streams", "-count_packets"});
    // A file ffprobe cannot read gives null as well, so callers check for null before looking at
    // fields.
    if (!probe) return nullptr;
    for (const auto& stream : probe->value("streams", nlohmann::json::array()))
        if (stream.value("codec_type", "") == "audio") return stream;
    return nullptr;
}

// One source layout and the depth asked for: sourceBits is what the movie holds, bits what the
// WAVE file must hold.
struct ConversionCase {
    const char* name;
    int channels;
    int sampleRate;
    int sourceBits;
    std::uint64_t bits;
    const char* codec;  // what ffprobe must find in the written file
};

// GoogleTest finds this by name and prints the case's name instead of the raw bytes of the struct.
void PrintTo(const ConversionCase& c, std::ostream* out) { *out << c.name; }

class AudioFileConversion : public ::testing::TestWithParam<ConversionCase> {};

// The first audio stream of a movie with two sound tracks, at the depth asked for, with
// every channel, the source's rate and exactly the source's samples.
TEST_P(AudioFileConversion, WritesTheFirstAudioStreamAsIntegerWave) {
    const auto& c = GetParam();
    TempFolder folder;
    tm::QuickTimeOptions movie;
    movie.video.frameCount = 5;
    tm::AudioOptions first;
    first.channels = c.channels;
    first.sampleRate = c.sampleRate;
    first.bitDepth = c.sourceBits;
    // 9600 samples last 0.2 seconds at 48000 a second.
    first.sampleCount = 9600;
    tm::AudioOptions second = first;
    // A single channel tells the tracks apart: if the second were taken, the stereo and
    // six-channel cases would report one channel.
    second.channels = 1;
    movie.audio = {first, second};
    const auto source = folder / "source.mov";
    ASSERT_TRUE(tm::writeQuickTimeMovie(source, movie).ok());

    const auto output = folder / "AudioOut.wav";
    const auto status = AVCAudioFileConverter::convertAudioOfMediaFileToIntegerWAVE(source, output, c.bits);
    ASSERT_TRUE(status.ok()) << status.error().message();

    const auto stream = firstAudioStream(output);
    ASSERT_FALSE(stream.is_null());
    EXPECT_EQ(stream.value("codec_name", ""), c.codec);
    EXPECT_EQ(stream.value("channels", 0), c.channels);
    EXPECT_EQ(stream.value("sample_rate", ""), std::to_string(c.sampleRate));
    // The time base of a WAVE stream is one sample, so its duration in ticks is the number of
    // samples, the same for 44100 and 48000.
    EXPECT_EQ(stream.value("duration_ts", std::int64_t{0}), 9600);
    // Nothing but the output is left in the folder.
    int entries = 0;
    for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator(folder.path())) ++entries;
    // The two are source.mov and AudioOut.wav; a leftover working file would make three.
    EXPECT_EQ(entries, 2);
}

// Every case asks for a depth other than its source's, so samples must be converted and not just
// copied. WAVE stores 8-bit samples unsigned, hence pcm_u8 among the signed ones. The names become
// part of the test names, so they must be unique and hold only letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(Depths, AudioFileConversion,
                         ::testing::Values(ConversionCase{"stereo16to32", 2, 48000, 16, 32, "pcm_s32le"},
                                           ConversionCase{"sixChannels24to16", 6, 48000, 24, 16, "pcm_s16le"},
                                           ConversionCase{"mono44k16to24", 1, 44100, 16, 24, "pcm_s24le"},
                                           ConversionCase{"stereo16to8", 2, 48000, 16, 8, "pcm_u8"}),
                         [](const auto& info) { return std::string(info.param.name); });

// The sound is compressed here and has to be decoded first; the generator's default sound is
// expected to come out with two channels.
TEST(AudioFileConversionSources, AnAACMovieDecodes) {
    TempFolder folder;
    tm::Mp4Options movie;
    movie.video.frameCount = 10;
    const auto source = folder / "source.mp4";
    ASSERT_TRUE(tm::writeMp4Movie(source, movie).ok());
    const auto output = folder / "out.wav";
    ASSERT_TRUE(AVCAudioFileConverter::convertAudioOfMediaFileToIntegerWAVE(source, output, 32).ok());
    const auto stream = firstAudioStream(output);
    ASSERT_FALSE(stream.is_null());
    EXPECT_EQ(stream.value("codec_name", ""), "pcm_s32le");
    EXPECT_EQ(stream.value("channels", 0), 2);
}

// Every failure answers an error, writes nothing new and leaves an older output as it was.
TEST(AudioFileConversionFailures, LeaveTheOlderOutputAlone) {
    TempFolder folder;
    tm::QuickTimeOptions movie;
    movie.video.frameCount = 5;
    const auto whole = folder / "whole.mov";
    ASSERT_TRUE(tm::writeQuickTimeMovie(whole, movie).ok());
    const auto bytes = testsupport::readBytes(whole);
    // Makes sure there is a real movie to cut, so that the truncated case does not pass on an
    // almost empty file.
    ASSERT_GT(bytes.size(), 200u);
    // The movie header comes last: a file cut short has none.
    const auto truncated = folder.write("truncated.mov", std::span(bytes.data(), bytes.size() * 2 / 3));
    // Copied from the good movie, so that the lack of sound is the one difference.
    tm::QuickTimeOptions silent = movie;
    silent.audio.clear();
    const auto videoOnly = folder / "video-only.mov";
    ASSERT_TRUE(tm::writeQuickTimeMovie(videoOnly, silent).ok());
    const auto notMedia = folder.write("notes.mov", "not a movie at all");

    struct Case {
        const char* name;
        std::filesystem::path source;
        std::uint64_t bits;
    };
    // The last case uses the whole movie, so only the depth of 12 can make it fail.
    const Case cases[] = {
        {"truncated source", truncated, 32},
        {"no audio stream", videoOnly, 32},
        {"not a media file", notMedia, 16},
        {"missing source", folder / "absent.mov", 16},
        {"bit depth WAVE has no integers for", whole, 12},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Written afresh for each case, so every failure meets an older output with known
        // contents.
        const auto output = folder.write("AudioOut.wav", "older audio");
        EXPECT_FALSE(AVCAudioFileConverter::convertAudioOfMediaFileToIntegerWAVE(c.source, output, c.bits).ok());
        EXPECT_EQ(testsupport::readFile(output), "older audio");
        // Counts working files by their extension; a failed conversion must remove its own.
        int partials = 0;
        for (const auto& entry : std::filesystem::directory_iterator(folder.path()))
            if (entry.path().extension() == ".partial") ++partials;
        EXPECT_EQ(partials, 0);
    }
    // An output in a folder that does not exist cannot be made.
    EXPECT_FALSE(AVCAudioFileConverter::convertAudioOfMediaFileToIntegerWAVE(whole, folder / "absent" / "out.wav", 16).ok());
}

}  // namespace
}  // namespace mediorb
