/*
 * Keeps a list of shared media holders and a capacity number, each in its own locked holder. The
 * list is read and replaced as a whole; there is no call that adds or takes a single item.
 */
#pragma once
// A queue of media holders with a capacity. The capacity is only stored: nothing here
// enforces it.

#include <cstdint>
#include <limits>
#include <memory>
#include <utility>
#include <vector>

#include "conversion/converters/AVCDataWrapper.hpp"
#include "outside/QuillonAVMediaFoundation/AVMLocked.hpp"

namespace mediorb {

class MIOMediaQueue {
public:
    using Items = std::vector<std::shared_ptr<AVCDataWrapper>>;
    // This is the largest signed 64-bit value, so it still fits when passed as the signed argument
    // of mediaQueueWithCapacity.
    static constexpr std::uint64_t kUnlimitedCapacity = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());

    virtual ~MIOMediaQueue() = default;

    template <class Q = MIOMediaQueue>
    static std::shared_ptr<Q> mediaQueue() {
        return std::make_shared<Q>();
    }
    template <class Q = MIOMediaQueue>
    static std::shared_ptr<Q> mediaQueueWithCapacity(std::int64_t capacity) {
        auto queue = std::make_shared<Q>();
        queue->setCapacity(static_cast<std::uint64_t>(capacity));
        return queue;
    }

    // A copy of the list: adding an item takes this call, a change and setQueue, and callers doing
    // so at the same time need a lock of their own around the three.
    Items queue() const { return queue_.get(); }
    void setQueue(Items items) { queue_.set(std::move(items)); }
    std::uint64_t capacity() const { return capacity_.get(); }
    void setCapacity(std::uint64_t capacity) { capacity_.set(capacity); }

private:
    outside::QuillonAVMediaFoundation::AVMLocked<Items> queue_;
    outside::QuillonAVMediaFoundation::AVMLocked<std::uint64_t> capacity_{kUnlimitedCapacity};
};

}  // namespace mediorb
