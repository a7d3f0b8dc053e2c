#pragma once
// Writers (and readers) of decoded Bayer samples in the uncompressed image
// layouts of the vendor files, one class per `codex_hde_image_type`. A row is
// handed over two samples at a time: the sample of an even column, then the
// sample of the following odd column. Multi-byte words are stored in the
// layout's byte order whatever the host's.

#include <cstdint>
#include <memory>

namespace densepack {

// Stored as a signed 32-bit value, -1 while unknown.
enum class codex_hde_image_type : std::int32_t {
    Unknown = -1,
    Arri12bitPackedBayerLE = 0,
    Generic12bitPackedBayerLE = 1,
    Generic12bitPackedBayerBE = 2,
    Generic10bitPackedBayerLE = 3,
    Generic8bitBayer = 4,
    Generic15bitBayerLE = 5,
};

class ImageReaderWriter {
public:
    virtual ~ImageReaderWriter() = default;
    // Moves the cursor to the start of `row` of an image of rows `width` samples wide.
    virtual void setNewRow(std::uint8_t* imageStart, std::int32_t row, std::uint32_t width) = 0;
    // The next even-column (A) or odd-column (B) sample of the row.
    virtual std::uint16_t readA() = 0;
    virtual std::uint16_t readB() = 0;
    // Stores the pair at the cursor and advances.
    virtual void write(std::uint16_t even, std::uint16_t odd) = 0;
    virtual void finishWriting() = 0;
    // The same as write(even[i], odd[i]) for i from 0 to pairs - 1, in one call.
    virtual void writeRow(const std::uint16_t* even, const std::uint16_t* odd, std::uint32_t pairs);
    // Bytes of a row that the writer stores for a row of `width` samples
    // (a row's tail that a packed layout cannot complete is left out).
    virtual std::uint64_t bytesWrittenPerRow(std::uint32_t width) const = 0;

    // Image bytes of the layout for a `width` x `height` image; 0 for an
    // unknown type or a size beyond 64 bits.
    static std::uint64_t imageSize(std::int32_t imageType, std::uint64_t width, std::uint64_t height);
    // Byte offset of the start of `row`; the rows are imageSize / height apart.
    static std::uint64_t rowOffset(std::int32_t imageType, std::uint64_t row, std::uint64_t width);
    // A writer of the type, or null for an unknown type.
    static std::unique_ptr<ImageReaderWriter> make(std::int32_t imageType);
};

// The layouts that pack samples into 32-bit words through an accumulator.
class PackedWordWriter : public ImageReaderWriter {
public:
    void setNewRow(std::uint8_t* imageStart, std::int32_t row, std::uint32_t width) override;
    std::uint16_t readA() override;
    std::uint16_t readB() override;

protected:
    virtual std::uint64_t rowBytes(std::uint32_t width) const = 0;
    virtual std::uint16_t sampleAt(std::uint64_t column) const = 0;
    void storeWord(std::uint32_t word, bool bigEndian);

    std::uint8_t* rowStart_ = nullptr;
    std::uint8_t* cursor_ = nullptr;
    std::uint32_t width_ = 0;
    std::uint32_t step_ = 0;
    std::uint32_t accumulator_ = 0;
    std::uint64_t readPairA_ = 0;
    std::uint64_t readPairB_ = 0;
};

// Three 12-bit layouts packed four pairs in three 32-bit words.
class Packed12bitWriter : public PackedWordWriter {
public:
    std::uint64_t bytesWrittenPerRow(std::uint32_t width) const override;

protected:
    std::uint64_t rowBytes(std::uint32_t width) const override { return std::uint64_t{width} * 12 / 8; }
};

class Arri12bitPackedBayerLE final : public Packed12bitWriter {
public:
    void write(std::uint16_t even, std::uint16_t odd) override;
    void finishWriting() override {}
    void writeRow(const std::uint16_t* even, const std::uint16_t* odd, std::uint32_t pairs) override;

private:
    std::uint16_t sampleAt(std::uint64_t column) const override;
};

class Generic12bitPackedBayerLE : public Packed12bitWriter {
public:
    void write(std::uint16_t even, std::uint16_t odd) override;
    void finishWriting() override;
    void writeRow(const std::uint16_t* even, const std::uint16_t* odd, std::uint32_t pairs) override;
    std::uint64_t bytesWrittenPerRow(std::uint32_t width) const override;

protected:
    virtual bool bigEndian() const { return false; }
    std::uint16_t sampleAt(std::uint64_t column) const override;
};

// The words of the little-endian layout, each stored big-endian.
class Generic12bitPackedBayerBE final : public Generic12bitPackedBayerLE {
public:
    void finishWriting() override {}
    std::uint64_t bytesWrittenPerRow(std::uint32_t width) const override;

private:
    bool bigEndian() const override { return true; }
    std::uint16_t sampleAt(std::uint64_t column) const override;
};

class Generic10bitPackedBayerLE final : public PackedWordWriter {
public:
    void write(std::uint16_t even, std::uint16_t odd) override;
    void finishWriting() override;
    std::uint64_t bytesWrittenPerRow(std::uint32_t width) const override;

private:
    std::uint64_t rowBytes(std::uint32_t width) const override;
    std::uint16_t sampleAt(std::uint64_t column) const override;
};

class Generic8bitBayer final : public ImageReaderWriter {
public:
    void setNewRow(std::uint8_t* imageStart, std::int32_t row, std::uint32_t width) override;
    std::uint16_t readA() override;
    std::uint16_t readB() override;
    void write(std::uint16_t even, std::uint16_t odd) override;
    void finishWriting() override {}
    void writeRow(const std::uint16_t* even, const std::uint16_t* odd, std::uint32_t pairs) override;
    std::uint64_t bytesWrittenPerRow(std::uint32_t width) const override { return width; }

private:
    std::uint8_t* cursor_ = nullptr;
    std::uint8_t* readA_ = nullptr;
    std::uint8_t* readB_ = nullptr;
};

class Generic15bitBayerLE final : public ImageReaderWriter {
public:
    void setNewRow(std::uint8_t* imageStart, std::int32_t row, std::uint32_t width) override;
    std::uint16_t readA() override;
    std::uint16_t readB() override;
    void write(std::uint16_t even, std::uint16_t odd) override;
    void finishWriting() override {}
    void writeRow(const std::uint16_t* even, const std::uint16_t* odd, std::uint32_t pairs) override;
    std::uint64_t bytesWrittenPerRow(std::uint32_t width) const override { return std::uint64_t{width} * 2; }

private:
    std::uint8_t* cursor_ = nullptr;
    std::uint8_t* readA_ = nullptr;
    std::uint8_t* readB_ = nullptr;
};

}  // namespace densepack
