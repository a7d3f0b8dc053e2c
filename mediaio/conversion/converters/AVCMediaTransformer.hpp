#pragma once
// The base of the media transformers that the library offers for FFmpeg frames.

namespace mediorb {

class AVCMediaTransformer {
public:
    AVCMediaTransformer() = default;
    virtual ~AVCMediaTransformer() = default;
    AVCMediaTransformer(const AVCMediaTransformer&) = delete;
    AVCMediaTransformer& operator=(const AVCMediaTransformer&) = delete;
};

}  // namespace mediorb
