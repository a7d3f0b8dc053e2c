/*
 * Queries and drives an AVFoundation reader and one of its track outputs, both set from outside.
 * Each method first takes the one it needs into a local, which keeps that object alive for the
 * call even if another is set meanwhile.
 */
#include "conversion/assets/AVCNativeAVMediaSupplier.hpp"

namespace mediorb {

namespace avf = outside::AVFoundation;

avf::AVMediaType AVCNativeAVMediaSupplier::mediaType() const {
    const auto output = assetReaderOutput();
    return output ? output->mediaType() : avf::AVMediaType{};
}

bool AVCNativeAVMediaSupplier::hasVideo() const {
    const auto current = reader();
    if (!current || !current->asset()) return false;
    return !current->asset()->tracksWithMediaType(avf::AVMediaTypeVideo).empty();
}

bool AVCNativeAVMediaSupplier::openAllReadMechanisms() {
    const auto current = reader();
    return current && current->startReading();
}

// Nothing tells the caller whether the output was added. Outputs have to be added before
// openAllReadMechanisms starts the reader.
void AVCNativeAVMediaSupplier::readerOutputForNativeMediaTrack(
    const avf::AVAssetTrackRef& track, const std::optional<outside::QuillonAVMediaFoundation::AVMOptions>& readerOutputOptions) {
    if (!track) return;
    auto output = avf::AVAssetReaderTrackOutput::assetReaderTrackOutputWithTrack(track, readerOutputOptions);
    const auto current = reader();
    // A reader that is already reading, or a track of another asset, cannot take it.
    if (output && current && current->canAddOutput(output)) current->addOutput(output);
}

void AVCNativeAVMediaSupplier::bs() {
    if (const auto output = assetReaderOutput()) (void)output->copyNextSampleBuffer();
}

}  // namespace mediorb
