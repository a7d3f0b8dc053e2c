#pragma once
// A writer input that compresses each image's picture with a compression session; the
// session's output callback (The_Compression_CallBack_AVC_MediaWriter, with this input as
// its output reference) appends the compressed samples to the asset writer input, which
// is then a pass-through input. The session is not owned.

#include <atomic>
#include <cstdint>
#include <memory>

#include "conversion/converters/AVCNativeMediaWriterInput.hpp"
#include "outside/AVFoundation/VTCompressionSession.hpp"

namespace mediorb {

// The compression output callback of AVCNativeImageCompressionSessionWriterInput: the
// output reference is the writer input.
extern "C" void The_Compression_CallBack_AVC_MediaWriter(void* outputCallbackRefCon, void* sourceFrameRefCon,
                                                         std::int32_t status, std::uint32_t infoFlags,
                                                         const outside::AVFoundation::CMSampleBuffer* sampleBuffer);

class AVCNativeImageCompressionSessionWriterInput : public AVCNativeMediaWriterInput {
public:
    outside::AVFoundation::VTCompressionSession* compressionSession() const { return compressionSession_.load(); }
    void setCompressionSession(outside::AVFoundation::VTCompressionSession* session) { compressionSession_.store(session); }

    // True when the session took the picture.
    bool encodeImageAndAddToOutputStream(const std::shared_ptr<AVCImage>& image, std::uint64_t presentationTimeStamp,
                                         std::uint64_t decodedTimeStamp) override;

private:
    friend void The_Compression_CallBack_AVC_MediaWriter(void*, void*, std::int32_t, std::uint32_t,
                                                         const outside::AVFoundation::CMSampleBuffer*);
    std::atomic<outside::AVFoundation::VTCompressionSession*> compressionSession_{nullptr};
    // The source-frame reference handed with each picture: the time of the latest one.
    outside::AVFoundation::CMTime sourceFrameTime_{};
};

}  // namespace mediorb
