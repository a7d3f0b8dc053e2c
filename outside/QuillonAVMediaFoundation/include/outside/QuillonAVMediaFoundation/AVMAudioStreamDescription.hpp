#pragma once
// The description of an audio stream's samples: rate, format code, layout of frames and
// packets. Fields a format does not use are 0.

#include <cstdint>

#include "outside/QuillonAVMediaFoundation/AVMPixelFormat.hpp"

namespace outside::QuillonAVMediaFoundation {

// Four-character format codes ('lpcm', 'aac ', 'alac', 'ima4').
inline constexpr std::uint32_t kAVMAudioFormatLinearPCM = makeFourCharCode('l', 'p', 'c', 'm');
inline constexpr std::uint32_t kAVMAudioFormatMPEG4AAC = makeFourCharCode('a', 'a', 'c', ' ');
inline constexpr std::uint32_t kAVMAudioFormatAppleLossless = makeFourCharCode('a', 'l', 'a', 'c');
inline constexpr std::uint32_t kAVMAudioFormatAppleIMA4 = makeFourCharCode('i', 'm', 'a', '4');

// Linear PCM format flags.
inline constexpr std::uint32_t kAVMLinearPCMFormatFlagIsFloat = 1u << 0;
inline constexpr std::uint32_t kAVMLinearPCMFormatFlagIsBigEndian = 1u << 1;
inline constexpr std::uint32_t kAVMLinearPCMFormatFlagIsSignedInteger = 1u << 2;
inline constexpr std::uint32_t kAVMLinearPCMFormatFlagIsPacked = 1u << 3;
inline constexpr std::uint32_t kAVMLinearPCMFormatFlagIsNonInterleaved = 1u << 5;

struct AVMAudioStreamBasicDescription {
    double sampleRate = 0.0;
    std::uint32_t formatID = 0;
    std::uint32_t formatFlags = 0;
    std::uint32_t bytesPerPacket = 0;
    std::uint32_t framesPerPacket = 0;
    std::uint32_t bytesPerFrame = 0;
    std::uint32_t channelsPerFrame = 0;
    std::uint32_t bitsPerChannel = 0;
    std::uint32_t reserved = 0;
    friend bool operator==(const AVMAudioStreamBasicDescription&, const AVMAudioStreamBasicDescription&) = default;
};

// Set when the description names a format and a positive, finite sample rate.
bool AVMAudioStreamBasicDescriptionIsValid(const AVMAudioStreamBasicDescription& description);

}  // namespace outside::QuillonAVMediaFoundation
