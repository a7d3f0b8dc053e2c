#pragma once
// A media source made from one file: a track per decoder input that probing the file
// found. A file that only a vendor decoder can show gets a video track when the caller
// knows that decoder's capability.

#include <cstdint>
#include <filesystem>
#include <memory>
#include <utility>

#include "conversion/transcode/AVCMediaSource.hpp"
#include "formats/sequences/HDFURLDecoder.hpp"
#include "mediorb/services/TranscodeServices.hpp"

namespace mediorb {

class AVCMediaURLSource : public AVCMediaSource, public services::AVCMediaURLSource {
public:
    // Probes the file. When it has no video input and the capability names a vendor
    // decoder, a video input with that capability is added. A file that cannot be
    // probed gives a source without tracks.
    static std::shared_ptr<AVCMediaURLSource> mediaSourceWithURL(const std::filesystem::path& url,
                                                                 std::uint64_t knownPlaybackCapability);
    static std::shared_ptr<AVCMediaURLSource> mediaSourceWithURL(const std::filesystem::path& url);

    std::shared_ptr<HDFURLDecoder> urlDecoder() const { return urlDecoder_.get(); }
    void setUrlDecoder(std::shared_ptr<HDFURLDecoder> decoder) { urlDecoder_.set(std::move(decoder)); }
    // The URL decoder's URL; empty without a decoder.
    std::filesystem::path mediaURL() const;

    std::vector<std::shared_ptr<HDFDecoderInput>> allTrackDecoderInputs() const override {
        return AVCMediaSource::allTrackDecoderInputs();
    }

private:
    outside::QuillonAVMediaFoundation::AVMLocked<std::shared_ptr<HDFURLDecoder>> urlDecoder_;
};

}  // namespace mediorb
