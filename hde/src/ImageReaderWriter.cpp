/*
 * Converts rows of Bayer samples to and from the byte layouts selected by an image type number,
 * and works out the image sizes and row offsets of those layouts. A caller gets a layout object
 * from make, points it at a row with setNewRow, then either passes even/odd column pairs to write
 * or writeRow or pulls samples with readA and readB. The packed writers collect bits in
 * accumulator_ and store a word when it fills, with step_ recording how far the current group has
 * got. Because setNewRow clears that state, finishWriting has to come after a row's last pair and
 * before the next setNewRow.
 */
#include "ImageReaderWriter.hpp"

#include "ByteOrder.hpp"

namespace densepack {

namespace {

// Samples are masked to the layout's width before packing, since a stray high bit would be ORed
// into the neighbouring sample.
constexpr std::uint32_t k12 = 0xFFFu;
constexpr std::uint32_t k10 = 0x3FFu;
constexpr std::uint32_t k15 = 0x7FFFu;

// Words needed for `width` samples at three per word, rounded up: 7 samples give 3. Adding the
// remainder separately avoids the wrap that width + 2 could have near the 64-bit limit.
std::uint64_t ceilThirds(std::uint64_t width) {
    return width / 3 + (width % 3 != 0 ? 1 : 0);
}

// One 32-bit word of a row, reading only the bytes the row holds (the rest as zero).
std::uint32_t loadRowWord(const std::uint8_t* rowStart, std::uint64_t word, std::uint64_t rowBytes, bool bigEndian) {
    // Bytes past the row's end stay zero, so the last word of a row whose length is not a multiple
    // of four can be loaded without touching what follows it.
    std::uint8_t bytes[4] = {};
    for (unsigned i = 0; i < 4; ++i) {
        if (word * 4 + i < rowBytes) bytes[i] = rowStart[word * 4 + i];
    }
    return bigEndian ? loadBE32(bytes) : loadLE32(bytes);
}

// Widens before multiplying so that large widths do not wrap in 32 bits. The division rounds down:
// width 5 is 60 bits and gives 7 bytes.
std::uint64_t packed12RowBytes(std::uint32_t width) {
    return std::uint64_t{width} * 12 / 8;
}

// Bytes stored for a row of `width` samples by the four-step 12-bit writers;
// `tailOfTwoPairs` is what finishWriting adds after two pending pairs.
std::uint64_t packed12Written(std::uint32_t width, std::uint64_t tailOfTwoPairs) {
    // Four pairs fill exactly three words. Of the leftover pairs, one stores nothing yet, two have
    // stored one word and three have stored two, which is what kPartial holds. Width 12 is 6
    // pairs: 12 + 4 bytes, plus 2 when the tail of two pairs is written, giving 18.
    const std::uint64_t pairs = width / 2;
    static constexpr std::uint64_t kPartial[4] = {0, 0, 4, 8};
    return pairs / 4 * 12 + kPartial[pairs % 4] + (pairs % 4 == 2 ? tailOfTwoPairs : 0);
}

}  // namespace

// Pair-by-pair form for layouts without a block loop of their own. It continues from the current
// step, so a row may be split over several calls.
void ImageReaderWriter::writeRow(const std::uint16_t* even, const std::uint16_t* odd, std::uint32_t pairs) {
    for (std::uint32_t i = 0; i < pairs; ++i) write(even[i], odd[i]);
}

// Returns 0 for an unknown type as well as for a size that does not fit 64 bits, so callers must
// treat 0 as failure unless a dimension is zero.
std::uint64_t ImageReaderWriter::imageSize(std::int32_t imageType, std::uint64_t width, std::uint64_t height) {
        // With 32-bit dimensions the product fits 128 bits, so an oversized result is still
        // visible to the check at the end instead of having wrapped.
        uint128 size = 0;
    switch (static_cast<codex_hde_image_type>(imageType)) {
        case codex_hde_image_type::Arri12bitPackedBayerLE:
        case codex_hde_image_type::Generic12bitPackedBayerLE:
        case codex_hde_image_type::Generic12bitPackedBayerBE:
            size = static_cast<uint128>(width) * height * 12 / 8;
            break;
        case codex_hde_image_type::Generic10bitPackedBayerLE:
            size = static_cast<uint128>(ceilThirds(width)) * 4 * height;
            break;
        case codex_hde_image_type::Generic8bitBayer:
            size = static_cast<uint128>(width) * height;
            break;
        case codex_hde_image_type::Generic15bitBayerLE:
            size = static_cast<uint128>(width) * height * 2;
            break;
        default:
            return 0;
    }
    return size > UINT64_MAX ? 0 : static_cast<std::uint64_t>(size);
}

// The offset of a row is the size of an image made of the rows above it. Row 0 therefore gives 0,
// the same value as an unknown type.
std::uint64_t ImageReaderWriter::rowOffset(std::int32_t imageType, std::uint64_t row, std::uint64_t width) {
    return imageSize(imageType, width, row);
}

// The caller owns the result and must check it, as an unknown type gives null.
std::unique_ptr<ImageReaderWriter> ImageReaderWriter::make(std::int32_t imageType) {
    switch (static_cast<codex_hde_image_type>(imageType)) {
        case codex_hde_image_type::Arri12bitPackedBayerLE: return std::make_unique<Arri12bitPackedBayerLE>();
        case codex_hde_image_type::Generic12bitPackedBayerLE: return std::make_unique<Generic12bitPackedBayerLE>();
        case codex_hde_image_type::Generic12bitPackedBayerBE: return std::make_unique<Generic12bitPackedBayerBE>();
        case codex_hde_image_type::Generic10bitPackedBayerLE: return std::make_unique<Generic10bitPackedBayerLE>();
        case codex_hde_image_type::Generic8bitBayer: return std::make_unique<Generic8bitBayer>();
        case codex_hde_image_type::Generic15bitBayerLE: return std::make_unique<Generic15bitBayerLE>();
        default: return nullptr;
    }
}

// ---- the 12-bit layouts

void PackedWordWriter::setNewRow(std::uint8_t* imageStart, std::int32_t row, std::uint32_t width) {
    // The row number goes through an unsigned 32-bit value to 64 bits, so the offset is computed
    // without 32-bit overflow or sign extension.
    rowStart_ = imageStart + static_cast<std::uint64_t>(static_cast<std::uint32_t>(row)) * rowBytes(width);
    cursor_ = rowStart_;
    width_ = width;
    // Bits still waiting from the previous row are dropped here.
    step_ = 0;
    accumulator_ = 0;
    readPairA_ = 0;
    readPairB_ = 0;
}

// Even and odd columns have separate counters, so successive calls give columns 0, 2, 4 here and
// 1, 3, 5 in readB, in whatever order the two are interleaved.
std::uint16_t PackedWordWriter::readA() {
    return sampleAt(2 * readPairA_++);
}

std::uint16_t PackedWordWriter::readB() {
    return sampleAt(2 * readPairB_++ + 1);
}

std::uint64_t Packed12bitWriter::bytesWrittenPerRow(std::uint32_t width) const {
    return packed12Written(width, 0);
}

// Stores four bytes and advances without a bounds check; the row must have room for them.
void PackedWordWriter::storeWord(std::uint32_t word, bool bigEndian) {
    if (bigEndian) {
        storeBE32(cursor_, word);
    } else {
        storeLE32(cursor_, word);
    }
    cursor_ += 4;
}

// Packs from the most significant bit down, eight samples to three words. Samples 0xABC, 0x123 and
// 0x456 make the first word 0xABC12345, stored as 45 23 C1 AB, and the remaining 6 becomes the top
// four bits of the next accumulator.
void Arri12bitPackedBayerLE::write(std::uint16_t even, std::uint16_t odd) {
    const std::uint32_t a = even & k12;
    const std::uint32_t b = odd & k12;
    switch (step_) {
        case 0: accumulator_ = a << 20 | b << 8; break;
        case 1:
            storeWord(accumulator_ | a >> 4, false);
            accumulator_ = a << 28 | b << 16;
            break;
        case 2:
            storeWord(accumulator_ | a << 4 | b >> 8, false);
            accumulator_ = b << 24;
            break;
        default: storeWord(accumulator_ | a << 12 | b, false); break;
    }
    step_ = (step_ + 1) & 3u;
}

void Arri12bitPackedBayerLE::writeRow(const std::uint16_t* even, const std::uint16_t* odd, std::uint32_t pairs) {
    std::uint32_t i = 0;
    // The block loop below ignores the accumulator, so a group begun by earlier calls is completed
    // first, until step_ is back at 0.
    for (; i < pairs && step_ != 0; ++i) write(even[i], odd[i]);
    std::uint8_t* out = cursor_;
    for (; i + 4 <= pairs; i += 4, out += 12) {
        const std::uint32_t s0 = even[i] & k12, s1 = odd[i] & k12, s2 = even[i + 1] & k12, s3 = odd[i + 1] & k12;
        const std::uint32_t s4 = even[i + 2] & k12, s5 = odd[i + 2] & k12, s6 = even[i + 3] & k12,
                            s7 = odd[i + 3] & k12;
        storeLE32(out, s0 << 20 | s1 << 8 | s2 >> 4);
        storeLE32(out + 4, s2 << 28 | s3 << 16 | s4 << 4 | s5 >> 8);
        storeLE32(out + 8, s5 << 24 | s6 << 12 | s7);
    }
    // write stores through cursor_, so it must be brought up to date before the leftover pairs.
    cursor_ = out;
    for (; i < pairs; ++i) write(even[i], odd[i]);
}

// The column must lie inside the row, or the subtraction for `left` would wrap.
std::uint16_t Arri12bitPackedBayerLE::sampleAt(std::uint64_t column) const {
    // Eight samples most significant first across three little-endian words.
    const std::uint64_t group = column / 8;
    const unsigned j = static_cast<unsigned>(column % 8);
    const std::uint64_t rowBytes = packed12RowBytes(width_);
    const std::uint8_t* base = rowStart_ + group * 12;
    const std::uint64_t left = rowBytes - group * 12;
    const uint128 bits = static_cast<uint128>(loadRowWord(base, 0, left, false)) << 64 |
                                   static_cast<uint128>(loadRowWord(base, 1, left, false)) << 32 |
                                   loadRowWord(base, 2, left, false);
    // Sample 0 of the group is at the top of the 96 bits, hence shift 84; sample 2 has shift 60
    // and takes 8 bits from the first word and 4 from the second.
    return static_cast<std::uint16_t>((bits >> (84 - 12 * j)) & k12);
}

// Packs from the least significant bit up. Samples 0xABC, 0x123 and 0x456 make the first word
// 0x56123ABC, and the remaining 4 starts the next one. Bit positions are the same for either byte
// order; only the store differs.
void Generic12bitPackedBayerLE::write(std::uint16_t even, std::uint16_t odd) {
    const std::uint32_t a = even & k12;
    const std::uint32_t b = odd & k12;
    switch (step_) {
        case 0: accumulator_ = a | b << 12; break;
        case 1:
            storeWord(accumulator_ | a << 24, bigEndian());
            accumulator_ = a >> 8 | b << 4;
            break;
        case 2:
            storeWord(accumulator_ | a << 16 | b << 28, bigEndian());
            accumulator_ = b >> 4;
            break;
        default: storeWord(accumulator_ | a << 8 | b << 20, bigEndian()); break;
    }
    step_ = (step_ + 1) & 3u;
}

// step_ is left as it is, so this must run only once per row; a second call would store the two
// bytes again.
void Generic12bitPackedBayerLE::finishWriting() {
    // Two pairs pending: their last 16 bits still wait in the accumulator.
    if (step_ == 2) {
        storeLE16(cursor_, static_cast<std::uint16_t>(accumulator_));
        cursor_ += 2;
    }
}

void Generic12bitPackedBayerLE::writeRow(const std::uint16_t* even, const std::uint16_t* odd, std::uint32_t pairs) {
    std::uint32_t i = 0;
    for (; i < pairs && step_ != 0; ++i) write(even[i], odd[i]);
    // The byte order is asked for once, outside the loop, rather than for every word.
    const bool big = bigEndian();
    std::uint8_t* out = cursor_;
    for (; i + 4 <= pairs; i += 4, out += 12) {
        const std::uint32_t s0 = even[i] & k12, s1 = odd[i] & k12, s2 = even[i + 1] & k12, s3 = odd[i + 1] & k12;
        const std::uint32_t s4 = even[i + 2] & k12, s5 = odd[i + 2] & k12, s6 = even[i + 3] & k12,
                            s7 = odd[i + 3] & k12;
        const std::uint32_t w0 = s0 | s1 << 12 | s2 << 24;
        const std::uint32_t w1 = s2 >> 8 | s3 << 4 | s4 << 16 | s5 << 28;
        const std::uint32_t w2 = s5 >> 4 | s6 << 8 | s7 << 20;
        if (big) {
            storeBE32(out, w0);
            storeBE32(out + 4, w1);
            storeBE32(out + 8, w2);
        } else {
            storeLE32(out, w0);
            storeLE32(out + 4, w1);
            storeLE32(out + 8, w2);
        }
    }
    cursor_ = out;
    for (; i < pairs; ++i) write(even[i], odd[i]);
}

std::uint64_t Generic12bitPackedBayerLE::bytesWrittenPerRow(std::uint32_t width) const {
    return packed12Written(width, 2);
}

std::uint16_t Generic12bitPackedBayerLE::sampleAt(std::uint64_t column) const {
    // A least-significant-first bit stream: sample k at bits 12k to 12k + 11.
    const std::uint64_t bit = column * 12;
    const std::uint64_t byte = bit / 8;
    const std::uint64_t rowBytes = packed12RowBytes(width_);
    const unsigned low = rowStart_[byte];
    // The offset within the byte is 0 or 4, so two bytes hold the whole sample. When the row ends
    // in the middle of one, as at width 3, the missing high bits read as zero.
    const unsigned high = byte + 1 < rowBytes ? rowStart_[byte + 1] : 0u;
    return static_cast<std::uint16_t>(((low | high << 8) >> (bit % 8)) & k12);
}

std::uint64_t Generic12bitPackedBayerBE::bytesWrittenPerRow(std::uint32_t width) const {
    return packed12Written(width, 0);
}

std::uint16_t Generic12bitPackedBayerBE::sampleAt(std::uint64_t column) const {
    const std::uint64_t bit = column * 12;
    const std::uint64_t rowBytes = packed12RowBytes(width_);
    const std::uint64_t word = bit / 32;
    const unsigned shift = static_cast<unsigned>(bit % 32);
    std::uint64_t bits = loadRowWord(rowStart_, word, rowBytes, true);
    // A sample that starts above bit 20 runs into the next word. Column 2 starts at bit 24: 8 bits
    // come from word 0 and the upper 4 from word 1.
    if (shift > 20) bits |= std::uint64_t{loadRowWord(rowStart_, word + 1, rowBytes, true)} << 32;
    return static_cast<std::uint16_t>((bits >> shift) & k12);
}

// ---- 10 bits, three samples per word

std::uint64_t Generic10bitPackedBayerLE::rowBytes(std::uint32_t width) const {
    return ceilThirds(width) * 4;
}

// Three pairs fill two words. Samples sit at bits 22, 12 and 2, and the lowest two bits of each
// word stay zero.
void Generic10bitPackedBayerLE::write(std::uint16_t even, std::uint16_t odd) {
    const std::uint32_t a = even & k10;
    const std::uint32_t b = odd & k10;
    switch (step_) {
        case 0:
            accumulator_ = a << 22 | b << 12;
            step_ = 1;
            break;
        case 1:
            storeWord(accumulator_ | a << 2, false);
            accumulator_ = b << 22;
            step_ = 2;
            break;
        default:
            storeWord(accumulator_ | a << 12 | b << 2, false);
            accumulator_ = 0;
            step_ = 0;
            break;
    }
}

// Stores a partly filled word with its unused sample positions zero. Resetting step_ makes a
// repeated call harmless.
void Generic10bitPackedBayerLE::finishWriting() {
    if (step_ != 0) {
        storeWord(accumulator_, false);
        accumulator_ = 0;
        step_ = 0;
    }
}

// Counts only whole pairs, so an odd last column adds nothing: width 7 writes 6 samples in 8
// bytes, while rowBytes gives 12.
std::uint64_t Generic10bitPackedBayerLE::bytesWrittenPerRow(std::uint32_t width) const {
    return ceilThirds(width / 2 * 2) * 4;
}

std::uint16_t Generic10bitPackedBayerLE::sampleAt(std::uint64_t column) const {
    const std::uint32_t word = loadLE32(rowStart_ + column / 3 * 4);
    // The shifts 22, 12 and 2 match the positions used by write.
    return static_cast<std::uint16_t>((word >> (22 - 10 * (column % 3))) & k10);
}

// ---- one byte per sample

void Generic8bitBayer::setNewRow(std::uint8_t* imageStart, std::int32_t row, std::uint32_t width) {
    // Reading and writing start at the same byte but advance separately.
    cursor_ = imageStart + static_cast<std::uint64_t>(static_cast<std::uint32_t>(row)) * width;
    readA_ = cursor_;
    readB_ = cursor_;
}

std::uint16_t Generic8bitBayer::readA() {
    const std::uint16_t value = readA_[0];
    readA_ += 2;
    return value;
}

std::uint16_t Generic8bitBayer::readB() {
    const std::uint16_t value = readB_[1];
    readB_ += 2;
    return value;
}

// Keeps the low eight bits of each sample; there is no scaling or clamping.
void Generic8bitBayer::write(std::uint16_t even, std::uint16_t odd) {
    cursor_[0] = static_cast<std::uint8_t>(even);
    cursor_[1] = static_cast<std::uint8_t>(odd);
    cursor_ += 2;
}

void Generic8bitBayer::writeRow(const std::uint16_t* even, const std::uint16_t* odd, std::uint32_t pairs) {
    std::uint8_t* out = cursor_;
    for (std::uint32_t i = 0; i < pairs; ++i, out += 2) {
        out[0] = static_cast<std::uint8_t>(even[i]);
        out[1] = static_cast<std::uint8_t>(odd[i]);
    }
    cursor_ = out;
}

// ---- 15 bits in 16-bit little-endian values

void Generic15bitBayerLE::setNewRow(std::uint8_t* imageStart, std::int32_t row, std::uint32_t width) {
    cursor_ = imageStart + static_cast<std::uint64_t>(static_cast<std::uint32_t>(row)) * width * 2;
    readA_ = cursor_;
    readB_ = cursor_;
}

std::uint16_t Generic15bitBayerLE::readA() {
    // Bit 15 is discarded on reading, just as it is cleared on writing.
    const std::uint16_t value = loadLE16(readA_) & k15;
    readA_ += 4;
    return value;
}

std::uint16_t Generic15bitBayerLE::readB() {
    const std::uint16_t value = loadLE16(readB_ + 2) & k15;
    readB_ += 4;
    return value;
}

void Generic15bitBayerLE::write(std::uint16_t even, std::uint16_t odd) {
    // One little-endian store places the even sample in the first two bytes and the odd one in the
    // next two: 0x1234 and 0x0ABC become 34 12 BC 0A.
    storeLE32(cursor_, (even & k15) | (odd & k15) << 16);
    cursor_ += 4;
}

void Generic15bitBayerLE::writeRow(const std::uint16_t* even, const std::uint16_t* odd, std::uint32_t pairs) {
    std::uint8_t* out = cursor_;
    for (std::uint32_t i = 0; i < pairs; ++i, out += 4) storeLE32(out, (even[i] & k15) | (odd[i] & k15) << 16);
    cursor_ = out;
}

}  // namespace densepack
