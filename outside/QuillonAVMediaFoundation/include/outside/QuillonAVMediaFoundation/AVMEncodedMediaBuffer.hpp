#pragma once
// A compressed frame on its way to a writer: the encoded bytes with their timing.
// A writer input that numbers the frames itself takes buffers made with invalid times.

#include <cstdint>
#include <memory>
#include <vector>

#include "outside/QuillonAVMediaFoundation/AVMMediaBuffer.hpp"

namespace outside::QuillonAVMediaFoundation {

class AVMEncodedMediaBuffer : public AVMMediaBuffer {
public:
    static std::shared_ptr<AVMEncodedMediaBuffer> mediaBufferWithPTS(const AVMTime& pts, const AVMTime& duration,
                                                                     AVMMediaType mediaType = kAVMMediaTypeVideo);

    const std::vector<std::uint8_t>& encodedData() const { return encodedData_; }
    void setEncodedData(std::vector<std::uint8_t> data) { encodedData_ = std::move(data); }
    bool isKeyFrame() const { return keyFrame_; }
    void setKeyFrame(bool keyFrame) { keyFrame_ = keyFrame; }

    AVMEncodedMediaBuffer(AVMMediaType type, const AVMTime& pts, const AVMTime& duration)
        : AVMMediaBuffer(type, pts, duration) {}

private:
    std::vector<std::uint8_t> encodedData_;
    bool keyFrame_ = true;  // intra-frame codecs (DNx, ProRes) make nothing else
};

}  // namespace outside::QuillonAVMediaFoundation
