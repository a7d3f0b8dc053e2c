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

#include "outside/QuillonAVMediaFoundation/AVMAudioStreamDescription.hpp"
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

// Audio format identifiers and linear PCM flags: the media base layer's.
inline constexpr FourCharCode kAudioFormatLinearPCM = QuillonAVMediaFoundation::kAVMAudioFormatLinearPCM;
inline constexpr FourCharCode kAudioFormatMPEG4AAC = QuillonAVMediaFoundation::kAVMAudioFormatMPEG4AAC;
inline constexpr FourCharCode kAudioFormatAppleLossless = QuillonAVMediaFoundation::kAVMAudioFormatAppleLossless;
inline constexpr FourCharCode kAudioFormatAppleIMA4 = QuillonAVMediaFoundation::kAVMAudioFormatAppleIMA4;
inline constexpr FourCharCode kAudioFormatMPEGLayer3 = makeFourCharCode('.', 'm', 'p', '3');

inline constexpr std::uint32_t kAudioFormatFlagIsFloat = QuillonAVMediaFoundation::kAVMLinearPCMFormatFlagIsFloat;
inline constexpr std::uint32_t kAudioFormatFlagIsBigEndian = QuillonAVMediaFoundation::kAVMLinearPCMFormatFlagIsBigEndian;
inline constexpr std::uint32_t kAudioFormatFlagIsSignedInteger = QuillonAVMediaFoundation::kAVMLinearPCMFormatFlagIsSignedInteger;
inline constexpr std::uint32_t kAudioFormatFlagIsPacked = QuillonAVMediaFoundation::kAVMLinearPCMFormatFlagIsPacked;
inline constexpr std::uint32_t kAudioFormatFlagIsNonInterleaved = QuillonAVMediaFoundation::kAVMLinearPCMFormatFlagIsNonInterleaved;

// The description of an audio stream.
using AudioStreamBasicDescription = QuillonAVMediaFoundation::AVMAudioStreamBasicDescription;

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
