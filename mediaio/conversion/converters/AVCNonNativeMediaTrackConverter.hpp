#pragma once
// Writes one track that the asset reader cannot read (camera raw formats, files read
// through FFmpeg) into an input of an asset writer. The source is a track pipeline of the
// media base layer, whose track reader hands out batches of decoded frames. Frames flow
// through four serial queues and the converter's own "serial queue":
//
//   read     "frame read queue"      takes frames from the track reader (skipping frames for
//                                    a frame-rate reducer, repeating them for an extender);
//   process  "frame process queue"   resizes, applies the colour lookup table, blends overlays;
//   add      "frame addition queue"  appends processed frames to the ready list;
//   write    "serial queue"          the writer input's media-data block: one ready frame at a
//                                    time gets its presentation time and goes to the
//                                    converter's compression session (or the writer input);
//   eliminate "elimination queue"    keeps the frames the compression session still works on
//                                    and releases each one's image once it is done.
//
// The read stage keeps at most maximumNumberOfReadyFrames frames ahead of the writer, and
// batches keep their order from the track reader to the ready list (each stage hands on to
// the next in submission order). The subclasses supply the writing step.
//
// How the end is kept sound:
// - a frame is registered with the elimination queue before it goes to the compression
//   session, once per encode, so the sample that comes back always finds its frame (the
//   oldest registered) and a frame written twice keeps its image until its last encode is
//   done;
// - at the end every frame handed to the compression session is completed and appended
//   before the writer input is marked finished (none is left behind past an estimated end
//   time), and the read, process, addition and elimination queues have run everything
//   queued before the completion handler is called;
// - a conversion time range is taken in the source's time: frames that end before its start
//   are skipped, and the track ends before the first frame that starts at or after its end;
// - a converter that is cancelled, whose writer stops writing, or whose track reader fails
//   ends its track with an error (never a silent success, never a wait for ever).

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "conversion/converters/AVCFrameRateExtender.hpp"
#include "conversion/converters/AVCFrameRateReducer.hpp"
#include "conversion/converters/AVCMediaTrackConverter.hpp"
#include "outside/AVFoundation/AVAssetWriter.hpp"
#include "outside/AVFoundation/VTCompressionSession.hpp"
#include "outside/QuillonAVMediaFoundation/AVMAssetTrackIOPipeline.hpp"
#include "outside/QuillonAVMediaFoundation/AVMColorTransformer.hpp"
#include "outside/QuillonAVMediaFoundation/AVMImageResampling.hpp"
#include "outside/QuillonAVMediaFoundation/AVMMediaFrame.hpp"
#include "outside/QuillonAVMediaFoundation/AVMOptions.hpp"
#include "outside/foundation/SerialQueue.hpp"

namespace mediorb {

class AVCNonNativeMediaTrackConverter;

// The output callback of a converter's compression session: appends the compressed sample
// to the converter's writer input and releases the frame it came from.
extern "C" void The_Compression_CallBack_AVCMediaTrackConverter(void* outputCallbackRefCon, void* sourceFrameRefCon,
                                                                 std::int32_t status, std::uint32_t infoFlags,
                                                                 const outside::AVFoundation::CMSampleBuffer* sampleBuffer);

class AVCNonNativeMediaTrackConverter : public AVCMediaTrackConverter {
public:
    using CMTime = outside::AVFoundation::CMTime;
    using AVMMediaFrameRef = std::shared_ptr<outside::QuillonAVMediaFoundation::AVMMediaFrame>;
    using FrameBatch = std::vector<AVMMediaFrameRef>;
    using AVMAssetTrackIOPipelineRef = std::shared_ptr<outside::QuillonAVMediaFoundation::AVMAssetTrackIOPipeline>;
    using YUVPixelConversionBlock =
        std::function<void(AVCNonNativeMediaTrackConverter& converter, outside::QuillonAVMediaFoundation::AVMPixelBuffer&)>;

    static constexpr std::uint64_t kNotSet = 9223372036854775807ULL;

    AVCNonNativeMediaTrackConverter();
    ~AVCNonNativeMediaTrackConverter() override;

