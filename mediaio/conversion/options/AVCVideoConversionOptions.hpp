#pragma once
// Every video setting of a conversion: output codec and pixel formats, frame rates,
// output size and how the picture is fitted into it, bit rates, key-frame interval,
// colour handling, GPU use and the overlays to burn in. The options travel between
// processes inside the media conversion options, so their 38 archive keys are a wire
// format (misspelt ones included: "tieredVideoOptinos", "keyFramInterval",
// "videoColorPrimriesDic").
//
// The track converters write the two frame rates while a job runs, so every property is
// read and written whole from any thread; the rest is filled before the job starts.

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "conversion/options/AVCNativeVideoOutputOptions.hpp"
#include "conversion/options/AVCVideoOverlayOptions.hpp"
#include "outside/AVFoundation/CoreMediaTypes.hpp"
#include "outside/QuillonAVMediaFoundation/AVMFramesPerSeconds.hpp"
#include "outside/QuillonAVMediaFoundation/AVMLocked.hpp"
#include "outside/QuillonAVMediaFoundation/AVMMediaEssence.hpp"
#include "outside/QuillonAVMediaFoundation/AVMOptions.hpp"
#include "outside/foundation/Error.hpp"
#include "outside/foundation/KeyedArchive.hpp"

namespace mediorb {

class AVCVideoConversionOptions;
using AVCVideoConversionOptionsPtr = std::shared_ptr<AVCVideoConversionOptions>;

class AVCVideoConversionOptions {
public:
    using FourCharCode = std::uint32_t;
    using AVMFramesPerSeconds = outside::QuillonAVMediaFoundation::AVMFramesPerSeconds;
    using AVMRatio = outside::QuillonAVMediaFoundation::AVMRatio;
    using AVMOptions = outside::QuillonAVMediaFoundation::AVMOptions;
    using AVMOptionValue = outside::QuillonAVMediaFoundation::AVMOptionValue;
    using AVMOptionList = outside::QuillonAVMediaFoundation::AVMOptionList;
    using AVMMediaEssence = outside::QuillonAVMediaFoundation::AVMMediaEssence;

    static constexpr const char* kArchiveClassName = "AVCVideoConversionOptions";
    // The value of a size or bit depth that is not set.
    static constexpr std::uint64_t kNotSet = 9223372036854775807ULL;
    // Crop anchors: one horizontal part or'ed with one vertical part.
    static constexpr std::int64_t kCropAnchorLeft = 1, kCropAnchorCentre = 2, kCropAnchorRight = 4;
    static constexpr std::int64_t kCropAnchorTop = 8, kCropAnchorMiddle = 16, kCropAnchorBottom = 32;
    static constexpr std::int64_t kDefaultCropAnchor = kCropAnchorCentre | kCropAnchorMiddle;
    // Resize types; 0 means no resize policy was chosen.
    static constexpr std::int64_t kResizeTypeNone = 0, kResizeTypeLetterbox = 2, kResizeTypeCrop = 3,
                                  kResizeTypeStretch = 4, kResizeTypeMatch = 5;

    // H.264 into "420v" frames, passthrough export, nothing else set (see the members).
    AVCVideoConversionOptions();
    AVCVideoConversionOptions(const AVCVideoConversionOptions&) = delete;
    AVCVideoConversionOptions& operator=(const AVCVideoConversionOptions&) = delete;

    static AVCVideoConversionOptionsPtr videoConversionOptions() { return std::make_shared<AVCVideoConversionOptions>(); }

    // --- Codec tables (a codec outside them gets "2vuy" and no codec types) ---
    static FourCharCode optimizedPixelFormatForVideoCodec(std::string_view codec);
    static std::vector<FourCharCode> validCMVideoCodecTypesForVideoCodec(std::string_view codec);
    static std::vector<FourCharCode> supportedPixelFormatsForVideoEncodingCodec(std::string_view codec);

