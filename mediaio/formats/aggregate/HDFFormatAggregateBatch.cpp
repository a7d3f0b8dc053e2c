// The synchronous operations of the aggregate: decoders that see tracks, the decodable
// file registry, the batch evaluation of paths, merged metadata, analysis entries,
// posters and the path from a card's root.

#include <fcntl.h>
#include <stdio.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <future>
#include <set>

#include "formats/aggregate/HDFFormatAggregate.hpp"
#include "formats/aggregate/HDFTreeWalk.hpp"
#include "formats/base/HDFCardPaths.hpp"
#include "formats/base/HDFDecoderUtility.hpp"
#include "formats/base/HDFormat.hpp"
#include "formats/engines/HDFAppleAVUtility.hpp"
#include "formats/engines/HDFFFmpegUtility.hpp"
#include "formats/gopro/HDFCineFormProbe.hpp"
#include "formats/gopro/HDFGoProCineFormUtility.hpp"
#include "formats/sequences/HDFFolderListing.hpp"
#include "formats/sequences/HDFRawImageSequenceUtility.hpp"
#include "outside/Crossconst/MetadataKeys.hpp"
#include "outside/QuillonAVMediaFoundation/AVMFrameRate.hpp"
#include "outside/QuillonAVMediaFoundation/AVMFramesPerSeconds.hpp"
#include "outside/QuillonAVMediaFoundation/AVMImage.hpp"
#include "outside/foundation/Date.hpp"
#include "outside/foundation/Log.hpp"

