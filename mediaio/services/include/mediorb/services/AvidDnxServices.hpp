#pragma once
// What the media road uses of the Avid DNx classes: the pixel format of an Avid image
// format, the encode queue of one image format, and the kind of the Avid video essence.
// Provided by Rawbench's Avid DNx classes.

#include <cstdint>
#include <memory>

#include "mediorb/services/ServiceRegistry.hpp"
#include "mediorb/services/ServiceTypes.hpp"

namespace mediorb::services {

// Turns uncompressed frames into DNx frames of one Avid image format. The callers take
// it from this service and hand it, unopened, to the Avid MXF writer and transformer.
class AVDEncodeQueue {
public:
    virtual ~AVDEncodeQueue() = default;
};

// The Avid DNx video essence's own operation; its dimensions and frame rate are those of
// the base layer's video essence. Essence validation and the pumps test for this kind.
class AVDVideoMediaEssence {
public:
    virtual ~AVDVideoMediaEssence() = default;
    // The Avid image format number, 1 to 10.
    virtual std::int64_t imageFormat() const = 0;
};

class AvidDnxServices : public ServiceFamily<AvidDnxServices> {
public:
    // AVDBase: the pixel format frames of that image format are encoded from (a fixed
    // table for 1 to 10); 0 for any other number.
    virtual AVMPixelFormatDefinition pixelFormatOfAvidImageFormat(std::int64_t imageFormat) = 0;
    // AVDEncodeQueue: an encode queue for the image format, or null.
    virtual std::shared_ptr<AVDEncodeQueue> encodeQueueWithImageFormat(
        std::int64_t imageFormat) = 0;

    static std::shared_ptr<AvidDnxServices> unavailable();
};

}  // namespace mediorb::services
