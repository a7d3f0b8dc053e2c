#pragma once
// The input side of a generation-2 asset converter. Two kinds read the source: the
// AVFoundation input (an asset reader over a file AVFoundation can play) and the pipeline
// input (a media pipeline of the media base layer: FFmpeg, or a vendor raw reader chosen by
// a per-format converter). Besides reading, an input side answers questions about the
// source's audio and makes the "universal" audio files the final audio file is combined
// from. The base answers NO, nothing or none to everything.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "conversion/assets/AVCInternalMediaAssetConverterExtremity.hpp"
#include "conversion/assets/AVCMediaAssetConverter2.hpp"
#include "formats/sequences/HDFDecoderInput.hpp"
#include "outside/AVFoundation/AVAsset.hpp"
#include "outside/QuillonAVMediaFoundation/AVMAssetTrack.hpp"
#include "outside/QuillonAVMediaFoundation/AVMOptions.hpp"
#include "outside/foundation/Error.hpp"
#include "outside/foundation/SerialQueue.hpp"

namespace mediorb {

class AVCInternalMediaAssetConverterInput : public AVCInternalMediaAssetConverterExtremity {
public:
    using AVMOptions = outside::QuillonAVMediaFoundation::AVMOptions;
    using Error = outside::foundation::Error;
    using DecoderInputs = std::vector<std::shared_ptr<HDFDecoderInput>>;
    using Track = AVCInternalMediaAssetTrack;
    // Called once; an error (even an empty one) means the tracks were not configured.
    using ConfigurationHandler = std::function<void(const std::optional<Error>& error)>;

    // A serial queue of its own named "converter queue".
    AVCInternalMediaAssetConverterInput();
    ~AVCInternalMediaAssetConverterInput() override;

    const std::shared_ptr<outside::foundation::SerialQueue>& converterQueue() const { return converterQueue_; }

    // --- The source's audio ---
    virtual bool mediaFileHasDecodableAudioTracks(const std::filesystem::path& mediaFileURL,
                                                  const DecoderInputs& decoderInputs) const;
    virtual bool mediaFileAudioNeedsToBeConvertedToAUniversalFormat(const std::filesystem::path& mediaFileURL,
                                                                    const DecoderInputs& decoderInputs) const;
    virtual bool canConvertMediaFileAudioToAUsableUniversalFormat(const std::filesystem::path& mediaFileURL,
                                                                  const DecoderInputs& decoderInputs) const;
    // The audio files the final audio file is combined from; empty in the base. Blocks
    // until they are written.
    virtual std::vector<std::filesystem::path> universialAudioURLsForMediaFile(const std::filesystem::path& mediaFileURL,
                                                                               const std::filesystem::path& tempDirectory,
                                                                               std::uint64_t bitsPerSample);

    // --- Reading ---
    // Returns at once; the handler runs on converterQueue. The base hands it an empty error.
    virtual void asynchronuslyConfigureInputTracks(const std::vector<Track>& tracks, const AVMOptions& options,
                                                   ConfigurationHandler completionHandler);
    // Builds what reads the tracks, for the converter; nothing in the base.
    virtual void configureInputFromTracks(const std::vector<Track>& tracks,
                                          const std::shared_ptr<AVCMediaAssetConverter2>& converter);
    // The tracks of an AVFoundation media type (AVMediaTypeVideo, AVMediaTypeAudio ...).
    virtual std::vector<Track> tracksOfMediaType(outside::AVFoundation::AVMediaType mediaType) const;
    // Starts reading; NO in the base.
    virtual bool openAllReadMechanisms();
    // The pixel format the video output is fed with; 0 when not known.
    virtual std::uint32_t videoPixelFormatOfFramesBeingFedToTheVideoOutput() const;

    // The audio decoder inputs among the inputs.
    static std::vector<std::shared_ptr<HDFDecoderAudioInput>> audioDecoderInputs(const DecoderInputs& decoderInputs);

private:
    std::shared_ptr<outside::foundation::SerialQueue> converterQueue_;
};

}  // namespace mediorb
