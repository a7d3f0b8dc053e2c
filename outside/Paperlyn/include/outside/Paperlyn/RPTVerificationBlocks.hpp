#pragma once
// The calls a verifier makes while it runs, one at a time on the calling thread.

#include <functional>
#include <memory>

#include "outside/Paperlyn/RPTVerificationFileEntry.hpp"

namespace outside::Paperlyn {

// Per listed file, in list order: the entry, its problems and the stop flag;
// once the block sets the flag no further call follows.
using RPTFileEntryEnumerationBlock =
    std::function<void(const std::shared_ptr<RPTVerificationFileEntry>& entry, RPTVerificationFileError error, bool& stop)>;
// The fraction done, 0 to 1, never going down.
using RPTVerificationUpdateBlock = std::function<void(double fraction)>;

}  // namespace outside::Paperlyn
