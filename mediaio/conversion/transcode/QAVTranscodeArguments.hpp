#pragma once
// The command line of a transcode: the source files, the output file, the progress file,
// the connection name of the application that wants progress messages, the task
// identifier, and the conversion options the flags ask for.
//
// How a flag is read. The vector is walked once when the object is made. The element
// that follows a flag taking a value is that flag's value, whatever it reads (a file
// may be named "-take.mov"), and never counts as a flag; every other element after the
// program path is a flag occurrence.
// - A flag is present when one of its occurrences is an element equal to its text
//   (exact, case-sensitive). A path that merely contains "-audio_none" or "dimensions"
//   changes nothing, and neither does the joint of two neighbouring arguments.
// - A flag's value is the element after its first occurrence. There is none when the
//   flag is the last element or the next element is empty; flagsLackingValue() names
//   such flags, so that the caller can refuse the command line.
//
// Arguments are only text: nothing here opens, runs, removes or overwrites anything.
// A path is handed on as it was given (the colour lookup file is made absolute against
// the working folder, as a file URL of the path would be).
//
// Unknown flags and stray elements are ignored; argumentProblems() lists them, together
// with flags that lack their value, numbers that cannot be used and unknown words, so
// that a caller can tell its user what was not taken.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "conversion/options/AVCMediaConversionOptions.hpp"
#include "formats/base/MetadataValue.hpp"

namespace mediorb {

// The output timecode a command line asks for. The conversion options built here carry
// none of it; the caller decides what each request does.
enum class QAVTranscodeTimecodeRequest { notGiven, none, matchSource, creationDate, custom };

class QAVTranscodeArguments {
public:
    // (path of a source file, group number, stop flag)
    using SourceFileGroupBlock = std::function<void(const std::string& path, std::int64_t group, bool& stop)>;

    // The flags, as written on the command line.
    static constexpr std::string_view kInputFlag = "-input";
    static constexpr std::string_view kGroupedInputFlagFormat = "-input_%ld_%ld";
    static constexpr std::string_view kOutputFileFlag = "-output_file";
    static constexpr std::string_view kProgressFileFlag = "-progress_file";
    static constexpr std::string_view kStatusSignatureFlag = "-status_signature";
    static constexpr std::string_view kTranscodeIdFlag = "-transcode_id";
    static constexpr std::string_view kOverwriteExistingFlag = "-overwrite_existing";
    static constexpr std::string_view kFileFormatFlag = "-file_format";
    static constexpr std::string_view kVideoNoneFlag = "-video_none";
    static constexpr std::string_view kVideoFormatFlag = "-video_format";
    static constexpr std::string_view kVideoFrameRateFlag = "-video_frame_rate";
    static constexpr std::string_view kDimensionsFlag = "-dimensions";
    static constexpr std::string_view kAspectScalingFlag = "-aspect_scaling";
    static constexpr std::string_view kCropAnchorFlag = "-crop_anchor";
    static constexpr std::string_view kVideoBitRateFlag = "-video_bit_rate";
    static constexpr std::string_view kVideoBitDepthFlag = "-video_bit_depth";
    static constexpr std::string_view kKeyFramesFlag = "-key_frames";
    static constexpr std::string_view kClutFileFlag = "-clut_file";
    static constexpr std::string_view kPrepareForWebFlag = "-prepare_for_web";
    static constexpr std::string_view kGpuEncodingFlag = "-gpu_encoding";
    static constexpr std::string_view kGpuDecodingFlag = "-gpu_decoding";
    static constexpr std::string_view kColorSpaceFlag = "-color_space";
    static constexpr std::string_view kAudioNoneFlag = "-audio_none";
    static constexpr std::string_view kAudioFormatFlag = "-audio_format";
    static constexpr std::string_view kAudioBitsPerChannelFlag = "-audio_bits_per_channel";
    static constexpr std::string_view kAudioSampleRateFlag = "-audio_sample_rate";
    static constexpr std::string_view kAudioChannelLayoutFlag = "-audio_channel_layout";
    static constexpr std::string_view kAudioBitRateFlag = "-audio_bit_rate";
    static constexpr std::string_view kRedRocketDeviceFlag = "-red_rocket_device";
    // Written without a minus sign; "-tc_none" is taken as well.
    static constexpr std::string_view kTimecodeNoneFlag = "tc_none";
    static constexpr std::string_view kTimecodeMatchSourceFlag = "-tc_match_source";
    static constexpr std::string_view kTimecodeCreationDateFlag = "-tc_creation_date";
    static constexpr std::string_view kTimecodeCustomFlag = "-tc_custom";

