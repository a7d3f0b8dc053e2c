/*
 * Provides a reader output that delivers no buffers and holds an optional frame rate converter
 * behind a mutex. The transformer factory defined here returns nullptr for whatever essences and
 * options it gets.
 */
#include "outside/QuillonAVMediaFoundation/AVMFoundationMediaReaderOutput.hpp"

#include "outside/QuillonAVMediaFoundation/AVMMediaTransformer.hpp"

namespace outside::QuillonAVMediaFoundation {

// The end is marked before nullptr is returned, so the caller finds the flag already set.
std::shared_ptr<AVMMediaBuffer> AVMFoundationMediaReaderOutput::nextMediaBuffer() {
    setReadingHasEnded(true);
    return nullptr;
}

std::shared_ptr<AVMFrameRateConverter> AVMFoundationMediaReaderOutput::frameRateConverter() const {
    std::lock_guard guard(mutex_);
    return frameRateConverter_;
}

void AVMFoundationMediaReaderOutput::setFrameRateConverter(std::shared_ptr<AVMFrameRateConverter> converter) {
    std::lock_guard guard(mutex_);
    frameRateConverter_ = std::move(converter);
}

std::uint64_t AVMFoundationMediaReaderOutput::usageRateForNewlyReadFrame() {
    // The local reference keeps the converter alive if another thread replaces it, and its code
    // runs without the mutex held. With no converter the rate is 1.
    const auto converter = frameRateConverter();
    return converter ? converter->usageRateForNewlyReadFrame() : 1;
}

std::shared_ptr<AVMMediaTransformer> AVMMediaTransformer::videoTransformerWithInputEssence(
    const std::shared_ptr<AVMMediaEssence>&, const std::shared_ptr<AVMMediaEssence>&, const AVMOptions&) {
    return nullptr;
}

}  // namespace outside::QuillonAVMediaFoundation
