#include "conversion/transcode/QAVTranscodeArguments.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <set>

#include "conversion/transcode/TranscodeArgumentText.hpp"

namespace mediorb {
namespace {

namespace text = transcode_arguments;
using Flags = QAVTranscodeArguments;

// A process's arguments are bounded by the kernel; more than this is not an argument
// vector we read.
constexpr std::size_t kLongestCommandLine = 16u << 20;

// kGroupedInputFlagFormat filled in: "-input_1_1".
std::string groupedInputFlag(long group, long item) {
    return "-input_" + std::to_string(group) + "_" + std::to_string(item);
}

// The flags that take a value; the element after one of them is its value when usable.
const std::set<std::string, std::less<>>& valueFlags() {
    static const std::set<std::string, std::less<>> flags = {
        std::string(Flags::kInputFlag),          groupedInputFlag(1, 1),
        std::string(Flags::kOutputFileFlag),     std::string(Flags::kProgressFileFlag),
        std::string(Flags::kStatusSignatureFlag), std::string(Flags::kTranscodeIdFlag),
        std::string(Flags::kFileFormatFlag),     std::string(Flags::kVideoFormatFlag),
        std::string(Flags::kVideoFrameRateFlag), std::string(Flags::kDimensionsFlag),
        std::string(Flags::kAspectScalingFlag),  std::string(Flags::kCropAnchorFlag),
        std::string(Flags::kVideoBitRateFlag),   std::string(Flags::kVideoBitDepthFlag),
        std::string(Flags::kKeyFramesFlag),      std::string(Flags::kClutFileFlag),
        std::string(Flags::kColorSpaceFlag),     std::string(Flags::kAudioFormatFlag),
        std::string(Flags::kAudioBitsPerChannelFlag), std::string(Flags::kAudioSampleRateFlag),
        std::string(Flags::kAudioChannelLayoutFlag), std::string(Flags::kAudioBitRateFlag),
        std::string(Flags::kRedRocketDeviceFlag), std::string(Flags::kTimecodeCustomFlag)};
    return flags;
}

// The flags that stand alone.
const std::set<std::string, std::less<>>& presenceFlags() {
    static const std::set<std::string, std::less<>> flags = {
        std::string(Flags::kOverwriteExistingFlag), std::string(Flags::kVideoNoneFlag),
        std::string(Flags::kPrepareForWebFlag),     std::string(Flags::kGpuEncodingFlag),
        std::string(Flags::kGpuDecodingFlag),       std::string(Flags::kAudioNoneFlag),
        std::string(Flags::kTimecodeNoneFlag),      "-" + std::string(Flags::kTimecodeNoneFlag),
        std::string(Flags::kTimecodeMatchSourceFlag), std::string(Flags::kTimecodeCreationDateFlag)};
    return flags;
}

// A value may begin with "-" (a file named "-take.mov"); only an empty word is none.
bool isUsableValue(const std::string& element) { return !element.empty() && element.find('\0') == std::string::npos; }

}  // namespace

QAVTranscodeArguments::QAVTranscodeArguments(std::vector<std::string> arguments)
    : commandLineArguments_(std::move(arguments)), isValue_(commandLineArguments_.size(), false) {
    for (const std::string& element : commandLineArguments_) combinedArguments_ += element;
    const auto& takesValue = valueFlags();
    for (std::size_t i = 1; i + 1 < commandLineArguments_.size(); ++i) {
        // The word after a flag that takes a value is that value, whatever it reads.
        if (!isValue_[i] && takesValue.contains(commandLineArguments_[i])) isValue_[i + 1] = true;
    }
}

QAVTranscodeArguments QAVTranscodeArguments::transcodeArguments(std::vector<std::string> arguments) {
    return QAVTranscodeArguments(std::move(arguments));
}

QAVTranscodeArguments QAVTranscodeArguments::transcodeArguments(int argc, const char* const argv[]) {
    std::vector<std::string> arguments;
    if (argv)
        for (int i = 0; i < argc && argv[i]; ++i) arguments.emplace_back(argv[i]);
    return QAVTranscodeArguments(std::move(arguments));
}

QAVTranscodeArguments QAVTranscodeArguments::transcodeArguments() {
    // Linux hands a process its own vector as NUL-terminated strings.
    std::string bytes;
    const int fd = ::open("/proc/self/cmdline", O_RDONLY | O_CLOEXEC);
    if (fd < 0) return QAVTranscodeArguments();
    std::array<char, 65536> chunk{};
    for (;;) {
        const ssize_t got = ::read(fd, chunk.data(), chunk.size());
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) break;
        bytes.append(chunk.data(), static_cast<std::size_t>(got));
        if (bytes.size() > kLongestCommandLine) {
            ::close(fd);
            return QAVTranscodeArguments();
        }
    }
    ::close(fd);
    std::vector<std::string> arguments;
    std::size_t start = 0;
    while (start < bytes.size()) {
        std::size_t end = bytes.find('\0', start);
        if (end == std::string::npos) end = bytes.size();
        arguments.emplace_back(bytes, start, end - start);
        start = end + 1;
    }
    return QAVTranscodeArguments(std::move(arguments));
}

std::optional<std::size_t> QAVTranscodeArguments::firstOccurrence(std::string_view flag) const {
    for (std::size_t i = 1; i < commandLineArguments_.size(); ++i)
        if (!isValue_[i] && commandLineArguments_[i] == flag) return i;
    return std::nullopt;
}

bool QAVTranscodeArguments::argumentFlagFound(std::string_view flag) const {
    return !flag.empty() && firstOccurrence(flag).has_value();
}

