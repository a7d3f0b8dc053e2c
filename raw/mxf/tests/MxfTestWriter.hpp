#pragma once
// A writer of small frame-wrapped ARRIRAW MXF clips from the public SMPTE layouts
// (ST 377 partitions, header metadata and index segments, ST 379/385 content
// packages, ST 382 AES3 elements), laid out as the cameras lay them out: header
// partition with KAG 512, primer, preface with two generations of identification,
// material package with a timecode component, source package with the ARRIRAW and
// AES3 descriptors, the ARRIRAW colour-processing set, a body partition with a
// constant-size index segment, then content packages of system item (system
// metadata pack and picture metadata set with the per-frame lens unit set),
// picture element, fill and one AES3 element per channel with fill; a footer
// partition and a random index pack close the file. A truncated variant stops in
// the middle of a picture element, with the duration left 0 as a camera leaves it.

#include <array>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace rawbench::testing {

using MxfLabel = std::array<std::uint8_t, 16>;

// One item of the colour-processing set: its label (entered in the primer with
// `tag`) and its value.
struct MxfColourItem {
    MxfLabel label{};
    std::uint16_t tag = 0;
    std::vector<std::uint8_t> value;
};

struct MxfClipRecipe {
    std::uint32_t width = 64;       // stored width and height; a picture is width*height*3/2 bytes
    std::uint32_t height = 32;
    std::uint32_t frames = 5;       // content packages written (complete ones when truncated)
    std::uint32_t editRateNum = 25;
    std::uint32_t editRateDen = 1;
    std::uint32_t audioChannels = 2; // 0 = no sound essence at all
    std::uint32_t imageStartOffset = 0;
    std::uint32_t runIn = 0;         // bytes before the header partition pack
    std::uint64_t startTimecode = 0; // frames
    bool dropFrame = false;
    // Truncated variant: the header says duration 0 (open, incomplete), no footer,
    // and the file ends in the middle of the picture element after `frames` packages.
    bool truncated = false;
    std::array<std::uint8_t, 32> umid{};           // material package UID; zero = a fixed default
    std::vector<MxfColourItem> colourItems;        // empty = one 4096-byte ARRI header item
    // RDD 18 items of every frame: the lens unit set's (empty = one iris item), and those
    // of a camera unit set written beside it (empty = none). An item with a label is
    // entered in the primer with its tag.
    std::vector<MxfColourItem> lensItems;
    std::vector<MxfColourItem> cameraItems;
    // The 256-byte dynamic block of each frame; empty function = a pattern from the frame number.
    std::function<std::vector<std::uint8_t>(std::uint32_t)> dynamicMetadata;
    // Fills a frame's picture bytes; empty = a pattern from the frame number.
    std::function<void(std::uint32_t, std::uint8_t*, std::size_t)> picture;
    // Audio samples per frame (of 48 kHz) by frame; empty = the camera cadence of the edit rate.
    std::function<std::uint32_t(std::uint32_t)> samplesPerFrame;
};

// Where things were written, for tests to compare against.
struct MxfClipLayout {
    std::uint64_t headerPartition = 0;   // offset of the header partition pack's key
    std::uint32_t kag = 512;
    std::uint64_t headerByteCount = 0;
    std::uint64_t bodyPartition = 0;
    std::uint64_t indexByteCount = 0;
    std::uint64_t firstContentPackage = 0;
    std::uint64_t editUnitByteCount = 0;
    std::uint32_t pictureDelta = 0;
    std::vector<std::uint32_t> audioDelta;  // per channel: the element's key within the package
    std::uint32_t pictureDataOffset = 0;    // from the picture key to the first picture byte
    std::uint64_t footerPartition = 0;      // 0 when there is none
    std::uint64_t fileSize = 0;
    std::vector<std::uint32_t> samples;     // audio samples of each written frame
    std::uint64_t pictureBytes = 0;         // width*height*3/2

    std::uint64_t contentPackage(std::uint64_t frame) const { return firstContentPackage + frame * editUnitByteCount; }
    std::uint64_t pictureKey(std::uint64_t frame) const { return contentPackage(frame) + pictureDelta; }
    std::uint64_t pictureData(std::uint64_t frame) const { return pictureKey(frame) + pictureDataOffset; }
    std::uint64_t audioKey(std::uint64_t frame, unsigned channel) const {
        return contentPackage(frame) + audioDelta.at(channel);
    }
};

// Labels the writer uses that tests and other writers need too.
namespace mxflabels {
extern const MxfLabel arriHeaderItem;     // ARRIRAW binary metadata (the 4096-byte header)
extern const MxfLabel arriLut3d;          // ARRI look 3D LUT data; last byte = LUT index
extern const MxfLabel arriVideoParamsV2;
extern const MxfLabel arriLutDesignData;
extern const MxfLabel arriLookInformation;
}  // namespace mxflabels

// A clip in memory behind the MXF reader's read callback, counting the calls; reads
// at or past `failFrom` fail with EIO.
struct MxfMemorySource {
    std::vector<std::uint8_t> bytes;
    std::uint64_t failFrom = UINT64_MAX;
    std::uint64_t reads = 0;
    static std::int64_t read(void* dst, std::uint64_t offset, std::uint64_t size, void* user);
};

// The whole clip in memory.
std::vector<std::uint8_t> writeMxfClip(const MxfClipRecipe& recipe, MxfClipLayout* layout = nullptr);

// Writes the clip to `path` and returns its layout.
MxfClipLayout writeMxfClipFile(const MxfClipRecipe& recipe, const std::filesystem::path& path);

// The 48 kHz samples per frame the cameras write for an edit rate (0 for unknown rates).
std::uint32_t mxfCameraSamples(std::uint32_t editRateNum, std::uint32_t editRateDen, std::uint32_t frame);

}  // namespace rawbench::testing
