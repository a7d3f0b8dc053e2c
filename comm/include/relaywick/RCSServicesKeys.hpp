/*
 * Gives code that fills a dictionary and code that reads it one spelling for each key, along with
 * the numbers and domains of connection errors. The text constants are grouped by the dictionary
 * they index, and a text may occur in more than one group. They are plain character pointers, so
 * they have to be compared by content, for instance as std::string, because == would compare
 * addresses. kRCSColorCorrectionFileURL is a null pointer and has to be tested before it is made
 * into a std::string or used as a key.
 */
#pragma once
// The exported vocabulary of the transcoder services: error codes, the keys of
// request, grouping, device and analysis dictionaries, and the transcode
// option keys whose values the comm server defines.

#include <cstdint>

namespace relaywick {

// The codes have the 64-bit type that RCSServicesProvider::errorForCode takes, so they pass to it
// without a conversion. Their values are compiled into whatever includes this header, so changing
// a number parts a rebuilt program from one built earlier.
inline constexpr std::int64_t kRCSConnectionErrorCouldNotConnectToCommServer = -5000;
inline constexpr std::int64_t kRCSConnectionErrorTwoWayCommDidNotOccur = -5050;
inline constexpr std::int64_t kRCSConnectionErrorDuplicateCallSignError = -5075;

// The general error domain of errorForCode.
inline constexpr const char* kRCSGeneralErrorDomain = "NSCocoaErrorDomain";
// A domain is matched by its exact text, and this one includes spaces and capitals.
inline constexpr const char* kRCSFatalConnectionErrorDomain = "Fatal Connection Error";

// Transcode request dictionary.
inline constexpr const char* kRCSLocalMediaURLKey = "mediaURL";
// Name and text differ here, so the constant has to be used rather than a text derived from its
// name.
inline constexpr const char* kRCSLocalAddAudioURLsKey = "additionalAudioFileURLs";
inline constexpr const char* kRCSLocalStartSecKey = "startSecond";
inline constexpr const char* kRCSLocalDurationSecKey = "duration";
inline constexpr const char* kRCSRedRocketDeviceId = "redRocketDeviceId";

// Grouping dictionary.
inline constexpr const char* kRCSMediaFilePathKey = "mediaFilePathKey";
inline constexpr const char* kRCSAdditionaAudioFilePathsKey = "additionalAudioFilePathsKey";
inline constexpr const char* kRCSInSecondKey = "inSecondKey";
// The grouping dictionary says "durationKey" where the request dictionary says "duration", and
// "inSecondKey" where that one says "startSecond". Looking one up with the other's constant finds
// nothing and reports no error.
inline constexpr const char* kRCSDurationInSecondsKey = "durationKey";

// Analysis results.
inline constexpr const char* kRCSMetadataDictionaryKey = "metadataDictionaryKey";
// Has the same text as kRCSLocalMediaURLKey, so both constants reach the same entry if request and
// analysis data are ever merged into one dictionary.
inline constexpr const char* kRCSFileAnalysisURLKey = "mediaURL";
inline constexpr const char* kRCSFileAnalysisMetadataKey = "metadata";

// RED Rocket device dictionary.
inline constexpr const char* kRCSDeviceNumberKey = "deviceNumber";
inline constexpr const char* kRCSDeviceDescriptionKey = "description";
// The three device entries correspond to the first three parameters of
// RCSServicesProvider::RedRocketBlock: number, description and validity.
inline constexpr const char* kRCSDeviceIsValidKey = "isValid";

inline constexpr const char* kRCSFileTypeOption = "fileType";
inline constexpr const char* kRCSTranscodeDictionaryKey = "transcodeDictionaryKey";
// Exported without a text.
inline constexpr const char* kRCSColorCorrectionFileURL = nullptr;

// Transcode option keys: each holds its own name.
inline constexpr const char* kRCSInputFileURL = "kRCSInputFileURL";
// For these keys the text is what ends up in a dictionary, not the identifier. Renaming a constant
// is harmless to the data as long as its text stays as it is.
inline constexpr const char* kRCSAdditionalInputAudioFileURLs = "kRCSAdditionalInputAudioFileURLs";
inline constexpr const char* kRCSTranscodedFileDirectoryURL = "kRCSTranscodedFileDirectoryURL";
inline constexpr const char* kRCSTranscodedFileName = "kRCSTranscodedFileName";
inline constexpr const char* kRCSTranscodedFileExtension = "kRCSTranscodedFileExtension";
inline constexpr const char* kRCSRemoveExistingTranscodeFile = "kRCSRemoveExistingTranscodeFile";
// A third spelling of a start and a duration, beside "startSecond" and "duration" of a request and
// "inSecondKey" and "durationKey" of a grouping. An entry has to be copied under the new key when
// it moves from one vocabulary to another.
inline constexpr const char* kRCSTranscodeInSecond = "kRCSTranscodeInSecond";
inline constexpr const char* kRCSTranscodeDuration = "kRCSTranscodeDuration";
inline constexpr const char* kRCSOmitVideo = "kRCSOmitVideo";
inline constexpr const char* kRCSOmitAudio = "kRCSOmitAudio";
inline constexpr const char* kRCSUseGPU = "kRCSUseGPU";
inline constexpr const char* kRCSVideoCodec = "kRCSVideoCodec";
inline constexpr const char* kRCSVideoFrameRateTimeValue = "kRCSVideoFrameRateTimeValue";
inline constexpr const char* kRCSVideoFrameRateTimeScale = "kRCSVideoFrameRateTimeScale";
inline constexpr const char* kRCSVideoDataRate = "kRCSVideoDataRate";
inline constexpr const char* kRCSVideoProfile = "kRCSVideoProfile";
inline constexpr const char* kRCSExactVideoDimensions = "kRCSExactVideoDimensions";
inline constexpr const char* kRCSScaledVideoDimensions = "kRCSScaledVideoDimensions";
inline constexpr const char* kRCSAspectRatioPreservationParadigm = "kRCSAspectRatioPreservationParadigm";
inline constexpr const char* kRCSVideoCropAnchor = "kRCSVideoCropAnchor";
inline constexpr const char* kRCSLPCMAudioBitDepth = "kRCSLPCMAudioBitDepth";
inline constexpr const char* kRCSAudioCodec = "kRCSAudioCodec";
// The text follows the identifier letter for letter, "LayouTag" included. A dictionary filled
// under any other spelling has no entry for this key.
inline constexpr const char* kRCSAudioChannelLayouTag = "kRCSAudioChannelLayouTag";
inline constexpr const char* kRCSAudioChannels = "kRCSAudioChannels";
inline constexpr const char* kRCSAudioSampleRate = "kRCSAudioSampleRate";
inline constexpr const char* kRCSAudioTracksToExclude = "kRCSAudioTracksToExclude";
inline constexpr const char* kRCSUseMetadataTimecode = "kRCSUseMetadataTimecode";
inline constexpr const char* kRCSExplicitTimecode = "kRCSExplicitTimecode";
inline constexpr const char* kRCSInsertQuickTimeTimecodeTrack = "kRCSInsertQuickTimeTimecodeTrack";
inline constexpr const char* kRCSOverlayTimecodeBurn = "kRCSOverlayTimecodeBurn";
inline constexpr const char* kRCSTimecodeBurnFontColor = "kRCSTimecodeBurnFontColor";
inline constexpr const char* kRCSTimecodeBurnFontSize = "kRCSTimecodeBurnFontSize";
inline constexpr const char* kRCSTimecodeBurnBackgroundBoxColor = "kRCSTimecodeBurnBackgroundBoxColor";
inline constexpr const char* kRCSTimecodeBurnAnchor = "kRCSTimecodeBurnAnchor";
inline constexpr const char* kRCSTextBurnMessage = "kRCSTextBurnMessage";
inline constexpr const char* kRCSTextBurnFontColor = "kRCSTextBurnFontColor";
inline constexpr const char* kRCSTextBurnFontSize = "kRCSTextBurnFontSize";
inline constexpr const char* kRCSTextBurnBackgroundBoxColor = "kRCSTextBurnBackgroundBoxColor";
inline constexpr const char* kRCSTextBurnAnchor = "kRCSTextBurnAnchor";
inline constexpr const char* kRCSWatermarkURL = "kRCSWatermarkURL";
inline constexpr const char* kRCSWatermarkScale = "kRCSWatermarkScale";
inline constexpr const char* kRCSWatermarkAnchor = "kRCSWatermarkAnchor";
inline constexpr const char* kRCSMergedOutput = "kRCSMergedOutput";
inline constexpr const char* kRCSTranscodeTaskDictionaries = "kRCSTranscodeTaskDictionaries";

}  // namespace relaywick
