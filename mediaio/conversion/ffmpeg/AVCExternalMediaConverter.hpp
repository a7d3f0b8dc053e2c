#pragma once
// Converts the streams of one media file with FFmpeg alone: one conversion group per
// converted stream, one or more output files, every packet read, decoded and handed to the
// group of its stream, then the decoders drained, the groups flushed and the files finished.
//
// The system uses it to extract every audio stream of a file into a WAV file of linear PCM;
// a second entry converts a file into one file of a chosen video and audio codec.
//
// Every entry runs on the caller's thread from start to end; a dispatch queue given is not
// used. An output that is not finished (the conversion failed, was cancelled, or the source
// ended early) is removed: a file that exists afterwards is complete.

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <vector>

extern "C" {
#include <libavformat/avformat.h>
}

#include "conversion/ffmpeg/AVCExternalAudioMediaConversionGroup.hpp"
#include "conversion/ffmpeg/AVCExternalMediaFileOutput.hpp"
#include "conversion/ffmpeg/AVCExternalVideoMediaConversionGroup.hpp"
#include "outside/QuillonAVMediaFoundation/AVMOptions.hpp"
#include "outside/QuillonFFmpegToolbox/FFMFormatContext.hpp"
#include "outside/foundation/Error.hpp"
#include "outside/foundation/SerialQueue.hpp"

namespace mediorb {

// Keys of the single-output conversion's options.
inline constexpr const char* kAVCExternalConversionVideoCodecKey = "videoCodec";
inline constexpr const char* kAVCExternalConversionAudioCodecKey = "audioCodec";
inline constexpr const char* kAVCExternalConversionOutputDirectoryKey = "outputDirectory";
inline constexpr const char* kAVCExternalConversionPreferredNameKey = "preferredName";
inline constexpr const char* kAVCExternalConversionPreferredExtensionKey = "preferredExtension";

// What a caller may watch and stop: polled once for every packet read.
struct AVCExternalConversionControl {
    // True stops the conversion; its outputs are removed.
    std::function<bool()> shouldCancel;
    // The share of the source read so far, from 0 to 1, never falling.
    std::function<void(double fraction)> progress;
};

class AVCExternalMediaConverter {
public:
    // Input stream index -> the output of that stream.
    using OutputRegistry = std::map<int, AVCExternalMediaFileOutputRef>;
    // The files written, and an error (never given: an empty list says nothing was written).
    using CompletionHandler = std::function<void(const std::vector<std::filesystem::path>& files,
                                                 const std::optional<outside::foundation::Error>& error)>;
    using DispatchQueue = std::shared_ptr<outside::foundation::SerialQueue>;

    // How the last conversion's reading ended.
    enum class ReadingEnd { NotRun, Completed, Canceled, SourceDamaged };

    // The opened file with its stream information read (FFmpeg's "file" protocol only);
    // null when it does not open.
    static std::shared_ptr<AVCExternalMediaConverter> externalMediaConverterForMediaFile(const std::filesystem::path& path);

    // Opens a decoder and makes a group for every stream of the kinds (in index order); stops
    // at the first stream whose decoder cannot be found or opened and answers false.
    bool createDecodersForStreamsOfMediaTypes(const std::vector<AVMediaType>& mediaTypes);
    // The video groups, then the audio groups.
    std::vector<AVCExternalMediaConversionGroupRef> allConversionGroups() const;

    // One output for every group, from the keys above; null (and no file left) when the
    // output cannot be made or a group gets no working stream, resampler or queue.
    AVCExternalMediaFileOutputRef mediaOutputMechanismsForConversionWithOptions(
        const outside::QuillonAVMediaFoundation::AVMOptions& options);
    // Converts every stream into the one output; true when the file was finished.
    bool convertWithMediaOutput(const AVCExternalMediaFileOutputRef& output);
    // Converts every registered stream into its own output; true when every output was
    // finished. An output that failed is removed and dropped from the registry.
    bool convertWithMediaOutputRegistry(OutputRegistry* registry);

