/*
 * Turns the frame now on screen into the number or text the window shows, and supplies default
 * answers for models that don't load files or hand out pictures themselves. An update request is
 * queued on the serial "tc frame queue", where the delegate is asked for its preferred display
 * type and the current state is gathered into a DisplayState. The static displayValue then
 * computes the result from that state alone, and the kind of value it returns decides which
 * delegate operation receives it.
 */
#include "playback/window/HDPMediaPlayer.hpp"

#include "outside/QuillonAVMediaFoundation/AVMFrameRate.hpp"
#include "outside/QuillonAVMediaFoundation/AVMTimeCode.hpp"
#include "outside/foundation/SerialQueue.hpp"

namespace mediorb {

namespace avm = outside::QuillonAVMediaFoundation;

namespace {

// The text of a frame number at a rate; `zero` when the rate or the number has none.
std::string timecodeText(std::uint64_t frame, HDPMediaPlayer::FrameRate rate, bool includeFrames, const char* zero) {
    if (rate == 0) return zero;
    const auto bcd = avm::AVMTimeCode::bcdTimecodeFromVideoFrameNumber(frame, rate, 0);
    const auto text = avm::AVMTimeCode::textualTimecodeFromBCDTimecode(bcd, rate, includeFrames);
    return text ? *text : zero;
}

}  // namespace

HDPMediaPlayer::DisplayValue HDPMediaPlayer::displayValue(TimeStampDisplayType type, const DisplayState& state) {
    const std::uint64_t n = state.frame;
    const std::uint64_t m = n + state.timecodeFrameOffset;
    switch (type) {
    case TimeStampDisplayType::frameNumber:
        return n;
    case TimeStampDisplayType::timecodeFrameNumber:
        return m;
    case TimeStampDisplayType::elapsedTime:
        // Elapsed time counts from the first frame, so it leaves out the timecode offset, and it
        // keeps the full video rate even in half-step playback.
        return timecodeText(n, state.videoFrameRate, false, "00:00:00");
    default:
        break;
    }
    // Timecode types, and values outside the enumeration, go on from here.
    FrameRate rate = state.halfStepTimecodePlayback ? state.halfStepVideoFrameRate : state.videoFrameRate;
    if (rate == 0) return std::string("00:00:00:00");
    if (type == TimeStampDisplayType::nonDropFrameTimecode) {
        // One indicator is set and the other cleared, so the rate never carries both; other types
        // keep the rate's own indicators.
        rate = avm::AVMFrameRate::turnOnBitIndicator(avm::kAVMFrameRateNonDropFrameIndicator, rate);
        rate = avm::AVMFrameRate::turnOffBitIndicator(avm::kAVMFrameRateDropFrameIndicator, rate);
    } else if (type == TimeStampDisplayType::dropFrameTimecode) {
        rate = avm::AVMFrameRate::turnOnBitIndicator(avm::kAVMFrameRateDropFrameIndicator, rate);
        rate = avm::AVMFrameRate::turnOffBitIndicator(avm::kAVMFrameRateNonDropFrameIndicator, rate);
    }
    // In half-step playback two frames share one timecode frame: frame 101 with offset 10 gives
    // 111, shown as 55 at the half-step rate.
    return timecodeText(state.halfStepTimecodePlayback ? m >> 1 : m, rate, true, "00:00:00:00");
}

HDPMediaPlayer::HDPMediaPlayer()
    : tcFrameNumberUpdateQueue_(std::make_unique<outside::foundation::SerialQueue>("tc frame queue")) {}

HDPMediaPlayer::~HDPMediaPlayer() = default;

void HDPMediaPlayer::loadVideoFileAtURLForFFmpegPlayback(const URL&, const URLs&, LoadCompletion completionHandler) {
    // The completion still runs, with false, so a caller waiting on it is not left hanging.
    if (completionHandler) completionHandler(false);
}

void HDPMediaPlayer::asynchronuslyRetrieveCurrentFrameImageWithCompletionHandler(ImageCompletion completionHandler) {
    if (completionHandler) completionHandler(nullptr);
}

void HDPMediaPlayer::asynchronuslyUpdateVideoFrameNumberAndTimecodeDisplay() {
    tcFrameNumberUpdateQueue_->async([this] { updateDisplay(); });
}

void HDPMediaPlayer::updateDisplay() {
    const auto delegate = mediaCoordinationDelegate();
    if (!delegate) return;
    const TimeStampDisplayType type = delegate->preferredTimeStampDisplayType();
    const std::uint64_t frame = currentlyRenderedVideoFrame();
    // Repeated requests for the same frame and type, as when paused, stop here without calling the
    // delegate again.
    if (frame == lastDisplayedFrame_ && static_cast<std::uint64_t>(type) == lastDisplayedType_) return;
    lastDisplayedFrame_ = frame;
    lastDisplayedType_ = static_cast<std::uint64_t>(type);
    const DisplayValue value = displayValue(type, DisplayState{frame, timecodeFrameOffset(), videoFrameRate(),
                                                               halfStepVideoFrameRate(), halfStepTimecodePlayback()});
    if (const auto* number = std::get_if<std::uint64_t>(&value))
        delegate->frameNumberOfMostRecentleyPlayedFrame(*number);
    else
        delegate->timecodeStringForMostRecentlyPlayedFrame(std::get<std::string>(value));
}

}  // namespace mediorb