    // --- Object properties (the copied ones store their own copy) ---
    // Kept for tiered settings; the list is shared with whoever set it.
    std::shared_ptr<AVMOptionList> tieredConversionOptions() const { return tieredConversionOptions_.get(); }
    void setTieredConversionOptions(std::shared_ptr<AVMOptionList> list) { tieredConversionOptions_.set(std::move(list)); }
    std::shared_ptr<AVCNativeVideoOutputOptions> nativeVideoOutputOptions() const { return nativeVideoOutputOptions_.get(); }
    void setNativeVideoOutputOptions(std::shared_ptr<AVCNativeVideoOutputOptions> options) {
        nativeVideoOutputOptions_.set(std::move(options));
    }
    // The output video stream the output configuration chose (a video essence); shared.
    std::shared_ptr<AVMMediaEssence> outputEssence() const { return outputEssence_.get(); }
    void setOutputEssence(std::shared_ptr<AVMMediaEssence> essence) { outputEssence_.set(std::move(essence)); }
    std::optional<std::string> videoCodec() const { return videoCodec_.get(); }
    void setVideoCodec(std::optional<std::string> codec) { videoCodec_.set(std::move(codec)); }
    std::optional<std::string> exportPreset() const { return exportPreset_.get(); }
    void setExportPreset(std::optional<std::string> preset) { exportPreset_.set(std::move(preset)); }
    std::shared_ptr<AVCVideoOverlayOptions> overlayOptions() const { return overlayOptions_.get(); }
    void setOverlayOptions(const std::shared_ptr<AVCVideoOverlayOptions>& options) {
        overlayOptions_.set(options ? options->copy() : nullptr);
    }
    std::optional<std::filesystem::path> colorCorrectionFileURL() const { return colorCorrectionFileURL_.get(); }
    void setColorCorrectionFileURL(std::optional<std::filesystem::path> url) { colorCorrectionFileURL_.set(std::move(url)); }
    // Handed to the writer when useExplicitVideoProfile; shared.
    std::optional<AVMOptionValue> videoProfile() const { return videoProfile_.get(); }
    void setVideoProfile(std::optional<AVMOptionValue> profile) { videoProfile_.set(std::move(profile)); }
    std::optional<AVMOptions> colorPrimariesDictionary() const { return colorPrimariesDictionary_.get(); }
    void setColorPrimariesDictionary(std::optional<AVMOptions> dictionary) {
        colorPrimariesDictionary_.set(std::move(dictionary));
    }

    // --- Frame rates (each read and written whole) ---
    AVMFramesPerSeconds inputFPS() const { return inputFPS_.get(); }
    void setInputFPS(AVMFramesPerSeconds fps) { inputFPS_.set(fps); }
    // Invalid means the rate of the source.
    AVMFramesPerSeconds outputFPS() const { return outputFPS_.get(); }
    void setOutputFPS(AVMFramesPerSeconds fps) { outputFPS_.set(fps); }

