#include "conversion/transcode/TranscodeFailureReasons.hpp"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cmath>
#include <cstdint>

#include <fmt/format.h>

#include "conversion/transcode/TranscodeArgumentText.hpp"
#include "outside/QuillonAVMediaFoundation/AVMFoundationMediaReaderOutput.hpp"
#include "outside/foundation/FileSystem.hpp"
#include "outside/QuillonAVMediaFoundation/AVMMediaReader.hpp"
#include "outside/QuillonAVMediaFoundation/AVMMediaURLReader.hpp"

extern "C" {
#include <libavutil/error.h>
#include <libavutil/imgutils.h>
}

namespace mediorb::transcode_failures {
namespace {

namespace avm = outside::QuillonAVMediaFoundation;

// FFmpeg's negated error numbers in any domain; the system's own only in its domain, where
// a positive code can mean nothing else.
bool codeIsOneOf(const outside::foundation::Error& error, std::initializer_list<int> numbers) {
    const bool system = error.domain == outside::foundation::kPOSIXErrorDomain;
    return std::any_of(numbers.begin(), numbers.end(), [&](int number) {
        return error.code == AVERROR(number) || (system && error.code == number);
    });
}

// A line of the log or the status file cannot be broken or forged by what a layer said.
std::string oneLine(std::string text) {
    std::replace_if(text.begin(), text.end(), [](unsigned char c) { return c < 0x20 || c == 0x7f; }, ' ');
    const auto first = text.find_first_not_of(' ');
    const auto last = text.find_last_not_of(' ');
    return first == std::string::npos ? std::string() : text.substr(first, last - first + 1);
}

}  // namespace

std::optional<std::string> outputWriteCause(const outside::foundation::Error& error) {
    // EFBIG: the file reached the size limit the process may write, which ends the
    // writing exactly as a full disk does.
    if (codeIsOneOf(error, {ENOSPC, EDQUOT, EFBIG})) return "no space left on the output's disk";
    // Not EPERM: its FFmpeg form is -1, which many calls return for any failure.
    if (codeIsOneOf(error, {EROFS, EACCES, ENOTDIR})) return "the output folder cannot be written";
    return std::nullopt;
}

std::optional<std::string> outputWriteFailure(const std::filesystem::path& output, const outside::foundation::Error& error) {
    const auto cause = outputWriteCause(error);
    if (!cause) return std::nullopt;
    return fmt::format("The output file {} could not be written: {} ({})", transcode_arguments::quoted(output.string()),
                       *cause, oneLine(error.message()));
}

std::optional<std::string> pictureSizeRefusal(double width, double height, const std::string& from) {
    if (!(width > 0) || !(height > 0)) return std::nullopt;
    // Every header we read stores a side in 32 bits: a larger value is an unset field
    // (an unknown size that went through an integer), not a size a file announced.
    constexpr double kLargestAnnouncedSide = 4294967295.0;
    if (width > kLargestAnnouncedSide || height > kLargestAnnouncedSide) return std::nullopt;
    // FFmpeg refuses a picture whose rows of 8 bytes a pixel, padded, would pass 2^31
    // bytes: about 16000 by 16000 pixels.
    const bool fits = width < 1e9 && height < 1e9 &&
                      av_image_check_size2(static_cast<unsigned>(width), static_cast<unsigned>(height), INT64_MAX,
                                           AV_PIX_FMT_NONE, 0, nullptr) == 0;
    if (fits) return std::nullopt;
    return fmt::format(
        "The picture size {:.0f}x{:.0f} of {} is larger than the decoders and encoders here take (about 16000x16000 "
        "at most)",
        width, height, transcode_arguments::quoted(from));
}

std::string encoderRefusal(const std::string& encoderWords, const outside::foundation::Error& error) {
    const std::string words = oneLine(encoderWords);
    if (words.empty()) return "The encoder or the container refused the output's settings: " + oneLine(error.message());
    return fmt::format("The encoder or the container refused the output's settings: {} ({})", words, oneLine(error.message()));
}

std::optional<std::string> unreadablePictures(const std::vector<std::shared_ptr<avm::AVMMediaReader>>& readers) {
    for (const auto& reader : readers) {
        if (!reader) continue;
        auto error = reader->error();
        for (const auto& output : reader->outputs()) {
            if (error) break;
            if (!output || output->mediaType() != avm::kAVMMediaTypeVideo) continue;
            if (!output->nextMediaBuffer()) error = reader->error();
            break;
        }
        if (!error) continue;
        const auto* file = dynamic_cast<const avm::AVMMediaURLReader*>(reader.get());
        return fmt::format("The pictures of {} cannot be read: {}",
                           transcode_arguments::quoted(file ? file->mediaFileURL().string() : std::string("a source")),
                           oneLine(error->message()));
    }
    return std::nullopt;
}

}  // namespace mediorb::transcode_failures
