#pragma once
// The base of the reader outputs an AVCMediaReader hands out: one media stream's buffers.
// The base class has none. Outputs are shared objects: an asynchronous request keeps the
// output only weakly, and an output that is gone by then answers null.

#include <functional>
#include <memory>
#include <utility>

#include "conversion/converters/AVCMediaBuffer.hpp"
#include "outside/QuillonAVMediaFoundation/AVMLocked.hpp"
#include "outside/foundation/Executor.hpp"

namespace mediorb {

class AVCMediaReader;

class AVCMediaReaderOutput : public std::enable_shared_from_this<AVCMediaReaderOutput> {
public:
    using MediaBufferBlock = std::function<void(std::shared_ptr<AVCMediaBuffer>)>;

    virtual ~AVCMediaReaderOutput() = default;

    std::shared_ptr<AVCMediaReader> reader() const { return reader_.get().lock(); }
    void setReader(const std::shared_ptr<AVCMediaReader>& reader) { reader_.set(reader); }

    // The next buffer, or null.
    virtual std::shared_ptr<AVCMediaBuffer> nextMediaBuffer() { return nullptr; }
    // Runs the block on the queue with the next buffer, taken there (no block: nothing).
    void asynchronuslyRequestNextMediaBufferOnQueue(outside::foundation::Executor& queue, MediaBufferBlock block);

private:
    outside::QuillonAVMediaFoundation::AVMLocked<std::weak_ptr<AVCMediaReader>> reader_;
};

}  // namespace mediorb
