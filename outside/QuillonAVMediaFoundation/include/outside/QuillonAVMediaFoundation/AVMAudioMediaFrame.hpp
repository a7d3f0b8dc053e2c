#pragma once
// An audio frame of a channel: interleaved sample bytes (bufferEntries entries of
// bytesPerBufferEntry bytes) and a supply point, the byte from which the player
// takes its next bytes.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "outside/QuillonAVMediaFoundation/AVMMediaFrame.hpp"

namespace outside::QuillonAVMediaFoundation {

class AVMAudioMediaFrame : public AVMMediaFrame {
public:
    static std::shared_ptr<AVMAudioMediaFrame> audioMediaFrameWithData(std::vector<std::uint8_t> bytes,
                                                                       std::size_t bytesPerBufferEntry,
                                                                       const AVMTimeRange& timeRange);

    std::size_t bufferEntries() const { return bytesPerEntry_ ? bytes_.size() / bytesPerEntry_ : 0; }
    std::size_t bytesPerBufferEntry() const { return bytesPerEntry_; }

    // Copies up to `size` bytes from the supply point (from the start when
    // beginFromLastSupplyPoint is false), moves the point past them and answers how
    // many were copied (0 when the frame is used up).
    std::size_t supplyAudioDataToBuffer(std::uint8_t* buffer, std::size_t size, bool beginFromLastSupplyPoint = true);
    void resetSupplyPoint();
    // Moves the supply point to the byte (the end at most).
    void offsetAudioBufferToByteNumber(std::size_t byteNumber);
    std::size_t supplyPoint() const;

    AVMAudioMediaFrame(std::vector<std::uint8_t> bytes, std::size_t bytesPerEntry, const AVMTimeRange& timeRange);

private:
    std::vector<std::uint8_t> bytes_;
    std::size_t bytesPerEntry_;
    std::size_t supplyPoint_ = 0;
};

}  // namespace outside::QuillonAVMediaFoundation
