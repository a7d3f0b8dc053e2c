#pragma once
// The CoreMedia, CoreGraphics and CoreAudio values the AVFoundation layer hands out. Times,
// ranges, sizes and pixel buffers are the media base layer's own; the names here are the
// ones the callers of the layer use for them.

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "outside/QuillonAVMediaFoundation/AVMGeometry.hpp"
#include "outside/QuillonAVMediaFoundation/AVMPixelBuffer.hpp"
#include "outside/QuillonAVMediaFoundation/AVMPixelFormat.hpp"
#include "outside/QuillonAVMediaFoundation/AVMTime.hpp"

namespace outside::AVFoundation {

using CMTime = QuillonAVMediaFoundation::AVMTime;
using CMTimeRange = QuillonAVMediaFoundation::AVMMediaTimeRange;
using CMSampleTimingInfo = QuillonAVMediaFoundation::AVMSampleTimingInfo;
using CGSize = QuillonAVMediaFoundation::AVMSize;
using CVPixelBufferRef = QuillonAVMediaFoundation::AVMPixelBufferRef;
using FourCharCode = QuillonAVMediaFoundation::FourCharCode;
using QuillonAVMediaFoundation::makeFourCharCode;

// The images of the image generator: 32-bit ARGB pixel buffers.
using CGImageRef = CVPixelBufferRef;

// x' = a x + c y + tx, y' = b x + d y + ty.
struct CGAffineTransform {
    double a = 1.0, b = 0.0, c = 0.0, d = 1.0, tx = 0.0, ty = 0.0;
    friend bool operator==(const CGAffineTransform&, const CGAffineTransform&) = default;
};
inline constexpr CGAffineTransform CGAffineTransformIdentity{};

// Media types of tracks.
using AVMediaType = std::string_view;
inline constexpr AVMediaType AVMediaTypeVideo = "vide";
inline constexpr AVMediaType AVMediaTypeAudio = "soun";
inline constexpr AVMediaType AVMediaTypeTimecode = "tmcd";
inline constexpr AVMediaType AVMediaTypeText = "text";
inline constexpr AVMediaType AVMediaTypeSubtitle = "sbtl";
inline constexpr AVMediaType AVMediaTypeMetadata = "meta";

// Media types of format descriptions.
inline constexpr FourCharCode kCMMediaType_Video = makeFourCharCode('v', 'i', 'd', 'e');
inline constexpr FourCharCode kCMMediaType_Audio = makeFourCharCode('s', 'o', 'u', 'n');
inline constexpr FourCharCode kCMMediaType_TimeCode = makeFourCharCode('t', 'm', 'c', 'd');
inline constexpr FourCharCode kCMMediaType_Text = makeFourCharCode('t', 'e', 'x', 't');
inline constexpr FourCharCode kCMMediaType_Metadata = makeFourCharCode('m', 'e', 't', 'a');

inline constexpr FourCharCode kCMTimeCodeFormatType_TimeCode32 = makeFourCharCode('t', 'm', 'c', 'd');
inline constexpr FourCharCode kCMTimeCodeFormatType_TimeCode64 = makeFourCharCode('t', 'c', '6', '4');
inline constexpr FourCharCode kCMVideoCodecType_MPEG2Video = makeFourCharCode('m', 'p', '2', 'v');

// Timecode flags of a timecode description.
inline constexpr std::uint32_t kCMTimeCodeFlag_DropFrame = 1u << 0;
inline constexpr std::uint32_t kCMTimeCodeFlag_24HourMax = 1u << 1;
inline constexpr std::uint32_t kCMTimeCodeFlag_NegTimesOK = 1u << 2;

// Audio format identifiers.
inline constexpr FourCharCode kAudioFormatLinearPCM = makeFourCharCode('l', 'p', 'c', 'm');
inline constexpr FourCharCode kAudioFormatMPEG4AAC = makeFourCharCode('a', 'a', 'c', ' ');
inline constexpr FourCharCode kAudioFormatAppleLossless = makeFourCharCode('a', 'l', 'a', 'c');
inline constexpr FourCharCode kAudioFormatAppleIMA4 = makeFourCharCode('i', 'm', 'a', '4');
inline constexpr FourCharCode kAudioFormatMPEGLayer3 = makeFourCharCode('.', 'm', 'p', '3');

inline constexpr std::uint32_t kAudioFormatFlagIsFloat = 1u << 0;
inline constexpr std::uint32_t kAudioFormatFlagIsBigEndian = 1u << 1;
inline constexpr std::uint32_t kAudioFormatFlagIsSignedInteger = 1u << 2;
inline constexpr std::uint32_t kAudioFormatFlagIsPacked = 1u << 3;
inline constexpr std::uint32_t kAudioFormatFlagIsNonInterleaved = 1u << 5;

// The description of an audio stream: rates, packet and frame sizes, channels, bits.
struct AudioStreamBasicDescription {
    double mSampleRate = 0.0;
    FourCharCode mFormatID = 0;
    std::uint32_t mFormatFlags = 0;
    std::uint32_t mBytesPerPacket = 0;
    std::uint32_t mFramesPerPacket = 0;
    std::uint32_t mBytesPerFrame = 0;
    std::uint32_t mChannelsPerFrame = 0;
    std::uint32_t mBitsPerChannel = 0;
    std::uint32_t mReserved = 0;
    friend bool operator==(const AudioStreamBasicDescription&, const AudioStreamBasicDescription&) = default;
};

// A channel layout tag: the layout in the high 16 bits, the channel count in the low 16.
using AudioChannelLayoutTag = std::uint32_t;
inline constexpr AudioChannelLayoutTag kAudioChannelLayoutTag_Mono = (100u << 16) | 1u;
inline constexpr AudioChannelLayoutTag kAudioChannelLayoutTag_Stereo = (101u << 16) | 2u;
inline constexpr AudioChannelLayoutTag kAudioChannelLayoutTag_DiscreteInOrder = 147u << 16;
inline constexpr std::uint32_t AudioChannelLayoutTag_GetNumberOfChannels(AudioChannelLayoutTag tag) {
    return tag & 0xFFFFu;
}

// The name the system's audio format services give a stream description: the format's
// name, then its details after commas ("Linear PCM, 16 bit little-endian signed integer,
// 2 channels, 48000 Hz"). Empty when the format is unknown.
std::string audioFormatNameForStreamDescription(const AudioStreamBasicDescription& description);

using QuillonAVMediaFoundation::fourCharCodeString;

}  // namespace outside::AVFoundation
