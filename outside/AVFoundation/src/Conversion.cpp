/*
 * Turns decoded frames into pixel buffers and interleaved PCM bytes, and works out which PCM
 * layout the settings ask for. Pictures take one of three routes: the base layer's packer, a
 * reference to the frame itself, or a swscale conversion into a new buffer. Audio goes through
 * swresample, then through byte steps for layouts FFmpeg has no sample format for. Each converter
 * keeps its FFmpeg context between calls, so one instance must not be used from two threads at
 * once.
 */
#include "Conversion.hpp"

#include "outside/AVFoundation/AVAssetReader.hpp"
#include "outside/QuillonAVMediaFoundation/AVMPixelConverter.hpp"

#include <algorithm>
#include <cstring>

extern "C" {
#include <libavutil/channel_layout.h>
#include <libavutil/opt.h>
#include <libavutil/samplefmt.h>
}

namespace outside::AVFoundation::detail {

using namespace QuillonAVMediaFoundation;

namespace {
// The FFmpeg format that has the FourCC's exact memory layout.
AVPixelFormat layoutOf(FourCharCode fourCC) {
    const AVMPixelFormatDescription* description = pixelFormatDescriptionForFourCC(fourCC);
    // AV_PIX_FMT_NONE covers both an unknown FourCC and one whose layout FFmpeg does not have.
    if (!description || description->layout != AVMPixelLayout::ffmpeg) return AV_PIX_FMT_NONE;
    return description->ffmpegFormat;
}
}  // namespace

namespace {
// The two 16-bit formats FFmpeg has no layout for, which the base layer's packers make.
bool isPackedByBaseLayer(FourCharCode fourCC) { return fourCC == kAVMPixelFormatY416 || fourCC == kAVMPixelFormatB64a; }
}  // namespace

// Accepts the same FourCCs that convert has a route for, so a new route there has to be added here
// too.
bool pictureFormatIsSupported(FourCharCode fourCC) { return layoutOf(fourCC) != AV_PIX_FMT_NONE || isPackedByBaseLayer(fourCC); }

PictureConverter::~PictureConverter() { sws_freeContext(context_); }

CVPixelBufferRef PictureConverter::convert(const AVFrame* frame, FourCharCode fourCC) {
    const AVPixelFormat target = layoutOf(fourCC);
    if (!frame || frame->width <= 0 || frame->height <= 0) return nullptr;
    const AVMPixelFormatDefinition definition = pixelFormatDefinitionForFourCC(fourCC);
    if (target == AV_PIX_FMT_NONE) {
        if (!isPackedByBaseLayer(fourCC)) return nullptr;
        auto packed = AVMPixelConverter::pixelBufferFromFrame(frame, definition);
        return packed.ok() ? *packed : nullptr;
    }
    if (frame->format == target) {
        // No pixels are copied on this route. If the reference cannot be made, control falls
        // through to swscale, which copies into a new buffer.
        if (auto referenced = AVMPixelBuffer::createReferencingFrame(frame, definition)) return referenced;
    }
    auto picture = AVMPixelBuffer::create(frame->width, frame->height, definition);
    if (!picture) return nullptr;
    // Returns the same context when the sizes and formats match, and otherwise frees the old one.
    // The result must therefore replace context_, even when it is null.
    context_ = sws_getCachedContext(context_, frame->width, frame->height, static_cast<AVPixelFormat>(frame->format),
                                    frame->width, frame->height, target, SWS_BICUBIC, nullptr, nullptr, nullptr);
    if (!context_) return nullptr;
    std::uint8_t* planes[4] = {nullptr, nullptr, nullptr, nullptr};
    int strides[4] = {0, 0, 0, 0};
    // Planes the picture does not have stay null with a zero stride.
    for (int i = 0; i < picture->planeCount() && i < 4; ++i) {
        planes[i] = picture->baseAddressOfPlane(i);
        strides[i] = static_cast<int>(picture->bytesPerRowOfPlane(i));
    }
    const int rows = sws_scale(context_, frame->data, frame->linesize, 0, frame->height, planes, strides);
    // Fewer rows than the frame's height means an incomplete picture, which is dropped.
    if (rows != frame->height) return nullptr;
    return picture;
}

std::optional<PCMLayout> pcmLayoutFromSettings(const AVMOptions& settings) {
    // Settings without a format key are taken as linear PCM. A key that is present must name it,
    // either as the number or as the text lpcm.
    if (const AVMOptionValue* format = settings.find(AVFormatIDKey)) {
        const std::optional<std::uint64_t> number = format->unsignedValue();
        const std::string* text = format->stringValue();
        const bool linear = (number && *number == kAudioFormatLinearPCM) || (text && *text == "lpcm");
        if (!linear) return std::nullopt;
    }
    if (settings.boolValue(AVLinearPCMIsNonInterleaved, false)) return std::nullopt;
    PCMLayout layout;
    layout.isFloat = settings.boolValue(AVLinearPCMIsFloatKey, false);
    layout.bigEndian = settings.boolValue(AVLinearPCMIsBigEndianKey, false);
    // The default depth depends on isFloat, so that has to be read first: 32 for floats, 16 for
    // integers. A 16-bit float request fails the check below.
    layout.bits = static_cast<int>(settings.integerValue(AVLinearPCMBitDepthKey, layout.isFloat ? 32 : 16));
    const bool supported = layout.isFloat ? (layout.bits == 32 || layout.bits == 64)
                                          : (layout.bits == 8 || layout.bits == 16 || layout.bits == 24 || layout.bits == 32);
    if (!supported) return std::nullopt;
    return layout;
}

AudioStreamBasicDescription streamDescriptionForPCM(const PCMLayout& layout, double sampleRate, std::uint32_t channels) {
    AudioStreamBasicDescription description;
    description.sampleRate = sampleRate;
    description.formatID = kAudioFormatLinearPCM;
    // 8-bit samples get no signed flag because the converter produces them as unsigned bytes.
    description.formatFlags = kAudioFormatFlagIsPacked | (layout.isFloat ? kAudioFormatFlagIsFloat : 0u) |
                               (layout.bigEndian ? kAudioFormatFlagIsBigEndian : 0u) |
                               (!layout.isFloat && layout.bits > 8 ? kAudioFormatFlagIsSignedInteger : 0u);
    description.bitsPerChannel = static_cast<std::uint32_t>(layout.bits);
    description.channelsPerFrame = channels;
    description.framesPerPacket = 1;
    // For example, 24-bit stereo has 24 / 8 * 2 = 6 bytes per frame, and the same per packet, as a
    // packet holds one frame.
    description.bytesPerFrame = static_cast<std::uint32_t>(layout.bits / 8) * channels;
    description.bytesPerPacket = description.bytesPerFrame;
    return description;
}

PCMConverter::~PCMConverter() { swr_free(&context_); }

bool PCMConverter::convert(const AVFrame* frame, const PCMLayout& layout, std::vector<std::uint8_t>& bytes) {
    // Cleared before any check and filled only at the end, so a failed call leaves the output
    // empty.
    bytes.clear();
    if (!frame || frame->nb_samples <= 0 || frame->ch_layout.nb_channels <= 0 || frame->sample_rate <= 0) return false;
    // FFmpeg has no 24-bit sample format, so 24-bit output is converted as 32-bit and narrowed
    // afterwards.
    AVSampleFormat target = AV_SAMPLE_FMT_S16;
    if (layout.isFloat) target = layout.bits == 64 ? AV_SAMPLE_FMT_DBL : AV_SAMPLE_FMT_FLT;
    else if (layout.bits == 8) target = AV_SAMPLE_FMT_U8;
    else if (layout.bits >= 24) target = AV_SAMPLE_FMT_S32;

    // A context is set up for one input format, rate and channel count, so a change in any of them
    // needs a new one.
    if (!context_ || inputFormat_ != frame->format || inputRate_ != frame->sample_rate ||
        inputChannels_ != frame->ch_layout.nb_channels) {
        swr_free(&context_);
        AVChannelLayout channels{};
        if (av_channel_layout_copy(&channels, &frame->ch_layout) < 0) return false;
        // Rate and channel layout are the same on both sides, so only the sample format and planar
        // or interleaved order change.
        const int made = swr_alloc_set_opts2(&context_, &channels, target, frame->sample_rate, &channels,
                                             static_cast<AVSampleFormat>(frame->format), frame->sample_rate, 0, nullptr);
        av_channel_layout_uninit(&channels);
        if (made < 0 || swr_init(context_) < 0) {
            // Leaves context_ null, so the next call tries to set it up again.
            swr_free(&context_);
            return false;
        }
        inputFormat_ = frame->format;
        inputRate_ = frame->sample_rate;
        inputChannels_ = frame->ch_layout.nb_channels;
    }
    const int channels = frame->ch_layout.nb_channels;
    const int sampleBytes = av_get_bytes_per_sample(target);
    // Room for as many samples as go in: 1024 stereo samples in 32-bit take 1024 * 2 * 4 = 8192
    // bytes.
    std::vector<std::uint8_t> converted(static_cast<std::size_t>(frame->nb_samples) * channels * sampleBytes);
    std::uint8_t* out[1] = {converted.data()};
    // Uses extended_data because planar audio with more than eight channels has more planes than
    // data can hold.
    const int count = swr_convert(context_, out, frame->nb_samples, const_cast<const std::uint8_t**>(frame->extended_data),
                                  frame->nb_samples);
    if (count < 0) return false;
    converted.resize(static_cast<std::size_t>(count) * channels * sampleBytes);

    const int outBytes = layout.bits / 8;
    if (outBytes == sampleBytes) {
        bytes = std::move(converted);
    } else {
        // 24-bit from the top three bytes of each little-endian 32-bit sample.
        bytes.resize(converted.size() / 4 * 3);
        for (std::size_t i = 0, o = 0; i + 3 < converted.size(); i += 4, o += 3) {
            // The lowest byte is dropped without rounding: 0x12345678, stored as 78 56 34 12,
            // becomes 56 34 12.
            bytes[o] = converted[i + 1];
            bytes[o + 1] = converted[i + 2];
            bytes[o + 2] = converted[i + 3];
        }
    }
    if (layout.bigEndian && outBytes > 1) {
        // Swaps each sample in place after the narrowing, which relies on little-endian order; 56
        // 34 12 becomes 12 34 56.
        for (std::size_t i = 0; i + outBytes <= bytes.size(); i += outBytes) std::reverse(bytes.begin() + i, bytes.begin() + i + outBytes);
    }
    return true;
}

}  // namespace outside::AVFoundation::detail
