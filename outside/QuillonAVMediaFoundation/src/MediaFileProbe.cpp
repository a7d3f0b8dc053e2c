/*
 * Opens a local media file through FFmpeg with limits on how much is examined, and hands the
 * context over in a pointer that closes it.
 */
#include "MediaFileProbe.hpp"

#include <string>
#include <system_error>

namespace outside::QuillonAVMediaFoundation::detail {

FormatContextPointer openMediaFileForProbing(const std::filesystem::path& file) {
    std::error_code ec;
    if (!std::filesystem::is_regular_file(file, ec)) return nullptr;
    // "file:" keeps a name such as "http:x" or "concat:a|b" a plain local path.
    const std::string url = "file:" + std::filesystem::absolute(file, ec).string();
    if (ec) return nullptr;
    AVDictionary* options = nullptr;
    av_dict_set(&options, "probesize", "10000000", 0);
    av_dict_set(&options, "analyzeduration", "10000000", 0);
    AVFormatContext* raw = nullptr;
    // FFmpeg leaves unused options in the dictionary, so it is freed either way. A failed open
    // frees the context itself, hence ownership starts only after success.
    const int opened = avformat_open_input(&raw, url.c_str(), nullptr, &options);
    av_dict_free(&options);
    if (opened < 0) return nullptr;
    FormatContextPointer context(raw);
    if (avformat_find_stream_info(context.get(), nullptr) < 0) return nullptr;
    return context;
}

}  // namespace outside::QuillonAVMediaFoundation::detail
