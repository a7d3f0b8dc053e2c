/*
 * Runs arbitrary bytes through the asset and reader code: it builds an asset, reads its properties
 * and track descriptions, adds an output for each track the reader accepts, then pulls a few
 * samples from each output. Bytes that give no asset or no reader, or a reader that does not
 * start, end the run early as an ordinary result.
 */
#include "outside/AVFoundation/AVAsset.hpp"
#include "outside/AVFoundation/AVAssetReader.hpp"

namespace outside::AVFoundation {

void fuzzAssetFromBytes(std::span<const std::uint8_t> bytes) {
    auto copy = std::make_shared<const std::vector<std::uint8_t>>(bytes.begin(), bytes.end());
    auto asset = AVAsset::assetWithBytes(copy);
    if (!asset) return;
    // Each value read is folded into a volatile, so the compiler must keep the reads although
    // nothing uses the sum.
    volatile double sink = AVMTimeGetSeconds(asset->duration());
    auto readerResult = AVAssetReader::assetReaderWithAsset(asset);
    if (!readerResult) return;
    auto reader = *readerResult;
    for (const auto& track : asset->tracks()) {
        sink = sink + track->nominalFrameRate() + track->naturalSize().width;
        for (const auto& description : track->formatDescriptions()) {
            sink = sink + description->mediaSubType;
            if (description->formatName) sink = sink + static_cast<double>(description->formatName->size());
        }
        const bool playable = track->isPlayable();
        std::optional<QuillonAVMediaFoundation::AVMOptions> settings;
        if (playable && track->mediaType() == AVMediaTypeVideo)
            settings = QuillonAVMediaFoundation::AVMOptions{{kCVPixelBufferPixelFormatTypeKey, 32u}};
        else if (playable && track->mediaType() == AVMediaTypeAudio)
            settings = QuillonAVMediaFoundation::AVMOptions{{AVFormatIDKey, static_cast<unsigned>(kAudioFormatLinearPCM)}};
        // A track that is not playable, or is neither video nor audio, is still tried, with empty
        // settings.
        auto output = AVAssetReaderTrackOutput::assetReaderTrackOutputWithTrack(track, settings);
        if (reader->canAddOutput(output)) reader->addOutput(output);
    }
    if (!reader->startReading()) return;
    for (const auto& output : reader->outputs()) {
        // Four samples an output bound the time one input can take.
        for (int i = 0; i < 4; ++i) {
            auto sample = output->copyNextSampleBuffer();
            if (!sample) break;
            sink = sink + static_cast<double>(sample->dataBuffer().size());
        }
    }
    (void)sink;
}

}  // namespace outside::AVFoundation
