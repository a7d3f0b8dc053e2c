#include "outside/QuillonFFmpegToolbox/FFMAssetFileIOPipeline.hpp"

#include <algorithm>

extern "C" {
#include <libavutil/pixdesc.h>
#include <libswresample/swresample.h>
}

#include "outside/Crossconst/OptionKeys.hpp"
#include "outside/QuillonAVMediaFoundation/AVMAudioMediaFrame.hpp"
#include "outside/QuillonAVMediaFoundation/AVMImage.hpp"
#include "outside/QuillonAVMediaFoundation/AVMVideoMediaFrame.hpp"
#include "outside/QuillonFFmpegToolbox/FFMBase.hpp"
#include "outside/QuillonFFmpegToolbox/FFMMediaEssence.hpp"
#include "outside/QuillonFFmpegToolbox/FFMVideoMediaFrameTransformer.hpp"
#include "outside/foundation/SerialQueue.hpp"

namespace outside::QuillonFFmpegToolbox {

using namespace QuillonAVMediaFoundation;

namespace {
// Packets read for one frame at most (a stream with no decodable frame ends there).
constexpr int kMaximumPacketsPerFrame = 4096;

std::uint64_t unitsOf(std::int64_t value) { return value == AV_NOPTS_VALUE || value < 0 ? 0 : static_cast<std::uint64_t>(value); }

AVMTimeRange streamRange(const AVStream* stream) {
    const AVMSecondsPerClockTicks base = FFMBase::timeBaseOfStream(stream);
    return AVMTimeRangeMake(unitsOf(stream->start_time), unitsOf(stream->duration), base);
}

std::shared_ptr<FFMAsset> makeAsset(const std::filesystem::path& url, bool withAudio) {
    auto opened = FFMFormatContext::openURL(url);
    if (!opened) return nullptr;
    const AVFormatContext* context = (*opened)->context();
    const AVStream* first = FFMBase::firstVideoStreamInContext(context);
    if (!first && withAudio) first = FFMBase::firstAudioStreamInContext(context);
    if (!first) return nullptr;
    auto asset = std::make_shared<FFMAsset>(streamRange(first));
    asset->setMediaURL(url);
    for (unsigned i = 0; i < context->nb_streams; ++i) {
        const AVStream* stream = context->streams[i];
        const bool video = stream->codecpar->codec_type == AVMEDIA_TYPE_VIDEO && !(stream->disposition & AV_DISPOSITION_ATTACHED_PIC);
        const bool audio = stream->codecpar->codec_type == AVMEDIA_TYPE_AUDIO;
        if (!video && !(audio && withAudio)) continue;
        auto track = std::make_shared<FFMAssetTrack>(video ? kAVMMediaTypeVideo : kAVMMediaTypeAudio, static_cast<int>(i),
                                                     streamRange(stream));
        if (video) {
            const AVMFramesPerSeconds rate = FFMBase::frameRateFromAVFrameRate(FFMBase::playbackFrameRateOfStream(stream));
            track->setNaturalFrameRate(rate);
            track->setPlaybackFrameRate(rate);
            const FFMDimensions size = FFMBase::dimensionsOfStream(stream);
            track->setNaturalDimensions(AVMSize{size.width, size.height});
        }
        track->setAsset(asset);
        asset->appendTrack(track);
    }
    return asset;
}
// A format FFmpeg lays out itself that keeps the depth of the source: y416 for
// YCbCr, b48r for RGB, 32ARGB for 8-bit pictures.
AVMPixelFormatDefinition deepConversionPixelFormatForFFmpegPixelFormat(AVPixelFormat format) {
    const AVPixFmtDescriptor* descriptor = av_pix_fmt_desc_get(format);
    if (!descriptor) return 0;
    const bool rgb = (descriptor->flags & AV_PIX_FMT_FLAG_RGB) != 0 || descriptor->nb_components < 3;
    if (FFMBase::bitDepthOfPixelFormat(format) <= 8) return pixelFormatDefinitionForFourCC(kAVMPixelFormat32ARGB);
    return pixelFormatDefinitionForFourCC(rgb ? kAVMPixelFormatB48r : kAVMPixelFormatY416);
}
}  // namespace

// ---- FFMAssetFileIOPipeline ------------------------------------------------------------

std::shared_ptr<FFMAsset> FFMAssetFileIOPipeline::assetForMediaFileAtURL(const std::filesystem::path& url) {
    return makeAsset(url, true);
}

std::shared_ptr<FFMAsset> FFMAssetFileIOPipeline::pictureAssetForMediaFileAtURL(const std::filesystem::path& url) {
    return makeAsset(url, false);
}

std::vector<std::shared_ptr<AVMAssetTrackIOPipeline>> FFMAssetFileIOPipeline::trackPipelinesForAssetTracks(
    const std::vector<std::shared_ptr<AVMAssetTrack>>& tracks, const std::filesystem::path& url, const AVMOptions& options) {
    std::vector<std::shared_ptr<AVMAssetTrackIOPipeline>> made;
    for (const auto& track : tracks) {
        auto pipeline = std::dynamic_pointer_cast<FFMAssetTrackIOPipeline>(trackPipelineForAssetTrack(track, url, options));
        if (pipeline && pipeline->ffmpegTrackReader() && pipeline->ffmpegTrackReader()->trackFormatContext())
            made.push_back(pipeline);
    }
    return made;
}

std::shared_ptr<AVMAssetTrackIOPipeline> FFMAssetFileIOPipeline::makeTrackIOPipeline() {
    return std::make_shared<FFMAssetTrackIOPipeline>();
}

// ---- FFMAssetTrackIOPipeline -----------------------------------------------------------

std::shared_ptr<AVMAssetTrackReader> FFMAssetTrackIOPipeline::unconfiguredTrackReaderForMediaType(
    AVMMediaType, const std::shared_ptr<AVMAssetTrack>& track, const std::shared_ptr<AVMAssetTrackFrameManagementDelegate>& delegate) {
    if (!std::dynamic_pointer_cast<FFMAssetTrack>(track)) return nullptr;
    return AVMAssetTrackReader::trackReaderWithAssetTrack<FFMAssetTrackReader>(track, delegate);
}

std::shared_ptr<FFMAssetTrackReader> FFMAssetTrackIOPipeline::ffmpegTrackReader() const {
    return std::dynamic_pointer_cast<FFMAssetTrackReader>(trackReader());
}

// ---- FFMAssetTrackReader ---------------------------------------------------------------

FFMAssetTrackReader::~FFMAssetTrackReader() { swr_free(&resampler_); }

void FFMAssetTrackReader::configureReaderWithVolumeAtURL(const std::filesystem::path& url, const AVMOptions& options,
                                                         const std::function<void()>& completionHandler) {
    AVMAssetTrackReader::configureReaderWithVolumeAtURL(url, options, nullptr);
    auto track = std::dynamic_pointer_cast<FFMAssetTrack>(assetTrack());
    {
        std::lock_guard lock(mutex_);
        auto opened = track ? FFMFormatContext::openURL(url) : foundation::Result<FFMFormatContextRef>(ffmError(AVERROR(EINVAL), "No track"));
        if (opened && track->streamIndex() >= 0 && static_cast<unsigned>(track->streamIndex()) < (*opened)->context()->nb_streams) {
            const AVStream* stream = (*opened)->context()->streams[track->streamIndex()];
            // Pictures decode in slices on the machine's threads (one thread does not keep
            // up with a 1080p ProRes movie while the machine is busy); not frames at once,
            // which would hold back the first frame after each seek and the memory of a
            // frame per thread.
            const bool video = stream->codecpar->codec_type == AVMEDIA_TYPE_VIDEO;
            decoder_ = openDecoderForStream(stream, video ? 0 : 1, FF_THREAD_SLICE);
            if (decoder_) {
                context_ = std::move(*opened);
                streamIndex_ = track->streamIndex();
                router_ = std::make_unique<FFMPacketRouter>(context_);
                router_->attachStream(streamIndex_);
                router_->setFailsFilesCutShort(failsFilesCutShort_);
                if (track->mediaType() == kAVMMediaTypeVideo) {
                    if (const auto wanted = options.unsignedValue(Crossconst::kAVMDesiredOutputAVMPixelFormatKey)) {
                        const AVPixelFormat target = ffmpegPixelFormatForDefinition(*wanted);
                        const auto width = stream->codecpar->width, height = stream->codecpar->height;
                        converter_ = target == AV_PIX_FMT_NONE
                                         ? nullptr
                                         : FFMVideoMediaTransformer::videoTransformer(width, height,
                                                                                     static_cast<AVPixelFormat>(stream->codecpar->format),
                                                                                     width, height, target, 0);
                        if (converter_) {
                            pictureFourCC_ = fourCharCodeOfDefinition(*wanted);
                            // The conversion the caller can count on.
                            auto input = FFMVideoMediaEssence::mediaEssenceFromStream(stream);
                            auto output = std::static_pointer_cast<FFMVideoMediaEssence>(input->copy());
                            output->setFFPixelFormat(target);
                            setMediaTransformer(FFMVideoMediaFrameTransformer::videoTransformerWithInputEssence(input, output, options));
                        }
                    }
                }
            }
        }
    }
    if (completionHandler) completionHandler();
}

AVFormatContext* FFMAssetTrackReader::trackFormatContext() const {
    std::lock_guard lock(mutex_);
    return context_ ? context_->context() : nullptr;
}

AVStream* FFMAssetTrackReader::readerStream() const {
    std::lock_guard lock(mutex_);
    return context_ && streamIndex_ >= 0 ? context_->context()->streams[streamIndex_] : nullptr;
}

std::shared_ptr<AVMMediaFrame> FFMAssetTrackReader::frameFromDecoded(const AVFrame* frame) {
    const AVStream* stream = context_->context()->streams[streamIndex_];
    const AVMSecondsPerClockTicks base = FFMBase::timeBaseOfStream(stream);
    const std::int64_t pts = frame->best_effort_timestamp != AV_NOPTS_VALUE ? frame->best_effort_timestamp : frame->pts;
    if (frame->width > 0) {
        FFMFramePtr converted;
        AVMPixelBufferRef picture;
        if (converter_) {
            converted.reset(converter_->transformedFrame(frame));
            if (converted) picture = AVMPixelBuffer::createReferencingFrame(converted.get(), pixelFormatDefinitionForFourCC(pictureFourCC_));
        } else {
            picture = AVMPixelBuffer::createReferencingFrame(frame);
            if (!picture) {
                // No media format with the frame's layout: the nearest CoreVideo-style one.
                AVMPixelFormatDefinition target =
                    FFMVideoMediaTransformer::coreVideoCompliantConversionPixelFormatForFFmpegPixelFormat(
                        static_cast<AVPixelFormat>(frame->format));
                AVPixelFormat layout = ffmpegPixelFormatForDefinition(target);
                if (layout == AV_PIX_FMT_NONE) {
                    // The nearest format is one only our own packers write (v210 for
                    // 10-bit 4:2:2): take the deep format FFmpeg can fill instead.
                    target = deepConversionPixelFormatForFFmpegPixelFormat(static_cast<AVPixelFormat>(frame->format));
                    layout = ffmpegPixelFormatForDefinition(target);
                }
                auto fallback = FFMVideoMediaTransformer::videoTransformer(frame->width, frame->height,
                                                                           static_cast<AVPixelFormat>(frame->format), frame->width,
                                                                           frame->height, layout);
                if (fallback) converted.reset(fallback->transformedFrame(frame));
                if (converted) picture = AVMPixelBuffer::createReferencingFrame(converted.get(), target);
            }
        }
        if (!picture) return nullptr;
        const std::uint64_t duration = frame->pkt_duration > 0 ? static_cast<std::uint64_t>(frame->pkt_duration) : 1;
        auto made = AVMVideoMediaFrame::videoMediaFrameWithImage(AVMImage::imageWithPixelBuffer(std::move(picture)),
                                                                 AVMTimeRangeMake(unitsOf(pts), duration, base));
        if (made) made->setInterlacedFrame(frame->interlaced_frame != 0);
        return made;
    }
    // Sound: interleaved 32-bit float at the stream's rate.
    if (frame->nb_samples <= 0 || frame->ch_layout.nb_channels <= 0 || frame->sample_rate <= 0) return nullptr;
    if (!resampler_) {
        AVChannelLayout layout{};
        if (av_channel_layout_copy(&layout, &frame->ch_layout) < 0) return nullptr;
        const int made = swr_alloc_set_opts2(&resampler_, &layout, AV_SAMPLE_FMT_FLT, frame->sample_rate, &layout,
                                             static_cast<AVSampleFormat>(frame->format), frame->sample_rate, 0, nullptr);
        av_channel_layout_uninit(&layout);
        if (made < 0 || swr_init(resampler_) < 0) {
            swr_free(&resampler_);
            return nullptr;
        }
    }
    const int channels = frame->ch_layout.nb_channels;
    std::vector<std::uint8_t> bytes(static_cast<std::size_t>(frame->nb_samples) * channels * sizeof(float));
    std::uint8_t* out[1] = {bytes.data()};
    const int count = swr_convert(resampler_, out, frame->nb_samples, const_cast<const std::uint8_t**>(frame->extended_data),
                                  frame->nb_samples);
    if (count <= 0) return nullptr;
    bytes.resize(static_cast<std::size_t>(count) * channels * sizeof(float));
    const AVRational tb = stream->time_base;
    const std::int64_t units = av_rescale_q(count, AVRational{1, frame->sample_rate}, tb);
    return AVMAudioMediaFrame::audioMediaFrameWithData(std::move(bytes), static_cast<std::size_t>(channels) * sizeof(float),
                                                       AVMTimeRangeMake(unitsOf(pts), unitsOf(units), base));
}

std::vector<std::shared_ptr<AVMMediaFrame>> FFMAssetTrackReader::decodeNextLocked() {
    std::vector<std::shared_ptr<AVMMediaFrame>> frames;
    if (!router_ || !decoder_ || readOperationsHalted()) return frames;
    auto take = [&](AVFrame* frame) {
        const std::int64_t pts = frame->best_effort_timestamp != AV_NOPTS_VALUE ? frame->best_effort_timestamp : frame->pts;
        if (skipBefore_ != AV_NOPTS_VALUE && pts != AV_NOPTS_VALUE && pts < skipBefore_) return;
        if (auto made = frameFromDecoded(frame)) frames.push_back(std::move(made));
    };
    for (int read = 0; frames.empty() && !drained_ && read < kMaximumPacketsPerFrame; ++read) {
        auto packet = router_->nextPacketForStream(streamIndex_);
        if (!packet) {
            // Not the end: the pulls come back empty and readFailure says why.
            if (!failure_) failure_ = packet.error();
            break;
        }
        if (!*packet) {
            FFMBase::enumerateDecodedMediaFramesFromPacket(nullptr, decoder_.get(), take);
            drained_ = true;
            break;
        }
        const int status = FFMBase::enumerateDecodedMediaFramesFromPacket(packet->get(), decoder_.get(), take);
        if (status < 0 && status != AVERROR_INVALIDDATA) break;
    }
    if (!frames.empty()) skipBefore_ = AV_NOPTS_VALUE;
    return frames;
}

std::vector<std::shared_ptr<AVMMediaFrame>> FFMAssetTrackReader::nextDecodedAndTransformedFrames() {
    std::lock_guard lock(mutex_);
    return decodeNextLocked();
}

std::vector<std::shared_ptr<AVMMediaFrame>> FFMAssetTrackReader::nextDecodedAndTransformedFramesAfterByPassingNumberOfFrames(
    std::uint64_t count) {
    bypassNumberOfFrames(count);
    return nextDecodedAndTransformedFrames();
}

void FFMAssetTrackReader::bypassNumberOfFrames(std::uint64_t count) {
    std::lock_guard lock(mutex_);
    for (std::uint64_t i = 0; i < count; ++i)
        if (decodeNextLocked().empty()) break;
}

std::optional<outside::foundation::Error> FFMAssetTrackReader::readFailure() const {
    std::lock_guard lock(mutex_);
    if (failure_) return failure_;
    return router_ ? router_->readFailure() : std::nullopt;
}

void FFMAssetTrackReader::setFailsFilesCutShort(bool fails) {
    std::lock_guard lock(mutex_);
    failsFilesCutShort_ = fails;
    if (router_) router_->setFailsFilesCutShort(fails);
}

void FFMAssetTrackReader::readNextDataSegment() {
    std::weak_ptr<AVMAssetTrackReader> weak = weak_from_this();
    readQueue().async([weak] {
        auto self = std::static_pointer_cast<FFMAssetTrackReader>(weak.lock());
        if (!self || self->readOperationsHalted()) return;
        auto frames = self->nextDecodedAndTransformedFrames();
        if (auto delegate = self->frameManagementDelegate())
            for (const auto& frame : frames) delegate->enqueueFrame(frame);
    });
}

void FFMAssetTrackReader::asynchronuslyReadAndDecodeNextDataFramesForAssetTrack(
    const std::shared_ptr<AVMAssetTrack>&, std::function<void(std::vector<std::shared_ptr<AVMMediaFrame>>)> completionHandler) {
    std::weak_ptr<AVMAssetTrackReader> weak = weak_from_this();
    readQueue().async([weak, handler = std::move(completionHandler)] {
        auto self = std::static_pointer_cast<FFMAssetTrackReader>(weak.lock());
        std::vector<std::shared_ptr<AVMMediaFrame>> frames;
        if (self && !self->readOperationsHalted()) frames = self->nextDecodedAndTransformedFrames();
        if (handler) handler(std::move(frames));
    });
}

AVMSize FFMAssetTrackReader::decodedDimensions() {
    std::lock_guard lock(mutex_);
    if (converter_) return AVMSize{static_cast<double>(converter_->outputWidth()), static_cast<double>(converter_->outputHeight())};
    if (!context_ || streamIndex_ < 0) return AVMSize{0, 0};
    const FFMDimensions size = FFMBase::dimensionsOfStream(context_->context()->streams[streamIndex_]);
    return AVMSize{size.width, size.height};
}

void FFMAssetTrackReader::readHeadRepositioned(std::uint64_t index) {
    AVMAssetTrackReader::readHeadRepositioned(index);
    std::lock_guard lock(mutex_);
    if (!router_ || !decoder_) return;
    const AVStream* stream = context_->context()->streams[streamIndex_];
    AVRational rate = FFMBase::playbackFrameRateOfStream(stream);
    if (!FFMRationalIsValid(rate) || rate.num <= 0) {
        // Sound has no frame rate of its own: the track's natural rate counts its frames.
        const auto track = assetTrack();
        const AVMFramesPerSeconds natural = track ? track->naturalFrameRate() : kInvalidFramesPerSeconds;
        rate = FFMRationalOfFramesPerSeconds(natural);
        if (!FFMRationalIsValid(rate)) return;
    }
    const std::int64_t start = stream->start_time != AV_NOPTS_VALUE ? stream->start_time : 0;
    const std::int64_t target = start + av_rescale_q(static_cast<std::int64_t>(index), av_inv_q(rate), stream->time_base);
    router_->seekToTimestamp(av_rescale_q(target, stream->time_base, AV_TIME_BASE_Q));
    avcodec_flush_buffers(decoder_.get());
    drained_ = false;
    skipBefore_ = target;
}

void FFMAssetTrackReader::haltReadOperations() { AVMAssetTrackReader::haltReadOperations(); }

}  // namespace outside::QuillonFFmpegToolbox