    // --- Factories: a converter of class C, or null when no writer input could be made ---
    // MPEG-4 writers get an input that compresses itself (codec and desired size of the video
    // options); every other file type gets a pass-through input and the converter compresses.
    template <class C = AVCNonNativeMediaTrackConverter>
    static std::shared_ptr<C> trackConverterForAssetTrackIOPipeline(
        const AVMAssetTrackIOPipelineRef& pipeline, const std::shared_ptr<outside::AVFoundation::AVAssetWriter>& writer,
        const AVCMediaConversionOptionsPtr& options, CMTime outputFrameDuration,
        const std::shared_ptr<AVCMediaConverterDelegate>& delegate) {
        auto converter = std::make_shared<C>();
        if (!converter->configureWithPipeline(pipeline, writer, options, nullptr, nullptr, outputFrameDuration, delegate))
            return nullptr;
        return converter;
    }
    // The older flow's variant: the writer options as they are, except that ProRes writer
    // options give a pass-through input and the converter compresses itself, sized from the
    // configuration options (kAVMDecodedVideoFrameDimensionsValue / kAVMNativeVideoDimensionsValue)
    // and the writer options' width and height. Sets no conversion options.
    template <class C = AVCNonNativeMediaTrackConverter>
    static std::shared_ptr<C> trackConverterForAssetTrackIOPipeline(
        const AVMAssetTrackIOPipelineRef& pipeline, const std::shared_ptr<outside::AVFoundation::AVAssetWriter>& writer,
        const outside::QuillonAVMediaFoundation::AVMOptions& configurationOptions,
        const std::optional<outside::QuillonAVMediaFoundation::AVMOptions>& writerOptions, CMTime outputFrameDuration,
        const std::shared_ptr<AVCMediaConverterDelegate>& delegate) {
        auto converter = std::make_shared<C>();
        if (!converter->configureWithPipeline(pipeline, writer, nullptr, &configurationOptions,
                                              writerOptions ? &*writerOptions : nullptr, outputFrameDuration, delegate))
            return nullptr;
        return converter;
    }
    // Sets only the pipeline, the input and the frame duration.
    template <class C = AVCNonNativeMediaTrackConverter>
    static std::shared_ptr<C> trackConverterWithAssetTrackIOPipeline(
        const AVMAssetTrackIOPipelineRef& pipeline, std::shared_ptr<outside::AVFoundation::AVAssetWriterInput> input,
        CMTime frameDuration) {
        auto converter = std::make_shared<C>();
        converter->setTrackIOPipeline(pipeline);
        converter->setAssetWriterInput(std::move(input));
        converter->setOutputFrameDuration(frameDuration);
        return converter;
    }

    // Sets up the compression session (video converters only): output size from the video
    // options' desired size, else the native size of the options' other options. Silent when
    // no session can be made; frames then go to the pixel buffer adaptor.
    virtual void establishCompressionCallbackWithConversionOptions(const AVCMediaConversionOptionsPtr& options);

    // --- Conversion ---
    void convertMediaTrackWithCompletionHandler(CompletionHandler handler) override;
    void asynchronusFrameReadingConvertMediaTrackWithCompletionHandler(CompletionHandler handler);
    // Queues the read of that many frames; the block (optional) gets the frames read, twice,
    // on the frame read queue.
    void asynchronuslyReadProcessAndEnqueueNumberOfFrames(std::uint64_t count,
                                                          std::function<void(std::uint64_t, std::uint64_t)> completionHandler);
    // Queues the processing of the batch; the block runs on the frame process queue after it.
    void asynchronuslyProcessReadFrames(FrameBatch frames, std::function<void()> completionHandler);
    // Up to count ready frames, waiting until there are some or no more will come (then
    // what is left, possibly nothing).
    FrameBatch retrieveNumberOfEnqueuedFrames(std::uint64_t count);
    // Queues the release of the oldest frame being compressed.
    void eliminateHeadOfFramesBeingCompressedQueue();

    // The writing step of the subclasses: the presentation time of the last frame written, or
    // an invalid time when nothing was written (the base writes nothing).
    virtual CMTime appendFullyProcessedMediaFramesToTheWriterInput(const FrameBatch& frames, CMTimeRange validTimeRange);
    virtual CMTime appendMediaFramesToTheWriterInput(const FrameBatch& frames, CMTimeRange validTimeRange);
    CMTime appendMediaFramesToTheWriterInput(const FrameBatch& frames) {
        return appendMediaFramesToTheWriterInput(frames, outside::AVFoundation::CMTimeRange{});
    }

    // The pipeline's track is video.
    bool hasVideo() const override;

    // The writer output-setting entries of a format description's pixel aspect ratio
    // (AVVideoPixelAspectRatioKey); the layer keeps no clean aperture, so that entry never
    // appears. Null when there is neither.
    static std::optional<outside::QuillonAVMediaFoundation::AVMOptions> convertedFormatDescription(
        const outside::AVFoundation::CMFormatDescriptionRef& description);

