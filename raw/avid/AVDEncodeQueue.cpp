/*
 * Creates a DNx encoder for one of five image formats and runs frames through it. Configuring
 * looks up the format's pair of parameter records, makes the encoder from copies of them and
 * stores the sizes that encoding later relies on, so it has to come before the first frame. One
 * mutex covers configuring, encoding and the locked getters, so a queue encodes one frame at a
 * time. Encoder results go through CheckResult, which just logs; the calling code decides whether
 * to go on.
 */
#include "avid/AVDEncodeQueue.hpp"

#include <array>
#include <cstring>

#include "outside/foundation/Log.hpp"

extern "C" {
// 4:4:4 from 16-bit RGBA.
const rawbench::DNX_CompressedParams_t compress444_compressedParams{64, {0, 0, 1256, 1, 2, 0, 0, 0, 0, 0, 0, 0, 0, 0}};
const rawbench::DNX_UncompressedParams_t compress444_uncompressedParams_in{
    50, {4, 1, 2, 4, 64, 1, 0, 0}, {4096, 60160, 28672, 0, 0}};
// Thin-raster 1080 interlaced from '2vuy'.
const rawbench::DNX_CompressedParams_t compress1080i_compressedParams{64, {0, 0, 1244, 1, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0}};
const rawbench::DNX_UncompressedParams_t compress1080i_uncompressedParams_in{
    50, {1, 1, 1, 2, 1, 1, 0, 0}, {4096, 60160, 28672, 0, 0}};
// Thin-raster 720 from '2vuy'.
const rawbench::DNX_CompressedParams_t compress100_compressedParams{64, {0, 0, 1258, 1, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0}};
const rawbench::DNX_UncompressedParams_t compress100_uncompressedParams_in{
    50, {1, 1, 1, 2, 64, 1, 0, 0}, {4096, 60160, 28672, 0, 0}};
// DNxHR HQX at UHD from 'v410'.
const rawbench::DNX_CompressedParams_t compress4K_compressedParams{64, {3840, 2160, 1271, 1, 1, 1, 10, 1, 1, 1, 0, 0, 0, 0}};
const rawbench::DNX_UncompressedParams_t compress4K_uncompressedParams_in{
    50, {4, 1, 1, 2, 64, 1, 0, 0}, {4096, 60160, 28672, 0, 0}};
// DNxHR SQ at 1080 from planar 4:2:0.
const rawbench::DNX_CompressedParams_t compress420_compressedParams{64, {1920, 1080, 1273, 1, 1, 4, 0, 1, 1, 1, 0, 0, 0, 0}};
const rawbench::DNX_UncompressedParams_t compress420_uncompressedParams_in{
    50, {1, 1, 1, 131072, 64, 1, 0, 0}, {4096, 60160, 28672, 0, 0}};
}

