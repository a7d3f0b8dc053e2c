/*
 * Sets up the writing side of a conversion: a writer on a temporary file, the converters that feed
 * it track by track, and the final move to the requested place. The factory prepares the paths and
 * the writer; the converters are then made from the media converter's input, whose concrete type
 * decides between the pipeline path and the AVFoundation path. Writing has to be opened before
 * samples are appended, and finalizing closes the writer and replaces the older output. The writer
 * and the temporary path are guarded by one mutex, and the final path is reached just when the
 * writer completed without an error.
 */
#include "conversion/assets/AVCInternalAVMediaAssetConversionOutput.hpp"

#include <atomic>
#include <cerrno>
#include <fcntl.h>
#include <string>
#include <system_error>
#include <unistd.h>

#include "conversion/assets/AVCInternalAVMediaAssetConverterInput.hpp"
#include "conversion/assets/AVCInternalNonAVMediaAssetConverterInput.hpp"
#include "conversion/assets/AVCMediaAssetConverter2.hpp"
#include "conversion/converters/AVCNativeAVMediaTrackConverter.hpp"
#include "conversion/converters/AVCNonNativeVideoTrackConverter.hpp"
#include "conversion/converters/AVCTimecodeMediaTrackConverter.hpp"
#include "conversion/options/AVCAudioConversionOptions.hpp"
#include "outside/AVFoundation/AVAudioSettings.hpp"
#include "outside/AVFoundation/AVVideoSettings.hpp"
#include "outside/QuillonAVMediaFoundation/AVMMediaTypes.hpp"
#include "outside/QuillonAVMediaFoundation/AVMPixelFormat.hpp"
#include "outside/foundation/FileSystem.hpp"
#include "outside/foundation/Log.hpp"

