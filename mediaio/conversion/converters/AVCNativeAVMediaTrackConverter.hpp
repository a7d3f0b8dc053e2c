#pragma once
// Copies one track the asset reader can read into one input of an asset writer. Sound and
// other non-video tracks pass as sample buffers. Video passes as pixel buffers through a
// pixel buffer adaptor, so each frame can be worked on before it is written: frames are
// dropped to lower the frame rate, the two 16-bit formats the writer cannot resize are
// resized here, frames that need cleaning are copied into fresh images, resized and copied
// 8-bit 4:2:2 and 16-bit 4:4:4:4 frames are tagged BT.709, a lookup table's colour
// transform is applied and overlays are blended in.
//
// The track ends when the reader output runs dry, at the end of the conversion time range,
// when a sample cannot be written, when the reader fails or when the converter is
// cancelled. Only the first is an end without error; every other end hands the completion
// handler an error, so a caller never takes a cut-off track for a whole one.

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>

#include "conversion/converters/AVCImageResampler.hpp"
#include "conversion/converters/AVCMediaTrackConverter.hpp"
#include "outside/AVFoundation/AVAssetReader.hpp"
#include "outside/AVFoundation/AVAssetWriter.hpp"
#include "outside/QuillonAVMediaFoundation/AVMColorTransformer.hpp"
#include "outside/QuillonAVMediaFoundation/AVMImage.hpp"
#include "outside/QuillonAVMediaFoundation/AVMOptions.hpp"

namespace mediorb {

class AVCNativeAVMediaTrackConverter : public AVCMediaTrackConverter {
public:
    using AVMOptions = outside::QuillonAVMediaFoundation::AVMOptions;
    using AttachYUVColorPrimariesBlock = std::function<void(outside::QuillonAVMediaFoundation::AVMImage& image)>;

    // Every property unset.
    AVCNativeAVMediaTrackConverter() = default;

    // An output for the track (added to the reader when one could be made), an input of
    // the track's media type (added to the writer when one could be made), the converter
    // over both with the delegate and options, and for video a pixel buffer adaptor on the
    // input. A converter is answered even when the output or the input could not be made;
    // that property is then unset.
    static std::shared_ptr<AVCNativeAVMediaTrackConverter> trackConverterForAVAssetTrack(
        const outside::AVFoundation::AVAssetTrackRef& track, const outside::AVFoundation::AVAssetReaderRef& reader,
        const std::optional<AVMOptions>& readerOutputSettings,
        const std::shared_ptr<outside::AVFoundation::AVAssetWriter>& writer,
        const std::optional<AVMOptions>& writerOutputSettings, const std::shared_ptr<AVCMediaConverterDelegate>& delegate,
        const AVCMediaConversionOptionsPtr& mediaConversionOptions);
    static std::shared_ptr<AVCNativeAVMediaTrackConverter> trackConverterWithAssetReaderOutput(
        const outside::AVFoundation::AVAssetReaderTrackOutputRef& output,
        const std::shared_ptr<outside::AVFoundation::AVAssetWriterInput>& input);

