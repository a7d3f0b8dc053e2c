#pragma once
// Opening a media file for a look at its streams, bounded so that a garbage or huge file
// answers quickly. Private to the library.

#include <filesystem>
#include <memory>

extern "C" {
#include <libavformat/avformat.h>
}

namespace outside::QuillonAVMediaFoundation::detail {

struct FormatContextCloser {
    void operator()(AVFormatContext* context) const {
        if (context) avformat_close_input(&context);
    }
};
using FormatContextPointer = std::unique_ptr<AVFormatContext, FormatContextCloser>;

// The opened file with its stream information, or nullptr when it is not a regular file
// or FFmpeg cannot read it. Only the file protocol is used, whatever the path looks like.
FormatContextPointer openMediaFileForProbing(const std::filesystem::path& file);

}  // namespace outside::QuillonAVMediaFoundation::detail
