// Trimmed transcoding for the discovery parent: a short low-resolution QuickTime copy of
// the first second of every clip found, the audio of DNxHD clips gathered beside it, and
// one message to the parent per clip.

#include <fcntl.h>
#include <stdio.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <cctype>
#include <map>
#include <system_error>

#include <fmt/format.h>

#include "conversion/ffmpeg/AVCFFAudioToAVAudioFileBridge.hpp"
#include "conversion/options/AVCAudioConversionOptions.hpp"
#include "conversion/options/AVCMediaConversionOptions.hpp"
#include "conversion/options/AVCVideoConversionOptions.hpp"
#include "conversion/options/OptionValueArchiving.hpp"
#include "formats/base/HDFMediaFileDetail.hpp"
#include "formats/mxf/HDFMXFUtility.hpp"
#include "formats/raw/red/HDFRedUtility.hpp"
#include "formats/sequences/HDFAdobeCinemaDNGUtility.hpp"
#include "formats/sequences/HDFGenericCinemaDNGUtility.hpp"
#include "formats/sequences/HDFRawImageSequenceUtility.hpp"
#include "framewell/AppDelegate.hpp"
#include "outside/AVFoundation/AVAssetWriter.hpp"
#include "outside/Crossconst/OptionKeys.hpp"
#include "outside/QuillonAVMediaFoundation/AVMAudioConversions.hpp"
#include "outside/QuillonAVMediaFoundation/AVMAudioStreamDescription.hpp"
#include "outside/QuillonAVMediaFoundation/AVMFoundationAudioMediaEssence.hpp"
#include "outside/QuillonAVMediaFoundation/AVMFoundationVideoMediaEssence.hpp"
#include "outside/QuillonAVMediaFoundation/AVMTimeRange.hpp"
#include "outside/QuillonFFmpegToolbox/FFMBase.hpp"
#include "outside/foundation/Date.hpp"
#include "outside/foundation/KeyedArchive.hpp"
#include "outside/foundation/Log.hpp"

