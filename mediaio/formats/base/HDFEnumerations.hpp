#pragma once
// The numbers that describe format utilities and the items they recognise. Node types
// and playback levels share one set of bits and are passed as unsigned 64-bit masks
// (a plain video file is 0x9, a card clip's essence 0x89), so these stay unscoped
// enumerations whose values combine freely.

#include <cstdint>

namespace mediorb {

// The role an item plays in a recording, and what of it a utility can play.
enum HDFNodeType : std::uint64_t {
    HDFNodeTypeVideo = 0x1,
    HDFNodeTypeAudio = 0x2,
    HDFNodeTypeImage = 0x4,
    HDFNodeTypeVideoEssence = 0x8,
    HDFNodeTypeSubVideo = 0x10,
    HDFNodeTypeCardClip = 0x80,
    HDFNodeTypeProxy = 0x100,
    HDFNodeTypeRedClip = 0x200,
    HDFNodeTypeIcon = 0x400,
    HDFNodeTypeCardAudio = 0x800,
    HDFNodeTypeClipMetadata = 0x1000,
    HDFNodeTypeSequenceFolder = 0x10000,
};

// The engine that plays a format natively (1 and 3 are not used).
enum HDFPlaybackEngine : std::uint64_t {
    HDFPlaybackEngineNone = 0,
    HDFPlaybackEngineFFmpeg = 2,
    HDFPlaybackEngineQuickTime = 4,
    HDFPlaybackEngineAVFoundation = 5,
};

// Camera or format makers (bits; 0 is unspecified).
enum HDFManufacturer : std::uint64_t {
    HDFManufacturerARRI = 1,
    HDFManufacturerBlackmagic = 2,
    HDFManufacturerCanon = 4,
    HDFManufacturerGoPro = 8,
    HDFManufacturerJVC = 16,
    HDFManufacturerPanasonic = 32,
    HDFManufacturerRED = 64,
    HDFManufacturerSony = 128,
    HDFManufacturerAdobe = 256,
    HDFManufacturerDJI = 512,
    HDFManufacturerCodex = 1024,
};

// Container or card-structure kinds (bits; 0 is unspecified). XDCAM-HD cards are
// XDCAM plus MXF.
enum HDFMediaFileFormat : std::uint64_t {
    HDFMediaFileFormatFile = 1,
    HDFMediaFileFormatAVCHD = 4,
    HDFMediaFileFormatMXF = 8,
    HDFMediaFileFormatXDCAM = 16,
    HDFMediaFileFormatImageSequence = 32,
};

}  // namespace mediorb
