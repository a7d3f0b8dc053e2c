/*
 * Runs the scripted conversions and notes what the conversion services were asked for. Both
 * converter entry points log their call and end in convert, which does the reporting. The services
 * methods store some arguments, then answer from a field or a table; the temporary and output
 * directories are ignored. Handlers run on the calling thread, before the method returns.
 */
#include "mediorb/services/testing/FakeConversionServices.hpp"

namespace mediorb::services::testing {

void FakeAVCMediaAssetConverter2::asynchronuslyConvertMediaAssetWithCompletionHandler(
    CompletionHandler completionHandler) {
    calls.record("asynchronuslyConvertMediaAssetWithCompletionHandler");
    convert(std::move(completionHandler));
}

void FakeAVCMediaAssetConverter2::asynchronuslyConvertMediaAssetWithUniversalAudioFiles(
    const std::vector<std::string>& audioFilePaths, CompletionHandler completionHandler) {
    // The log gets the number of files as text; the paths themselves go into
    // `universalAudioFiles`.
    calls.record("asynchronuslyConvertMediaAssetWithUniversalAudioFiles",
                 std::to_string(audioFilePaths.size()));
    // Stored before convert, so the handler already sees the new list. The other entry point
    // leaves the field alone, and it may then still hold the files of an earlier conversion.
    universalAudioFiles = audioFilePaths;
    convert(std::move(completionHandler));
}

void FakeAVCMediaAssetConverter2::convert(CompletionHandler completionHandler) {
    for (float fraction : progress) {
        // Locked anew for each fraction, so a delegate released midway gets no further reports,
        // and one being called stays alive until its call returns.
        if (auto delegate = delegate_.lock()) {
            delegate->updateCompletionPercentageForConverter(*this, fraction);
        }
    }
    if (completionHandler) completionHandler(error);
}

std::shared_ptr<AVCMediaAssetConverter2>
FakeConversionServices::mediaAssetConverterForMultiMediaVolumeAtURL(
    const URL& source, const URL& outputFile,
    const std::shared_ptr<AVCMediaConversionOptions>& conversionOptions,
    const std::shared_ptr<HDFUtility>& volumeUtility,
    const std::optional<URLList>& additionalAudioFiles, const URL&) {
    calls.record("mediaAssetConverterForMultiMediaVolumeAtURL", source.string());
    lastOutputFile = outputFile;
    lastConversionOptions = conversionOptions;
    lastVolumeUtility = volumeUtility;
    lastAdditionalAudioFiles = additionalAudioFiles;
    return nextConverter2;
}

std::shared_ptr<AVCMediaAssetConverter>
FakeConversionServices::mediaAssetConverterForMultiMediaFileAtURL(const URL& file,
                                                                  const std::optional<URLList>&,
                                                                  const URL&) {
    calls.record("mediaAssetConverterForMultiMediaFileAtURL", file.string());
    return nextConverter;
}

std::optional<URLList> FakeConversionServices::extractedAudioURLsFromMultiMediaFileAtURL(
    const URL& file, const URL&, const std::vector<std::int64_t>& audioTrackNumbersToOmit) {
    // Stored before the lookup, so the list can be checked even when the file has no answer set.
    lastOmittedTracks = audioTrackNumbersToOmit;
    return recordAndAnswer(calls, "extractedAudioURLsFromMultiMediaFileAtURL", file,
                           extractedAudio);
}

std::optional<URLList> FakeConversionServices::
    demuxedAndExtractedAudioURLsFromSequentiallyMultiplexedAudioStreamsInMediaFile(
        const URL& file, std::uint64_t, const URL&,
        const std::vector<std::int64_t>& audioTrackNumbersToOmit) {
    lastOmittedTracks = audioTrackNumbersToOmit;
    return recordAndAnswer(
        calls, "demuxedAndExtractedAudioURLsFromSequentiallyMultiplexedAudioStreamsInMediaFile",
        file, demuxedAudio);
}

void FakeConversionServices::asynchronuslyExtractAndConvertToLPCMAudioChannelsInMediaFile(
    const std::string& filePath, const URL&, const std::optional<AVMOptions>&,
    LPCMCompletionHandler completionHandler) {
    calls.record("asynchronuslyExtractAndConvertToLPCMAudioChannelsInMediaFile", filePath);
    // The path is matched as an exact string, so another spelling of the same file is not found.
    // An unknown path gives an empty list and no error, which a caller can't tell apart from a
    // known path with no channel files.
    auto it = channelFiles.find(filePath);
    if (completionHandler) {
        completionHandler(it == channelFiles.end() ? std::vector<std::string>{} : it->second,
                          std::nullopt);
    }
}

}  // namespace mediorb::services::testing
