#pragma once
// The overlays a conversion burns into its frames (at most one watermark, one line of
// text and one running timecode), a timecode track request, and the start timecodes of
// the source files.
//
// Before the first frame the overlays are configured once for the working pixel format
// and frame size: images rendered, fitted into the frame (shrunk until they fit) and
// placed. Each frame is then handed to blendAllOverlaysIntoPixelBuffer, which draws
// watermark, text and timecode in that order and advances the timecodes. One options
// object is configured and blended from one video path at a time.

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <span>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "conversion/options/AVCTimecodeTrackOverlay.hpp"
#include "conversion/options/AVCVideoImageFileOverlay.hpp"
#include "conversion/options/AVCVideoTextualImageOverlay.hpp"
#include "conversion/options/AVCVideoTimecodeImageOverlay.hpp"
#include "outside/QuillonAVMediaFoundation/AVMFramesPerSeconds.hpp"
#include "outside/QuillonAVMediaFoundation/AVMPixelBuffer.hpp"

namespace mediorb {

class AVCVideoOverlayOptions {
public:
    using AVMBCDTimecode = outside::QuillonAVMediaFoundation::AVMBCDTimecode;
    using FourCharCode = outside::QuillonAVMediaFoundation::FourCharCode;
    using AVMSize = outside::QuillonAVMediaFoundation::AVMSize;
    // Source file (as the transcode engine names it) -> its BCD start timecode.
    using TimecodeLookup = std::map<std::string, std::uint64_t>;
    static constexpr const char* kArchiveClassName = "AVCVideoOverlayOptions";
    // The step by which the watermark scale and the timecode font factor shrink per
    // attempt (the single-precision 0.1), and the text font's step in points.
    static constexpr double kScaleStep = static_cast<double>(0.1f);
    static constexpr std::int64_t kFontStep = 5;

    AVCVideoOverlayOptions() = default;
    AVCVideoOverlayOptions(const AVCVideoOverlayOptions&) = delete;
    AVCVideoOverlayOptions& operator=(const AVCVideoOverlayOptions&) = delete;

    // Each overlay (any may be nullptr) is copied in; the set starts unconfigured.
    static std::shared_ptr<AVCVideoOverlayOptions> videoOverlayOptionsWithImageFileOverlay(
        const std::shared_ptr<AVCVideoImageFileOverlay>& imageFileOverlay,
        const std::shared_ptr<AVCVideoTextualImageOverlay>& textOverlay,
        const std::shared_ptr<AVCVideoTimecodeImageOverlay>& timecodeOverlay,
        const std::shared_ptr<AVCTimecodeTrackOverlay>& avTimecodeTrackOverlay);

    // --- Properties (the setters copy the overlay) ---
    bool configuredBasedOnSampleInput() const { return configuredBasedOnSampleInput_; }
    void setConfiguredBasedOnSampleInput(bool configured) { configuredBasedOnSampleInput_ = configured; }
    const std::shared_ptr<AVCVideoTextualImageOverlay>& textualOverlay() const { return textualOverlay_; }
    void setTextualOverlay(const std::shared_ptr<AVCVideoTextualImageOverlay>& o) { textualOverlay_ = copyOfOverlay(o); }
    const std::shared_ptr<AVCVideoImageFileOverlay>& watermakOverlay() const { return watermakOverlay_; }
    void setWatermakOverlay(const std::shared_ptr<AVCVideoImageFileOverlay>& o) { watermakOverlay_ = copyOfOverlay(o); }
    const std::shared_ptr<AVCVideoTimecodeImageOverlay>& timecodeOverlay() const { return timecodeOverlay_; }
    void setTimecodeOverlay(const std::shared_ptr<AVCVideoTimecodeImageOverlay>& o) {
        timecodeOverlay_ = copyOfOverlay(o);
    }
    const std::shared_ptr<AVCTimecodeTrackOverlay>& avTimecodeTrackOverlay() const { return avTimecodeTrackOverlay_; }
    void setAvTimecodeTrackOverlay(const std::shared_ptr<AVCTimecodeTrackOverlay>& o) {
        avTimecodeTrackOverlay_ = o ? o->copy() : nullptr;
    }
    TimecodeLookup& sourceStartTimecodeLookup() { return sourceStartTimecodeLookup_; }
    const TimecodeLookup& sourceStartTimecodeLookup() const { return sourceStartTimecodeLookup_; }

