// The writer operations of the older per-file engine: the writer a per-file task's options
// call for, and the writer inputs for a reader output. Nothing in the daemon's own runs
// calls them; they stay for callers that build a conversion by hand.

#include <filesystem>

#include "framewell/AppDelegate.hpp"
#include "conversion/options/AVCAudioConversionOptions.hpp"
#include "conversion/options/AVCMediaConversionOptions.hpp"
#include "conversion/options/AVCVideoConversionOptions.hpp"
#include "outside/AVFoundation/AVMFoundationAssetMediaURLWriter.hpp"
#include "outside/Crossconst/OptionKeys.hpp"
#include "outside/QuillonFFmpegToolbox/FFMBase.hpp"
#include "outside/QuillonFFmpegToolbox/FFMMediaEssence.hpp"
#include "outside/QuillonFFmpegToolbox/FFMMediaURLWriter.hpp"
#include "outside/foundation/Log.hpp"

namespace framewell {

namespace fs = std::filesystem;
namespace avm = outside::QuillonAVMediaFoundation;
namespace ffm = outside::QuillonFFmpegToolbox;
namespace keys = outside::Crossconst;

// The video essence picks the writer: an FFmpeg one gives an FFmpeg writer, one of another class
// gives the AVFoundation writer, and the audio essence decides only when there is no video
// essence. With neither, the AVFoundation writer is returned. A null task, or options that cannot
// be decoded, give nullptr.
AppDelegate::MediaWriterPtr AppDelegate::mediaWriterForTask(const ReportFileTaskPtr& task) {
    if (!task) return nullptr;
    auto read = mediorb::AVCMediaConversionOptions::initWithCoder(task->conversionOptions());
    if (!read || !*read) {
        outside::foundation::log::error("Framewell: the options of task {} cannot be read", task->taskId().value_or(""));
        return nullptr;
    }
    const auto& options = **read;
    const auto videoEssence = options.videoConversionOptions() ? options.videoConversionOptions()->outputEssence() : nullptr;
    const auto audioEssence = options.audioConversionOptions() ? options.audioConversionOptions()->outputEssence() : nullptr;
    // A dynamic_cast of a null pointer gives null, so a missing essence and one of another class
    // look alike here; the branch below tells them apart by testing videoEssence itself.
    const auto* ffmpegVideo = dynamic_cast<const ffm::FFMVideoMediaEssence*>(videoEssence.get());
    const auto* ffmpegAudio = dynamic_cast<const ffm::FFMAudioMediaEssence*>(audioEssence.get());
    // Just the stem of this path is used, and the folder becomes the temporary one: /out/clip.mov
    // gives the name clip. A task without a path gives Untitled.
    const fs::path converted = task->convertedFilePath().value_or("Untitled");
    const fs::path folder = applicationTempFolder().value_or(defaultTempFolderPath());
    const std::string name = converted.stem().string();
    if (ffmpegVideo || (!videoEssence && ffmpegAudio)) {
        avm::AVMOptions writerOptions;
        if (ffmpegVideo) {
            // extension() includes the dot, so substr(1) turns .mov into mov. The check before it
            // matters, because substr(1) throws on an empty string.
            if (converted.has_extension()) writerOptions.set(keys::kAVMPreferredExtensionKey, converted.extension().string().substr(1));
            // Going through 32 unsigned bits keeps an id with its top bit set positive when it is
            // widened to 64.
            writerOptions.set(keys::kAVMVideoFormatKey, static_cast<std::int64_t>(static_cast<std::uint32_t>(ffmpegVideo->codecId())));
        }
        if (ffmpegAudio) writerOptions.set(keys::kAVMAudioFormatKey, static_cast<std::int64_t>(ffmpegAudio->codecId()));
        return ffm::FFMMediaURLWriter::mediaWriterWithURL(
            ffm::FFMMediaURLWriter::mediaURLToBeWrittenAtDirectory(folder, name, writerOptions), writerOptions);
    }
    return outside::AVFoundation::AVMFoundationAssetMediaURLWriter::mediaWriterWithURL(
        avm::AVMFoundationMediaURLWriter::mediaURLToBeWrittenAtDirectory(folder, name, {}), {});
}

// The list is empty when the reader output or the writer is missing, or when FFmpeg audio fails
// its check.
std::vector<AppDelegate::WriterInputPtr> AppDelegate::writerInputForReaderOutput(const PumpReaderOutputPtr& readerOutput,
                                                                                 const MediaWriterPtr& writer,
                                                                                 const std::shared_ptr<avm::AVMMediaEssence>& essence) {
    if (!readerOutput || !writer) return {};
    const auto readEssence = readerOutput->options().objectValue<avm::AVMMediaEssence>(keys::kAVMOutputEssenceKey);
    const auto& written = essence;
    // The essence is completed in place, so the caller's object changes, and `written` refers to
    // that same object. A null essence fails the cast and skips this step.
    if (auto* ffmpegAudio = dynamic_cast<ffm::FFMAudioMediaEssence*>(essence.get())) {
        // FFmpeg's audio is completed from what the reader delivers, then checked.
        if (readEssence) ffmpegAudio->updateUninitializedAttributesToMatchEssence(*readEssence);
        if (!ffm::FFMBase::ensureAudioMediaEssenceIsValid(*ffmpegAudio)) return {};
    }
    avm::AVMOptions inputOptions;
    if (readEssence) inputOptions.set(keys::kAVMInputEssenceKey, readEssence);
    // Each writer family reads the essence of its own class.
    if (auto video = std::dynamic_pointer_cast<ffm::FFMVideoMediaEssence>(written)) {
        // The three branches store the same object under the same key; what differs is the static
        // type of the pointer given to set(). With a null essence the key stays unset.
        inputOptions.set(keys::kAVMOutputEssenceKey, video);
    } else if (auto audio = std::dynamic_pointer_cast<ffm::FFMAudioMediaEssence>(written)) {
        inputOptions.set(keys::kAVMOutputEssenceKey, audio);
    } else if (written) {
        inputOptions.set(keys::kAVMOutputEssenceKey, written);
    }
    return writer->unattachedWriterInputsForMediaType(readerOutput->mediaType(), inputOptions);
}

}  // namespace framewell
