/*
 * Supplies the text stored in media metadata for who made a camera or format, what container a
 * file uses and how a card was recorded. MediaFormatConstants copies the maker and container texts
 * into std::string: one of its methods pairs makers with display names, the other maps a file
 * extension to containers. A maker or container added here reaches neither until the matching
 * table there gets a row. Compare a stored value by its characters, through std::string or
 * std::string_view, since == on two const char* compares addresses.
 */
#pragma once
// Values stored under the maker, file-container and recording-format keys
// (kHDFMediaConstantQuillonCorporation, ...FileContainer, ...RecordingFormat).
// Each value is its own name.

namespace outside::Crossconst {

// Camera and format makers.
inline constexpr const char* QLBMediaCorporationAdobe = "QLBMediaCorporationAdobe";
inline constexpr const char* QLBMediaCorporationApple = "QLBMediaCorporationApple";
inline constexpr const char* QLBMediaCorporationArri = "QLBMediaCorporationArri";
// The stored text and the name shown to people differ: the maker enumeration passes this value
// together with "Blackmagic Design", so a menu title cannot be stored in its place.
inline constexpr const char* QLBMediaCorporationBlackMagic = "QLBMediaCorporationBlackMagic";
inline constexpr const char* QLBMediaCorporationCanon = "QLBMediaCorporationCanon";
inline constexpr const char* QLBMediaCorporationCodex = "QLBMediaCorporationCodex";
inline constexpr const char* QLBMediaCorporationGoPro = "QLBMediaCorporationGoPro";
inline constexpr const char* QLBMediaCorporationJVC = "QLBMediaCorporationJVC";
inline constexpr const char* QLBMediaCorporationPanasonic = "QLBMediaCorporationPanasonic";
inline constexpr const char* QLBMediaCorporationRED = "QLBMediaCorporationRED";
inline constexpr const char* QLBMediaCorporationSony = "QLBMediaCorporationSony";

// File containers.
inline constexpr const char* QLBMediaFileContainerAVI = "QLBMediaFileContainerAVI";
inline constexpr const char* QLBMediaFileContainerBRAW = "QLBMediaFileContainerBRAW";
inline constexpr const char* QLBMediaFileContainerImageSequence = "QLBMediaFileContainerImageSequence";
inline constexpr const char* QLBMediaFileContainerMP4 = "QLBMediaFileContainerMP4";
inline constexpr const char* QLBMediaFileContainerMXF = "QLBMediaFileContainerMXF";
inline constexpr const char* QLBMediaFileContainerR3D = "QLBMediaFileContainerR3D";
// QuickTime movies are the commonest camera files; the extension table names them too.
inline constexpr const char* QLBMediaFileContainerQuickTime = "QLBMediaFileContainerQuickTime";

// Card recording formats.
inline constexpr const char* QLBMediaRecordingFormatAVCHD = "QLBMediaRecordingFormatAVCHD";
// Recording formats have no row in the extension table: "dng" yields the image-sequence container,
// not this value.
inline constexpr const char* QLBMediaRecordingFormatCinemaDNG = "QLBMediaRecordingFormatCinemaDNG";
inline constexpr const char* QLBMediaRecordingFormatP2 = "QLBMediaRecordingFormatP2";
inline constexpr const char* QLBMediaRecordingFormatRawVolume = "QLBMediaRecordingFormatRawVolume";
inline constexpr const char* QLBMediaRecordingFormatXDCAM = "QLBMediaRecordingFormatXDCAM";

}  // namespace outside::Crossconst
