#pragma once
// Checksums of a file that is already open. A caller that has confined and
// opened a file itself hashes exactly what it opened, with no second lookup of
// the path. One read pass feeds every requested algorithm; digests are in the
// same form as ChecksumGenerator's (lower-case hex, xxHash64 big-endian).

#include <cstdint>
#include <memory>
#include <span>

#include "outside/QuillonSecurity/ChecksumGenerator.hpp"

namespace outside::QuillonSecurity {

// Keeps its digest states and read buffer between files, so many small files
// cost no allocation each. One instance per thread: it is not shareable.
class DescriptorChecksummer {
public:
    DescriptorChecksummer();
    ~DescriptorChecksummer();
    DescriptorChecksummer(const DescriptorChecksummer&) = delete;
    DescriptorChecksummer& operator=(const DescriptorChecksummer&) = delete;

    // Reads fd from its current offset to the end. progressBlock (may be empty)
    // hears the bytes read after each read; setting its stop flag ends the pass.
    // checksumSupplyBlock is called once per entry of algorithms, in order,
    // only when the whole pass succeeded. The descriptor stays open.
    foundation::Status generateChecksumsForDescriptor(int fd, std::uint64_t expectedSize,
                                                      std::span<const ChecksumType> algorithms,
                                                      const ChecksumGenerator::ProgressBlock& progressBlock,
                                                      const ChecksumGenerator::SupplyBlock& checksumSupplyBlock);

    // Size of one read.
    static constexpr std::size_t kReadSize = 1u << 20;

private:
    struct State;
    std::unique_ptr<State> state_;
};

}  // namespace outside::QuillonSecurity
