// The final audio file of a generation-2 conversion: the two roads that gather the audio
// files (from the source itself, or from the files the caller hands over) and the combining
// step they both end in.

#include "conversion/assets/AVCMediaAssetConverter2.hpp"

#include <cstdio>
#include <mutex>
#include <string>

#include "conversion/assets/AVCFinalAudioComposition.hpp"
#include "conversion/assets/AVCInternalMediaAssetConverterInput.hpp"
#include "conversion/options/AVCAudioConversionOptions.hpp"
#include "outside/foundation/Date.hpp"

namespace mediorb {

namespace {

// The final audio file's name: the source's name without extension, "-", the seconds since
// the reference date ("A001-788000000.123456").
std::string finalAudioFileName(const std::filesystem::path& source) {
    // The buffer is ample: a present-day count of seconds with the six decimals of %f takes about
    // 16 characters, and snprintf cuts off rather than overruns. The fraction keeps the names of
    // two runs over the same source apart, and its dot belongs to the name, so the extension
    // travels separately.
    char seconds[64];
    std::snprintf(seconds, sizeof seconds, "%f", outside::foundation::Date::now().timeIntervalSinceReferenceDate());
    return source.stem().string() + "-" + seconds;
}

// The extension of the audio options' format, when they name one.
std::optional<std::string> preferredFinalAudioExtension(const AVCMediaConversionOptionsPtr& options) {
    // Missing options, missing audio options and a format id of 0 all mean that no extension is
    // preferred.
    auto audio = options ? options->audioConversionOptions() : nullptr;
    if (!audio || audio->convertedFormatId() == 0) return std::nullopt;
    auto fileType = AVCAudioConversionOptions::fileTypeForAudioSampleFormat(audio->convertedFormatId());
    if (!fileType) return std::nullopt;
    return AVCMediaConversionOptions::fileExtensionForOutputFileType(*fileType, std::nullopt);
}

}  // namespace

// Finds the audio files in up to two ways and hands them to the combining step. No URL together
// with no error means there is no sound to add, which the run accepts. The run reads the answer
// right after this returns, so the handler must have been called by then.
void AVCMediaAssetConverter2::asynchronuslyCreateFinalAudioFileWithCompletionHandler(FinalAudioHandler completionHandler) {
    if (!completionHandler) return;
    if (!canDecodeAudio()) {
        completionHandler(std::nullopt, std::nullopt);
        return;
    }
    // The command line tool comes first, but only when an extraction path is set, the tool is
    // found and the extraction gives a file. If one of these fails the list stays empty, and the
    // input side is asked instead.
    std::vector<std::filesystem::path> files;
    if (const auto extractionPath = ffmpegAudioExtractionPath())
        if (const auto tool = AVCFinalAudioComposition::ffmpegToolPath())
            if (auto extracted = AVCFinalAudioComposition::extractAudioWithFFmpegTool(*tool, multiMediaFileURL(), *extractionPath))
                files.push_back(*extracted);
    if (files.empty())
        if (auto input = internalMediaConverter()) files = input->universialAudioURLsForMediaFile(multiMediaFileURL(), temporaryDirectory(), 32);
    if (files.empty()) {
        completionHandler(std::nullopt, std::nullopt);
        return;
    }
    combineAudioFileURLsIntoFinalAudioForm(files, temporaryDirectory(), finalAudioFileName(multiMediaFileURL()),
                                           preferredFinalAudioExtension(conversionOptions()), std::move(completionHandler));
}

// Skips the search for audio, because the caller's files are taken as they are and the source
// serves only to name the result. An empty list is answered with neither URL nor error, so the
// conversion goes on without added sound.
void AVCMediaAssetConverter2::asynchronuslyCreateFinalAudioFileFromUniversalAudioFiles(
    const std::vector<std::filesystem::path>& universalAudioFiles, FinalAudioHandler completionHandler) {
    if (!completionHandler) return;
    if (universalAudioFiles.empty()) {
        completionHandler(std::nullopt, std::nullopt);
        return;
    }
    combineAudioFileURLsIntoFinalAudioForm(universalAudioFiles, temporaryDirectory(), finalAudioFileName(multiMediaFileURL()),
                                           preferredFinalAudioExtension(conversionOptions()), std::move(completionHandler));
}

void AVCMediaAssetConverter2::combineAudioFileURLsIntoFinalAudioForm(const std::vector<std::filesystem::path>& audioFileURLs,
                                                                     const std::filesystem::path& outputDirectory,
                                                                     const std::string& outputFileName,
                                                                     const std::optional<std::string>& preferredOutputExtension,
                                                                     FinalAudioHandler completionHandler) {
    // The audio task queue is passed in for the work, while the handler runs here on the calling
    // thread once the result is back. URL and error are passed on unchanged, so the caller has to
    // look at the error first.
    auto result = AVCFinalAudioComposition::combineAudioFileURLs(audioFileURLs, outputDirectory, outputFileName,
                                                                 preferredOutputExtension, conversionOptions(), *audioTaskQueue());
    if (completionHandler) completionHandler(result.url, result.error);
}

}  // namespace mediorb
