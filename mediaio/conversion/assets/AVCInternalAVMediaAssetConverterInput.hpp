#pragma once
// The AVFoundation input of a generation-2 asset converter: an asset reader over a file the
// AVFoundation layer can play. It chooses the pixel formats frames are read in (from the
// converted pixel format of the converter's video options) and makes its universal audio
// file with the in-process audio file converter: the source's first audio stream as 32-bit
// (or the depth asked for) integer WAVE, "addAudioOut/AudioOut.wav" in the folder given.

#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "conversion/assets/AVCInternalMediaAssetConverterInput.hpp"
#include "outside/AVFoundation/AVAsset.hpp"
#include "outside/AVFoundation/AVAssetReader.hpp"
#include "outside/AVFoundation/CMFormatDescription.hpp"

namespace mediorb {

class AVCInternalAVMediaAssetConverterInput : public AVCInternalMediaAssetConverterInput {
public:
    using AVURLAssetRef = std::shared_ptr<outside::AVFoundation::AVURLAsset>;
    using AVAssetTrackRef = outside::AVFoundation::AVAssetTrackRef;

    // The key of the track-configuration options: media type -> reader output settings.
    static constexpr const char* kTrackTypesKey = "trackTypes";

    AVCInternalAVMediaAssetConverterInput() = default;

    // An input of class C over the file, or null when the asset or its reader cannot be
    // made (the reason then goes to *error when error is given).
    template <class C = AVCInternalAVMediaAssetConverterInput>
    static std::shared_ptr<C> internalAVMediaAssetConverterForFileAtURL(const std::filesystem::path& url,
                                                                        const std::shared_ptr<AVCMediaAssetConverter2>& mediaConverter,
                                                                        const std::optional<AVMOptions>& assetOptions,
                                                                        std::optional<Error>* error) {
        auto opened = openAssetAndReader(url, assetOptions, error);
        if (!opened) return nullptr;
        auto input = std::make_shared<C>();
        static_cast<AVCInternalAVMediaAssetConverterInput&>(*input).adopt(std::move(*opened), assetOptions, mediaConverter);
        return input;
    }

    // --- Properties, set when the input is made ---
    AVURLAssetRef inputURLAsset() const;
    outside::AVFoundation::AVAssetReaderRef inputURLAssetReader() const;
    std::optional<AVMOptions> assetOptions() const;

    // --- The source's audio ---
    // YES when any decoder input is audio.
    bool mediaFileHasDecodableAudioTracks(const std::filesystem::path& mediaFileURL,
                                          const DecoderInputs& decoderInputs) const override;
    // YES when an audio decoder input is IMA4 or has 3 or more channels.
    bool mediaFileAudioNeedsToBeConvertedToAUniversalFormat(const std::filesystem::path& mediaFileURL,
                                                            const DecoderInputs& decoderInputs) const override;
    // NO when an audio decoder input has more than 2 channels.
    bool canConvertMediaFileAudioToAUsableUniversalFormat(const std::filesystem::path& mediaFileURL,
                                                          const DecoderInputs& decoderInputs) const override;
    // One file, "AudioOut.wav" in "addAudioOut" under tempDirectory, written by the audio file
    // converter; an older file of that name is removed first, so a conversion that fails
    // leaves no file there (the URL is given all the same: whoever combines finds no audio).
    std::vector<std::filesystem::path> universialAudioURLsForMediaFile(const std::filesystem::path& mediaFileURL,
                                                                       const std::filesystem::path& tempDirectory,
                                                                       std::uint64_t bitsPerSample) override;

    // --- Reading ---
    // Adds one reader output per track of the asset (the tracks given are not used): with
    // the settings options["trackTypes"] holds for its media type, skipping types it does
    // not hold; without "trackTypes", every track with no settings.
    void asynchronuslyConfigureInputTracks(const std::vector<Track>& tracks, const AVMOptions& options,
                                           ConfigurationHandler completionHandler) override;
    std::vector<Track> tracksOfMediaType(outside::AVFoundation::AVMediaType mediaType) const override;
    bool openAllReadMechanisms() override;
    // The converted pixel format of the converter's video options.
    std::uint32_t videoPixelFormatOfFramesBeingFedToTheVideoOutput() const override;

    // --- Reading pixel formats ---
    AVMOptions videoReaderOptions() const;
    AVMOptions videoReaderOptionsForVideoTrack(const AVAssetTrackRef& track) const;
    bool videoTrackInputNeedsToBeCleaned(const AVAssetTrackRef& track) const;
    // A format overlays can be drawn on: 8-bit 4:2:2 becomes 32-bit ARGB, 10- and 16-bit
    // 4:2:2 become 16-bit ARGB; others stay.
    static std::uint32_t overlayCompliantPixelFormatForInputPixelFormat(std::uint32_t pixelFormat);
    // The same choices for a given converted pixel format.
    static AVMOptions videoReaderOptionsForConvertedPixelFormat(std::uint32_t convertedPixelFormat);
    static bool videoTrackNeedsToBeCleanedForConvertedPixelFormat(const AVAssetTrackRef& track,
                                                                  std::uint32_t convertedPixelFormat);

    static outside::AVFoundation::CMFormatDescriptionRef videoFormatDescriptionForTrack(const AVAssetTrackRef& track);
    // The presentation size of the first format description, else the natural size.
    static outside::AVFoundation::CGSize sizeDimensionsOfVideoTrack(const AVAssetTrackRef& track);

private:
    struct Opened {
        AVURLAssetRef asset;
        outside::AVFoundation::AVAssetReaderRef reader;
    };
    static std::optional<Opened> openAssetAndReader(const std::filesystem::path& url,
                                                    const std::optional<AVMOptions>& assetOptions, std::optional<Error>* error);
    void adopt(Opened opened, const std::optional<AVMOptions>& assetOptions,
               const std::shared_ptr<AVCMediaAssetConverter2>& converter);
    std::uint32_t convertedPixelFormat() const;

    mutable std::mutex mutex_;
    AVURLAssetRef inputURLAsset_;
    outside::AVFoundation::AVAssetReaderRef inputURLAssetReader_;
    std::optional<AVMOptions> assetOptions_;
};

}  // namespace mediorb