namespace rawbench {

namespace log = outside::foundation::log;

namespace {

struct EncodableFormat {
    std::int64_t imageFormat;
    const DNX_CompressedParams_t* compressed;
    const DNX_UncompressedParams_t* uncompressed;
};

// Searches by number because the encodable formats have gaps: 3 is found in the second row, while
// 2 matches none and gives null.
const EncodableFormat* encodableFormat(std::int64_t imageFormat) {
    static const std::array<EncodableFormat, 5> kFormats{{
        {1, &compress444_compressedParams, &compress444_uncompressedParams_in},
        {3, &compress1080i_compressedParams, &compress1080i_uncompressedParams_in},
        {5, &compress100_compressedParams, &compress100_uncompressedParams_in},
        {7, &compress4K_compressedParams, &compress4K_uncompressedParams_in},
        {9, &compress420_compressedParams, &compress420_uncompressedParams_in},
    }};
    for (const auto& entry : kFormats)
        if (entry.imageFormat == imageFormat) return &entry;
    return nullptr;
}

void initializeEncoderOnce() {
    // Shared by all queues of the process: the first constructor initializes the library, and
    // others running at the same time wait for it. A failure is logged and not tried again.
    static std::once_flag once;
    std::call_once(once, [] { CheckResult(DNX_Initialize()); });
}

}  // namespace

void CheckResult(int result) {
    if (result == kDNXSuccess) return;
    // Zero-filled, so the text is a valid empty string even if no message is written into it.
    char text[256] = {};
    DNX_GetErrorString(result, text, sizeof text);
    log::error("Error is \"{}\"", text);
}

AVDEncodeQueue::AVDEncodeQueue() { initializeEncoderOnce(); }

AVDEncodeQueue::~AVDEncodeQueue() {
    // Null if no configuration has succeeded.
    if (encoder_) DNX_DeleteEncoder(encoder_);
}

std::shared_ptr<AVDEncodeQueue> AVDEncodeQueue::encodeQueueWithImageFormat(std::int64_t imageFormat) {
    auto queue = std::make_shared<AVDEncodeQueue>();
    // On failure the local pointer is the sole owner, so the unconfigured queue is destroyed on
    // return.
    return queue->configureQueueToFormat(imageFormat) ? queue : nullptr;
}

bool AVDEncodeQueue::isEncodableFormat(std::int64_t imageFormat) { return encodableFormat(imageFormat) != nullptr; }

avm::AVMSize AVDEncodeQueue::encodedDimensionsOfFormat(std::int64_t imageFormat) {
    const auto* entry = encodableFormat(imageFormat);
    DNXRaster raster;
    if (!entry || !DNX_RasterOfCompressedParams(*entry->compressed, raster)) return {0, 0};
    return {static_cast<double>(raster.encodedWidth), static_cast<double>(raster.encodedHeight)};
}

bool AVDEncodeQueue::configureQueueToFormat(std::int64_t imageFormat) {
    const auto* entry = encodableFormat(imageFormat);
    if (!entry) return false;
    // The create call takes pointers to records it could write to, so it gets copies and the
    // shared constants stay as they are.
    DNX_CompressedParams_t compressed = *entry->compressed;
    DNX_UncompressedParams_t uncompressed = *entry->uncompressed;
    std::lock_guard lock(mutex_);
    pixelFormat_ = AVDBase::pixelFormatOfAvidImageFormat(imageFormat);
    DNX_Encoder made = nullptr;
    const int result = DNX_CreateEncoder(&compressed, &uncompressed, &opEncodeParams_, &made);
    CheckResult(result);
    if (result != kDNXSuccess) return false;
    // The former encoder is freed only once its replacement exists.
    if (encoder_) DNX_DeleteEncoder(encoder_);
    encoder_ = made;
    imageFormat_ = imageFormat;
    // The static function takes no lock. Calling the encodedDimensions() getter here would lock
    // mutex_ a second time on the same thread, which std::mutex does not allow.
    encodedDimensions_ = encodedDimensionsOfFormat(imageFormat);
    outDataSize_ = DNX_GetCompressedBufferSize(&compressed);
    return true;
}

std::optional<std::vector<std::uint8_t>> AVDEncodeQueue::encodedDataFromUncompressedFrame(std::span<const std::uint8_t> frame) {
    std::lock_guard lock(mutex_);
    if (!encoder_ || outDataSize_ <= 0) return std::nullopt;
    const std::uint64_t frameSize = AVDBase::imageSizeForFormat(imageFormat_);
    // A longer frame is accepted, but just its first frameSize bytes are encoded.
    if (frame.size() < frameSize) {
        log::error("The frame of {} bytes is shorter than the {} bytes of Avid image format {}", frame.size(), frameSize,
                   imageFormat_);
        return std::nullopt;
    }
    // A fresh buffer for each frame, its start on a 16-byte boundary.
    std::vector<std::uint8_t> storage(static_cast<std::size_t>(outDataSize_) + 15);
    // Rounds the address up to a multiple of 16: one ending in hex 9 moves up 7 bytes to end in 0.
    // The shift is at most 15, which the 15 extra bytes of storage make up for, so outDataSize_
    // bytes remain usable.
    auto* aligned = reinterpret_cast<std::uint8_t*>((reinterpret_cast<std::uintptr_t>(storage.data()) + 15) & ~std::uintptr_t{15});
    std::uint32_t encodedSize = 0;
    const int result = DNX_EncodeFrame(encoder_, frame.data(), aligned, static_cast<std::uint32_t>(frameSize),
                                       static_cast<std::uint32_t>(outDataSize_), &encodedSize);
    CheckResult(result);
    if (result != kDNXSuccess) return std::nullopt;
    // Copies just the bytes the encoder reported, without the shift or the unused tail, as storage
    // ends with this call.
    return std::vector<std::uint8_t>(aligned, aligned + encodedSize);
}

// This getter and those below lock for one value at a time, so two calls in a row can see
// different configurations if another thread reconfigures in between.
bool AVDEncodeQueue::hasEncoder() const {
    std::lock_guard lock(mutex_);
    return encoder_ != nullptr;
}
std::int64_t AVDEncodeQueue::outDataSize() const {
    std::lock_guard lock(mutex_);
    return outDataSize_;
}
avm::AVMSize AVDEncodeQueue::encodedDimensions() const {
    std::lock_guard lock(mutex_);
    return encodedDimensions_;
}
std::int64_t AVDEncodeQueue::imageFormat() const {
    std::lock_guard lock(mutex_);
    return imageFormat_;
}
avm::AVMPixelFormatDefinition AVDEncodeQueue::pixelFormat() const {
    std::lock_guard lock(mutex_);
    return pixelFormat_;
}

}  // namespace rawbench
