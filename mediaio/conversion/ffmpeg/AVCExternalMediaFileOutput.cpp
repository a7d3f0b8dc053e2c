/*
 * Makes a new output file together with the FFmpeg muxer that writes into it, and ends the pair by
 * keeping or removing the file. Callers give a container, a file name or codec ids; the codec
 * route picks a container, then tries numbered names until a file can be made. Every route ends in
 * the same factory, which creates the file first and then ties the muxer to its I/O context. From
 * then on file and muxer are released together, the muxer first. Closing or discarding drops the
 * file handle, so whichever comes first decides what happens to the file.
 */
#include "conversion/ffmpeg/AVCExternalMediaFileOutput.hpp"

#include <cerrno>

extern "C" {
#include <libavcodec/avcodec.h>
}

#include "outside/QuillonFFmpegToolbox/FFMBase.hpp"
#include "outside/foundation/Log.hpp"

namespace mediorb {

namespace log = outside::foundation::log;
using outside::QuillonFFmpegToolbox::FFMBase;
using outside::QuillonFFmpegToolbox::FFMOutputFile;

namespace {

// A name part that keeps the file directly inside its folder.
bool isPlainNamePart(const std::string& part) {
    return !part.empty() && part != "." && part != ".." && part.find('/') == std::string::npos &&
           part.find('\0') == std::string::npos;
}

std::filesystem::path candidatePath(const std::filesystem::path& directory, const std::string& name,
                                    const std::string& extension, int n) {
    // For "clip" and "wav", n = 1 gives "clip.wav" and n = 2 gives "clip-2.wav"; no name ever ends
    // in "-1".
    if (n < 2) return directory / (name + "." + extension);
    return directory / (name + "-" + std::to_string(n) + "." + extension);
}

// Whether the container may hold the codec: FFmpeg says yes, or cannot tell.
bool containerTakes(const AVOutputFormat* format, AVCodecID codec) {
    // The query answers 1 for yes, 0 for no and a negative error when the muxer has no data on the
    // codec, so only a definite 0 refuses.
    return codec == AV_CODEC_ID_NONE || avformat_query_codec(format, codec, FF_COMPLIANCE_NORMAL) != 0;
}

constexpr int kMaximumNameTries = 100000;

}  // namespace

std::shared_ptr<AVCExternalMediaFileOutput> AVCExternalMediaFileOutput::externalMediaFileOutputForFile(
    const std::filesystem::path& path, const AVOutputFormat* outputFormat) {
    FFMBase::registerCodecs();
    // Muxers flagged this way do no I/O through a file context, so they are turned away before a
    // file is created.
    if (!outputFormat || (outputFormat->flags & AVFMT_NOFILE)) return nullptr;
    auto created = FFMOutputFile::createNewFile(path);
    if (!created) return nullptr;
    std::shared_ptr<AVCExternalMediaFileOutput> output(new AVCExternalMediaFileOutput());
    // The object takes the file before the muxer is allocated, so that discardOutput() can remove
    // it if the allocation fails.
    output->file_ = std::move(created.value());
    output->outputFile_ = path;
    // A muxer without its private state would fail on the first write; no context is better.
    if (avformat_alloc_output_context2(&output->formatContext_, outputFormat, nullptr, nullptr) < 0 ||
        !output->formatContext_) {
        log::error("alloc error");
        output->discardOutput();
        return nullptr;
    }
    output->formatContext_->pb = output->file_->ioContext();
    // Tells FFmpeg that the I/O context is supplied by the caller and is not the library's to
    // close.
    output->formatContext_->flags |= AVFMT_FLAG_CUSTOM_IO;
    output->videoCodec_ = outputFormat->video_codec;
    output->audioCodec_ = outputFormat->audio_codec;
    return output;
}

std::shared_ptr<AVCExternalMediaFileOutput> AVCExternalMediaFileOutput::externalMediaFileOutputForFile(
    const std::filesystem::path& path) {
    const std::string name = path.filename().string();
    const AVOutputFormat* format = av_guess_format(nullptr, name.c_str(), nullptr);
    return format ? externalMediaFileOutputForFile(path, format) : nullptr;
}

std::shared_ptr<AVCExternalMediaFileOutput> AVCExternalMediaFileOutput::externalMediaFileOutputForVideoFormat(
    std::int32_t videoFormat, std::int32_t audioFormat, const std::filesystem::path& outputDirectory,
    const std::string& preferredFileName, const std::string& preferredExtension) {
    FFMBase::registerCodecs();
    if (!isPlainNamePart(preferredFileName) || !isPlainNamePart(preferredExtension) || outputDirectory.empty())
        return nullptr;
    const auto videoCodec = static_cast<AVCodecID>(videoFormat);
    const auto audioCodec = static_cast<AVCodecID>(audioFormat);
    if (videoCodec == AV_CODEC_ID_NONE && audioCodec == AV_CODEC_ID_NONE) return nullptr;

    std::string extension = preferredExtension;
    const std::string firstName = candidatePath(outputDirectory, preferredFileName, extension, 1).filename().string();
    // The container the caller named by its extension comes first, when it can hold the codecs;
    // a muxer that only shares the codec's name (a raw stream) would not match the name.
    const AVOutputFormat* format = av_guess_format(nullptr, firstName.c_str(), nullptr);
    // For example, an extension naming an audio-only container is dropped here when a video codec
    // it cannot hold was asked for.
    if (format && (!containerTakes(format, videoCodec) || !containerTakes(format, audioCodec))) format = nullptr;
    if (!format) {
        const char* codecName = avcodec_get_name(videoCodec);
        format = av_guess_format(codecName, firstName.c_str(), nullptr);
        if (!format && videoCodec != AV_CODEC_ID_NONE) {
            format = av_guess_format(codecName, nullptr, nullptr);
            const auto extensions = FFMBase::validExtensionsForOutputFormat(format);
            if (!extensions.empty() && isPlainNamePart(extensions.front())) extension = extensions.front();
        }
    }
    if (!format) return nullptr;

    auto output = externalMediaFileOutputAtFreeName(outputDirectory, preferredFileName, extension, format);
    if (!output) return nullptr;
    if (videoCodec != AV_CODEC_ID_NONE) output->videoCodec_ = videoCodec;
    // Unlike the video codec, this is replaced even by 0: a request without audio clears the
    // container's default audio codec.
    output->audioCodec_ = audioCodec;
    return output;
}

std::shared_ptr<AVCExternalMediaFileOutput> AVCExternalMediaFileOutput::externalMediaFileOutputAtFreeName(
    const std::filesystem::path& outputDirectory, const std::string& fileName, const std::string& extension,
    const AVOutputFormat* outputFormat) {
    if (!isPlainNamePart(fileName) || !isPlainNamePart(extension) || outputDirectory.empty()) return nullptr;
    // A file that appears between the look and the making moves the output on to the next
    // name instead of being replaced.
    for (int n = 1; n < kMaximumNameTries; ++n) {
        const std::filesystem::path path = candidatePath(outputDirectory, fileName, extension, n);
        std::error_code ignored;
        // The link itself is examined, so a dangling symbolic link also counts as a taken name.
        if (std::filesystem::symlink_status(path, ignored).type() != std::filesystem::file_type::not_found) continue;
        if (auto output = externalMediaFileOutputForFile(path, outputFormat)) return output;
        // Still no file at the path means the failure was not a name clash, and another number
        // would not help; otherwise the next number is tried.
        if (std::filesystem::symlink_status(path, ignored).type() == std::filesystem::file_type::not_found) return nullptr;
    }
    return nullptr;
}

// Destruction closes and does not discard, so an unfinished output has to be discarded explicitly
// before the last reference goes.
AVCExternalMediaFileOutput::~AVCExternalMediaFileOutput() { closeOutputContext(); }

void AVCExternalMediaFileOutput::freeFormatContext() {
    if (!formatContext_) return;
    // The I/O context comes from file_, so it is detached before the muxer is freed.
    formatContext_->pb = nullptr;
    avformat_free_context(formatContext_);
    formatContext_ = nullptr;
}

// Writes no trailer; the muxer's data must be complete before this call. A repeated call, or one
// after discardOutput(), finds no file and answers true.
bool AVCExternalMediaFileOutput::closeOutputContext() {
    freeFormatContext();
    if (!file_) return true;
    const bool written = file_->close();
    if (!written) file_->discard();
    file_.reset();
    return written;
}

void AVCExternalMediaFileOutput::discardOutput() {
    freeFormatContext();
    // After a close there is no handle left, so a late discard leaves the finished file in place.
    if (!file_) return;
    file_->discard();
    file_.reset();
}

}  // namespace mediorb
