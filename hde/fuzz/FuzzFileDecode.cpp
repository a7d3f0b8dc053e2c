// libFuzzer target over the five exported functions: any bytes as the frame
// file, both option settings, and a slicing and output size taken from the
// input's CRC, including buffers one byte short. The input and output live in
// heap blocks of their exact size so that any stray access is caught.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "Crc32c.hpp"
#include "densepack/codex_hde.h"

namespace {

constexpr std::uint64_t kLargestOutput = std::uint64_t{64} << 20;

void executeAll(const codex_hde_file_decode_ctx* context, std::uint64_t size, std::uint32_t slices) {
    auto* output = static_cast<std::uint8_t*>(std::malloc(size == 0 ? 1 : size));
    if (output == nullptr) return;
    for (std::uint32_t slice = 0; slice <= slices; ++slice) {
        codex_hde_file_decode_execute_vendor_file(context, output, size, slice, slices);
    }
    std::free(output);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    auto* input = static_cast<std::uint8_t*>(std::malloc(size == 0 ? 1 : size));
    if (input == nullptr) return 0;
    if (size != 0) std::memcpy(input, data, size);
    const std::uint32_t hash = densepack::crc32cSoftware(0, data, size);
    for (std::int32_t options : {0, 1}) {
        codex_hde_file_decode_ctx* context = nullptr;
        const int code = codex_hde_file_decode_ctx_new_from_encoded_file(&context, input, size, options);
        if ((context != nullptr) != (code == 0 || (code == 105 && options != 0))) std::abort();
        if (context == nullptr) continue;
        const std::uint64_t total = codex_hde_file_decode_sizeof_output_vendor_file(context);
        const std::uint32_t slices = hash % 6;  // 0 included: it must be refused, never divided by
        if (total != 0 && total <= kLargestOutput) {
            executeAll(context, total, slices == 0 ? 1 : slices);
            executeAll(context, total - 1, slices);
            executeAll(context, total + (hash >> 8) % 16, 1 + (hash >> 16) % 9);
        } else {
            executeAll(context, 16, 1);
        }
        codex_hde_file_decode_destroy(context);
    }
    std::free(input);
    return 0;
}
