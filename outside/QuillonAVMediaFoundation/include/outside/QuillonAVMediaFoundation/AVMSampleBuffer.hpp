#pragma once
// One timed sample as readers hand it on: a picture (a pixel buffer) or bytes (audio
// samples or a compressed frame), with its timing. It stands where a CoreMedia
// sample buffer stood; neither the picture nor the bytes are copied into it.

#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "outside/QuillonAVMediaFoundation/AVMPixelBuffer.hpp"
#include "outside/QuillonAVMediaFoundation/AVMTime.hpp"

namespace outside::QuillonAVMediaFoundation {

class AVMSampleBuffer;
using AVMSampleBufferRef = std::shared_ptr<AVMSampleBuffer>;

class AVMSampleBuffer {
public:
    // nullptr for a null pixel buffer.
    static AVMSampleBufferRef sampleBufferWithPixelBuffer(AVMPixelBufferRef pixelBuffer,
                                                          const AVMSampleTimingInfo& timing);
    // Takes the bytes; sampleCount is the number of audio frames (1 for a compressed frame).
    static AVMSampleBufferRef sampleBufferWithData(std::shared_ptr<const std::vector<std::uint8_t>> data,
                                                   const AVMSampleTimingInfo& timing, std::int64_t sampleCount = 1);

    const AVMPixelBufferRef& imageBuffer() const { return imageBuffer_; }
    std::span<const std::uint8_t> dataBytes() const;
    const std::shared_ptr<const std::vector<std::uint8_t>>& data() const { return data_; }
    std::int64_t numberOfSamples() const { return sampleCount_; }

    const AVMSampleTimingInfo& timingInfo() const { return timing_; }
    AVMTime presentationTimeStamp() const { return timing_.presentationTimeStamp; }
    AVMTime duration() const { return timing_.duration; }
    void setTimingInfo(const AVMSampleTimingInfo& timing) { timing_ = timing; }

    AVMSampleBuffer(AVMPixelBufferRef image, std::shared_ptr<const std::vector<std::uint8_t>> data,
                    const AVMSampleTimingInfo& timing, std::int64_t sampleCount);
    // Platform samples that carry their format description derive from this one; a
    // consumer asks for it to learn the layout of the bytes.
    virtual ~AVMSampleBuffer() = default;
    AVMSampleBuffer(const AVMSampleBuffer&) = default;
    AVMSampleBuffer& operator=(const AVMSampleBuffer&) = default;

private:
    AVMPixelBufferRef imageBuffer_;
    std::shared_ptr<const std::vector<std::uint8_t>> data_;
    AVMSampleTimingInfo timing_;
    std::int64_t sampleCount_;
};

}  // namespace outside::QuillonAVMediaFoundation
