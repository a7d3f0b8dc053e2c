#pragma once
// Encodes uncompressed frames of one Avid image format to DNx frames. A queue is
// configured once, for one of the encodable formats 1, 3, 5, 7 and 9, and then turns
// one frame at a time (in the format's input pixel format, rows without padding) into
// one encoded frame. A failed frame answers nothing; the queue stays usable.

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <vector>

#include "avid/AVDBase.hpp"
#include "avid/DNXEncoder.hpp"
#include "mediorb/services/AvidDnxServices.hpp"

extern "C" {
// The encoder parameter records of the encodable formats.
extern const rawbench::DNX_CompressedParams_t compress444_compressedParams;
extern const rawbench::DNX_UncompressedParams_t compress444_uncompressedParams_in;
extern const rawbench::DNX_CompressedParams_t compress1080i_compressedParams;
extern const rawbench::DNX_UncompressedParams_t compress1080i_uncompressedParams_in;
extern const rawbench::DNX_CompressedParams_t compress100_compressedParams;
extern const rawbench::DNX_UncompressedParams_t compress100_uncompressedParams_in;
extern const rawbench::DNX_CompressedParams_t compress4K_compressedParams;
extern const rawbench::DNX_UncompressedParams_t compress4K_uncompressedParams_in;
extern const rawbench::DNX_CompressedParams_t compress420_compressedParams;
extern const rawbench::DNX_UncompressedParams_t compress420_uncompressedParams_in;
}

namespace rawbench {

// Logs "Error is "<text>"" for a non-zero encoder result; nothing for 0.
void CheckResult(int result);

class AVDEncodeQueue : public mediorb::services::AVDEncodeQueue {
public:
    AVDEncodeQueue();
    ~AVDEncodeQueue() override;
    AVDEncodeQueue(const AVDEncodeQueue&) = delete;
    AVDEncodeQueue& operator=(const AVDEncodeQueue&) = delete;

    // A queue configured for the format, or null (format not encodable, encoder refused).
    static std::shared_ptr<AVDEncodeQueue> encodeQueueWithImageFormat(std::int64_t imageFormat);
    static bool isEncodableFormat(std::int64_t imageFormat);
    // The size of the DNx frames of an encodable format: the format's own, except the
    // thin rasters of formats 3 (1440 x 1080) and 5 (960 x 720). Zero for the others.
    static avm::AVMSize encodedDimensionsOfFormat(std::int64_t imageFormat);

    // Only 1, 3, 5, 7 and 9; anything else answers false and changes nothing.
    bool configureQueueToFormat(std::int64_t imageFormat);
    // One encoded frame, or nullopt: no encoder, a frame shorter than the format's frame
    // size, or a refusal of the encoder.
    std::optional<std::vector<std::uint8_t>> encodedDataFromUncompressedFrame(std::span<const std::uint8_t> frame);

    DNX_EncodeOperationParams_t opEncodeParams() const { return opEncodeParams_; }
    bool hasEncoder() const;
    std::int64_t outDataSize() const;
    // The size of the frames the queue writes.
    avm::AVMSize encodedDimensions() const;
    std::int64_t imageFormat() const;
    // The pixel format the queue takes its frames in.
    avm::AVMPixelFormatDefinition pixelFormat() const;

private:
    DNX_EncodeOperationParams_t opEncodeParams_{12, 4};
    mutable std::mutex mutex_;
    DNX_Encoder encoder_ = nullptr;
    std::int64_t outDataSize_ = 0;
    avm::AVMSize encodedDimensions_{0, 0};
    std::int64_t imageFormat_ = 0;
    avm::AVMPixelFormatDefinition pixelFormat_ = 0;
};

}  // namespace rawbench
