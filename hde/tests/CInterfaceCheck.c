/* A C11 program over the library's header: it must compile as plain C, and
 * it decodes the frame file named on the command line (one of the fuzzing
 * seeds) through the five functions. */

#include <stdio.h>
#include <stdlib.h>

#include "densepack/codex_hde.h"

static int fail(const char* what) {
    fprintf(stderr, "densepack C check: %s\n", what);
    return EXIT_FAILURE;
}

int main(int argc, char** argv) {
    if (argc != 2) return fail("usage: densepack_c_check FRAME");
    if (codex_hde_get_version() != 0x00020103u) return fail("version");
    codex_hde_file_decode_destroy(NULL);

    FILE* file = fopen(argv[1], "rb");
    if (file == NULL) return fail("cannot open the frame");
    static uint8_t input[1 << 20];
    const size_t length = fread(input, 1, sizeof input, file);
    fclose(file);

    codex_hde_file_decode_ctx* context = NULL;
    if (codex_hde_file_decode_ctx_new_from_encoded_file(&context, input, 3, 0) != CODEX_HDE_TOO_SHORT || context) {
        return fail("a three-byte input is too short");
    }
    if (codex_hde_file_decode_ctx_new_from_encoded_file(&context, input, length, 0) != CODEX_HDE_OK) {
        return fail("the frame does not decode");
    }
    const uint64_t size = codex_hde_file_decode_sizeof_output_vendor_file(context);
    uint8_t* output = malloc(size);
    if (output == NULL) return fail("no memory");
    int32_t code = codex_hde_file_decode_execute_vendor_file(context, output, size - 1, 0, 1);
    if (code != CODEX_HDE_OUTPUT_TOO_SMALL) return fail("a short buffer is accepted");
    code = codex_hde_file_decode_execute_vendor_file(context, output, size, 0, 1);
    codex_hde_file_decode_destroy(context);
    free(output);
    if (code != CODEX_HDE_OK) return fail("execute failed");
    printf("decoded %llu bytes\n", (unsigned long long)size);
    return EXIT_SUCCESS;
}
