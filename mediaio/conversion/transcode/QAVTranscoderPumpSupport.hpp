#pragma once
// What the platform and Avid DNx pumps share: the job's total duration (with the filler the
// video input is told about), the progress within one reader and the essence a reader
// output delivers.

#include <algorithm>
#include <cmath>
#include <iterator>
#include <optional>
#include <vector>

#include "conversion/transcode/QAVTranscoder.hpp"
#include "outside/Crossconst/OptionKeys.hpp"
#include "outside/QuillonAVMediaFoundation/AVMFoundationMediaReaderOutput.hpp"
#include "outside/QuillonAVMediaFoundation/AVMFoundationVideoMediaEssence.hpp"
#include "outside/QuillonFFmpegToolbox/FFMMediaEssence.hpp"

namespace mediorb::pump_support {

namespace avm = outside::QuillonAVMediaFoundation;

inline bool rangeIsValid(const avm::AVMMediaTimeRange& range) {
    return range.start.isValid() && range.duration.isValid() && range.duration.epoch == 0 && range.duration.value >= 0;
}

inline double secondsOf(const avm::AVMTime& time) {
    return time.isNumeric() && time.timescale > 0 ? double(time.value) / double(time.timescale) : 0.0;
}

// The later of the summed video and the summed audio input times (the audio one when they
// are equal). When the sound is longer, the video input is told the difference in whole
// seconds, rounded, and the sound's length; the input fills the picture out to it.
inline avm::AVMTime totalDurationOfReaders(QAVTranscoder& transcoder, const std::vector<QAVTranscoder::ReaderPtr>& videoReaders,
                                           const std::vector<QAVTranscoder::ReaderPtr>& audioReaders,
                                           const QAVTranscoder::WriterInputPtr& videoWriterInput) {
    // Placeholders take no time (the input times count a missing reader as unknown).
    std::vector<QAVTranscoder::ReaderPtr> timed;
    std::copy_if(videoReaders.begin(), videoReaders.end(), std::back_inserter(timed),
                 [](const QAVTranscoder::ReaderPtr& reader) { return reader != nullptr; });
    avm::AVMTime total = avm::kAVMTimeZero;
    transcoder.enumerateMediaInputTimesRepresentedByListOfVideoReaders(
        timed, audioReaders, [&](avm::AVMTime videoTotal, avm::AVMTime audioTotal) {
            if (videoTotal.isNumeric() && audioTotal.isNumeric() && audioTotal > videoTotal && videoTotal.timescale > 0) {
                const auto converted = avm::AVMTimeConvertScale(audioTotal, videoTotal.timescale);
                if (converted.value > videoTotal.value && videoWriterInput) {
                    videoWriterInput->setAdditionalFramesNeeded(static_cast<std::uint64_t>(
                        std::llround(double(converted.value - videoTotal.value) / double(videoTotal.timescale))));
                    // The input ends the picture at the sound's end (trim ranges by their
                    // lengths) rather than at the whole seconds.
                    videoWriterInput->setKnownDurationOfMediaSource(audioTotal);
                }
            }
            total = videoTotal > audioTotal ? videoTotal : audioTotal;
        });
    return total;
}

// How far into its reader a picture shown at pts (the time as read) is: within the range
// when one is set and has an end, else by the reader's seconds. None when it cannot tell.
inline std::optional<double> fractionWithinReader(const avm::AVMTime& pts, bool useRange, const avm::AVMTime& rangeStart,
                                                  const avm::AVMTime& rangeEnd, double readerSeconds) {
    if (!pts.isNumeric() || pts.timescale <= 0) return std::nullopt;
    double fraction = -1.0;
    if (useRange && !rangeEnd.isIndefinite()) {
        const auto start = avm::AVMTimeConvertScale(rangeStart, pts.timescale);
        const auto end = avm::AVMTimeConvertScale(rangeEnd, pts.timescale);
        if (end.value != start.value) fraction = double(pts.value - start.value) / double(end.value - start.value);
    } else if (readerSeconds > 0) {
        fraction = secondsOf(pts) / readerSeconds;
    }
    if (fraction < 0 || !std::isfinite(fraction)) return std::nullopt;
    return fraction;
}

// The essence under kAVMOutputEssenceKey of the output's options, stored under the base
// class or under its own (the FFmpeg reader stores its own).
inline QAVTranscoder::EssencePtr deliveredEssenceOf(const QAVTranscoder::ReaderOutputPtr& output) {
    if (!output) return nullptr;
    const auto& options = output->options();
    const char* key = outside::Crossconst::kAVMOutputEssenceKey;
    if (auto essence = options.objectValue<avm::AVMMediaEssence>(key)) return essence;
    if (auto ffmpeg = options.objectValue<outside::QuillonFFmpegToolbox::FFMVideoMediaEssence>(key)) return ffmpeg;
    return options.objectValue<avm::AVMFoundationVideoMediaEssence>(key);
}

// A reader that stopped by itself, failing or cancelled from outside the job: its output
// ended short, not at the end of its source.
inline bool readerStoppedShort(const QAVTranscoder::ReaderPtr& reader, bool jobCancelled) {
    if (!reader) return false;
    const auto status = reader->status();
    return status == avm::AVMMediaStatus::failed || (status == avm::AVMMediaStatus::cancelled && !jobCancelled);
}

// The failed reader's own error, else one that says a source failed.
inline outside::foundation::Error failureOfReader(const QAVTranscoder::ReaderPtr& reader) {
    if (reader)
        if (auto error = reader->error()) return *error;
    return outside::foundation::Error::make("NSOSStatusErrorDomain", 0, "A source failed during the conversion");
}

// Reported fractions stay within 0 and 1.
inline double clampedFraction(double fraction) { return std::isfinite(fraction) ? std::clamp(fraction, 0.0, 1.0) : 0.0; }

}  // namespace mediorb::pump_support
