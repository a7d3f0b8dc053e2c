#pragma once
#include "BenchSupport.hpp"

namespace bench::checksum {

// The checksum activity over a tree of many small files and over a tree of a
// few large files, with xxHash64 against find | xargs xxhsum and with MD5
// against hashdeep. False when a case could not run.
bool runTreeCases(const BenchContext& context);

// Our side of the small-tree xxHash64 case alone, `runs` times in this
// process and without a peer, so that a profiler or strace sees only it.
bool profileSmallTree(const BenchContext& context, int runs);

}  // namespace bench::checksum
