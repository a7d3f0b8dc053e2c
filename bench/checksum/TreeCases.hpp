#pragma once
#include "BenchSupport.hpp"

namespace bench::checksum {

// The checksum activity over a tree of many small files and over a tree of a
// few large files, with xxHash64 against find | xargs xxhsum and with MD5
// against hashdeep. False when a case could not run.
bool runTreeCases(const BenchContext& context);

}  // namespace bench::checksum
