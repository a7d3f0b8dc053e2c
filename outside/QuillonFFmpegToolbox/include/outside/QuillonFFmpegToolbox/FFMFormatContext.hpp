#pragma once
// An opened FFmpeg demuxer with its stream information read, from a file or from bytes
// in memory (a custom AVIOContext over the span). It closes everything it opened.

#include <cstdint>
#include <filesystem>
#include <memory>
#include <span>
#include <string>

extern "C" {
#include <libavformat/avformat.h>
}

#include "outside/foundation/Error.hpp"

namespace outside::QuillonFFmpegToolbox {

inline constexpr const char* kFFMErrorDomain = "FFMErrorDomain";

// An Error carrying FFmpeg's status and its text.
foundation::Error ffmError(int averror, std::string description);

class FFMFormatContext {
public:
    // Opens the file through FFmpeg's "file" protocol only, so a path can never be taken
    // for another protocol, and reads the stream information. Without readStreamInfo only
    // the header is read: the streams are what the header says (no picture is decoded to
    // learn their pixel formats), for callers that decode a packet themselves.
    static foundation::Result<std::shared_ptr<FFMFormatContext>> openURL(const std::filesystem::path& path,
                                                                         bool readStreamInfo = true);
    // Opens the bytes as a file. The bytes must stay alive while the context lives: the
    // context keeps `owner` for that. Demuxers may not open further resources from here.
    static foundation::Result<std::shared_ptr<FFMFormatContext>> openMemory(
        std::span<const std::uint8_t> bytes, std::shared_ptr<const void> owner = {});

    ~FFMFormatContext();
    FFMFormatContext(const FFMFormatContext&) = delete;
    FFMFormatContext& operator=(const FFMFormatContext&) = delete;

    AVFormatContext* context() const { return context_; }
    // The demuxer's name list ("mov,mp4,m4a,3gp,3g2,mj2", "wav", ...).
    std::string formatName() const;
    // The file the context was opened from; empty for memory.
    const std::filesystem::path& path() const { return path_; }
    // The bytes the context reads when it was opened from memory.
    std::span<const std::uint8_t> memory() const { return memory_; }

private:
    FFMFormatContext() = default;
    struct MemoryReader;
    AVFormatContext* context_ = nullptr;
    AVIOContext* io_ = nullptr;
    std::unique_ptr<MemoryReader> reader_;
    std::shared_ptr<const void> owner_;
    std::filesystem::path path_;
    std::span<const std::uint8_t> memory_;
};

using FFMFormatContextRef = std::shared_ptr<FFMFormatContext>;

}  // namespace outside::QuillonFFmpegToolbox
