#pragma once
// A request for a timecode track written beside the video, with a running count of the
// frames that went by.

#include <memory>

#include <nlohmann/json.hpp>

#include "conversion/options/AVCTimecodeOverlay.hpp"
#include "outside/foundation/Error.hpp"

namespace mediorb {

class AVCTimecodeTrackOverlay : public AVCTimecodeOverlay {
public:
    using AVMBCDTimecode = outside::QuillonAVMediaFoundation::AVMBCDTimecode;
    static constexpr const char* kArchiveClassName = "AVCTimecodeTrackOverlay";

    // Both the timecode rate and the video rate are the code given.
    static std::shared_ptr<AVCTimecodeTrackOverlay> timecodeTrackOverlayWithBCDStartTimecode(AVMBCDTimecode start,
                                                                                            std::uint64_t frameRate);

    // One more frame; the timecode advances every framesPerTimecodeValue frames.
    void incrementTimecode();

    std::uint64_t framesRetrieved() const { return framesRetrieved_; }
    bool visible() const { return visible_; }
    void setVisible(bool visible) { visible_ = visible; }
    std::uint64_t textSize() const { return textSize_; }
    void setTextSize(std::uint64_t size) { textSize_ = size; }
    AVMBCDTimecode bcdStartTimecode() const override { return bcdStartTimecode_; }
    void setBcdStartTimecode(AVMBCDTimecode timecode) override { bcdStartTimecode_ = timecode; }
    AVMBCDTimecode bcdCurrentTimecode() const override { return bcdCurrentTimecode_; }
    void setBcdCurrentTimecode(AVMBCDTimecode timecode) { bcdCurrentTimecode_ = timecode; }
    std::uint64_t timecodeFrameRate() const override { return timecodeFrameRate_; }
    void setTimecodeFrameRate(std::uint64_t rate) override { timecodeFrameRate_ = rate; }
    std::uint64_t videoFrameRate() const override { return videoFrameRate_; }
    void setVideoFrameRate(std::uint64_t rate) override { videoFrameRate_ = rate; }
    bool useNaturalOutputFrameRate() const override { return useNaturalOutputFrameRate_; }
    void setUseNaturalOutputFrameRate(bool use) override { useNaturalOutputFrameRate_ = use; }
    std::uint64_t framesPerTimecodeValue() const override { return framesPerTimecodeValue_; }
    void setFramesPerTimecodeValue(std::uint64_t frames) override { framesPerTimecodeValue_ = frames; }

    std::shared_ptr<AVCTimecodeTrackOverlay> copy() const;
    void encodeWithCoder(nlohmann::json& archive) const;
    // Every key replaces its default; an absent one reads as 0 or NO.
    outside::foundation::Status initWithCoder(const nlohmann::json& archive);

private:
    std::uint64_t framesRetrieved_ = 0;
    bool visible_ = false;
    std::uint64_t textSize_ = 20;
    AVMBCDTimecode bcdStartTimecode_ = outside::QuillonAVMediaFoundation::kDefaultStartBCDTimecode;
    AVMBCDTimecode bcdCurrentTimecode_ = outside::QuillonAVMediaFoundation::kDefaultStartBCDTimecode;
    std::uint64_t timecodeFrameRate_ = 0;
    std::uint64_t videoFrameRate_ = 0;
    bool useNaturalOutputFrameRate_ = true;
    std::uint64_t framesPerTimecodeValue_ = 1;
};

}  // namespace mediorb
