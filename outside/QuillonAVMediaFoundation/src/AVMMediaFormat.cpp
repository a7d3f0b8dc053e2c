/*
 * Tells whether a file's video can be decoded, by probing the file, taking its best video stream
 * and asking libavcodec for a decoder.
 */
#include "outside/QuillonAVMediaFoundation/AVMMediaFormat.hpp"

extern "C" {
#include <libavcodec/avcodec.h>
}

#include "MediaFileProbe.hpp"

namespace outside::QuillonAVMediaFoundation {

bool AVMMediaFormat::videoSamplesCanBeReadFromMediaFileAtURL(const std::filesystem::path& file) {
    const detail::FormatContextPointer context = detail::openMediaFileForProbing(file);
    if (!context) return false;
    const int index = av_find_best_stream(context.get(), AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
    if (index < 0) return false;
    const AVStream* stream = context->streams[index];
    // Cover art also shows up as a video stream, so it is ruled out here.
    if (stream->disposition & AV_DISPOSITION_ATTACHED_PIC) return false;
    return avcodec_find_decoder(stream->codecpar->codec_id) != nullptr;
}

}  // namespace outside::QuillonAVMediaFoundation
