// The conversion run of the first-generation asset converter: reader and writer started,
// the sound of an FFmpeg-read source extracted, external audio converted and mixed, every
// track converter run in parallel, and the finished movie put at the final output (exported
// together with the external audio when there is some).
//
// What keeps the result honest:
// - every failure ends as an error: a track converter that failed, a failed writer (also
//   when external audio follows), a failed export or mix;
// - an existing final output is replaced only when the options allow overwriting, and then by
//   a rename of a finished file, so it is never removed before its replacement exists; with
//   overwriting off it is kept and the run fails; a failed run leaves no file there;
// - the intermediate movie of a failed run is removed, and folders made in the temporary
//   folder are created afresh under a free name instead of emptying what is there.

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <memory>
#include <mutex>
#include <string>
#include <system_error>

#include <cerrno>
#include <fcntl.h>
#include <stdio.h>

#include "conversion/assets/AVCMediaAssetConverter.hpp"
#include "conversion/converters/AVCTimecodeMediaTrackConverter.hpp"
#include "conversion/ffmpeg/AVCFFAudioToAVAudioFileBridge.hpp"
#include "conversion/options/AVCAudioConversionOptions.hpp"
#include "outside/AVFoundation/AVAssetExportSession.hpp"
#include "outside/QuillonAVMediaFoundation/AVMAudioConversions.hpp"
#include "outside/foundation/Date.hpp"
#include "outside/foundation/DispatchGroup.hpp"
#include "outside/foundation/Log.hpp"