std::optional<std::string> QAVTranscodeArguments::argumentFlagValue(std::string_view flag) const {
    const auto at = flag.empty() ? std::nullopt : firstOccurrence(flag);
    if (!at || *at + 1 >= commandLineArguments_.size()) return std::nullopt;
    const std::string& next = commandLineArguments_[*at + 1];
    if (!isUsableValue(next)) return std::nullopt;
    return next;
}

bool QAVTranscodeArguments::includeTimecode() const {
    return !argumentFlagFound(kTimecodeNoneFlag) && !argumentFlagFound("-" + std::string(kTimecodeNoneFlag));
}

bool QAVTranscodeArguments::sourceFileAnalysisIsRequired() const {
    if (!includeVideo()) return false;
    if (!argumentFlagValue(kDimensionsFlag)) return true;
    const auto scaling = argumentFlagValue(kAspectScalingFlag);
    return scaling && text::equalsIgnoringCase(*scaling, "match");
}

void QAVTranscodeArguments::enumerateSourceFileGroups(const SourceFileGroupBlock& block) const {
    if (!block) return;
    auto path = argumentFlagValue(kInputFlag);
    if (!path) path = argumentFlagValue(groupedInputFlag(1, 1));
    if (!path) return;
    bool stop = false;
    block(*path, 1, stop);
}

QAVTranscodeTimecodeRequest QAVTranscodeArguments::timecodeRequest() const {
    if (!includeTimecode()) return QAVTranscodeTimecodeRequest::none;
    if (argumentFlagFound(kTimecodeMatchSourceFlag)) return QAVTranscodeTimecodeRequest::matchSource;
    if (argumentFlagFound(kTimecodeCreationDateFlag)) return QAVTranscodeTimecodeRequest::creationDate;
    if (argumentFlagFound(kTimecodeCustomFlag)) return QAVTranscodeTimecodeRequest::custom;
    return QAVTranscodeTimecodeRequest::notGiven;
}

std::optional<std::string> QAVTranscodeArguments::customTimecode() const {
    auto value = argumentFlagValue(kTimecodeCustomFlag);
    if (!value || !text::isTimecodeText(*value)) return std::nullopt;
    return value;
}

std::optional<std::string> QAVTranscodeArguments::colorSpace() const {
    static constexpr std::array<std::string_view, 5> kWords = {"rec_2020", "rec_709", "sRGB", "smpte_c", "ebu_3213"};
    const auto value = argumentFlagValue(kColorSpaceFlag);
    if (!value) return std::nullopt;
    for (std::string_view word : kWords)
        if (text::equalsIgnoringCase(*value, word)) return std::string(word);
    return std::nullopt;
}

AVCMediaConversionOptionsPtr QAVTranscodeArguments::mediaConversionArguments() const {
    return buildOptions(MetadataDictionary{}, nullptr);
}

AVCMediaConversionOptionsPtr QAVTranscodeArguments::mediaConversionArgumentsWithKnownSourceMetadata(
    const MetadataDictionary& metadata) const {
    return buildOptions(metadata, nullptr);
}

std::string QAVTranscodeArguments::missingValueProblem(const std::string& flag) const {
    const auto at = firstOccurrence(flag);
    const bool last = !at || *at + 1 >= commandLineArguments_.size();
    return text::quoted(flag) + (last ? " has no value: it is the last word and its value must follow it"
                                      : " has no value: the word after it is empty");
}

std::vector<std::string> QAVTranscodeArguments::flagsLackingValue() const {
    std::vector<std::string> lacking;
    const auto& takesValue = valueFlags();
    for (std::size_t i = 1; i < commandLineArguments_.size(); ++i) {
        const std::string& element = commandLineArguments_[i];
        if (isValue_[i] || !takesValue.contains(element)) continue;
        const bool hasValue = i + 1 < commandLineArguments_.size() && isUsableValue(commandLineArguments_[i + 1]);
        if (!hasValue && std::find(lacking.begin(), lacking.end(), element) == lacking.end()) lacking.push_back(element);
    }
    return lacking;
}

std::vector<std::string> QAVTranscodeArguments::argumentProblems() const {
    std::vector<std::string> problems;
    const auto& takesValue = valueFlags();
    const auto& standsAlone = presenceFlags();
    std::set<std::string, std::less<>> seen;
    for (std::size_t i = 1; i < commandLineArguments_.size(); ++i) {
        if (isValue_[i]) continue;
        const std::string& element = commandLineArguments_[i];
        const bool known = takesValue.contains(element) || standsAlone.contains(element);
        if (!known) {
            problems.push_back(element.starts_with("-") ? text::quoted(element) + " is not a known flag and is ignored"
                                                        : text::quoted(element) + " follows no flag and is ignored");
            continue;
        }
        if (!seen.insert(element).second) {
            problems.push_back(text::quoted(element) + " is given more than once; the first one is used");
            continue;
        }
        if (takesValue.contains(element) && !argumentFlagValue(element)) problems.push_back(missingValueProblem(element));
    }
    (void)buildOptions(MetadataDictionary{}, &problems);
    if (const auto space = argumentFlagValue(kColorSpaceFlag); space && !colorSpace())
        problems.push_back(text::quoted(*space) + " is not a colour space of " + std::string(kColorSpaceFlag));
    if (const auto timecode = argumentFlagValue(kTimecodeCustomFlag); timecode && !customTimecode())
        problems.push_back(text::quoted(*timecode) + " is not a timecode HH:MM:SS:FF for " +
                           std::string(kTimecodeCustomFlag));
    return problems;
}

}  // namespace mediorb
