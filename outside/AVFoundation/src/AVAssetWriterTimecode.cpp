// Timecode inputs of the asset writer: 'tmcd' samples written one after the other, each
// one frame of the hint's frame quanta long, in a QuickTime timecode track.

#include <algorithm>

#include "Decoding.hpp"
#include "TimecodeSampleEntryFlags.hpp"
#include "outside/AVFoundation/AVAssetWriter.hpp"
#include "outside/Crossconst/OptionKeys.hpp"
#include "outside/QuillonFFmpegToolbox/FFMMediaBuffer.hpp"
#include "outside/QuillonFFmpegToolbox/FFMMediaURLWriter.hpp"
#include "outside/QuillonFFmpegToolbox/FFMBase.hpp"
#include "outside/foundation/Log.hpp"

extern "C" {
#include <libavutil/dict.h>
}

namespace outside::AVFoundation {

using namespace QuillonAVMediaFoundation;
using namespace QuillonFFmpegToolbox;

std::shared_ptr<AVAssetWriterInput> AVAssetWriterInput::assetWriterInputWithMediaType(AVMediaType mediaType,
                                                                                    const std::optional<AVMOptions>& outputSettings,
                                                                                    const CMFormatDescriptionRef& sourceFormatHint) {
    if (mediaType != AVMediaTypeTimecode) return assetWriterInputWithMediaType(mediaType, outputSettings);
    // Timecode samples pass as they are; only the hint says how they count.
    if (outputSettings || !sourceFormatHint || sourceFormatHint->mediaSubType != kCMTimeCodeFormatType_TimeCode32 ||
        !sourceFormatHint->timeCode)
        return nullptr;
    const std::uint32_t quanta = sourceFormatHint->timeCode->frameQuanta;
    if (quanta < 1 || quanta > 255) return nullptr;
    AVMOptions options;
    options.set(Crossconst::kAVMFramesArePreEncoded, true);
    options.set(kFFMTimecodeFrameQuantaKey, static_cast<std::int64_t>(quanta));
    auto ffm = FFMMediaWriterInput::mediaWriterInputWithMediaType<FFMMediaWriterInput>(kAVMMediaTypeTimecode, options);
    if (!ffm) return nullptr;
    std::shared_ptr<AVAssetWriterInput> input(new AVAssetWriterInput());
    input->mediaType_ = mediaType;
    input->input_ = std::move(ffm);
    input->sourceFormatHint_ = sourceFormatHint;
    return input;
}

bool AVAssetWriterInput::appendTimecodeSample(const CMSampleBufferRef& sampleBuffer) {
    if (!sampleBuffer || !sourceFormatHint_ || !isReadyForMoreMediaData()) return false;
    const auto bytes = sampleBuffer->dataBuffer();
    const auto& description = sampleBuffer->formatDescription();
    // One 4-byte frame number a sample, counted as the hint counts.
    if (bytes.size() != 4 || !description || description->mediaSubType != kCMTimeCodeFormatType_TimeCode32 ||
        !description->timeCode || description->timeCode->frameQuanta != sourceFormatHint_->timeCode->frameQuanta)
        return false;
    detail::PacketPtr packet(av_packet_alloc());
    if (!packet || av_new_packet(packet.get(), 4) < 0) return false;
    std::copy(bytes.begin(), bytes.end(), packet->data);
    const AVRational base{1, static_cast<int>(sourceFormatHint_->timeCode->frameQuanta)};
    auto buffer = FFMMediaBuffer::mediaBufferWithPacket(packet.get(), kAVMMediaTypeTimecode, base);
    return buffer && input_->consumeMediaBuffer(buffer);
}

CGSize AVAssetWriterInput::naturalSize() const {
    std::lock_guard lock(mutex_);
    return naturalSize_;
}

void AVAssetWriterInput::setNaturalSize(CGSize size) {
    std::lock_guard lock(mutex_);
    naturalSize_ = size;
}

bool AVAssetWriterInput::canAddTrackAssociationWithTrackOfInput(const std::shared_ptr<AVAssetWriterInput>& input,
                                                                const std::string& type) const {
    if (!input || input.get() == this || type.empty()) return false;
    auto writer = writer_.lock();
    // The mov muxer ties the first video track to the timecode track itself; only that
    // association can be written.
    // The timecode input may still be on its way into the writer.
    const auto other = input->writer_.lock();
    return writer && (!other || other == writer) && writer->status() == AVAssetWriterStatus::Unknown &&
           type == AVTrackAssociationTypeTimecode && mediaType_ == AVMediaTypeVideo && input->mediaType() == AVMediaTypeTimecode;
}

void AVAssetWriterInput::addTrackAssociationWithTrackOfInput(const std::shared_ptr<AVAssetWriterInput>& input, const std::string& type) {
    if (!canAddTrackAssociationWithTrackOfInput(input, type)) return;
    std::lock_guard lock(mutex_);
    associations_.emplace_back(type, input);
}

std::vector<std::pair<std::string, std::weak_ptr<AVAssetWriterInput>>> AVAssetWriterInput::trackAssociations() const {
    std::lock_guard lock(mutex_);
    return associations_;
}

bool AVAssetWriterInput::setStartTimecode(const std::string& text, CGSize displaySize) {
    if (mediaType_ != AVMediaTypeVideo || passThrough_ || !input_ || text.empty()) return false;
    if (auto writer = writer_.lock(); writer && writer->status() != AVAssetWriterStatus::Unknown) return false;
    std::lock_guard lock(mutex_);
    if (finished_) return false;
    startTimecode_ = text;
    timecodeDisplaySize_ = displaySize;
    return true;
}

std::optional<std::string> AVAssetWriterInput::startTimecode() const {
    std::lock_guard lock(mutex_);
    return startTimecode_;
}

foundation::Status AVAssetWriter::setStartTimecodesOnStreams() const {
    for (const auto& input : inputs_) {
        const auto text = input->startTimecode();
        AVStream* stream = text && input->input_ ? input->input_->writerStream() : nullptr;
        if (!stream) continue;
        // Counted at the rate the encoder will run at, the essence's.
        const auto* video = dynamic_cast<const FFMVideoMediaEssence*>(input->input_->outputEssence().get());
        const AVRational rate = video ? FFMRationalOfFramesPerSeconds(video->frameRate()) : kFFMInvalidAVRational;
        const auto written = FFMStartTimecodeAtRate(*text, rate);
        {
            // What the track holds, if any: the display sizes follow the tracks written.
            std::lock_guard lock(input->mutex_);
            input->startTimecode_ = written;
        }
        if (!written) {
            foundation::log::warning("No timecode track is written: the start {} does not fit the video's rate {}/{}", *text,
                                     rate.num, rate.den);
            continue;
        }
        // The mov muxer turns this into a 'tmcd' track tied to the video track.
        if (av_dict_set(&stream->metadata, "timecode", written->c_str(), 0) < 0)
            return detail::avError(AVErrorOperationNotAllowed, "The start timecode could not be set");
    }
    return {};
}

foundation::Status AVAssetWriter::writeTimecodeDisplaySizes() const {
    // The muxer writes timecode tracks from timecode inputs in stream order, then the ones
    // it makes from start timecodes, in the order of their video streams.
    std::vector<std::pair<double, double>> sizes;
    bool anyShown = false;
    auto add = [&](CGSize size) {
        sizes.emplace_back(size.width, size.height);
        anyShown = anyShown || (size.width > 0 && size.height > 0);
    };
    for (const auto& input : inputs_)
        if (input->mediaType() == AVMediaTypeTimecode) add(input->naturalSize());
    for (const auto& input : inputs_) {
        if (input->mediaType() != AVMediaTypeVideo || !input->startTimecode()) continue;
        std::lock_guard lock(input->mutex_);
        add(input->timecodeDisplaySize_);
    }
    if (!anyShown || (fileType_ != AVFileTypeQuickTimeMovie && fileType_ != AVFileTypeMPEG4)) return {};
    return detail::setTimecodeTrackDisplaySizes(url_, sizes);
}

foundation::Status AVAssetWriter::writeTimecodeFlags() const {
    std::vector<std::uint32_t> flags;
    bool anySet = false;
    for (const auto& input : inputs_) {
        if (input->mediaType() != AVMediaTypeTimecode || !input->sourceFormatHint_ || !input->sourceFormatHint_->timeCode) continue;
        flags.push_back(input->sourceFormatHint_->timeCode->flags);
        anySet = anySet || flags.back() != 0;
    }
    if (!anySet || fileType_ != AVFileTypeQuickTimeMovie) return {};
    return detail::setTimecodeSampleEntryFlags(url_, flags);
}

}  // namespace outside::AVFoundation
