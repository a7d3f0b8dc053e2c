/*
 * Names the entries of a media metadata dictionary, so that the code filling one and the code
 * reading it meet on the same text. There is no logic here, and no constant fixes the type stored
 * under its key. Changing a text still compiles, but a lookup in a dictionary archived earlier
 * then misses. The unknown marker is a value among keys and is itself text, so a reader that
 * expects a number must test for the marker before converting.
 */
#pragma once
// Keys of media metadata dictionaries and the marker of an entry that is not known.
// Dictionaries holding these keys travel between processes inside keyed archives, so
// each value is the constant's own name: distinct, readable in an archive, and the same
// in every program of the suite.

namespace outside::Crossconst {

// Stored in place of a value that could not be found out.
inline constexpr const char* kHDFMetadataValueUnknown = "kHDFMetadataValueUnknown";

// File, size and dates, format and maker, picture, time, audio, camera and location.
inline constexpr const char* kHDFMediaMetadataAdditionalMetadata = "kHDFMediaMetadataAdditionalMetadata";
inline constexpr const char* kHDFMediaMetadataAltitude = "kHDFMediaMetadataAltitude";
// This key and the two VideoColorSpace keys further down are separate entries. Filling one leaves
// the others absent, so a reader that wants a fallback has to look each of them up.
inline constexpr const char* kHDFMediaMetadataAppleVideoColorSpaceDefinition = "kHDFMediaMetadataAppleVideoColorSpaceDefinition";
inline constexpr const char* kHDFMediaMetadataAudioBitDepth = "kHDFMediaMetadataAudioBitDepth";
inline constexpr const char* kHDFMediaMetadataAudioBitRate = "kHDFMediaMetadataAudioBitRate";
inline constexpr const char* kHDFMediaMetadataAudioDuration = "kHDFMediaMetadataAudioDuration";
inline constexpr const char* kHDFMediaMetadataAudioFormatName = "kHDFMediaMetadataAudioFormatName";
inline constexpr const char* kHDFMediaMetadataAudioInfoDictionary = "kHDFMediaMetadataAudioInfoDictionary";
inline constexpr const char* kHDFMediaMetadataAudioSampleRate = "kHDFMediaMetadataAudioSampleRate";
inline constexpr const char* kHDFMediaMetadataCameraFirmwareVersion = "kHDFMediaMetadataCameraFirmwareVersion";
inline constexpr const char* kHDFMediaMetadataCameraLensAnamorphicValue = "kHDFMediaMetadataCameraLensAnamorphicValue";
inline constexpr const char* kHDFMediaMetadataCameraLensModel = "kHDFMediaMetadataCameraLensModel";
inline constexpr const char* kHDFMediaMetadataCameraModel = "kHDFMediaMetadataCameraModel";
inline constexpr const char* kHDFMediaMetadataCameraSensor = "kHDFMediaMetadataCameraSensor";
inline constexpr const char* kHDFMediaMetadataCameraSerialNumber = "kHDFMediaMetadataCameraSerialNumber";
inline constexpr const char* kHDFMediaMetadataCameraShutterAngle = "kHDFMediaMetadataCameraShutterAngle";
// Shutter angle and speed convert into each other only with a frame rate: the speed is the angle
// divided by 360 and by the rate. 180 degrees gives 1/48 second at 24 frames a second but 1/96 at
// 48, so correcting a rate can make one of the pair stale.
inline constexpr const char* kHDFMediaMetadataCameraShutterSpeed = "kHDFMediaMetadataCameraShutterSpeed";
inline constexpr const char* kHDFMediaMetadataCreationDate = "kHDFMediaMetadataCreationDate";
inline constexpr const char* kHDFMediaMetadataDimensions = "kHDFMediaMetadataDimensions";
inline constexpr const char* kHDFMediaMetadataDirector = "kHDFMediaMetadataDirector";
// Drop-frame counting skips labels, not frames: 00 and 01 are left out at the start of each minute
// except every tenth. In 30-frame counting 00:00:59;29 is followed by 00:01:00;02, so a timecode
// text cannot be turned into a frame number without knowing which counting applies.
inline constexpr const char* kHDFMediaMetadataDropFrame = "kHDFMediaMetadataDropFrame";
inline constexpr const char* kHDFMediaMetadataDuration = "kHDFMediaMetadataDuration";
inline constexpr const char* kHDFMediaMetadataEncodedStartTimecode = "kHDFMediaMetadataEncodedStartTimecode";
inline constexpr const char* kHDFMediaMetadataExternalAudioInfoDictionary = "kHDFMediaMetadataExternalAudioInfoDictionary";
inline constexpr const char* kHDFMediaMetadataExternalAudioURLs = "kHDFMediaMetadataExternalAudioURLs";
inline constexpr const char* kHDFMediaMetadataFilePath = "kHDFMediaMetadataFilePath";
// A URL and a path are not interchangeable text: a space in a path is written %20 in a URL.
// Convert between the two instead of copying one entry into the other.
inline constexpr const char* kHDFMediaMetadataFileURL = "kHDFMediaMetadataFileURL";
inline constexpr const char* kHDFMediaMetadataFloatingPointFrameRate = "kHDFMediaMetadataFloatingPointFrameRate";
inline constexpr const char* kHDFMediaMetadataFocalLengthValue = "kHDFMediaMetadataFocalLengthValue";
inline constexpr const char* kHDFMediaMetadataFocalPositioningValue = "kHDFMediaMetadataFocalPositioningValue";
// Three keys carry a frame rate: this one, the floating-point one and the pretty one. Keep them
// apart, because a rounded rate drifts: 30000/1001 is about 29.97003, so calculating with 29.97 is
// off by roughly a tenth of a frame after an hour.
inline constexpr const char* kHDFMediaMetadataFrameRate = "kHDFMediaMetadataFrameRate";
inline constexpr const char* kHDFMediaMetadataISOValue = "kHDFMediaMetadataISOValue";
inline constexpr const char* kHDFMediaMetadataKelvinTempValue = "kHDFMediaMetadataKelvinTempValue";
// Zero is a real latitude (the equator), so a position that could not be read must be left out or
// marked unknown, not stored as 0. The same holds for longitude and altitude.
inline constexpr const char* kHDFMediaMetadataLatitude = "kHDFMediaMetadataLatitude";
inline constexpr const char* kHDFMediaMetadataLocation = "kHDFMediaMetadataLocation";
inline constexpr const char* kHDFMediaMetadataLongitude = "kHDFMediaMetadataLongitude";
inline constexpr const char* kHDFMediaMetadataManufacturer = "kHDFMediaMetadataManufacturer";
inline constexpr const char* kHDFMediaMetadataMediaFormat = "kHDFMediaMetadataMediaFormat";
inline constexpr const char* kHDFMediaMetadataModificationDate = "kHDFMediaMetadataModificationDate";
inline constexpr const char* kHDFMediaMetadataNumberOfAudioChannels = "kHDFMediaMetadataNumberOfAudioChannels";
inline constexpr const char* kHDFMediaMetadataNumberOfLostFrames = "kHDFMediaMetadataNumberOfLostFrames";
inline constexpr const char* kHDFMediaMetadataPixelBitDepth = "kHDFMediaMetadataPixelBitDepth";
inline constexpr const char* kHDFMediaMetadataPrettyFrameRate = "kHDFMediaMetadataPrettyFrameRate";
inline constexpr const char* kHDFMediaMetadataProduction = "kHDFMediaMetadataProduction";
inline constexpr const char* kHDFMediaMetadataProductionCompany = "kHDFMediaMetadataProductionCompany";
inline constexpr const char* kHDFMediaMetadataProductionNotes = "kHDFMediaMetadataProductionNotes";
inline constexpr const char* kHDFMediaMetadataRawFrameDimensions = "kHDFMediaMetadataRawFrameDimensions";
inline constexpr const char* kHDFMediaMetadataReel = "kHDFMediaMetadataReel";
inline constexpr const char* kHDFMediaMetadataScene = "kHDFMediaMetadataScene";
inline constexpr const char* kHDFMediaMetadataSize = "kHDFMediaMetadataSize";
// The start keys (this number, the encoded timecode and the textual one) are independent entries,
// so code that changes the start has to update each one present. The number alone does not settle
// the text: frame 1800 in 30-frame counting reads 00:01:00:00 without drop-frame and 00:01:00;02
// with it.
inline constexpr const char* kHDFMediaMetadataStartTCFrameNumber = "kHDFMediaMetadataStartTCFrameNumber";
inline constexpr const char* kHDFMediaMetadataTake = "kHDFMediaMetadataTake";
inline constexpr const char* kHDFMediaMetadataTextualStartTimecode = "kHDFMediaMetadataTextualStartTimecode";
inline constexpr const char* kHDFMediaMetadataTintValue = "kHDFMediaMetadataTintValue";
inline constexpr const char* kHDFMediaMetadataTotalFrames = "kHDFMediaMetadataTotalFrames";
inline constexpr const char* kHDFMediaMetadataVFXRoll = "kHDFMediaMetadataVFXRoll";
inline constexpr const char* kHDFMediaMetadataVFXTilt = "kHDFMediaMetadataVFXTilt";
inline constexpr const char* kHDFMediaMetadataVideoBitRate = "kHDFMediaMetadataVideoBitRate";
inline constexpr const char* kHDFMediaMetadataVideoCodecId = "kHDFMediaMetadataVideoCodecId";
inline constexpr const char* kHDFMediaMetadataVideoColorSpaceDefinition = "kHDFMediaMetadataVideoColorSpaceDefinition";
inline constexpr const char* kHDFMediaMetadataVideoColorSpaceName = "kHDFMediaMetadataVideoColorSpaceName";
inline constexpr const char* kHDFMediaMetadataVideoFormatName = "kHDFMediaMetadataVideoFormatName";
inline constexpr const char* kHDFMediaMetadataVideoPixelFormat = "kHDFMediaMetadataVideoPixelFormat";

// Camera values that some readers report beside the metadata keys above (the
// spellings are those the readers have always written).
inline constexpr const char* kHDFApetureFNumberValue = "kHDFApetureFNumberValue";
// The spelling "Apeture" is part of the stored text as well as of the constant's name, so
// respelling the text would lose entries already written. F and T numbers are different measures:
// a lens at f/2 that passes 80% of the light has a T number of about 2.24, so one cannot stand in
// for the other.
inline constexpr const char* kHDFApetureTNumberValue = "kHDFApetureTNumberValue";
// Code that picks out metadata entries by the prefix kHDFMediaMetadata misses this key and the
// others from here down.
inline constexpr const char* kHDFMediaGainValue = "kHDFMediaGainValue";
inline constexpr const char* kHDFMediaSharpnessValue = "kHDFMediaSharpnessValue";
inline constexpr const char* kHDFMediaUUID = "kHDFMediaUUID";
inline constexpr const char* kHDFMediaWhitepointValue = "kHDFMediaWhitepointValue";
inline constexpr const char* kHDFPeripheralIlluminationEnabled = "kHDFPeripheralIlluminationEnabled";
inline constexpr const char* kHDFWidthToHeightAspectRatioValue = "kHDFWidthToHeightAspectRatioValue";

// The paths of the sidecar files found beside a media file (a list of text).
inline constexpr const char* kHDFMediaSidecarFiles = "kHDFMediaSidecarFiles";

// Where a file was made and how it is stored: maker, file container and card recording
// format. The values under these keys are those of MakerValues.hpp.
inline constexpr const char* kHDFMediaConstantQuillonCorporation = "kHDFMediaConstantQuillonCorporation";
// MediaFormatConstants can supply this value from a file extension: ".MP4" is reduced to "mp4" and
// gives QLBMediaFileContainerMP4 first, then QuickTime. An extension without a row gives
// std::nullopt, so test the optional before storing its content.
inline constexpr const char* kHDFMediaConstantQuillonFileContainer = "kHDFMediaConstantQuillonFileContainer";
inline constexpr const char* kHDFMediaConstantQuillonRecordingFormat = "kHDFMediaConstantQuillonRecordingFormat";

}  // namespace outside::Crossconst
