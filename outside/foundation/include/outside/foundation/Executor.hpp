#pragma once
// Something that runs closures: a serial queue, the main queue or the global pool.

#include <functional>

namespace outside::foundation {

class Executor {
public:
    virtual ~Executor() = default;
    virtual void async(std::function<void()> work) = 0;
};

// The process-wide pool for background work of default priority
// (as many workers as cores, closures run in no fixed order).
Executor& globalQueue();

}  // namespace outside::foundation