namespace mediorb {

namespace fs = std::filesystem;
namespace fnd = outside::foundation;
namespace avm = outside::QuillonAVMediaFoundation;
namespace cc = outside::Crossconst;

namespace {

std::string lowerASCII(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return text;
}

bool equalIgnoringASCIICase(const std::string& a, const std::string& b) { return HDFCardPaths::equalIgnoringCase(a, b); }

std::string extensionOf(const fs::path& path) { return HDFFolderListing::extensionOf(path); }

// `inner` is `outer` or lies below it, compared by whole path components: "/a/CLIP10"
// does not lie in "/a/CLIP1".
bool liesWithin(const fs::path& inner, const fs::path& outer) {
    const fs::path a = inner.lexically_normal();
    const fs::path b = outer.lexically_normal();
    auto ai = a.begin();
    for (auto bi = b.begin(); bi != b.end(); ++bi, ++ai) {
        if (bi->empty() && std::next(bi) == b.end()) return true;  // a trailing separator
        if (ai == a.end() || *ai != *bi) return false;
    }
    return true;
}

bool liesWithinAny(const fs::path& path, const std::vector<std::string>& folders) {
    return std::any_of(folders.begin(), folders.end(), [&](const std::string& f) { return liesWithin(path, f); });
}

const HDFDecoderUtility* asDecoder(const HDFUtilityPtr& utility) {
    return dynamic_cast<const HDFDecoderUtility*>(utility.get());
}

// A value delivered once by a handler on another thread, waited for with a limit. A
// handler that is dropped without being called ends the wait at once.
template <class T>
class Answer {
public:
    Answer() : promise_(std::make_shared<std::promise<T>>()), future_(promise_->get_future()) {}
    std::function<void(T)> handler() const {
        return [promise = promise_](T value) {
            try {
                promise->set_value(std::move(value));
            } catch (const std::future_error&) {
                // A second answer is ignored.
            }
        };
    }
    std::optional<T> wait(const char* what, const fs::path& url) {
        if (future_.wait_for(HDFFormatAggregate::kAnswerTimeLimit) != std::future_status::ready) {
            fnd::log::error("no answer to {} for {} within {} s; the item is given up", what, url.string(),
                            HDFFormatAggregate::kAnswerTimeLimit.count());
            return std::nullopt;
        }
        try {
            return future_.get();
        } catch (const std::future_error&) {
            return std::nullopt;  // the handler was dropped unanswered
        }
    }

private:
    std::shared_ptr<std::promise<T>> promise_;
    std::future<T> future_;
};

void appendOnce(std::vector<std::string>& list, std::set<std::string>& seen, const fs::path& path) {
    if (seen.insert(path.string()).second) list.push_back(path.string());
}

}  // namespace

// ---- Decoders that see tracks ----

HDFUtilityList HDFFormatAggregate::videoDecodersIdentifyingAVideoTrackInFileAtURL(const fs::path& url,
                                                                                  const HDFUtilityList& decoders) {
    HDFUtilityList found;
    for (const auto& utility : decoders)
        if (const auto* decoder = asDecoder(utility); decoder && decoder->fileAtURLHasVideoTrack(url)) found.push_back(utility);
    return found;
}

HDFUtilityList HDFFormatAggregate::audioDecodersIdentifyingAnAudioTrackInFileAtURL(const fs::path& url,
                                                                                   const HDFUtilityList& decoders) {
    HDFUtilityList found;
    for (const auto& utility : decoders)
        if (const auto* decoder = asDecoder(utility); decoder && decoder->fileAtURLHasAudioTrack(url)) found.push_back(utility);
    return found;
}

HDFUtilityList HDFFormatAggregate::videoFileDecodersIdentifyingAVideoTrackInFileAtURL(const fs::path& url) const {
    return videoDecodersIdentifyingAVideoTrackInFileAtURL(url, videoFileDecoders());
}

HDFUtilityList HDFFormatAggregate::videoDirectoryDecodersIdentifyingAVideoTrackInFileAtURL(const fs::path& url) const {
    return videoDecodersIdentifyingAVideoTrackInFileAtURL(url, directoryVolumeDecoders());
}

HDFUtilityList HDFFormatAggregate::videoDecodersIdentifyingAVideoTrackInFileAtURL(const fs::path& url) const {
    return videoDecodersIdentifyingAVideoTrackInFileAtURL(url, videoDecoderUtilities());
}

HDFUtilityList HDFFormatAggregate::decoderUtilitiesThatIdentifyAVideoTrackInFileAtURL(const fs::path& url,
                                                                                      const HDFUtilityList& decoders) {
    const std::string extension = extensionOf(url);
    const bool dng = equalIgnoringASCIICase(extension, "dng");
    HDFUtilityList found;
    for (const auto& utility : decoders) {
        if (!utility || dynamic_cast<const HDFGoProCineFormUtility*>(utility.get())) continue;
        if (dng && !dynamic_cast<const HDFRawImageSequenceUtility*>(utility.get())) continue;
        const auto* decoder = asDecoder(utility);
        if (!decoder || !decoder->fileAtURLHasVideoTrack(url)) continue;
        if (utility->isEqualToUtility(*HDFFFmpegUtility::sharedInstance())) {
            const auto cineFormExtensions = HDFCineFormProbe::validCineFormExtensions();
            const bool container = std::any_of(cineFormExtensions.begin(), cineFormExtensions.end(),
                                               [&](const std::string& e) { return equalIgnoringASCIICase(e, extension); });
            const auto cineForm = HDFGoProCineFormUtility::sharedInstance();
            if (container && HDFCineFormProbe::isCineformFileAtURL(url) && cineForm->fileAtURLHasVideoTrack(url))
                found.insert(found.begin(), cineForm);
        }
        found.push_back(utility);
    }
    return found;
}

// ---- Registry ----

HDFFormatAggregate::DecodableFileRegistry HDFFormatAggregate::decodableFileRegistryForFileSystemPaths(
    const std::vector<std::string>& paths, std::uint64_t quitThreshold, const std::vector<std::string>& extensionsToIgnore) const {
    std::vector<std::string> ignored;
    for (std::string extension : extensionsToIgnore) {
        extension.erase(std::remove(extension.begin(), extension.end(), '.'), extension.end());
        ignored.push_back(lowerASCII(extension));
    }
    const auto isIgnored = [&](const fs::path& path) {
        return std::find(ignored.begin(), ignored.end(), lowerASCII(extensionOf(path))) != ignored.end();
    };
    const HDFUtilityList folderDecoders = directoryVolumeDecoders();
    const HDFUtilityList fileDecoders = videoFileDecoders();
    DecodableFileRegistry registry;
    std::vector<std::string> volumeFolders;
    std::vector<std::string> deepFolders;
    const auto full = [&] { return registry.size() >= quitThreshold; };

    for (const auto& path : paths) {
        if (full()) return registry;
        if (path.empty() || path.front() == '.' || !HDFTreeWalk::exists(path)) continue;
        const bool folder = HDFTreeWalk::isFolder(path);
        if (!folder && isIgnored(path)) continue;
        auto decoders = videoDecodersIdentifyingAVideoTrackInFileAtURL(path, folder ? folderDecoders : fileDecoders);
        if (!folder) {
            // A file asked about by name is always entered, decodable or not.
            registry[path] = std::move(decoders);
        } else if (!decoders.empty()) {
            registry[path] = std::move(decoders);
            volumeFolders.push_back(path);
        } else {
            deepFolders.push_back(path);
        }
    }
    for (const auto& folder : deepFolders) {
        if (full()) return registry;
        if (folder.front() == '.') continue;
        HDFTreeWalk::walk(folder, [&](const HDFTreeWalk::Item& item, bool& descend) {
            if (full()) return false;
            if (!item.isFolder && isIgnored(item.path)) return true;
            if (!HDFTreeWalk::exists(item.path) || liesWithinAny(item.path, volumeFolders)) {
                descend = false;
                return true;
            }
            auto decoders = videoDecodersIdentifyingAVideoTrackInFileAtURL(item.path, item.isFolder ? folderDecoders : fileDecoders);
            if (decoders.empty()) return true;
            registry[item.path.string()] = std::move(decoders);
            if (item.isFolder) {
                volumeFolders.push_back(item.path.string());
                descend = false;
            }
            return !full();
        });
    }
    return registry;
}

// ---- Batch evaluation ----

std::pair<HDFUtilityPtr, std::uint64_t> HDFFormatAggregate::firstMatchWaited(const fs::path& url, const HDFUtilityList& list) {
    using Found = std::pair<HDFUtilityPtr, std::uint64_t>;
    Answer<Found> answer;
    auto handler = answer.handler();
    // Always the shared aggregate's search, as every caller of the batch operations expects.
    sharedInstance()->discoverFormatUtilityForItemAtURL(
        url, list, [handler](HDFUtilityPtr utility, const fs::path&, std::uint64_t level) { handler({std::move(utility), level}); });
    return answer.wait("the format search", url).value_or(Found{nullptr, 0});
}

void HDFFormatAggregate::evaluateFormatOfFilePaths(const std::vector<std::string>& givenPaths,
                                                   const std::vector<std::string>& extensionsToIgnore,
                                                   const std::vector<std::string>& knownMediaFilesToIgnore,
                                                   std::uint64_t mediaTypeToMatch, bool deepSearch, bool findSpanPartners,
                                                   bool findMergePartners, const ItemsEvaluatedBlock& itemsEvaluatedBlock,
                                                   const ShouldStop& shouldStop) {
    // Every utility asked about a folder during this evaluation walks one reading of it.
    const HDFFolderListing::ListingScope listings;
    // Parents before their contents.
    std::vector<std::string> paths = givenPaths;
    std::stable_sort(paths.begin(), paths.end(), [](const std::string& a, const std::string& b) { return a.size() < b.size(); });

    const auto shared = sharedInstance();
    const HDFUtilityList fileDecoders = shared->videoFileDecoders();
    const HDFUtilityList sequenceDecoders = shared->imageSequenceDecoders();
    HDFUtilityList nonSequence = shared->orderedUtilitiesByFormatDiscoverySpeed();
    nonSequence.erase(std::remove_if(nonSequence.begin(), nonSequence.end(),
                                     [&](const HDFUtilityPtr& u) { return HDFUtilityListContainsClassOf(sequenceDecoders, *u); }),
                      nonSequence.end());

    std::set<std::string> handled;
    std::vector<std::string> volumeFolders;
    std::vector<std::string> deepFolders;
    const std::set<std::string> knownToIgnore(knownMediaFilesToIgnore.begin(), knownMediaFilesToIgnore.end());
    const auto stopped = [&] { return shouldStop && shouldStop(); };

    struct Result {
        HDFUtilityList utilities;
        std::vector<std::string> spanPartners;
        std::vector<std::string> mergePartners;
    };
    const auto evaluate = [&](const fs::path& path, bool folder, bool topLevel) -> std::optional<Result> {
        if (knownToIgnore.count(path.string())) return std::nullopt;
        const std::string extension = extensionOf(path);
        // Compared as given: ".mov" never matches here.
        for (const auto& ignored : extensionsToIgnore)
            if (equalIgnoringASCIICase(ignored, extension)) return std::nullopt;
        try {
            const HDFUtilityList& decodersToCheck = folder ? sequenceDecoders : fileDecoders;
            HDFUtilityList decoders;
            if (mediaTypeToMatch & HDFMediaTypeToMatchVideo)
                decoders = decoderUtilitiesThatIdentifyAVideoTrackInFileAtURL(path, decodersToCheck);
            if (decoders.empty() && (mediaTypeToMatch & HDFMediaTypeToMatchAudio))
                decoders = audioDecodersIdentifyingAnAudioTrackInFileAtURL(path, decodersToCheck);
            if (decoders.empty()) return std::nullopt;
            Result result;
            const auto found = firstMatchWaited(path, folder ? sequenceDecoders : nonSequence);
            if (found.first) result.utilities.push_back(found.first);
            for (const auto& decoder : decoders)
                if (!HDFUtilityListContainsClassOf(result.utilities, *decoder)) result.utilities.push_back(decoder);
            if (!folder && (findSpanPartners || findMergePartners)) {
                const bool askSpans = topLevel ? findSpanPartners : true;
                const bool askMerges = topLevel ? findMergePartners : true;
                std::set<std::string> seenSpans{path.string()};
                std::set<std::string> seenMerges{path.string()};
                for (const auto& utility : result.utilities) {
                    if (askSpans)
                        for (const auto& p : utility->orderedSpanURLsForVideoFile(path)) appendOnce(result.spanPartners, seenSpans, p);
                    if (askMerges)
                        for (const auto& p : utility->orderedVolumeURLsForVideoFile(path)) appendOnce(result.mergePartners, seenMerges, p);
                }
            }
            return result;
        } catch (const std::exception& error) {
            fnd::log::warning("format evaluation of {} failed: {}", path.string(), error.what());
            return std::nullopt;
        } catch (...) {
            fnd::log::warning("format evaluation of {} failed", path.string());
            return std::nullopt;
        }
    };
    const auto report = [&](const fs::path& path, bool folder, Result& result) {
        if (itemsEvaluatedBlock) {
            const std::optional<std::vector<std::string>> spans =
                result.spanPartners.empty() ? std::nullopt : std::make_optional(result.spanPartners);
            const std::optional<std::vector<std::string>> merges =
                result.mergePartners.empty() ? std::nullopt : std::make_optional(result.mergePartners);
            itemsEvaluatedBlock(path.string(), spans, merges, result.utilities);
        }
        handled.insert(result.spanPartners.begin(), result.spanPartners.end());
        handled.insert(result.mergePartners.begin(), result.mergePartners.end());
        if (folder) volumeFolders.push_back(path.string());
        handled.insert(path.string());
    };

    for (const auto& path : paths) {
        if (stopped()) return;
        // Nothing below a reported folder is evaluated, whether walked to or given.
        if (handled.count(path) || liesWithinAny(path, volumeFolders) || !HDFTreeWalk::exists(path)) continue;
        const bool folder = HDFTreeWalk::isFolder(path);
        if (auto result = evaluate(path, folder, true)) {
            report(path, folder, *result);
        } else if (folder) {
            const bool covered = std::any_of(deepFolders.begin(), deepFolders.end(),
                                             [&](const std::string& known) { return liesWithin(path, known); });
            if (!covered) deepFolders.push_back(path);
        }
    }
    if (!deepSearch) return;
    for (const auto& folder : deepFolders) {
        if (stopped()) return;
        HDFTreeWalk::walk(folder, [&](const HDFTreeWalk::Item& item, bool& descend) {
            if (stopped()) return false;
            const std::string path = item.path.string();
            if (handled.count(path) || liesWithinAny(item.path, volumeFolders)) {
                descend = false;
                return true;
            }
            // The file may have gone since the folder was listed.
            if (!HDFTreeWalk::exists(item.path)) return true;
            if (auto result = evaluate(item.path, item.isFolder, false)) {
                report(item.path, item.isFolder, *result);
                if (item.isFolder) descend = false;
            }
            return true;
        });
    }
}

// ---- One file ----

MetadataDictionary HDFFormatAggregate::mergedMetadataForFileAtURL(const fs::path& url, const HDFUtilityList& utilities) {
    MetadataDictionary merged;
    std::optional<MetadataDictionary> cineForm;
    std::optional<MetadataDictionary> camera;
    for (const auto& utility : utilities) {
        if (!utility) continue;
        MetadataDictionary metadata = utility->metadataDictionaryForFileAtURL(url, {});
        if (metadata.empty()) continue;
        if (dynamic_cast<const HDFGoProCineFormUtility*>(utility.get())) cineForm = metadata;
        // The first utility of a camera family (one that names a maker) knows who made the
        // clip and in which format: a playback engine later in the list reads the same file
        // as a plain movie ("Video", "Apple") and must not win those entries.
        if (!camera && utility->manufacturer() != 0) camera = metadata;
        merged = utility->mergeMetadataDictionariesInListOrderedByPriority({metadata, merged});
    }
    if (cineForm) merged = HDFGoProCineFormUtility::sharedInstance()->mergeMetadataDictionariesInListOrderedByPriority({*cineForm, merged});
    if (camera) {
        for (const char* key : {cc::kHDFMediaMetadataMediaFormat, cc::kHDFMediaMetadataManufacturer,
                                cc::kHDFMediaConstantQuillonCorporation}) {
            const MetadataValue* value = metadataEntry(*camera, key);
            if (HDFormat::metadataValueIsTangible(value)) merged[key] = *value;
        }
    }
    return merged;
}

HDFAnalysisEntry HDFFormatAggregate::analysisEntryForFileURL(const fs::path& url, const HDFUtilityList& matchingDecoders,
                                                             const HDFUtilityList& hdUtilitiesToReference) {
    HDFAnalysisEntry entry;
    entry.decoders = matchingDecoders;
    MetadataDictionary metadata = mergedMetadataForFileAtURL(url, matchingDecoders);
    const auto found = firstMatchWaited(url, hdUtilitiesToReference);
    if (found.first) {
        entry.hdUtilities = HDFUtilityList{found.first};
        Answer<MetadataDictionary> loaded;
        found.first->loadMetadataValuesAsynchronuslyForFileAtURL(url, loaded.handler());
        if (auto own = loaded.wait("the metadata", url); own && !own->empty())
            metadata = found.first->mergeMetadataDictionariesInListOrderedByPriority({*own, metadata});
    }
    if (auto external = metadata.find(cc::kHDFMediaMetadataExternalAudioURLs); external != metadata.end()) {
        if (const MetadataList* urls = external->second.listValue()) {
            MetadataDictionary audioInfo;
            const HDFUtilityList engines = formatUtilitiesOrderedByPrecedence();
            for (const auto& value : *urls) {
                const auto audio = value.urlValue();
                if (!audio) continue;
                audioInfo[MetadataKey(audio->string())] = MetadataValue::dictionary(mergedMetadataForFileAtURL(*audio, engines));
            }
            if (!audioInfo.empty())
                metadata[cc::kHDFMediaMetadataExternalAudioInfoDictionary] = MetadataValue::dictionary(std::move(audioInfo));
        }
    }
    // The entry names the utility that recognised the file; only when none did, the
    // first one it was asked about.
    if (found.first) {
        metadata[cc::kHDFMediaMetadataMediaFormat] = MetadataValue::text(found.first->name());
    } else if (!hdUtilitiesToReference.empty() && hdUtilitiesToReference.front()) {
        metadata[cc::kHDFMediaMetadataMediaFormat] = MetadataValue::text(hdUtilitiesToReference.front()->name());
    }
    std::optional<std::string> pretty = std::string("Unknown");
    if (auto rate = metadata.find(cc::kHDFMediaMetadataFrameRate); rate != metadata.end() && rate->second.isNumber()) {
        const auto code = static_cast<avm::AVMVideoFrameRate>(rate->second.unsignedValue().value_or(0));
        const auto fps = avm::AVMFrameRate::framesPerSecondsForFrameRate(code);
        pretty.reset();
        // The true rate is frames over nominal seconds (30000 / 1001 for 29.97).
        if (avm::AVMFramesPerSecondsIsValid(fps)) {
            char text[32];
            std::snprintf(text, sizeof text, "%.2f",
                          static_cast<double>(static_cast<float>(fps.frames) / static_cast<float>(fps.nominalSeconds)));
            pretty = text;
        }
    }
    if (pretty) metadata[kHDFPrettyFrameRateKey] = MetadataValue::text(*pretty);
    entry.metadata = std::move(metadata);
    entry.filePath = url.string();
    return entry;
}

// ---- Posters ----

namespace {

using PosterImages = std::vector<std::vector<std::uint8_t>>;

// The first decoder that yields images, padded with its last image to one per location.
PosterImages postersOfFirstDecoder(const fs::path& url, const HDFUtilityList& decoders, const std::vector<double>& locations,
                                   std::uint64_t maxWidth, const std::function<bool(const PosterImages&)>& accept) {
    for (const auto& utility : decoders) {
        const auto* decoder = asDecoder(utility);
        if (!decoder) continue;
        Answer<PosterImages> answer;
        decoder->asynchronuslyCreatePosterImageTiffDataForVideoFileAtURL(url, locations, maxWidth, answer.handler());
        auto images = answer.wait("the posters", url).value_or(PosterImages{});
        if (images.empty()) continue;
        while (images.size() < locations.size()) images.push_back(images.back());
        if (!accept || accept(images)) return images;
    }
    return {};
}

avm::AVMImageRef resizedExactly(const std::vector<std::uint8_t>& tiff, avm::AVMSize size) {
    const auto image = avm::AVMImage::imageFromData(tiff);
    if (!image || !image->isValid()) return nullptr;
    return avm::AVMImage::lanczos3ResizedImageFromImage(image, size);
}

// Writes the bytes to a new file of the folder, never replacing one: a temporary file
// renamed to a name nothing holds yet.
bool writeNewFileAtomically(const fs::path& target, const std::vector<std::uint8_t>& bytes) {
    std::string pattern = (target.parent_path() / ".poster-XXXXXX").string();
    const int fd = ::mkstemp(pattern.data());
    if (fd < 0) return false;
    std::size_t written = 0;
    while (written < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.data() + written, bytes.size() - written);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        written += static_cast<std::size_t>(n);
    }
    const bool complete = written == bytes.size() && ::fsync(fd) == 0;
    ::close(fd);
    if (!complete || ::renameat2(AT_FDCWD, pattern.c_str(), AT_FDCWD, target.c_str(), RENAME_NOREPLACE) != 0) {
        ::unlink(pattern.c_str());
        return false;
    }
    return true;
}

}  // namespace

