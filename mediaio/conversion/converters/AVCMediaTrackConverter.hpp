#pragma once
// The common base of the track converters: each moves the media of one track into one
// input of an asset writer. Besides the progress delegate of every converter, a track
// converter may have a track delegate that follows the frames it writes (the timecode
// track converter follows the video track converter that way).
//
// The contract every subclass keeps:
// - convertMediaTrackWithCompletionHandler returns at once; the work runs on the
//   converter's own "serial queue";
// - when the track has ended the converter sets finished, marks its writer input
//   finished, sends one end message to its track delegate and calls the completion handler
//   exactly once: with no error on a normal end, with an error otherwise;
// - once finished, a later call of its media-data block writes and reports nothing.
//
// A cancelled converter ends its track at the next sample it would have written and hands
// its completion handler an error, so that nobody takes a cut-off track for a whole one.

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "conversion/converters/AVCMediaConverter.hpp"
#include "conversion/options/AVCMediaConversionOptions.hpp"
#include "outside/AVFoundation/AVAssetWriter.hpp"
#include "outside/AVFoundation/CoreMediaTypes.hpp"
#include "outside/foundation/Error.hpp"
#include "outside/foundation/SerialQueue.hpp"

namespace outside::AVFoundation {
class VTCompressionSession;
}  // namespace outside::AVFoundation

namespace mediorb {

// A compression session, held but not owned: the converter that creates one owns it.
using VTCompressionSessionRef = outside::AVFoundation::VTCompressionSession*;

// What one track converter tells another that follows its frames. Called on the queue of
// the sending converter.
class AVCMediaTrackConverterDelegate {
public:
    virtual ~AVCMediaTrackConverterDelegate() = default;
    // Once for every frame or sample the writer input took.
    virtual void frameWasWrittenToTheOutputStream() = 0;
    // Once, at the end of the track, when there is no valid final write range.
    virtual void conversionTasksHaveEnded() = 0;
    // Once, at the end of the track: the start and duration of the last frame written.
    virtual void conversionTasksHaveEndedWithFinalWriteTimeRange(outside::AVFoundation::CMTimeRange finalWriteTimeRange) = 0;
};

class AVCMediaTrackConverter : public AVCMediaConverter, public std::enable_shared_from_this<AVCMediaTrackConverter> {
public:
    using CMTimeRange = outside::AVFoundation::CMTimeRange;
    using Error = outside::foundation::Error;
    // Called once at the end of the track: no error on a normal end.
    using CompletionHandler = std::function<void(const std::optional<Error>& error)>;

    // A queue of its own named "serial queue", not finished, no input, no options, no
    // compression session, nothing converted.
    AVCMediaTrackConverter();
    ~AVCMediaTrackConverter() override = default;

    // --- Properties ---
    VTCompressionSessionRef compressionSession() const { return compressionSession_.load(); }
    void setCompressionSession(VTCompressionSessionRef session) { compressionSession_.store(session); }
    const std::shared_ptr<outside::foundation::SerialQueue>& serializationQueue() const { return serializationQueue_; }
    void setSerializationQueue(std::shared_ptr<outside::foundation::SerialQueue> queue);
    bool finished() const { return finished_.load(); }
    void setFinished(bool finished) { finished_.store(finished); }
    AVCMediaConversionOptionsPtr conversionOptions() const;
    void setConversionOptions(AVCMediaConversionOptionsPtr options);
    std::shared_ptr<outside::AVFoundation::AVAssetWriterInput> assetWriterInput() const;
    void setAssetWriterInput(std::shared_ptr<outside::AVFoundation::AVAssetWriterInput> input);
    // Held weakly: the asset converter owns the writer.
    std::shared_ptr<outside::AVFoundation::AVAssetWriter> writer() const;
    void setWriter(const std::shared_ptr<outside::AVFoundation::AVAssetWriter>& writer);
    std::uint64_t totalFramesConverted() const { return totalFramesConverted_.load(); }
    void setTotalFramesConverted(std::uint64_t frames) { totalFramesConverted_.store(frames); }
    // Held weakly, loaded afresh at every message.
    std::shared_ptr<AVCMediaTrackConverterDelegate> trackDelegate() const;
    void setTrackDelegate(const std::shared_ptr<AVCMediaTrackConverterDelegate>& delegate);

    // --- Conversion ---
    // The base converts nothing: it hands the handler (when there is one) an empty error,
    // then tells the track delegate the conversion has ended. Subclasses start their
    // conversion here and return at once.
    virtual void convertMediaTrackWithCompletionHandler(CompletionHandler handler);
    // NO in the base; subclasses answer whether their track or asset has video.
    virtual bool hasVideo() const { return false; }

    // YES exactly for the two 16-bit formats the writer cannot resize itself: 'y416'
    // (4:4:4:4 YCbCrA) and 'b64a' (big-endian ARGB).
    static bool outputPixelFormatNeedsExplicitResizing(std::uint32_t pixelFormat);
    bool outputNeedsExplicitResizingForPixelFormat(std::uint32_t pixelFormat) const {
        return outputPixelFormatNeedsExplicitResizing(pixelFormat);
    }

    // The decodable tracks of a media volume are listed by the format utilities, but no
    // converter can be built from such a listing alone; always none.
    static std::optional<std::vector<std::shared_ptr<AVCMediaTrackConverter>>> trackConvertersForMediaVolumeAtURL(
        const std::filesystem::path& url);

    // The error a cancelled track ends with.
    static Error trackConversionCancelledError();

    // The compression-session properties the video options ask for: the output rate when
    // known, the average and restricted bit rates, the key-frame interval and, for H.264
    // and HEVC, the explicit profile; GPU use as given.
    static outside::QuillonAVMediaFoundation::AVMOptions compressionSessionProperties(const AVCVideoConversionOptions* video,
                                                                                      std::uint32_t codecType, bool gpuAcceleration);

protected:
    // Sets finished; true only for the caller that ended the track, so the end work (mark
    // the input finished, tell the track delegate, call the handler) runs once.
    bool claimTrackEnd() { return !finished_.exchange(true); }

private:
    std::atomic<VTCompressionSessionRef> compressionSession_{nullptr};
    std::shared_ptr<outside::foundation::SerialQueue> serializationQueue_;
    std::atomic<bool> finished_{false};
    mutable std::mutex mutex_;
    AVCMediaConversionOptionsPtr conversionOptions_;
    std::shared_ptr<outside::AVFoundation::AVAssetWriterInput> assetWriterInput_;
    std::weak_ptr<outside::AVFoundation::AVAssetWriter> writer_;
    std::atomic<std::uint64_t> totalFramesConverted_{0};
    std::weak_ptr<AVCMediaTrackConverterDelegate> trackDelegate_;
};

}  // namespace mediorb
