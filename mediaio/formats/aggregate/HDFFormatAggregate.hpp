#pragma once
// The registry of the format utilities and the engine that finds, for a file or folder,
// the utility that recognises it. The aggregate knows no format itself: it decides which
// utilities it asks, in which order, what answer counts as a match and where the next
// question runs. The ordered lists are part of the behaviour: the first utility in list
// order that claims an item wins, so a card utility must come before the generic MXF or
// AVCHD utility, and the two playback engines come last.
//
// Searches are asynchronous: the first utility is asked on the caller's thread, every
// later one on the aggregate's "Format Queue" (first-match search) or straight from the
// previous utility's handler (node-type search). Completions run where the deciding step
// ran. The batch operations (evaluateFormatOfFilePaths, the registry, analysis entries,
// posters) are synchronous: they block until the utilities have answered, so they must
// not be called on "Format Queue" nor on a queue a decoder needs for its answer.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "formats/base/HDFUtility.hpp"
#include "formats/base/MetadataValue.hpp"
#include "outside/QuillonAVMediaFoundation/AVMGeometry.hpp"
#include "outside/foundation/SerialQueue.hpp"

namespace mediorb {

// Keys of a format cache entry.
inline constexpr const char* kHDFCacheURLKey = "cacheURLKey";
inline constexpr const char* kHDFCacheVolumeKey = "cacheVolumeKey";
inline constexpr const char* kHDFCacheNodeTypeKey = "cacheNodeTypeKey";

// Keys of an analysis entry, and the text frame rate inside its metadata.
inline constexpr const char* kHDFListOfDecodersKey = "decoders";
inline constexpr const char* kHDFListOfHDUtilitiesKey = "hdUtilities";
inline constexpr const char* kHDFMetadataDictionaryKey = "metadata";
inline constexpr const char* kHDFFilePathKey = "filePath";
inline constexpr const char* kHDFPrettyFrameRateKey = "prettyFrameRate";

// Keys of one evaluated item.
inline constexpr const char* kHDFEvaluatedUtilitiesKey = "uts";
inline constexpr const char* kHDFSpanPartnersKey = "spanPartners";
inline constexpr const char* kHDFMergePartnersKey = "mergePartners";

// Media types the batch evaluation matches (bits).
enum HDFMediaTypeToMatch : std::uint64_t {
    HDFMediaTypeToMatchAudio = 1,
    HDFMediaTypeToMatchVideo = 2,
};

using HDFUtilityList = std::vector<HDFUtilityPtr>;

// One format cache entry.
struct HDFFormatCacheEntry {
    std::filesystem::path url;        // "cacheURLKey"
    HDFUtilityPtr utility;            // "cacheVolumeKey"
    std::uint64_t nodeType = 0;       // "cacheNodeTypeKey"
};

// What analysisEntryForFileURL answers.
struct HDFAnalysisEntry {
    HDFUtilityList decoders;                   // "decoders"
    std::optional<HDFUtilityList> hdUtilities; // "hdUtilities": the utility found; absent when none
    MetadataDictionary metadata;               // "metadata", with "prettyFrameRate"
    std::string filePath;                      // "filePath"
};

class HDFFormatAggregate : public std::enable_shared_from_this<HDFFormatAggregate> {
public:
    // (utility or null, the item, level or node type); (null, item, 0) is no match.
    using FormatCompletion = std::function<void(HDFUtilityPtr utility, const std::filesystem::path& url, std::uint64_t value)>;
    using UtilityBlock = std::function<void(const HDFUtilityPtr& utility, bool& stop)>;
    // (path, span partners or none, merge partners or none, utilities).
    using ItemsEvaluatedBlock = std::function<void(const std::string& path,
                                                   const std::optional<std::vector<std::string>>& spanPartners,
                                                   const std::optional<std::vector<std::string>>& mergePartners,
                                                   const HDFUtilityList& utilities)>;
    // Asked between items; true ends the evaluation after the item in work.
    using ShouldStop = std::function<bool()>;

    // An aggregate of its own: an empty cache, its two queues, caching on.
    static std::shared_ptr<HDFFormatAggregate> aggregate();
    // The process-wide aggregate, made on first use.
    static std::shared_ptr<HDFFormatAggregate> sharedInstance();
    ~HDFFormatAggregate();
    HDFFormatAggregate(const HDFFormatAggregate&) = delete;
    HDFFormatAggregate& operator=(const HDFFormatAggregate&) = delete;