std::vector<HDFFormatAggregate::TiffData> HDFFormatAggregate::createImageTiffDataForVideoFile(
    const std::string& videoFile, const HDFUtilityList& decoders, const std::vector<double>& percentages,
    const std::string& /*outputDirectory*/, std::uint64_t maxPosterWidth, std::optional<avm::AVMSize> exactImageSize) const {
    auto images = postersOfFirstDecoder(videoFile, decoders, percentages, maxPosterWidth, {});
    if (exactImageSize) {
        for (auto& image : images) {
            const auto resized = resizedExactly(image, *exactImageSize);
            if (!resized) continue;
            if (auto tiff = resized->tiffRepresentation()) image = std::move(*tiff);
        }
    }
    return images;
}

namespace {

// The longest file name the file systems here take, in bytes.
constexpr std::size_t kLongestFileName = 255;

// The name cut to at most `room` bytes, never inside a UTF-8 character, so a video with
// a long name still gets its posters.
std::string baseNameWithin(const std::string& name, std::size_t room) {
    if (name.size() <= room) return name;
    std::size_t cut = room;
    while (cut > 0 && (static_cast<unsigned char>(name[cut]) & 0xC0) == 0x80) --cut;
    return name.substr(0, cut);
}

}  // namespace

std::vector<std::string> HDFFormatAggregate::createImagesForVideoFile(const std::string& videoFile, const HDFUtilityList& decoders,
                                                                      const std::vector<double>& percentages,
                                                                      const std::string& outputDirectory,
                                                                      std::uint64_t maxPosterWidth,
                                                                      std::optional<avm::AVMSize> exactImageSize,
                                                                      double compressionFactor) const {
    const double factor = std::clamp(std::isnan(compressionFactor) ? 1.0 : compressionFactor, 0.0, 1.0);
    const std::string baseName = fs::path(videoFile).stem().string();
    std::vector<std::string> written;
    postersOfFirstDecoder(videoFile, decoders, percentages, maxPosterWidth, [&](const PosterImages& images) {
        for (const auto& tiff : images) {
            std::vector<std::uint8_t> bytes = tiff;
            std::string kind = "tiff";
            if (exactImageSize) {
                if (const auto resized = resizedExactly(tiff, *exactImageSize)) {
                    const int quality = std::clamp(static_cast<int>(std::lround(factor * 100.0)), 1, 100);
                    if (auto jpeg = resized->jpegRepresentation(quality)) {
                        bytes = std::move(*jpeg);
                        kind = "jpeg";
                    } else if (auto resizedTiff = resized->tiffRepresentation()) {
                        bytes = std::move(*resizedTiff);
                    }
                }
            }
            // "<name>_<seconds since the reference date>.<kind>", a new time on a clash.
            for (int attempt = 0; attempt < 1000; ++attempt) {
                char stamp[64];
                std::snprintf(stamp, sizeof stamp, "%f", fnd::Date::now().timeIntervalSinceReferenceDate());
                const std::string suffix = std::string("_") + stamp + "." + kind;
                const fs::path target = fs::path(outputDirectory) / (baseNameWithin(baseName, kLongestFileName - suffix.size()) + suffix);
                std::error_code ec;
                if (fs::exists(fs::symlink_status(target, ec))) continue;
                if (writeNewFileAtomically(target, bytes)) {
                    written.push_back(target.string());
                    break;
                }
                if (!fs::exists(fs::symlink_status(target, ec))) break;  // a failure other than a clash
            }
        }
        return !written.empty();
    });
    return written;
}

// ---- Card structure ----

std::optional<std::string> HDFFormatAggregate::pathFromRootOfVolumeStructureToTheMediaFileParentAtPath(
    const std::string& path, bool includeRootParentFolder, const HDFUtilityList& utilities) {
    // The answer names folders to make under an output root: a path that climbs with ".."
    // could lead them out of it, so it has no card root.
    for (const auto& component : fs::path(path)) {
        if (component == "..") return std::nullopt;
    }
    for (const auto& utility : utilities) {
        if (!utility) continue;
        const auto roots = utility->volumeRootsList();
        if (!roots) continue;
        for (const auto& fragment : *roots) {
            if (fragment.empty()) continue;
            const std::size_t at = path.rfind(fragment);
            if (at == std::string::npos) continue;
            const std::string remainder = fs::path(path.substr(at)).parent_path().string();
            if (remainder.empty()) break;  // this utility gives nothing; try the next
            if (!includeRootParentFolder) return remainder;
            std::string before = path.substr(0, at);
            while (!before.empty() && before.back() == '/') before.pop_back();
            const std::string parentName = fs::path(before).filename().string();
            return (fs::path("/") / parentName / fs::path(remainder).relative_path()).string();
        }
    }
    return std::nullopt;
}

}  // namespace mediorb
