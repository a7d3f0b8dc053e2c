// The five exported functions. No exception leaves them: a failed allocation
// (a frame too large for this machine) is reported as unsupported.

#include <new>

#include "FileDecode.hpp"
#include "ResultCodes.hpp"
#include "densepack/codex_hde.h"

extern "C" {

// When an allocation fails, *ctx is already null and the half-built context has been freed, so the
// caller has nothing to destroy.
int32_t codex_hde_file_decode_ctx_new_from_encoded_file(codex_hde_file_decode_ctx** ctx, const uint8_t* input,
                                                        uint64_t inputSize, int32_t options) {
    try {
        return densepack::createFileDecodeContext(ctx, input, inputSize, options);
    } catch (const std::bad_alloc&) {
        return densepack::kResultUnsupported;
    }
}

uint64_t codex_hde_file_decode_sizeof_output_vendor_file(const codex_hde_file_decode_ctx* ctx) {
    return densepack::outputFileSize(ctx);
}

// The row buffers are allocated on each call, before the first image row is written. Slice 0 may
// already have stored the header and trailer when that allocation fails.
int32_t codex_hde_file_decode_execute_vendor_file(const codex_hde_file_decode_ctx* ctx, uint8_t* output,
                                                  uint64_t outputSize, uint32_t sliceIndex, uint32_t sliceCount) {
    try {
        return densepack::executeFileDecode(ctx, output, outputSize, sliceIndex, sliceCount);
    } catch (const std::bad_alloc&) {
        return densepack::kResultUnsupported;
    }
}

// A null ctx is allowed, as delete ignores it. The context's destructor also frees the decoder it
// owns.
void codex_hde_file_decode_destroy(codex_hde_file_decode_ctx* ctx) {
    delete ctx;
}

uint32_t codex_hde_get_version(void) {
    return densepack::kLibraryVersion;
}

}  // extern "C"