    // Defaults of the audio numbers.
    static constexpr std::uint64_t kDefaultAudioSampleRate = 44100;
    static constexpr std::uint64_t kDefaultAudioBitRate = 96000;
    static constexpr std::uint32_t kDefaultAudioBitsPerChannel = 32;
    static constexpr std::uint32_t kDefaultAudioChannels = 1;
    // The H.264 encoder takes no more than this many bits a second.
    static constexpr std::uint64_t kMaximumH264OutputBitRate = 240000000;

    // No arguments at all.
    QAVTranscodeArguments() : QAVTranscodeArguments(std::vector<std::string>{}) {}

    // The running process's own argument vector (/proc/self/cmdline); empty when it
    // cannot be read.
    static QAVTranscodeArguments transcodeArguments();
    // The vector as a program's main receives it.
    static QAVTranscodeArguments transcodeArguments(int argc, const char* const argv[]);
    // The vector unchanged, program path first.
    static QAVTranscodeArguments transcodeArguments(std::vector<std::string> arguments);

    const std::vector<std::string>& commandLineArguments() const { return commandLineArguments_; }
    // Every element appended in order with no separator.
    const std::string& combinedArguments() const { return combinedArguments_; }

    bool argumentFlagFound(std::string_view flag) const;
    std::optional<std::string> argumentFlagValue(std::string_view flag) const;

    bool includeVideo() const { return !argumentFlagFound(kVideoNoneFlag); }
    bool includeAudio() const { return !argumentFlagFound(kAudioNoneFlag); }
    bool includeTimecode() const;
    // The source's frame size is needed: without explicit dimensions, or for "match".
    // Never with video left out.
    bool sourceFileAnalysisIsRequired() const;

    // Calls the block at most once: with the value of "-input" as group 1, else with the
    // value of -input_1_1 as group 1, else not at all.
    void enumerateSourceFileGroups(const SourceFileGroupBlock& block) const;
    // Always empty; callers use enumerateSourceFileGroups.
    std::vector<std::vector<std::string>> sourceFileGroups() const { return {}; }

    std::optional<std::string> outputFile() const { return argumentFlagValue(kOutputFileFlag); }
    // The file the fraction done is written to.
    std::optional<std::string> progressFile() const { return argumentFlagValue(kProgressFileFlag); }
    // Connection name of the application that wants progress messages.
    std::optional<std::string> signatureOfAppRequestingTranscodeUpdates() const {
        return argumentFlagValue(kStatusSignatureFlag);
    }
    std::optional<std::string> uniqueIdentifierOfTranscodeTask() const { return argumentFlagValue(kTranscodeIdFlag); }

    // --- Recognised flags whose effect the caller decides ---
    // The first of none, match source, creation date and custom that is present.
    QAVTranscodeTimecodeRequest timecodeRequest() const;
    // The value of "-tc_custom" when it is a timecode "HH:MM:SS:FF" (";" before the
    // frames for drop frame); none otherwise.
    std::optional<std::string> customTimecode() const;
    // "rec_2020", "rec_709", "sRGB", "smpte_c" or "ebu_3213" as the word names it in any
    // case; none without the flag or for another word.
    std::optional<std::string> colorSpace() const;
    bool gpuDecoding() const { return argumentFlagFound(kGpuDecodingFlag); }

    // The options with no source metadata.
    AVCMediaConversionOptionsPtr mediaConversionArguments() const;
    // The options the flags ask for; the only metadata entry read is
    // kHDFMediaMetadataDimensions (a size). Null without an output file, with video
    // included and no video format or one that is not a known word (or H.265 where it
    // cannot be encoded), or with an audio format that is not a known word.
    AVCMediaConversionOptionsPtr mediaConversionArgumentsWithKnownSourceMetadata(
        const MetadataDictionary& metadata) const;

    // One sentence for each argument that was not taken as given: an unknown flag or
    // stray element, a flag given twice, a flag without its value, an unknown word, a
    // number that cannot be used (its default is kept), a missing output file or video
    // format. Empty for a clean command line.
    std::vector<std::string> argumentProblems() const;
    // The flags that take a value and are given without one (the last word, or followed by
    // an empty word), each once, in the order they occur.
    std::vector<std::string> flagsLackingValue() const;
    // One sentence saying that the flag has no value and why.
    std::string missingValueProblem(const std::string& flag) const;

private:
    explicit QAVTranscodeArguments(std::vector<std::string> arguments);

    // Index of the first occurrence of the flag, if any.
    std::optional<std::size_t> firstOccurrence(std::string_view flag) const;
    // The options; with a problem list, every argument not taken as given is noted there
    // instead of in the log.
    AVCMediaConversionOptionsPtr buildOptions(const MetadataDictionary& metadata,
                                              std::vector<std::string>* problems) const;

    std::vector<std::string> commandLineArguments_;
    std::string combinedArguments_;
    // isValue_[i]: element i was taken as the value of the flag before it.
    std::vector<bool> isValue_;
};

}  // namespace mediorb