namespace mediorb {

namespace av = outside::AVFoundation;
namespace avm = outside::QuillonAVMediaFoundation;
using outside::foundation::Error;
using outside::foundation::Status;

namespace {

constexpr std::uint64_t kNotSet = AVCVideoConversionOptions::kNotSet;

// Types 0 and 6 stretch the picture to the output size, 3 fills it and crops the excess. Other
// values, and options without a video part, keep the whole picture at its own aspect ratio.
const char* scalingModeForResizeType(const AVCMediaConversionOptionsPtr& options) {
    auto video = options ? options->videoConversionOptions() : nullptr;
    if (!video) return av::AVVideoScalingModeResizeAspect;
    switch (video->resizeType()) {
        case 0:
        case 6: return av::AVVideoScalingModeResize;
        case 3: return av::AVVideoScalingModeResizeAspectFill;
        default: return av::AVVideoScalingModeResizeAspect;
    }
}

// Copies the file into a new file beside `to` and renames it over `to`.
Status copyThenReplace(const std::filesystem::path& from, const std::filesystem::path& to) {
    // The process id keeps names of different processes apart, the counter those of parallel
    // copies within one process.
    static std::atomic<unsigned> counter{0};
    auto source = outside::foundation::openRegularFileForReading(from, false);
    if (!source) return source.error();
    const int in = *source;
    std::filesystem::path partial;
    int out = -1;
    // A name already taken leads to the next counter value, up to 16 tries. Other errors, such as
    // a missing permission, would hit each further name too and end the copy at once.
    for (int attempt = 0; attempt < 16 && out < 0; ++attempt) {
        partial = to.parent_path() / ("." + to.filename().string() + "-" + std::to_string(::getpid()) + "-" +
                                      std::to_string(counter.fetch_add(1)) + ".partial");
        // Exclusive creation makes sure that the copy does not write into a file somebody else
        // already has under that name.
        auto created = outside::foundation::createFileExclusively(partial);
        if (created) out = *created;
        else if (created.error().code != EEXIST) {
            ::close(in);
            return created.error();
        }
    }
    if (out < 0) {
        ::close(in);
        return outside::foundation::posixError(EEXIST, to, "no private name beside the output");
    }
    // Starts as success and keeps the first failure; the later steps run only while it still holds
    // success, so the error reported is the one that caused the rest.
    Status status;
    char buffer[1 << 16];
    for (;;) {
        const ssize_t got = ::read(in, buffer, sizeof buffer);
        if (got == 0) break;
        if (got < 0) {
            if (errno == EINTR) continue;
            status = outside::foundation::posixError(errno, from, "read");
            break;
        }
        ssize_t done = 0;
        // A write may take fewer bytes than offered. If 65536 were read and 40000 written, the
        // next round offers the remaining 25536 from offset 40000.
        while (done < got) {
            const ssize_t put = ::write(out, buffer + done, static_cast<size_t>(got - done));
            if (put < 0) {
                if (errno == EINTR) continue;
                status = outside::foundation::posixError(errno, partial, "write");
                break;
            }
            done += put;
        }
        // The break after a failed write leaves just the inner loop; this one ends the copy.
        if (!status) break;
    }
    // The data must be on disk before the rename, or a crash could leave the final name on an
    // incomplete file after the older one is gone.
    if (status && ::fsync(out) != 0) status = outside::foundation::posixError(errno, partial, "fsync");
    // The descriptor is closed on failure as well, but a close error counts only when nothing
    // failed earlier. Some file systems report a lost write first at this point.
    if (::close(out) != 0 && status) status = outside::foundation::posixError(errno, partial, "close");
    ::close(in);
    // The partial file lies in the target's own folder, so this rename stays within one file
    // system and swaps the files in one step.
    if (status && ::rename(partial.c_str(), to.c_str()) != 0) status = outside::foundation::posixError(errno, to, "rename");
    // On failure the partial copy is removed and the source stays, so the converted data is not
    // lost; the source is deleted only after the rename succeeded.
    if (!status) {
        ::unlink(partial.c_str());
        return status;
    }
    ::unlink(from.c_str());
    return {};
}

}  // namespace

// --- Creation ---

std::shared_ptr<AVCInternalAVMediaAssetConversionOutput> AVCInternalAVMediaAssetConversionOutput::interalAVConversionOutputWithOutputURL(
    const std::filesystem::path& outputURL, const std::shared_ptr<AVCMediaAssetConverter2>& converter,
    const std::shared_ptr<AVCInternalMediaAssetConverterInput>& internalAssetConverter, std::optional<Error>* error) {
    auto output = std::make_shared<AVCInternalAVMediaAssetConversionOutput>();
    output->setFinalConvertedURL(outputURL);
    output->setFinalConvertedFileName(outputURL.stem().string());
    const auto extension = outputURL.extension().string();
    // Drops the leading dot, ".mov" becoming "mov". The empty case is split off because substr(1)
    // throws on an empty string.
    output->setFinalConvertedExtension(extension.empty() ? std::string() : extension.substr(1));

    // Two converters take part: the one passed in is stored as the output's own, while the input's
    // converter supplies the temporary folder and the file type.
    auto inputConverter = internalAssetConverter ? internalAssetConverter->mediaAssetConverter() : nullptr;
    output->setMediaAssetConverter(converter);
    std::optional<Error> writerError;
    AVAssetWriterRef writer;
    if (inputConverter) {
        // The temporary file bears the name of the final one, and the path is stored because
        // finalizing needs it as the source of the move.
        const std::filesystem::path temporary = std::filesystem::path(inputConverter->temporaryDirectory()) / outputURL.filename();
        output->setConvertedTempDirectoryURL(temporary);
        auto options = inputConverter->conversionOptions();
        const std::string fileType = options ? options->convertedFileType().value_or(std::string()) : std::string();
        auto made = av::AVAssetWriter::assetWriterWithURL(temporary, fileType);
        if (made) writer = std::move(*made);
        else writerError = made.error();
    }
    if (writerError) {
        if (error) *error = std::move(writerError);
        return nullptr;
    }
    // Reached without a writer error when the input is null or has no converter, as then no writer
    // was attempted.
    if (!writer) {
        if (error) *error = Error::make(kWriterConfigErrorDomain, 0, kWriterConfigErrorDomain);
        return nullptr;
    }
    output->setAvAssetWriter(std::move(writer));
    return output;
}

// --- Properties ---

AVCInternalAVMediaAssetConversionOutput::AVAssetWriterRef AVCInternalAVMediaAssetConversionOutput::avAssetWriter() const {
    // The shared pointer is copied under the lock, so callers work on their own reference after
    // the lock is released.
    std::lock_guard lock(mutex_);
    return avAssetWriter_;
}
void AVCInternalAVMediaAssetConversionOutput::setAvAssetWriter(AVAssetWriterRef writer) {
    std::lock_guard lock(mutex_);
    avAssetWriter_ = std::move(writer);
}
std::optional<std::filesystem::path> AVCInternalAVMediaAssetConversionOutput::convertedTempDirectoryURL() const {
    std::lock_guard lock(mutex_);
    return convertedTempDirectoryURL_;
}
void AVCInternalAVMediaAssetConversionOutput::setConvertedTempDirectoryURL(std::optional<std::filesystem::path> url) {
    std::lock_guard lock(mutex_);
    convertedTempDirectoryURL_ = std::move(url);
}

AVCMediaConversionOptionsPtr AVCInternalAVMediaAssetConversionOutput::converterOptions() const {
    auto converter = mediaAssetConverter();
    return converter ? converter->conversionOptions() : nullptr;
}

// --- Track converters ---

AVCInternalAVMediaAssetConversionOutput::TrackConverterRef AVCInternalAVMediaAssetConversionOutput::createVideoTrackConverter() {
    auto converter = mediaAssetConverter();
    if (!converter) return nullptr;
    // The casts below test the input's concrete type; an input of neither kind, or none, yields no
    // video converter.
    auto input = converter->internalMediaConverter();
    const auto options = converter->conversionOptions();
    const std::shared_ptr<AVCMediaConverterDelegate> delegate = converter;

    if (auto pipelineInput = std::dynamic_pointer_cast<AVCInternalNonAVMediaAssetConverterInput>(input)) {
        TrackConverterRef made;
        for (const auto& pipeline : pipelineInput->inputTrackPipelines().value_or(
                 std::vector<AVCInternalNonAVMediaAssetConverterInput::AVMAssetTrackIOPipelineRef>{})) {
            auto track = pipeline ? pipeline->assetTrack() : nullptr;
            if (!track || track->mediaType() != avm::kAVMMediaTypeVideo) continue;
            auto video = options ? options->videoConversionOptions() : nullptr;
            const auto fps = video ? video->outputFPS() : avm::AVMFramesPerSeconds{};
            // The duration of one frame is seconds over frames: 30 frames in 1 second give the
            // time 1/30.
            const auto frameDuration = avm::AVMTimeMake(static_cast<avm::AVMTimeValue>(fps.nominalSeconds),
                                                        static_cast<std::int32_t>(fps.frames));
            // Each video pipeline's converter replaces the one before: the last one is given.
            made = AVCNonNativeMediaTrackConverter::trackConverterForAssetTrackIOPipeline<AVCNonNativeVideoTrackConverter>(
                pipeline, avAssetWriter(), options, frameDuration, delegate);
        }
        return made;
    }
    if (auto avInput = std::dynamic_pointer_cast<AVCInternalAVMediaAssetConverterInput>(input)) {
        auto asset = avInput->inputURLAsset();
        const auto tracks = asset ? asset->tracksWithMediaType(av::AVMediaTypeVideo) : std::vector<av::AVAssetTrackRef>{};
        outside::foundation::log::info("apple video");
        // Just the first video track is converted on this path; further ones are left out.
        if (tracks.empty()) return nullptr;
        const auto& track = tracks.front();
        auto made = AVCNativeAVMediaTrackConverter::trackConverterForAVAssetTrack(
            track, avInput->inputURLAssetReader(), avInput->videoReaderOptionsForVideoTrack(track), avAssetWriter(),
            videoWriterOptionsForVideoTrack(track, options), delegate, options);
        // Has to be set on the converter after it is made, since the factory call does not take
        // this flag.
        if (made && avInput->videoTrackInputNeedsToBeCleaned(track)) made->setReaderOutputNeedsScrubbed(true);
        return made;
    }
    return nullptr;
}

std::vector<AVCInternalAVMediaAssetConversionOutput::TrackConverterRef>
AVCInternalAVMediaAssetConversionOutput::createAudioTrackConvertersForInternalMediaConverterInput(
    const std::shared_ptr<AVCInternalMediaAssetConverterInput>& input) {
    std::vector<TrackConverterRef> converters;
    auto avInput = std::dynamic_pointer_cast<AVCInternalAVMediaAssetConverterInput>(input);
    auto converter = mediaAssetConverter();
    auto asset = avInput ? avInput->inputURLAsset() : nullptr;
    // A pipeline input fails the cast above and so gives an empty list, not an error.
    if (!asset) return converters;
    const std::shared_ptr<AVCMediaConverterDelegate> delegate = converter;
    const auto options = converter ? converter->conversionOptions() : nullptr;
    for (const auto& track : asset->tracks()) {
        if (track->mediaType() != av::AVMediaTypeAudio) continue;
        // The writer of this layer cannot take sound samples as they are stored; decoded
        // samples written in the track's own format keep them as they are.
        const auto description = track->formatDescriptions().empty() ? nullptr : track->formatDescriptions().front();
        // The settings derive from the first format description. Without them the reader settings
        // stay unset too, so decoding to PCM is requested only when there is a format to write it
        // in.
        const auto writerSettings = AVCAudioConversionOptions::assetWriterFormatOptionsFromCMAudioFormatDescriptionRef(description);
        std::optional<AVMOptions> readerSettings;
        // Integers of 32 bits hold 16-bit and 24-bit samples without loss.
        if (writerSettings)
            readerSettings = AVMOptions{{av::AVFormatIDKey, static_cast<std::uint64_t>(av::kAudioFormatLinearPCM)},
                                        {av::AVLinearPCMBitDepthKey, std::uint64_t{32}},
                                        {av::AVLinearPCMIsFloatKey, false}};
        // A track for which no converter can be made is skipped, so the list may be shorter than
        // the number of audio tracks.
        if (auto made = AVCNativeAVMediaTrackConverter::trackConverterForAVAssetTrack(
                track, avInput->inputURLAssetReader(), readerSettings, avAssetWriter(), writerSettings, delegate, options))
            converters.push_back(std::move(made));
    }
    return converters;
}

AVCInternalAVMediaAssetConversionOutput::TrackConverterRef
AVCInternalAVMediaAssetConversionOutput::timecodeTrackConverterTiedToVideoTrackConverter(const TrackConverterRef& videoTrackConverter) {
    auto converter = mediaAssetConverter();
    const std::shared_ptr<AVCMediaConverterDelegate> delegate = converter;
    // The timecode is tied to the writer input of the video converter, so that converter must
    // exist first. Without it a null input is handed on.
    return AVCTimecodeMediaTrackConverter::trackConverterWithMediaConversionOptions(
        converter ? converter->conversionOptions() : nullptr,
        videoTrackConverter ? videoTrackConverter->assetWriterInput() : nullptr, avAssetWriter(), delegate);
}

AVCInternalAVMediaAssetConversionOutput::AVMOptions AVCInternalAVMediaAssetConversionOutput::videoWriterOptionsForVideoTrack(
    const av::AVAssetTrackRef& track, const AVCMediaConversionOptionsPtr& conversionOptions) const {
    // The sizes and the codec come from the options of the output's own converter; the options
    // passed in serve only to choose the scaling mode.
    const auto owning = converterOptions();
    auto video = owning ? owning->videoConversionOptions() : nullptr;
    std::uint64_t width = video ? video->convertedWidth() : kNotSet;
    std::uint64_t height = video ? video->convertedHeight() : kNotSet;
    // If just one side is unset, both are taken from the track, so a configured width is not
    // paired with a height from elsewhere.
    if (width == kNotSet || height == kNotSet) {
        const auto size = AVCInternalAVMediaAssetConverterInput::sizeDimensionsOfVideoTrack(track);
        // Sizes that are zero or negative become 0, as converting a negative floating-point value
        // to an unsigned integer is undefined.
        width = size.width > 0 ? static_cast<std::uint64_t>(size.width) : 0;
        height = size.height > 0 ? static_cast<std::uint64_t>(size.height) : 0;
    }
    AVMOptions settings;
    if (auto codec = video ? video->writerVideoCodec() : std::nullopt) settings.set(av::AVVideoCodecKey, *codec);
    if (width != kNotSet && height != kNotSet) {
        // The desired size wins only when both sides are set, and only then is a scaling mode
        // written. With a converted size of 1920x1080 and a desired one of 1280x720, the writer
        // gets 1280x720 plus the mode.
        if (video && video->desiredHeight() != kNotSet && video->desiredWidth() != kNotSet) {
            width = video->desiredWidth();
            height = video->desiredHeight();
            settings.set(av::AVVideoScalingModeKey, scalingModeForResizeType(conversionOptions));
        }
        settings.set(av::AVVideoWidthKey, width);
        settings.set(av::AVVideoHeightKey, height);
    }
    // The track's nominal rate goes along with the video options; 0.0 stands for a missing track.
    AVCVideoConversionOptions::setExpectedFrameRate(settings, video, track ? double(track->nominalFrameRate()) : 0.0);
    // Rec. 709 primaries, transfer function and matrix are tagged together for 2vuy frames; for
    // other pixel formats no colour properties are set here.
    if (video && video->convertedPixelFormat() == avm::kAVMPixelFormat2vuy)
        settings.set(av::AVVideoColorPropertiesKey,
                     AVMOptions{{av::AVVideoColorPrimariesKey, av::AVVideoColorPrimaries_ITU_R_709_2},
                                {av::AVVideoTransferFunctionKey, av::AVVideoTransferFunction_ITU_R_709_2},
                                {av::AVVideoYCbCrMatrixKey, av::AVVideoYCbCrMatrix_ITU_R_709_2}});
    return settings;
}

// --- Writing ---

bool AVCInternalAVMediaAssetConversionOutput::openAllWriteMechanisims() {
    auto writer = avAssetWriter();
    // A session can start only on a writer that is already writing, hence this order. False means
    // that no session was started and samples must not be appended.
    if (!writer || !writer->startWriting()) return false;
    writer->startSessionAtSourceTime(avm::kAVMTimeZero);
    return true;
}

Status AVCInternalAVMediaAssetConversionOutput::moveFileReplacingOlderFile(const std::filesystem::path& from,
                                                                          const std::filesystem::path& to) {
    // With the error code a missing target does not throw; it is simply not a folder. Links are
    // not followed, so a link at the target is itself replaced, even one that points to a folder.
    std::error_code error;
    const auto existing = std::filesystem::symlink_status(to, error);
    if (std::filesystem::is_directory(existing))
        return outside::foundation::posixError(EISDIR, to, "a folder lies at the output");
    // rename replaces the older file in one step, or leaves it as it was.
    if (::rename(from.c_str(), to.c_str()) == 0) return {};
    // EXDEV means that the temporary file and the output lie on different file systems, where
    // rename cannot work. Just this case falls back to copying; other errors are final.
    if (errno != EXDEV) return outside::foundation::posixError(errno, to, "rename");
    return copyThenReplace(from, to);
}

void AVCInternalAVMediaAssetConversionOutput::finalizeOutputWithCompletionHandler(FinalizeHandler completionHandler) {
    auto writer = avAssetWriter();
    if (!writer) {
        // The handler is called here as well, directly within this call, so a caller waiting for
        // it is not left hanging.
        if (completionHandler) completionHandler(Error::make(kWriterConfigErrorDomain, 0, "No writer to finish"));
        return;
    }
    // The handler holds the writer and the paths, not the output.
    writer->finishWritingWithCompletionHandler([writer, temporary = convertedTempDirectoryURL(), final = finalConvertedURL(),
                                                handler = std::move(completionHandler)] {
        // The writer's own error comes first, then a status other than completed. Either one skips
        // the move, so an older file at the output stays untouched.
        std::optional<Error> result = writer->error();
        if (!result && writer->status() != av::AVAssetWriterStatus::Completed)
            result = Error::make(kWriterConfigErrorDomain, 0, "The writer did not complete the file");
        if (!result) {
            // Both paths were captured when finalizing began, so setting new ones meanwhile does
            // not redirect this move. A failed move is reported to the handler like a writer
            // error.
            if (!temporary || !final) result = Error::make(kWriterConfigErrorDomain, 0, "No output location");
            else if (auto moved = moveFileReplacingOlderFile(*temporary, *final); !moved) result = moved.error();
        }
        if (handler) handler(result);
    });
}

}  // namespace mediorb
