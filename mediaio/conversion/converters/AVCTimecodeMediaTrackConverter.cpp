/*
 * Writes a timecode track next to a video track by turning counted video frames into small samples
 * that hold a frame number. The factory builds a writer input from the timecode overlay options,
 * and the conversion then runs as data requests on the serialization queue. There a loop compares
 * the frames accounted for with the total of video frames, and pauses while the video side is
 * still working. Once the video has ended, the track may go into overtime, repeating its last
 * timecode until it reaches as far as the other tracks. The ends of the track go through endTrack,
 * which closes the input and informs the handler and the delegate.
 */
#include "conversion/converters/AVCTimecodeMediaTrackConverter.hpp"

#include <chrono>
#include <cmath>
#include <thread>

#include "outside/QuillonAVMediaFoundation/AVMFramesPerSeconds.hpp"
#include "outside/foundation/Log.hpp"

namespace mediorb {

namespace avf = outside::AVFoundation;
namespace avm = outside::QuillonAVMediaFoundation;
namespace log = outside::foundation::log;

namespace {
// While the video converter has frames to write, the writer input keeps asking for data
// the timecode track cannot give yet; a short pause keeps that from spinning.
constexpr auto kPauseWhileVideoRuns = std::chrono::milliseconds(2);

// Seconds of frames × duration, counted exactly in the duration's units.
double secondsOfFrames(std::uint64_t frames, const avm::AVMTime& duration) {
    // 48 frames of 1/24 second give 48 * 1 / 24 = 2.0 seconds. An invalid duration gives 0, which
    // also avoids dividing by zero.
    if (!duration.isValid() || duration.timescale <= 0) return 0.0;
    return static_cast<double>(frames) * static_cast<double>(duration.value) / static_cast<double>(duration.timescale);
}

double secondsOf(const avm::AVMTime& time) {
    // An invalid time counts as 0 seconds, so it cannot win when the overtime target takes the
    // larger of two times.
    return time.isValid() && time.timescale != 0 ? static_cast<double>(time.value) / time.timescale : 0.0;
}

// The timecode text of a BCD at a rate, and whether it counts drop frame.
std::optional<avm::CVSMPTETime> smpteTimeOf(avm::AVMBCDTimecode timecode, std::uint64_t videoFrameRate, bool& dropFrame) {
    // The detour through text is what yields the drop-frame answer: parsing the text sets
    // `dropFrame`. It is cleared first, so a timecode without a text form reports false along with
    // the empty result.
    const auto text = avm::AVMTimeCode::textualTimecodeFromBCDTimecode(timecode, videoFrameRate, true);
    dropFrame = false;
    if (!text) return std::nullopt;
    return avm::AVMTimeCode::smpteTimecodeStructureFromTextualTimecode(*text, dropFrame);
}

std::shared_ptr<avf::CMFormatDescription> timecodeDescription(std::uint32_t quanta, bool dropFrame, const avm::AVMTime& frameDuration) {
    auto description = std::make_shared<avf::CMFormatDescription>();
    description->mediaType = avf::kCMMediaType_TimeCode;
    description->mediaSubType = avf::kCMTimeCodeFormatType_TimeCode32;
    avf::CMTimeCodeDescription timeCode;
    timeCode.flags = dropFrame ? avf::kCMTimeCodeFlag_DropFrame : 0;
    // Callers pass a duration of 1/quanta, so a quanta of 30 gives a timescale of 30, a frame
    // duration of 1 and 30 frames to the timecode second.
    timeCode.timeScale = frameDuration.timescale;
    timeCode.frameDuration = static_cast<std::int32_t>(frameDuration.value);
    timeCode.frameQuanta = quanta;
    description->timeCode = timeCode;
    return description;
}

outside::foundation::Error trackError(const char* message) { return outside::foundation::Error::make(message, 0, message); }
}  // namespace

std::uint32_t AVCTimecodeMediaTrackConverter::frameQuantaForFrameRate(std::uint64_t frameRate) {
    const auto fps = avm::AVMFramesPerSecondsMakeWithFrameRate(frameRate);
    if (!avm::AVMFramesPerSecondsIsValid(fps) || fps.nominalSeconds == 0) return 0;
    // Timecode counts whole frames per second, so fractional rates are rounded: 30000 frames in
    // 1001 seconds is 29.97 and gives 30. A result of 0 means "no usable rate", and callers must
    // test for it before using it as a timescale.
    const double quanta = std::round(static_cast<double>(fps.frames) / static_cast<double>(fps.nominalSeconds));
    return quanta >= 1.0 && quanta <= 255.0 ? static_cast<std::uint32_t>(quanta) : 0;
}

std::shared_ptr<AVCTimecodeTrackOverlay> AVCTimecodeMediaTrackConverter::trackOverlay() const {
    const auto options = conversionOptions();
    const auto video = options ? options->videoConversionOptions() : nullptr;
    const auto overlays = video ? video->overlayOptions() : nullptr;
    return overlays ? overlays->avTimecodeTrackOverlay() : nullptr;
}

std::shared_ptr<AVCTimecodeMediaTrackConverter> AVCTimecodeMediaTrackConverter::trackConverterWithMediaConversionOptions(
    const AVCMediaConversionOptionsPtr& options, const std::shared_ptr<avf::AVAssetWriterInput>& videoInput,
    const std::shared_ptr<avf::AVAssetWriter>& writer, const std::shared_ptr<AVCMediaConverterDelegate>& delegate) {
    auto converter = std::make_shared<AVCTimecodeMediaTrackConverter>();
    // The options go in first because trackOverlay reads them from the converter.
    converter->setConversionOptions(options);
    const auto overlay = converter->trackOverlay();
    std::shared_ptr<avf::AVAssetWriterInput> input;
    if (overlay) {
        // Timecode samples pass as they are: the input is told up front how they count.
        const std::uint32_t quanta = frameQuantaForFrameRate(overlay->timecodeFrameRate());
        bool dropFrame = false;
        // The parsed time is not needed here; the call is made for the drop-frame flag, which the
        // format hint must carry.
        smpteTimeOf(overlay->bcdStartTimecode(), overlay->videoFrameRate(), dropFrame);
        // With an unusable rate the input stays null. The converter is still returned, and the
        // failure shows up when the conversion is started.
        if (quanta > 0)
            input = avf::AVAssetWriterInput::assetWriterInputWithMediaType(
                avf::AVMediaTypeTimecode, std::nullopt, timecodeDescription(quanta, dropFrame, avm::AVMTimeMake(1, static_cast<std::int32_t>(quanta))));
    }
    // A visible overlay gives the track a display size: the desired video width by the height of
    // the text. The options are not null here, since the overlay was reached through them.
    if (input && overlay->visible()) {
        const auto video = options->videoConversionOptions();
        input->setNaturalSize({static_cast<double>(video->desiredWidth()), static_cast<double>(overlay->textSize())});
    }
    if (input && videoInput) videoInput->addTrackAssociationWithTrackOfInput(input, avf::AVTrackAssociationTypeTimecode);
    // An input the writer does not take is dropped, so convertMediaTrackWithCompletionHandler
    // reports an error and does not wait for data requests on an input outside the writer.
    if (input && writer && writer->canAddInput(input)) writer->addInput(input);
    else input = nullptr;
    converter->setWriter(writer);
    converter->setAssetWriterInput(input);
    converter->setDelegate(delegate);
    if (overlay) converter->setCurrentBCDTimecode(overlay->bcdStartTimecode());
    return converter;
}

std::vector<std::string> AVCTimecodeMediaTrackConverter::textualRepsOfAppendedSampleBuffers() const {
    std::lock_guard lock(textMutex_);
    return textualRepsOfAppendedSampleBuffers_;
}

// Passing the invalid range means the track ends without overtime, because mediaDataIsWanted
// extends it only for a valid one.
void AVCTimecodeMediaTrackConverter::conversionTasksHaveEnded() { conversionTasksHaveEndedWithFinalWriteTimeRange(avm::kAVMMediaTimeRangeInvalid); }

void AVCTimecodeMediaTrackConverter::conversionTasksHaveEndedWithFinalWriteTimeRange(CMTimeRange finalWriteTimeRange) {
    // The range is stored before the flag is raised. mediaDataIsWanted checks the flag first and
    // then reads the range, so the other order could let it end the track without its overtime.
    if (finalWriteTimeRange.isValid()) setVideoTrackFinalWriteTime(finalWriteTimeRange);
    setVideoTrackConversionFinished(true);
}

void AVCTimecodeMediaTrackConverter::convertMediaTrackWithCompletionHandler(CompletionHandler handler) {
    // The data request block can run many times while the handler is to be called once, so the
    // calls share one handler that endTrack moves out. The captured `self` keeps the converter
    // alive as long as the block is held.
    auto shared = std::make_shared<CompletionHandler>(std::move(handler));
    auto self = std::static_pointer_cast<AVCTimecodeMediaTrackConverter>(shared_from_this());
    const auto input = assetWriterInput();
    if (!input || !trackOverlay()) {
        // The error is delivered from the serialization queue, as the later endings are, and not
        // from inside the caller's own call.
        serializationQueue()->async([self, shared] { self->endTrack(shared, trackError("Track converter creation error")); });
        return;
    }
    input->requestMediaDataWhenReadyOnQueue(*serializationQueue(), [self, shared] { self->mediaDataIsWanted(shared); });
}

void AVCTimecodeMediaTrackConverter::mediaDataIsWanted(const std::shared_ptr<CompletionHandler>& handler) {
    const auto overlay = trackOverlay();
    const auto input = assetWriterInput();
    if (!overlay || !input) return endTrack(handler, trackError("Track converter creation error"));
    // A value of 0 frames per timecode counts as 1.
    const std::uint64_t perValue = std::max<std::uint64_t>(overlay->framesPerTimecodeValue(), 1);
    if (finished()) return;
    // The start timecode is set on the first request alone; resetting it on later requests would
    // restart the count in the middle of the track.
    if (!runTimeStartTCSet()) {
        setCurrentBCDTimecode(overlay->bcdStartTimecode());
        setRunTimeStartTCSet(true);
    }
    // One request writes as many samples as the input will take, and cancellation is checked on
    // each turn of the loop.
    while (input->isReadyForMoreMediaData()) {
        if (canceled()) return endTrack(handler, trackConversionCancelledError());
        if (framesAccountedFor() == totalVideoFrames()) {
            // Having caught up is not the end while the video still runs. Returning leaves the
            // request in place, so the input asks again and the totals are compared anew.
            if (!videoTrackConversionFinished()) {
                std::this_thread::sleep_for(kPauseWhileVideoRuns);
                return;
            }
            const auto finalRange = videoTrackFinalWriteTime();
            if (finalRange.isValid()) {
                // Overtime: cover the longest other track, or at least the last video frame.
                const double target = std::max(secondsOf(longestNonVideoTrackDuration()), secondsOf(finalRange.start));
                avm::AVMTime frameDuration = timecodeFrameDuration();
                if (!frameDuration.isValid()) {
                    // Nothing built yet: the duration every sample will have.
                    const std::uint32_t quanta = frameQuantaForFrameRate(overlay->timecodeFrameRate());
                    if (quanta == 0) return endTrack(handler, trackError("Track converter creation error"));
                    frameDuration = avm::AVMTimeMake(1, static_cast<std::int32_t>(quanta));
                }
                // Finds how many frames to add. With 48 frames and 48 samples written at 1/24
                // second, 2.0 seconds are covered; a target of 2.1 needs 49/24 = 2.04, 50/24 =
                // 2.08, then 51/24 = 2.125, so `extra` ends at 3. A target already covered leaves
                // it at 0.
                std::uint64_t extra = 0;
                double covered = secondsOfFrames(actualTCValuesWritten(), frameDuration);
                while (covered < target) {
                    ++extra;
                    covered = secondsOfFrames(totalVideoFrames() + extra, frameDuration);
                }
                totalVideoFrames_.fetch_add(extra);
            }
            // The total has grown past the frames accounted for, so the loop goes round again in
            // overtime. If nothing was added, the track is complete and ends without an error.
            if (framesAccountedFor() != totalVideoFrames()) {
                setInOvertime(true);
                continue;
            }
            return endTrack(handler, std::nullopt);
        }
        // With 3 frames per value, frames 0, 3 and 6 get a sample and the ones between are just
        // counted. Overtime skips this test, so its added frames get a sample apiece.
        if (!inOvertime() && framesAccountedFor() % perValue != 0) {
            framesAccountedFor_.fetch_add(1);  // covered by the previous sample
            continue;
        }
        const auto sample = copyNextTimecodeSampleBuffer();
        // A sample that cannot be made now cannot be made on the next call either: asking
        // again would only spin.
        if (!sample) return endTrack(handler, trackError("Timecode sample creation error"));
        const bool appended = input->appendSampleBuffer(sample);
        if (!appended) log::error("{}", "Failed to append tc");
        if (const auto follower = trackDelegate()) follower->frameWasWrittenToTheOutputStream();
        framesAccountedFor_.fetch_add(1);
        // The timecode advances by one after a normal sample. In overtime it stands still, since
        // the samples repeat the last one written.
        if (!inOvertime())
            setCurrentBCDTimecode(
                avm::AVMTimeCode::bcdTimecodeByAddingNumberOfFrames(1, currentBCDTimecode(), overlay->timecodeFrameRate()));
        if (!appended) return endTrack(handler, trackError("Failed to append tc"));
    }
}

void AVCTimecodeMediaTrackConverter::endTrack(const std::shared_ptr<CompletionHandler>& handler, std::optional<Error> error) {
    // The claim guards all that follows: a call that does not get it leaves the input, the handler
    // and the delegate alone. The input is closed before the handler runs, and the delegate hears
    // of the end last.
    if (!claimTrackEnd()) return;
    if (const auto input = assetWriterInput()) input->markAsFinished();
    // The handler is moved out and tested, so an empty one is skipped.
    if (auto call = std::move(*handler)) call(error);
    if (const auto follower = trackDelegate()) follower->conversionTasksHaveEnded();
}

avf::CMSampleBufferRef AVCTimecodeMediaTrackConverter::copyNextTimecodeSampleBuffer() {
    if (framesAccountedFor() >= totalVideoFrames()) return nullptr;
    const auto overlay = trackOverlay();
    if (!overlay) return nullptr;
    // Overtime holds the last written timecode, so the added samples lengthen the track without
    // counting past the final video frame.
    const AVMBCDTimecode timecode = inOvertime() ? lastWrittenBCDTimecode() : currentBCDTimecode();
    bool dropFrame = false;
    const auto smpte = smpteTimeOf(timecode, overlay->videoFrameRate(), dropFrame);
    const std::uint32_t quanta = frameQuantaForFrameRate(overlay->timecodeFrameRate());
    const std::uint32_t flags = dropFrame ? avm::kAVMTimeCodeFlagDropFrame : 0;
    const std::int64_t frameNumber =
        smpte && quanta > 0 ? avm::frameNumberForTimecodeUsingFrameQuanta(*smpte, quanta, flags) : avm::kAVMTimecodeFrameNumberNotFound;
    // The sample stores the number in 32 bits and it is read back as signed, so a larger or
    // negative value is refused. An unreadable timecode or a quanta of 0 ends here too, before
    // either is used below.
    if (frameNumber == avm::kAVMTimecodeFrameNumberNotFound || frameNumber < 0 || frameNumber > INT32_MAX) {
        log::error("{}", "Could not create format description");
        return nullptr;
    }
    // Fixed by the first sample and reused by the later ones; the overtime calculation relies on
    // the same value.
    if (!timecodeFrameDuration().isValid()) setTimecodeFrameDuration(avm::AVMTimeMake(1, static_cast<std::int32_t>(quanta)));
    const auto frameDuration = timecodeFrameDuration();
    const auto description = timecodeDescription(quanta, dropFrame, frameDuration);

    const auto value = static_cast<std::uint32_t>(frameNumber);
    // The number is stored with its highest byte first. 01:00:00:00 at 24 frames without drop
    // frame is 3600 * 24 = 86400, or 0x00015180, stored as 00 01 51 80.
    auto bytes = std::make_shared<const std::vector<std::uint8_t>>(std::vector<std::uint8_t>{
        static_cast<std::uint8_t>(value >> 24), static_cast<std::uint8_t>(value >> 16), static_cast<std::uint8_t>(value >> 8),
        static_cast<std::uint8_t>(value)});
    avm::AVMSampleTimingInfo timing;
    timing.duration = frameDuration;
    // The position comes from the count of samples built before this one, so it must be read
    // before the count goes up: after 48 samples at a quanta of 24, the next starts at 48/24 = 2
    // seconds.
    timing.presentationTimeStamp = avm::AVMTimeMake(static_cast<std::int64_t>(actualTCValuesWritten()), static_cast<std::int32_t>(quanta));
    timing.decodeTimeStamp = avm::kAVMTimeInvalid;
    actualTCValuesWritten_.fetch_add(1);
    auto sample = std::make_shared<avf::CMSampleBuffer>(nullptr, std::move(bytes), timing, 1, description);
    setLastWrittenBCDTimecode(timecode);
    // The text list is filled by a method that takes no lock itself, so the lock is held here
    // across the call; textualRepsOfAppendedSampleBuffers copies the list under the same mutex.
    std::lock_guard lock(textMutex_);
    outputTimecodeDescriptionForSampleBuffer(sample, textualRepsOfAppendedSampleBuffers_);
    return sample;
}

void AVCTimecodeMediaTrackConverter::outputTimecodeDescriptionForSampleBuffer(const avf::CMSampleBufferRef& sampleBuffer,
                                                                             std::vector<std::string>& array) {
    // A sample without a timecode description adds no text.
    if (!sampleBuffer || !sampleBuffer->formatDescription() || !sampleBuffer->formatDescription()->timeCode) return;
    const auto& description = *sampleBuffer->formatDescription();
    const auto bytes = sampleBuffer->dataBuffer();
    std::int64_t frameNumber = 0;
    // Reads the number back highest byte first, in 8 or 4 bytes as the description says. Samples
    // built by this converter use the 4-byte form.
    if (description.mediaSubType == avf::kCMTimeCodeFormatType_TimeCode64 && bytes.size() >= 8) {
        std::uint64_t value = 0;
        for (int i = 0; i < 8; ++i) value = (value << 8) | bytes[static_cast<std::size_t>(i)];
        frameNumber = static_cast<std::int64_t>(value);
    } else if (description.mediaSubType == avf::kCMTimeCodeFormatType_TimeCode32 && bytes.size() >= 4) {
        const std::uint32_t value = (std::uint32_t{bytes[0]} << 24) | (std::uint32_t{bytes[1]} << 16) | (std::uint32_t{bytes[2]} << 8) | bytes[3];
        frameNumber = static_cast<std::int32_t>(value);
    } else {
        // Data that is present but too short, or of another subtype, is left out without a log
        // entry.
        if (bytes.empty()) log::error("{}", "Could not get data from block buffer");
        return;
    }
    const std::uint32_t flags = description.timeCode->flags;
    const auto time = avm::timecodeForFrameNumberUsingFrameQuanta(frameNumber, description.timeCode->frameQuanta, flags);
    auto field = [](int value) { return value <= 9 ? fmt::format("0{}", value) : fmt::format("{}", value); };
    // Drop-frame time is marked by a semicolon before the frames. Frame 86400 at a quanta of 24
    // without drop frame reads 01:00:00:00.
    const char* separator = (flags & avf::kCMTimeCodeFlag_DropFrame) ? ";" : ":";
    array.push_back(fmt::format("{}:{}:{}{}{}", field(time.hours), field(time.minutes), field(time.seconds), separator, field(time.frames)));
}

}  // namespace mediorb
