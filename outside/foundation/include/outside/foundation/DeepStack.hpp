#pragma once
// Work whose recursion follows the nesting of outside data (archives of folder
// trees) runs on a thread whose stack is sized for that nesting, so a deep tree
// that was saved can always be read back, also under the sanitizers, whose
// frames are several times larger.

#include <cstddef>
#include <functional>

namespace outside::foundation {

// Levels of nesting that any thread's stack takes without help.
inline constexpr std::size_t kShallowNestingLevels = 256;

// Runs work on the calling thread when levels is at most kShallowNestingLevels;
// otherwise on a new thread with a stack of room for that many levels, and waits
// for it. False, with work not run, when no such thread could be started.
// work must not throw.
[[nodiscard]] bool runWithDeepStack(std::size_t levels, const std::function<void()>& work);

}  // namespace outside::foundation