    // --- Ordered lists (a new list on every call) ---
    HDFUtilityList playbackUtilities() const;
    static HDFUtilityList formatUtilitiesOrderedByPrecedence();
    HDFUtilityList mxfUtilities() const;
    HDFUtilityList avchdUtilities() const;
    HDFUtilityList imageSequenceUtilities() const;
    HDFUtilityList allUtilities() const;
    HDFUtilityList videoFileDecoders() const;
    HDFUtilityList imageSequenceDecoders() const;
    HDFUtilityList directoryVolumeDecoders() const;
    HDFUtilityList videoDecoderUtilities() const;
    HDFUtilityList mediaDecoderUtilities() const;
    HDFUtilityList orderedUtilitiesByFormatDiscoverySpeed() const;
    HDFUtilityList orderedNonDecoderUtilitiesByFormatDiscoverySpeed() const;
    // Fixed sets, in no particular order.
    HDFUtilityList utilitiesFalselyIdenifyingAsAVPlaybackCapable() const;
    HDFUtilityList utilitiesFalselyIdenifyingAsFFmpegPlaybackCapable() const;
    HDFUtilityList utilitiesNeedingOldQuickTimeToPlayback() const;

    // --- Discovery ---
    void discoverFormatUtilityForItemAtURL(const std::filesystem::path& url, const HDFUtilityList& limitSearchToFormatUtilities,
                                           FormatCompletion completion);
    // The first utility of the list whose playback level has a video-essence bit.
    void discoverFirstMatchingFormatUtilityForItemAtURL(const std::filesystem::path& url, HDFUtilityList inListOfUtilities,
                                                        FormatCompletion completion);
    void discoverPlaybackUtilityForItemAtURL(const std::filesystem::path& url, FormatCompletion completion);
    // Node-type search over a copy of mediaDecoderUtilities.
    void discoverCoreUtilityForItemAtURL(const std::filesystem::path& url, std::uint64_t restrictUtilityMatchesToNodeTypes,
                                         FormatCompletion completion);
    // Any non-zero node type matches while the mask is non-zero; the list shrinks as
    // utilities decline.
    void orderedUtilitiesNodeTypeSearchForItemAtURL(const std::filesystem::path& url,
                                                    std::shared_ptr<HDFUtilityList> inOrderedList,
                                                    std::uint64_t lookingForNodeType, FormatCompletion completion);
    void orderedUtilitiesNodeTypeSearchForItemAtURL(const std::filesystem::path& url, HDFUtilityPtr startingWithUtility,
                                                    FormatCompletion completion);
    // The cached answer unless rediscovery is asked for, else the precedence search.
    void discoverFormatUtilityForItemAtURL(const std::filesystem::path& url, bool rediscoverIfAlreadyAnalyzed,
                                           FormatCompletion completion);

    HDFUtilityPtr subsequentUtilityInPrecendenceOrderingForUtility(const HDFUtilityPtr& utility) const;
    // Exact, case-sensitive name among the discovery-speed list.
    HDFUtilityPtr utilityWithName(const std::string& name) const;
    void enumerateAllUtilities(const UtilityBlock& block) const;
    void enumerateDecoderUtilites(const UtilityBlock& block) const;

    // --- Format cache ---
    void addEntryToFormatCacheForURL(const std::filesystem::path& url, const HDFUtilityPtr& utility, std::uint64_t nodeType);
    void clearFormatCache();
    // A copy of the entry, read on the cache queue.
    std::optional<HDFFormatCacheEntry> formatCacheEntryForURL(const std::filesystem::path& url) const;
    bool cacheDiscoveredFormatItems() const { return cacheDiscoveredFormatItems_.load(); }
    void setCacheDiscoveredFormatItems(bool cache) { cacheDiscoveredFormatItems_.store(cache); }
    outside::foundation::SerialQueue& discoveryCacheQueue() const { return *discoveryCacheQueue_; }
    outside::foundation::SerialQueue& formatSearchQueue() const { return *formatSearchQueue_; }

    // --- Decoders that see tracks ---
    static HDFUtilityList videoDecodersIdentifyingAVideoTrackInFileAtURL(const std::filesystem::path& url,
                                                                        const HDFUtilityList& decoderUtilitiesToCheck);
    static HDFUtilityList audioDecodersIdentifyingAnAudioTrackInFileAtURL(const std::filesystem::path& url,
                                                                         const HDFUtilityList& decoderUtilitiesToCheck);
    HDFUtilityList videoFileDecodersIdentifyingAVideoTrackInFileAtURL(const std::filesystem::path& url) const;
    HDFUtilityList videoDirectoryDecodersIdentifyingAVideoTrackInFileAtURL(const std::filesystem::path& url) const;
    HDFUtilityList videoDecodersIdentifyingAVideoTrackInFileAtURL(const std::filesystem::path& url) const;
    // With the CineForm rule (CineForm in front of FFmpeg for CineForm-coded files) and
    // the DNG rule (only image-sequence utilities are asked about a .dng file).
    static HDFUtilityList decoderUtilitiesThatIdentifyAVideoTrackInFileAtURL(const std::filesystem::path& url,
                                                                            const HDFUtilityList& decoderUtilitiesToCheck);

