#pragma once
// One output file of an FFmpeg-only conversion: the file, made new, and the muxer writing
// into it. The codecs the streams of this output are encoded with are its defaults: those of
// its container, unless the converter chose others for this output alone.

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>

extern "C" {
#include <libavformat/avformat.h>
}

#include "outside/QuillonFFmpegToolbox/FFMOutputFile.hpp"

namespace mediorb {

class AVCExternalMediaFileOutput {
public:
    // A new file at the path for the container. Null when the file cannot be made (it exists
    // already, or its folder does not) or the muxer cannot be made; no file is left then.
    static std::shared_ptr<AVCExternalMediaFileOutput> externalMediaFileOutputForFile(const std::filesystem::path& path,
                                                                                      const AVOutputFormat* outputFormat);
    // The same with the container FFmpeg names for the file name; null when none.
    static std::shared_ptr<AVCExternalMediaFileOutput> externalMediaFileOutputForFile(const std::filesystem::path& path);
    // directory / "name.extension", or "name-2.extension", "name-3.extension", ... when a
    // file of that name exists. The container is the one the extension names when it can
    // hold the codecs, else the one FFmpeg names for the video codec (with one of its own
    // extensions when the preferred one fits none). Codec ids are FFmpeg's, 0 for none; with
    // neither there is no output. Null also for a name or extension that is empty, holds a
    // "/" or a NUL, or is "." or "..": the file stays inside the directory.
    static std::shared_ptr<AVCExternalMediaFileOutput> externalMediaFileOutputForVideoFormat(
        std::int32_t videoFormat, std::int32_t audioFormat, const std::filesystem::path& outputDirectory,
        const std::string& preferredFileName, const std::string& preferredExtension);

    // The output at directory / "name.extension" for the container, or at the first free
    // "name-N.extension" (N from 2) when a file of the name exists or appears meanwhile.
    static std::shared_ptr<AVCExternalMediaFileOutput> externalMediaFileOutputAtFreeName(
        const std::filesystem::path& outputDirectory, const std::string& fileName, const std::string& extension,
        const AVOutputFormat* outputFormat);

    ~AVCExternalMediaFileOutput();
    AVCExternalMediaFileOutput(const AVCExternalMediaFileOutput&) = delete;
    AVCExternalMediaFileOutput& operator=(const AVCExternalMediaFileOutput&) = delete;

    const std::filesystem::path& outputFile() const { return outputFile_; }
    AVIOContext* outputIOContext() const { return file_ ? file_->ioContext() : nullptr; }
    AVFormatContext* formatContext() const { return formatContext_; }

    AVCodecID defaultVideoCodec() const { return videoCodec_; }
    AVCodecID defaultAudioCodec() const { return audioCodec_; }
    void setDefaultVideoCodec(AVCodecID codec) { videoCodec_ = codec; }
    void setDefaultAudioCodec(AVCodecID codec) { audioCodec_ = codec; }

    // Closes the file and frees the muxer. False when writing the file failed; the file is
    // removed then.
    bool closeOutputContext();
    // Closes the muxer and removes the file: an output that was not finished leaves nothing.
    void discardOutput();

private:
    AVCExternalMediaFileOutput() = default;
    void freeFormatContext();

    std::filesystem::path outputFile_;
    std::unique_ptr<outside::QuillonFFmpegToolbox::FFMOutputFile> file_;
    AVFormatContext* formatContext_ = nullptr;
    AVCodecID videoCodec_ = AV_CODEC_ID_NONE;
    AVCodecID audioCodec_ = AV_CODEC_ID_NONE;
};

using AVCExternalMediaFileOutputRef = std::shared_ptr<AVCExternalMediaFileOutput>;

}  // namespace mediorb
