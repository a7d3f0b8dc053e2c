#pragma once
#include "BenchSupport.hpp"

namespace bench::checksum {

// Each single algorithm against its tool, then MD5 + SHA-2 256 + xxHash64 in
// one pass against the three tools in turn. False when a case could not run.
bool runFileCases(const BenchContext& context);

}  // namespace bench::checksum
