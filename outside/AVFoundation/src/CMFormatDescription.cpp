/*
 * Builds sample buffers from three sources and looks after the decoded frame an audio buffer may
 * carry. Packet bytes are copied, a picture is shared by reference, and audio takes over the byte
 * vector it is handed. The packet and picture factories return null when their source is null, so
 * callers must check the result.
 */
#include "outside/AVFoundation/CMFormatDescription.hpp"

extern "C" {
#include <libavcodec/packet.h>
#include <libavutil/frame.h>
}

namespace outside::AVFoundation {

CGSize CMFormatDescription::presentationDimensions() const {
    // A zero or negative ratio counts as square pixels. Only the width is scaled: 720x576 with a
    // ratio of 16/15 is presented as 768x576.
    const double aspect = pixelAspectRatio > 0.0 ? pixelAspectRatio : 1.0;
    return CGSize{static_cast<double>(width) * aspect, static_cast<double>(height)};
}

CMSampleBuffer::CMSampleBuffer(CVPixelBufferRef image, std::shared_ptr<const std::vector<std::uint8_t>> data,
                               const CMSampleTimingInfo& timing, std::int64_t sampleCount, CMFormatDescriptionRef description)
    : AVMSampleBuffer(std::move(image), std::move(data), timing, sampleCount), description_(std::move(description)) {}

CMSampleBuffer::~CMSampleBuffer() {
    if (frame_) av_frame_free(&frame_);
}

CMSampleBufferRef CMSampleBuffer::sampleBufferWithPacket(const AVPacket* packet, CMFormatDescriptionRef description,
                                                         CMSampleTimingInfo timing) {
    if (!packet) return nullptr;
    // A packet with null data or no positive size gives an empty vector, not a null one.
    auto bytes = std::make_shared<const std::vector<std::uint8_t>>(
        packet->data, packet->data + (packet->data && packet->size > 0 ? packet->size : 0));
    return std::make_shared<CMSampleBuffer>(nullptr, std::move(bytes), timing, 1, std::move(description));
}

CMSampleBufferRef CMSampleBuffer::sampleBufferWithImageBuffer(CVPixelBufferRef image, CMFormatDescriptionRef description,
                                                              CMSampleTimingInfo timing) {
    if (!image) return nullptr;
    return std::make_shared<CMSampleBuffer>(std::move(image), nullptr, timing, 1, std::move(description));
}

CMSampleBufferRef CMSampleBuffer::sampleBufferWithAudio(std::vector<std::uint8_t> bytes, std::int64_t frameCount,
                                                        const AVFrame* decoded, CMFormatDescriptionRef description,
                                                        CMSampleTimingInfo timing) {
    auto buffer = std::make_shared<CMSampleBuffer>(
        nullptr, std::make_shared<const std::vector<std::uint8_t>>(std::move(bytes)), timing, frameCount, std::move(description));
    // The clone belongs to the buffer, whose destructor frees it. frame_ stays null if cloning
    // fails, even when a decoded frame was given.
    if (decoded) buffer->frame_ = av_frame_clone(decoded);
    return buffer;
}

}  // namespace outside::AVFoundation
