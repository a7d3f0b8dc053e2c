// The Avid image formats, the Avid video essence (archive, copy, equality) and the DNx
// encode queue, whose frames FFmpeg's own decoder reads back.

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
}

#include "avid/AVDBase.hpp"
#include "avid/AVDEncodeQueue.hpp"
#include "avid/AVDVideoMediaEssence.hpp"
#include "outside/foundation/Log.hpp"

namespace rawbench {
namespace {

// What AVDBase should answer for one index. Outside the table sizes and pixel format are 0, but
// the depth is still 8.
struct FormatRow {
    std::int64_t format;
    double width;
    double height;
    std::uint64_t bytes;
    std::int64_t depth;
    avm::AVMPixelFormatDefinition pixelFormat;
};

// The rows for 0, 11 and -1 lie just outside the table's range of 1 to 10 and pin down both ends.
TEST(AVDBaseTest, FormatTableAnswersEachIndexAndZeroOutsideIt) {
    const std::vector<FormatRow> rows{
        {0, 0, 0, 0, 8, 0},
        {1, 1920, 1080, 16588800, 16, 0x00A0411272613634ULL},
        {2, 1920, 1080, 6220800, 8, 0x0098414200000018ULL},
        {3, 1920, 1080, 4147200, 8, 0x012041C132767579ULL},
        {4, 1440, 1080, 3110400, 8, 0x012041C132767579ULL},
        {5, 1280, 720, 1843200, 8, 0x012041C132767579ULL},
        {6, 640, 360, 460800, 8, 0x012041C132767579ULL},
        {7, 3840, 2160, 33177600, 16, 0x0098514176343130ULL},
        {8, 960, 540, 1036800, 8, 0x012041C132767579ULL},
        {9, 1920, 1080, 3110400, 8, 0x0120034179343230ULL},
        {10, 960, 540, 777600, 8, 0x0120034179343230ULL},
        {11, 0, 0, 0, 8, 0},
        {-1, 0, 0, 0, 8, 0},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.format);
        EXPECT_EQ(AVDBase::imageSizeForFormat(row.format), row.bytes);
        EXPECT_EQ(AVDBase::dimensionsOfFormat(row.format), (avm::AVMSize{row.width, row.height}));
        EXPECT_EQ(AVDBase::bitDepthOfFormat(row.format), row.depth);
        EXPECT_EQ(AVDBase::pixelFormatOfAvidImageFormat(row.format), row.pixelFormat);
        // The frame bytes follow from the size and the bytes a pixel of the format.
        if (row.bytes != 0) {
            const auto* description = avm::pixelFormatDescriptionForDefinition(row.pixelFormat);
            ASSERT_NE(description, nullptr);
            const auto geometry = avm::planeGeometryForPixelFormat(row.pixelFormat, static_cast<int>(row.width),
                                                                   static_cast<int>(row.height));
            // An ASSERT, because the geometry is dereferenced straight after it.
            ASSERT_TRUE(geometry.has_value());
            std::uint64_t total = 0;
            for (int p = 0; p < geometry->planeCount; ++p) total += geometry->bytesPerRow[p] * geometry->rows[p];
            // Holds only while rows carry no padding: format 3 has 1920 x 2 bytes in each of 1080
            // rows, 4147200 in all.
            EXPECT_EQ(total, row.bytes);
        }
    }
}

// Starts from the default essence, so it also checks that the constructor fills in format 3's
// table values and leaves the rate at zero.
TEST(AVDVideoMediaEssenceTest, ImageFormatSetsPixelFormatAndSizeAndDepth) {
    auto essence = AVDVideoMediaEssence::mediaEssence();
    EXPECT_EQ(essence->imageFormat(), 3);
    EXPECT_EQ(essence->dimensions(), (avm::AVMSize{1920, 1080}));
    EXPECT_EQ(static_cast<std::uint64_t>(essence->pixelFormat()), 0x012041C132767579ULL);
    EXPECT_EQ(essence->frameRate(), (avm::AVMFramesPerSeconds{0, 0, 0}));
    for (std::int64_t f = 1; f <= 10; ++f) {
        essence->setImageFormat(f);
        EXPECT_EQ(essence->pixelBitDepth(), f == 1 || f == 7 ? 16 : 8) << f;
    }
    // Past the end of the table: the setter takes the index and clears the derived values, so
    // those of format 10 from the loop must not linger.
    essence->setImageFormat(12);
    EXPECT_EQ(essence->pixelFormat(), 0);
    EXPECT_EQ(essence->dimensions(), (avm::AVMSize{0, 0}));
}

TEST(AVDVideoMediaEssenceTest, ArchiveWithFormatZeroComesBackAsFormatThreeWithTheTablesValues) {
    auto essence = AVDVideoMediaEssence::mediaEssence();
    essence->setImageFormat(7);
    essence->setFrameRate(avm::AVMFramesPerSecondsMakeWithRealAndNominal(24000, 1001, 1000));
    // Contradicts format 7 on purpose, so that the check after the round trip can tell the table's
    // size from the archived one.
    essence->setDimensions({10, 20});
    // A round trip keeps format and rate.
    auto data = essence->archivedData();
    auto back = avm::AVMMediaEssence::unarchiveEssence(data, AVDVideoMediaEssence::kClassName);
    ASSERT_TRUE(back.ok()) << back.error().message();
    auto avid = std::dynamic_pointer_cast<AVDVideoMediaEssence>(*back);
    ASSERT_NE(avid, nullptr);
    EXPECT_EQ(avid->imageFormat(), 7);
    EXPECT_EQ(avid->frameRate(), avm::AVMFramesPerSecondsMakeWithRealAndNominal(24000, 1001, 1000));
    // The image format is set last: the table's size wins over the archived one.
    EXPECT_EQ(avid->dimensions(), (avm::AVMSize{3840, 2160}));

    nlohmann::json archive = essence->archiveObject();
    archive["avidImageFormat"] = 0;
    // These values can be read without error but must not survive: image format 0 turns into 3,
    // whose table values replace them.
    archive["avidPixelFormat"] = 42;
    archive["avidDimensions"] = nlohmann::json::array({7, 9});
    archive["avidFrameRate"] = nlohmann::json::array({25, 1});  // too short: ignored
    auto zero = avm::AVMMediaEssence::essenceFromArchiveObject(archive, {AVDVideoMediaEssence::kClassName});
    ASSERT_TRUE(zero.ok()) << zero.error().message();
    auto three = std::dynamic_pointer_cast<AVDVideoMediaEssence>(*zero);
    ASSERT_NE(three, nullptr);
    EXPECT_EQ(three->imageFormat(), 3);
    EXPECT_EQ(three->dimensions(), (avm::AVMSize{1920, 1080}));
    EXPECT_EQ(static_cast<std::uint64_t>(three->pixelFormat()), 0x012041C132767579ULL);
    // The decoded object starts at rate zero, and the two-element array leaves it there.
    EXPECT_EQ(three->frameRate(), (avm::AVMFramesPerSeconds{0, 0, 0}));

    // A value of the wrong type has to fail the whole decoding and not fall back to format 3 as a
    // 0 does.
    archive["avidImageFormat"] = "three";
    EXPECT_FALSE(avm::AVMMediaEssence::essenceFromArchiveObject(archive, {AVDVideoMediaEssence::kClassName}).ok());
}

// Adds nothing; it shows that isEqual goes by dynamic_cast and so takes a subclass as equal.
class DerivedAvidEssence : public AVDVideoMediaEssence {};

TEST(AVDVideoMediaEssenceTest, EqualityIsImageFormatAndRateOnly) {
    auto a = AVDVideoMediaEssence::mediaEssence();
    auto b = AVDVideoMediaEssence::mediaEssence();
    // The list copies the shared pointers, not the essences, so the loop changes the objects a and
    // b point to.
    for (auto& e : {a, b}) {
        e->setImageFormat(7);
        e->setFrameRate(avm::AVMFramesPerSecondsMake(25, 1));
    }
    // Only the size differs now, which must not affect equality.
    b->setDimensions({1, 1});
    EXPECT_TRUE(a->isEqual(*b));
    auto copy = std::dynamic_pointer_cast<AVDVideoMediaEssence>(b->copy());
    ASSERT_NE(copy, nullptr);
    EXPECT_TRUE(copy->isEqual(*a));
    EXPECT_EQ(copy->dimensions(), (avm::AVMSize{3840, 2160}));  // the copy sets the format last
    DerivedAvidEssence derived;
    derived.setImageFormat(7);
    derived.setFrameRate(avm::AVMFramesPerSecondsMake(25, 1));
    EXPECT_TRUE(a->isEqual(derived));
    b->setFrameRate(avm::AVMFramesPerSecondsMake(30, 1));
    EXPECT_FALSE(a->isEqual(*b));
    // Puts the rate back first, so the last comparison can fail on the image format alone.
    b->setFrameRate(avm::AVMFramesPerSecondsMake(25, 1));
    b->setImageFormat(9);
    EXPECT_FALSE(a->isEqual(*b));
}

TEST(AVDEncodeQueueTest, OnlyFormatsOneThreeFiveSevenAndNineAreEncodable) {
    // Formats 2, 4, 6, 8 and 10 are in the format table yet have no encoder settings; 0 and 11 are
    // outside it.
    for (std::int64_t f : {0, 2, 4, 6, 8, 10, 11}) EXPECT_EQ(AVDEncodeQueue::encodeQueueWithImageFormat(f), nullptr) << f;
    AVDEncodeQueue unconfigured;
    EXPECT_EQ(unconfigured.opEncodeParams().structSize, 12u);
    EXPECT_EQ(unconfigured.opEncodeParams().numThreads, 4u);
    EXPECT_FALSE(unconfigured.hasEncoder());
    // A frame of full size for format 3, so the refusal comes from the missing encoder and not
    // from a short input.
    std::vector<std::uint8_t> frame(AVDBase::imageSizeForFormat(3));
    EXPECT_FALSE(unconfigured.encodedDataFromUncompressedFrame(frame).has_value());
    // A refused format must leave the queue unconfigured, with its image format still 0.
    EXPECT_FALSE(unconfigured.configureQueueToFormat(4));
    EXPECT_EQ(unconfigured.imageFormat(), 0);
}

// Checks the IDs as requested in the records. For 1256 the encoded frame carries 1270, which the
// encode test below expects.
TEST(AVDEncodeQueueTest, ParameterRecordsHaveTheirFixedSizesAndIDs) {
    EXPECT_EQ(compress444_compressedParams.values[2], 1256u);
    EXPECT_EQ(compress1080i_compressedParams.values[2], 1244u);
    EXPECT_EQ(compress100_compressedParams.values[2], 1258u);
    EXPECT_EQ(compress4K_compressedParams.values[2], 1271u);
    EXPECT_EQ(compress420_compressedParams.values[2], 1273u);
    for (const auto* record : {&compress444_uncompressedParams_in, &compress420_uncompressedParams_in}) {
        EXPECT_EQ(record->structSize, 50u);
        // The levels are 8-bit video levels times 256: black 16 x 256 = 4096, white 235 x 256 =
        // 60160, chroma excursion 112 x 256 = 28672.
        EXPECT_EQ(record->levels[0], 4096);
        EXPECT_EQ(record->levels[1], 60160);
        EXPECT_EQ(record->levels[2], 28672);
    }
}

std::uint32_t compressionIDOfFrame(const std::vector<std::uint8_t>& frame) {
    // The VC-3 frame header carries the compression ID at byte 40, big-endian.
    if (frame.size() < 44) return 0;
    // Bytes 00 00 04 F6 give 4 x 256 + 246 = 1270. The 0 returned for a short frame matches no
    // expected ID.
    return (std::uint32_t{frame[40]} << 24) | (std::uint32_t{frame[41]} << 16) | (std::uint32_t{frame[42]} << 8) |
           frame[43];
}

// Width and height are those of the encoded picture, not of the input: format 3 takes 1920 x 1080
// and writes 1440 x 1080.
struct EncodeRow {
    std::int64_t format;
    std::uint32_t writtenID;
    int width;
    int height;
};

// Runs each format through the queue and back through a decoder, then checks that a refused frame
// does not spoil the queue.
TEST(AVDEncodeQueueTest, EachEncodableFormatWritesAFrameFFmpegDecodes) {
    const std::vector<EncodeRow> rows{{1, 1270, 1920, 1080}, {3, 1244, 1440, 1080}, {5, 1258, 960, 720},
                                      {7, 1271, 3840, 2160}, {9, 1273, 1920, 1080}};
    for (const auto& row : rows) {
        SCOPED_TRACE(row.format);
        auto queue = AVDEncodeQueue::encodeQueueWithImageFormat(row.format);
        ASSERT_NE(queue, nullptr);
        EXPECT_EQ(queue->encodedDimensions(), (avm::AVMSize{static_cast<double>(row.width), static_cast<double>(row.height)}));
        EXPECT_EQ(queue->pixelFormat(), AVDBase::pixelFormatOfAvidImageFormat(row.format));
        std::vector<std::uint8_t> frame(AVDBase::imageSizeForFormat(row.format));
        // A slow ramp that wraps round, so the picture is not flat: byte 16 holds 7, byte 585
        // holds 255 and byte 586 is back at 0.
        for (std::size_t i = 0; i < frame.size(); ++i) frame[i] = static_cast<std::uint8_t>((i * 7) >> 4);
        auto encoded = queue->encodedDataFromUncompressedFrame(frame);
        ASSERT_TRUE(encoded.has_value());
        // outDataSize is the room set aside for a frame, so no encoded frame may exceed it.
        EXPECT_LE(static_cast<std::int64_t>(encoded->size()), queue->outDataSize());
        EXPECT_EQ(compressionIDOfFrame(*encoded), row.writtenID);

        const AVCodec* codec = avcodec_find_decoder(AV_CODEC_ID_DNXHD);
        AVCodecContext* decoder = avcodec_alloc_context3(codec);
        ASSERT_EQ(avcodec_open2(decoder, codec, nullptr), 0);
        AVPacket* packet = av_packet_alloc();
        // FFmpeg's decoders may read a little past the data. av_new_packet adds the padding for
        // that, which the vector does not have.
        av_new_packet(packet, static_cast<int>(encoded->size()));
        std::memcpy(packet->data, encoded->data(), encoded->size());
        AVFrame* picture = av_frame_alloc();
        EXPECT_EQ(avcodec_send_packet(decoder, packet), 0);
        // One packet must yield its picture at once, without flushing the decoder, which shows
        // that the frame stands on its own.
        EXPECT_EQ(avcodec_receive_frame(decoder, picture), 0);
        EXPECT_EQ(picture->width, row.width);
        EXPECT_EQ(picture->height, row.height);
        av_frame_free(&picture);
        av_packet_free(&packet);
        avcodec_free_context(&decoder);

        // A short frame is refused and logged; the queue goes on.
        outside::foundation::log::Capture capture;
        // One byte short is the tightest case for the input size check.
        frame.resize(frame.size() - 1);
        EXPECT_FALSE(queue->encodedDataFromUncompressedFrame(frame).has_value());
        EXPECT_GE(capture.count(outside::foundation::log::Level::error), 1u);
        // The byte put back is 0 and not the ramp's value; only the size matters for the frame to
        // be accepted.
        frame.resize(frame.size() + 1);
        EXPECT_TRUE(queue->encodedDataFromUncompressedFrame(frame).has_value());
    }
}

// Success has to stay silent, so the single line counted at the end belongs to the failing code.
TEST(AVDEncodeQueueTest, CheckResultLogsTheEncodersTextInQuotes) {
    outside::foundation::log::Capture capture;
    CheckResult(kDNXSuccess);
    EXPECT_EQ(capture.lines().size(), 0u);
    CheckResult(kDNXInputTooSmall);
    ASSERT_EQ(capture.lines().size(), 1u);
    // The text inside the quotes is the one DNX_GetErrorString gives for this code, so rewording
    // it there breaks this check.
    EXPECT_EQ(capture.lines()[0].text, "Error is \"the input frame is smaller than the format's frame\"");
}

}  // namespace
}  // namespace rawbench
