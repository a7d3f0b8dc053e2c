/*
 * Defines the vocabulary of the option dictionaries: the keys first, then texts that serve as
 * values under some keys, then one numeric limit. The side that builds a dictionary and the side
 * that reads it share only these texts, so both must be built with the same ones. Keys and text
 * values have the same C++ type, and the compiler cannot tell when one is used in place of the
 * other.
 */
#pragma once
// Keys of the option dictionaries that readers, decoders, writers, converters and players
// take, and the marker values stored under some of them. They travel inside archived
// tasks between processes, so each value is the constant's own name: distinct, readable
// in an archive and the same in every program of the suite.

namespace outside::Crossconst {

// Keys.
inline constexpr const char* kAVMAudioFormatKey = "kAVMAudioFormatKey";
// The ending "Key" is not a dependable test for a key: this one ends in "List", and others below
// end in "Interval" or "Directory". The text values in the second group do all end in "Value", and
// no key does.
inline constexpr const char* kAVMAudioSampleRatesList = "kAVMAudioSampleRatesList";
inline constexpr const char* kAVMAverageBitRateKey = "kAVMAverageBitRateKey";
inline constexpr const char* kAVMBufferSupplyParadigmKey = "kAVMBufferSupplyParadigmKey";
inline constexpr const char* kAVMCenterPointKey = "kAVMCenterPointKey";
inline constexpr const char* kAVMColorTransformerKey = "kAVMColorTransformerKey";
inline constexpr const char* kAVMColorTransformerMonikerKey = "kAVMColorTransformerMonikerKey";
inline constexpr const char* kAVMConfigureForVideoPlaybackKey = "kAVMConfigureForVideoPlaybackKey";
inline constexpr const char* kAVMDesiredOutputAVMPixelFormatKey = "kAVMDesiredOutputAVMPixelFormatKey";
inline constexpr const char* kAVMDesiredOutputBitDepthKey = "kAVMDesiredOutputBitDepthKey";
inline constexpr const char* kAVMEncoderGammaLevelKey = "kAVMEncoderGammaLevelKey";
// The "Key" in this name belongs to "KeyFrame", the encoder's term for a frame that can be decoded
// without its neighbours.
inline constexpr const char* kAVMEncoderKeyFrameInterval = "kAVMEncoderKeyFrameInterval";
inline constexpr const char* kAVMEncoderProfileKey = "kAVMEncoderProfileKey";
inline constexpr const char* kAVMForceExternalAudioFilesKey = "kAVMForceExternalAudioFilesKey";
inline constexpr const char* kAVMFormatTypeKey = "kAVMFormatTypeKey";
inline constexpr const char* kAVMFramesArePreEncoded = "kAVMFramesArePreEncoded";
inline constexpr const char* kAVMImageCropAnchorKey = "kAVMImageCropAnchorKey";
inline constexpr const char* kAVMImageResizeTypeKey = "kAVMImageResizeTypeKey";
inline constexpr const char* kAVMInPercentagePointKey = "kAVMInPercentagePointKey";
inline constexpr const char* kAVMInputEssenceKey = "kAVMInputEssenceKey";
inline constexpr const char* kAVMLoopPlaybackKey = "kAVMLoopPlaybackKey";
inline constexpr const char* kAVMMaintainComponentTimecodesKey = "kAVMMaintainComponentTimecodesKey";
inline constexpr const char* kAVMNumericFrameRateKey = "kAVMNumericFrameRateKey";
inline constexpr const char* kAVMNumericPlaybackFrameRateKey = "kAVMNumericPlaybackFrameRateKey";
// Recorded and playback rates have separate keys because they may differ: 10 seconds recorded at
// 48 frames a second are 480 frames, which last 20 seconds when played at 24. Using one rate for
// both would lose that slow motion.
inline constexpr const char* kAVMNumericRecordedFrameRateKey = "kAVMNumericRecordedFrameRateKey";
inline constexpr const char* kAVMOmitAudioKey = "kAVMOmitAudioKey";
inline constexpr const char* kAVMOmitLPCMAudioBitDepthsKey = "kAVMOmitLPCMAudioBitDepthsKey";
inline constexpr const char* kAVMOrdered16BitInputFormatList = "kAVMOrdered16BitInputFormatList";
// The 8-bit and 16-bit lists are separate entries, and by their names the sequence matters, so do
// not sort them or pass them through an unordered container.
inline constexpr const char* kAVMOrdered8BitInputFormatList = "kAVMOrdered8BitInputFormatList";
inline constexpr const char* kAVMOutPercentagePointKey = "kAVMOutPercentagePointKey";
inline constexpr const char* kAVMOutputEssenceKey = "kAVMOutputEssenceKey";
inline constexpr const char* kAVMPassThroughKey = "kAVMPassThroughKey";
inline constexpr const char* kAVMPlaybackDimensionsKey = "kAVMPlaybackDimensionsKey";
inline constexpr const char* kAVMPlaybackFilePathKey = "kAVMPlaybackFilePathKey";
inline constexpr const char* kAVMPlaybackSizingKey = "kAVMPlaybackSizingKey";
inline constexpr const char* kAVMPlaybackTimeRangeKey = "kAVMPlaybackTimeRangeKey";
inline constexpr const char* kAVMPlaybackTimeRangeOrderedDictionariesKey = "kAVMPlaybackTimeRangeOrderedDictionariesKey";
inline constexpr const char* kAVMPreferredExtensionKey = "kAVMPreferredExtensionKey";
inline constexpr const char* kAVMPrepareForInternetStreaming = "kAVMPrepareForInternetStreaming";
inline constexpr const char* kAVMRestrictedVideoBitRateKey = "kAVMRestrictedVideoBitRateKey";
inline constexpr const char* kAVMScaleFactorKey = "kAVMScaleFactorKey";
inline constexpr const char* kAVMShareOfProcessingResources = "kAVMShareOfProcessingResources";
// Options can be read in another process, where a relative path would resolve against that
// process's own working directory. An absolute path keeps its meaning on both sides.
inline constexpr const char* kAVMTempDirectory = "kAVMTempDirectory";
inline constexpr const char* kAVMTimeDisplayTypeKey = "kAVMTimeDisplayTypeKey";
inline constexpr const char* kAVMTimecodeEncodedStartTime = "kAVMTimecodeEncodedStartTime";
inline constexpr const char* kAVMTimecodeFrameRateKey = "kAVMTimecodeFrameRateKey";
inline constexpr const char* kAVMTotalNumberOfSecondsToBufferKey = "kAVMTotalNumberOfSecondsToBufferKey";
inline constexpr const char* kAVMUseGPUAccelerationKey = "kAVMUseGPUAccelerationKey";
inline constexpr const char* kAVMVideoFormatKey = "kAVMVideoFormatKey";
// Store a number here, not text, because it is compared with kAVMVideoQualityLevelMax: 0.75 lies
// below that limit and 1.0 reaches it. The value 1.0 is exact in both float and double, so an
// equality test against the limit works for either type.
inline constexpr const char* kAVMVideoQualityLevel = "kAVMVideoQualityLevel";

// Values stored under the keys above (sizing, dimension sources, channel ranges).
inline constexpr const char* kAVMAppliedTransformationValue = "kAVMAppliedTransformationValue";
// Passing one of these values as a key compiles, but the lookup then searches for an entry under
// that text and does not find the option meant.
inline constexpr const char* kAVMAudioChannelRangeValue = "kAVMAudioChannelRangeValue";
inline constexpr const char* kAVMDecodedVideoFrameDimensionsValue = "kAVMDecodedVideoFrameDimensionsValue";
inline constexpr const char* kAVMDesiredOutputDimensionsValue = "kAVMDesiredOutputDimensionsValue";
inline constexpr const char* kAVMFitToScreenSizingValue = "kAVMFitToScreenSizingValue";
inline constexpr const char* kAVMHalfSizingValue = "kAVMHalfSizingValue";
// Native, decoded and desired output dimensions are markers naming a source of the size; the texts
// carry no width or height themselves. The code that reads the option has to obtain the numbers
// elsewhere.
inline constexpr const char* kAVMNativeVideoDimensionsValue = "kAVMNativeVideoDimensionsValue";

// The highest quality level; compared as a number with the value under
// kAVMVideoQualityLevel.
inline constexpr double kAVMVideoQualityLevelMax = 1.0;

}  // namespace outside::Crossconst
