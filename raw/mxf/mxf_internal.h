/* Helpers shared by the MXF reader's sources; not part of the interface. */
#ifndef RAWBENCH_MXF_MXF_INTERNAL_H
#define RAWBENCH_MXF_MXF_INTERNAL_H

#include "mxf/mxf.h"

/*
 * Reads up to `size` bytes at `offset`, retrying empty deliveries. *got
 * receives the bytes delivered (fewer when the data ends). Returns 0 or
 * MXF_E_READ / MXF_E_ARGUMENT.
 */
int mxf_read_partial(mxf_file_t* file, void* buffer, uint64_t offset, uint64_t size, uint64_t* got);

/* a + b and a * b without wrapping: 0 on success, MXF_E_MALFORMED on overflow. */
int mxf_add_u64(uint64_t a, uint64_t b, uint64_t* out);
int mxf_mul_u64(uint64_t a, uint64_t b, uint64_t* out);

/* The length-field size of a local set's items from its key byte 5: 0 = BER. */
int mxf_item_length_size(const uint8_t* set_key, uint32_t* len_size);

/* Finds the item for `key` in a set value and requires its value to be `want` bytes long. */
int mxf_get_fixed_item(mxf_file_t* file, const buffer_spec_t* set, const mxf_match_key_t* key,
                       uint32_t len_size, int use_primer, uint64_t want, const uint8_t** value);

/* Parses a partition pack at `bytes` (`available` bytes held): KAG size, index
 * byte count and the pack's total KLV size. */
int mxf_parse_partition_fields(const uint8_t* bytes, uint64_t available, uint32_t* kag,
                               uint64_t* index_byte_count, uint64_t* pack_size);

#endif