    // --- Properties ---
    std::shared_ptr<outside::AVFoundation::AVAssetWriterInputPixelBufferAdaptor> videoTrackPixelAdaptor() const;
    void setVideoTrackPixelAdaptor(std::shared_ptr<outside::AVFoundation::AVAssetWriterInputPixelBufferAdaptor> adaptor);
    std::shared_ptr<outside::QuillonAVMediaFoundation::AVMColorTransformer> colorTransformer() const;
    void setColorTransformer(std::shared_ptr<outside::QuillonAVMediaFoundation::AVMColorTransformer> transformer);
    bool attemptedToConfigureColorTransformer() const { return attemptedToConfigureColorTransformer_.load(); }
    void setAttemptedToConfigureColorTransformer(bool attempted) { attemptedToConfigureColorTransformer_.store(attempted); }
    // The format of the video frames; taken from the first frame while 0.
    std::uint32_t pixelBufferPixelFormat() const { return pixelBufferPixelFormat_.load(); }
    void setPixelBufferPixelFormat(std::uint32_t format) { pixelBufferPixelFormat_.store(format); }
    std::shared_ptr<AVCImageResampler> imageResampler() const;
    void setImageResampler(std::shared_ptr<AVCImageResampler> resampler);
    AttachYUVColorPrimariesBlock attachYUVColorPrimariesBlock() const;
    void setAttachYUVColorPrimariesBlock(AttachYUVColorPrimariesBlock block);
    outside::AVFoundation::AVAssetReaderTrackOutputRef assetReaderOutput() const;
    void setAssetReaderOutput(outside::AVFoundation::AVAssetReaderTrackOutputRef output);
    // Held weakly: the asset converter owns the reader.
    outside::AVFoundation::AVAssetReaderRef reader() const;
    void setReader(const outside::AVFoundation::AVAssetReaderRef& reader);
    bool readerOutputNeedsScrubbed() const { return readerOutputNeedsScrubbed_.load(); }
    void setReaderOutputNeedsScrubbed(bool needs) { readerOutputNeedsScrubbed_.store(needs); }
    // The media type of the reader output (metadata without one).
    outside::AVFoundation::AVMediaType mediaType() const;

    // --- Conversion ---
    // YES when the reader's asset has a video track (the whole asset, not only this track).
    bool hasVideo() const override;
    // Starts reading and writing on the converter's queue and returns at once.
    void convertMediaTrackWithCompletionHandler(CompletionHandler handler) override;
    // A compression session for the video options' size (the native size where a term is
    // not set) and codec, whose output goes to Native_Compression_CallBack; stored in
    // compressionSession and owned by this converter. Nothing is written through it; it
    // only lets the frame-rate set-up run without a pixel buffer adaptor.
    void establishCompressionCallbackWithConversionOptions(const AVCMediaConversionOptionsPtr& options);

private:
    struct Run;
    void mediaDataIsWanted(const std::shared_ptr<Run>& run);
    outside::AVFoundation::CMSampleBufferRef takeSample(Run& run);
    outside::AVFoundation::CMSampleBufferRef nextSample(Run& run);
    void skipFrames(Run& run, std::uint64_t count);
    bool overlaysWanted() const;
    void configureWithFirstFrame(const outside::AVFoundation::CVPixelBufferRef& imageBuffer);
    void endTrack(Run& run, std::optional<Error> error);

    mutable std::mutex mutex_;
    std::shared_ptr<outside::AVFoundation::AVAssetWriterInputPixelBufferAdaptor> videoTrackPixelAdaptor_;
    std::shared_ptr<outside::QuillonAVMediaFoundation::AVMColorTransformer> colorTransformer_;
    std::atomic<bool> attemptedToConfigureColorTransformer_{false};
    std::atomic<std::uint32_t> pixelBufferPixelFormat_{0};
    std::once_flag nativeConfigToken_;
    std::shared_ptr<AVCImageResampler> imageResampler_;
    AttachYUVColorPrimariesBlock attachYUVColorPrimariesBlock_;
    outside::AVFoundation::AVAssetReaderTrackOutputRef assetReaderOutput_;
    std::weak_ptr<outside::AVFoundation::AVAssetReader> reader_;
    std::atomic<bool> readerOutputNeedsScrubbed_{false};
    std::shared_ptr<outside::AVFoundation::VTCompressionSession> ownedCompressionSession_;
};

}  // namespace mediorb

// The output callback of the converter's compression session: the converter writes
// nothing it compresses this way, so what arrives is dropped.
extern "C" void Native_Compression_CallBack(void* outputCallbackRefCon, void* sourceFrameRefCon, std::int32_t status,
                                            std::uint32_t infoFlags, const outside::AVFoundation::CMSampleBuffer* sampleBuffer);
