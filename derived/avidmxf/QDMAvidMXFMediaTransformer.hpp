#pragma once
// Turns each uncompressed video frame of a transcode into one DNx-encoded buffer through
// the Avid DNx encode queue. The source picture is brought to the queue's input format
// and frame size first (converted and scaled when it differs) and packed without row
// padding, plane after plane; the encoded buffer carries no times, since the Avid MXF
// writer input numbers the frames itself.

#include <memory>
#include <mutex>

#include "avid/AVDEncodeQueue.hpp"
#include "avid/AVDVideoMediaEssence.hpp"
#include "mediorb/services/AvidMxfServices.hpp"
#include "outside/QuillonAVMediaFoundation/AVMMediaBuffer.hpp"
#include "outside/QuillonAVMediaFoundation/AVMMediaEssence.hpp"
#include "outside/QuillonAVMediaFoundation/AVMMediaTransformer.hpp"
#include "outside/QuillonAVMediaFoundation/AVMPixelBuffer.hpp"

namespace sidebench {

namespace avm = outside::QuillonAVMediaFoundation;

class QDMAvidMXFMediaTransformer : public avm::AVMMediaTransformer {};

class QDMAvidMXFVideoMediaTransformer : public QDMAvidMXFMediaTransformer,
                                        public avm::AVMVideoTransformationProtocol,
                                        public mediorb::services::QDMAvidMXFVideoMediaTransformer {
public:
    static std::shared_ptr<QDMAvidMXFVideoMediaTransformer> mediaTransformerWithInputEssence(
        std::shared_ptr<avm::AVMMediaEssence> input, std::shared_ptr<avm::AVMMediaEssence> output);
    // The options are not read.
    static std::shared_ptr<QDMAvidMXFVideoMediaTransformer> videoTransformerWithInputEssence(
        std::shared_ptr<avm::AVMMediaEssence> input, std::shared_ptr<avm::AVMMediaEssence> output,
        const avm::AVMOptions& options);
    // False only for two Avid video essences of exactly that class that are equal.
    static bool transformationNeededWhenGoingFromEssence(const avm::AVMMediaEssence& from, const avm::AVMMediaEssence& to);
    static bool transformationNeededWhenGoingFromDimensions(avm::AVMSize, avm::AVMSize) { return true; }

    // Null without an encoder, for a buffer of another kind or a buffer without a
    // picture; an encoded buffer whose data stays empty when the frame does not encode.
    std::shared_ptr<avm::AVMMediaBuffer> transformedMediaBufferFromSourceBuffer(
        const std::shared_ptr<avm::AVMMediaBuffer>& source) override;

    // Only a Rawbench encode queue is taken; anything else clears the encoder.
    void setEncoder(std::shared_ptr<mediorb::services::AVDEncodeQueue> encoder) override;
    std::shared_ptr<rawbench::AVDEncodeQueue> encoder() const;
    std::shared_ptr<avm::AVMMediaEssence> inputEssence() const { return input_; }
    std::shared_ptr<avm::AVMMediaEssence> outputEssence() const { return output_; }

    // The picture's rows without padding, plane after plane.
    static std::vector<std::uint8_t> packedBytesOfPixelBuffer(const avm::AVMPixelBuffer& pixels);

private:
    std::shared_ptr<avm::AVMMediaEssence> input_;
    std::shared_ptr<avm::AVMMediaEssence> output_;
    mutable std::mutex mutex_;
    std::shared_ptr<rawbench::AVDEncodeQueue> encoder_;
};

}  // namespace sidebench
