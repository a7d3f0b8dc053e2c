#include "conversion/converters/AVCMediaConverter.hpp"

#include <algorithm>
#include <cmath>

namespace mediorb {

void AVCMediaConverter::setPercentComplete(float percentComplete) {
    // Receivers turn the fraction into whole percentages; a value outside the range would
    // show as a negative or overfull progress.
    const float bounded = std::isnan(percentComplete) ? 0.0f : std::clamp(percentComplete, 0.0f, 1.0f);
    percentComplete_.store(bounded);
}

std::shared_ptr<AVCMediaConverterDelegate> AVCMediaConverter::delegate() const {
    std::lock_guard lock(delegateMutex_);
    return delegate_.lock();
}

void AVCMediaConverter::setDelegate(const std::shared_ptr<AVCMediaConverterDelegate>& delegate) {
    std::lock_guard lock(delegateMutex_);
    delegate_ = delegate;
}

void AVCMediaConverter::reportPercentComplete(float percentComplete) {
    setPercentComplete(percentComplete);
    if (auto receiver = delegate()) receiver->updateCompletionPercentageForConverter(*this, this->percentComplete());
}

}  // namespace mediorb
