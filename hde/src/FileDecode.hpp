/*
 * Ties the parsed vendor header to the decoder that reads its payload, and declares the calls that
 * build, measure and run this pair. Creation comes first; the other two take the finished context
 * as const.
 */
#pragma once
// The file decode context behind the C interface.

#include <cstdint>

#include "HdeDecoder.hpp"
#include "VendorHeaders.hpp"

struct codex_hde_file_decode_ctx {
    densepack::VendorKind vendorKind = densepack::VendorKind::Unknown;
    // Owned by this struct; null until the decoder has been created.
    densepack::codex_hde_decode_context* decoder = nullptr;
    densepack::VendorHeaderInfo headerInfo;

    codex_hde_file_decode_ctx() = default;
    // A copy would share the decoder pointer and delete it twice.
    codex_hde_file_decode_ctx(const codex_hde_file_decode_ctx&) = delete;
    codex_hde_file_decode_ctx& operator=(const codex_hde_file_decode_ctx&) = delete;
    ~codex_hde_file_decode_ctx() { densepack::codex_hde_decode_destroy(decoder); }
};

namespace densepack {

inline constexpr std::uint32_t kLibraryVersion = 0x00020103;

// On success, or on accepted damage, *context belongs to the caller; otherwise it is null.
int createFileDecodeContext(codex_hde_file_decode_ctx** context, const std::uint8_t* input, std::uint64_t length,
                            std::int32_t options);
// Image, header and trailer bytes; 0 when unknown or beyond 64 bits.
std::uint64_t outputFileSize(const codex_hde_file_decode_ctx* context);
int executeFileDecode(const codex_hde_file_decode_ctx* context, std::uint8_t* output, std::uint64_t outputSize,
                      std::uint32_t sliceIndex, std::uint32_t sliceCount);

}  // namespace densepack
