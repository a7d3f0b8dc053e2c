#pragma once
// What the media road uses of the Avid MXF plug-in: the Avid MXF writer (the FFmpeg
// toolbox writer asked for video format 100), its video input, and the transformer that
// encodes uncompressed frames to DNx. Provided by Sidebench.

#include <memory>

#include "mediorb/services/AvidDnxServices.hpp"
#include "mediorb/services/ServiceRegistry.hpp"
#include "mediorb/services/ServiceTypes.hpp"

namespace mediorb::services {

// The Avid MXF writer's own operations. The writer that mediaWriterWithURL answers is
// also one of these (std::dynamic_pointer_cast).
class QDMAvidMXFMediaURLWriter {
public:
    virtual ~QDMAvidMXFMediaURLWriter() = default;
    virtual void setEncodeQueue(std::shared_ptr<AVDEncodeQueue> encodeQueue) = 0;
    virtual std::shared_ptr<AVDEncodeQueue> encodeQueue() const = 0;
};

// The Avid MXF video writer input; the transcode execution tests for this kind to
// choose the DNx pump. Buffers go in through the toolbox writer input it also is.
class QDMAvidMXFVideoMediaWriterInput {
public:
    virtual ~QDMAvidMXFVideoMediaWriterInput() = default;
    // The writer that owns this input.
    virtual std::shared_ptr<QDMAvidMXFMediaURLWriter> avidMediaWriter() const = 0;
};

// The DNx encoding transformer's own operation; it transforms buffers as a base-layer
// transformer.
class QDMAvidMXFVideoMediaTransformer {
public:
    virtual ~QDMAvidMXFVideoMediaTransformer() = default;
    // Set before the first frame.
    virtual void setEncoder(std::shared_ptr<AVDEncodeQueue> encoder) = 0;
};

class AvidMxfServices : public ServiceFamily<AvidMxfServices> {
public:
    // The toolbox writer for `options` holding kAVMVideoFormatKey = 100: an Avid MXF
    // writer of the file, or null when it cannot be created.
    virtual MediaWriterRef mediaWriterWithURL(const URL& url, const AVMOptions& options) = 0;
    // A transformer from the input essence to the Avid output essence; null when none is
    // needed (equal Avid essences). The options are not read.
    virtual MediaTransformerRef videoTransformerWithInputEssence(
        const MediaEssenceRef& inputEssence, const MediaEssenceRef& outputEssence,
        const AVMOptions& options) = 0;

    static std::shared_ptr<AvidMxfServices> unavailable();
};

}  // namespace mediorb::services