    // --- Properties ---
    CMTime lastWrittenTime() const;
    CMTime initialImageTime() const;
    std::uint64_t maximumNumberOfReadyFrames() const { return maximumNumberOfReadyFrames_.load(); }
    void setMaximumNumberOfReadyFrames(std::uint64_t count) { maximumNumberOfReadyFrames_.store(count > 0 ? count : 1); }
    outside::foundation::SerialQueue& eliminationQueue() const { return *eliminationQueue_; }
    outside::foundation::SerialQueue& frameAdditionQueue() const { return *frameAdditionQueue_; }
    outside::foundation::SerialQueue& frameReadQueue() const { return *frameReadQueue_; }
    outside::foundation::SerialQueue& frameProcessQueue() const { return *frameProcessQueue_; }
    std::uint32_t pixelBufferPixelFormat() const { return pixelBufferPixelFormat_.load(); }
    std::shared_ptr<outside::QuillonAVMediaFoundation::AVMColorTransformer> colorTransformer() const;
    std::shared_ptr<AVCFrameRateExtender> frameRateExtender() const;
    std::shared_ptr<AVCFrameRateReducer> frameRateReducer() const;
    std::shared_ptr<outside::QuillonAVMediaFoundation::AVMImageResampling> imageTransformer() const;
    bool frameReadingComplete() const { return frameReadingComplete_.load(); }
    bool frameQueueingComplete() const;
    std::uint64_t outputWidth() const { return outputWidth_.load(); }
    std::uint64_t outputHeight() const { return outputHeight_.load(); }
    std::uint64_t nativeWidth() const { return nativeWidth_.load(); }
    std::uint64_t nativeHeight() const { return nativeHeight_.load(); }
    std::uint64_t truncatedNativeToOutputWidthRatio() const { return truncatedWidthRatio_.load(); }
    std::uint64_t truncatedNativeToOutputHeightRatio() const { return truncatedHeightRatio_.load(); }
    double actualNativeToOutputWidthRatio() const { return actualWidthRatio_.load(); }
    double actualNativeToOutputHeightRatio() const { return actualHeightRatio_.load(); }
    CMTime outputFrameDuration() const;
    void setOutputFrameDuration(CMTime duration);
    AVMAssetTrackIOPipelineRef trackIOPipeline() const;
    void setTrackIOPipeline(AVMAssetTrackIOPipelineRef pipeline);
    // Frames registered with the elimination queue (read on that queue).
    std::size_t numberOfFramesBeingCompressed() const;

protected:
    // The media type of the writer input this class makes; none for the base.
    virtual std::optional<outside::AVFoundation::AVMediaType> writerInputMediaType() const { return std::nullopt; }
    // The output settings of the writer input for a non-MPEG-4 writer: none (pass-through)
    // in the base; the audio converter writes linear PCM.
    virtual std::optional<outside::QuillonAVMediaFoundation::AVMOptions> passThroughOutputSettings(
        const AVMAssetTrackIOPipelineRef&, const AVCMediaConversionOptionsPtr&) const {
        return std::nullopt;
    }
    // Done after the input exists (the video converter makes its adaptor and session).
    virtual void didCreateWriterInput(bool compressesItself, const AVCMediaConversionOptionsPtr& options,
                                      const outside::QuillonAVMediaFoundation::AVMOptions* configurationOptions,
                                      const outside::QuillonAVMediaFoundation::AVMOptions* writerOptions);
    // Completes the compression session's frames at the end (video only).
    virtual void completeCompressionAtEnd() {}

    // One more registration of the frame with the elimination queue; taken back when its
    // encode is refused.
    void registerFrameBeingCompressed(const AVMMediaFrameRef& frame);
    void unregisterLastFrameBeingCompressed();
    // The compression session's frames are completed; then no eliminations are left queued.
    void waitForEliminations();

    void setLastWrittenTime(CMTime time);
    void setInitialImageTime(CMTime time);
    // Makes and keeps the session; the base stores the raw reference.
    void adoptCompressionSession(std::shared_ptr<outside::AVFoundation::VTCompressionSession> session);
    void setOutputGeometry(std::uint64_t nativeWidth, std::uint64_t nativeHeight, std::uint64_t outputWidth,
                           std::uint64_t outputHeight);

private:
    bool configureWithPipeline(const AVMAssetTrackIOPipelineRef& pipeline,
                               const std::shared_ptr<outside::AVFoundation::AVAssetWriter>& writer,
                               const AVCMediaConversionOptionsPtr& options,
                               const outside::QuillonAVMediaFoundation::AVMOptions* configurationOptions,
                               const outside::QuillonAVMediaFoundation::AVMOptions* writerOptions, CMTime outputFrameDuration,
                               const std::shared_ptr<AVCMediaConverterDelegate>& delegate);
    std::shared_ptr<AVCNonNativeMediaTrackConverter> self();

