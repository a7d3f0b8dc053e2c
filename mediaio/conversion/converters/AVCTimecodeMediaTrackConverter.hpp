#pragma once
// Writes a QuickTime timecode track that follows the output's video track. It reads no
// source: the video track converter reports every frame it wrote (this converter is its
// track delegate), and one timecode sample goes out for every framesPerTimecodeValue video
// frames, counting up from the start timecode of the options' timecode-track overlay. When
// the other tracks of the output last longer than its video, the track is extended
// (overtime) with samples that repeat the last timecode, so that it covers the longest one.
//
// The video converter's messages arrive on its own queue; the counters they change are
// atomic, and the media-data block acts only on what it has seen (a frame reported later
// is covered on a later call).

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "conversion/converters/AVCMediaTrackConverter.hpp"
#include "conversion/options/AVCTimecodeTrackOverlay.hpp"
#include "outside/AVFoundation/AVAssetWriter.hpp"
#include "outside/AVFoundation/CMFormatDescription.hpp"
#include "outside/QuillonAVMediaFoundation/AVMLocked.hpp"
#include "outside/QuillonAVMediaFoundation/AVMTimeCode.hpp"

namespace mediorb {

class AVCTimecodeMediaTrackConverter : public AVCMediaTrackConverter, public AVCMediaTrackConverterDelegate {
public:
    using CMTime = outside::AVFoundation::CMTime;
    using AVMBCDTimecode = outside::QuillonAVMediaFoundation::AVMBCDTimecode;

    AVCTimecodeMediaTrackConverter() = default;

    // A converter with a timecode input of its own, associated with the video input when
    // one is given, added to the writer and starting at the overlay's start timecode. The
    // input is unset when the options hold no timecode-track overlay with a frame rate.
    static std::shared_ptr<AVCTimecodeMediaTrackConverter> trackConverterWithMediaConversionOptions(
        const AVCMediaConversionOptionsPtr& options,
        const std::shared_ptr<outside::AVFoundation::AVAssetWriterInput>& associateWithVideoWriterInput,
        const std::shared_ptr<outside::AVFoundation::AVAssetWriter>& attachToWriter,
        const std::shared_ptr<AVCMediaConverterDelegate>& delegate);

    // --- Properties ---
    std::uint64_t framesAccountedFor() const { return framesAccountedFor_.load(); }
    void setFramesAccountedFor(std::uint64_t frames) { framesAccountedFor_.store(frames); }
    std::uint64_t actualTCValuesWritten() const { return actualTCValuesWritten_.load(); }
    void setActualTCValuesWritten(std::uint64_t values) { actualTCValuesWritten_.store(values); }
    AVMBCDTimecode currentBCDTimecode() const { return currentBCDTimecode_.load(); }
    void setCurrentBCDTimecode(AVMBCDTimecode timecode) { currentBCDTimecode_.store(timecode); }
    AVMBCDTimecode lastWrittenBCDTimecode() const { return lastWrittenBCDTimecode_.load(); }
    void setLastWrittenBCDTimecode(AVMBCDTimecode timecode) { lastWrittenBCDTimecode_.store(timecode); }
    bool runTimeStartTCSet() const { return runTimeStartTCSet_.load(); }
    void setRunTimeStartTCSet(bool set) { runTimeStartTCSet_.store(set); }
    bool videoTrackConversionFinished() const { return videoTrackConversionFinished_.load(); }
    void setVideoTrackConversionFinished(bool finished) { videoTrackConversionFinished_.store(finished); }
    std::uint64_t totalVideoFrames() const { return totalVideoFrames_.load(); }
    void setTotalVideoFrames(std::uint64_t frames) { totalVideoFrames_.store(frames); }
    CMTimeRange videoTrackFinalWriteTime() const { return videoTrackFinalWriteTime_.get(); }
    void setVideoTrackFinalWriteTime(CMTimeRange range) { videoTrackFinalWriteTime_.set(range); }
    std::vector<std::string> textualRepsOfAppendedSampleBuffers() const;
    bool inOvertime() const { return inOvertime_.load(); }
    void setInOvertime(bool overtime) { inOvertime_.store(overtime); }
    CMTime timecodeFrameDuration() const { return timecodeFrameDuration_.get(); }
    void setTimecodeFrameDuration(CMTime duration) { timecodeFrameDuration_.set(duration); }
    CMTime longestNonVideoTrackDuration() const { return longestNonVideoTrackDuration_.get(); }
    void setLongestNonVideoTrackDuration(CMTime duration) { longestNonVideoTrackDuration_.set(duration); }

    // --- Conversion ---
    void convertMediaTrackWithCompletionHandler(CompletionHandler handler) override;
    // The next timecode sample, or none (all reported frames covered, or it could not be
    // made; the reason is logged).
    outside::AVFoundation::CMSampleBufferRef copyNextTimecodeSampleBuffer();
    // Adds the sample's timecode as text ("01:00:00:00", ";" before the frames for drop
    // frame) to the list; nothing for a sample without timecode data.
    static void outputTimecodeDescriptionForSampleBuffer(const outside::AVFoundation::CMSampleBufferRef& sampleBuffer,
                                                         std::vector<std::string>& array);

    // --- Track delegate of the video track converter ---
    void frameWasWrittenToTheOutputStream() override { totalVideoFrames_.fetch_add(1); }
    void conversionTasksHaveEnded() override;
    void conversionTasksHaveEndedWithFinalWriteTimeRange(CMTimeRange finalWriteTimeRange) override;

    // The frames a second a timecode counts at for a frame-rate code (29.97 and 30 give
    // 30); 0 for an unknown code.
    static std::uint32_t frameQuantaForFrameRate(std::uint64_t frameRate);

private:
    std::shared_ptr<AVCTimecodeTrackOverlay> trackOverlay() const;
    void mediaDataIsWanted(const std::shared_ptr<CompletionHandler>& handler);
    void endTrack(const std::shared_ptr<CompletionHandler>& handler, std::optional<Error> error);

    std::atomic<std::uint64_t> framesAccountedFor_{0};
    std::atomic<std::uint64_t> actualTCValuesWritten_{0};
    std::atomic<AVMBCDTimecode> currentBCDTimecode_{outside::QuillonAVMediaFoundation::kDefaultStartBCDTimecode};
    std::atomic<AVMBCDTimecode> lastWrittenBCDTimecode_{outside::QuillonAVMediaFoundation::kDefaultStartBCDTimecode};
    std::atomic<bool> runTimeStartTCSet_{false};
    std::atomic<bool> videoTrackConversionFinished_{false};
    std::atomic<std::uint64_t> totalVideoFrames_{0};
    outside::QuillonAVMediaFoundation::AVMLocked<CMTimeRange> videoTrackFinalWriteTime_{
        outside::QuillonAVMediaFoundation::kAVMMediaTimeRangeInvalid};
    mutable std::mutex textMutex_;
    std::vector<std::string> textualRepsOfAppendedSampleBuffers_;
    std::atomic<bool> inOvertime_{false};
    outside::QuillonAVMediaFoundation::AVMLocked<CMTime> timecodeFrameDuration_{outside::QuillonAVMediaFoundation::kAVMTimeInvalid};
    outside::QuillonAVMediaFoundation::AVMLocked<CMTime> longestNonVideoTrackDuration_{
        outside::QuillonAVMediaFoundation::kAVMTimeInvalid};
};

}  // namespace mediorb
