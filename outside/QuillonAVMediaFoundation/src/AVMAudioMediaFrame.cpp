#include "outside/QuillonAVMediaFoundation/AVMAudioMediaFrame.hpp"

#include <algorithm>
#include <cstring>

namespace outside::QuillonAVMediaFoundation {

AVMAudioMediaFrame::AVMAudioMediaFrame(std::vector<std::uint8_t> bytes, std::size_t bytesPerEntry,
                                       const AVMTimeRange& timeRange)
    : AVMMediaFrame(timeRange), bytes_(std::move(bytes)), bytesPerEntry_(bytesPerEntry) {
    // Only whole entries are played.
    if (bytesPerEntry_ > 0) bytes_.resize(bytes_.size() / bytesPerEntry_ * bytesPerEntry_);
    else bytes_.clear();
}

std::shared_ptr<AVMAudioMediaFrame> AVMAudioMediaFrame::audioMediaFrameWithData(std::vector<std::uint8_t> bytes,
                                                                                 std::size_t bytesPerBufferEntry,
                                                                                 const AVMTimeRange& timeRange) {
    return std::make_shared<AVMAudioMediaFrame>(std::move(bytes), bytesPerBufferEntry, timeRange);
}

std::size_t AVMAudioMediaFrame::supplyAudioDataToBuffer(std::uint8_t* buffer, std::size_t size,
                                                        bool beginFromLastSupplyPoint) {
    std::lock_guard lock(mutex_);
    if (!beginFromLastSupplyPoint) supplyPoint_ = 0;
    if (!buffer) return 0;
    const std::size_t n = std::min(size, bytes_.size() - supplyPoint_);
    if (n > 0) std::memcpy(buffer, bytes_.data() + supplyPoint_, n);
    supplyPoint_ += n;
    return n;
}

void AVMAudioMediaFrame::resetSupplyPoint() {
    std::lock_guard lock(mutex_);
    supplyPoint_ = 0;
}

void AVMAudioMediaFrame::offsetAudioBufferToByteNumber(std::size_t byteNumber) {
    std::lock_guard lock(mutex_);
    supplyPoint_ = std::min(byteNumber, bytes_.size());
}

std::size_t AVMAudioMediaFrame::supplyPoint() const {
    std::lock_guard lock(mutex_);
    return supplyPoint_;
}

}  // namespace outside::QuillonAVMediaFoundation