    // --- Plain values ---
    FourCharCode videoCodecCode() const { return videoCodecCode_; }
    // The codec a writer is given: the kind the codec code names where it is one of the
    // codec's own ("apch" of ProRes 422), else the codec.
    std::optional<std::string> writerVideoCodec() const;
    // Writer settings expect the rate pictures come at: the options' output rate where one
    // is asked, else the source's (none where neither is known).
    static void setExpectedFrameRate(AVMOptions& settings, const std::shared_ptr<const AVCVideoConversionOptions>& video,
                                     double sourceRate);
    void setVideoCodecCode(FourCharCode code) { videoCodecCode_ = code; }
    FourCharCode decodedPixelFormat() const { return decodedPixelFormat_; }
    void setDecodedPixelFormat(FourCharCode format) { decodedPixelFormat_ = format; }
    FourCharCode convertedPixelFormat() const { return convertedPixelFormat_; }
    void setConvertedPixelFormat(FourCharCode format) { convertedPixelFormat_ = format; }
    std::uint64_t convertedWidth() const { return convertedWidth_; }
    void setConvertedWidth(std::uint64_t width) { convertedWidth_ = width; }
    std::uint64_t convertedHeight() const { return convertedHeight_; }
    void setConvertedHeight(std::uint64_t height) { convertedHeight_ = height; }
    std::uint64_t desiredWidth() const { return desiredWidth_; }
    void setDesiredWidth(std::uint64_t width) { desiredWidth_ = width; }
    std::uint64_t desiredHeight() const { return desiredHeight_; }
    void setDesiredHeight(std::uint64_t height) { desiredHeight_ = height; }
    std::int64_t resizeType() const { return resizeType_; }
    void setResizeType(std::int64_t type) { resizeType_ = type; }
    std::int64_t cropAnchor() const { return cropAnchor_; }
    void setCropAnchor(std::int64_t anchor) { cropAnchor_ = anchor; }
    double scaleFactor() const { return scaleFactor_; }
    void setScaleFactor(double scale) { scaleFactor_ = scale; }
    double decoderScale() const { return decoderScale_; }
    void setDecoderScale(double scale) { decoderScale_ = scale; }
    bool gpuAcceleration() const { return gpuAcceleration_; }
    void setGpuAcceleration(bool use) { gpuAcceleration_ = use; }
    bool optimizeForNetworkUse() const { return optimizeForNetworkUse_; }
    void setOptimizeForNetworkUse(bool optimize) { optimizeForNetworkUse_ = optimize; }
    bool maintainBitDepth() const { return maintainBitDepth_; }
    void setMaintainBitDepth(bool maintain) { maintainBitDepth_ = maintain; }
    bool halfStepConversion() const { return halfStepConversion_; }
    void setHalfStepConversion(bool halfStep) { halfStepConversion_ = halfStep; }
    std::uint64_t nativeInputBitDepth() const { return nativeInputBitDepth_; }
    void setNativeInputBitDepth(std::uint64_t depth) { nativeInputBitDepth_ = depth; }
    std::uint64_t desiredOutputBitDepth() const { return desiredOutputBitDepth_; }
    void setDesiredOutputBitDepth(std::uint64_t depth) { desiredOutputBitDepth_ = depth; }
    bool useCustomOutputBitRate() const { return useCustomOutputBitRate_; }
    void setUseCustomOutputBitRate(bool use) { useCustomOutputBitRate_ = use; }
    bool useRestrictedBitRate() const { return useRestrictedBitRate_; }
    void setUseRestrictedBitRate(bool use) { useRestrictedBitRate_ = use; }
    std::uint64_t outputBitRate() const { return outputBitRate_; }
    void setOutputBitRate(std::uint64_t bitRate) { outputBitRate_ = bitRate; }
    std::uint64_t restrictedBitRate() const { return restrictedBitRate_; }
    void setRestrictedBitRate(std::uint64_t bitRate) { restrictedBitRate_ = bitRate; }
    bool useExplicitVideoProfile() const { return useExplicitVideoProfile_; }
    void setUseExplicitVideoProfile(bool use) { useExplicitVideoProfile_ = use; }
    bool useKeyFrameInterval() const { return useKeyFrameInterval_; }
    void setUseKeyFrameInterval(bool use) { useKeyFrameInterval_ = use; }
    std::int64_t keyFrameInterval() const { return keyFrameInterval_; }
    void setKeyFrameInterval(std::int64_t interval) { keyFrameInterval_ = interval; }

    // --- Derived values ---
    // A watermark, text or timecode image overlay is there (a timecode track is not drawn).
    bool overlaysAreNeeded() const;
    // Some overlay has an image to draw (a timecode overlay makes its images later).
    bool hasActualImagesToOverlay() const;
    // The output rate, or else the input rate, halved above 30 frames a second when half
    // steps are asked for.
    AVMFramesPerSeconds normalizedOutputFramesPerSeconds() const;
    // Frames kept per cycle out of source frames per cycle, in lowest terms; 1/1 when a rate
    // is missing, the rates are equal, or a rate lies under one frame a second.
    AVMRatio frameRetentionRatio() const;
    // One output frame's duration (nominal seconds on a timescale of the frames); invalid
    // without an output rate.
    outside::AVFoundation::CMTime convertedFrameDuration() const;
    // The decoder options a reader is opened with.
    AVMOptions wrappedVideoConversionOptions() const;

