#pragma once
// The base of the encoders that hand finished media to an AVFoundation output.

namespace mediorb {

class AVCMediaEncoder {
public:
    virtual ~AVCMediaEncoder() = default;
};

}  // namespace mediorb
