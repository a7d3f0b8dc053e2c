#include "outside/foundation/DeepStack.hpp"

#include <pthread.h>

#include <algorithm>

namespace outside::foundation {

namespace {

// Room per level of nesting: a handful of frames of a recursive coder, with the
// sanitizers' red zones around their locals.
constexpr std::size_t kBytesPerLevel = 32u * 1024u;
constexpr std::size_t kBaseStackBytes = 8u * 1024u * 1024u;

void* runWork(void* argument) {
    (*static_cast<const std::function<void()>*>(argument))();
    return nullptr;
}

}  // namespace

bool runWithDeepStack(std::size_t levels, const std::function<void()>& work) {
    if (levels <= kShallowNestingLevels) {
        work();
        return true;
    }
    // The stack is reserved address space, filled only as deep as the work goes.
    const std::size_t bytes = kBaseStackBytes + std::min<std::size_t>(levels, 1u << 20) * kBytesPerLevel;
    pthread_attr_t attributes;
    pthread_t thread;
    bool started = false;
    if (pthread_attr_init(&attributes) == 0) {
        started = pthread_attr_setstacksize(&attributes, bytes) == 0 &&
                  pthread_create(&thread, &attributes, runWork, const_cast<std::function<void()>*>(&work)) == 0;
        pthread_attr_destroy(&attributes);
    }
    if (started) pthread_join(thread, nullptr);
    return started;
}

}  // namespace outside::foundation
