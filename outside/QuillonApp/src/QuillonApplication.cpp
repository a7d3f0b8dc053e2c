/*
 * Holds the process-wide application pointer behind one mutex. shared() returns an owning copy, so
 * the object outlives a later setShared() for as long as a caller keeps it.
 */
#include "outside/QuillonApp/QuillonApplication.hpp"

#include <mutex>
#include <utility>

namespace outside::QuillonApp {

namespace {

struct Registry {
    std::mutex mutex;
    std::shared_ptr<QuillonApplication> application;
};

// Never destroyed, so a library asking late during exit still finds a valid registry.
Registry& registry() {
    static Registry* instance = new Registry();
    return *instance;
}

}  // namespace

QuillonApplication::QuillonApplication(std::int64_t platformId) : platformId_(platformId) {}

QuillonApplication::~QuillonApplication() = default;

std::shared_ptr<QuillonApplication> QuillonApplication::shared() {
    auto& r = registry();
    std::lock_guard lock(r.mutex);
    return r.application;
}

void QuillonApplication::setShared(std::shared_ptr<QuillonApplication> application) {
    auto& r = registry();
    std::lock_guard lock(r.mutex);
    // If this was the last owner, the old object is destroyed with the mutex held, so its
    // destructor must not call shared() or setShared().
    r.application = std::move(application);
}

}  // namespace outside::QuillonApp
