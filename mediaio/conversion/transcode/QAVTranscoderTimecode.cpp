// The start timecode a job was asked to write, turned into a timecode track of its video
// options: the first video source's own start, the time of day that source was made, or a
// given text, each counted at the output's rate.

#include <cmath>
#include <ctime>
#include <optional>
#include <string>

extern "C" {
#include <libavformat/avformat.h>
}

#include "conversion/options/AVCTimecodeTrackOverlay.hpp"
#include "conversion/options/AVCVideoConversionOptions.hpp"
#include "conversion/options/AVCVideoOverlayOptions.hpp"
#include "conversion/transcode/QAVTranscoder.hpp"
#include "outside/Crossconst/MetadataKeys.hpp"
#include "outside/QuillonAVMediaFoundation/AVMFrameRate.hpp"
#include "outside/QuillonAVMediaFoundation/AVMTimeCode.hpp"
#include "outside/QuillonAVMediaFoundation/AVMVideoMediaEssence.hpp"
#include "outside/QuillonFFmpegToolbox/FFMFormatContext.hpp"
#include "outside/foundation/FileSystem.hpp"
#include "outside/foundation/Log.hpp"

namespace mediorb {
namespace {

namespace avm = outside::QuillonAVMediaFoundation;
namespace ffm = outside::QuillonFFmpegToolbox;
namespace keys = outside::Crossconst;
namespace log = outside::foundation::log;

// The first source of the job, in output order (a group's pictures come first).
QAVTranscoder::FileConversionSourcePtr firstVideoSource(const QAVTranscoder& transcoder) {
    for (const auto& group : transcoder.sourceGroups()) {
        if (!group) continue;
        for (const auto& source : *group)
            if (source && source->mediaFileDetail() && !source->mediaFileDetail()->filePath().empty()) return source;
    }
    return nullptr;
}

// The start timecode text a source carries: its analysis says it, else FFmpeg reads it
// (a QuickTime timecode track gives its start to the pictures; MXF and others to the file).
std::optional<std::string> startTimecodeTextOfSource(const FileConversionSource& source) {
    const auto detail = source.mediaFileDetail();
    if (!detail) return std::nullopt;
    if (const auto metadata = detail->metadata())
        if (const MetadataValue* noted = metadataEntry(*metadata, keys::kHDFMediaMetadataTextualStartTimecode))
            if (const std::string* text = noted->textValue(); text && avm::AVMTimeCode::textualTimecodeHasProperForm(*text))
                return *text;
    auto opened = ffm::FFMFormatContext::openURL(detail->filePath());
    if (!opened) return std::nullopt;
    const AVFormatContext* context = (*opened)->context();
    auto timecodeIn = [](const AVDictionary* dictionary) -> std::optional<std::string> {
        const AVDictionaryEntry* entry = av_dict_get(dictionary, "timecode", nullptr, 0);
        if (!entry || !avm::AVMTimeCode::textualTimecodeHasProperForm(entry->value)) return std::nullopt;
        return std::string(entry->value);
    };
    for (unsigned i = 0; i < context->nb_streams; ++i)
        if (context->streams[i]->codecpar->codec_type == AVMEDIA_TYPE_VIDEO)
            if (auto text = timecodeIn(context->streams[i]->metadata)) return text;
    for (unsigned i = 0; i < context->nb_streams; ++i)
        if (auto text = timecodeIn(context->streams[i]->metadata)) return text;
    return timecodeIn(context->metadata);
}

// The local time of day the source was made, in whole seconds: its analysis's creation
// date, else the file's birth time, else its last change.
std::optional<std::string> creationTimeOfDayOfSource(const FileConversionSource& source) {
    const auto detail = source.mediaFileDetail();
    if (!detail) return std::nullopt;
    std::optional<outside::foundation::Date> made;
    if (const auto metadata = detail->metadata())
        if (const MetadataValue* noted = metadataEntry(*metadata, keys::kHDFMediaMetadataCreationDate)) made = noted->dateValue();
    if (!made) {
        auto attributes = outside::foundation::attributesOfItem(detail->filePath());
        if (!attributes) return std::nullopt;
        made = attributes->creationDate.value_or(attributes->modificationDate);
    }
    const double seconds = std::floor(made->timeIntervalSince1970());
    if (!std::isfinite(seconds)) return std::nullopt;
    const std::time_t when = static_cast<std::time_t>(seconds);
    std::tm local{};
    if (!::localtime_r(&when, &local)) return std::nullopt;
    return avm::AVMTimeCode::textualTimecodeFromBCDTimecode(avm::AVMTimeCode::bcdTimecodeFromHours(
        static_cast<unsigned>(local.tm_hour), static_cast<unsigned>(local.tm_min), static_cast<unsigned>(local.tm_sec), 0));
}

}  // namespace

void QAVTranscoder::resolveRequestedStartTimecode() {
    const auto conversion = conversionOptions();
    const auto other = conversion ? conversion->otherConversionOptions() : nullptr;
    const auto videoOptions = conversion ? conversion->videoConversionOptions() : nullptr;
    if (!other || !videoOptions || conversion->omitVideo()) return;
    const auto request = other->stringValue(kStartTimecodeSourceKey);
    if (!request) return;
    auto overlays = videoOptions->overlayOptions();
    if (overlays && overlays->avTimecodeTrackOverlay()) return;
    const auto* video = dynamic_cast<const avm::AVMVideoMediaEssence*>(videoOptions->outputEssence().get());
    if (!video || !avm::AVMFramesPerSecondsIsValid(video->frameRate())) return;
    const auto source = firstVideoSource(*this);

    std::optional<std::string> text;
    if (*request == kStartTimecodeOfSource && source) text = startTimecodeTextOfSource(*source);
    else if (*request == kStartTimecodeOfCreationDate && source) text = creationTimeOfDayOfSource(*source);
    else if (*request == kStartTimecodeCustom) text = other->stringValue(kCustomStartTimecodeKey);
    if (!text) {
        log::info("No start timecode is written: the {} gives none", *request);
        return;
    }
    // Drop frame as the text says it, where the output's rate has drop frame at all.
    bool dropFrame = text->find(';') != std::string::npos;
    const double rate = avm::AVMFramesPerSecondsNumericRate(video->frameRate());
    const auto whole = std::llround(rate);
    const bool ntscRate = whole % 30 == 0 && std::abs(rate - double(whole) * 1000.0 / 1001.0) < 1e-3;
    if (!ntscRate) dropFrame = false;
    const avm::AVMVideoFrameRate code = avm::AVMFrameRate::videoFrameRateFromFramesPerSeconds(video->frameRate(), dropFrame);
    const avm::AVMBCDTimecode start = avm::AVMTimeCode::bcdTimecodeFromTextualTimecode(*text, code);
    if (!avm::AVMTimeCode::isValidBCDTimecode(start)) {
        log::warning("The start timecode {} does not fit the output's rate; none is written", *text);
        return;
    }
    auto track = AVCTimecodeTrackOverlay::timecodeTrackOverlayWithBCDStartTimecode(start, code);
    if (overlays) {
        overlays->setAvTimecodeTrackOverlay(track);
    } else {
        videoOptions->setOverlayOptions(
            AVCVideoOverlayOptions::videoOverlayOptionsWithImageFileOverlay(nullptr, nullptr, nullptr, track));
    }
    log::info("Start timecode {}", *avm::AVMTimeCode::textualTimecodeFromBCDTimecode(start, code));
}

}  // namespace mediorb
