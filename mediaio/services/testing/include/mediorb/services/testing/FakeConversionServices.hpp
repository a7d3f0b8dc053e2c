/*
 * Lets a test play the conversion services without converting media. The services double hands out
 * the converters placed in `nextConverter2` and `nextConverter`, and keeps some arguments of the
 * latest request for inspection. The generation-2 converter runs its scripted conversion inside
 * the call, through one private routine behind both entry points. A delegate therefore has to be
 * set before a conversion starts, or it misses the progress.
 */
#pragma once
// Doubles of the conversion services and of the two asset converters.

#include "mediorb/services/ConversionServices.hpp"
#include "mediorb/services/testing/DoubleSupport.hpp"

namespace mediorb::services::testing {

// Converts on the calling thread: tells the delegate each of `progress`, then calls the
// handler once with `error`.
class FakeAVCMediaAssetConverter2 final : public AVCMediaAssetConverter2 {
public:
    bool decodesVideo = true;
    bool decodesAudio = true;
    URL workFolder;
    std::vector<float> progress{0.5f, 1.0f};
    // Handed to the completion handler as it stands, with empty meaning success. A set error
    // doesn't cut the progress short: the whole of `progress` is still reported first.
    std::optional<Error> error;
    std::vector<std::string> universalAudioFiles;  // as the last conversion was given them
    RecordedCalls calls;

    bool canDecodeVideo() const override { return decodesVideo; }
    bool canDecodeAudio() const override { return decodesAudio; }
    URL temporaryDirectory() const override { return workFolder; }
    void setDelegate(std::weak_ptr<AVCMediaConverterDelegate> delegate) override {
        delegate_ = std::move(delegate);
    }
    void asynchronuslyConvertMediaAssetWithCompletionHandler(
        CompletionHandler completionHandler) override;
    void asynchronuslyConvertMediaAssetWithUniversalAudioFiles(
        const std::vector<std::string>& audioFilePaths,
        CompletionHandler completionHandler) override;

private:
    void convert(CompletionHandler completionHandler);
    // Held weakly, so the converter doesn't keep its delegate alive. Once the last owner lets go,
    // progress reaches no one, but the completion handler is still called.
    std::weak_ptr<AVCMediaConverterDelegate> delegate_;
};

class FakeAVCMediaAssetConverter final : public AVCMediaAssetConverter {
public:
    bool handledNatively = false;
    bool avFoundationCanHandleNativley() const override { return handledNatively; }
};

class FakeConversionServices final : public ConversionServices {
public:
    // The factory answers null until a test sets this. Later requests get the same object again,
    // so they share its delegate, script and log.
    std::shared_ptr<AVCMediaAssetConverter2> nextConverter2;
    std::shared_ptr<AVCMediaAssetConverter> nextConverter;
    // What the last generation-2 converter was asked for.
    URL lastOutputFile;
    std::shared_ptr<AVCMediaConversionOptions> lastConversionOptions;
    std::shared_ptr<HDFUtility> lastVolumeUtility;
    std::optional<URLList> lastAdditionalAudioFiles;
    AnswerByURL<std::optional<URLList>> extractedAudio;
    AnswerByURL<std::optional<URLList>> demuxedAudio;
    // Written by both audio extraction calls, so it holds the list from whichever of the two ran
    // last.
    std::vector<std::int64_t> lastOmittedTracks;
    // The channel files made per source path.
    std::map<std::string, std::vector<std::string>> channelFiles;
    RecordedCalls calls;

    std::shared_ptr<AVCMediaAssetConverter2> mediaAssetConverterForMultiMediaVolumeAtURL(
        const URL& source, const URL& outputFile,
        const std::shared_ptr<AVCMediaConversionOptions>& conversionOptions,
        const std::shared_ptr<HDFUtility>& volumeUtility,
        const std::optional<URLList>& additionalAudioFiles, const URL& temporaryDirectory) override;
    std::shared_ptr<AVCMediaAssetConverter> mediaAssetConverterForMultiMediaFileAtURL(
        const URL& file, const std::optional<URLList>& additionalAudioFiles,
        const URL& temporaryDirectory) override;
    std::optional<URLList> extractedAudioURLsFromMultiMediaFileAtURL(
        const URL& file, const URL& outputDirectory,
        const std::vector<std::int64_t>& audioTrackNumbersToOmit) override;
    std::optional<URLList>
    demuxedAndExtractedAudioURLsFromSequentiallyMultiplexedAudioStreamsInMediaFile(
        const URL& file, std::uint64_t numberOfOutputFiles, const URL& outputDirectory,
        const std::vector<std::int64_t>& audioTrackNumbersToOmit) override;
    void asynchronuslyExtractAndConvertToLPCMAudioChannelsInMediaFile(
        const std::string& filePath, const URL& outputDirectory,
        const std::optional<AVMOptions>& pcmOptions,
        LPCMCompletionHandler completionHandler) override;
};

}  // namespace mediorb::services::testing
