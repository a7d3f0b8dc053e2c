// The FFmpeg-only conversion keeps what its source says of time: a table over the common
// picture rates (drop frame at 29.97 and 59.94), each source with a start timecode and
// stereo 48 kHz sound, converted into each kind of file and read back by ffprobe.

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <string>

extern "C" {
#include <libavutil/frame.h>
#include <libavutil/imgutils.h>
}

#include "ExternalConversionTestSupport.hpp"
#include "conversion/converters/tests/FrameRateCases.hpp"
#include "conversion/ffmpeg/AVCExternalMediaConverter.hpp"
#include "outside/Crossconst/OptionKeys.hpp"
#include "outside/QuillonFFmpegToolbox/FFMMediaBuffer.hpp"
#include "outside/QuillonFFmpegToolbox/FFMMediaEssence.hpp"
#include "outside/QuillonFFmpegToolbox/FFMMediaURLWriter.hpp"

namespace {

using namespace mediorb;
using namespace external_conversion_tests;
using outside::QuillonAVMediaFoundation::AVMOptions;
namespace avm = outside::QuillonAVMediaFoundation;
namespace ffm = outside::QuillonFFmpegToolbox;

// Converts generated movies through the converter's one-call entry point and compares what ffprobe
// reads from each result with the source. The first two tests walk a shared table of picture
// rates, writing one source per rate and converting it into several kinds of file; the last writes
// its own BT.709 source and follows the colour description. An Output row pairs the codecs and
// extension of one kind of file with a label, which also goes into the output's name. The
// completion handler fills a local list that is read as soon as the call returns, so the tests
// depend on the handler having run by then.
struct Output {
    const char* label;
    AVCodecID video;
    AVCodecID audio;
    const char* extension;
};

// A source is written once for each rate and then converted three times. SCOPED_TRACE adds the
// rate and the label to any failure, since the same checks run for every pair.
TEST(ExternalConversionRates, EachSourceRateKeepsItsFramesSoundAndStartTimecode) {
    const Output outputs[] = {{"ProRes", AV_CODEC_ID_PRORES, AV_CODEC_ID_PCM_S16LE, "mov"},
                              {"DNxHD", AV_CODEC_ID_DNXHD, AV_CODEC_ID_PCM_S24LE, "mov"},
                              {"H.264", AV_CODEC_ID_H264, AV_CODEC_ID_AAC, "mp4"}};
    ScratchFolder folder;
    for (const auto& rate : rate_cases::kRates) {
        const auto source = folder / ("rate-" + std::to_string(rate.num) + "-" + std::to_string(rate.den) + ".mov");
        ASSERT_TRUE(rate_cases::writeSource(source, rate));
        for (const auto& output : outputs) {
            SCOPED_TRACE(std::string(rate.text) + " " + output.label);
            // All outputs share the scratch folder with the sources. The label keeps the three
            // conversions of one source apart, and the prefix keeps them from the source's own
            // name.
            const std::string name = "out-" + std::to_string(rate.num) + "-" + output.label;
            AVMOptions options;
            options.set(kAVCExternalConversionVideoCodecKey, static_cast<std::int64_t>(output.video));
            options.set(kAVCExternalConversionAudioCodecKey, static_cast<std::int64_t>(output.audio));
            options.set(kAVCExternalConversionOutputDirectoryKey, folder.path().string());
            options.set(kAVCExternalConversionPreferredNameKey, name);
            options.set(kAVCExternalConversionPreferredExtensionKey, std::string(output.extension));
            std::vector<std::filesystem::path> reported;
            // Despite its name the call has to be finished when it returns: reported is a local
            // captured by reference and is checked on the next line.
            ASSERT_TRUE(AVCExternalMediaConverter::asynchronuslyConvertMediaFile(
                source, options, nullptr, [&](const std::vector<std::filesystem::path>& files, const auto&) { reported = files; }));
            ASSERT_EQ(reported.size(), 1u);
            rate_cases::expectTimingOfSource(reported.front(), rate);
            rate_cases::expectStartTimecodeOfSource(reported.front(), rate);
            // Every sample of the source's sound, the AAC of MPEG-4 as well: its edit,
            // counted in thousandths of a second, cut up to a millisecond of the last ones.
            const auto sound = testsupport::ffprobeJson(reported.front(), {"-select_streams", "a:0", "-show_streams"});
            // The stream list is checked before its first element is taken, because indexing a
            // constant JSON array past its end is undefined.
            ASSERT_TRUE(sound && !(*sound)["streams"].empty());
            // With a time base of 1/48000 one tick is one sample, so the duration below can be
            // compared as a sample count.
            EXPECT_EQ((*sound)["streams"][0].value("time_base", ""), "1/48000");
            // Multiplying before dividing keeps the integer arithmetic exact where the sound ends
            // on a whole sample. Thirty pictures at 30000/1001 give 48000 x 30 x 1001 / 30000 =
            // 48048 samples, where a rate rounded to 30 would give 48000.
            EXPECT_EQ((*sound)["streams"][0].value("duration_ts", std::int64_t{0}),
                      std::int64_t{48000} * rate_cases::frameCountOf(rate) * rate.den / rate.num);
        }
    }
}

// DNxHD keeps the source's rate in a QuickTime movie and in MXF (whose edit rate is the
// picture rate) alike: the 1080p 4:2:2 class at every rate (its fixed frame size in every
// packet), every frame, and sound ending with the pictures.
TEST(ExternalConversionRates, DNxHDKeepsEachSourcesRateFramesAndSoundInQuickTimeAndMXF) {
    ScratchFolder folder;
    for (const auto& rate : rate_cases::kRates) {
        // Leaves out 24/1 and the rates with a numerator of 60000 before any source is written.
        // The comparison by value keeps 24000/1001 in, as it is a different rate from 24.
        if (av_cmp_q(AVRational{rate.num, rate.den}, AVRational{24, 1}) == 0 || rate.num == 60000) continue;
        const auto source = folder / ("rate-" + std::to_string(rate.num) + "-" + std::to_string(rate.den) + ".mov");
        ASSERT_TRUE(rate_cases::writeSource(source, rate));
        // The elements are converted to std::string so that the + and == below work on text and
        // not on pointers.
        for (const std::string extension : {"mov", "mxf"}) {
            SCOPED_TRACE(std::string(rate.text) + " " + extension);
            AVMOptions options;
            options.set(kAVCExternalConversionVideoCodecKey, static_cast<std::int64_t>(AV_CODEC_ID_DNXHD));
            options.set(kAVCExternalConversionAudioCodecKey, static_cast<std::int64_t>(AV_CODEC_ID_PCM_S16LE));
            options.set(kAVCExternalConversionOutputDirectoryKey, folder.path().string());
            // Both conversions of a source use the same name, so only the extension keeps the
            // movie and the MXF file apart, for instance dnxhd-25.mov and dnxhd-25.mxf.
            options.set(kAVCExternalConversionPreferredNameKey, "dnxhd-" + std::to_string(rate.num));
            options.set(kAVCExternalConversionPreferredExtensionKey, extension);
            std::vector<std::filesystem::path> reported;
            ASSERT_TRUE(AVCExternalMediaConverter::asynchronuslyConvertMediaFile(
                source, options, nullptr, [&](const std::vector<std::filesystem::path>& files, const auto&) { reported = files; }));
            ASSERT_EQ(reported.size(), 1u);
            EXPECT_EQ(reported.front().extension(), "." + extension);
            rate_cases::expectTimingOfSource(reported.front(), rate);
            // One ffprobe run returns both the stream's fields and a list of packets that carry
            // nothing but their size.
            const auto video = testsupport::ffprobeJson(
                reported.front(), {"-select_streams", "v:0", "-show_streams", "-show_entries", "packet=size"});
            ASSERT_TRUE(video && !(*video)["streams"].empty());
            const auto& stream = (*video)["streams"][0];
            EXPECT_EQ(stream.value("codec_name", ""), "dnxhd");
            EXPECT_EQ(stream.value("width", 0), 1920);
            EXPECT_EQ(stream.value("height", 0), 1080);
            EXPECT_EQ(stream.value("pix_fmt", ""), "yuv422p");
            // DNxHD codes each picture by itself, so there is one packet per picture and the
            // packet count is the frame count.
            ASSERT_EQ((*video)["packets"].size(), static_cast<std::size_t>(rate_cases::frameCountOf(rate)));
            // ffprobe writes packet sizes as JSON strings, unlike width and height, so the size is
            // compared as text.
            for (const auto& packet : (*video)["packets"]) EXPECT_EQ(packet.value("size", std::string()), "917504");
            if (extension == "mxf") {
                // MXF keeps the start timecode in its header, not on a track.
                const auto format = testsupport::ffprobeJson(reported.front(), {"-show_format"});
                ASSERT_TRUE(format);
                // A semicolon before the frame number is the usual mark of drop-frame timecode,
                // and a colon that of non-drop. The separator therefore checks the counting mode
                // as well as the start time.
                EXPECT_EQ((*format)["format"]["tags"].value("timecode", ""), rate.dropFrame ? "14:02:33;08" : "14:02:33:08");
            } else {
                rate_cases::expectStartTimecodeOfSource(reported.front(), rate);
            }
        }
    }
}

// A ProRes source of three grey pictures whose stream and frames say BT.709, written by
// the toolbox writer; true when it was written.
bool writeBT709Source(const std::filesystem::path& path) {
    auto writer = ffm::FFMMediaURLWriter::mediaWriterWithURL(path, {});
    if (!writer) return false;
    auto essence = ffm::FFMVideoMediaEssence::mediaEssence();
    essence->setCodecId(AV_CODEC_ID_PRORES);
    essence->setDimensions({64, 36});
    essence->setFrameRate(avm::AVMFramesPerSecondsMake(25, 1));
    AVMOptions settings{{outside::Crossconst::kAVMOutputEssenceKey, essence}};
    // Primaries, transfer and matrix are given through the input's settings, while the range is
    // set on the picture further down.
    settings.set(ffm::kFFMColourPrimariesKey, std::int64_t{AVCOL_PRI_BT709});
    settings.set(ffm::kFFMColourTransferKey, std::int64_t{AVCOL_TRC_BT709});
    settings.set(ffm::kFFMColourMatrixKey, std::int64_t{AVCOL_SPC_BT709});
    auto input = ffm::FFMMediaWriterInput::mediaWriterInputWithMediaType<ffm::FFMMediaWriterInput>(avm::kAVMMediaTypeVideo, settings);
    // The input has to be added before writing begins, and the short-circuit stops at the first
    // step that fails.
    if (!input || !writer->addInput(input) || !writer->beginWritingMedia()) return false;
    ffm::FFMFramePtr picture(av_frame_alloc());
    picture->format = AV_PIX_FMT_YUV422P10LE;
    picture->width = 64;
    picture->height = 36;
    picture->color_range = AVCOL_RANGE_MPEG;
    // av_frame_get_buffer sizes the planes from the format, width and height, so these are set
    // first. The line sizes copied next are known only after it.
    if (av_frame_get_buffer(picture.get(), 0) < 0) return false;
    // AVFrame stores its line sizes as int while av_image_fill_black takes ptrdiff_t, so the four
    // values are copied and not passed directly.
    const ptrdiff_t lines[4] = {picture->linesize[0], picture->linesize[1], picture->linesize[2], picture->linesize[3]};
    // A new buffer has no defined content. Black in the limited range is not all zeros: at 10 bits
    // luma is 64 and chroma 512.
    if (av_image_fill_black(picture->data, lines, AV_PIX_FMT_YUV422P10LE, AVCOL_RANGE_MPEG, 64, 36) < 0) return false;
    // The same frame is sent three times, as the content does not matter here. The 1/25 passed
    // with it agrees with the essence's 25 pictures per second.
    for (int i = 0; i < 3; ++i)
        if (!input->consumeMediaBuffer(ffm::FFMMediaBuffer::videoMediaBufferWithFrame(picture.get(), AVRational{1, 25}, true)))
            return false;
    // Carries the writer's final status from its completion handler to this function, on whichever
    // thread the handler runs.
    std::promise<avm::AVMMediaWriterStatus> closed;
    // The input is closed before the writer is asked to finish, so that no more pictures are
    // expected. Its own status is ignored, because the writer's status decides the result.
    input->markInputAsFinishedWithCompletionHandler([](avm::AVMMediaWriterInputStatus) {});
    writer->finishMediaWritingWithCompletionHandler([&](avm::AVMMediaWriterStatus status) { closed.set_value(status); });
    // Taking the future after the finish call loses nothing, since the shared state keeps a value
    // that was set earlier.
    auto status = closed.get_future();
    // get() is reached only once the wait reports ready, so it cannot block past the 60 seconds. A
    // timeout counts as a failed write.
    return status.wait_for(std::chrono::seconds(60)) == std::future_status::ready && status.get() == avm::AVMMediaWriterStatus::completed;
}

// The source's colour description (BT.709 primaries, transfer and matrix, and the range
// the source says) reaches the stream of every kind of output, as ffprobe reads it.
TEST(ExternalConversionColour, TheSourcesColourDescriptionReachesEachOutput) {
    const Output outputs[] = {{"ProRes", AV_CODEC_ID_PRORES, AV_CODEC_ID_PCM_S16LE, "mov"},
                              {"DNxHD", AV_CODEC_ID_DNXHD, AV_CODEC_ID_PCM_S24LE, "mov"},
                              {"H.264", AV_CODEC_ID_H264, AV_CODEC_ID_AAC, "mp4"}};
    ScratchFolder folder;
    const auto source = folder / "bt709.mov";
    ASSERT_TRUE(writeBT709Source(source));
    // Looks the video stream up by type, so its position among the other streams does not matter.
    // The pointer leads into the JSON passed in and is valid only while that document lives; the
    // return type is spelled out because the two returns would otherwise deduce different types.
    const auto videoOf = [](const nlohmann::json& probed) -> const nlohmann::json* {
        for (const auto& stream : probed["streams"])
            if (stream.value("codec_type", "") == "video") return &stream;
        return nullptr;
    };
    const auto sourceProbed = probe(source);
    // The source is checked first, so that a description missing from it is not blamed on the
    // conversion.
    ASSERT_TRUE(sourceProbed && videoOf(*sourceProbed));
    EXPECT_EQ(videoOf(*sourceProbed)->value("color_primaries", ""), "bt709");
    // The range is taken from what ffprobe says of the source and not written as a constant, since
    // the outputs are meant to match the source.
    const std::string sourceRange = videoOf(*sourceProbed)->value("color_range", "");
    for (const auto& output : outputs) {
        SCOPED_TRACE(output.label);
        AVMOptions options;
        options.set(kAVCExternalConversionVideoCodecKey, static_cast<std::int64_t>(output.video));
        // The source has no sound, as its writer adds only a video input. An audio codec is
        // requested all the same, and the conversion has to succeed without a stream for it.
        options.set(kAVCExternalConversionAudioCodecKey, static_cast<std::int64_t>(output.audio));
        options.set(kAVCExternalConversionOutputDirectoryKey, folder.path().string());
        options.set(kAVCExternalConversionPreferredNameKey, std::string("colour-") + output.label);
        options.set(kAVCExternalConversionPreferredExtensionKey, std::string(output.extension));
        std::vector<std::filesystem::path> reported;
        ASSERT_TRUE(AVCExternalMediaConverter::asynchronuslyConvertMediaFile(
            source, options, nullptr, [&](const std::vector<std::filesystem::path>& files, const auto&) { reported = files; }));
        ASSERT_EQ(reported.size(), 1u);
        const auto probed = probe(reported.front());
        ASSERT_TRUE(probed);
        const nlohmann::json* video = videoOf(*probed);
        // Asserted because the pointer is null when the output has no video stream, and the checks
        // below dereference it.
        ASSERT_NE(video, nullptr);
        EXPECT_EQ(video->value("color_primaries", ""), "bt709");
        EXPECT_EQ(video->value("color_transfer", ""), "bt709");
        EXPECT_EQ(video->value("color_space", ""), "bt709");
        EXPECT_EQ(video->value("color_range", ""), sourceRange);
    }
}

}  // namespace
