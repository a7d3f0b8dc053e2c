#pragma once
// CRC-32C (Castagnoli, as in iSCSI), reflected, the running value inverted on
// entry and exit: a first call with 0 gives the standard value, further calls
// continue it.

#include <cstddef>
#include <cstdint>

namespace densepack {

// Uses the processor's CRC-32C instruction when it has one (checked once).
std::uint32_t crc32c(std::uint32_t crc, const void* bytes, std::size_t length);

// The two paths, for tests and benchmarks. The hardware path may only be
// called when crc32cHardwareAvailable() is true.
bool crc32cHardwareAvailable();
std::uint32_t crc32cHardware(std::uint32_t crc, const void* bytes, std::size_t length);
std::uint32_t crc32cSoftware(std::uint32_t crc, const void* bytes, std::size_t length);

// Block sizes of the hardware path's three interleaved streams.
inline constexpr std::size_t kCrc32cLongBlock = 8192;
inline constexpr std::size_t kCrc32cShortBlock = 256;

}  // namespace densepack