    // --- Registry and batch evaluation ---
    using DecodableFileRegistry = std::map<std::string, HDFUtilityList>;
    static constexpr std::uint64_t kNoQuitThreshold = 9223372036854775807ULL;
    DecodableFileRegistry decodableFileRegistryForFileSystemPaths(const std::vector<std::string>& paths,
                                                                  std::uint64_t quitThreshold = kNoQuitThreshold,
                                                                  const std::vector<std::string>& extensionsToIgnore = {}) const;
    void evaluateFormatOfFilePaths(const std::vector<std::string>& paths, const std::vector<std::string>& extensionsToIgnore,
                                   const std::vector<std::string>& knownMediaFilesToIgnore, std::uint64_t mediaTypeToMatch,
                                   bool deepSearch, bool findSpanPartners, bool findMergePartners,
                                   const ItemsEvaluatedBlock& itemsEvaluatedBlock, const ShouldStop& shouldStop = {});
    void evaluateFormatOfFilePaths(const std::vector<std::string>& paths, const std::vector<std::string>& extensionsToIgnore,
                                   const std::vector<std::string>& knownMediaFilesToIgnore, bool deepSearch,
                                   bool findSpanPartners, bool findMergePartners,
                                   const ItemsEvaluatedBlock& itemsEvaluatedBlock) {
        evaluateFormatOfFilePaths(paths, extensionsToIgnore, knownMediaFilesToIgnore, HDFMediaTypeToMatchVideo, deepSearch,
                                  findSpanPartners, findMergePartners, itemsEvaluatedBlock);
    }

    // --- One file ---
    static MetadataDictionary mergedMetadataForFileAtURL(const std::filesystem::path& url, const HDFUtilityList& decodedUsingUtilities);
    HDFAnalysisEntry analysisEntryForFileURL(const std::filesystem::path& url, const HDFUtilityList& matchingDecoders,
                                             const HDFUtilityList& hdUtilitiesToReference);

    // --- Posters ---
    using TiffData = std::vector<std::uint8_t>;
    std::vector<TiffData> createImageTiffDataForVideoFile(const std::string& videoFile, const HDFUtilityList& decoders,
                                                          const std::vector<double>& imageLocationPercentages,
                                                          const std::string& outputDirectory, std::uint64_t maxPosterWidth,
                                                          std::optional<outside::QuillonAVMediaFoundation::AVMSize> exactImageSize) const;
    std::vector<std::string> createImagesForVideoFile(const std::string& videoFile, const HDFUtilityList& decoders,
                                                      const std::vector<double>& imageLocationPercentages,
                                                      const std::string& outputDirectory, std::uint64_t maxPosterWidth,
                                                      std::optional<outside::QuillonAVMediaFoundation::AVMSize> exactImageSize,
                                                      double compressionFactor = 1.0) const;

    // --- Card structure ---
    static std::optional<std::string> pathFromRootOfVolumeStructureToTheMediaFileParentAtPath(
        const std::string& path, bool includeRootParentFolder, const HDFUtilityList& utilities);
    static std::optional<std::string> pathFromRootOfVolumeStructureToTheMediaFileParentAtPath(const std::string& path,
                                                                                              const HDFUtilityList& utilities) {
        return pathFromRootOfVolumeStructureToTheMediaFileParentAtPath(path, false, utilities);
    }

    // How long a synchronous operation waits for one utility's answer before it gives the
    // item up (a lost handler must not hang the caller for ever).
    static constexpr std::chrono::seconds kAnswerTimeLimit{120};

private:
    struct Key {};

public:
    explicit HDFFormatAggregate(Key);

private:
    // The first-match search of the shared aggregate, waited for.
    std::pair<HDFUtilityPtr, std::uint64_t> firstMatchWaited(const std::filesystem::path& url, const HDFUtilityList& list);
    void nodeTypeSearchStep(const std::filesystem::path& url, std::shared_ptr<HDFUtilityList> list, std::uint64_t mask,
                            FormatCompletion completion);
    void precedenceSearchStep(const std::filesystem::path& url, HDFUtilityPtr utility, FormatCompletion completion);
    void recordMatch(const std::filesystem::path& url, const HDFUtilityPtr& utility, std::uint64_t nodeType);

    std::shared_ptr<outside::foundation::SerialQueue> discoveryCacheQueue_;
    std::shared_ptr<outside::foundation::SerialQueue> formatSearchQueue_;
    std::atomic<bool> cacheDiscoveredFormatItems_{true};
    // Owned by the cache queue.
    std::map<std::string, HDFFormatCacheEntry> formatDiscoveryCache_;
};

// True when the list holds a utility of the same class.
bool HDFUtilityListContainsClassOf(const HDFUtilityList& list, const HDFUtility& utility);

}  // namespace mediorb