namespace mediorb {

namespace avf = outside::AVFoundation;
namespace avm = outside::QuillonAVMediaFoundation;
namespace log = outside::foundation::log;
using outside::foundation::Error;

namespace {

using URL = std::filesystem::path;

Error plainError() { return Error{}; }

// The current time as seconds since the reference date, six decimals, in a name pattern
// holding one "%f" ("Audio-%f").
std::string timeStamped(const std::string& prefix, const std::string& suffix) {
    char seconds[64];
    std::snprintf(seconds, sizeof seconds, "%f", outside::foundation::Date::now().timeIntervalSinceReferenceDate());
    return prefix + seconds + suffix;
}

// A new, empty folder at the path, or at the first free "path-N": what is already there
// belongs to someone else and is left alone.
std::optional<URL> makeFreshFolder(const URL& path) {
    std::error_code ec;
    std::filesystem::create_directories(path.parent_path(), ec);
    for (int attempt = 0; attempt < 1000; ++attempt) {
        URL candidate = attempt == 0 ? path : URL(path.string() + "-" + std::to_string(attempt));
        if (std::filesystem::create_directory(candidate, ec)) return candidate;
        if (ec) return std::nullopt;
    }
    return std::nullopt;
}

// Removes a file (never a folder) that the converter made or is about to replace.
void removeFile(const URL& path) {
    std::error_code ec;
    if (std::filesystem::is_directory(std::filesystem::symlink_status(path, ec))) return;
    std::filesystem::remove(path, ec);
}

// Renames without ever replacing: EEXIST when something is at the destination.
std::error_code renameWithoutReplacing(const URL& from, const URL& to) {
    if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return {};
    return std::error_code(errno, std::generic_category());
}

std::error_code renameInto(const URL& from, const URL& to, bool replace) {
    if (!replace) return renameWithoutReplacing(from, to);
    std::error_code ec;
    std::filesystem::rename(from, to, ec);
    return ec;
}

// Puts a finished file at the destination. An existing file there is replaced only when the
// options allow overwriting, and then only once the new file is complete beside it.
std::optional<Error> moveIntoPlace(const URL& from, const URL& to, bool replace) {
    std::error_code ec;
    if (std::filesystem::is_directory(std::filesystem::symlink_status(to, ec)))
        return Error::make("AVCMediaAssetConverter", 0, "The output is a folder: " + to.string());
    ec = renameInto(from, to, replace);
    if (!ec) return std::nullopt;
    if (ec == std::errc::file_exists)
        return Error::make("AVCMediaAssetConverter", ec.value(),
                           "The output already exists and overwriting is off: " + to.string());
    if (ec != std::errc::cross_device_link)
        return Error::make("AVCMediaAssetConverter", ec.value(), "The output could not be moved into place: " + ec.message());
    // Another file system: copy beside the destination, then rename over it.
    const URL partial = to.parent_path() / ("." + to.filename().string() + timeStamped(".partial-", ""));
    std::filesystem::copy_file(from, partial, std::filesystem::copy_options::none, ec);
    if (!ec) ec = renameInto(partial, to, replace);
    if (ec) {
        removeFile(partial);
        if (ec == std::errc::file_exists)
            return Error::make("AVCMediaAssetConverter", ec.value(),
                               "The output already exists and overwriting is off: " + to.string());
        return Error::make("AVCMediaAssetConverter", ec.value(), "The output could not be copied into place: " + ec.message());
    }
    removeFile(from);
    return std::nullopt;
}

// One error kept for several workers that may end at the same time.
class SharedError {
public:
    void set(const Error& error) {
        std::lock_guard lock(mutex_);
        if (!error_) error_ = error;
    }
    std::optional<Error> get() const {
        std::lock_guard lock(mutex_);
        return error_;
    }

private:
    mutable std::mutex mutex_;
    std::optional<Error> error_;
};

}  // namespace

void AVCMediaAssetConverter::asynchronuslyConvertAssetWithCompletionHandler(ErrorHandler completionHandler) {
    auto self = shared_from_this();
    // Set once this run's writer has made the intermediate file; only then is that file ours.
    auto writing = std::make_shared<std::atomic<bool>>(false);
    ErrorHandler handler = [self, completionHandler, writing](const std::optional<Error>& error) {
        if (!error) {
            self->setProgressMayBeUpdated(false);
            self->setPercentComplete(1.0f);
        } else if (auto temporary = self->tempConvertedMultiMediaURL(); temporary && writing->load()) {
            // The intermediate movie of a failed run is no result.
            removeFile(*temporary);
        }
        if (completionHandler) completionHandler(error);
    };
    bool first = false;
    std::call_once(runOnce_, [&] { first = true; });
    if (!first) {
        // A second run would start a finished reader and writer again.
        if (completionHandler) completionHandler(Error::make("AVCMediaAssetConverter", 0, "The converter has already run"));
        return;
    }
    auto writer = assetWriter();
    if (!writer) return handler(Error::make("Writer config error", 0, ""));
    auto reader = assetReader();
    if (reader && !reader->startReading()) return handler(reader->error().value_or(plainError()));
    if (!writer->startWriting()) {
        if (reader) reader->cancelReading();
        return handler(writer->error().value_or(plainError()));
    }
    writing->store(true);

    auto runError = std::make_shared<SharedError>();
    if (handleNonNativeAudio()) {
        std::optional<Error> extractionError;
        std::vector<URL> extracted;
        if (auto folder = makeFreshFolder(temporaryDirectory() / timeStamped("Audio-", "")))
            extracted = AVCFFAudioToAVAudioFileBridge::extractedAudioURLsFromMultiMediaFileAtURL(multiMediaFileURL(), *folder,
                                                                                                 &extractionError);
        if (!extracted.empty() && !extractionError) {
            auto urls = externalAudioURLs();
            urls.insert(urls.end(), extracted.begin(), extracted.end());
            setExternalAudioURLs(std::move(urls));
        } else {
            runError->set(extractionError.value_or(plainError()));
        }
    }

    auto group = std::make_shared<outside::foundation::DispatchGroup>();
    writer->startSessionAtSourceTime(avm::kAVMTimeZero);

    const auto options = conversionOptions();
    if (!externalAudioURLs().empty() && !runError->get()) {
        if (options && options->audioConversionOptions()) {
            group->enter();
            handleExternalAudioConversionWithCompletionHandler(
                [self, group, runError](const std::optional<std::vector<URL>>& urls, const std::optional<Error>& error) {
                    if (urls) {
                        auto converted = self->convertedExternalAudioURLs();
                        converted.insert(converted.end(), urls->begin(), urls->end());
                        self->setConvertedExternalAudioURLs(std::move(converted));
                    }
                    if (error) runError->set(*error);
                    group->leave();
                });
        } else {
            auto converted = convertedExternalAudioURLs();
            const auto external = externalAudioURLs();
            converted.insert(converted.end(), external.begin(), external.end());
            setConvertedExternalAudioURLs(std::move(converted));
        }
    }

    for (const auto& converter : trackConverters()) {
        if (std::dynamic_pointer_cast<AVCTimecodeMediaTrackConverter>(converter)) {
            // Not run here; its input is closed so that the writer can finish.
            if (auto input = converter->assetWriterInput()) input->markAsFinished();
            continue;
        }
        group->enter();
        converter->convertMediaTrackWithCompletionHandler([group, runError](const std::optional<Error>& error) {
            // A track that ended with an error leaves the movie incomplete.
            if (error) runError->set(*error);
            group->leave();
        });
    }

    group->notify(*conversionQueue_, [self, group, runError, reader, writer, handler] {
        if (self->canceled()) {
            if (reader) reader->cancelReading();
            writer->cancelWriting();
            return handler(plainError());
        }
        if (auto error = runError->get()) {
            if (reader) reader->cancelReading();
            writer->cancelWriting();
            return handler(error);
        }
        if (reader && reader->status() == avf::AVAssetReaderStatus::Failed) {
            writer->cancelWriting();
            return handler(reader->error().value_or(plainError()));
        }
        writer->finishWritingWithCompletionHandler([self, writer, handler] {
            std::optional<Error> writerError;
            if (writer->status() != avf::AVAssetWriterStatus::Completed) writerError = writer->error().value_or(plainError());
            self->deliverWrittenMovie(writerError, handler);
        });
    });
}

void AVCMediaAssetConverter::deliverWrittenMovie(const std::optional<Error>& writerError, const ErrorHandler& handler) {
    // An unfinished movie is never put in place, with or without external audio.
    if (writerError) return handler(writerError);
    const auto temporary = tempConvertedMultiMediaURL();
    const auto final = finalOutputURL();
    if (!temporary || !final) return handler(plainError());
    const auto options = conversionOptions();
    const bool replace = options && options->overwriteExistingOutputFiles();
    if (externalAudioURLs().empty()) return handler(moveIntoPlace(*temporary, *final, replace));

    auto audioFiles = convertedExternalAudioURLs();
    if (audioFiles.empty()) audioFiles = externalAudioURLs();
    // Another job's export of the same name may lie in a shared folder: take a free name.
    const std::string stem = finalOutputFileName().value_or("") + "-Exported";
    const std::string extension = "." + finalOutputExtension().value_or("");
    URL exported = temporaryDirectory() / (stem + extension);
    std::error_code ec;
    for (int attempt = 1; std::filesystem::exists(std::filesystem::symlink_status(exported, ec)) && attempt < 1000; ++attempt)
        exported = temporaryDirectory() / (stem + "-" + std::to_string(attempt) + extension);
    exportMultiMediaFileAtURL(*temporary, exported, conversionOptions(), audioFiles,
                              [temporary, final, exported, replace, handler](const std::optional<Error>& error) {
                                  std::error_code ec;
                                  if (error || !std::filesystem::exists(exported, ec)) {
                                      if (!error) return handler(plainError());
                                      removeFile(exported);
                                      return handler(error);
                                  }
                                  auto moved = moveIntoPlace(exported, *final, replace);
                                  if (moved) removeFile(exported);
                                  else removeFile(*temporary);
                                  handler(moved);
                              });
}

void AVCMediaAssetConverter::handleExternalAudioConversionWithCompletionHandler(URLsHandler completionHandler) {
    auto finish = [completionHandler](const std::optional<std::vector<URL>>& urls, const std::optional<Error>& error) {
        if (completionHandler) completionHandler(urls, error);
    };
    const URL folder = temporaryDirectory();
    std::vector<std::shared_ptr<AVCMediaAssetConverter>> converters;
    std::optional<Error> error;
    for (const auto& url : externalAudioURLs()) {
        auto converter = AVCMediaAssetConverter::mediaAssetConverterForMultiMediaFileAtURL(url, std::nullopt, folder);
        if (!converter) error = Error::make("AVCMediaAssetConverter", 0, "The audio file cannot be read: " + url.string());
        else converters.push_back(converter);
    }
    if (error) return finish(std::nullopt, error);

    const auto options = conversionOptions();
    const auto audioOptions = options ? options->audioConversionOptions() : nullptr;
    if (!audioOptions) return finish(std::nullopt, plainError());
    const auto fileType = AVCAudioConversionOptions::fileTypeForAudioSampleFormat(audioOptions->convertedFormatId());
    const auto extension =
        fileType ? AVCMediaConversionOptions::fileExtensionForOutputFileType(*fileType, std::nullopt) : std::nullopt;
    if (!fileType || !extension) return finish(std::nullopt, plainError());

    auto audioFileOptions =
        AVCMediaConversionOptions::mediaConversionOptionsWithOutputFileType(std::string(*fileType), nullptr, audioOptions, nullptr);
    if (auto other = options->otherConversionOptions()) {
        auto entries = std::make_shared<avm::AVMOptions>(audioFileOptions->otherConversionOptions()
                                                             ? *audioFileOptions->otherConversionOptions()
                                                             : avm::AVMOptions{});
        for (const auto& [key, value] : other->entries()) entries->set(key, value);
        audioFileOptions->setOtherConversionOptions(entries);
    }

    auto self = shared_from_this();
    auto group = std::make_shared<outside::foundation::DispatchGroup>();
    auto sharedError = std::make_shared<SharedError>();
    auto outputs = std::make_shared<std::vector<URL>>();
    for (const auto& converter : converters) {
        group->enter();
        const std::string base = converter->multiMediaFileURL().stem().string();
        auto ownFolder = makeFreshFolder(converter->temporaryDirectory() / base);
        if (!ownFolder) {
            sharedError->set(Error::make("AVCMediaAssetConverter", 0, "No folder for the converted audio of " + base));
            group->leave();
            continue;
        }
        const URL output = *ownFolder / (base + "." + *extension);
        outputs->push_back(output);
        std::optional<Error> configured;
        converter->configureConversionOutputWithOptions(audioFileOptions, output,
                                                        [&configured](const std::optional<Error>& e) { configured = e; });
        if (configured) {
            sharedError->set(*configured);
            group->leave();
            continue;
        }
        converter->asynchronuslyConvertAssetWithCompletionHandler([group, sharedError](const std::optional<Error>& e) {
            if (e) sharedError->set(*e);
            group->leave();
        });
    }

    const std::string extensionText = *extension;
    group->notify(*conversionQueue_, [self, group, sharedError, outputs, extensionText, finish, converters] {
        if (auto error = sharedError->get()) {
            for (const auto& output : *outputs) removeFile(output);
            return finish(std::nullopt, error);
        }
        if (outputs->size() < 2) return finish(*outputs, std::nullopt);
        const URL combined = self->temporaryDirectory() / timeStamped("CombinedAudio-", "." + extensionText);
        self->mixAudioFiles(*outputs, combined, [finish](const outside::foundation::Result<URL>& written) {
            if (!written) return finish(std::nullopt, written.error());
            finish(std::vector<URL>{written.value()}, std::nullopt);
        });
    });
}

void AVCMediaAssetConverter::mixAudioFiles(const std::vector<URL>& urls, const URL& outputURL,
                                           std::function<void(const outside::foundation::Result<URL>&)> handler) {
    const auto options = conversionOptions();
    const auto audio = options ? options->audioConversionOptions() : nullptr;
    const std::uint32_t formatId = audio ? audio->convertedFormatId() : avf::kAudioFormatLinearPCM;
    auto number = [](std::uint64_t value) { return value == AVCAudioConversionOptions::kNotSet ? 0 : value; };
    const auto bitRate = static_cast<std::int64_t>(audio ? number(audio->convertedBitRate()) : 0);
    const auto sampleRate = static_cast<int>(audio ? number(audio->convertedSampleRate()) : 0);
    const auto channels = static_cast<int>(audio ? number(audio->convertedNumberOfChannels()) : 0);
    auto self = shared_from_this();
    audioMergeQueue_->async([self, urls, outputURL, formatId, bitRate, sampleRate, channels, handler] {
        // The mix is an MPEG-4 audio (M4A) file whatever its name says. M4A carries AAC and
        // Apple Lossless; other sound (linear PCM) is mixed losslessly, every sample kept.
        const std::uint32_t m4aFormat = formatId == avf::kAudioFormatMPEG4AAC ? formatId : avf::kAudioFormatAppleLossless;
        const bool named = outputURL.extension() == ".m4a";
        const URL mixed = named ? outputURL : URL(outputURL.string() + ".m4a");
        auto written = avm::AVMAudioConversions::mixAudioFileURLs(urls, mixed, m4aFormat, bitRate, sampleRate, channels);
        if (written && !named) {
            std::error_code ec;
            if (std::filesystem::symlink_status(outputURL, ec).type() == std::filesystem::file_type::not_found)
                std::filesystem::rename(mixed, outputURL, ec);
            else
                ec = std::make_error_code(std::errc::file_exists);
            if (ec) {
                removeFile(mixed);
                written = Error::make("AVCMediaAssetConverter", ec.value(), "The mixed audio could not be put in place: " + ec.message());
            } else {
                written = outputURL;
            }
        }
        if (!written) log::error("The audio files could not be mixed into {}: {}", outputURL.string(), written.error().message());
        if (handler) handler(written);
    });
}

void AVCMediaAssetConverter::combineAudioFileURLs(const std::vector<URL>& urls, const URL& outputURL, ErrorHandler completionHandler) {
    mixAudioFiles(urls, outputURL, [completionHandler](const outside::foundation::Result<URL>& written) {
        if (!completionHandler) return;
        if (!written) return completionHandler(written.error());
        completionHandler(std::nullopt);
    });
}

namespace {

// The handler, or nothing, as a callable that may always be called.
std::function<void(const std::optional<Error>&)> callingOnce(std::function<void(const std::optional<Error>&)> handler) {
    return [handler = std::move(handler)](const std::optional<Error>& error) {
        if (handler) handler(error);
    };
}

// The passthrough export of a composition into the destination; the handler gets nil on
// success, else the session's error. Whatever file is at the destination is replaced.
void exportComposition(const std::shared_ptr<avf::AVMutableComposition>& composition, const std::string& preset, const URL& toURL,
                       const AVCMediaConversionOptionsPtr& options, std::function<void(const std::optional<Error>&)> handler) {
    auto session = avf::AVAssetExportSession::exportSessionWithAsset(composition, preset);
    if (!session) return handler(Error::make("AVCMediaAssetConverter", 0, "No export session for the preset " + preset));
    removeFile(toURL);
    session->setOutputFileType(options && options->convertedFileType() ? *options->convertedFileType()
                                                                       : std::string(avf::AVFileTypeQuickTimeMovie));
    session->setOutputURL(toURL);
    session->setShouldOptimizeForNetworkUse(options && options->prepareForInternetStreaming());
    session->exportAsynchronouslyWithCompletionHandler([session, toURL, handler] {
        if (session->status() == avf::AVAssetExportSessionStatus::Completed) return handler(std::nullopt);
        removeFile(toURL);
        handler(session->error().value_or(plainError()));
    });
}

}  // namespace

void AVCMediaAssetConverter::exportMultiMediaFileAtURL(const URL& url, const URL& toURL, const AVCMediaConversionOptionsPtr& usingMediaOptions,
                                                       const std::vector<URL>& audioFileURLsToAdd, ErrorHandler completionHandler) {
    auto handler = callingOnce(std::move(completionHandler));
    auto asset = avf::AVURLAsset::URLAssetWithURL(url);
    if (!asset) return handler(plainError());
    auto composition = std::make_shared<avf::AVMutableComposition>();
    std::optional<Error> insertionError;
    if (!asset->tracksWithMediaType(avf::AVMediaTypeVideo).empty()) {
        if (!composition->insertTracksOfMediaType(url, avf::AVMediaTypeVideo, 1))
            insertionError = Error::make("AVCMediaAssetConverter", 0, "The video of " + url.string() + " could not be inserted");
    } else if (!audioFileURLsToAdd.empty()) {
        // No picture to carry the sound: the first audio file is the result.
        std::error_code ec;
        removeFile(toURL);
        std::filesystem::copy_file(audioFileURLsToAdd.front(), toURL, std::filesystem::copy_options::none, ec);
        if (ec) return handler(Error::make("AVCMediaAssetConverter", ec.value(), "The audio file could not be copied: " + ec.message()));
        return handler(std::nullopt);
    }
    for (const auto& audioURL : audioFileURLsToAdd) {
        auto audioAsset = avf::AVURLAsset::URLAssetWithURL(audioURL);
        if (!audioAsset) {
            // A file that cannot be read would silently drop its sound from the result.
            insertionError = Error::make("AVCMediaAssetConverter", 0, "The audio file cannot be read: " + audioURL.string());
            continue;
        }
        if (audioAsset->tracksWithMediaType(avf::AVMediaTypeAudio).empty()) continue;
        if (!composition->insertTracksOfMediaType(audioURL, avf::AVMediaTypeAudio, 1))
            insertionError = Error::make("AVCMediaAssetConverter", 0, "The audio of " + audioURL.string() + " could not be inserted");
    }
    if (insertionError) return handler(insertionError);
    exportComposition(composition, avf::AVAssetExportPresetPassthrough, toURL, usingMediaOptions, handler);
}

void AVCMediaAssetConverter::exportMultiMediaFileAtURL(const URL& url, const URL& toURL, const AVCMediaConversionOptionsPtr& usingMediaOptions,
                                                       ErrorHandler completionHandler) {
    auto handler = callingOnce(std::move(completionHandler));
    auto asset = avf::AVURLAsset::URLAssetWithURL(url);
    if (!asset) return handler(plainError());
    auto composition = std::make_shared<avf::AVMutableComposition>();
    std::optional<Error> insertionError;
    std::vector<avf::AVMediaType> inserted;
    bool hasVideo = false;
    for (const auto& track : asset->tracks()) {
        const auto type = track->mediaType();
        if (type == avf::AVMediaTypeVideo) hasVideo = true;
        if (std::find(inserted.begin(), inserted.end(), type) != inserted.end()) continue;
        inserted.push_back(type);
        if (!composition->insertTracksOfMediaType(url, type, 0))
            insertionError = Error::make("AVCMediaAssetConverter", 0, "A track of " + url.string() + " could not be inserted");
    }
    if (insertionError) return handler(insertionError);
    std::string preset = avf::AVAssetExportPresetPassthrough;
    if (hasVideo && usingMediaOptions)
        if (auto video = usingMediaOptions->videoConversionOptions())
            if (auto chosen = video->exportPreset()) preset = *chosen;
    exportComposition(composition, preset, toURL, usingMediaOptions, handler);
}

}  // namespace mediorb
