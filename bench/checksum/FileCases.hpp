#pragma once
#include "BenchSupport.hpp"

namespace bench::checksum {

// Each single algorithm against its tool, then MD5 + SHA-2 256 + xxHash64 in
// one pass against the three tools in turn. False when a case could not run.
bool runFileCases(const BenchContext& context);

// Our side of the single-file xxHash64 case alone, `runs` times in this
// process, for profilers; each run's wall time goes to stdout.
bool profileFiles(const BenchContext& context, int runs);

}  // namespace bench::checksum
