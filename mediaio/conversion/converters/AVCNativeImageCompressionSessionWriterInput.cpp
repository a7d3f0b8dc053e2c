/*
 * Compresses images through a compression session and appends the results to an asset writer
 * input. The method submits a pixel buffer; the callback, which gets the writer input object as
 * its context pointer, appends the compressed sample.
 */
#include "conversion/converters/AVCNativeImageCompressionSessionWriterInput.hpp"

#include "outside/foundation/Log.hpp"

namespace mediorb {

namespace avf = outside::AVFoundation;
namespace log = outside::foundation::log;

// True means only that the session took the frame; the outcome of the append shows in
// framesEncoded_ or the log.
bool AVCNativeImageCompressionSessionWriterInput::encodeImageAndAddToOutputStream(const std::shared_ptr<AVCImage>& image,
                                                                                 std::uint64_t, std::uint64_t) {
    auto* session = compressionSession();
    if (!session || !image || !image->pixelBufferRef() || !*image->pixelBufferRef()) return false;
    sourceFrameTime_ = nextImageTime();
    if (!session->encodeFrame(*image->pixelBufferRef(), sourceFrameTime_, frameDuration(), &sourceFrameTime_).ok()) return false;
    // Skipped when the session refuses the frame.
    imageHandedOn();
    return true;
}

extern "C" void The_Compression_CallBack_AVC_MediaWriter(void* outputCallbackRefCon, void*, std::int32_t, std::uint32_t,
                                                         const avf::CMSampleBuffer* sampleBuffer) {
    auto* writerInput = static_cast<AVCNativeImageCompressionSessionWriterInput*>(outputCallbackRefCon);
    const auto input = writerInput ? writerInput->assetWriterInput() : nullptr;
    // The sample lives for the call; the reference does not own it.
    const avf::CMSampleBufferRef sample(avf::CMSampleBufferRef(), sampleBuffer);
    // A null sample, as for a dropped frame, a missing input or a refused append leaves the count
    // unchanged and is logged.
    if (sampleBuffer && input && input->appendSampleBuffer(sample)) {
        writerInput->framesEncoded_.fetch_add(1);
        return;
    }
    log::error("compressed pixel adaptor append fail");
}

}  // namespace mediorb
