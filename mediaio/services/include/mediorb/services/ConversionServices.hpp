#pragma once
// What the daemon uses of the conversion components: the two generations of asset
// converters, the FFmpeg audio file bridge and the LPCM channel extraction. Provided by
// Mediorb's conversion components. The conversion options themselves are that library's
// own archived values and are not behind this interface.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "mediorb/services/ServiceRegistry.hpp"
#include "mediorb/services/ServiceTypes.hpp"

namespace mediorb {
class AVCMediaConversionOptions;
class HDFUtility;
}  // namespace mediorb

namespace mediorb::services {

class AVCMediaAssetConverter2;

// Told the overall progress of a conversion, a fraction from 0 to 1.
class AVCMediaConverterDelegate {
public:
    virtual ~AVCMediaConverterDelegate() = default;
    virtual void updateCompletionPercentageForConverter(AVCMediaAssetConverter2& converter,
                                                        float percentComplete) = 0;
};

// A generation-2 asset converter of one source into one output file.
class AVCMediaAssetConverter2 {
public:
    // An error when the output was not written; nullopt on success. Called once.
    using CompletionHandler = std::function<void(std::optional<Error> error)>;

    virtual ~AVCMediaAssetConverter2() = default;

    virtual bool canDecodeVideo() const = 0;
    virtual bool canDecodeAudio() const = 0;
    virtual URL temporaryDirectory() const = 0;
    // Held weakly.
    virtual void setDelegate(std::weak_ptr<AVCMediaConverterDelegate> delegate) = 0;
    // Both block until the output file is written or the conversion failed, then call the
    // handler once. The second uses the given audio files instead of the source's audio.
    virtual void asynchronuslyConvertMediaAssetWithCompletionHandler(
        CompletionHandler completionHandler) = 0;
    virtual void asynchronuslyConvertMediaAssetWithUniversalAudioFiles(
        const std::vector<std::string>& audioFilePaths, CompletionHandler completionHandler) = 0;
};

// The generation-1 asset converter; the daemon only probes audio files with it.
class AVCMediaAssetConverter {
public:
    virtual ~AVCMediaAssetConverter() = default;
    // Whether the platform media layer reads the file itself.
    virtual bool avFoundationCanHandleNativley() const = 0;
};

class ConversionServices : public ServiceFamily<ConversionServices> {
public:
    // File paths of the WAV files made, and an error or nullopt.
    using LPCMCompletionHandler =
        std::function<void(std::vector<std::string> filePaths, std::optional<Error> error)>;

    // AVCMediaAssetConverter2: a converter, or null.
    virtual std::shared_ptr<AVCMediaAssetConverter2> mediaAssetConverterForMultiMediaVolumeAtURL(
        const URL& source, const URL& outputFile,
        const std::shared_ptr<AVCMediaConversionOptions>& conversionOptions,
        const std::shared_ptr<HDFUtility>& volumeUtility,
        const std::optional<URLList>& additionalAudioFiles, const URL& temporaryDirectory) = 0;
    // AVCMediaAssetConverter: a converter, or null.
    virtual std::shared_ptr<AVCMediaAssetConverter> mediaAssetConverterForMultiMediaFileAtURL(
        const URL& file, const std::optional<URLList>& additionalAudioFiles,
        const URL& temporaryDirectory) = 0;

    // AVCFFAudioToAVAudioFileBridge, synchronous: one audio file written into the folder
    // per audio track kept, or nullopt.
    virtual std::optional<URLList> extractedAudioURLsFromMultiMediaFileAtURL(
        const URL& file, const URL& outputDirectory,
        const std::vector<std::int64_t>& audioTrackNumbersToOmit = {}) = 0;
    // The given number of audio files made from the file's audio streams, or nullopt.
    virtual std::optional<URLList>
    demuxedAndExtractedAudioURLsFromSequentiallyMultiplexedAudioStreamsInMediaFile(
        const URL& file, std::uint64_t numberOfOutputFiles, const URL& outputDirectory,
        const std::vector<std::int64_t>& audioTrackNumbersToOmit) = 0;

    // AVCExternalMediaConverter: works on the calling thread and has called the handler
    // once before it returns, with the "AudioFile-%d-%f.wav" files that exist.
    virtual void asynchronuslyExtractAndConvertToLPCMAudioChannelsInMediaFile(
        const std::string& filePath, const URL& outputDirectory,
        const std::optional<AVMOptions>& pcmOptions, LPCMCompletionHandler completionHandler) = 0;

    static std::shared_ptr<ConversionServices> unavailable();
};

}  // namespace mediorb::services