    // Extracts every audio stream of the file into directory/"AudioFile-<stream>-<seconds since
    // 2001>.wav", linear PCM of the stream's own sample size, and calls the handler (when given)
    // before returning with the files written. The PCM options are accepted and not used.
    static void asynchronuslyExtractAndConvertToLPCMAudioChannelsInMediaFile(
        const std::filesystem::path& sourceFile, const std::filesystem::path& outputDirectory,
        const outside::QuillonAVMediaFoundation::AVMOptions* pcmOptions, const DispatchQueue& dispatchQueue,
        const CompletionHandler& completionHandler, const AVCExternalConversionControl& control = {});
    // Converts the file into one output file (the keys above); true when it was written. The
    // handler (when given) receives the file, or nothing when the conversion failed.
    static bool asynchronuslyConvertMediaFile(const std::filesystem::path& sourceFile,
                                              const outside::QuillonAVMediaFoundation::AVMOptions& conversionOptions,
                                              const DispatchQueue& dispatchQueue, const CompletionHandler& completionHandler,
                                              const AVCExternalConversionControl& control = {});

    // Only part of a conversion: makes the output streams and resamplers for the path, writes
    // nothing (no file is left) and answers false.
    bool asynchronuslyConvertToOutputFile(const std::filesystem::path& outputFile, const DispatchQueue& dispatchQueue);
    // Only part of an extraction: opens the file and its audio decoders, writes nothing and
    // does not call the handler.
    static void asynchronuslyExtractAudioChannelsFromMediaFile(const std::filesystem::path& sourceFile,
                                                               const std::filesystem::path& outputDirectory,
                                                               std::int64_t outputFormat,
                                                               const outside::QuillonAVMediaFoundation::AVMOptions* formatOptions,
                                                               const DispatchQueue& dispatchQueue,
                                                               const CompletionHandler& completionHandler);
    static void asynchronuslyExtractAudioChannelsFromMediaFile(const std::filesystem::path& sourceFile,
                                                               const std::filesystem::path& outputDirectory,
                                                               const DispatchQueue& dispatchQueue,
                                                               const CompletionHandler& completionHandler);

    // The PCM codec for a sample size in bits: 8 U8, 16 S16LE, 24 S24LE, 32 F32LE, 64 F64LE,
    // anything else S16LE.
    static AVCodecID pcmCodecForBitsPerSample(int bits);

    const std::filesystem::path& inputFile() const { return inputFile_; }
    AVFormatContext* inputContext() const { return input_ ? input_->context() : nullptr; }
    const std::vector<std::shared_ptr<AVCExternalAudioMediaConversionGroup>>& audioConversionGroups() const {
        return audioConversionGroups_;
    }
    const std::vector<std::shared_ptr<AVCExternalVideoMediaConversionGroup>>& videoConversionGroups() const {
        return videoConversionGroups_;
    }
    const AVCExternalMediaFileOutputRef& output() const { return output_; }
    void setConversionControl(AVCExternalConversionControl control) { control_ = std::move(control); }
    ReadingEnd lastReadingEnd() const { return lastReadingEnd_; }

private:
    AVCExternalMediaConverter() = default;
    // Reads every packet and hands it to the group of its stream when that stream has an
    // output context; then drains the decoders and flushes the groups.
    ReadingEnd readAndConvert(const std::vector<AVFormatContext*>& outputContextByStream);
    AVCExternalMediaConversionGroup* groupOfStream(int streamIndex) const;
    void reportProgress(const AVPacket& packet);

    std::filesystem::path inputFile_;
    outside::QuillonFFmpegToolbox::FFMFormatContextRef input_;
    std::vector<std::shared_ptr<AVCExternalAudioMediaConversionGroup>> audioConversionGroups_;
    std::vector<std::shared_ptr<AVCExternalVideoMediaConversionGroup>> videoConversionGroups_;
    AVCExternalMediaFileOutputRef output_;
    AVCExternalConversionControl control_;
    ReadingEnd lastReadingEnd_ = ReadingEnd::NotRun;
    double lastFraction_ = 0.0;
};

}  // namespace mediorb
