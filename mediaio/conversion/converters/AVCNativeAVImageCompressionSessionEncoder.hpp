#pragma once
// An image encoder that holds a compression session (not owned) and encodes nothing
// itself; the AVCNativeImageCompressionSessionWriterInput is the one that compresses.

#include <atomic>

#include "conversion/converters/AVCNativeAVImageEncoder.hpp"
#include "outside/AVFoundation/VTCompressionSession.hpp"

namespace mediorb {

class AVCNativeAVImageCompressionSessionEncoder : public AVCNativeAVImageEncoder {
public:
    outside::AVFoundation::VTCompressionSession* compressionSession() const { return compressionSession_.load(); }
    void setCompressionSession(outside::AVFoundation::VTCompressionSession* session) { compressionSession_.store(session); }

private:
    std::atomic<outside::AVFoundation::VTCompressionSession*> compressionSession_{nullptr};
};

}  // namespace mediorb
