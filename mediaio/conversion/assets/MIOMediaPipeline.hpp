/*
 * Holds the parts of one media path and hands them out; it moves no buffer and starts no work
 * itself. Each part sits in a locked holder of its own and is set and read separately. A caller
 * that replaces several parts therefore does so in several steps, and another thread may see the
 * new reader output beside the old consumer.
 */
#pragma once
// A reader output, the transformers its buffers pass and the consumer they end in, with a
// queue for each stage.

#include <memory>
#include <utility>
#include <vector>

#include "conversion/assets/MIOMediaQueue.hpp"
#include "outside/QuillonAVMediaFoundation/AVMFoundationMediaReaderOutput.hpp"
#include "outside/QuillonAVMediaFoundation/AVMMediaConsumer.hpp"
#include "outside/QuillonAVMediaFoundation/AVMMediaTransformer.hpp"

namespace mediorb {

class MIOMediaPipeline {
public:
    using ReaderOutput = std::shared_ptr<outside::QuillonAVMediaFoundation::AVMFoundationMediaReaderOutput>;
    using Consumer = std::shared_ptr<outside::QuillonAVMediaFoundation::AVMMediaConsumer>;
    using Transformers = std::vector<std::shared_ptr<outside::QuillonAVMediaFoundation::AVMMediaTransformer>>;
    using Queue = std::shared_ptr<MIOMediaQueue>;

    // Virtual, so that a subclass can be destroyed through a pointer to this class.
    virtual ~MIOMediaPipeline() = default;

    ReaderOutput mediaReaderOutput() const { return mediaReaderOutput_.get(); }
    void setMediaReaderOutput(ReaderOutput output) { mediaReaderOutput_.set(std::move(output)); }
    Consumer mediaConsumer() const { return mediaConsumer_.get(); }
    void setMediaConsumer(Consumer consumer) { mediaConsumer_.set(std::move(consumer)); }
    // The list comes back by value: adding to it changes nothing here until it is given to
    // setTransformers. The transformers in it are shared, not copied.
    Transformers transformers() const { return transformers_.get(); }
    void setTransformers(Transformers transformers) { transformers_.set(std::move(transformers)); }
    // The queues are shared pointers, so the caller works on the same queue object as the
    // pipeline, and null means none was set.
    Queue readQueue() const { return readQueue_.get(); }
    void setReadQueue(Queue queue) { readQueue_.set(std::move(queue)); }
    Queue transformationQueue() const { return transformationQueue_.get(); }
    void setTransformationQueue(Queue queue) { transformationQueue_.set(std::move(queue)); }
    Queue consumerQueue() const { return consumerQueue_.get(); }
    void setConsumerQueue(Queue queue) { consumerQueue_.set(std::move(queue)); }

private:
    outside::QuillonAVMediaFoundation::AVMLocked<ReaderOutput> mediaReaderOutput_;
    outside::QuillonAVMediaFoundation::AVMLocked<Consumer> mediaConsumer_;
    outside::QuillonAVMediaFoundation::AVMLocked<Transformers> transformers_;
    outside::QuillonAVMediaFoundation::AVMLocked<Queue> readQueue_;
    outside::QuillonAVMediaFoundation::AVMLocked<Queue> transformationQueue_;
    outside::QuillonAVMediaFoundation::AVMLocked<Queue> consumerQueue_;
};

}  // namespace mediorb
