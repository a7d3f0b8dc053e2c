#pragma once
// MXF fixtures for the format tests: small header byte runs laid out as SMPTE 377 has
// them (partition pack, local sets of 2-byte tags and lengths, fill), written by hand,
// and real MXF files from FFmpeg's muxer through the test-media generator.

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <iterator>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "mediorb/testmedia/MediaGenerator.hpp"
#include "testsupport/Files.hpp"

namespace mediorb::formats_tests {

using Bytes = std::vector<std::uint8_t>;

inline Bytes bigEndian(std::uint64_t value, std::size_t size) {
    Bytes bytes(size);
    for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<std::uint8_t>(value >> (8 * (size - 1 - i)));
    return bytes;
}

// One local-set item: tag, 2-byte length, value.
inline Bytes localItem(std::uint16_t tag, const Bytes& value) {
    Bytes item = bigEndian(tag, 2);
    const Bytes length = bigEndian(value.size(), 2);
    item.insert(item.end(), length.begin(), length.end());
    item.insert(item.end(), value.begin(), value.end());
    return item;
}

// A run of KLV packets.
class MxfBytes {
public:
    // Bytes before the first key (a run-in).
    MxfBytes& raw(const Bytes& bytes) {
        bytes_.insert(bytes_.end(), bytes.begin(), bytes.end());
        return *this;
    }
    // A header partition pack with a short value.
    MxfBytes& partitionPack(std::size_t valueSize = 88) {
        return packet({0x06, 0x0E, 0x2B, 0x34, 0x02, 0x05, 0x01, 0x01, 0x0D, 0x01, 0x02, 0x01, 0x01, 0x02, 0x04, 0x00},
                      Bytes(valueSize, 0));
    }
    // A local set (a timecode component's key) holding the items.
    MxfBytes& localSet(std::initializer_list<Bytes> items) {
        Bytes value;
        for (const auto& item : items) value.insert(value.end(), item.begin(), item.end());
        return packet({0x06, 0x0E, 0x2B, 0x34, 0x02, 0x53, 0x01, 0x01, 0x0D, 0x01, 0x01, 0x01, 0x01, 0x01, 0x14, 0x00},
                      value);
    }
    // A KLV fill item of the given value size (its value may hold anything).
    MxfBytes& fill(const Bytes& value) {
        return packet({0x06, 0x0E, 0x2B, 0x34, 0x01, 0x01, 0x01, 0x02, 0x03, 0x01, 0x02, 0x10, 0x01, 0x00, 0x00, 0x00},
                      value);
    }
    MxfBytes& fill(std::size_t size) { return fill(Bytes(size, 0)); }
    // Any packet, its length as a 4-byte BER length (83 xx xx xx) unless given.
    MxfBytes& packet(const Bytes& key, const Bytes& value, std::optional<Bytes> berLength = std::nullopt) {
        bytes_.insert(bytes_.end(), key.begin(), key.end());
        Bytes length = berLength.value_or(Bytes{0x83});
        if (!berLength) {
            const Bytes size = bigEndian(value.size(), 3);
            length.insert(length.end(), size.begin(), size.end());
        }
        bytes_.insert(bytes_.end(), length.begin(), length.end());
        bytes_.insert(bytes_.end(), value.begin(), value.end());
        return *this;
    }
    const Bytes& bytes() const { return bytes_; }
    std::size_t size() const { return bytes_.size(); }

    std::filesystem::path writeTo(const std::filesystem::path& file) const {
        std::filesystem::create_directories(file.parent_path());
        std::ofstream(file, std::ios::binary).write(reinterpret_cast<const char*>(bytes_.data()),
                                                    static_cast<std::streamsize>(bytes_.size()));
        return file;
    }

private:
    Bytes bytes_;
};

// The timecode items of a header: rounded base (15 02), start in frames (15 01), drop
// frame (15 03).
inline MxfBytes timecodeHeader(std::uint16_t base, std::uint64_t startFrames, bool dropFrame) {
    MxfBytes mxf;
    mxf.partitionPack().localSet({localItem(0x1502, bigEndian(base, 2)), localItem(0x1501, bigEndian(startFrames, 8)),
                                  localItem(0x1503, Bytes{static_cast<std::uint8_t>(dropFrame ? 1 : 0)})});
    return mxf;
}

// An index edit rate item (3F 0B) and a duration item (02 02) in sets of their own.
inline MxfBytes& withEditRateAndDuration(MxfBytes& mxf, std::uint32_t numerator, std::uint32_t denominator,
                                         std::uint64_t duration) {
    Bytes rate = bigEndian(numerator, 4);
    const Bytes den = bigEndian(denominator, 4);
    rate.insert(rate.end(), den.begin(), den.end());
    return mxf.localSet({localItem(0x0202, bigEndian(duration, 8))}).localSet({localItem(0x3F0B, rate)});
}

inline Bytes readAll(const std::filesystem::path& file) { return testsupport::readBytes(file); }

// Makes the file's folders first. The AVCHD card builder writes through this one too: two
// inline writers of one name would leave the linker free to pick either.
inline void writeAll(const std::filesystem::path& file, const Bytes& bytes) { testsupport::writeBytes(file, bytes); }

// An MXF file from FFmpeg's muxer (MPEG-2 video, one PCM track).
inline std::filesystem::path writeFFmpegMxf(const std::filesystem::path& file, testmedia::Rational rate,
                                            std::string startTimecode, bool dropFrame, int frames = 3) {
    std::filesystem::create_directories(file.parent_path());
    testmedia::MxfOptions options;
    options.video.frameRate = rate;
    options.video.frameCount = frames;
    options.startTimecode = std::move(startTimecode);
    options.dropFrame = dropFrame;
    auto written = testmedia::writeMxfFile(file, options);
    EXPECT_TRUE(written.ok()) << (written.ok() ? "" : written.error().message());
    return file;
}

// Replaces every occurrence of the UTF-16 (big-endian) form of from by that of to, which
// must have the same length; answers how many were replaced.
inline int patchUtf16(const std::filesystem::path& file, const std::string& from, const std::string& to) {
    EXPECT_EQ(from.size(), to.size());
    const auto utf16 = [](const std::string& text) {
        Bytes bytes;
        for (char c : text) {
            bytes.push_back(0);
            bytes.push_back(static_cast<std::uint8_t>(c));
        }
        return bytes;
    };
    Bytes data = readAll(file);
    const Bytes needle = utf16(from);
    const Bytes replacement = utf16(to);
    int count = 0;
    for (auto it = std::search(data.begin(), data.end(), needle.begin(), needle.end()); it != data.end();
         it = std::search(it + static_cast<std::ptrdiff_t>(needle.size()), data.end(), needle.begin(), needle.end())) {
        std::copy(replacement.begin(), replacement.end(), it);
        ++count;
    }
    writeAll(file, data);
    return count;
}

}  // namespace mediorb::formats_tests
