#pragma once
// A supplier over one AVFoundation reader output. The reader is held weakly: whoever made
// it keeps it alive for as long as buffers are taken.

#include <atomic>
#include <memory>
#include <optional>
#include <utility>

#include "conversion/assets/AVCMediaSupplier.hpp"
#include "outside/AVFoundation/AVAssetReader.hpp"

namespace mediorb {

class AVCNativeAVMediaSupplier : public AVCMediaSupplier {
public:
    outside::AVFoundation::AVAssetReaderTrackOutputRef assetReaderOutput() const { return assetReaderOutput_.get(); }
    void setAssetReaderOutput(outside::AVFoundation::AVAssetReaderTrackOutputRef output) {
        assetReaderOutput_.set(std::move(output));
    }
    outside::AVFoundation::AVAssetReaderRef reader() const { return reader_.get().lock(); }
    void setReader(const outside::AVFoundation::AVAssetReaderRef& reader) { reader_.set(reader); }
    bool readerOutputNeedsScrubbed() const { return readerOutputNeedsScrubbed_.load(); }
    void setReaderOutputNeedsScrubbed(bool needs) { readerOutputNeedsScrubbed_.store(needs); }

    // The media type of the reader output; empty without one.
    outside::AVFoundation::AVMediaType mediaType() const;
    // True when the reader's asset has a video track.
    bool hasVideo() const;
    // Starts the reader reading; false without a reader or when it does not start.
    bool openAllReadMechanisms();
    // Makes a track output with the settings and adds it to the reader when the reader can
    // take it. The output is not kept as this supplier's reader output.
    void readerOutputForNativeMediaTrack(const outside::AVFoundation::AVAssetTrackRef& track,
                                         const std::optional<outside::QuillonAVMediaFoundation::AVMOptions>& readerOutputOptions);
    // Takes the next sample of the reader output and lets it go (skips one sample).
    void bs();

private:
    outside::QuillonAVMediaFoundation::AVMLocked<outside::AVFoundation::AVAssetReaderTrackOutputRef> assetReaderOutput_;
    outside::QuillonAVMediaFoundation::AVMLocked<std::weak_ptr<outside::AVFoundation::AVAssetReader>> reader_;
    std::atomic<bool> readerOutputNeedsScrubbed_{false};
};

}  // namespace mediorb
