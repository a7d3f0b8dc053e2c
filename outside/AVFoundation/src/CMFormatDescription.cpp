#include "outside/AVFoundation/CMFormatDescription.hpp"

extern "C" {
#include <libavcodec/packet.h>
#include <libavutil/frame.h>
}

namespace outside::AVFoundation {

CGSize CMFormatDescription::presentationDimensions() const {
    const double aspect = pixelAspectRatio > 0.0 ? pixelAspectRatio : 1.0;
    return CGSize{static_cast<double>(width) * aspect, static_cast<double>(height)};
}

CMSampleBuffer::~CMSampleBuffer() {
    if (packet_) av_packet_free(&packet_);
    if (frame_) av_frame_free(&frame_);
}

CMSampleBufferRef CMSampleBuffer::sampleBufferWithPacket(const AVPacket* packet, CMFormatDescriptionRef description,
                                                         CMSampleTimingInfo timing) {
    if (!packet) return nullptr;
    std::shared_ptr<CMSampleBuffer> buffer(new CMSampleBuffer());
    buffer->packet_ = av_packet_clone(packet);
    if (!buffer->packet_) return nullptr;
    buffer->description_ = std::move(description);
    buffer->timing_ = timing;
    return buffer;
}

CMSampleBufferRef CMSampleBuffer::sampleBufferWithImageBuffer(CVPixelBufferRef image, CMFormatDescriptionRef description,
                                                              CMSampleTimingInfo timing) {
    if (!image) return nullptr;
    std::shared_ptr<CMSampleBuffer> buffer(new CMSampleBuffer());
    buffer->image_ = std::move(image);
    buffer->description_ = std::move(description);
    buffer->timing_ = timing;
    return buffer;
}

CMSampleBufferRef CMSampleBuffer::sampleBufferWithAudio(std::vector<std::uint8_t> bytes, std::int64_t frameCount,
                                                        const AVFrame* decoded, CMFormatDescriptionRef description,
                                                        CMSampleTimingInfo timing) {
    std::shared_ptr<CMSampleBuffer> buffer(new CMSampleBuffer());
    buffer->bytes_ = std::move(bytes);
    buffer->sampleCount_ = frameCount;
    if (decoded) buffer->frame_ = av_frame_clone(decoded);
    buffer->description_ = std::move(description);
    buffer->timing_ = timing;
    return buffer;
}

std::span<const std::uint8_t> CMSampleBuffer::dataBuffer() const {
    if (packet_ && packet_->data) return {packet_->data, static_cast<std::size_t>(packet_->size)};
    return bytes_;
}

}  // namespace outside::AVFoundation
