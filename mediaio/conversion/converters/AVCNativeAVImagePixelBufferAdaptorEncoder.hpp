#pragma once
// Appends each image's picture through a pixel buffer adaptor at the given time.

#include <memory>
#include <utility>

#include "conversion/converters/AVCNativeAVImageEncoder.hpp"
#include "outside/AVFoundation/AVAssetWriter.hpp"
#include "outside/QuillonAVMediaFoundation/AVMLocked.hpp"

namespace mediorb {

class AVCNativeAVImagePixelBufferAdaptorEncoder : public AVCNativeAVImageEncoder {
public:
    std::shared_ptr<outside::AVFoundation::AVAssetWriterInputPixelBufferAdaptor> pixelAdaptor() const { return pixelAdaptor_.get(); }
    void setPixelAdaptor(std::shared_ptr<outside::AVFoundation::AVAssetWriterInputPixelBufferAdaptor> adaptor) {
        pixelAdaptor_.set(std::move(adaptor));
    }

    // The adaptor's answer; false without an adaptor or a picture.
    bool encodeImage(const std::shared_ptr<AVCImage>& image, outside::AVFoundation::CMTime time) override {
        const auto adaptor = pixelAdaptor();
        if (!adaptor || !image || !image->pixelBufferRef() || !*image->pixelBufferRef()) return false;
        return adaptor->appendPixelBuffer(*image->pixelBufferRef(), time);
    }

private:
    outside::QuillonAVMediaFoundation::AVMLocked<std::shared_ptr<outside::AVFoundation::AVAssetWriterInputPixelBufferAdaptor>>
        pixelAdaptor_;
};

}  // namespace mediorb
