// Writer inputs without output settings: compressed video samples go into the file as they
// are. The toolbox's writer input takes them as pre-encoded packets, one sample per
// sample duration, so a pass-through input needs its format before writing begins.

#include <cstring>

extern "C" {
#include <libavcodec/avcodec.h>
}

#include "outside/AVFoundation/AVAssetWriter.hpp"
#include "outside/Crossconst/OptionKeys.hpp"
#include "outside/QuillonFFmpegToolbox/FFMMediaBuffer.hpp"
#include "outside/QuillonFFmpegToolbox/FFMMediaEssence.hpp"
#include "outside/QuillonFFmpegToolbox/FFMMediaURLWriter.hpp"
#include "outside/QuillonFFmpegToolbox/FFMPacketRouter.hpp"

namespace outside::AVFoundation {

using namespace QuillonAVMediaFoundation;
using namespace QuillonFFmpegToolbox;

namespace {

constexpr FourCharCode kCMVideoCodecType_AppleProRes422Proxy = makeFourCharCode('a', 'p', 'c', 'o');
constexpr FourCharCode kCMVideoCodecType_AppleProRes422LT = makeFourCharCode('a', 'p', 'c', 's');
constexpr FourCharCode kCMVideoCodecType_AppleProRes422 = makeFourCharCode('a', 'p', 'c', 'n');
constexpr FourCharCode kCMVideoCodecType_AppleProRes422HQ = makeFourCharCode('a', 'p', 'c', 'h');
constexpr FourCharCode kCMVideoCodecType_AppleProRes4444 = makeFourCharCode('a', 'p', '4', 'h');
constexpr FourCharCode kCMVideoCodecType_AppleProRes4444XQ = makeFourCharCode('a', 'p', '4', 'x');
constexpr FourCharCode kCMVideoCodecType_JPEG = makeFourCharCode('j', 'p', 'e', 'g');
constexpr FourCharCode kCMVideoCodecType_H264 = makeFourCharCode('a', 'v', 'c', '1');

struct PassedCodec {
    AVCodecID codec = AV_CODEC_ID_NONE;
    AVPixelFormat pixelFormat = AV_PIX_FMT_NONE;
    int profile = FF_PROFILE_UNKNOWN;
    bool everySampleIsSync = true;
};

std::optional<PassedCodec> passedCodecFor(FourCharCode codecType) {
    switch (codecType) {
    case kCMVideoCodecType_AppleProRes422Proxy: return PassedCodec{AV_CODEC_ID_PRORES, AV_PIX_FMT_YUV422P10LE, 0, true};
    case kCMVideoCodecType_AppleProRes422LT: return PassedCodec{AV_CODEC_ID_PRORES, AV_PIX_FMT_YUV422P10LE, 1, true};
    case kCMVideoCodecType_AppleProRes422: return PassedCodec{AV_CODEC_ID_PRORES, AV_PIX_FMT_YUV422P10LE, 2, true};
    case kCMVideoCodecType_AppleProRes422HQ: return PassedCodec{AV_CODEC_ID_PRORES, AV_PIX_FMT_YUV422P10LE, 3, true};
    case kCMVideoCodecType_AppleProRes4444: return PassedCodec{AV_CODEC_ID_PRORES, AV_PIX_FMT_YUV444P10LE, 4, true};
    case kCMVideoCodecType_AppleProRes4444XQ: return PassedCodec{AV_CODEC_ID_PRORES, AV_PIX_FMT_YUV444P10LE, 5, true};
    case kCMVideoCodecType_JPEG: return PassedCodec{AV_CODEC_ID_MJPEG, AV_PIX_FMT_YUVJ422P, FF_PROFILE_UNKNOWN, true};
    case kCMVideoCodecType_H264: return PassedCodec{AV_CODEC_ID_H264, AV_PIX_FMT_YUV420P, FF_PROFILE_UNKNOWN, false};
    default: return std::nullopt;
    }
}

// An H.264 access unit in Annex B form is a sync sample when it holds an IDR slice.
bool annexBHoldsIDRSlice(std::span<const std::uint8_t> bytes) {
    for (std::size_t i = 0; i + 3 < bytes.size(); ++i) {
        if (bytes[i] == 0 && bytes[i + 1] == 0 && bytes[i + 2] == 1 && (bytes[i + 3] & 0x1F) == 5) return true;
    }
    return false;
}

}  // namespace

std::shared_ptr<AVAssetWriterInput> AVAssetWriterInput::passThroughInputWithMediaType(AVMediaType mediaType) {
    if (mediaType == AVMediaTypeTimecode) {
        // Without a format hint a timecode input takes no samples: it stands for a track
        // the writer makes itself, and tells its display size (see setStartTimecode).
        std::shared_ptr<AVAssetWriterInput> input(new AVAssetWriterInput());
        input->mediaType_ = mediaType;
        return input;
    }
    if (mediaType != AVMediaTypeVideo) return nullptr;
    // The essence is filled in by the format hint; until then it names no codec, and a
    // writer that starts without the hint fails to begin rather than write a broken file.
    AVMOptions options;
    options.set(Crossconst::kAVMOutputEssenceKey, FFMVideoMediaEssence::mediaEssence());
    options.set(Crossconst::kAVMFramesArePreEncoded, true);
    auto ffm = FFMMediaWriterInput::mediaWriterInputWithMediaType<FFMMediaWriterInput>(kAVMMediaTypeVideo, options);
    if (!ffm) return nullptr;
    std::shared_ptr<AVAssetWriterInput> input(new AVAssetWriterInput());
    input->mediaType_ = mediaType;
    input->input_ = std::move(ffm);
    input->passThrough_ = true;
    return input;
}

bool AVAssetWriterInput::setSourceFormatHint(const CMFormatDescriptionRef& hint, CMTime sampleDuration) {
    if (!passThrough_ || !hint || hint->mediaType != kCMMediaType_Video || hint->width < 1 || hint->height < 1 ||
        hint->width > 16384 || hint->height > 16384 || !sampleDuration.isNumeric() || sampleDuration.value <= 0 ||
        sampleDuration.timescale <= 0)
        return false;
    const auto passed = passedCodecFor(hint->mediaSubType);
    if (!passed) return false;
    if (auto writer = writer_.lock(); writer && writer->status() != AVAssetWriterStatus::Unknown) return false;
    auto essence = std::dynamic_pointer_cast<FFMVideoMediaEssence>(input_->outputEssence());
    if (!essence) return false;
    std::lock_guard lock(mutex_);
    essence->setCodecId(passed->codec);
    essence->setFFPixelFormat(passed->pixelFormat);
    if (passed->profile != FF_PROFILE_UNKNOWN) essence->setProfile(passed->profile);
    essence->setDimensions(AVMSize{static_cast<double>(hint->width), static_cast<double>(hint->height)});
    // One sample per duration: timescale / value samples a second.
    essence->setFrameRate(AVMFramesPerSecondsMake(static_cast<std::uint64_t>(sampleDuration.timescale),
                                                  static_cast<std::uint64_t>(sampleDuration.value)));
    passThroughCodec_ = hint->mediaSubType;
    return true;
}

bool AVAssetWriterInput::appendCompressedSample(const CMSampleBufferRef& sampleBuffer) {
    const auto bytes = sampleBuffer->dataBuffer();
    if (bytes.empty() || bytes.size() > (1u << 30) || !isReadyForMoreMediaData()) return false;
    FourCharCode codec = 0;
    {
        std::lock_guard lock(mutex_);
        codec = passThroughCodec_;
    }
    const auto passed = passedCodecFor(codec);
    const auto& description = sampleBuffer->formatDescription();
    if (!passed || (description && description->mediaSubType != codec)) return false;
    FFMPacketPtr packet(av_packet_alloc());
    if (!packet || av_new_packet(packet.get(), static_cast<int>(bytes.size())) < 0) return false;
    std::memcpy(packet->data, bytes.data(), bytes.size());
    if (passed->everySampleIsSync || annexBHoldsIDRSlice(bytes)) packet->flags |= AV_PKT_FLAG_KEY;
    auto buffer = FFMMediaBuffer::mediaBufferWithPacket(packet.get(), kAVMMediaTypeVideo, AVRational{1, 1});
    return buffer && input_->consumeMediaBuffer(buffer);
}

}  // namespace outside::AVFoundation
