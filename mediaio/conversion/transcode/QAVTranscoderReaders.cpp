// The audio the transcoder's readers cannot deliver directly: streams that have to be
// extracted and merged into one file, and ".au" files read through their extracted audio.

#include <algorithm>
#include <cctype>
#include <cstdio>

#include "conversion/ffmpeg/AVCFFAudioToAVAudioFileBridge.hpp"
#include "conversion/transcode/QAVTranscoder.hpp"
#include "outside/QuillonAVMediaFoundation/AVMAudioConversions.hpp"
#include "outside/QuillonAVMediaFoundation/AVMAudioStreamDescription.hpp"
#include "outside/foundation/Date.hpp"
#include "outside/foundation/Log.hpp"

namespace mediorb {

namespace avm = outside::QuillonAVMediaFoundation;
namespace log = outside::foundation::log;

namespace {

// "<prefix><seconds since the reference date, %f>.wav"
std::string temporaryName(const std::string& prefix) {
    char seconds[64];
    std::snprintf(seconds, sizeof seconds, "%f", outside::foundation::Date::now().timeIntervalSinceReferenceDate());
    return prefix + seconds + ".wav";
}

std::optional<std::filesystem::path> combined(const std::vector<std::filesystem::path>& inputs,
                                              const std::filesystem::path& output, std::int64_t bitRate, int sampleRate) {
    // Every channel of every input is kept (a channel count of 0), so streams of more than
    // one channel lose none.
    auto written = avm::AVMAudioConversions::combineAudioFileURLs(inputs, output, avm::kAVMAudioFormatLinearPCM, bitRate,
                                                                  sampleRate, 0);
    if (!written) {
        log::error("Audio files could not be combined: {}", written.error().message());
        return std::nullopt;
    }
    std::error_code error;
    if (!std::filesystem::is_regular_file(*written, error)) return std::nullopt;
    return *written;
}

}  // namespace

std::optional<std::filesystem::path> QAVTranscoder::extractAndMergeAudioForMediaFileAtURL(const std::filesystem::path& url,
                                                                                         const std::filesystem::path& folder,
                                                                                         const std::string& mergeFileName,
                                                                                         std::int64_t bitRate,
                                                                                         std::int64_t sampleRate) {
    const auto extracted = AVCFFAudioToAVAudioFileBridge::extractedAudioURLsFromMultiMediaFileAtURL(url, folder, {}, nullptr);
    if (extracted.empty()) return std::nullopt;
    if (sampleRate < 0 || sampleRate > 1000000) return std::nullopt;
    // Only the last component of the name is used, so the file stays in the folder.
    const auto name = std::filesystem::path(mergeFileName).filename().string();
    return combined(extracted, folder / temporaryName(name), bitRate, static_cast<int>(sampleRate));
}

std::filesystem::path QAVTranscoder::nonAUAudioURLForAudioURL(const std::filesystem::path& url,
                                                              const std::filesystem::path& folder) {
    std::string extension = url.extension().string();
    std::transform(extension.begin(), extension.end(), extension.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    if (extension != ".au") return url;
    const auto extracted = AVCFFAudioToAVAudioFileBridge::extractedAudioURLsFromMultiMediaFileAtURL(url, folder, nullptr);
    if (extracted.empty()) return url;
    if (extracted.size() == 1) return extracted.front();
    return combined(extracted, folder / temporaryName("AUConvert"), 0, 0).value_or(url);
}

}  // namespace mediorb