    // A new set with every property but the native output options; the tiered list, the
    // overlays and the essence are the copy's own, the profile is shared.
    AVCVideoConversionOptionsPtr copy() const;

    // --- Archive ---
    void encodeWithCoder(nlohmann::json& archive) const;
    // Starts from the defaults; absent objects keep them, absent flags and integers read
    // NO and 0. A value of the wrong kind, or an object of a class that does not belong
    // there, is an error and nothing is built.
    static outside::foundation::Result<AVCVideoConversionOptionsPtr> initWithCoder(const nlohmann::json& archive);
    // The classes an archive of video options may hold.
    static std::set<std::string> archiveClassNames();
    std::vector<std::uint8_t> archivedData() const;
    static outside::foundation::Result<AVCVideoConversionOptionsPtr> unarchive(
        std::span<const std::uint8_t> data, const outside::foundation::ArchiveLimits& limits = {});

private:
    template <class T>
    using Locked = outside::QuillonAVMediaFoundation::AVMLocked<T>;

    Locked<std::shared_ptr<AVMOptionList>> tieredConversionOptions_;
    Locked<std::shared_ptr<AVCNativeVideoOutputOptions>> nativeVideoOutputOptions_;
    Locked<std::shared_ptr<AVMMediaEssence>> outputEssence_;
    Locked<std::optional<std::string>> videoCodec_;
    Locked<std::optional<std::string>> exportPreset_;
    Locked<std::shared_ptr<AVCVideoOverlayOptions>> overlayOptions_;
    Locked<std::optional<std::filesystem::path>> colorCorrectionFileURL_;
    Locked<std::optional<AVMOptionValue>> videoProfile_;
    Locked<std::optional<AVMOptions>> colorPrimariesDictionary_;
    Locked<AVMFramesPerSeconds> inputFPS_;
    Locked<AVMFramesPerSeconds> outputFPS_;
    std::atomic<FourCharCode> videoCodecCode_{0};
    std::atomic<FourCharCode> decodedPixelFormat_{0};
    std::atomic<FourCharCode> convertedPixelFormat_{0};
    std::atomic<std::uint64_t> convertedWidth_{kNotSet};
    std::atomic<std::uint64_t> convertedHeight_{kNotSet};
    std::atomic<std::uint64_t> desiredWidth_{kNotSet};
    std::atomic<std::uint64_t> desiredHeight_{kNotSet};
    std::atomic<std::int64_t> resizeType_{kResizeTypeNone};
    std::atomic<std::int64_t> cropAnchor_{kDefaultCropAnchor};
    std::atomic<double> scaleFactor_{1.0};
    std::atomic<double> decoderScale_{1.0};
    std::atomic<bool> gpuAcceleration_{false};
    std::atomic<bool> optimizeForNetworkUse_{false};
    std::atomic<bool> maintainBitDepth_{false};
    std::atomic<bool> halfStepConversion_{false};
    std::atomic<std::uint64_t> nativeInputBitDepth_{kNotSet};
    std::atomic<std::uint64_t> desiredOutputBitDepth_{kNotSet};
    std::atomic<bool> useCustomOutputBitRate_{false};
    std::atomic<bool> useRestrictedBitRate_{false};
    std::atomic<std::uint64_t> outputBitRate_{0};
    std::atomic<std::uint64_t> restrictedBitRate_{0};
    std::atomic<bool> useExplicitVideoProfile_{false};
    std::atomic<bool> useKeyFrameInterval_{false};
    std::atomic<std::int64_t> keyFrameInterval_{1};
};

}  // namespace mediorb
