#pragma once
// Writes ISO base media boxes for Canon RAW movie fixtures: the generic boxes, the sample
// tables and a whole movie of one video track, one timed-metadata track and the Canon
// metadata box. Frames and records lie in an mdat box before the movie box.

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "testsupport/TemporaryFolder.hpp"

namespace rawbench::crmtest {

using Bytes = std::vector<std::uint8_t>;

void put32(Bytes& out, std::uint32_t value);
void put16(Bytes& out, std::uint16_t value);
void put64(Bytes& out, std::uint64_t value);
Bytes cat(const std::vector<Bytes>& parts);

Bytes box(const std::string& type, const Bytes& payload);
Bytes ftyp(const std::string& brand);
Bytes hdlr(const std::string& handler);
// Version/flags, count, then the entries.
Bytes stsd(const std::vector<Bytes>& entries);
Bytes sampleEntry(const std::string& format, const Bytes& extra = {});
struct StscEntry {
    std::uint32_t firstChunk, samplesPerChunk, descriptionIndex;
};
Bytes stsc(const std::vector<StscEntry>& entries);
Bytes stsz(std::uint32_t constantSize, std::uint32_t sampleCount, const std::vector<std::uint32_t>& sizes = {});
Bytes co64(const std::vector<std::uint64_t>& offsets);
Bytes stco(const std::vector<std::uint32_t>& offsets);
Bytes trak(const std::string& handler, const std::vector<Bytes>& stblChildren);
// The timing boxes of a real movie: the movie header, a track header and a media header
// (version 0, identity matrix, language "und") and a time-to-sample table.
Bytes mvhd(std::uint32_t timeScale, std::uint32_t duration, std::uint32_t nextTrackId);
Bytes tkhd(std::uint32_t trackId, std::uint32_t duration, std::uint16_t width, std::uint16_t height);
Bytes mdhd(std::uint32_t timeScale, std::uint32_t duration);
struct SttsEntry {
    std::uint32_t count, delta;
};
Bytes stts(const std::vector<SttsEntry>& entries);
struct TrackTiming {
    std::uint32_t trackId = 1, timeScale = 0, duration = 0;
    std::uint16_t width = 0, height = 0;
};
Bytes trak(const std::string& handler, const std::vector<Bytes>& stblChildren, const TrackTiming& timing);
Bytes canonUuid(const Bytes& payload);
// A tag-length-value list: 32-bit id, 32-bit length, bytes.
struct Tag {
    std::uint32_t id;
    Bytes value;
};
Bytes tags(const std::vector<Tag>& list);

struct MovieRecipe {
    std::string brand = "crx ";
    bool writeFtyp = true;
    std::vector<Bytes> frames;
    std::vector<Bytes> records;  // timed metadata, one per frame
    Bytes metadataPayload;       // inside the Canon metadata box, after its extended type
    Bytes crawExtra;             // inside the CRAW entry, after its 16-byte head
    bool chunkOffsets32 = false; // stco instead of co64
    bool secondVideoTrack = false;
    bool soundTrack = false;
    std::size_t moovStrayBytes = 0;
    // The video and metadata tracks' time scale and the duration of each frame in it,
    // written into the movie, track and media headers and the time-to-sample tables.
    std::uint32_t timeScale = 25;
    std::vector<SttsEntry> frameDurations{};  // empty: every frame lasts one unit
    std::uint16_t width = 0, height = 0;      // of the track header
};
// The visual fields of a CRAW entry after its 16-byte head: width and height, and the
// compressor name that marks the synthetic format (or another name: a camera format).
Bytes crawVisualFields(std::uint16_t width, std::uint16_t height, const std::string& compressor = "QuillonSynthetic");
// A synthetic frame: "QCRF", width, height, then 16-bit R, G, B of pixel(x, y).
struct RGB16 {
    std::uint16_t r, g, b;
};
RGB16 testPixel(std::uint32_t x, std::uint32_t y, std::uint32_t frame);
Bytes syntheticFrame(std::uint32_t width, std::uint32_t height, std::uint32_t frame);
// A decodable movie of `frames` frames with the given metadata tags.
MovieRecipe syntheticMovie(std::uint16_t width, std::uint16_t height, std::uint32_t frames,
                         const std::vector<Tag>& metadata = {});
Bytes be16(std::uint16_t v);
Bytes be32(std::uint32_t v);
// One TIFF directory entry of a camera's metadata box: an ASCII text (type 2) or a SHORT
// (3) or LONG (4) number.
struct TiffEntry {
    std::uint16_t tag;
    std::uint16_t type;
    std::uint32_t number = 0;
    std::string text;
};
// A TIFF stream with one directory of the entries (in the order given), values longer
// than four bytes after the directory, in either byte order.
Bytes tiffDirectory(const std::vector<TiffEntry>& entries, bool bigEndian);
// The children of a camera's metadata box as Canon's cameras lay them out (and its CR3
// stills): CNCV, CMT1 (the main directory), CMT2 (the EXIF directory), CMT3 and CMT4.
Bytes cameraMetadataBoxes(const std::vector<TiffEntry>& main, const std::vector<TiffEntry>& exif, bool bigEndian = false);
// The whole file: ftyp, mdat (frames then records), moov.
Bytes movie(const MovieRecipe& recipe);
void writeFile(const std::filesystem::path& path, const Bytes& bytes);

}  // namespace rawbench::crmtest
