/*
 * Names string literals as inline constexpr pointers, so sources that include the header share one
 * definition and link without a source file for it. Within the image-sequence code,
 * kAVPImageVolumeObjectKey ties two steps together: the services' pipeline stores the playback
 * volume in the reader options under it, and the video track reader takes it out again when it is
 * configured. The metadata constants hold readable text that differs from their names, so a lookup
 * must use the constant's value.
 */
#pragma once
// The exported strings of the playback engine: the end-of-playback notification, the
// option key of an image volume, and the metadata keys a host application hands to the
// player window.

namespace mediorb {

inline constexpr const char* kAVPPlaybackReachedTheEndMessage = "kAVPPlaybackReachedTheEndMessage";
// Whoever stores the volume and whoever reads it must agree on this key and on the object type:
// the track reader asks for an AVPImageVolume and skips its own setup when it gets none.
inline constexpr const char* kAVPImageVolumeObjectKey = "imageVolumeKey";
inline constexpr const char* kAVPMetadataValueUnknown = "Unknown";
inline constexpr const char* kAVPMediaMetadataFileURL = "Media File";
inline constexpr const char* kAVPMediaMetadataSize = "Size";
inline constexpr const char* kAVPMediaMetadataCreationDate = "Creation Date";
inline constexpr const char* kAVPMediaMetadataModificationDate = "Date Last Modified";
inline constexpr const char* kAVPMediaMetadataDuration = "Duration";
inline constexpr const char* kAVPMediaMetadataDimensions = "Dimensions";
inline constexpr const char* kAVPMediaMetadataFrameRate = "Frame Rate";
inline constexpr const char* kAVPPlaybackFrameRate = "Playback Frame Rate";
inline constexpr const char* kAVPMediaMetadataTextualStartTimecode = "Start Timecode";
inline constexpr const char* kAVPMediaMetadataEncodedStartTimecode = "Encoded Start Timecode";
inline constexpr const char* kAVPUserDefinedTextualStartTimecode = "User-Defined Start Timecode";
inline constexpr const char* kAVPUserDefinedBCDStartTimecode = "Encoded User-Defined Start Timecode";
inline constexpr const char* kAVPTotalAudioChannels = "Total Audio Channels";
inline constexpr const char* kAVPMediaMetadataDropFrame = "Drop Frame";
inline constexpr const char* kAVPMediaMetadataManufacturer = "Manufacturer";
inline constexpr const char* kAVPMediaMetadataMediaFormat = "Media Format";
inline constexpr const char* kAVPMediaMetadataAdditionalMetadata = "Additional Metadata";
inline constexpr const char* kAVPMediaMetadataVideoBitRate = "Video Bit Rate";
inline constexpr const char* kAVPMediaMetadataTotalFrames = "Total Frames";
inline constexpr const char* kAVPMediaDecoderUtility = "Decoder Utility";
inline constexpr const char* kAVPMediaFormatUtility = "Format Utility";
inline constexpr const char* kAVPExternalAudioFileDictionaries = "externalAudioDictionaries";

}  // namespace mediorb
