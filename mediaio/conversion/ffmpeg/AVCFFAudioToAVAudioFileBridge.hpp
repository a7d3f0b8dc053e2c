#pragma once
// Extraction of FFmpeg-decoded audio into uncompressed audio files.
//
// The class operations take every audio stream of a media file that FFmpeg can read and
// write each one, decoded, as a 32-bit signed integer WAV file named "<base>-<stream>.wav"
// through the toolbox's media writer. A bridge object instead writes one stream's decoded
// frames into one AIFF or WAV file of its own, through a conversion block; the channel
// files bridge uses it as its per-channel writer.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
}

#include "conversion/ffmpeg/AVCFFAudioToAVAudioBridge.hpp"
#include "outside/AudioToolbox/AudioFile.hpp"
#include "outside/QuillonAVMediaFoundation/AVMAudioStreamDescription.hpp"
#include "outside/QuillonAVMediaFoundation/AVMOptions.hpp"
#include "outside/QuillonFFmpegToolbox/FFMMediaEssence.hpp"
#include "outside/QuillonFFmpegToolbox/FFMMediaURLWriter.hpp"
#include "outside/QuillonFFmpegToolbox/FFMPacketRouter.hpp"
#include "outside/foundation/Error.hpp"

namespace mediorb {

class AVCFFAudioToAVAudioFileBridge;

// Converts one decoded frame and writes it into the bridges (one for a file bridge, one per
// channel for channel files).
using AVCAudioConversionBlock =
    std::function<void(const AVFrame* frame, const std::vector<AVCFFAudioToAVAudioFileBridge*>& bridges)>;

// Called once per written file with its path and the essence it was written with.
using AVCExtractedAudioCompletion =
    std::function<void(const std::filesystem::path& url, const std::shared_ptr<outside::QuillonFFmpegToolbox::FFMAudioMediaEssence>& essence)>;

// Makes the writer input of one extracted stream from its options (input and output
// essence); null when the writer cannot take them. The ordinary one is the toolbox's.
using AVCAudioWriterInputFactory =
    std::function<std::shared_ptr<outside::QuillonFFmpegToolbox::FFMMediaWriterInput>(const outside::QuillonAVMediaFoundation::AVMOptions& options)>;

inline constexpr const char* kAVCAudioExtractionErrorDomain = "AVCAudioExtractionErrorDomain";

class AVCFFAudioToAVAudioFileBridge : public AVCFFAudioToAVAudioBridge {
public:
    // The most outputs one extraction opens; packets beyond it are dropped.
    static constexpr std::size_t kMaximumExtractionOutputs = 256;
    // The most files a stream is split into by the fixed-number split.
    static constexpr std::int64_t kMaximumSplitOutputFiles = 256;

    AVCFFAudioToAVAudioFileBridge();
    ~AVCFFAudioToAVAudioFileBridge() override;

    const std::filesystem::path& outputURL() const { return outputURL_; }
    void setOutputURL(std::filesystem::path url) { outputURL_ = std::move(url); }
    std::uint64_t bytesWritten() const { return bytesWritten_; }
    void setBytesWritten(std::uint64_t bytes) { bytesWritten_ = bytes; }
    outside::QuillonAVMediaFoundation::AVMAudioStreamBasicDescription& outputASBD() { return outputASBD_; }
    const outside::QuillonAVMediaFoundation::AVMAudioStreamBasicDescription& outputASBD() const { return outputASBD_; }
    outside::AudioToolbox::AudioFileTypeID outputFileType() const { return outputFileType_; }
    void setOutputFileType(outside::AudioToolbox::AudioFileTypeID type) { outputFileType_ = type; }
    const AVCAudioConversionBlock& conversionBlock() const { return conversionBlock_; }
    void setConversionBlock(AVCAudioConversionBlock block) { conversionBlock_ = std::move(block); }
    const std::string& fileExtension() const { return fileExtension_; }
    void setFileExtension(std::string extension) { fileExtension_ = std::move(extension); }
    // The open audio file, or null before creation and after closing.
    outside::AudioToolbox::AudioFile* outputAudioFile() const { return outputAudioFile_.get(); }

    // Creates the file at outputURL with the file type and description. An existing file is
    // never replaced: on a clash the next free "<name>-N.<ext>" is taken and becomes
    // outputURL.
    outside::foundation::Status createOutputAudioFile();
    // Writes the bytes at bytesWritten and adds what was written; logs "Write Error!!!" when
    // the write fails or there is no open file.
    void writeBytesToOutput(std::span<const std::uint8_t> bytes);
    // Closes the file and removes it (an output that must not stay behind).
    void abandonOutput();

    // Set the file type, extension, format flags and conversion block for the stream's
    // decoder.
    void configureBridgeForAIFFOutputWithInputAudioStream(AVStream* stream, AVCodecContext* decoder);
    void configureBridgeForWAVOutputWithInputAudioStream(AVStream* stream, AVCodecContext* decoder);

    // False when no conversion block is set; otherwise runs it on the frame and this bridge.
    bool convertAndWriteDecodedFrameDataToOutput(const AVFrame* frame) override;
    // Closes the audio file, filling in its sizes.
    void closeOutputToNewWrites() override;

