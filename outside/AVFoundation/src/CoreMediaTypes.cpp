/*
 * Writes a readable, comma-separated line for an audio stream description. The format's name comes
 * first, followed by the sample layout for linear PCM, the channels and the rate. A detail whose
 * value is zero is left out, and a format without a known name gives an empty string.
 */
#include "outside/AVFoundation/CoreMediaTypes.hpp"

#include <cmath>

#include <fmt/format.h>

namespace outside::AVFoundation {

namespace {
const char* formatNameForID(FourCharCode format) {
    struct Entry {
        FourCharCode format;
        const char* name;
    };
    // The micro sign is spelled as its two UTF-8 bytes, so the text does not depend on the
    // encoding of the source.
    static const Entry table[] = {
        {kAudioFormatLinearPCM, "Linear PCM"},
        {kAudioFormatMPEG4AAC, "AAC"},
        {kAudioFormatAppleLossless, "Apple Lossless"},
        {kAudioFormatAppleIMA4, "IMA 4:1"},
        {kAudioFormatMPEGLayer3, "MPEG Layer 3"},
        {makeFourCharCode('.', 'm', 'p', '2'), "MPEG Layer 2"},
        {makeFourCharCode('.', 'm', 'p', '1'), "MPEG Layer 1"},
        {makeFourCharCode('u', 'l', 'a', 'w'), "\xC2\xB5-Law 2:1"},
        {makeFourCharCode('a', 'l', 'a', 'w'), "A-Law 2:1"},
        {makeFourCharCode('a', 'c', '-', '3'), "AC-3"},
        {makeFourCharCode('e', 'c', '-', '3'), "Enhanced AC-3"},
        {makeFourCharCode('f', 'l', 'a', 'c'), "FLAC"},
        {makeFourCharCode('o', 'p', 'u', 's'), "Opus"},
        {makeFourCharCode('s', 'a', 'm', 'r'), "AMR Narrowband"},
        {makeFourCharCode('a', 'g', 's', 'm'), "GSM 6.10"},
        {makeFourCharCode('Q', 'D', 'M', '2'), "QDesign Music 2"},
    };
    for (const auto& entry : table)
        if (entry.format == format) return entry.name;
    return nullptr;
}

std::string rateText(double sampleRate) {
    // Whole rates are shown without decimals and others with three: 44100 gives 44100 Hz, 11025.5
    // gives 11025.500 Hz. Infinity equals its own floor, hence the finite check.
    if (std::isfinite(sampleRate) && sampleRate == std::floor(sampleRate)) return fmt::format("{:.0f} Hz", sampleRate);
    return fmt::format("{:.3f} Hz", sampleRate);
}
}  // namespace

std::string audioFormatNameForStreamDescription(const AudioStreamBasicDescription& description) {
    const char* name = formatNameForID(description.formatID);
    if (!name) return {};
    std::string text = name;
    // Linear PCM with no bit depth gets just its name, without layout or deinterleaving.
    if (description.formatID == kAudioFormatLinearPCM && description.bitsPerChannel > 0) {
        const bool isFloat = (description.formatFlags & kAudioFormatFlagIsFloat) != 0;
        const bool bigEndian = (description.formatFlags & kAudioFormatFlagIsBigEndian) != 0;
        const bool isSigned = (description.formatFlags & kAudioFormatFlagIsSignedInteger) != 0;
        // The float flag outranks the signed one. A full result reads: Linear PCM, 16 bit
        // little-endian signed integer, Stereo, 44100 Hz.
        text += fmt::format(", {} bit {}-endian {}", description.bitsPerChannel, bigEndian ? "big" : "little",
                            isFloat ? "float" : (isSigned ? "signed integer" : "unsigned integer"));
        if (description.formatFlags & kAudioFormatFlagIsNonInterleaved) text += ", deinterleaved";
    }
    if (description.channelsPerFrame == 1) text += ", Mono";
    else if (description.channelsPerFrame == 2) text += ", Stereo";
    else if (description.channelsPerFrame > 2) text += fmt::format(", {} channels", description.channelsPerFrame);
    // A NaN rate fails this comparison too, so it is left out like zero.
    if (description.sampleRate > 0) text += ", " + rateText(description.sampleRate);
    return text;
}

}  // namespace outside::AVFoundation
