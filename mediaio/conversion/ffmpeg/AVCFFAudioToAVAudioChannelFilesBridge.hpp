#pragma once
// Every channel of every audio stream of a media file as a mono 32-bit float WAV file of
// its own, "<base>-<running channel number>-<stream index>.wav". The running numbers start
// at the highest-indexed audio stream.

#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "conversion/ffmpeg/AVCFFAudioToAVAudioFileBridge.hpp"
#include "outside/foundation/Error.hpp"
#include "outside/foundation/Executor.hpp"

namespace mediorb {

// The written files, stream by stream, channel order within a stream; the error is set
// only when the source could not be opened or read to its end (no file is left then).
using AVCAudioChannelFilesCompletion =
    std::function<void(std::vector<std::filesystem::path> urls, std::optional<outside::foundation::Error> error)>;

class AVCFFAudioToAVAudioChannelFilesBridge : public AVCFFAudioToAVAudioFileBridge {
public:
    std::vector<std::shared_ptr<AVCFFAudioToAVAudioFileBridge>> outputFileBridges() const;
    void setOutputFileBridges(std::vector<std::shared_ptr<AVCFFAudioToAVAudioFileBridge>> bridges);

    // One mono float WAV bridge per channel of the stream's decoder (none when it has no
    // channels), its block chosen by the decoder's sample format; the files are not created.
    static std::vector<std::shared_ptr<AVCFFAudioToAVAudioFileBridge>> channelBridgeBridgesForAudioStream(
        AVStream* stream, AVCodecContext* decoder, const AVFormatContext* formatContext);

    // Extracts the channels of a context the caller opened and probed, naming the files
    // "audioFile-..."; runs on the queue and returns at once. The caller leaves the context
    // alone until the handler has run.
    static void asynchronuslyExtractAudioChannelsFromAVFormatContext(AVFormatContext* formatContext,
                                                                     const std::filesystem::path& directory,
                                                                     outside::foundation::Executor& dispatchQueue,
                                                                     AVCAudioChannelFilesCompletion completionHandler);
    // Opens the file itself and names the files after it.
    static void asynchronuslyExtractAudioChannelsFromMultipMediaFileAtURL(const std::filesystem::path& url,
                                                                         const std::filesystem::path& directory,
                                                                         outside::foundation::Executor& dispatchQueue,
                                                                         AVCAudioChannelFilesCompletion completionHandler);

    // Channel k of the frame goes to bridge k; every block reads the frame by its own
    // sample format and writes what its name says.
    static AVCAudioConversionBlock conversionBlockS16PacketTo32BitFloatChannelFiles();
    static AVCAudioConversionBlock conversionBlock32BitSignedIntPacketTo32BitFloatInterleavedChannelFiles();
    static AVCAudioConversionBlock conversionBlock32BitPaddedFloatPlanarPacketTo32BitUnpaddedFloatInterleavedChannelFiles();
    static AVCAudioConversionBlock conversionBlockS16PacketToS16ChannelFiles();
    static AVCAudioConversionBlock conversionBlockS16PlanarPacketToS16ChannelFiles();

    // The extraction itself, on the caller's thread.
    static std::vector<std::filesystem::path> extractAudioChannels(AVFormatContext* formatContext, const std::string& baseName,
                                                                   const std::filesystem::path& directory,
                                                                   std::optional<outside::foundation::Error>* error);

private:
    mutable std::mutex mutex_;
    std::vector<std::shared_ptr<AVCFFAudioToAVAudioFileBridge>> outputFileBridges_;
};

}  // namespace mediorb
