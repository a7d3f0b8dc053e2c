// The sample writers: the worked examples, reading back what was written,
// the one-call row form against pair-by-pair writes, and the layouts as
// FFmpeg's DPX decoder and LibRaw read them.

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/frame.h>
#include <libavutil/pixdesc.h>
}
#include <libraw/libraw.h>

#include "ImageReaderWriter.hpp"
#include "support/HdeTestEncoder.hpp"

namespace densepack {
namespace {

using testing::readLE32;
using testing::writeLE32;

// Writes an image one pair at a time and is the baseline for the other tests. Width must be even,
// since each step takes samples c and c + 1. The fill value lets a test see which bytes the writer
// left alone.
std::vector<std::uint8_t> writePairs(std::int32_t type, std::uint32_t width, std::uint32_t rows,
                                     const std::vector<std::uint16_t>& samples, std::uint8_t fill = 0) {
    std::vector<std::uint8_t> image(ImageReaderWriter::imageSize(type, width, rows), fill);
    auto writer = ImageReaderWriter::make(type);
    for (std::uint32_t r = 0; r < rows; ++r) {
        // The order within a row is fixed: setNewRow, the pairs from left to right, then
        // finishWriting, because a row may end in a partly filled word.
        writer->setNewRow(image.data(), static_cast<std::int32_t>(r), width);
        for (std::uint32_t c = 0; c < width; c += 2) {
            writer->write(samples[r * width + c], samples[r * width + c + 1]);
        }
        writer->finishWriting();
    }
    return image;
}

std::vector<std::uint16_t> counting(std::size_t count, std::uint32_t mask, std::uint32_t start = 1) {
    std::vector<std::uint16_t> samples(count);
    // The step is odd, so under a mask of n low bits the values do not repeat within 2^n samples,
    // and a swapped or shifted sample shows up. From 1 the sequence runs 1, 696, 1391.
    for (std::size_t i = 0; i < count; ++i) samples[i] = static_cast<std::uint16_t>((start + i * 0x2B7u) & mask);
    return samples;
}

TEST(ImageWriters, ArriWorkedExample) {
    const auto image = writePairs(0, 8, 1, {1, 2, 3, 4, 5, 6, 7, 8});
    ASSERT_EQ(image.size(), 12u);
    // Samples run from the top of each little-endian word into the next. The digits 001, 002 and
    // the first two of 003 make 0x00100200, and the second word opens with the 3 that was left.
    EXPECT_EQ(readLE32(image.data()), 0x00100200u);
    EXPECT_EQ(readLE32(image.data() + 4), 0x30040050u);
    EXPECT_EQ(readLE32(image.data() + 8), 0x06007008u);
}

TEST(ImageWriters, TenBitRowsEndOnWholeWords) {
    // Six samples fill two words; four samples give two words, the second with one sample.
    const auto six = writePairs(3, 6, 1, {1, 2, 3, 4, 5, 6});
    ASSERT_EQ(six.size(), 8u);
    // The three samples sit at bits 31-22, 21-12 and 11-2, and the two lowest bits stay zero.
    EXPECT_EQ(readLE32(six.data()), 1u << 22 | 2u << 12 | 3u << 2);
    EXPECT_EQ(readLE32(six.data() + 4), 4u << 22 | 5u << 12 | 6u << 2);
    const auto four = writePairs(3, 4, 2, {1, 2, 3, 4, 5, 6, 7, 8});
    ASSERT_EQ(four.size(), 16u);
    // The unused fields of a row's last word are zero, and the second row starts at byte 8 instead
    // of filling them.
    EXPECT_EQ(readLE32(four.data() + 4), 4u << 22);
    EXPECT_EQ(readLE32(four.data() + 8), 5u << 22 | 6u << 12 | 7u << 2);
}

TEST(ImageWriters, TwelveSampleRowsAndTheSixteenBitTail) {
    const auto samples = counting(12, 0xFFF);
    // Only the little-endian generic layout stores the last 16 bits of a row of 12.
    const auto le = writePairs(1, 12, 1, samples, 0xEE);
    const auto be = writePairs(2, 12, 1, samples, 0xEE);
    const auto arri = writePairs(0, 12, 1, samples, 0xEE);
    ASSERT_EQ(le.size(), 18u);
    // Bytes 12 to 15 start at bit 96, which is where sample 8 begins. Samples 8 and 9 take 24
    // bits, and the low 8 bits of sample 10 fill the top of the word.
    const std::uint32_t tail = samples[8] | samples[9] << 12 | (samples[10] & 0xFFu) << 24;
    EXPECT_EQ(readLE32(le.data() + 12), tail);
    // The tail holds the 4 bits of sample 10 that did not fit, with sample 11 above them.
    EXPECT_EQ(le[16] | le[17] << 8, (samples[10] >> 8) | samples[11] << 4);
    // Type 2 packs the same word but stores it with the high byte first.
    EXPECT_EQ(be[12], static_cast<std::uint8_t>(tail >> 24));
    for (std::size_t i = 16; i < 18; ++i) {
        EXPECT_EQ(be[i], 0xEE) << i;
        EXPECT_EQ(arri[i], 0xEE) << i;
    }
}

TEST(ImageWriters, EightAndFifteenBitLayoutsKeepTheirBits) {
    const std::vector<std::uint16_t> samples = {0xFFFF, 0x8001, 0x1234, 0x00FF};
    const auto eight = writePairs(4, 4, 1, samples);
    // Only the low 8 bits are kept, without clamping: 0x8001 becomes 0x01.
    EXPECT_EQ(eight, (std::vector<std::uint8_t>{0xFF, 0x01, 0x34, 0xFF}));
    const auto fifteen = writePairs(5, 4, 1, samples);
    // The top bit is cleared and the low byte comes first, so 0xFFFF is stored as FF 7F and 0x8001
    // as 01 00.
    EXPECT_EQ(fifteen, (std::vector<std::uint8_t>{0xFF, 0x7F, 0x01, 0x00, 0x34, 0x12, 0xFF, 0x00}));
}

// Every layout, several row widths: reading back gives the truncated samples,
// and one writeRow call stores the same bytes as the pair-by-pair writes.
TEST(ImageWriters, ReadBackAndRowFormAgreeForEveryLayout) {
    // Sample width in bits, indexed by image type.
    const std::uint32_t bits[6] = {12, 12, 12, 10, 8, 15};
    for (std::int32_t type = 0; type <= 5; ++type) {
        // Eight 12-bit samples fill three words, so widths 8 and 16 end on a word in those layouts
        // and the others leave a tail. At three samples per word, 6, 18 and 66 do so for type 3.
        for (std::uint32_t width : {2u, 4u, 6u, 8u, 10u, 16u, 18u, 34u, 66u}) {
            const std::uint32_t rows = 3;
            // The samples use all 16 bits on purpose, so each layout has to cut them down to its
            // own width.
            const auto samples = counting(std::size_t{width} * rows, 0xFFFF, 7 + width);
            const auto byPairs = writePairs(type, width, rows, samples);

            std::vector<std::uint8_t> byRows(byPairs.size(), 0);
            auto writer = ImageReaderWriter::make(type);
            // writeRow takes the even and the odd columns as two separate arrays, with the number
            // of pairs as its count.
            std::vector<std::uint16_t> even(width / 2), odd(width / 2);
            for (std::uint32_t r = 0; r < rows; ++r) {
                for (std::uint32_t k = 0; k < width / 2; ++k) {
                    even[k] = samples[r * width + 2 * k];
                    odd[k] = samples[r * width + 2 * k + 1];
                }
                writer->setNewRow(byRows.data(), static_cast<std::int32_t>(r), width);
                writer->writeRow(even.data(), odd.data(), width / 2);
                writer->finishWriting();
            }
            EXPECT_EQ(byRows, byPairs) << "type " << type << " width " << width;

            // Samples in a tail the layout cannot complete are not stored.
            const std::uint64_t stored = writer->bytesWrittenPerRow(width);
            const std::uint64_t rowBytes = ImageReaderWriter::imageSize(type, width, 1);
            // For the 12-bit types only whole samples inside the stored bytes can be compared. If
            // a row stores 16 bytes, its 128 bits hold ten whole samples, so the loops below check
            // five pairs.
            const std::uint32_t complete = type <= 2 ? static_cast<std::uint32_t>(stored * 8 / 12) : width;
            ASSERT_LE(stored, rowBytes);
            auto reader = ImageReaderWriter::make(type);
            std::vector<std::uint8_t> image = byPairs;
            const std::uint32_t mask = (1u << bits[type]) - 1;
            for (std::uint32_t r = 0; r < rows; ++r) {
                reader->setNewRow(image.data(), static_cast<std::int32_t>(r), width);
                for (std::uint32_t k = 0; 2 * k + 1 < complete; ++k) {
                    ASSERT_EQ(reader->readA(), samples[r * width + 2 * k] & mask) << type << "/" << width << " r" << r;
                }
                // The b samples are read in a second pass, and setNewRow takes the reader back to
                // the start of the same row.
                reader->setNewRow(image.data(), static_cast<std::int32_t>(r), width);
                for (std::uint32_t k = 0; 2 * k + 1 < complete; ++k) {
                    ASSERT_EQ(reader->readB(), samples[r * width + 2 * k + 1] & mask) << type << "/" << width;
                }
            }
        }
    }
}

// ---- FFmpeg's DPX decoder reads the generic layouts

struct DecodedPicture {
    // format stays -1 and planes stays empty when decoding fails, so tests check the number of
    // planes before they index into them.
    int format = -1;
    int width = 0;
    int height = 0;
    std::vector<std::vector<std::uint16_t>> planes;  // per plane, width x height values
};

DecodedPicture decodeWithFfmpeg(const std::vector<std::uint8_t>& file) {
    DecodedPicture picture;
    const AVCodec* codec = avcodec_find_decoder(AV_CODEC_ID_DPX);
    if (codec == nullptr) return picture;
    AVCodecContext* context = avcodec_alloc_context3(codec);
    AVPacket* packet = av_packet_alloc();
    AVFrame* frame = av_frame_alloc();
    // av_new_packet allocates the padding that FFmpeg's decoders need after the data, which is why
    // the file is copied in instead of pointing the packet at the vector.
    if (avcodec_open2(context, codec, nullptr) == 0 && av_new_packet(packet, static_cast<int>(file.size())) == 0) {
        std::memcpy(packet->data, file.data(), file.size());
        if (avcodec_send_packet(context, packet) == 0 && avcodec_receive_frame(context, frame) == 0) {
            picture.format = frame->format;
            picture.width = frame->width;
            picture.height = frame->height;
            const AVPixFmtDescriptor* descriptor = av_pix_fmt_desc_get(static_cast<AVPixelFormat>(frame->format));
            // This takes one plane of 16-bit values for each component, which fits the gray and
            // planar RGB results expected here but not a format that interleaves its components.
            for (int p = 0; p < descriptor->nb_components; ++p) {
                std::vector<std::uint16_t> values;
                for (int y = 0; y < frame->height; ++y) {
                    // linesize counts bytes and can exceed the visible row, so the row address is
                    // worked out in bytes before the cast.
                    const auto* row = reinterpret_cast<const std::uint16_t*>(frame->data[p] + y * frame->linesize[p]);
                    values.insert(values.end(), row, row + frame->width);
                }
                picture.planes.push_back(std::move(values));
            }
        }
    }
    // The samples have been copied out by now, so the frame can go. These calls are reached after
    // a failed step as well.
    av_frame_free(&frame);
    av_packet_free(&packet);
    avcodec_free_context(&context);
    return picture;
}

std::vector<std::uint8_t> plainDpx(const std::vector<std::uint8_t>& image, bool bigEndian, std::uint32_t width,
                                   std::uint32_t height, std::uint8_t descriptor, std::uint8_t bits,
                                   std::uint16_t packing) {
    // The empty user data keeps the header at 2048 bytes.
    return testing::dpxFile(image, {bigEndian, width, height, descriptor, bits, packing, ""});
}

TEST(ImageWriterOracles, FfmpegReadsTheTwelveBitGenericLayouts) {
    // A row of 32 samples is 384 bits, exactly twelve words. No tail is dropped, so every sample
    // can be compared.
    const std::uint32_t width = 32;
    const std::uint32_t height = 4;
    const auto samples = counting(std::size_t{width} * height, 0xFFF, 5);
    for (std::int32_t type : {1, 2}) {
        const auto image = writePairs(type, width, height, samples);
        // The byte order in the header has to match the layout: type 2 is the big-endian one.
        const auto picture = decodeWithFfmpeg(plainDpx(image, type == 2, width, height, 6, 12, 0));
        ASSERT_EQ(picture.planes.size(), 1u) << "type " << type << " format " << picture.format;
        ASSERT_EQ(picture.width, static_cast<int>(width));
        EXPECT_EQ(picture.planes[0], samples) << "type " << type;
    }
}

TEST(ImageWriterOracles, FfmpegReadsTheTenBitLayoutAsThreeSamplePixels) {
    const std::uint32_t width = 30;  // ten pixels of three samples, one word each
    const std::uint32_t height = 4;
    const auto samples = counting(std::size_t{width} * height, 0x3FF, 3);
    const auto image = writePairs(3, width, height, samples);
    // The header counts pixels, not samples, so 30 samples are declared as a width of 10.
    const auto picture = decodeWithFfmpeg(plainDpx(image, false, width / 3, height, 50, 10, 1));
    ASSERT_EQ(picture.planes.size(), 3u) << "format " << picture.format;
    // FFmpeg's planar RGB keeps G, B, R: the word's first sample (bits 31-22) is R.
    const std::vector<std::uint16_t>& g = picture.planes[0];
    const std::vector<std::uint16_t>& b = picture.planes[1];
    const std::vector<std::uint16_t>& r = picture.planes[2];
    for (std::size_t pixel = 0; pixel < g.size(); ++pixel) {
        ASSERT_EQ(r[pixel], samples[3 * pixel]) << pixel;
        ASSERT_EQ(g[pixel], samples[3 * pixel + 1]) << pixel;
        ASSERT_EQ(b[pixel], samples[3 * pixel + 2]) << pixel;
    }
}

// ---- LibRaw reads the ARRI layout

TEST(ImageWriterOracles, LibRawReadsTheArriLayout) {
    const std::uint32_t width = 64;
    const std::uint32_t height = 24;  // LibRaw takes no image under 22 rows
    const auto samples = counting(std::size_t{width} * height, 0xFFF, 11);
    // 64 samples of 12 bits fill 24 whole words, so this layout stores the complete row.
    const auto image = writePairs(0, width, height, samples);
    // The ARRI frame header around an uncompressed image (data format 1).
    std::vector<std::uint8_t> file = testing::wrapAri(image, width, height, {});
    writeLE32(file.data() + 28, 1);
    // wrapAri leaves the bytes at 668 zero, so the model name LibRaw is to find is put in here.
    std::memcpy(file.data() + 668, "ALEXA", 5);

    LibRaw raw;
    // LibRaw reads from the caller's buffer, so file must stay alive and unchanged until unpack
    // has returned. raw_image is available only after unpack.
    ASSERT_EQ(raw.open_buffer(file.data(), file.size()), LIBRAW_SUCCESS);
    ASSERT_EQ(raw.unpack(), LIBRAW_SUCCESS);
    ASSERT_EQ(raw.imgdata.sizes.raw_width, width);
    ASSERT_EQ(raw.imgdata.sizes.raw_height, height);
    ASSERT_NE(raw.imgdata.rawdata.raw_image, nullptr);
    const std::uint16_t* values = raw.imgdata.rawdata.raw_image;
    // raw_pitch is in bytes, while values is indexed in 16-bit samples.
    const std::size_t pitch = raw.imgdata.sizes.raw_pitch / 2;
    // LibRaw's loader puts each pair's first field in the odd column (c ^ 1).
    for (std::uint32_t y = 0; y < height; ++y) {
        for (std::uint32_t c = 0; c < width; ++c) {
            ASSERT_EQ(values[y * pitch + (c ^ 1u)], samples[y * width + c]) << y << "," << c;
        }
    }
}

}  // namespace
}  // namespace densepack
