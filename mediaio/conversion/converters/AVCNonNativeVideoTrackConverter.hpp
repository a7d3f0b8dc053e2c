#pragma once
// The writing step of the non-native video track: each processed frame gets its
// presentation time (zero for the first frame, then one frame duration after the one
// before) and goes to the converter's own compression session, whose output callback
// appends the compressed sample, or, without a session (MPEG-4 writers compress
// themselves), to the writer input's pixel buffer adaptor.

#include <atomic>
#include <memory>
#include <mutex>

#include "conversion/converters/AVCNonNativeMediaTrackConverter.hpp"

namespace mediorb {

class AVCNonNativeVideoTrackConverter : public AVCNonNativeMediaTrackConverter {
public:
    AVCNonNativeVideoTrackConverter();
    ~AVCNonNativeVideoTrackConverter() override;

    // Output size: the desired size of the video options, or the native size (the options'
    // kAVMDecodedVideoFrameDimensionsValue, else kAVMNativeVideoDimensionsValue, else the
    // track's own size) where the desired one is 0 or not set. The session compresses to the
    // options' videoCodecCode; the pass-through writer input is told what it will get.
    // Without a session (no encoder for the code, or a size it cannot take) nothing is
    // reported here.
    void establishCompressionCallbackWithConversionOptions(const AVCMediaConversionOptionsPtr& options) override;

    CMTime appendFullyProcessedMediaFramesToTheWriterInput(const FrameBatch& frames, CMTimeRange validTimeRange) override;
    // Processes (colour table, overlays) and writes each frame itself, skipping frames before
    // the start of a valid range. No flow of the system calls it.
    CMTime appendMediaFramesToTheWriterInput(const FrameBatch& frames, CMTimeRange validTimeRange) override;
    using AVCNonNativeMediaTrackConverter::appendMediaFramesToTheWriterInput;

    double startInTime() const { return startInTime_.load(); }
    bool startTimeEstablished() const { return startTimeEstablished_.load(); }
    bool attemptedToConfigureColorTransformer() const { return attemptedToConfigureColorTransformer_.load(); }
    std::shared_ptr<outside::AVFoundation::AVAssetWriterInputPixelBufferAdaptor> pixelAdaptor() const;
    void setPixelAdaptor(std::shared_ptr<outside::AVFoundation::AVAssetWriterInputPixelBufferAdaptor> adaptor);

protected:
    std::optional<outside::AVFoundation::AVMediaType> writerInputMediaType() const override {
        return outside::AVFoundation::AVMediaTypeVideo;
    }
    void didCreateWriterInput(bool compressesItself, const AVCMediaConversionOptionsPtr& options,
                              const outside::QuillonAVMediaFoundation::AVMOptions* configurationOptions,
                              const outside::QuillonAVMediaFoundation::AVMOptions* writerOptions) override;
    void completeCompressionAtEnd() override;

private:
    // The session for the sizes and codec; false when none could be made.
    bool makeCompressionSession(std::uint64_t nativeWidth, std::uint64_t nativeHeight, std::uint64_t outputWidth,
                                std::uint64_t outputHeight, std::uint32_t codecType, bool gpuAcceleration);
    // The next presentation time after `previous` (zero for the first frame ever).
    CMTime nextPresentationTime(const CMTime& previous);
    // Encodes or appends one picture at the time; false when it was refused.
    bool writePicture(const AVMMediaFrameRef& frame, const outside::QuillonAVMediaFoundation::AVMPixelBufferRef& pixelBuffer,
                      const CMTime& presentationTime);

    std::atomic<double> startInTime_{0.0};
    std::atomic<bool> startTimeEstablished_{false};
    std::atomic<bool> attemptedToConfigureColorTransformer_{false};
    mutable std::mutex adaptorMutex_;
    std::shared_ptr<outside::AVFoundation::AVAssetWriterInputPixelBufferAdaptor> pixelAdaptor_;
    std::shared_ptr<outside::QuillonAVMediaFoundation::AVMColorTransformer> oneStepColorTransformer_;
};

}  // namespace mediorb
