/*
 * Lets a test choose the writer for each URL and one transformer for all essence pairs, then read
 * back what was asked for. Writer requests pass through recordAndAnswer, which keeps the options
 * and records the URL. The writer double just holds the encode queue it was last given.
 */
#pragma once
// Doubles of the Avid MXF services and of the Avid writer's own operations.

#include "mediorb/services/AvidMxfServices.hpp"
#include "mediorb/services/testing/DoubleSupport.hpp"

namespace mediorb::services::testing {

class FakeQDMAvidMXFMediaURLWriter final : public QDMAvidMXFMediaURLWriter {
public:
    // Replaces the previous queue; passing null clears it.
    void setEncodeQueue(std::shared_ptr<AVDEncodeQueue> queue) override {
        queue_ = std::move(queue);
    }
    std::shared_ptr<AVDEncodeQueue> encodeQueue() const override { return queue_; }

private:
    std::shared_ptr<AVDEncodeQueue> queue_;
};

class FakeAvidMxfServices final : public AvidMxfServices {
public:
    AnswerByURL<MediaWriterRef> writers;
    MediaTransformerRef transformer;
    AVMOptions lastOptions;
    MediaEssenceRef lastInputEssence;
    MediaEssenceRef lastOutputEssence;
    RecordedCalls calls;

    MediaWriterRef mediaWriterWithURL(const URL& url, const AVMOptions& options) override {
        return recordAndAnswer(calls, "mediaWriterWithURL", url, options, lastOptions, writers);
    }
    MediaTransformerRef videoTransformerWithInputEssence(const MediaEssenceRef& inputEssence,
                                                         const MediaEssenceRef& outputEssence,
                                                         const AVMOptions&) override {
        // Recorded without an argument, so the essences have to be read from the two fields below.
        // The options of this call are not kept: lastOptions still shows those of the last
        // mediaWriterWithURL call.
        calls.record("videoTransformerWithInputEssence");
        lastInputEssence = inputEssence;
        lastOutputEssence = outputEssence;
        return transformer;
    }
};

}  // namespace mediorb::services::testing
