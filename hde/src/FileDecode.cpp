/*
 * Recognises a vendor file by its first four bytes, has the matching parser fill the header info,
 * and opens a decoder on the payload. The context then serves the size query and any number of
 * slice calls, which only read it. Output is laid out as header, image, trailer; slice 0 writes
 * the outer two, and each slice decodes its own band of rows.
 */
#include "FileDecode.hpp"

#include <cstring>
#include <memory>

#include "ImageReaderWriter.hpp"
#include "ResultCodes.hpp"

namespace densepack {

namespace {

std::uint64_t imageBytes(const VendorHeaderInfo& info) {
    return ImageReaderWriter::imageSize(info.imageType, info.width, info.height);
}

// Image plus header plus trailer, or 0 when a sum leaves 64 bits.
std::uint64_t totalBytes(const VendorHeaderInfo& info, std::uint64_t image) {
    std::uint64_t total = 0;
    if (__builtin_add_overflow(image, info.headerSize, &total) ||
        __builtin_add_overflow(total, info.trailerSize, &total)) {
        return 0;
    }
    return total;
}

}  // namespace

int createFileDecodeContext(codex_hde_file_decode_ctx** context, const std::uint8_t* input, std::uint64_t length,
                            std::int32_t options) {
    if (context == nullptr) return kResultTooShort;
    *context = nullptr;
    if (input == nullptr || length < 4) return kResultTooShort;

    // Held by a unique_ptr so that each early return below frees the context and any decoder it
    // has.
    auto made = std::make_unique<codex_hde_file_decode_ctx>();
    VendorHeaderInfo& info = made->headerInfo;
    int code = kResultSuccess;
    if (std::memcmp(input, "ARRI", 4) == 0 || std::memcmp(input, "CDXA", 4) == 0) {
        made->vendorKind = VendorKind::ARI;
        code = parseARIHeader(input, length, false, info);
    } else if (std::memcmp(input, "SDPX", 4) == 0) {
        made->vendorKind = VendorKind::CDX;
        code = parseCDXHeader(input, length, false, info);
    } else if (std::memcmp(input, "XPDS", 4) == 0) {
        made->vendorKind = VendorKind::RMF;
        code = parseRMFHeader(input, length, false, info);
        // Two formats share this magic. VRW is tried once RMF fails, and its code is the one
        // reported if both do.
        if (code != kResultSuccess) {
            made->vendorKind = VendorKind::VRW;
            code = parseVRWHeader(input, length, false, info);
        }
    } else {
        return kResultUnsupported;
    }
    if (code != kResultSuccess) return code;

    const std::uint8_t* stream = info.payload;
    std::uint64_t streamLength = info.payloadSize;
    // In such ARI files the block precedes the encoded stream, so the pointer and the length move
    // together.
    if (made->vendorKind == VendorKind::ARI && hasHxarBlock(info)) {
        stream += kHxarBlockSize;
        streamLength -= kHxarBlockSize;
    }
    // The decoder keeps this pointer without copying, so the payload bytes must outlive the
    // context.
    const int decoded = codex_hde_decode_create(&made->decoder, stream, static_cast<std::int64_t>(streamLength),
                                                info.imageType);
    // A damaged stream still yields a usable decoder, so it is not rejected yet.
    if (decoded != kResultSuccess && decoded != kResultDamaged) return decoded;
    // The stream's own dimensions replace those of the vendor header, so later size sums match
    // what the decoder writes.
    code = codex_hde_decode_get_image_size_and_type(made->decoder, &info.imageType, &info.width, &info.height);
    if (code != kResultSuccess) return code;
    // Only the low byte of options accepts damage: 0x100 counts as 0. When accepted, the context
    // is handed over and the damaged code is still returned.
    if (decoded == kResultDamaged && (options & 0xFF) == 0) return kResultDamaged;
    *context = made.release();
    return decoded;
}

std::uint64_t outputFileSize(const codex_hde_file_decode_ctx* context) {
    if (context == nullptr) return 0;
    const std::uint64_t image = imageBytes(context->headerInfo);
    return image == 0 ? 0 : totalBytes(context->headerInfo, image);
}

// A full file needs each index from 0 to sliceCount - 1 run once. With a header of 100 bytes, an
// image of 1000 and a trailer of 20, outputSize must be at least 1120.
int executeFileDecode(const codex_hde_file_decode_ctx* context, std::uint8_t* output, std::uint64_t outputSize,
                      std::uint32_t sliceIndex, std::uint32_t sliceCount) {
    if (context == nullptr) return kResultTooShort;
    const VendorHeaderInfo& info = context->headerInfo;
    const std::uint64_t image = imageBytes(info);
    if (image == 0) return kResultNoOutputSize;
    const std::uint64_t total = totalBytes(info, image);
    if (total == 0 || total > outputSize || output == nullptr) return kResultOutputTooSmall;
    if (sliceCount == 0) return kResultUnsupported;
    // Done by one slice alone, so the others never write to the header or trailer.
    if (sliceIndex == 0) {
        if (context->vendorKind == VendorKind::Unknown || static_cast<std::uint32_t>(context->vendorKind) > 4) {
            return kResultUnsupported;
        }
        std::memcpy(output, info.header, info.headerSize);
        // The header is patched in the output copy, after the memcpy that would otherwise
        // overwrite the changes.
        const int code = patchHeader(context->vendorKind, info, image, output);
        if (code != kResultSuccess) return code;
        if (info.trailerSize != 0) std::memcpy(output + info.headerSize + image, info.trailer, info.trailerSize);
    }
    // The subtraction cannot wrap, because total, which includes both sizes, is at most
    // outputSize.
    return codex_hde_decode_do(context->decoder, output + info.headerSize, outputSize - info.headerSize - info.trailerSize,
                               sliceIndex, sliceCount);
}

}  // namespace densepack
