#include "outside/AVFoundation/AVAssetReader.hpp"

#include <algorithm>
#include <future>
#include <thread>

#include "Conversion.hpp"
#include "Decoding.hpp"

namespace outside::AVFoundation {

using namespace QuillonAVMediaFoundation;

namespace {
enum class OutputKind { stored, picture, pcm };

// Pictures converted at once while the caller works on earlier ones: conversion runs beside
// decoding and beside the caller's own work (an encoder), each picture on a converter of
// its own, in the order decoded. Three keep a 1080p conversion (a few milliseconds) ahead of
// any encoder here; each more holds a decoded frame and a picture (12 MB at 1080p 10-bit)
// for nothing.
std::size_t picturesConvertedAhead() {
    const unsigned cores = std::thread::hardware_concurrency();
    return std::clamp<std::size_t>(cores / 2, 2, 3);
}
}  // namespace

struct AVAssetReaderTrackOutput::State {
    OutputKind kind = OutputKind::stored;
    int streamIndex = -1;
    AVRational timeBase{0, 1};
    FourCharCode pictureFormat = kAVMPixelFormat32ARGB;
    detail::PCMLayout pcm;
    detail::CodecContextPtr decoder;
    detail::PCMConverter samples;
    CMFormatDescriptionRef description;
    std::deque<CMSampleBufferRef> ready;
    // Pictures being converted, oldest first; each job holds its frame and its converter, so
    // a job outlives a reader that fails or is cancelled under it. Null when conversion failed.
    std::deque<std::future<CMSampleBufferRef>> converting;
    std::vector<std::shared_ptr<detail::PictureConverter>> converters;
    std::size_t nextConverter = 0;
    // The failure that ends reading once the pictures being converted are handed out.
    std::optional<foundation::Error> failure;
    bool drained = false;
    bool finished = false;
    // Decoded samples that end before this are decoded only to reach it (after a seek).
    std::optional<AVMTime> skipBefore;
};

struct AVAssetReader::State {
    QuillonFFmpegToolbox::FFMFormatContextRef context;
    std::unique_ptr<QuillonFFmpegToolbox::FFMPacketRouter> router;
};

AVAssetReaderTrackOutput::~AVAssetReaderTrackOutput() = default;

AVAssetReaderTrackOutputRef AVAssetReaderTrackOutput::assetReaderTrackOutputWithTrack(
    AVAssetTrackRef track, std::optional<AVMOptions> outputSettings) {
    if (!track) return nullptr;
    AVAssetReaderTrackOutputRef output(new AVAssetReaderTrackOutput());
    output->track_ = std::move(track);
    output->settings_ = std::move(outputSettings);
    return output;
}

CMSampleBufferRef AVAssetReaderTrackOutput::copyNextSampleBuffer() {
    auto reader = reader_.lock();
    if (!reader) return nullptr;
    return reader->nextSampleForOutput(*this);
}

AVAssetReader::~AVAssetReader() = default;

foundation::Result<AVAssetReaderRef> AVAssetReader::assetReaderWithAsset(AVAssetRef asset) {
    if (!asset) return detail::avError(AVErrorOperationNotAllowed, "There is no asset to read");
    AVAssetReaderRef reader(new AVAssetReader());
    reader->asset_ = std::move(asset);
    return reader;
}

AVAssetReaderStatus AVAssetReader::status() const {
    std::lock_guard lock(mutex_);
    return status_;
}

std::optional<foundation::Error> AVAssetReader::error() const {
    std::lock_guard lock(mutex_);
    return error_;
}

bool AVAssetReader::canAddOutput(const AVAssetReaderTrackOutputRef& output) const {
    std::lock_guard lock(mutex_);
    if (!output || !output->track_ || status_ != AVAssetReaderStatus::Unknown) return false;
    if (!output->reader_.expired()) return false;
    if (output->track_->asset() != asset_) return false;
    if (std::find(outputs_.begin(), outputs_.end(), output) != outputs_.end()) return false;
    // One output per track: the samples of a track are read once.
    for (const auto& existing : outputs_)
        if (existing->track_ == output->track_) return false;
    if (!output->settings_) return true;
    if (output->track_->mediaType() == AVMediaTypeVideo) {
        const auto format = output->settings_->unsignedValue(kCVPixelBufferPixelFormatTypeKey);
        return !format || detail::pictureFormatIsSupported(static_cast<FourCharCode>(*format));
    }
    if (output->track_->mediaType() == AVMediaTypeAudio) return detail::pcmLayoutFromSettings(*output->settings_).has_value();
    return false;
}

void AVAssetReader::addOutput(const AVAssetReaderTrackOutputRef& output) {
    if (!canAddOutput(output)) return;
    std::lock_guard lock(mutex_);
    output->reader_ = weak_from_this();
    outputs_.push_back(output);
}

void AVAssetReader::failLocked(foundation::Error error) {
    status_ = AVAssetReaderStatus::Failed;
    error_ = std::move(error);
    state_.reset();
    for (auto& output : outputs_) output->state_.reset();
}

void AVAssetReader::setStartTime(AVMTime start) {
    std::lock_guard lock(mutex_);
    if (status_ != AVAssetReaderStatus::Unknown) return;
    if (start.isValid() && start.timescale > 0 && start.value > 0) startTime_ = start;
    else startTime_.reset();
}

bool AVAssetReader::startReading() {
    std::lock_guard lock(mutex_);
    if (status_ != AVAssetReaderStatus::Unknown) return status_ == AVAssetReaderStatus::Reading;
    auto opened = detail::openSource(asset_->source());
    if (!opened) {
        failLocked(detail::avError(AVErrorFileFormatNotRecognized, "The file could not be opened again",
                                   opened.error().message()));
        return false;
    }
    state_ = std::make_unique<State>();
    state_->context = std::move(*opened);
    state_->router = std::make_unique<QuillonFFmpegToolbox::FFMPacketRouter>(state_->context);
    AVFormatContext* context = state_->context->context();
    for (auto& output : outputs_) {
        const auto& track = output->track_;
        auto state = std::make_unique<AVAssetReaderTrackOutput::State>();
        state->streamIndex = track->streamIndex();
        if (state->streamIndex < 0 || static_cast<unsigned>(state->streamIndex) >= context->nb_streams) {
            failLocked(detail::avError(AVErrorOperationNotAllowed, "The track is not in the file"));
            return false;
        }
        const AVStream* stream = context->streams[state->streamIndex];
        state->timeBase = stream->time_base;
        state->description = track->formatDescriptions().empty() ? nullptr : track->formatDescriptions().front();
        if (output->settings_) {
            if (!track->isPlayable()) {
                failLocked(detail::avError(AVErrorDecodeFailed, "The track cannot be decoded",
                                           avcodec_get_name(stream->codecpar->codec_id)));
                return false;
            }
            state->decoder = detail::openReadingDecoder(stream);
            if (!state->decoder) {
                failLocked(detail::avError(AVErrorDecodeFailed, "The decoder of the track does not open"));
                return false;
            }
            if (track->mediaType() == AVMediaTypeVideo) {
                state->kind = OutputKind::picture;
                state->pictureFormat = static_cast<FourCharCode>(
                    output->settings_->unsignedValue(kCVPixelBufferPixelFormatTypeKey, kAVMPixelFormat32ARGB));
                for (std::size_t i = 0; i < picturesConvertedAhead(); ++i)
                    state->converters.push_back(std::make_shared<detail::PictureConverter>());
            } else {
                state->kind = OutputKind::pcm;
                state->pcm = *detail::pcmLayoutFromSettings(*output->settings_);
                auto description = std::make_shared<CMFormatDescription>();
                description->mediaType = kCMMediaType_Audio;
                description->mediaSubType = kAudioFormatLinearPCM;
                const auto channels = static_cast<std::uint32_t>(std::max(stream->codecpar->ch_layout.nb_channels, 0));
                description->streamDescription =
                    detail::streamDescriptionForPCM(state->pcm, stream->codecpar->sample_rate, channels);
                if (state->description) description->channelLayoutTag = state->description->channelLayoutTag;
                description->formatName = audioFormatNameForStreamDescription(*description->streamDescription);
                state->description = std::move(description);
            }
        }
        state_->router->attachStream(state->streamIndex);
        output->state_ = std::move(state);
    }
    if (startTime_ && !outputs_.empty() && outputs_.front()->state_) {
        // Into the file at the key frame at or before the start; a file that cannot seek is
        // read from its beginning, which gives the same samples, only later.
        const auto& first = *outputs_.front()->state_;
        const AVRational base = first.timeBase;
        const std::int64_t target =
            av_rescale_q(startTime_->value, AVRational{1, static_cast<int>(startTime_->timescale)}, base);
        if (av_seek_frame(context, first.streamIndex, target, AVSEEK_FLAG_BACKWARD) < 0)
            av_seek_frame(context, first.streamIndex, target, AVSEEK_FLAG_BACKWARD | AVSEEK_FLAG_ANY);
        for (auto& output : outputs_)
            if (output->state_ && output->state_->kind != OutputKind::stored) output->state_->skipBefore = startTime_;
    }
    status_ = AVAssetReaderStatus::Reading;
    return true;
}

void AVAssetReader::cancelReading() {
    std::lock_guard lock(mutex_);
    if (status_ == AVAssetReaderStatus::Unknown || status_ == AVAssetReaderStatus::Reading) status_ = AVAssetReaderStatus::Cancelled;
    state_.reset();
    for (auto& output : outputs_) output->state_.reset();
}

CMSampleBufferRef AVAssetReader::nextSampleForOutput(AVAssetReaderTrackOutput& output) {
    std::lock_guard lock(mutex_);
    if (status_ != AVAssetReaderStatus::Reading || !state_ || !output.state_) return nullptr;
    auto& out = *output.state_;
    detail::FramePtr frame(av_frame_alloc());
    if (!frame) return nullptr;

    auto takeFrames = [&] {
        for (;;) {
            const int status = avcodec_receive_frame(out.decoder.get(), frame.get());
            if (status == AVERROR(EAGAIN)) return true;
            if (status == AVERROR_EOF) {
                out.drained = true;
                return true;
            }
            // On threads a damaged packet's error comes with a later frame: skipped, as the
            // packet is skipped when its error comes at once.
            if (status == AVERROR_INVALIDDATA) continue;
            if (status < 0) return false;
            CMSampleTimingInfo timing;
            const std::int64_t pts = frame->best_effort_timestamp != AV_NOPTS_VALUE ? frame->best_effort_timestamp : frame->pts;
            timing.presentationTimeStamp = detail::timeInTimeBase(pts, out.timeBase);
            timing.duration = frame->pkt_duration > 0 ? detail::timeInTimeBase(frame->pkt_duration, out.timeBase) : kAVMTimeInvalid;
            if (out.skipBefore && pts != AV_NOPTS_VALUE) {
                // A picture shows from its time on; a run of samples until its end.
                const std::int64_t end =
                    out.kind == OutputKind::pcm && frame->sample_rate > 0
                        ? pts + av_rescale_q(frame->nb_samples, AVRational{1, frame->sample_rate}, out.timeBase)
                        : pts + 1;
                if (detail::timeInTimeBase(end, out.timeBase) <= *out.skipBefore) {
                    av_frame_unref(frame.get());
                    continue;
                }
                out.skipBefore.reset();
            }
            if (out.kind == OutputKind::picture) {
                // Converters are taken in turn, so the job a whole turn back used this one:
                // it is done before the converter is used again (a drained decoder gives
                // more pictures at once than there are converters).
                const std::size_t turn = out.converters.size();
                if (out.converting.size() >= turn) out.converting[out.converting.size() - turn].wait();
                auto converter = out.converters[out.nextConverter];
                out.nextConverter = (out.nextConverter + 1) % out.converters.size();
                detail::FramePtr decoded(av_frame_alloc());
                if (!decoded) return false;
                av_frame_move_ref(decoded.get(), frame.get());
                out.converting.push_back(std::async(
                    std::launch::async, [converter = std::move(converter), decoded = std::move(decoded), format = out.pictureFormat,
                                         description = out.description, timing]() mutable -> CMSampleBufferRef {
                        auto picture = converter->convert(decoded.get(), format);
                        // The decoder's frame goes back to it now, not when the picture is
                        // taken (a picture that is the frame holds its own reference).
                        decoded.reset();
                        if (!picture) return nullptr;
                        return CMSampleBuffer::sampleBufferWithImageBuffer(std::move(picture), description, timing);
                    }));
                continue;
            }
            std::vector<std::uint8_t> bytes;
            if (!out.samples.convert(frame.get(), out.pcm, bytes)) return false;
            if (frame->sample_rate > 0) timing.duration = AVMTimeMake(frame->nb_samples, frame->sample_rate);
            out.ready.push_back(CMSampleBuffer::sampleBufferWithAudio(std::move(bytes), frame->nb_samples, frame.get(),
                                                                      out.description, timing));
            av_frame_unref(frame.get());
        }
    };

    // A picture output reads on until its converters are all busy; the others until they
    // have a sample.
    const auto wantsMore = [&] {
        if (out.finished) return false;
        if (out.kind == OutputKind::picture) return out.converting.size() < out.converters.size();
        return out.ready.empty();
    };
    // A failure ends reading once the pictures decoded before it are handed out, as they
    // were when each picture was handed out as soon as it was decoded.
    const auto fail = [&](foundation::Error error) {
        if (out.converting.empty()) {
            failLocked(std::move(error));
            return;
        }
        out.failure = std::move(error);
        out.finished = true;
    };
    while (wantsMore()) {
        auto read = state_->router->nextPacketForStream(out.streamIndex);
        if (!read) {
            fail(detail::avError(AVErrorOperationNotAllowed, read.error().description));
            break;
        }
        detail::PacketPtr next = std::move(*read);
        if (!next) {
            // Everything read: drain the decoder once, then the output is done.
            if (out.decoder && !out.drained) {
                avcodec_send_packet(out.decoder.get(), nullptr);
                if (!takeFrames()) {
                    fail(detail::avError(AVErrorDecodeFailed, "A frame could not be decoded"));
                    break;
                }
                out.drained = true;
                continue;
            }
            out.finished = true;
            break;
        }

        if (out.kind == OutputKind::stored) {
            CMSampleTimingInfo timing;
            timing.presentationTimeStamp = detail::timeInTimeBase(next->pts != AV_NOPTS_VALUE ? next->pts : next->dts, out.timeBase);
            timing.decodeTimeStamp = detail::timeInTimeBase(next->dts, out.timeBase);
            timing.duration = next->duration > 0 ? detail::timeInTimeBase(next->duration, out.timeBase) : kAVMTimeInvalid;
            out.ready.push_back(CMSampleBuffer::sampleBufferWithPacket(next.get(), out.description, timing));
            continue;
        }
        int sent = avcodec_send_packet(out.decoder.get(), next.get());
        if (sent == AVERROR(EAGAIN)) {
            if (!takeFrames()) {
                fail(detail::avError(AVErrorDecodeFailed, "A frame could not be decoded"));
                break;
            }
            sent = avcodec_send_packet(out.decoder.get(), next.get());
        }
        // A damaged packet is skipped as decoders skip it; a failing decoder ends reading.
        if (sent < 0 && sent != AVERROR_INVALIDDATA) {
            fail(detail::avError(AVErrorDecodeFailed, "A sample could not be decoded"));
            break;
        }
        if (!takeFrames()) {
            fail(detail::avError(AVErrorDecodeFailed, "A frame could not be decoded"));
            break;
        }
    }
    if (!output.state_) return nullptr;  // failed with nothing left to hand out

    if (!out.converting.empty()) {
        CMSampleBufferRef sample = out.converting.front().get();
        out.converting.pop_front();
        if (!sample) failLocked(detail::avError(AVErrorDecodeFailed, "A frame could not be decoded"));
        return sample;
    }
    if (out.failure) {
        failLocked(*out.failure);
        return nullptr;
    }
    if (!out.ready.empty()) {
        CMSampleBufferRef sample = std::move(out.ready.front());
        out.ready.pop_front();
        return sample;
    }
    const bool allFinished = std::all_of(outputs_.begin(), outputs_.end(),
                                         [](const auto& o) { return !o->state_ || o->state_->finished; });
    if (allFinished) status_ = AVAssetReaderStatus::Completed;
    return nullptr;
}

}  // namespace outside::AVFoundation
