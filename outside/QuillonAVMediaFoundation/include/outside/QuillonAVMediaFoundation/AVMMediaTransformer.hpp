#pragma once
// Transformers turn one media buffer into another (pixel format, size, encoding).
// The families subclass AVMMediaTransformer and adopt AVMVideoTransformationProtocol.

#include <memory>

#include "outside/QuillonAVMediaFoundation/AVMOptions.hpp"

namespace outside::QuillonAVMediaFoundation {

class AVMMediaBuffer;
class AVMMediaEssence;

class AVMVideoTransformationProtocol {
public:
    virtual ~AVMVideoTransformationProtocol() = default;
    // The transformed buffer; nullptr keeps the source buffer as it is.
    virtual std::shared_ptr<AVMMediaBuffer> transformedMediaBufferFromSourceBuffer(
        const std::shared_ptr<AVMMediaBuffer>& source) = 0;
};

class AVMMediaTransformer {
public:
    virtual ~AVMMediaTransformer() = default;
    // The base class makes none: a family's factory answers for its own essences.
    static std::shared_ptr<AVMMediaTransformer> videoTransformerWithInputEssence(
        const std::shared_ptr<AVMMediaEssence>& input, const std::shared_ptr<AVMMediaEssence>& output,
        const AVMOptions& options);
    const AVMOptions& transformationOptions() const { return options_; }
    void setTransformationOptions(AVMOptions options) { options_ = std::move(options); }

private:
    AVMOptions options_;
};

}  // namespace outside::QuillonAVMediaFoundation
