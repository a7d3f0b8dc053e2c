#pragma once
// The AVFoundation output of a generation-2 asset converter: an asset writer that writes a
// file of the output's name into the converter's temporary folder, the track converters
// that connect the input side to it (video, one per audio track of the final audio file,
// and the timecode track), the writer settings of the video track, and the finishing step
// that puts the written file at the output URL.
//
// The finished file replaces an older file at the output URL only once it is whole and in
// place: it is renamed over the older one (or, across file systems, copied beside it under
// a private name and renamed over it), so a failed step leaves the older file as it was.
// A folder at the output URL is never replaced.

#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "conversion/assets/AVCInternalMediaAssetConversionOutput.hpp"
#include "conversion/converters/AVCMediaTrackConverter.hpp"
#include "conversion/options/AVCMediaConversionOptions.hpp"
#include "outside/AVFoundation/AVAsset.hpp"
#include "outside/AVFoundation/AVAssetWriter.hpp"
#include "outside/QuillonAVMediaFoundation/AVMOptions.hpp"

namespace mediorb {

class AVCInternalMediaAssetConverterInput;

class AVCInternalAVMediaAssetConversionOutput : public AVCInternalMediaAssetConversionOutput {
public:
    using AVMOptions = outside::QuillonAVMediaFoundation::AVMOptions;
    using AVAssetWriterRef = std::shared_ptr<outside::AVFoundation::AVAssetWriter>;
    using TrackConverterRef = std::shared_ptr<AVCMediaTrackConverter>;

    // The error of a writer that could not be made and gave no reason.
    static constexpr const char* kWriterConfigErrorDomain = "Writer config error";

    AVCInternalAVMediaAssetConversionOutput() = default;

    // The output for the URL, its writer writing "<temporary folder>/<output file name>" with
    // the converted file type of the options of the input side's converter; null when the
    // writer cannot be made, the reason then in *error.
    static std::shared_ptr<AVCInternalAVMediaAssetConversionOutput> interalAVConversionOutputWithOutputURL(
        const std::filesystem::path& outputURL, const std::shared_ptr<AVCMediaAssetConverter2>& converter,
        const std::shared_ptr<AVCInternalMediaAssetConverterInput>& internalAssetConverter, std::optional<Error>* error);

    // --- Properties ---
    AVAssetWriterRef avAssetWriter() const;
    void setAvAssetWriter(AVAssetWriterRef writer);
    // The file the writer writes.
    std::optional<std::filesystem::path> convertedTempDirectoryURL() const;
    void setConvertedTempDirectoryURL(std::optional<std::filesystem::path> url);

    // --- Track converters ---
    // The converter of the source's video: for a pipeline input that of its last video track
    // pipeline, for an AVFoundation input that of its first video track; null without one.
    TrackConverterRef createVideoTrackConverter();
    // One converter per audio track of an AVFoundation input, in track order; none for any
    // other input.
    std::vector<TrackConverterRef> createAudioTrackConvertersForInternalMediaConverterInput(
        const std::shared_ptr<AVCInternalMediaAssetConverterInput>& input);
    TrackConverterRef timecodeTrackConverterTiedToVideoTrackConverter(const TrackConverterRef& videoTrackConverter);

    // The writer settings of the video track: codec, size (and how frames are fitted to a
    // desired size) and, for 8-bit 4:2:2, BT.709 colour properties.
    AVMOptions videoWriterOptionsForVideoTrack(const outside::AVFoundation::AVAssetTrackRef& track,
                                               const AVCMediaConversionOptionsPtr& conversionOptions) const;

    // --- Writing ---
    // Starts writing, and the session at time 0; NO when the writer does not start.
    bool openAllWriteMechanisims() override;
    // Finishes the file and puts it at the output URL; the handler (on the writer's thread)
    // gets the writer's error, or the error of putting the file in place.
    void finalizeOutputWithCompletionHandler(FinalizeHandler completionHandler) override;

    // Puts the file at `from` at `to`, replacing a file (never a folder) there only once the
    // new one is complete. Across file systems the copy is made beside `to` first.
    static outside::foundation::Status moveFileReplacingOlderFile(const std::filesystem::path& from,
                                                                   const std::filesystem::path& to);

private:
    AVCMediaConversionOptionsPtr converterOptions() const;

    mutable std::mutex mutex_;
    AVAssetWriterRef avAssetWriter_;
    std::optional<std::filesystem::path> convertedTempDirectoryURL_;
};

}  // namespace mediorb
