// Any bytes through both audio bridges: the channel files extraction over the bytes in
// memory, then the extraction through the toolbox writer over the same bytes as a file.
// Whatever the demuxers and decoders make of them, nothing may read outside a frame, and
// every file written goes into the private folder.

#include <unistd.h>

#include <cstddef>
#include <cstdlib>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <span>

extern "C" {
#include <libavutil/log.h>
}

#include "conversion/ffmpeg/AVCFFAudioToAVAudioChannelFilesBridge.hpp"
#include "conversion/ffmpeg/AVCFFAudioToAVAudioFileBridge.hpp"
#include "outside/QuillonFFmpegToolbox/FFMBase.hpp"
#include "outside/QuillonFFmpegToolbox/FFMFormatContext.hpp"
#include "outside/foundation/Log.hpp"

namespace {
std::filesystem::path folder;
}

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    av_log_set_level(AV_LOG_QUIET);
    outside::foundation::log::setLevel(outside::foundation::log::Level::error);
    std::string pattern = (std::filesystem::temp_directory_path() / "fuzz-audio-bridges-XXXXXX").string();
    if (char* made = ::mkdtemp(pattern.data())) folder = made;
    std::atexit([] {
        std::error_code ignored;
        if (!folder.empty()) std::filesystem::remove_all(folder, ignored);
    });
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (folder.empty()) return 0;
    const auto out = folder / "out";
    std::error_code ignored;
    std::filesystem::create_directories(out, ignored);
    if (auto opened = outside::QuillonFFmpegToolbox::FFMFormatContext::openMemory(std::span<const std::uint8_t>(data, size)))
        (void)mediorb::AVCFFAudioToAVAudioChannelFilesBridge::extractAudioChannels((*opened)->context(), "fuzz", out, nullptr);
    {
        std::ofstream(folder / "input.bin", std::ios::binary).write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
    }
    (void)mediorb::AVCFFAudioToAVAudioFileBridge::extractedAudioURLsFromMultiMediaFileAtURL(folder / "input.bin", out, nullptr);
    std::filesystem::remove_all(out, ignored);
    return 0;
}
