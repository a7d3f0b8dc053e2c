/*
 * libdensepack: turns one HDE-coded camera frame file, held whole in memory,
 * into the bytes of the equivalent uncompressed vendor frame file (an ARRI
 * raw frame, or a DPX frame of one of three camera kinds).
 *
 * The library has no threads, opens no files and keeps no mutable global
 * state. A context points into the caller's input, which must stay unchanged
 * and alive until the context is destroyed. Different slices of one context
 * may be executed on different threads into the same output buffer.
 *
 * Plain C; usable from C and C++.
 */
#ifndef DENSEPACK_CODEX_HDE_H
#define DENSEPACK_CODEX_HDE_H

#include <stdint.h>

#if defined(__GNUC__) || defined(__clang__)
#define DENSEPACK_API __attribute__((visibility("default")))
#else
#define DENSEPACK_API
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* Result codes of the functions below. */
enum codex_hde_result {
    CODEX_HDE_OK = 0,
    CODEX_HDE_NOT_HDE_CODED = 101,        /* the vendor header does not announce HDE-coded data */
    CODEX_HDE_STREAM_VERSION_TOO_NEW = 102,
    CODEX_HDE_INVALID_VALUE = 104,        /* bad value in the HXAR block or the HDE stream header */
    CODEX_HDE_DAMAGED = 105,              /* damaged HDE data: rows missing, resynchronised or inconsistent */
    CODEX_HDE_STREAM_VERSION_ZERO = 106,
    CODEX_HDE_TOO_SHORT = 201,            /* too short, length mismatch or a missing argument */
    CODEX_HDE_OUTPUT_TOO_SMALL = 202,     /* output buffer smaller than the output file */
    CODEX_HDE_UNSUPPORTED = 203,
    CODEX_HDE_INCONSISTENT_HEADER = 204,
    CODEX_HDE_NO_OUTPUT_SIZE = 300
};

/* Low byte of the options of codex_hde_file_decode_ctx_new_from_encoded_file:
 * when not zero, a frame with damaged HDE data still yields a context. */
#define CODEX_HDE_OPTION_ACCEPT_DAMAGED 0x01

typedef struct codex_hde_file_decode_ctx codex_hde_file_decode_ctx;

/* Parses the vendor header and locates every row of the HDE stream.
 * Returns 0, 105 or an error code. *ctx receives the context on 0, and on
 * 105 when the options accept damaged frames; it is null otherwise. */
DENSEPACK_API int32_t codex_hde_file_decode_ctx_new_from_encoded_file(codex_hde_file_decode_ctx** ctx,
                                                                      const uint8_t* input, uint64_t inputSize,
                                                                      int32_t options);

/* Byte size of the uncompressed vendor file; 0 when it is not known. */
DENSEPACK_API uint64_t codex_hde_file_decode_sizeof_output_vendor_file(const codex_hde_file_decode_ctx* ctx);

/* Writes slice `sliceIndex` of `sliceCount` into `output` (the whole file
 * laid out as the output size says; slice 0 also writes the header and the
 * trailer). Returns 0, 105 or an error code. */
DENSEPACK_API int32_t codex_hde_file_decode_execute_vendor_file(const codex_hde_file_decode_ctx* ctx, uint8_t* output,
                                                                uint64_t outputSize, uint32_t sliceIndex,
                                                                uint32_t sliceCount);

/* Frees the context; a null context is ignored. */
DENSEPACK_API void codex_hde_file_decode_destroy(codex_hde_file_decode_ctx* ctx);

/* The library's version, 0x00020103. */
DENSEPACK_API uint32_t codex_hde_get_version(void);

#ifdef __cplusplus
}
#endif

#endif /* DENSEPACK_CODEX_HDE_H */