    // The frame's channel count, else the decoder's, else the leading non-empty data planes
    // of the frame (at most 8).
    static unsigned numberOfChannelsInAudioFrame(const AVFrame* frame, const AVCodecContext* decoder);

    static AVCAudioConversionBlock conversionBlockS16PlanarIMA4_To_UncompressedS16();
    static AVCAudioConversionBlock conversionBlockS16Planar_To_S16();
    static AVCAudioConversionBlock conversionBlockS16toS16();
    static AVCAudioConversionBlock conversionBlock32BitSignedIntTo32BitFloat();
    static AVCAudioConversionBlock conversionBlock32BitPaddedFloatPlanarTo32BitUnpaddedFloatInterleaved();

    // A bridge writing "<baseName>-<stream index>.<aiff|wav>" in the directory: AIFF for
    // samples of up to 2 bytes, float WAV beyond. Null when the file cannot be created or no
    // block converts the decoder's samples (the empty file is removed then).
    static std::shared_ptr<AVCFFAudioToAVAudioFileBridge> interleavedLPCMFFAudioStreamToAVFileBridgeForAVStream(
        AVStream* stream, AVCodecContext* decoder, const std::filesystem::path& directory, const std::string& baseName);

    // Every audio stream whose index (over all streams, from 0) is not in the omission list,
    // decoded into "<base>-<index>.wav" (signed 32-bit PCM) in the directory. The block is
    // called once per written file, in ascending stream order, before the call returns.
    static void extractAudioTracksFromMultiMediaFileAtURL(const std::filesystem::path& url,
                                                          const std::filesystem::path& directory,
                                                          const std::vector<std::int64_t>& audioTrackNumbersToOmit,
                                                          const AVCExtractedAudioCompletion& completionBlock);
    // The same with the writer inputs made by the factory.
    static void extractAudioTracksFromMultiMediaFileAtURL(const std::filesystem::path& url,
                                                          const std::filesystem::path& directory,
                                                          const std::vector<std::int64_t>& audioTrackNumbersToOmit,
                                                          const AVCExtractedAudioCompletion& completionBlock,
                                                          const AVCAudioWriterInputFactory& inputFactory,
                                                          std::optional<outside::foundation::Error>* extractionError);
    // The written files (empty when none). A source that does not open or read fills the
    // error, when given.
    static std::vector<std::filesystem::path> extractedAudioURLsFromMultiMediaFileAtURL(
        const std::filesystem::path& url, const std::filesystem::path& directory,
        const std::vector<std::int64_t>& audioTrackNumbersToOmit, std::optional<outside::foundation::Error>* extractionError);
    static std::vector<std::filesystem::path> extractedAudioURLsFromMultiMediaFileAtURL(
        const std::filesystem::path& url, const std::filesystem::path& directory,
        std::optional<outside::foundation::Error>* extractionError);

    // Each audio stream split by time into numberOfOutputFiles mono files
    // "<base>-<index>-<part>.wav".
    static std::vector<std::filesystem::path> demuxedAndExtractedAudioURLsFromSequentiallyMultiplexedAudioStreamsInMediaFile(
        const std::filesystem::path& url, std::int64_t numberOfOutputFiles, const std::filesystem::path& directory,
        const std::vector<std::int64_t>& audioTrackNumbersToOmit, std::optional<outside::foundation::Error>* extractionError);

    // The bridge-based extraction: audio streams counted from 1 for the omission list, each
    // written by interleavedLPCMFFAudioStreamToAVFileBridgeForAVStream. Creates the
    // directory; nullopt when it cannot or no stream gets a bridge.
    static std::optional<std::vector<std::filesystem::path>> old_extractedAudioURLsFromMultiMediaFileAtURL(
        const std::filesystem::path& url, const std::filesystem::path& directory,
        const std::vector<std::int64_t>& audioTrackNumbersToOmit, std::optional<outside::foundation::Error>* extractionError);

    // Whether fewer samples were decoded than the stream's container declares. Only linear
    // PCM is judged: its declared length is exact (coded audio may drop priming samples).
    static bool decodedSamplesFallShortOfStream(const AVStream* stream, std::int64_t decodedSamples);
    // Whether a decoding status ends the output: any failure but FFmpeg's try-again.
    static bool decodingStatusMarksOutputErrored(int status);
    // A single file-name component made from the text: "/" and NUL become "_", and "." or
    // ".." become "_" so that a name can never step out of its folder.
    static std::string fileNameComponent(const std::string& text);

private:
    std::filesystem::path outputURL_;
    std::uint64_t bytesWritten_ = 0;
    outside::QuillonAVMediaFoundation::AVMAudioStreamBasicDescription outputASBD_{};
    std::unique_ptr<outside::AudioToolbox::AudioFile> outputAudioFile_;
    outside::AudioToolbox::AudioFileTypeID outputFileType_ = outside::AudioToolbox::kAudioFileAIFFType;
    AVCAudioConversionBlock conversionBlock_;
    std::string fileExtension_;
};

}  // namespace mediorb
