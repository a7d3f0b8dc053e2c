#pragma once
// Attachments of pixel buffers: named values (colour matrix, primaries, transfer function)
// that travel with a buffer. They are kept beside the buffers, for as long as a buffer
// lives. The colour ones are written: the writer's pixel-buffer road and the compression
// session give them to the encoder with the picture.

#include <optional>
#include <string>

#include "outside/AVFoundation/CoreMediaTypes.hpp"

namespace outside::AVFoundation {

inline constexpr const char* kCVImageBufferYCbCrMatrixKey = "CVImageBufferYCbCrMatrix";
inline constexpr const char* kCVImageBufferColorPrimariesKey = "CVImageBufferColorPrimaries";
inline constexpr const char* kCVImageBufferTransferFunctionKey = "CVImageBufferTransferFunction";
inline constexpr const char* kCVImageBufferYCbCrMatrix_ITU_R_709_2 = "ITU_R_709_2";
inline constexpr const char* kCVImageBufferColorPrimaries_ITU_R_709_2 = "ITU_R_709_2";
inline constexpr const char* kCVImageBufferTransferFunction_ITU_R_709_2 = "ITU_R_709_2";

enum class CVAttachmentMode { ShouldNotPropagate = 0, ShouldPropagate = 1 };

void CVBufferSetAttachment(const CVPixelBufferRef& buffer, const std::string& key, const std::string& value,
                           CVAttachmentMode mode);
// The value, or none (also for a null buffer).
std::optional<std::string> CVBufferCopyAttachment(const CVPixelBufferRef& buffer, const std::string& key,
                                                  CVAttachmentMode* mode = nullptr);

}  // namespace outside::AVFoundation
