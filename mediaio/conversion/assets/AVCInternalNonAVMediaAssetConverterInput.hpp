#pragma once
// The pipeline input of a generation-2 asset converter: reads through a media pipeline of
// the media base layer (FFmpeg, or a vendor raw pipeline of a per-format converter), one
// track pipeline per video track, built with the converter's per-track video options. Its
// universal audio files are one mono file per audio channel, written by the channel files
// bridge into a fresh "Audio-<seconds>" folder.

#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "conversion/assets/AVCInternalMediaAssetConverterInput.hpp"
#include "outside/QuillonAVMediaFoundation/AVMAsset.hpp"
#include "outside/QuillonAVMediaFoundation/AVMAssetFileIOPipeline.hpp"
#include "outside/QuillonAVMediaFoundation/AVMAssetTrackIOPipeline.hpp"

struct AVFormatContext;

namespace mediorb {

class AVCInternalNonAVMediaAssetConverterInput : public AVCInternalMediaAssetConverterInput {
public:
    using AVMAssetRef = std::shared_ptr<outside::QuillonAVMediaFoundation::AVMAsset>;
    using AVMAssetIOPipelineRef = std::shared_ptr<outside::QuillonAVMediaFoundation::AVMAssetFileIOPipeline>;
    using AVMAssetTrackIOPipelineRef = std::shared_ptr<outside::QuillonAVMediaFoundation::AVMAssetTrackIOPipeline>;

    AVCInternalNonAVMediaAssetConverterInput() = default;

    // An input of class C over the asset and its pipeline; null without an asset.
    template <class C = AVCInternalNonAVMediaAssetConverterInput>
    static std::shared_ptr<C> internalNonAVMediaAssetConverterForAVMAsset(const AVMAssetRef& asset,
                                                                          const std::shared_ptr<AVCMediaAssetConverter2>& converter,
                                                                          const AVMAssetIOPipelineRef& inputPipeline,
                                                                          const std::filesystem::path& mediaFileURL) {
        if (!asset) return nullptr;
        auto input = std::make_shared<C>();
        auto& base = static_cast<AVCInternalNonAVMediaAssetConverterInput&>(*input);
        base.setNonNativeMediaFileAsset(asset);
        base.setInputPipeline(inputPipeline);
        base.setInputURL(mediaFileURL);
        base.setMediaAssetConverter(converter);
        return input;
    }

    // The AVFoundation media type of a pipeline track's code (1 audio, 2 video, 4 timecode);
    // none for any other code.
    static std::optional<outside::AVFoundation::AVMediaType> avmMediaTypeToAVMediaType(
        outside::QuillonAVMediaFoundation::AVMMediaType mediaType);

    // --- Properties ---
    AVMAssetRef nonNativeMediaFileAsset() const;
    void setNonNativeMediaFileAsset(AVMAssetRef asset);
    AVMAssetIOPipelineRef inputPipeline() const;
    void setInputPipeline(AVMAssetIOPipelineRef pipeline);
    // None until the input is configured.
    std::optional<std::vector<AVMAssetTrackIOPipelineRef>> inputTrackPipelines() const;
    void setInputTrackPipelines(std::optional<std::vector<AVMAssetTrackIOPipelineRef>> pipelines);
    std::filesystem::path inputURL() const;
    void setInputURL(std::filesystem::path url);

    // --- The source's audio ---
    // YES when the asset has an audio track; the arguments are not used.
    bool mediaFileHasDecodableAudioTracks(const std::filesystem::path& mediaFileURL,
                                          const DecoderInputs& decoderInputs) const override;
    bool mediaFileAudioNeedsToBeConvertedToAUniversalFormat(const std::filesystem::path& mediaFileURL,
                                                            const DecoderInputs& decoderInputs) const override;
    bool canConvertMediaFileAudioToAUsableUniversalFormat(const std::filesystem::path& mediaFileURL,
                                                          const DecoderInputs& decoderInputs) const override;
    // One mono file per channel of every audio stream; empty when none could be written.
    // Blocks until the bridge has finished. The bit depth is not used (the files are float).
    std::vector<std::filesystem::path> universialAudioURLsForMediaFile(const std::filesystem::path& mediaFileURL,
                                                                       const std::filesystem::path& tempDirectory,
                                                                       std::uint64_t bitsPerSample) override;
    // The same over a format context the caller opened and probed (and keeps open).
    static std::vector<std::filesystem::path> universialAudioURLsForFormatContext(AVFormatContext* formatContext,
                                                                                  const std::filesystem::path& tempDirectory,
                                                                                  std::uint64_t bitsPerSample);

    // --- Reading ---
    // Nothing to configure: the track pipelines read by themselves. The handler is called
    // (on converterQueue) with no error, so a caller waiting for it is never left waiting.
    void asynchronuslyConfigureInputTracks(const std::vector<Track>& tracks, const AVMOptions& options,
                                           ConfigurationHandler completionHandler) override;
    // One track pipeline per video track, from the converter's trackPipelineForAssetTrack
    // with the video options of the first video track (and the options' scale factor).
    void configureInputFromTracks(const std::vector<Track>& tracks,
                                  const std::shared_ptr<AVCMediaAssetConverter2>& converter) override;
    // The asset's audio tracks for AVMediaTypeAudio, video tracks for AVMediaTypeVideo; none
    // for other types.
    std::vector<Track> tracksOfMediaType(outside::AVFoundation::AVMediaType mediaType) const override;

private:
    // A new empty folder "Audio-<seconds>" in the folder (never one that holds files).
    static std::optional<std::filesystem::path> makeChannelFolder(const std::filesystem::path& tempDirectory);

    mutable std::mutex mutex_;
    AVMAssetRef nonNativeMediaFileAsset_;
    AVMAssetIOPipelineRef inputPipeline_;
    std::optional<std::vector<AVMAssetTrackIOPipelineRef>> inputTrackPipelines_;
    std::filesystem::path inputURL_;
};

}  // namespace mediorb
