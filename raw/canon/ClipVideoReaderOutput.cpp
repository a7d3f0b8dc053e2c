#include "canon/ClipVideoReaderOutput.hpp"

#include <cmath>
#include <limits>

#include "outside/Crossconst/OptionKeys.hpp"
#include "outside/QuillonAVMediaFoundation/AVMFrameRate.hpp"
#include "outside/QuillonAVMediaFoundation/AVMMediaEssence.hpp"
#include "outside/QuillonAVMediaFoundation/AVMVideoMediaEssence.hpp"

namespace rawbench {

namespace cc = outside::Crossconst;

std::int64_t listedScaleFactor(const avm::AVMOptions& options, avm::AVMSize native, std::int64_t maximumStep) {
    if (auto x = options.doubleValue(cc::kAVMScaleFactorKey)) {
        if (*x < 1) return *x >= 0.5 ? 2 : 4;
        return static_cast<std::int64_t>(*x);
    }
    auto output = options.objectValue<avm::AVMMediaEssence>(cc::kAVMOutputEssenceKey);
    const auto* video = dynamic_cast<const avm::AVMVideoMediaEssence*>(output.get());
    if (!video || !avm::AVMFrameDimensionsAreValid(video->dimensions()) || !avm::AVMFrameDimensionsAreValid(native))
        return 1;
    const avm::AVMSize want = video->dimensions();
    const auto width = static_cast<std::int64_t>(native.width), height = static_cast<std::int64_t>(native.height);
    if (want.width > static_cast<double>(width) || want.height > static_cast<double>(height)) return 1;
    std::int64_t chosen = 1;
    for (std::int64_t step = 2; step <= maximumStep; step *= 2) {
        if (want.width > static_cast<double>(width / step) || want.height > static_cast<double>(height / step)) break;
        chosen = step;
    }
    return chosen;
}

avm::AVMMediaTimeRange clipTrackTimeRange(double rate, std::uint64_t frames) {
    const avm::AVMFramesPerSeconds fps = avm::AVMFrameRate::fpsForFloatingPointFrameRate(static_cast<float>(rate));
    if (fps.frames == 0 || fps.frames > static_cast<std::uint64_t>(std::numeric_limits<avm::AVMTimeScale>::max()) ||
        frames > static_cast<std::uint64_t>(std::numeric_limits<std::int32_t>::max()))
        return avm::kAVMMediaTimeRangeInvalid;
    const auto scale = static_cast<avm::AVMTimeScale>(fps.frames);
    return avm::AVMMediaTimeRangeMake(
        avm::AVMTimeMake(0, scale),
        avm::AVMTimeMake(static_cast<avm::AVMTimeValue>(frames) * static_cast<avm::AVMTimeValue>(fps.nominalSeconds), scale));
}

void fillListedEssence(avm::AVMMediaEssence& essence, avm::AVMAutoScaledVideoMediaEssence& video, std::int64_t format,
                       avm::AVMSize native, std::int64_t scale, double rate) {
    essence.setFormatId(format);
    essence.setMediaSource(0);
    video.setPixelFormat(format);
    const double divisor = static_cast<double>(scale);
    video.setDimensions(scale < 2 ? native : avm::AVMSize{native.width / divisor, native.height / divisor});
    video.setScaleFactor(scale);
    video.setNativeDimensions(native);
    video.setFrameRate(avm::AVMFrameRate::fpsForFloatingPointFrameRate(rate));
}

std::shared_ptr<avm::AVMMediaReader> ClipVideoReaderOutput::reader() const {
    std::lock_guard lock(mutex_);
    return reader_.lock();
}

void ClipVideoReaderOutput::setReader(const std::shared_ptr<avm::AVMMediaReader>& reader) {
    std::lock_guard lock(mutex_);
    reader_ = reader;
}

avm::AVMMediaTimeRange ClipVideoReaderOutput::sourceRangeOfInterest() const {
    const auto owner = reader();
    return owner ? owner->mediaRangeOfInterest() : avm::kAVMMediaTimeRangeInvalid;
}

}  // namespace rawbench
