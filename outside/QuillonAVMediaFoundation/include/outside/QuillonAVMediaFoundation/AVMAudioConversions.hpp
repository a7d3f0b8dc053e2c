#pragma once
// Audio file conversions the converters and the daemon need, done in process with
// libavformat, libavcodec and libswresample: silent LPCM files, several files
// combined into the channels of one, several files as the tracks of one movie,
// and a file split into one LPCM file per channel. Plus the stream descriptions
// the players and converters take as their canonical form.
//
// Output files never replace an existing file: on a clash the next free
// "name-N.ext" is written, and every operation answers the path it wrote. A
// failed operation leaves no file behind. The container follows the extension
// (".wav", ".mov", ".m4a" ...). LPCM is written as 24-bit integers unless a bit
// depth is given; a bit rate is used by compressed formats only.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <vector>

#include "outside/QuillonAVMediaFoundation/AVMAudioStreamDescription.hpp"
#include "outside/QuillonAVMediaFoundation/AVMOptions.hpp"
#include "outside/QuillonAVMediaFoundation/AVMTime.hpp"
#include "outside/foundation/Error.hpp"

namespace outside::QuillonAVMediaFoundation {

class AVMAudioConversions {
public:
    // Longest silent file written: a day.
    static constexpr double kLongestBlankSeconds = 86400.0;

    // 48 kHz stereo 32-bit float, interleaved (the converters' working form) and
    // non-interleaved (the form the players mix in).
    static AVMAudioStreamBasicDescription canonicalOSXAudioStreamDescription();
    static AVMAudioStreamBasicDescription canonicalOSXAudioPlaybackStreamDescription();

    // Sample rates (kAVMAudioSampleRatesList, ascending) and channel range
    // (kAVMAudioChannelRangeValue, an AVMRatio of first and count) a format can be
    // written with; nullopt for formats not written here.
    static std::optional<AVMOptions> audioFormatDictionaryForAudioFormat(std::uint32_t formatId);

    // Silence over the range's duration (bit depth 16, 24 or 32 float).
    static foundation::Result<std::filesystem::path> writeBlankLPCMAudioFileToURL(const std::filesystem::path& url,
                                                                                 const AVMMediaTimeRange& timeRange,
                                                                                 int sampleRate,
                                                                                 int numberOfChannels, int bitDepth);

    // The channels of every input, in order, as the channels of one stream; a count
    // of 0 keeps them all, a smaller count mixes channel i into channel i mod the count
    // (each the mean of its channels), a larger one adds silent channels. The output lasts as long as the longest input; a sample rate of 0
    // takes the first input's.
    static foundation::Result<std::filesystem::path> combineAudioFileURLs(
        const std::vector<std::filesystem::path>& inputs, const std::filesystem::path& outputURL,
        std::uint32_t formatId, std::int64_t bitRate, int sampleRate, int numberOfChannels);

    // One audio track per input file, in order (the container must take several
    // audio streams: QuickTime, MPEG-4, Matroska).
    static foundation::Result<std::filesystem::path> createMergedAudioFileWithDiscreteTrackCorrespondingToAudioFileUrls(
        const std::vector<std::filesystem::path>& inputs, const std::filesystem::path& outputURL,
        std::uint32_t formatId, std::int64_t bitRate, int sampleRate);

    // One mono WAVE file per channel of the file's first audio stream, named
    // "<name>_<channel from 1>.wav" in the folder, at the source's rate and (for
    // PCM sources) bit depth.
    static foundation::Result<std::vector<std::filesystem::path>> extractLPCMAudioChannelsFromFile(
        const std::filesystem::path& file, const std::filesystem::path& placeInDirectory);
    // The same, the result handed to the block once before the call returns (an
    // empty list on failure).
    static void extractLPCMAudioChannelsFromFile(const std::filesystem::path& file,
                                                 const std::filesystem::path& placeInDirectory,
                                                 const std::function<void(std::vector<std::filesystem::path>)>& completionBlock);

    // The inputs played at the same time, mixed into one stream: output channel c is the
    // sum of channel c of every input that has it (a mono input feeds every channel),
    // clipped to full scale. A count of 0 takes the most channels of any input, a sample
    // rate of 0 the first input's. A failed write leaves no file.
    static foundation::Result<std::filesystem::path> mixAudioFileURLs(const std::vector<std::filesystem::path>& inputs,
                                                                     const std::filesystem::path& outputURL,
                                                                     std::uint32_t formatId, std::int64_t bitRate,
                                                                     int sampleRate, int numberOfChannels);
    // The first audio stream of the file decoded into linear PCM of the bit depth (16, 24
    // or 32 float) at its own rate and channel count; the container follows the output's
    // name. Created exclusively: a clash takes the next free "-N" name, answered here.
    static foundation::Result<std::filesystem::path> convertAudioFileToLPCM(const std::filesystem::path& input,
                                                                           const std::filesystem::path& outputURL,
                                                                           int bitDepth);
};

}  // namespace outside::QuillonAVMediaFoundation
