#pragma once
// The combining step of a generation-2 conversion's final audio file: every audio track of
// every file becomes a track of its own, all starting at time 0 (a track longer than the end
// of the requested playback range contributes only that range), and all of them are mixed
// (summed) into one stream of linear PCM written as one track of a new file.
//
// The mix runs at the writer's sample rate and channel count (those of the first audio
// track when the writer settings name none); each track is decoded to 32-bit float and
// converted to that form, so tracks of other rates and channel counts take part too. Memory
// stays bounded: the tracks are read a block at a time, side by side.

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "conversion/options/AVCMediaConversionOptions.hpp"
#include "outside/AVFoundation/AVAsset.hpp"
#include "outside/AVFoundation/AVAssetWriter.hpp"
#include "outside/QuillonAVMediaFoundation/AVMOptions.hpp"
#include "outside/foundation/Error.hpp"
#include "outside/foundation/Executor.hpp"

namespace mediorb {

class AVCFinalAudioComposition {
public:
    struct Result {
        std::optional<std::filesystem::path> url;
        std::optional<outside::foundation::Error> error;
    };

    // Writes "<outputFileName>.<extension>" in the folder: the preferred extension, else the
    // one of the first track's own file type, else "wav". The samples are appended on
    // audioTaskQueue; the call returns when the file is finished, with its URL and the
    // writer's error (none when it was written whole). A block the writer refused goes on
    // being logged and skipped, but the step then ends with an error. A writer that cannot be
    // made or started ends the step at once with an error.
    static Result combineAudioFileURLs(const std::vector<std::filesystem::path>& audioFileURLs,
                                       const std::filesystem::path& outputDirectory, const std::string& outputFileName,
                                       const std::optional<std::string>& preferredOutputExtension,
                                       const AVCMediaConversionOptionsPtr& options, outside::foundation::Executor& audioTaskQueue);

    // The file type and writer settings of an audio track's own format (its first format
    // description), handed to the handler at once; none and none without a description.
    static void formatTypeAndSettingsForTrack(
        const outside::AVFoundation::AVAssetTrackRef& track,
        const std::function<void(std::optional<outside::AVFoundation::AVFileType>,
                                 std::optional<outside::QuillonAVMediaFoundation::AVMOptions>)>& completionHandler);

    // The ffmpeg tool of the host program, an absolute path its settings name; none (the
    // default) leaves the extraction by the tool out.
    static std::optional<std::filesystem::path> ffmpegToolPath();
    static void setFFmpegToolPath(std::optional<std::filesystem::path> path);

    // The source's first audio stream extracted by the tool into extractionPath as WAVE:
    // copied when it is PCM, else decoded to 32-bit signed integers. Only a file or a link at
    // extractionPath is replaced. The file when the tool ended well and wrote a file that is
    // not empty; none otherwise (then nothing of the tool's is left there).
    static std::optional<std::filesystem::path> extractAudioWithFFmpegTool(const std::filesystem::path& tool,
                                                                           const std::filesystem::path& source,
                                                                           const std::filesystem::path& extractionPath);
};

}  // namespace mediorb
