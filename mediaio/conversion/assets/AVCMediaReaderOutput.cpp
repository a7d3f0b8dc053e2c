/*
 * Fetches the next buffer on a queue through the virtual nextMediaBuffer, so a subclass decides
 * what is delivered.
 */
#include "conversion/assets/AVCMediaReaderOutput.hpp"

namespace mediorb {

void AVCMediaReaderOutput::asynchronuslyRequestNextMediaBufferOnQueue(outside::foundation::Executor& queue,
                                                                       MediaBufferBlock block) {
    if (!block) return;
    queue.async([weak = weak_from_this(), block = std::move(block)] {
        // The locked pointer keeps the output alive until the block has returned.
        const auto output = weak.lock();
        block(output ? output->nextMediaBuffer() : nullptr);
    });
}

}  // namespace mediorb