    // --- Timecodes ---
    bool overlaysExist() const;
    bool timecodeOverlayNeeded() const;
    AVMBCDTimecode currentBCDTimecode() const;
    AVMBCDTimecode initialBCDTimecode() const;
    void updateInitialBCDTimecode(AVMBCDTimecode timecode);
    void updateCurrentBCDTimecode(AVMBCDTimecode timecode);
    void updateTimecodeOverlaysWithNaturalOutputFPS(const outside::QuillonAVMediaFoundation::AVMFramesPerSeconds& fps);

    // --- Pixel formats ---
    static FourCharCode preferredOutputPixelFormatForPixelFormat(FourCharCode pixelFormat);
    // (32, YES), ("2vuy", NO), ("y416", YES), ("v216", NO) until the block sets stop.
    static void enumerateValidPixelFormats(const std::function<void(FourCharCode, bool valid, bool& stop)>& block);

    // --- Configuration and blending ---
    void configureOverlayOptionsBasedOnPixelBufferWithFormat(FourCharCode pixelFormat, AVMSize sizeOfFrameReceivingOverlays,
                                                             AVMSize sizeOfFrameAfterTranscode);
    void configureOverlayOptionsBasedOnSamplePixelBuffer(const outside::QuillonAVMediaFoundation::AVMPixelBufferRef& buffer,
                                                         AVMSize sizeOfFrameReceivingOverlays,
                                                         AVMSize sizeOfFrameAfterTranscode);
    void configureOverlayOptionsBasedOnSamplePixelBuffer(const outside::QuillonAVMediaFoundation::AVMPixelBufferRef& buffer,
                                                         AVMSize postConversionDimensions);
    void blendAllOverlaysIntoPixelBuffer(outside::QuillonAVMediaFoundation::AVMPixelBuffer& pixelBuffer,
                                         FourCharCode pixelBufferFormat);
    void blendAllOverlaysIntoImage(outside::QuillonAVMediaFoundation::AVMImage& image);

    // --- Copies and archives ---
    // Overlays copied (without their rendered images), the flag, the lookup.
    std::shared_ptr<AVCVideoOverlayOptions> copy() const;
    void encodeWithCoder(nlohmann::json& archive) const;
    outside::foundation::Status initWithCoder(const nlohmann::json& archive);
    // The classes an archive of overlay options may hold.
    static const std::set<std::string>& allowedArchiveClasses();
    std::vector<std::uint8_t> archivedData() const;
    static outside::foundation::Result<std::shared_ptr<AVCVideoOverlayOptions>> optionsFromArchivedData(
        std::span<const std::uint8_t> data);

private:
    void configureWatermark(FourCharCode pixelFormat, outside::QuillonAVMediaFoundation::AVMRect box, double k);
    void configureText(FourCharCode pixelFormat, outside::QuillonAVMediaFoundation::AVMRect box, double k);
    void configureTimecode(FourCharCode pixelFormat, outside::QuillonAVMediaFoundation::AVMRect box, double k);

    bool configuredBasedOnSampleInput_ = false;
    std::shared_ptr<AVCVideoTextualImageOverlay> textualOverlay_;
    std::shared_ptr<AVCVideoImageFileOverlay> watermakOverlay_;
    std::shared_ptr<AVCVideoTimecodeImageOverlay> timecodeOverlay_;
    std::shared_ptr<AVCTimecodeTrackOverlay> avTimecodeTrackOverlay_;
    TimecodeLookup sourceStartTimecodeLookup_;
};

}  // namespace mediorb
