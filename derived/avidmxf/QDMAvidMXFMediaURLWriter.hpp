#pragma once
// Writing Avid DNx video into MXF: the toolbox's FFmpeg writer with a video input that
// takes DNx-encoded buffers as they are, one FFmpeg packet each. Packets are timed by the
// frames written so far at the stream's frame rate: a packet that fails to write does not
// advance the time, so the next one takes its place.

#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "avid/AVDEncodeQueue.hpp"
#include "mediorb/services/AvidMxfServices.hpp"
#include "outside/QuillonAVMediaFoundation/AVMEncodedMediaBuffer.hpp"
#include "outside/QuillonFFmpegToolbox/FFMMediaURLWriter.hpp"

namespace sidebench {

namespace avm = outside::QuillonAVMediaFoundation;
namespace ffm = outside::QuillonFFmpegToolbox;

// No part of the system reads it.
inline constexpr const char* kQLBAvidMXFEncoderKey = "kQLBAvidMXFEncoderKey";

class QDMAvidMXFMediaURLWriter;

class QDMAvidMXFVideoMediaWriterInput : public ffm::FFMMediaWriterInput,
                                        public mediorb::services::QDMAvidMXFVideoMediaWriterInput {
public:
    // Writes the encoded data of an AVMEncodedMediaBuffer; any other buffer, a buffer
    // without data, a finished input or a writer that has not begun writes nothing.
    // True when a packet was written.
    bool consumeMediaBuffer(const std::shared_ptr<avm::AVMMediaBuffer>& buffer) override;
    bool consumeMediaBuffer(const std::shared_ptr<avm::AVMMediaBuffer>& buffer, std::int64_t bufferConfigurationToken) override;

    std::shared_ptr<mediorb::services::QDMAvidMXFMediaURLWriter> avidMediaWriter() const override;
    std::shared_ptr<QDMAvidMXFMediaURLWriter> avidWriter() const;
    void setAvidMediaWriter(const std::shared_ptr<QDMAvidMXFMediaURLWriter>& writer);
    // Encoded buffers received, written or not.
    std::uint64_t framesEncoded() const;
    // Packets written.
    std::uint64_t framesWritten() const;

    // The presentation time and duration of the next packet in the stream's time base.
    struct PacketTiming {
        std::int64_t pts = 0;
        std::int64_t duration = 0;
    };
    static PacketTiming packetTimingForFrame(std::uint64_t framesWritten, const AVStream& stream);

protected:
    // Sound longer than the picture: the transcode asks for filler in whole seconds (the
    // sound's excess, rounded); the last packet is written again for them at the stream's
    // rate (DNx frames stand alone).
    outside::foundation::Status finishInput() override;

private:
    // Writes the packet as the next frame; under the lock.
    bool writeFramePacket(const std::vector<std::uint8_t>& data);
    // The last buffer written, kept by reference for the filler frames.
    std::shared_ptr<avm::AVMEncodedMediaBuffer> last_;
    mutable std::mutex mutex_;
    std::weak_ptr<QDMAvidMXFMediaURLWriter> writer_;
    std::uint64_t framesEncoded_ = 0;
    std::uint64_t framesWritten_ = 0;
};

class QDMAvidMXFMediaURLWriter : public ffm::FFMMediaURLWriter, public mediorb::services::QDMAvidMXFMediaURLWriter {
public:
    // The writer of the MXF file; whatever video codec the options name, it writes DNx.
    static std::shared_ptr<QDMAvidMXFMediaURLWriter> mediaWriterWithURL(const std::filesystem::path& url,
                                                                        const avm::AVMOptions& options);

    bool addInput(const std::shared_ptr<avm::AVMMediaWriterInput>& input) override;
    // Video: one pre-encoded DNx input; an Avid output essence becomes the FFmpeg essence
    // of the stream (the DNx frame size, the rate, DNxHD and the format's pixel format).
    // Other types: a toolbox input of the options, when they describe one.
    std::vector<std::shared_ptr<avm::AVMMediaWriterInput>> unattachedWriterInputsForMediaType(avm::AVMMediaType mediaType,
                                                                                              const avm::AVMOptions& options);

    void setEncodeQueue(std::shared_ptr<mediorb::services::AVDEncodeQueue> encodeQueue) override;
    std::shared_ptr<mediorb::services::AVDEncodeQueue> encodeQueue() const override;
    // Writing began and has not ended.
    bool isWriting() const { return status() == avm::AVMMediaWriterStatus::reading; }

private:
    mutable std::mutex mutex_;
    std::shared_ptr<mediorb::services::AVDEncodeQueue> encodeQueue_;
};

}  // namespace sidebench