namespace framewell {

namespace fs = std::filesystem;
namespace fnd = outside::foundation;
namespace avm = outside::QuillonAVMediaFoundation;
namespace log = outside::foundation::log;
using relaywick::Json;

inline constexpr const char* kFWTrimErrorDomain = "Framewell.Trimming";
inline constexpr std::int64_t kFWTrimBadRequestError = 1;

namespace {

constexpr std::uint64_t kTrimMediaTypes = mediorb::HDFMediaTypeToMatchVideo | mediorb::HDFMediaTypeToMatchAudio;
constexpr const char* kFFmpegUtilityClassName = "HDFFFmpegUtility";
constexpr const char* kCombinedAudioFileName = "combinedAudio.mov";

fnd::Error badRequest(const std::string& reason) {
    return fnd::Error::make(kFWTrimErrorDomain, kFWTrimBadRequestError, "The trimmed transcoding request cannot be read",
                            reason);
}

struct TrimPlace {
    std::string filePath;
    bool deepSearch = false;
};

struct TrimRequest {
    std::vector<std::string> extensionsToIgnore;
    std::vector<TrimPlace> places;
    std::string imageOutputDirectory;
};

fnd::Result<TrimRequest> trimRequestFromArchivedData(std::span<const std::uint8_t> data) {
    auto root = relaywick::decodeArchive(data, AppDelegate::kFWTrimRequestClassName, {AppDelegate::kFWTrimRequestClassName});
    if (!root) return root.error();
    TrimRequest request;
    if (const auto it = root->find(AppDelegate::kFWTrimExtensionsToIgnoreKey); it != root->end() && !it->is_null()) {
        if (!it->is_array()) return badRequest("\"extensionsToIgnore\" is no list");
        for (const auto& extension : *it) {
            if (!extension.is_string()) return badRequest("\"extensionsToIgnore\" holds something that is no text");
            request.extensionsToIgnore.push_back(extension.get<std::string>());
        }
    }
    const auto places = root->find(AppDelegate::kFWTrimPathDictionariesKey);
    if (places == root->end() || !places->is_array()) return badRequest("\"pathDictionaries\" is missing or no list");
    for (const auto& place : *places) {
        const auto path = place.is_object() ? place.find(AppDelegate::kFWTrimFilePathKey) : place.end();
        if (!place.is_object() || path == place.end() || !path->is_string()) {
            return badRequest("a place of \"pathDictionaries\" has no \"filePath\"");
        }
        TrimPlace read{path->get<std::string>(), false};
        if (const auto deep = place.find(AppDelegate::kFWTrimDeepSearchKey); deep != place.end() && !deep->is_null()) {
            if (deep->is_boolean()) {
                read.deepSearch = deep->get<bool>();
            } else if (deep->is_number()) {
                read.deepSearch = deep->get<double>() != 0;
            } else {
                return badRequest("\"deepSearch\" is no boolean");
            }
        }
        request.places.push_back(std::move(read));
    }
    const auto folder = root->find(AppDelegate::kFWTrimImageOutputDirectoryKey);
    if (folder == root->end() || !folder->is_string() || folder->get<std::string>().empty()) {
        return badRequest("\"imageOutputDirectory\" is missing");
    }
    request.imageOutputDirectory = folder->get<std::string>();
    return request;
}

std::string lowercase(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return text;
}

// Moves the file into the folder under its own name, never over something already there;
// the new path, or none.
std::optional<std::string> moveIntoFolder(const fs::path& file, const fs::path& folder) {
    const fs::path target = folder / file.filename();
    if (::renameat2(AT_FDCWD, file.c_str(), AT_FDCWD, target.c_str(), RENAME_NOREPLACE) != 0) {
        log::warning("Framewell: {} could not be moved to {}: {}", file.string(), folder.string(), std::strerror(errno));
        return std::nullopt;
    }
    return target.string();
}

}  // namespace

mediorb::AVCMediaConversionOptionsPtr AppDelegate::trimmedTranscodingConversionOptions() {
    auto videoEssence = avm::AVMFoundationVideoMediaEssence::mediaEssence();
    videoEssence->setVideoCodec("avc1");
    videoEssence->setVideoCodecType(avm::makeFourCharCode('a', 'v', 'c', '1'));
    videoEssence->setDimensions(avm::AVMSize{480, 270});
    auto video = mediorb::AVCVideoConversionOptions::videoConversionOptions();
    video->setOutputEssence(videoEssence);
    video->setResizeType(4);

    auto options = mediorb::AVCMediaConversionOptions::mediaConversionOptionsWithOutputFileType(
        std::string(outside::AVFoundation::AVFileTypeQuickTimeMovie), video, appleLosslessMonoAudioOptions(), nullptr);
    auto other = std::make_shared<avm::AVMOptions>();
    other->set(outside::Crossconst::kAVMPreferredExtensionKey, "mov");
    // The first second: as the ordered ranges the list engines read, and as the one range
    // the transcoder reads.
    avm::AVMOptions range{{"inTime", 0}, {"duration", 600}, {"scale", 600}};
    other->set(outside::Crossconst::kAVMPlaybackTimeRangeOrderedDictionariesKey, avm::AVMOptionList{avm::AVMOptionValue(range)});
    other->set(outside::Crossconst::kAVMPlaybackTimeRangeKey,
               mediorb::option_archive::boxedTimeRange(avm::AVMMediaTimeRange{avm::AVMTimeMake(0, 600), avm::AVMTimeMake(600, 600)}));
    options->setOtherConversionOptions(std::move(other));
    return options;
}

mediorb::AVCAudioConversionOptionsPtr AppDelegate::appleLosslessMonoAudioOptions() {
    avm::AVMAudioStreamBasicDescription description;
    description.sampleRate = 48000;
    description.formatID = avm::kAVMAudioFormatAppleLossless;
    description.formatFlags = 4;
    description.bytesPerPacket = 0;
    description.framesPerPacket = 1024;
    description.bytesPerFrame = 0;
    description.channelsPerFrame = 1;
    description.bitsPerChannel = 0;
    auto audio = mediorb::AVCAudioConversionOptions::audioConversionOptions();
    audio->setOutputEssence(avm::AVMFoundationAudioMediaEssence::audioMediaEssenceWithStreamDescription(description));
    audio->setConvertedFormatId(avm::kAVMAudioFormatAppleLossless);
    audio->setConvertedSampleRate(48000);
    audio->setConvertedBitRate(96000);
    audio->setConvertedNumberOfChannels(1);
    return audio;
}

bool AppDelegate::utilityIsKindOfClassOf(const mediorb::HDFUtility& utility, const mediorb::HDFUtility& other) {
    if (utility.className() == other.className()) return true;
    // The utility classes that others derive from; every other class has no subclass.
    using KindTest = bool (*)(const mediorb::HDFUtility&);
    static const std::map<std::string, KindTest> kinds{
        {"HDFRawImageSequenceUtility",
         [](const mediorb::HDFUtility& u) { return dynamic_cast<const mediorb::HDFRawImageSequenceUtility*>(&u) != nullptr; }},
        {"HDFGenericCinemaDNGUtility",
         [](const mediorb::HDFUtility& u) { return dynamic_cast<const mediorb::HDFGenericCinemaDNGUtility*>(&u) != nullptr; }},
        {"HDFAdobeCinemaDNGUtility",
         [](const mediorb::HDFUtility& u) { return dynamic_cast<const mediorb::HDFAdobeCinemaDNGUtility*>(&u) != nullptr; }},
        {"HDFMXFUtility", [](const mediorb::HDFUtility& u) { return dynamic_cast<const mediorb::HDFMXFUtility*>(&u) != nullptr; }},
        {"HDFRedUtility", [](const mediorb::HDFUtility& u) { return dynamic_cast<const mediorb::HDFRedUtility*>(&u) != nullptr; }},
    };
    const auto kind = kinds.find(other.className());
    return kind != kinds.end() && kind->second(utility);
}

fnd::Result<bool> AppDelegate::trimmedTranscodingAndAudioFileExtractionForData(std::span<const std::uint8_t> data,
                                                                              const std::string& taskIdentifier) {
    receivedInstruction_.store(true);
    auto request = trimRequestFromArchivedData(data);
    if (!request) {
        log::error("Framewell: {}: {}", request.error().description, request.error().failureReason);
        return request.error();
    }

    auto aggregate = mediorb::HDFFormatAggregate::aggregate();
    const HDFUtilityList mediaDecoders = aggregate->mediaDecoderUtilities();
    const auto isMediaDecoder = [&](const HDFUtilityPtr& utility) {
        return std::any_of(mediaDecoders.begin(), mediaDecoders.end(),
                           [&](const HDFUtilityPtr& decoder) { return decoder && utilityIsKindOfClassOf(*utility, *decoder); });
    };
    std::vector<TrimClipEntry> clips;
    for (const auto& place : request->places) {
        aggregate->evaluateFormatOfFilePaths(
            {place.filePath}, request->extensionsToIgnore, {}, kTrimMediaTypes, place.deepSearch, false, false,
            [&](const std::string& path, const std::optional<std::vector<std::string>>&,
                const std::optional<std::vector<std::string>>&, const HDFUtilityList& utilities) {
                if (utilities.empty()) return;
                TrimClipEntry clip{path, {}, {}};
                for (const auto& utility : utilities) {
                    if (!utility) continue;
                    (isMediaDecoder(utility) ? clip.decoders : clip.formatUtilities).push_back(utility);
                }
                clips.push_back(std::move(clip));
            });
    }
    if (clips.empty()) return true;

    const auto options = trimmedTranscodingConversionOptions();
    const float share = 1.0f / static_cast<float>(clips.size());
    float progress = 0.0f;
    for (const auto& clip : clips) {
        const std::string name = fs::path(clip.file).stem().string();
        const fs::path clipFolder = fs::path(request->imageOutputDirectory) /
                                    fmt::format("{}-{:f}", name, fnd::Date::now().timeIntervalSinceReferenceDate());
        std::error_code ec;
        fs::create_directories(clipFolder, ec);
        std::optional<std::vector<std::uint8_t>> result;
        if (ec) {
            log::error("Framewell: the folder {} for {} could not be made: {}", clipFolder.string(), clip.file, ec.message());
        } else {
            const bool dnxhd = std::any_of(clip.decoders.begin(), clip.decoders.end(),
                                           [](const HDFUtilityPtr& u) { return u->className() == kFFmpegUtilityClassName; }) &&
                               outside::QuillonFFmpegToolbox::FFMBase::videoCodecForFileAtURL(clip.file) == AV_CODEC_ID_DNXHD;
            auto detail = mediorb::HDFMediaFileDetail::mediaFileDetailForFileAtPath(clip.file, clip.decoders,
                                                                                    clip.formatUtilities, nullptr);
            auto source = relaywick::RCSFileConversionSource::fileConversionSourceWithMediaFileDetail(detail->archiveObject(),
                                                                                                      nullptr, nullptr);
            auto clipOptions = options->copy();
            const std::string outFile = (clipFolder / fmt::format("{}.mov", name)).string();
            clipOptions->setExplicitOutputFile(outFile);
            Json archivedOptions = fnd::archiveObject(mediorb::AVCMediaConversionOptions::kArchiveClassName);
            clipOptions->encodeWithCoder(archivedOptions);
            auto task = relaywick::RCSInternalDistributedMediaListConversionTask::distributedMediaListConversionTaskWithId(
                "taskId", std::nullopt, {std::make_shared<relaywick::RCSFileConversionSourceGroup>(
                                            relaywick::RCSFileConversionSourceGroup{source})},
                clipFolder.string(), archivedOptions);
            task->setIgnoreReportingProgress(true);
            setApplicationTempFolder(clipFolder.string());
            runListTask(task, clipOptions, false);
            if (task->conversionStatus() == static_cast<std::int64_t>(relaywick::RCSConversionStatus::complete)) {
                TrimResult trimmed{clip.file, outFile, std::nullopt, std::nullopt};
                if (dnxhd) gatherAudioForTrimmedClip(clip.file, task->conversionFolder().value_or(""), clipFolder.string(), trimmed);
                result = archivedTrimResult(trimmed);
            } else {
                log::warning("Framewell: the trimmed copy of {} was not made (status {})", clip.file, task->conversionStatus());
            }
            // The engine's conversion folder (the sound it extracted and merged) is of no use
            // once the copy and the gathered sound are in the clip's folder: it goes now, not
            // when the daemon ends.
            if (const auto conversionFolder = task->conversionFolder(); conversionFolder && ownsFolder(*conversionFolder))
                removeFolderMadeHere(*conversionFolder);
        }
        progress += share;
        if (!result) continue;
        const auto parent = parentSignature();
        auto proxy = parent ? distantObjectForSignature(*parent) : nullptr;
        if (!proxy) continue;
        const auto sent =
            proxy->send(kFWTrimmedResultMessage, Json::array({Json::binary(std::move(*result)), taskIdentifier, progress}));
        if (!sent) log::warning("Framewell: the trimmed copy of {} could not be reported: {}", clip.file, sent.error().message());
    }
    return true;
}

void AppDelegate::gatherAudioForTrimmedClip(const std::string& clipFile, const std::string& conversionFolder,
                                            const std::string& clipFolder, TrimResult& result) {
    std::optional<fs::path> candidate;
    std::vector<fs::path> audioFiles;
    std::error_code ec;
    if (!conversionFolder.empty() && fs::is_directory(conversionFolder, ec)) {
        for (auto it = fs::recursive_directory_iterator(conversionFolder, ec); !ec && it != fs::recursive_directory_iterator();
             it.increment(ec)) {
            if (!it->is_regular_file(ec)) continue;
            const std::string name = lowercase(it->path().filename().string());
            if (name.find("audio-") != std::string::npos && name.find(".mov") != std::string::npos) {
                candidate = it->path();
            } else if (lowercase(it->path().extension().string()) == ".wav") {
                audioFiles.push_back(it->path());
            }
        }
    }
    if (candidate && !audioFiles.empty()) {
        const auto movedCandidate = moveIntoFolder(*candidate, clipFolder);
        std::vector<std::string> moved;
        for (const auto& file : audioFiles)
            if (auto path = moveIntoFolder(file, clipFolder)) moved.push_back(*path);
        if (movedCandidate) result.audioFile = movedCandidate;
        if (!moved.empty()) result.audioTracks = std::move(moved);
        return;
    }
    const auto extracted =
        mediorb::AVCFFAudioToAVAudioFileBridge::extractedAudioURLsFromMultiMediaFileAtURL(clipFile, clipFolder, {}, nullptr);
    if (extracted.empty()) return;
    std::vector<std::string> tracks;
    for (const auto& file : extracted) tracks.push_back(file.string());
    result.audioTracks = std::move(tracks);
    const auto merged = avm::AVMAudioConversions::createMergedAudioFileWithDiscreteTrackCorrespondingToAudioFileUrls(
        extracted, fs::path(clipFolder) / kCombinedAudioFileName, avm::kAVMAudioFormatLinearPCM, 96000, 48000);
    if (merged) {
        result.audioFile = merged->string();
    } else {
        log::warning("Framewell: the audio of {} could not be merged: {}", clipFile, merged.error().message());
    }
}

std::vector<std::uint8_t> AppDelegate::archivedTrimResult(const TrimResult& result) {
    Json root = fnd::archiveObject(kFWTrimResultClassName);
    root[kFWTrimFilePathKey] = result.filePath;
    root[kFWTrimOutFileKey] = result.outFile;
    if (result.audioTracks) root[kFWTrimAudioTracksKey] = *result.audioTracks;
    if (result.audioFile) root[kFWTrimAudioFileKey] = *result.audioFile;
    return relaywick::encodeArchive(root);
}

fnd::Result<AppDelegate::TrimResult> AppDelegate::trimResultFromArchivedData(std::span<const std::uint8_t> data) {
    auto root = relaywick::decodeArchive(data, kFWTrimResultClassName, {kFWTrimResultClassName});
    if (!root) return root.error();
    relaywick::ArchiveReader reader(*root);
    TrimResult result;
    result.filePath = reader.string(kFWTrimFilePathKey).value_or("");
    result.outFile = reader.string(kFWTrimOutFileKey).value_or("");
    result.audioTracks = reader.stringList(kFWTrimAudioTracksKey);
    result.audioFile = reader.string(kFWTrimAudioFileKey);
    if (auto status = reader.status(kFWTrimResultClassName); !status) return status.error();
    return result;
}

}  // namespace framewell
