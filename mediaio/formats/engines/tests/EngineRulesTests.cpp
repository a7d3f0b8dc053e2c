// The rules of the playback-engine utilities that need files made for them: stream
// durations at the edges of what is converted, tag names and their precedence, separate
// audio files named by a data stream, and poster sizes, seeks and counts.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <future>
#include <optional>
#include <string>
#include <tuple>

extern "C" {
#include <libavformat/avformat.h>
}

#include "EngineTestMedia.hpp"
#include "formats/base/tests/FormatTestFolder.hpp"
#include "formats/engines/HDFAppleAVUtility.hpp"
#include "formats/engines/HDFFFmpegUtility.hpp"
#include "mediorb/testmedia/MediaGenerator.hpp"
#include "outside/Crossconst/MetadataKeys.hpp"
#include "outside/QuillonAVMediaFoundation/AVMFrameRate.hpp"
#include "outside/QuillonAVMediaFoundation/AVMImage.hpp"
#include "outside/QuillonAVMediaFoundation/AVMTimeCode.hpp"

namespace mediorb {
namespace {

using namespace engines_tests;


// Stores the value most significant byte first, as QuickTime fields are: i = 0 shifts by 24 bits
// and i = 3 by none, so 90000 (0x00015F90) becomes 00 01 5F 90. A failed range check leaves only
// this helper; the caller carries on with the bytes unchanged.
void putBigEndian32(std::vector<std::uint8_t>& bytes, std::size_t at, std::uint32_t value) {
    ASSERT_LE(at + 4, bytes.size());
    for (int i = 0; i < 4; ++i) bytes[at + static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(value >> (24 - 8 * i));
}

// Gives the index of the four type characters themselves, not of the size field in front of them,
// so callers count field offsets from the type. This is a plain byte scan that takes the first
// match, not a walk through nested boxes. It starts at 4 because a type always follows a 32-bit
// size, which leaves 0 free to mean "not found".
std::size_t findBox(const std::vector<std::uint8_t>& bytes, const char* type) {
    for (std::size_t i = 4; i + 4 <= bytes.size(); ++i)
        if (std::memcmp(bytes.data() + i, type, 4) == 0) return i;
    return 0;
}

// A one-track movie retimed by hand, as QuickTime lays it out: the media header's time
// scale and duration (version 0: type, version and flags, two dates, scale, duration), the
// one time-to-sample entry's sample duration, and no edit list.
fs::path retimedMovie(const formats_tests::FormatTestFolder& folder, const std::string& name, int frames,
                      std::uint32_t timeScale, std::uint32_t sampleDuration) {
    tm::QuickTimeOptions options;
    options.codec = tm::QuickTimeVideoCodec::MJPEG;
    options.video.frameCount = frames;
    // With no audio track there is one media header and one time-to-sample table, so the first
    // match found below belongs to the video.
    options.audio = {};
    const fs::path path = folder.path() / name;
    EXPECT_TRUE(tm::writeQuickTimeMovie(path, options).ok());
    auto bytes = engines_tests::readBytes(path);
    const std::size_t mdhd = findBox(bytes, "mdhd");
    const std::size_t stts = findBox(bytes, "stts");
    // EXPECT rather than ASSERT, because the fatal form can only be used in functions returning
    // void.
    EXPECT_TRUE(mdhd && stts);
    EXPECT_EQ(bytes[mdhd + 4], 0);  // version 0
    // Offsets from the type: 4 bytes of type, 4 of version and flags and two 4-byte dates put the
    // time scale at 16 and the duration at 20. Version 1 has 8-byte dates, which would move both
    // fields; hence the check above.
    putBigEndian32(bytes, mdhd + 16, timeScale);
    // Multiplied in 64 bits so that the product cannot wrap before it is capped to the 32-bit
    // field. The largest case here, 2 x 2^30 = 2^31, still fits unsigned.
    const std::uint64_t total = static_cast<std::uint64_t>(frames) * sampleDuration;
    putBigEndian32(bytes, mdhd + 20, static_cast<std::uint32_t>(std::min<std::uint64_t>(total, UINT32_MAX)));
    // After the type come version and flags, the entry count and the first entry's sample count, 4
    // bytes each, so its sample duration is at 16.
    putBigEndian32(bytes, stts + 16, sampleDuration);
    // Renaming the edit box to "free" makes readers skip it while its size stays, so no other box
    // moves and no stored offset has to change. Left in place, its edits would still describe the
    // timing from before the change.
    if (const std::size_t edts = findBox(bytes, "edts")) std::memcpy(bytes.data() + edts, "free", 4);
    engines_tests::writeBytes(path, bytes);
    return path;
}

// Each row retimes a small movie to a chosen number of 1/90000 s units around the limit: 2^31 - 1
// units are still converted to seconds, 2^31 units give the not-known count and no frame total.
// ffprobe is asked first, so a badly patched file fails before the utility is judged.
TEST(FFmpegUtilityRules, StreamDurationsAreConvertedUpTo2To31Units) {
    formats_tests::FormatTestFolder folder;
    const struct {
        const char* name;
        int frames;
        std::uint32_t sampleDuration;
        std::optional<double> seconds;  // nothing: the not-known count
        std::optional<std::uint64_t> totalFrames;  // nothing: not looked at
        bool noTotalFrames;
    } rows[] = {
        {"ten-seconds.mov", 250, 3600, 10.0, 250, false},                          // 900000 units of 1/90000
        {"largest.mov", 1, 2147483647u, 2147483647.0 / 90000.0, std::nullopt, false},  // 2^31 - 1 units
        {"too-long.mov", 2, 1u << 30, std::nullopt, std::nullopt, true},           // 2^31 units
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        const fs::path url = retimedMovie(folder, row.name, row.frames, 90000, row.sampleDuration);
        const auto report = ffprobeReport(url);
        ASSERT_TRUE(report);
        const auto* video = firstStream(*report, "video");
        ASSERT_TRUE(video);
        EXPECT_EQ(video->value("time_base", ""), "1/90000");
        EXPECT_EQ(video->value("duration_ts", std::uint64_t{0}), static_cast<std::uint64_t>(row.frames) * row.sampleDuration);
        const auto metadata = ffmpeg().metadataDictionaryForFileAtURL(url, {});
        const MetadataValue& duration = metadata.at(cc::kHDFMediaMetadataDuration);
        // The kind of the value tells the cases apart: a known duration is a real number of
        // seconds, an unknown one the unsigned integer 2^63 - 1.
        if (row.seconds) {
            ASSERT_EQ(duration.kind(), MetadataValue::Kind::real);
            EXPECT_DOUBLE_EQ(*duration.doubleValue(), *row.seconds);
            // ffprobe prints seconds with six decimals, so this comparison needs a tolerance,
            // unlike the exact one above.
            EXPECT_NEAR(*duration.doubleValue(), engines_tests::numberIn(*video, "duration"), 1e-5);
        } else {
            EXPECT_EQ(duration, MetadataValue::unsignedInteger(9223372036854775807ULL));
        }
        // Only the first row gets here: 3600 units of 1/90000 s are 1/25 s per frame, and 10 s at
        // 25 frames a second make 250 frames.
        if (row.totalFrames) {
            EXPECT_EQ(metadata.at(cc::kHDFMediaMetadataFrameRate).unsignedValue(), avm::kAVMFrameRate25);
            EXPECT_EQ(metadata.at(cc::kHDFMediaMetadataTotalFrames).unsignedValue(), *row.totalFrames);
            EXPECT_EQ(std::stoull(video->value("nb_read_frames", std::string("0"))), *row.totalFrames);
        }
        if (row.noTotalFrames) {
            EXPECT_FALSE(metadata.contains(cc::kHDFMediaMetadataTotalFrames));
        }
    }
}

TEST(FFmpegUtilityRules, TagsKeepTheirNamesWithSpacesAndTheirPrecedence) {
    formats_tests::FormatTestFolder folder;
    tm::NutOptions nut;
    // The last two tags are named after metadata keys, so they compete with entries of the
    // dictionary itself. "1x1" is deliberately not the picture's size: it would show at once if a
    // tag replaced a measured value.
    nut.containerTags = {{"creation_time", "2024-05-01T12:30:00.000000Z"},
                         {"timecode", "01:00:00:00"},
                         {"maker_note", "first"},
                         {cc::kHDFMediaMetadataManufacturer, "Acme"},
                         {cc::kHDFMediaMetadataDimensions, "1x1"}};
    // Stream tags are read after the container's, so these repeated keys test both rules: the
    // timecode here must replace 01:00:00:00, while "second" must lose to "first".
    nut.video.tags = {{"timecode", "02:03:04:05"}, {"maker_note", "second"}};
    nut.data = {tm::DataStreamOptions{{{"reel_name", "A001"}}, 1}};
    const fs::path url = folder.path() / "tags.nut";
    ASSERT_TRUE(tm::writeNutFile(url, nut).ok());
    const auto report = ffprobeReport(url);
    ASSERT_TRUE(report);
    ASSERT_EQ(report->at("format").at("tags").value("maker_note", ""), "first");

    const auto metadata = ffmpeg().metadataDictionaryForFileAtURL(url, {});
    EXPECT_EQ(metadata.at("creation time"), MetadataValue("2024-05-01T12:30:00.000000Z"));
    EXPECT_FALSE(metadata.contains("creation_time"));
    // The later timecode wins, the first of two other equal keys wins.
    EXPECT_EQ(metadata.at(cc::kHDFMediaMetadataTextualStartTimecode), MetadataValue("02:03:04:05"));
    // One byte per field, hours highest and frames lowest: 02:03:04:05 gives 0x02030405. The
    // container's timecode would have given 0x01000000.
    EXPECT_EQ(metadata.at(cc::kHDFMediaMetadataEncodedStartTimecode).unsignedValue(), 0x02030405u);
    EXPECT_EQ(metadata.at("maker note"), MetadataValue("first"));
    EXPECT_EQ(metadata.at("reel name"), MetadataValue("A001"));
    // A tag fills an unknown entry, never a known one.
    EXPECT_EQ(metadata.at(cc::kHDFMediaMetadataManufacturer), MetadataValue("Acme"));
    EXPECT_EQ(metadata.at(cc::kHDFMediaMetadataDimensions).sizeValue(), (MetadataSize{64, 36}));

    // The tag reading alone, over an opened context.
    AVFormatContext* context = nullptr;
    ASSERT_EQ(avformat_open_input(&context, url.c_str(), nullptr, nullptr), 0);
    const auto tags = HDFFFmpegUtility::metadataFromDataTracksInFormatContext(context);
    // Closing frees the context and its tags. The checks below still work because the result is a
    // dictionary of its own.
    avformat_close_input(&context);
    EXPECT_EQ(tags.at(cc::kHDFMediaMetadataTextualStartTimecode), MetadataValue("02:03:04:05"));
    // Here the tag does appear, as plain text: this function only collects tags, and the rule that
    // known entries win is applied when the full dictionary is built.
    EXPECT_EQ(tags.at(cc::kHDFMediaMetadataDimensions), MetadataValue("1x1"));
    EXPECT_TRUE(HDFFFmpegUtility::metadataFromDataTracksInFormatContext(nullptr).empty());
}

TEST(FFmpegUtilityRules, ExternalAudioNamedByADataStream) {
    formats_tests::FormatTestFolder folder;
    tm::NutOptions nut;
    nut.audio = {tm::AudioOptions{}};
    // The name to look for comes from this tag, not from the source's file name; the two are equal
    // here so that the source itself matches as well.
    nut.data = {tm::DataStreamOptions{{{"track_name", "clip01"}}, 1}};
    const fs::path source = folder.path() / "clip01.nut";
    ASSERT_TRUE(tm::writeNutFile(source, nut).ok());
    // Two folders down and in capitals, so finding it takes both the walk into subfolders and the
    // comparison that ignores case.
    const fs::path wav = folder.path() / "audio" / "deep" / "CLIP01.wav";
    fs::create_directories(wav.parent_path());
    ASSERT_TRUE(tm::writeWaveFile(wav, tm::WavOptions{}).ok());
    // Not listed: a file in a hidden folder, a file without audio, a file of another name.
    fs::create_directories(folder.path() / ".hidden");
    ASSERT_TRUE(tm::writeWaveFile(folder.path() / ".hidden" / "clip01.wav", tm::WavOptions{}).ok());
    // Has the right name but no audio track, so only the check for audio can keep it out.
    tm::QuickTimeOptions silent;
    silent.audio = {};
    ASSERT_TRUE(tm::writeQuickTimeMovie(folder.path() / "clip01.mov", silent).ok());
    ASSERT_TRUE(tm::writeWaveFile(folder.path() / "clip02.wav", tm::WavOptions{}).ok());
    folder.write("clip01.txt", "no media");

    const auto metadata = ffmpeg().metadataDictionaryForFileAtURL(source, {});
    const auto* urls = metadata.at(cc::kHDFMediaMetadataExternalAudioURLs).listValue();
    ASSERT_TRUE(urls);
    ASSERT_EQ(urls->size(), 1u);
    EXPECT_EQ(urls->front().urlValue(), wav);
    // From the file itself the source is a candidate too (it has audio and the name).
    const auto fromFile = ffmpeg().associatedExternalAudioURLsForVideoFileAtURL(source);
    EXPECT_EQ(fromFile.size(), 2u);
    EXPECT_NE(std::find(fromFile.begin(), fromFile.end(), wav), fromFile.end());
    EXPECT_NE(std::find(fromFile.begin(), fromFile.end(), source), fromFile.end());

    // Without a data stream nothing is looked for.
    EXPECT_FALSE(ffmpeg().metadataDictionaryForFileAtURL(wav, {}).contains(cc::kHDFMediaMetadataExternalAudioURLs));
    EXPECT_TRUE(ffmpeg().associatedExternalAudioURLsForVideoFileAtURL(wav).empty());
    EXPECT_TRUE(ffmpeg().associatedExternalAudioURLsForVideoFileAtURL(folder.path() / "missing.nut").empty());
}

// Data that does not decode gives a default size, so a broken picture shows up as a failed size
// comparison instead of a null access.
avm::AVMSize tiffSize(const std::vector<std::uint8_t>& tiff) {
    const auto image = avm::AVMImage::imageFromData(tiff);
    return image ? image->dimensions() : avm::AVMSize{};
}

// The movies are made once for the whole suite and shared by its tests, which only read them. The
// folder is a static pointer so that its lifetime follows the suite's set-up and tear-down; file()
// may be called only between the two.
class PosterRules : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        folder_ = new formats_tests::FormatTestFolder();
        for (const auto& [name, width, height] :
             std::vector<std::tuple<std::string, int, int>>{{"hd.mov", 1920, 1080}, {"odd.mov", 1918, 1078}}) {
            tm::QuickTimeOptions options;
            options.codec = tm::QuickTimeVideoCodec::MJPEG;
            options.video.width = width;
            options.video.height = height;
            options.video.frameCount = 2;
            options.audio = {};
            ASSERT_TRUE(tm::writeQuickTimeMovie(folder_->path() / name, options).ok());
        }
        tm::QuickTimeOptions clip;
        clip.video.frameCount = 25;
        ASSERT_TRUE(tm::writeQuickTimeMovie(folder_->path() / "clip.mov", clip).ok());
        tm::ProgramStreamOptions ps;
        ps.video.frameCount = 25;
        ASSERT_TRUE(tm::writeMpegProgramStream(folder_->path() / "clip.mpg", ps).ok());
    }
    static void TearDownTestSuite() {
        delete folder_;
        folder_ = nullptr;
    }
    static fs::path file(const std::string& name) { return folder_->path() / name; }
    static formats_tests::FormatTestFolder* folder_;
};

formats_tests::FormatTestFolder* PosterRules::folder_ = nullptr;

// The size is halved until the width is within the maximum, then odd sides go up to the next even
// number. 1920 x 1080 with a maximum of 1000 takes one halving; with 1920 it already fits and
// stays. 1918 x 1078 with 500 goes to 959 x 539, then 479 x 269, then 480 x 270. Both engines must
// agree.
TEST_F(PosterRules, SizesHalveUntilTheyFitAndRoundUpToEven) {
    const struct {
        const char* name;
        std::uint64_t maximumWidth;
        avm::AVMSize size;
    } rows[] = {
        {"hd.mov", 1000, {960, 540}},
        {"hd.mov", 1920, {1920, 1080}},
        {"odd.mov", 500, {480, 270}},  // 1918 x 1078 -> 479 x 269 -> even
        {"odd.mov", 9223372036854775807ULL, {1918, 1078}},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(std::string(row.name) + " " + std::to_string(row.maximumWidth));
        std::vector<std::vector<std::uint8_t>> ff;
        // The handler writes to a local by reference and the result is read on the next line,
        // which relies on the handler having run before the call returns.
        ffmpeg().asynchronuslyCreatePosterImageTiffDataForVideoFileAtURL(file(row.name), {0.0}, row.maximumWidth,
                                                                         [&](auto made) { ff = std::move(made); });
        ASSERT_EQ(ff.size(), 1u);
        EXPECT_EQ(tiffSize(ff.front()), row.size);
        std::vector<std::vector<std::uint8_t>> av;
        apple().asynchronuslyCreatePosterImageTiffDataForVideoFileAtURL(file(row.name), {0.0}, row.maximumWidth,
                                                                        [&](auto made) { av = std::move(made); });
        ASSERT_EQ(av.size(), 1u);
        EXPECT_EQ(tiffSize(av.front()), row.size);
    }
    // The single posters.
    for (const HDFDecoderUtility* decoder :
         {static_cast<const HDFDecoderUtility*>(&ffmpeg()), static_cast<const HDFDecoderUtility*>(&apple())}) {
        // The single-poster call is not relied on to finish before it returns, so the result comes
        // through a promise and the wait is limited to 60 seconds. The handler must run just once,
        // since setting a promise twice throws.
        std::promise<HDFDecoderUtility::Image> made;
        decoder->asynchronuslyCreatePosterImageForVideoFileAtURL(file("hd.mov"), 1000,
                                                                 [&](auto image) { made.set_value(image); });
        auto future = made.get_future();
        ASSERT_EQ(future.wait_for(std::chrono::seconds(60)), std::future_status::ready);
        const auto image = future.get();
        ASSERT_TRUE(image && image->isValid());
        EXPECT_EQ(image->dimensions(), (avm::AVMSize{960, 540}));
    }
}

// A position is compared with the one before it: 0.5 comes first and needs no flag, 0.1 lies
// before 0.5 and goes backward, the repeated 0.1 is not earlier, and 0.8 lies ahead. A repeated
// position still gets its own seek and its own picture.
TEST_F(PosterRules, SeeksGoBackwardOnlyToAnEarlierPosition) {
    std::vector<int> flags;
    const auto tiffs = ffmpeg().posterImageTiffDataForVideoFileAtURL(
        file("clip.mov"), {0.5, 0.1, 0.1, 0.8}, 100, [&](std::int64_t, int flag) { flags.push_back(flag); });
    EXPECT_EQ(flags, (std::vector<int>{0, AVSEEK_FLAG_BACKWARD, 0, 0}));
    EXPECT_EQ(tiffs.size(), 4u);
}

TEST_F(PosterRules, ReadingThatEndsEarlyGivesFewerPictures) {
    // A seek past the end of a program stream lands where the file ends before the decoder
    // has given a picture: what it still holds is the last one, the reading ends there, and
    // the positions after it get nothing (no third seek).
    int seeks = 0;
    // 5.0 means five times the duration, far past the end. The two pictures are the one for 0.0
    // and the last one the decoder held; 0.5 would be readable but is not tried.
    const auto tiffs = ffmpeg().posterImageTiffDataForVideoFileAtURL(file("clip.mpg"), {0.0, 5.0, 0.5}, 100,
                                                                     [&](std::int64_t, int) { ++seeks; });
    EXPECT_EQ(seeks, 2);
    EXPECT_EQ(tiffs.size(), 2u);
    // An empty list asks for nothing.
    std::vector<std::vector<std::uint8_t>> none{{1}};
    apple().asynchronuslyCreatePosterImageTiffDataForVideoFileAtURL(file("clip.mov"), {}, 100,
                                                                    [&](auto made) { none = std::move(made); });
    EXPECT_TRUE(none.empty());
}

TEST_F(PosterRules, AppleTimesAreFractionsOfTheDurationAtItsTimescale) {
    // 6000 units at 600 per second are 10 s, so 0.5 becomes 3000 units, or 5 s. The duration's
    // timescale is kept, which lets the values be compared as whole numbers.
    const auto times = HDFAppleAVUtility::posterTimesForLocations({0.0, 0.5, 1.0}, avm::AVMTimeMake(6000, 600));
    ASSERT_EQ(times.size(), 3u);
    EXPECT_EQ(times[0].value, 0);
    EXPECT_EQ(times[1].value, 3000);
    EXPECT_EQ(times[2].value, 6000);
    for (const auto& time : times) EXPECT_EQ(time.timescale, 600);

    std::vector<std::vector<std::uint8_t>> tiffs;
    apple().asynchronuslyCreatePosterImageTiffDataForVideoFileAtURL(file("clip.mov"), {0.0, 0.5, 1.0}, 32,
                                                                    [&](auto made) { tiffs = std::move(made); });
    // Location 1.0 is the very end of the clip, where there may be no frame to show, so two
    // pictures are accepted as well as three.
    EXPECT_GE(tiffs.size(), 2u);
    EXPECT_LE(tiffs.size(), 3u);
    for (const auto& tiff : tiffs) EXPECT_EQ(tiffSize(tiff), (avm::AVMSize{32, 18}));
}

}  // namespace
}  // namespace mediorb
