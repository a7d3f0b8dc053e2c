// The FFmpeg audio file bridge: extraction of every audio stream into 32-bit WAV files, the
// omission list, the mono fallback, the multiplexed-stream dealing, the AIFF/WAV bridge
// objects, and what is left on disk when the source is damaged.

#include "conversion/ffmpeg/AVCFFAudioToAVAudioFileBridge.hpp"

#include <fstream>

extern "C" {
#include <libavutil/channel_layout.h>
#include <libavutil/error.h>
}

#include "AVCFFAudioBridgeTestSupport.hpp"
#include "mediorb/testmedia/MediaGenerator.hpp"
#include "mediorb/testmedia/TestPattern.hpp"
#include "outside/Crossconst/OptionKeys.hpp"

namespace {

using namespace audio_bridge_tests;
using mediorb::AVCFFAudioToAVAudioFileBridge;
namespace ffm = outside::QuillonFFmpegToolbox;
namespace tm = mediorb::testmedia;

// A movie: picture in stream 0, then one PCM stream per entry.
std::filesystem::path writeMovie(const std::filesystem::path& path, std::vector<tm::AudioOptions> audio) {
    tm::QuickTimeOptions options;
    options.codec = tm::QuickTimeVideoCodec::MJPEG;
    // The picture only has to occupy stream 0, so a few frames are enough.
    options.video.frameCount = 5;
    options.audio = std::move(audio);
    auto written = tm::writeQuickTimeMovie(path, options);
    EXPECT_TRUE(written.ok()) << (written.ok() ? "" : written.error().message());
    return path;
}

// The sample count is per channel: 9600 in stereo makes 19200 interleaved values.
tm::AudioOptions pcm(int channels, int bitDepth = 16, std::int64_t samples = 9600) {
    tm::AudioOptions audio;
    audio.channels = channels;
    audio.bitDepth = bitDepth;
    audio.sampleCount = samples;
    return audio;
}

// Drops the error, so a test that needs it calls the bridge directly.
std::vector<std::filesystem::path> extract(const std::filesystem::path& source, const std::filesystem::path& folder,
                                           const std::vector<std::int64_t>& omit = {}) {
    return AVCFFAudioToAVAudioFileBridge::extractedAudioURLsFromMultiMediaFileAtURL(source, folder, omit, nullptr);
}

TEST(AVCFFAudioToAVAudioFileBridgeTests, OnlyAudioStreamBecomesSigned32BitWaveNamedAfterItsStream) {
    TempFolder work;
    const auto source = writeMovie(work / "clip.mov", {pcm(2)});
    const auto out = work / "out";
    std::filesystem::create_directory(out);

    // The callback is given each file with the essence describing it, so the test can compare what
    // the bridge reports with what ffprobe finds on disk.
    std::vector<std::pair<std::filesystem::path, std::shared_ptr<ffm::FFMAudioMediaEssence>>> reported;
    AVCFFAudioToAVAudioFileBridge::extractAudioTracksFromMultiMediaFileAtURL(
        source, out, {}, [&](const std::filesystem::path& url, const std::shared_ptr<ffm::FFMAudioMediaEssence>& essence) {
            reported.emplace_back(url, essence);
        });

    ASSERT_EQ(reported.size(), 1u);
    // The picture is stream 0, so the only sound stream is number 1 and gives the file its name.
    EXPECT_EQ(reported[0].first, out / "clip-1.wav");
    EXPECT_EQ(reported[0].second->sampleFormat(), AV_SAMPLE_FMT_S32);
    EXPECT_EQ(reported[0].second->channels(), 2u);
    EXPECT_EQ(entriesOf(out), (std::set<std::string>{"clip-1.wav"}));

    const auto probe = probeStreams(out / "clip-1.wav");
    ASSERT_EQ(probe["streams"].size(), 1u);
    EXPECT_EQ(probe["streams"][0]["codec_name"], "pcm_s32le");
    EXPECT_EQ(probe["streams"][0]["sample_rate"], "48000");
    EXPECT_EQ(probe["streams"][0]["channels"], 2);

    const auto original = decodedSamples<std::int16_t>(source, "s16le");
    const auto written = decodedSamples<std::int32_t>(out / "clip-1.wav", "s32le");
    ASSERT_EQ(original.size(), 9600u * 2);
    ASSERT_EQ(written.size(), original.size());
    // Widening to 32 bits moves a sample up by 16 bits: 1 becomes 65536 and -32768 becomes
    // -2147483648, which still fits. Multiplying gives this for negative samples too.
    for (std::size_t i = 0; i < original.size(); ++i)
        ASSERT_EQ(written[i], std::int32_t{original[i]} * 65536) << "sample " << i;
}

TEST(AVCFFAudioToAVAudioFileBridgeTests, OmissionListLeavesOutStreamsByTheirIndexInTheContainer) {
    TempFolder work;
    const auto source = writeMovie(work / "clip.mov", {pcm(2), pcm(1)});
    struct Case {
        std::vector<std::int64_t> omit;
        std::set<std::string> files;
    };
    // The numbers are container indexes, where the picture is 0 and the two sound streams are 1
    // and 2. Leaving out both is valid and yields no file.
    const std::vector<Case> cases{
        {{}, {"clip-1.wav", "clip-2.wav"}},
        {{1}, {"clip-2.wav"}},
        {{2}, {"clip-1.wav"}},
        {{1, 2}, {}},
        {{0, 7}, {"clip-1.wav", "clip-2.wav"}},  // the picture stream and a missing one change nothing
    };
    for (const auto& c : cases) {
        TempFolder out;
        const auto urls = extract(source, out.path(), c.omit);
        const auto names = fileNames(urls);
        // Compared as sets, so the order of the list is not part of this test.
        EXPECT_EQ(std::set<std::string>(names.begin(), names.end()), c.files);
        // The folder is checked besides the list, so an omitted stream may not leave even an empty
        // file.
        EXPECT_EQ(entriesOf(out.path()), c.files);
    }
}

TEST(AVCFFAudioToAVAudioFileBridgeTests, StreamWhoseChannelsTheWriterRefusesIsWrittenMonoOrNotAtAll) {
    TempFolder work;
    const auto source = writeMovie(work / "clip.mov", {pcm(2)});
    // The toolbox's own inputs, refused above a channel limit.
    const auto refusingAbove = [](std::uint32_t limit) {
        return [limit](const outside::QuillonAVMediaFoundation::AVMOptions& options) -> std::shared_ptr<ffm::FFMMediaWriterInput> {
            auto essence = options.objectValue<ffm::FFMAudioMediaEssence>(outside::Crossconst::kAVMOutputEssenceKey);
            if (!essence || essence->channels() > limit) return nullptr;
            return outside::QuillonAVMediaFoundation::AVMMediaWriterInput::mediaWriterInputWithMediaType<ffm::FFMMediaWriterInput>(
                outside::QuillonAVMediaFoundation::kAVMMediaTypeAudio, options);
        };
    };
    {
        TempFolder out;
        std::vector<std::shared_ptr<ffm::FFMAudioMediaEssence>> essences;
        AVCFFAudioToAVAudioFileBridge::extractAudioTracksFromMultiMediaFileAtURL(
            source, out.path(), {}, [&](const std::filesystem::path&, const std::shared_ptr<ffm::FFMAudioMediaEssence>& e) { essences.push_back(e); },
            refusingAbove(1), nullptr);
        ASSERT_EQ(essences.size(), 1u);
        EXPECT_EQ(essences[0]->channels(), 1u);
        EXPECT_EQ(essences[0]->channelLayout(), AV_CH_LAYOUT_MONO);
        const auto probe = probeStreams(out / "clip-1.wav");
        EXPECT_EQ(probe["streams"][0]["channels"], 1);
        EXPECT_EQ(probe["streams"][0]["codec_name"], "pcm_s32le");
        // Mixing down halves the number of values but keeps the length: 9600 samples, as in each
        // source channel.
        EXPECT_EQ(decodedSamples<std::int32_t>(out / "clip-1.wav", "s32le").size(), 9600u);
    }
    {
        TempFolder out;
        int reported = 0;
        AVCFFAudioToAVAudioFileBridge::extractAudioTracksFromMultiMediaFileAtURL(
            source, out.path(), {}, [&](const std::filesystem::path&, const std::shared_ptr<ffm::FFMAudioMediaEssence>&) { ++reported; },
            refusingAbove(0), nullptr);
        EXPECT_EQ(reported, 0);
        EXPECT_TRUE(entriesOf(out.path()).empty());
    }
}

TEST(AVCFFAudioToAVAudioFileBridgeTests, OnlyFailuresOtherThanTryAgainEndAnOutput) {
    // Zero and positive results are successes, and EAGAIN only says that the decoder wants more
    // input first. The other negative codes tried end the output, the end-of-file code among them.
    const std::vector<std::pair<int, bool>> cases{
        {0, false}, {1, false}, {AVERROR(EAGAIN), false}, {AVERROR_INVALIDDATA, true}, {AVERROR(ENOMEM), true}, {AVERROR_EOF, true}};
    for (const auto& [status, errored] : cases)
        EXPECT_EQ(AVCFFAudioToAVAudioFileBridge::decodingStatusMarksOutputErrored(status), errored) << status;
}

TEST(AVCFFAudioToAVAudioFileBridgeTests, DrainedDecoderKeepsEverySample) {
    TempFolder work;
    tm::Mp4Options options;
    options.withVideo = false;
    options.audio = {pcm(2, 16, 10000)};
    ASSERT_TRUE(tm::writeMp4Movie(work / "voice.m4a", options).ok());
    const auto urls = extract(work / "voice.m4a", work.path());
    // There is no picture here, so the sound is stream 0.
    ASSERT_EQ(fileNames(urls), (std::vector<std::string>{"voice-0.wav"}));
    // FFmpeg's own decoding of the source is the count to meet.
    const auto expected = decodedSamples<std::int32_t>(work / "voice.m4a", "s32le").size() / 2;
    const auto probe = probeStreams(urls[0]);
    // WAV durations are counted in samples, so this compares the length declared in the header.
    // The next check counts the stored samples, divided by 2 because they are interleaved stereo.
    EXPECT_EQ(probe["streams"][0]["duration_ts"].get<std::int64_t>(), static_cast<std::int64_t>(expected));
    EXPECT_EQ(decodedSamples<std::int32_t>(urls[0], "s32le").size() / 2, expected);
}

// The MXF demuxer reports an essence element of a track it does not know as "error getting
// stream index"; a picture element renumbered that way makes the file look sequentially
// multiplexed. Answers the number of elements changed.
int renumberPictureElements(const std::filesystem::path& file, const std::set<int>& editUnits) {
    std::ifstream in(file, std::ios::binary);
    std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // Only the first 13 bytes of the 16-byte key are matched, so elements are found whatever their
    // last bytes are.
    const std::string key("\x06\x0e\x2b\x34\x01\x02\x01\x01\x0d\x01\x03\x01\x15", 13);
    int unit = 0, changed = 0;
    // The unit number goes up with every element found, changed or not, so it counts picture
    // elements from 0 in file order.
    for (auto at = bytes.find(key); at != std::string::npos; at = bytes.find(key, at + 1), ++unit)
        if (editUnits.count(unit)) {
            // This is the last byte of the key, beyond the part that is searched for. It is
            // replaced in place, so the file keeps its size and every later element its offset.
            bytes[at + 15] = '\x7f';
            ++changed;
        }
    // The whole file is already in memory when it is truncated here, and the temporary stream
    // closes at the end of the statement, so the caller can open the result at once.
    std::ofstream(file, std::ios::binary | std::ios::trunc) << bytes;
    // The count lets the test make sure that the elements it meant to lose were really there.
    return changed;
}

TEST(AVCFFAudioToAVAudioFileBridgeTests, PacketsAfterEachLostStreamMessageAreDealtOutInTurn) {
    TempFolder work;
    // Long enough that probing the file (its first five seconds) does not reach the second
    // lost element.
    constexpr std::size_t kUnits = 150, kSecondLoss = 140, kPacket = 1920 * 2;
    tm::MxfOptions options;
    options.video.frameCount = static_cast<int>(kUnits);
    options.audio = {pcm(2, 16, static_cast<std::int64_t>(kUnits * 1920))};
    ASSERT_TRUE(tm::writeMxfFile(work / "reel.mxf", options).ok());
    ASSERT_EQ(probeStreams(work / "reel.mxf")["streams"][1]["codec_type"], "audio");
    // Decoded while the file is still whole, because renumbering its elements changes how the
    // packets are dealt with.
    const auto source = decodedSamples<std::int16_t>(work / "reel.mxf", "s16le");
    ASSERT_EQ(source.size(), kUnits * kPacket);

    // Lost at the first and at a later edit unit: the packets after each loss go to the
    // first, second, third ... output in turn, outputs being made as needed.
    ASSERT_EQ(renumberPictureElements(work / "reel.mxf", {0, static_cast<int>(kSecondLoss)}), 2);
    const auto out = work / "out";
    std::filesystem::create_directory(out);
    const auto urls = extract(work / "reel.mxf", out);
    // The first loss comes before packet 0, so packets 0 to 139 go to outputs 1 to 140. The second
    // loss starts the dealing again, and packets 140 to 149 go to outputs 1 to 10, which exist
    // already. The longer first round therefore sets the number of files.
    ASSERT_EQ(urls.size(), kSecondLoss);
    // The number in these names is the output's place in the dealing, counted from 1, and not a
    // stream index.
    for (std::size_t k = 0; k < urls.size(); ++k) EXPECT_EQ(urls[k], out / ("reel-" + std::to_string(k + 1) + ".wav"));

    for (std::size_t n = 1; n <= kSecondLoss; ++n) {
        // Output n got packet n - 1 in the first round and, if n is at most 10, packet 140 + n - 1
        // in the second. Output 1 holds packets 0 and 140, output 10 holds 9 and 149, and output
        // 11 only packet 10.
        std::vector<std::size_t> packets{n - 1};
        if (n <= kUnits - kSecondLoss) packets.push_back(kSecondLoss + n - 1);
        // Outputs 1 to 10, 139 and 140 are compared. The others are passed over, as each
        // comparison runs ffmpeg once more.
        if (n > 3 && n < kSecondLoss - 1 && packets.size() == 1) continue;  // the ends and the second round suffice
        const auto written = decodedSamples<std::int32_t>(urls[n - 1], "s32le");
        ASSERT_EQ(written.size(), packets.size() * kPacket) << "output " << n;
        // Runs on across the packets, so the second packet must follow the first in the file
        // without a gap.
        std::size_t i = 0;
        for (const std::size_t p : packets)
            for (std::size_t s = 0; s < kPacket; ++s, ++i)
                ASSERT_EQ(written[i], std::int32_t{source[p * kPacket + s]} * 65536) << "output " << n << " packet " << p;
    }
}

TEST(AVCFFAudioToAVAudioFileBridgeTests, DamagedOrTruncatedSourceLeavesNoFileBehind) {
    TempFolder work;
    const auto movie = writeMovie(work / "clip.mov", {pcm(2)});
    {
        // Cut before the movie's index: nothing opens.
        const auto size = std::filesystem::file_size(movie);
        std::filesystem::copy_file(movie, work / "cut.mov");
        std::filesystem::resize_file(work / "cut.mov", size / 2);
        TempFolder out;
        std::optional<outside::foundation::Error> error;
        EXPECT_TRUE(AVCFFAudioToAVAudioFileBridge::extractedAudioURLsFromMultiMediaFileAtURL(work / "cut.mov", out.path(), &error).empty());
        EXPECT_TRUE(error.has_value());
        EXPECT_TRUE(entriesOf(out.path()).empty());
    }
    {
        // An MXF file cut in its essence: its header promises more audio than is there.
        tm::MxfOptions options;
        options.video.frameCount = 50;
        options.audio = {pcm(2, 24, 50 * 1920)};
        ASSERT_TRUE(tm::writeMxfFile(work / "reel.mxf", options).ok());
        // About three fifths of the file stay, while the header still declares 50 * 1920 = 96000
        // samples per channel.
        std::filesystem::resize_file(work / "reel.mxf", std::filesystem::file_size(work / "reel.mxf") * 3 / 5);
        const auto cut = work / "reel.mxf";
        TempFolder out;
        std::optional<outside::foundation::Error> error;
        EXPECT_TRUE(AVCFFAudioToAVAudioFileBridge::extractedAudioURLsFromMultiMediaFileAtURL(cut, out.path(), &error).empty());
        EXPECT_TRUE(error.has_value());
        // This older extraction answers an optional, and a failure is an optional without a value,
        // not an empty list.
        EXPECT_FALSE(AVCFFAudioToAVAudioFileBridge::old_extractedAudioURLsFromMultiMediaFileAtURL(cut, out.path(), {}, nullptr));
        EXPECT_TRUE(AVCFFAudioToAVAudioFileBridge::demuxedAndExtractedAudioURLsFromSequentiallyMultiplexedAudioStreamsInMediaFile(
                        cut, 2, out.path(), {}, nullptr)
                        .empty());
        // All three extractions above wrote to this one folder, so a single check covers what each
        // of them might have left.
        EXPECT_TRUE(entriesOf(out.path()).empty());
    }
    {
        // Coded audio overwritten in the middle: the stream does not decode to its end.
        tm::Mp4Options options;
        options.withVideo = false;
        options.audio = {pcm(2, 16, 48000)};
        ASSERT_TRUE(tm::writeMp4Movie(work / "noise.m4a", options).ok());
        // Opened for reading and writing, so that the place to damage can be found and overwritten
        // through the same stream. The seek below is also needed to change from reading to
        // writing.
        std::fstream file(work / "noise.m4a", std::ios::in | std::ios::out | std::ios::binary);
        std::string bytes((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
        const auto mdat = bytes.find("mdat");
        ASSERT_NE(mdat, std::string::npos);
        // The damage begins 2000 bytes after the marker, leaving the start of the coded audio
        // whole, so the failure is met while decoding and not on opening.
        file.seekp(static_cast<std::streamoff>(mdat + 2000));
        // A fixed formula instead of random bytes, so that every run damages the file in the same
        // way: the first two bytes are 13 and 252.
        for (int i = 0; i < 6000; ++i) file.put(static_cast<char>((i * 7919 + 13) & 0xff));
        // Closed so that the damage is on disk before the extraction opens the file.
        file.close();
        TempFolder out;
        std::optional<outside::foundation::Error> error;
        EXPECT_TRUE(AVCFFAudioToAVAudioFileBridge::extractedAudioURLsFromMultiMediaFileAtURL(work / "noise.m4a", out.path(), &error).empty());
        EXPECT_TRUE(error.has_value());
        EXPECT_TRUE(entriesOf(out.path()).empty());
    }
}

TEST(AVCFFAudioToAVAudioFileBridgeTests, NamesStayInsideTheOutputFolderAndNeverReplaceAFile) {
    TempFolder work;
    auto titled = pcm(1);
    // A title that climbs two folders up. The output folder is two levels deep inside the work
    // folder, so if the title were used as a path it would lead to "escaped" in the work folder,
    // which is looked for below.
    titled.tags = {{"title", "../../escaped/x"}};
    const auto out = work / "deep" / "out";
    std::filesystem::create_directories(out);
    for (const std::string name : {"..mov", "...mov", "a..b.mov"}) {
        const auto source = writeMovie(work / name, {titled});
        for (const auto& url : extract(source, out)) EXPECT_EQ(url.parent_path(), out) << url;
    }
    // The stems are ".", ".." and "a..b", since only the last dot begins the extension. With the
    // stream number added, none of the names is a bare dot entry any longer.
    EXPECT_EQ(entriesOf(out), (std::set<std::string>{".-1.wav", "..-1.wav", "a..b-1.wav"}));
    EXPECT_FALSE(std::filesystem::exists(work / "escaped"));

    // Replaces the earlier output with known text, so that the next extraction finds its preferred
    // name taken.
    std::ofstream(out / "a..b-1.wav") << "keep me";
    const auto again = extract(work / "a..b.mov", out);
    // The taken name is left alone and the new file gets a further number before its extension.
    EXPECT_EQ(fileNames(again), (std::vector<std::string>{"a..b-1-1.wav"}));
    std::ifstream kept(out / "a..b-1.wav");
    EXPECT_EQ(std::string((std::istreambuf_iterator<char>(kept)), std::istreambuf_iterator<char>()), "keep me");

    // A slash becomes an underscore, and a text that is empty or one of the two dot entries gets
    // an underscore in front. The dots in "../x" may stay, because without the slash ".._x" is an
    // ordinary name.
    const std::vector<std::pair<std::string, std::string>> components{
        {"clip-1.wav", "clip-1.wav"}, {"a/b", "a_b"}, {"../x", ".._x"}, {"..", "_.."}, {".", "_."}, {"", "_"}};
    for (const auto& [text, expected] : components) EXPECT_EQ(AVCFFAudioToAVAudioFileBridge::fileNameComponent(text), expected);
}

// The AIFF and WAV bridge objects: the container by sample width, the flags, and samples as
// FFmpeg reads them back.
TEST(AVCFFAudioToAVAudioFileBridgeTests, BridgeWritesSixteenBitAiffAndWiderSamplesAsFloatWave) {
    TempFolder work;
    struct Case {
        int bitDepth;
        std::string file;
        std::uint32_t flags;
        std::string codec;
    };
    // The sample width picks the container: 16-bit sound goes into AIFF as big-endian integers,
    // 24-bit sound into WAV as floats.
    const std::vector<Case> cases{{16, "clip-1.aiff", 14, "pcm_s16be"}, {24, "clip-1.wav", 9, "pcm_f32le"}};
    for (const auto& c : cases) {
        TempFolder out;
        const auto source = writeMovie(work / ("clip" + std::to_string(c.bitDepth) + ".mov"), {pcm(2, c.bitDepth, 4000)});
        // Each movie is written under a name of its own and then moved to "clip.mov", so that both
        // cases expect the same stem. The second move replaces the first movie.
        std::filesystem::rename(source, work / "clip.mov");
        std::optional<outside::foundation::Error> error;
        const auto urls = AVCFFAudioToAVAudioFileBridge::old_extractedAudioURLsFromMultiMediaFileAtURL(work / "clip.mov", out.path(), {}, &error);
        ASSERT_TRUE(urls.has_value()) << c.bitDepth;
        ASSERT_EQ(fileNames(*urls), (std::vector<std::string>{c.file}));
        const auto probe = probeStreams(urls->front());
        EXPECT_EQ(probe["streams"][0]["codec_name"], c.codec);
        EXPECT_EQ(probe["streams"][0]["channels"], 2);
        if (c.bitDepth == 16) {
            // Both files are decoded to the same raw format, so the byte order of the AIFF file
            // does not matter and the samples must be identical.
            EXPECT_EQ(decodedSamples<std::int16_t>(urls->front(), "s16le"), decodedSamples<std::int16_t>(work / "clip.mov", "s16le"));
        } else {
            // FFmpeg places a 24-bit sample in the upper bits of a 32-bit one, so dividing by 2^31
            // gives the range -1 to 1: a 24-bit value of 2^22 becomes 2^30 and then 0.5. A float
            // has 24 significant bits, so nothing is rounded and the values can be compared
            // exactly.
            const auto wide = decodedSamples<std::int32_t>(work / "clip.mov", "s32le");
            const auto floats = decodedSamples<float>(urls->front(), "f32le");
            ASSERT_EQ(floats.size(), wide.size());
            for (std::size_t i = 0; i < wide.size(); ++i)
                ASSERT_EQ(floats[i], static_cast<float>(static_cast<double>(wide[i]) / 2147483648.0)) << i;
        }
        // The first audio stream counts as number 1 for this extraction.
        TempFolder none;
        // Leaving out the only sound stream ends without a value, as a failure does, and makes no
        // file.
        EXPECT_FALSE(AVCFFAudioToAVAudioFileBridge::old_extractedAudioURLsFromMultiMediaFileAtURL(work / "clip.mov", none.path(), {1}, nullptr));
        EXPECT_TRUE(entriesOf(none.path()).empty());
    }

    // Format flags and blocks by the decoder's sample format.
    const std::vector<std::tuple<AVSampleFormat, bool, std::uint32_t, bool>> flags{
        {AV_SAMPLE_FMT_S16, true, 14, true},  {AV_SAMPLE_FMT_S16P, true, 14, true}, {AV_SAMPLE_FMT_U8, true, 10, false},
        {AV_SAMPLE_FMT_S32, false, 9, true},  {AV_SAMPLE_FMT_FLTP, false, 9, true}, {AV_SAMPLE_FMT_DBL, false, 9, false}};
    for (const auto& [format, aiff, expected, hasBlock] : flags) {
        // Only the sample format is set, and no stream is passed below: the flags, the block and
        // the extension have to follow from the format alone.
        AVCodecContext decoder{};
        decoder.sample_fmt = format;
        AVCFFAudioToAVAudioFileBridge bridge;
        if (aiff) bridge.configureBridgeForAIFFOutputWithInputAudioStream(nullptr, &decoder);
        else bridge.configureBridgeForWAVOutputWithInputAudioStream(nullptr, &decoder);
        EXPECT_EQ(bridge.outputASBD().formatFlags, expected) << av_get_sample_fmt_name(format);
        EXPECT_EQ(static_cast<bool>(bridge.conversionBlock()), hasBlock) << av_get_sample_fmt_name(format);
        EXPECT_EQ(bridge.fileExtension(), aiff ? "aiff" : "wav");
        // With a null frame nothing can be written, so the answer tells only whether there is a
        // block: true for 16-bit samples, false for unsigned 8-bit and double ones.
        EXPECT_EQ(bridge.convertAndWriteDecodedFrameDataToOutput(nullptr), hasBlock);
    }
}

TEST(AVCFFAudioToAVAudioFileBridgeTests, FixedNumberSplitWritesMonoPartsByTime) {
    TempFolder work;
    tm::WavOptions options;
    options.audio = pcm(2, 16, 48000);
    ASSERT_TRUE(tm::writeWaveFile(work / "tone.wav", options).ok());
    struct Case {
        std::int64_t asked;
        std::size_t parts;
    };
    // The number asked for is kept within limits: 0 is raised to one part, and a million is cut to
    // kMaximumSplitOutputFiles.
    for (const auto& c : {Case{2, 2}, Case{0, 1}, Case{1000000, static_cast<std::size_t>(AVCFFAudioToAVAudioFileBridge::kMaximumSplitOutputFiles)}}) {
        TempFolder out;
        const auto urls = AVCFFAudioToAVAudioFileBridge::demuxedAndExtractedAudioURLsFromSequentiallyMultiplexedAudioStreamsInMediaFile(
            work / "tone.wav", c.asked, out.path(), {}, nullptr);
        ASSERT_EQ(urls.size(), c.parts) << c.asked;
        // The names carry the stream index and then the part, both counted from 0.
        EXPECT_EQ(urls.front(), out.path() / "tone-0-0.wav");
        EXPECT_EQ(urls.back(), out.path() / ("tone-0-" + std::to_string(c.parts - 1) + ".wav"));
        // The largest case is judged by its count and its first and last names only, which spares
        // running FFmpeg's tools on every part.
        if (c.parts > 2) continue;
        std::size_t total = 0;
        for (const auto& url : urls) {
            EXPECT_EQ(probeStreams(url)["streams"][0]["channels"], 1);
            total += decodedSamples<std::int32_t>(url, "s32le").size();
        }
        // The parts are mono, so together they must hold the 48000 samples of one source channel,
        // with none lost or doubled where the parts meet.
        EXPECT_EQ(total, 48000u);
    }
    TempFolder none;
    // Stream 0 is the only one in a WAV file, so omitting it leaves nothing to split.
    EXPECT_TRUE(AVCFFAudioToAVAudioFileBridge::demuxedAndExtractedAudioURLsFromSequentiallyMultiplexedAudioStreamsInMediaFile(
                    work / "tone.wav", 2, none.path(), {0}, nullptr)
                    .empty());
    EXPECT_TRUE(entriesOf(none.path()).empty());
}

TEST(AVCFFAudioToAVAudioFileBridgeTests, StreamNoBlockCanConvertGetsNoFile) {
    TempFolder work;
    tm::WavOptions options;
    options.audio = pcm(1, 8, 4800);  // unsigned 8-bit: an AIFF output with nothing to write it
    ASSERT_TRUE(tm::writeWaveFile(work / "low.wav", options).ok());
    TempFolder out;
    EXPECT_FALSE(AVCFFAudioToAVAudioFileBridge::old_extractedAudioURLsFromMultiMediaFileAtURL(work / "low.wav", out.path(), {}, nullptr));
    // Checked before the next extraction, which uses the same folder and does leave a file there.
    EXPECT_TRUE(entriesOf(out.path()).empty());
    // The extraction through the writer converts such samples all the same.
    EXPECT_EQ(fileNames(extract(work / "low.wav", out.path())), (std::vector<std::string>{"low-0.wav"}));
}

TEST(AVCFFAudioToAVAudioFileBridgeTests, OnlyPcmStreamsAreJudgedByTheirDeclaredLength) {
    AVStream stream{};
    // The stream is a plain local object, so its parameters are allocated by hand and have to be
    // freed at the end of the test.
    stream.codecpar = avcodec_parameters_alloc();
    stream.codecpar->codec_type = AVMEDIA_TYPE_AUDIO;
    stream.codecpar->sample_rate = 48000;
    // Time base and sample rate differ on purpose: 2000 ticks of 1/96000 s are 1000 samples at
    // 48000 Hz. A duration taken for a sample count would make 1000 decoded samples look short.
    stream.time_base = AVRational{1, 96000};
    stream.duration = 2000;  // 1000 samples
    struct Case {
        AVCodecID codec;
        std::int64_t duration, decoded;
        bool shortfall;
    };
    // One sample missing from 1000 is already a shortfall for PCM. AAC is not judged even with 10
    // samples, and neither is PCM whose duration is unknown.
    const std::vector<Case> cases{{AV_CODEC_ID_PCM_S16LE, 2000, 999, true},   {AV_CODEC_ID_PCM_S16LE, 2000, 1000, false},
                                  {AV_CODEC_ID_PCM_S24BE, 2000, 0, true},     {AV_CODEC_ID_AAC, 2000, 10, false},
                                  {AV_CODEC_ID_PCM_S16LE, AV_NOPTS_VALUE, 0, false}};
    for (const auto& c : cases) {
        stream.codecpar->codec_id = c.codec;
        stream.duration = c.duration;
        EXPECT_EQ(AVCFFAudioToAVAudioFileBridge::decodedSamplesFallShortOfStream(&stream, c.decoded), c.shortfall)
            << avcodec_get_name(c.codec) << " " << c.decoded;
    }
    avcodec_parameters_free(&stream.codecpar);
}

// A sound-only QuickTime movie of IMA ADPCM ("ima4"), stereo, 48 kHz, written here with
// FFmpeg's encoder and muxer. False when this FFmpeg cannot write one.
bool writeIma4Movie(const std::filesystem::path& path, int samples) {
    // No step returns early once the context is allocated. Failures are gathered in ok, later
    // steps are skipped through it, and the clean-up at the end runs in either case.
    const AVCodec* codec = avcodec_find_encoder(AV_CODEC_ID_ADPCM_IMA_QT);
    AVFormatContext* context = nullptr;
    if (!codec || avformat_alloc_output_context2(&context, nullptr, "mov", path.c_str()) < 0) return false;
    AVCodecContext* encoder = avcodec_alloc_context3(codec);
    encoder->sample_fmt = AV_SAMPLE_FMT_S16P;
    encoder->sample_rate = 48000;
    encoder->time_base = AVRational{1, 48000};
    av_channel_layout_default(&encoder->ch_layout, 2);
    AVStream* stream = avformat_new_stream(context, nullptr);
    // The order matters: the encoder settles its parameters when it is opened, so they are copied
    // to the stream only after that.
    bool ok = avcodec_open2(encoder, codec, nullptr) >= 0 && avcodec_parameters_from_context(stream->codecpar, encoder) >= 0 &&
              avio_open(&context->pb, path.c_str(), AVIO_FLAG_WRITE) >= 0;
    // Only a proposal: the muxer may choose another time base while writing the header, which is
    // why packets are rescaled to the stream's value afterwards.
    stream->time_base = encoder->time_base;
    ok = ok && avformat_write_header(context, nullptr) >= 0;
    AVFrame* frame = av_frame_alloc();
    AVPacket* packet = av_packet_alloc();
    // Takes packets until the encoder has none ready. After a failure it still empties the encoder
    // but writes no more.
    const auto drain = [&] {
        while (avcodec_receive_packet(encoder, packet) >= 0) {
            av_packet_rescale_ts(packet, encoder->time_base, stream->time_base);
            packet->stream_index = stream->index;
            ok = ok && av_interleaved_write_frame(context, packet) >= 0;
        }
    };
    // The step is the encoder's own frame size, known only once it is open. If opening failed, ok
    // stops the loop before a step of 0 could keep it running for ever. The length is rounded up
    // to whole frames.
    for (int done = 0; ok && done < samples; done += encoder->frame_size) {
        // Set again on each pass, because av_frame_unref below resets these fields along with the
        // buffer.
        frame->format = encoder->sample_fmt;
        frame->nb_samples = encoder->frame_size;
        frame->sample_rate = 48000;
        av_channel_layout_copy(&frame->ch_layout, &encoder->ch_layout);
        ok = av_frame_get_buffer(frame, 0) >= 0;
        for (int c = 0; ok && c < 2; ++c)
            for (int i = 0; i < frame->nb_samples; ++i)
                reinterpret_cast<std::int16_t*>(frame->extended_data[c])[i] =
                    static_cast<std::int16_t>(tm::patternAudioSample(c, done + i, 48000) * 32767.0);
        // The encoder's time base is one sample, so the time stamp is simply the number of samples
        // already sent.
        frame->pts = done;
        ok = ok && avcodec_send_frame(encoder, frame) >= 0;
        av_frame_unref(frame);
        drain();
    }
    // A null frame tells the encoder that the input has ended, and the drain after it collects
    // what was held back.
    avcodec_send_frame(encoder, nullptr);
    drain();
    ok = ok && av_write_trailer(context) >= 0;
    av_packet_free(&packet);
    av_frame_free(&frame);
    avcodec_free_context(&encoder);
    // Closed before the context is freed, since the handle is a member of the context.
    avio_closep(&context->pb);
    avformat_free_context(context);
    return ok;
}

TEST(AVCFFAudioToAVAudioFileBridgeTests, Ima4SamplesAreWrittenAsSixteenBitAiff) {
    TempFolder work;
    // An FFmpeg built without this encoder is no failure of the bridge, so the test is skipped.
    if (!writeIma4Movie(work / "ima.mov", 64 * 40)) GTEST_SKIP() << "this FFmpeg writes no IMA ADPCM movie";
    TempFolder out;
    const auto urls = AVCFFAudioToAVAudioFileBridge::old_extractedAudioURLsFromMultiMediaFileAtURL(work / "ima.mov", out.path(), {}, nullptr);
    ASSERT_TRUE(urls.has_value());
    ASSERT_EQ(fileNames(*urls), (std::vector<std::string>{"ima-0.aiff"}));
    EXPECT_EQ(probeStreams(urls->front())["streams"][0]["codec_name"], "pcm_s16be");
    const auto decoded = decodedSamples<std::int16_t>(work / "ima.mov", "s16le");
    // 40 blocks of 64 samples in two channels make 5120 values. Checking the count first makes
    // sure the comparison below is not between two empty lists.
    EXPECT_EQ(decoded.size(), 64u * 40 * 2);
    EXPECT_EQ(decodedSamples<std::int16_t>(urls->front(), "s16le"), decoded);
}

TEST(AVCFFAudioToAVAudioFileBridgeTests, ChannelCountComesFromFrameThenDecoderThenPlanes) {
    // Both start zeroed and are filled from the last resort to the first choice, so each step
    // shows that the new source overrules the one before. With nothing set the answer is 0.
    AVFrame frame{};
    AVCodecContext decoder{};
    EXPECT_EQ(AVCFFAudioToAVAudioFileBridge::numberOfChannelsInAudioFrame(&frame, &decoder), 0u);
    std::uint8_t plane[4]{};
    // Three plane pointers without a layout count as three channels. The decoder's 5 then takes
    // precedence, and at last the frame's own 2.
    frame.data[0] = frame.data[1] = frame.data[2] = plane;
    EXPECT_EQ(AVCFFAudioToAVAudioFileBridge::numberOfChannelsInAudioFrame(&frame, &decoder), 3u);
    decoder.ch_layout.nb_channels = 5;
    EXPECT_EQ(AVCFFAudioToAVAudioFileBridge::numberOfChannelsInAudioFrame(&frame, &decoder), 5u);
    frame.ch_layout.nb_channels = 2;
    EXPECT_EQ(AVCFFAudioToAVAudioFileBridge::numberOfChannelsInAudioFrame(&frame, &decoder), 2u);
}

}  // namespace
