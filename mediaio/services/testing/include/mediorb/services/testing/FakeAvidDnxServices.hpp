#pragma once
// Doubles of the Avid DNx services and of an encode queue.

#include <map>

#include "mediorb/services/AvidDnxServices.hpp"
#include "mediorb/services/testing/DoubleSupport.hpp"

namespace mediorb::services::testing {

// An encode queue that only remembers the image format it was made for.
class FakeAVDEncodeQueue final : public AVDEncodeQueue {
public:
    explicit FakeAVDEncodeQueue(std::int64_t format) : imageFormat(format) {}
    std::int64_t imageFormat;
};

class FakeAvidDnxServices final : public AvidDnxServices {
public:
    // Image format -> pixel format; any other number answers 0.
    std::map<std::int64_t, AVMPixelFormatDefinition> pixelFormats;
    // When set, encodeQueueWithImageFormat makes a FakeAVDEncodeQueue for the formats of
    // `pixelFormats`; otherwise it answers null.
    bool makesEncodeQueues = false;
    RecordedCalls calls;

    AVMPixelFormatDefinition pixelFormatOfAvidImageFormat(std::int64_t imageFormat) override {
        calls.record("pixelFormatOfAvidImageFormat", std::to_string(imageFormat));
        auto it = pixelFormats.find(imageFormat);
        return it == pixelFormats.end() ? 0 : it->second;
    }
    std::shared_ptr<AVDEncodeQueue> encodeQueueWithImageFormat(std::int64_t imageFormat) override {
        calls.record("encodeQueueWithImageFormat", std::to_string(imageFormat));
        if (!makesEncodeQueues || !pixelFormats.count(imageFormat)) return nullptr;
        return std::make_shared<FakeAVDEncodeQueue>(imageFormat);
    }
};

}  // namespace mediorb::services::testing