    // The stages.
    void readFrames(std::uint64_t count, const std::function<void(std::uint64_t, std::uint64_t)>& completionHandler);
    void processBatch(FrameBatch& frames);
    void configureProcessing(const outside::QuillonAVMediaFoundation::AVMMediaFrame& firstFrame);
    void addProcessedBatch(FrameBatch frames, std::uint64_t copies);
    void writeStage();
    void endTrack(std::optional<Error> error);
    // Copies of the next frame an extender asks for (a cadence of N out of every D).
    std::uint64_t extenderCopiesForNextFrame();
    // The batch lies before the conversion range; the batch starts at or after its end.
    bool batchPrecedesRange(const FrameBatch& frames) const;
    bool batchFollowsRange(const FrameBatch& frames) const;

    mutable std::mutex mutex_;  // the time and object properties
    CMTime lastWrittenTime_;
    CMTime initialImageTime_;
    CMTime outputFrameDuration_;
    AVMAssetTrackIOPipelineRef trackIOPipeline_;
    std::shared_ptr<outside::QuillonAVMediaFoundation::AVMColorTransformer> colorTransformer_;
    std::shared_ptr<AVCFrameRateExtender> frameRateExtender_;
    std::shared_ptr<AVCFrameRateReducer> frameRateReducer_;
    std::shared_ptr<outside::QuillonAVMediaFoundation::AVMImageResampling> imageTransformer_;
    YUVPixelConversionBlock yuvPixelConversionBlock_;
    std::shared_ptr<outside::AVFoundation::VTCompressionSession> ownedSession_;

    std::atomic<std::uint64_t> maximumNumberOfReadyFrames_{1};
    std::atomic<std::uint32_t> pixelBufferPixelFormat_{0};
    std::atomic<std::uint64_t> outputWidth_{kNotSet}, outputHeight_{kNotSet};
    std::atomic<std::uint64_t> nativeWidth_{kNotSet}, nativeHeight_{kNotSet};
    std::atomic<std::uint64_t> truncatedWidthRatio_{1}, truncatedHeightRatio_{1};
    std::atomic<double> actualWidthRatio_{1.0}, actualHeightRatio_{1.0};
    std::once_flag processingConfigToken_;

    // Read stage (frame read queue).
    std::atomic<bool> frameReadingComplete_{false};
    std::atomic<bool> readingHalted_{false};
    std::uint64_t sourceFramesSeen_ = 0;  // for the extender's cadence

    // Ready list: filled on the frame addition queue, taken by the write stage.
    mutable std::mutex readyMutex_;
    std::condition_variable readyChanged_;
    std::deque<AVMMediaFrameRef> framesReadyToBeCompressed_;
    bool frameQueueingComplete_ = false;
    std::uint64_t readsOutstanding_ = 0;

    // Elimination queue.
    std::deque<AVMMediaFrameRef> framesBeingCompressed_;

    // Write stage (serial queue).
    CompletionHandler completionHandler_;
    std::optional<FrameBatch> heldBackBatch_;
    bool interlaceKnown_ = false;
    bool interlaced_ = false;
    bool isVideoTrack_ = false;
    CMTime frameStep_;
    std::uint64_t writtenBatches_ = 0;
    std::uint64_t totalForProgress_ = kNotSet;
    // Video frames that came without a picture (their reader could not decode them), and
    // where the first of them lies (frame number and seconds); write stage only.
    std::uint64_t framesWithoutPicture_ = 0;
    std::int64_t firstFrameWithoutPicture_ = -1;
    double firstSecondsWithoutPicture_ = 0.0;
    // Drops the video frames without a picture from the batch, counting them.
    void setAsideFramesWithoutPicture(FrameBatch& batch);
    // The error a track ends with when frames lacked their picture; none when none did.
    std::optional<Error> missingPicturesError() const;
    CMTimeRange conversionRange_;
    bool conversionRangeIsValid_ = false;
    bool started_ = false;

    // Watches, while the track runs, for a cancel or a writer that stopped while the writer
    // input is not calling the media-data block (it never calls it again then).
    void watchForAStop(std::stop_token stop);
    std::mutex watchMutex_;
    std::condition_variable_any watchWake_;
    std::jthread watcher_;

    // Declared last: destroyed first, while everything their closures touch still exists.
    std::unique_ptr<outside::foundation::SerialQueue> eliminationQueue_;
    std::unique_ptr<outside::foundation::SerialQueue> frameAdditionQueue_;
    std::unique_ptr<outside::foundation::SerialQueue> frameReadQueue_;
    std::unique_ptr<outside::foundation::SerialQueue> frameProcessQueue_;

    friend void The_Compression_CallBack_AVCMediaTrackConverter(void*, void*, std::int32_t, std::uint32_t,
                                                                const outside::AVFoundation::CMSampleBuffer*);
};

}  // namespace mediorb
