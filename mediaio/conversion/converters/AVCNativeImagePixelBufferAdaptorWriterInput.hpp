#pragma once
// A writer input that appends each image's picture through a pixel buffer adaptor.

#include <memory>
#include <utility>

#include "conversion/converters/AVCNativeMediaWriterInput.hpp"

namespace mediorb {

class AVCNativeImagePixelBufferAdaptorWriterInput : public AVCNativeMediaWriterInput {
public:
    std::shared_ptr<outside::AVFoundation::AVAssetWriterInputPixelBufferAdaptor> pixelAdaptor() const { return pixelAdaptor_.get(); }
    void setPixelAdaptor(std::shared_ptr<outside::AVFoundation::AVAssetWriterInputPixelBufferAdaptor> adaptor) {
        pixelAdaptor_.set(std::move(adaptor));
    }

    // The adaptor's answer; false without an adaptor or a picture.
    bool encodeImageAndAddToOutputStream(const std::shared_ptr<AVCImage>& image, std::uint64_t presentationTimeStamp,
                                         std::uint64_t decodedTimeStamp) override;

private:
    outside::QuillonAVMediaFoundation::AVMLocked<std::shared_ptr<outside::AVFoundation::AVAssetWriterInputPixelBufferAdaptor>>
        pixelAdaptor_;
};

}  // namespace mediorb
