#pragma once
// What ties an input side or the output side of a generation-2 asset converter to the
// converter that owns it: a weak reference, since the converter holds its sides strongly.

#include <memory>
#include <mutex>

namespace mediorb {

class AVCMediaAssetConverter2;

class AVCInternalMediaAssetConverterExtremity {
public:
    AVCInternalMediaAssetConverterExtremity() = default;
    virtual ~AVCInternalMediaAssetConverterExtremity() = default;
    AVCInternalMediaAssetConverterExtremity(const AVCInternalMediaAssetConverterExtremity&) = delete;
    AVCInternalMediaAssetConverterExtremity& operator=(const AVCInternalMediaAssetConverterExtremity&) = delete;

    // Null once the converter is gone, or before one was set.
    std::shared_ptr<AVCMediaAssetConverter2> mediaAssetConverter() const {
        std::lock_guard lock(converterMutex_);
        return mediaAssetConverter_.lock();
    }
    void setMediaAssetConverter(const std::shared_ptr<AVCMediaAssetConverter2>& converter) {
        std::lock_guard lock(converterMutex_);
        mediaAssetConverter_ = converter;
    }

private:
    mutable std::mutex converterMutex_;
    std::weak_ptr<AVCMediaAssetConverter2> mediaAssetConverter_;
};

}  // namespace mediorb
