#pragma once
// Whatever takes the buffers a reader output delivers (a writer input, a player's queue):
// one buffer at a time, in the order they come.

#include <memory>

namespace outside::QuillonAVMediaFoundation {

class AVMMediaBuffer;

class AVMMediaConsumer {
public:
    virtual ~AVMMediaConsumer() = default;
    // False when the buffer could not be taken (the consumer ended or failed).
    virtual bool consumeMediaBuffer(const std::shared_ptr<AVMMediaBuffer>& buffer) = 0;
};

}  // namespace outside::QuillonAVMediaFoundation
