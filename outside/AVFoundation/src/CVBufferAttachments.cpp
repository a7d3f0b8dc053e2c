/*
 * Keeps named string values for pixel buffers in one process-wide table, keyed by buffer address.
 * Setting and copying both take the table's mutex, and values are returned by copy so nothing
 * refers into the table after unlocking.
 */
#include "outside/AVFoundation/CVBufferAttachments.hpp"

#include <map>
#include <memory>
#include <mutex>

namespace outside::AVFoundation {

namespace {
struct Attached {
    // Weak, so an attachment does not keep its picture alive.
    std::weak_ptr<const QuillonAVMediaFoundation::AVMPixelBuffer> owner;
    std::map<std::string, std::pair<std::string, CVAttachmentMode>> values;
};

struct Table {
    std::mutex mutex;
    std::map<const void*, Attached> entries;

    // Entries of buffers that are gone; their addresses may be taken by new buffers.
    void purge() {
        for (auto it = entries.begin(); it != entries.end();) it = it->second.owner.expired() ? entries.erase(it) : std::next(it);
    }
};

Table& table() {
    static Table instance;
    return instance;
}
}  // namespace

void CVBufferSetAttachment(const CVPixelBufferRef& buffer, const std::string& key, const std::string& value,
                           CVAttachmentMode mode) {
    if (!buffer) return;
    auto& t = table();
    std::lock_guard lock(t.mutex);
    // Must run before the lookup below, or a new buffer at a dead one's address would inherit the
    // old values.
    t.purge();
    auto& entry = t.entries[buffer.get()];
    entry.owner = buffer;
    entry.values[key] = {value, mode};
}

std::optional<std::string> CVBufferCopyAttachment(const CVPixelBufferRef& buffer, const std::string& key, CVAttachmentMode* mode) {
    if (!buffer) return std::nullopt;
    auto& t = table();
    std::lock_guard lock(t.mutex);
    const auto found = t.entries.find(buffer.get());
    // Reading does not purge, so a stale entry can still sit at this address; its expired owner
    // locks to null and fails the comparison.
    if (found == t.entries.end() || found->second.owner.lock() != buffer) return std::nullopt;
    const auto value = found->second.values.find(key);
    if (value == found->second.values.end()) return std::nullopt;
    if (mode) *mode = value->second.second;
    return value->second.first;
}

}  // namespace outside::AVFoundation
