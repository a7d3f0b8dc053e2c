/*
 * Keeps the settings and the running position of a timecode track, and moves the settings through
 * copies and JSON archives. The factory starts an overlay with one rate for both timecode and
 * video, and incrementTimecode then moves the position once per frame. encodeWithCoder and
 * initWithCoder share one list of keys, so a setting added to one belongs in the other and in
 * copy.
 */
#include "conversion/options/AVCTimecodeTrackOverlay.hpp"

#include "conversion/options/AVCVideoTimecodeImageOverlay.hpp"
#include "conversion/options/OverlayArchiving.hpp"

namespace mediorb {

namespace fnd = outside::foundation;

std::shared_ptr<AVCTimecodeTrackOverlay> AVCTimecodeTrackOverlay::timecodeTrackOverlayWithBCDStartTimecode(
    AVMBCDTimecode start, std::uint64_t frameRate) {
    auto overlay = std::make_shared<AVCTimecodeTrackOverlay>();
    overlay->bcdStartTimecode_ = start;
    overlay->timecodeFrameRate_ = frameRate;
    overlay->videoFrameRate_ = frameRate;
    return overlay;
}

void AVCTimecodeTrackOverlay::incrementTimecode() {
    // The counter is handed over on every call, but the timecode moves only when told to: with two
    // frames per value, it moves once for two calls. The step counts by timecodeFrameRate_, not by
    // the video rate.
    if (countFrameAndTellWhetherTimecodeAdvances(framesRetrieved_, framesPerTimecodeValue_))
        bcdCurrentTimecode_ = timecodeAdvancedByOneFrame(bcdCurrentTimecode_, timecodeFrameRate_);
}

std::shared_ptr<AVCTimecodeTrackOverlay> AVCTimecodeTrackOverlay::copy() const {
    auto c = std::make_shared<AVCTimecodeTrackOverlay>();
    c->bcdStartTimecode_ = bcdStartTimecode_;
    c->timecodeFrameRate_ = timecodeFrameRate_;
    c->videoFrameRate_ = videoFrameRate_;
    c->visible_ = visible_;
    c->textSize_ = textSize_;
    c->useNaturalOutputFrameRate_ = useNaturalOutputFrameRate_;
    c->framesPerTimecodeValue_ = framesPerTimecodeValue_;
    return c;
}

void AVCTimecodeTrackOverlay::encodeWithCoder(nlohmann::json& archive) const {
    archive["tc_startTc"] = bcdStartTimecode_;
    archive["tc_frameRate"] = timecodeFrameRate_;
    archive["tc_videoFR"] = videoFrameRate_;
    archive["tc_visible"] = visible_;
    archive["tc_textSize"] = textSize_;
    archive["tc_useNaturalFR"] = useNaturalOutputFrameRate_;
    archive["tc_framesPerTCValue"] = framesPerTimecodeValue_;
}

fnd::Status AVCTimecodeTrackOverlay::initWithCoder(const nlohmann::json& archive) {
    // All keys are read before any member is assigned, so an archive with one bad value returns
    // its error and leaves this object as it was.
    auto start = overlay_archive::readUnsigned(archive, "tc_startTc", 0);
    auto rate = overlay_archive::readUnsigned(archive, "tc_frameRate", 0);
    auto videoRate = overlay_archive::readUnsigned(archive, "tc_videoFR", 0);
    auto visible = overlay_archive::readBool(archive, "tc_visible", false);
    auto size = overlay_archive::readUnsigned(archive, "tc_textSize", 0);
    auto natural = overlay_archive::readBool(archive, "tc_useNaturalFR", false);
    // An absent key stores 0 here, which counts as 1 when the timecode advances.
    auto perValue = overlay_archive::readUnsigned(archive, "tc_framesPerTCValue", 0);
    if (!start) return start.error();
    if (!rate) return rate.error();
    if (!videoRate) return videoRate.error();
    if (!visible) return visible.error();
    if (!size) return size.error();
    if (!natural) return natural.error();
    if (!perValue) return perValue.error();
    bcdStartTimecode_ = start.value();
    timecodeFrameRate_ = rate.value();
    videoFrameRate_ = videoRate.value();
    visible_ = visible.value();
    textSize_ = size.value();
    useNaturalOutputFrameRate_ = natural.value();
    framesPerTimecodeValue_ = perValue.value();
    return {};
}

}  // namespace mediorb
