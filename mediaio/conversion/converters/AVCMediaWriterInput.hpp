#pragma once
// The base of the writer inputs that hand finished images to an output (an AVFoundation
// writer input, or an FFmpeg stream). The base class writes nothing.

#include <cstdint>
#include <memory>

#include "conversion/converters/AVCImage.hpp"
#include "conversion/converters/AVCMediaOutputCounters.hpp"

namespace mediorb {

class AVCMediaWriterInput : public AVCMediaOutputCounters {
public:
    virtual ~AVCMediaWriterInput() = default;

    // True when the image went on to the output.
    virtual bool encodeImageAndAddToOutputStream(const std::shared_ptr<AVCImage>& image, std::uint64_t presentationTimeStamp,
                                                 std::uint64_t decodedTimeStamp);
    virtual bool isAbleToHandleMoreMediaData() const { return false; }
};

}  // namespace mediorb
