#pragma once
// The daemon's application object. This header holds what the media-discovery side
// asks of it about single items: merged metadata and the audio of a clip, poster
// images, analysis entries, registries of decodable files and folders, the known video
// extensions and the presence test. Every operation here runs on its caller's thread
// and blocks until the format utilities it asks have answered; none may be called on
// the format aggregate's own queues.
//
// The detection itself is the format aggregate's: these operations decide what is
// asked, in which order, and what the daemon reports, and leave the questions to the
// aggregate and its utilities.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <limits>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "formats/aggregate/HDFFormatAggregate.hpp"
#include "formats/base/MetadataValue.hpp"
#include "outside/QuillonAVMediaFoundation/AVMGeometry.hpp"
#include "outside/foundation/Error.hpp"
#include "outside/foundation/SerialQueue.hpp"
#include "relaywick/NamedConnection.hpp"
#include "framewell/AppDelegateReports.hpp"
#include "outside/QuillonAVMediaFoundation/AVMMediaReader.hpp"
#include "outside/QuillonAVMediaFoundation/AVMTime.hpp"
#include "conversion/transcode/QAVTranscoder.hpp"

namespace mediorb {
class QAVTranscoder;
class QAVTranscodeArguments;
class AVCMediaConversionOptions;
using AVCMediaConversionOptionsPtr = std::shared_ptr<AVCMediaConversionOptions>;
}  // namespace mediorb

namespace framewell {

using mediorb::HDFUtilityList;
using mediorb::HDFUtilityPtr;
using mediorb::MetadataDictionary;
using PosterSize = outside::QuillonAVMediaFoundation::AVMSize;
using TiffData = std::vector<std::uint8_t>;

// Keys the discovery adds to an entry beside those of the aggregate's analysis entry.
inline constexpr const char* kFWImageFileKey = "imageFile";
inline constexpr const char* kFWListOfImageFilesKey = "listOfImageFiles";
inline constexpr const char* kFWTiffDataListKey = "tiffDataList";
// Why an entry has no poster although one was asked for: the decoder's own reason.
inline constexpr const char* kFWImageFailureReasonKey = "imageFailureReason";
// Keys of a directory registry entry.
inline constexpr const char* kFWDirectoryFilesKey = "files";
inline constexpr const char* kFWDirectoryDirectoriesKey = "directories";
inline constexpr const char* kFWDirectoryPathKey = "path";

// The maximum width handed to decoders when no exact size is asked for.
inline constexpr std::uint64_t kFWDefaultMaxPosterWidth = 200;

// One analysis entry: the aggregate's four keys ("decoders", "hdUtilities", "metadata",
// "filePath") and the poster keys the grouped discovery fills in.
struct AnalysisEntry : mediorb::HDFAnalysisEntry {
    std::optional<std::string> imageFile;                      // "imageFile"
    std::optional<std::vector<std::string>> listOfImageFiles;  // "listOfImageFiles"
    std::optional<std::vector<TiffData>> tiffDataList;         // "tiffDataList"
};

// One item of the decodable-file registry.
struct RegistryInformationEntry {
    HDFUtilityList decoders;                    // "decoders"
    std::optional<HDFUtilityList> hdUtilities;  // "hdUtilities", absent when none claims the item
    MetadataDictionary metadata;                // "metadata"
    std::optional<std::string> imageFile;       // "imageFile", when a poster was asked for and made
    // "imageFailureReason": why a poster that was asked for was not made, when a decoder said
    std::optional<std::string> imageFailureReason;
};

// A folder's files and, entry by entry, its sub-folders.
struct DirectoryRegistryEntry {
    std::vector<std::string> files;               // "files": full paths
    std::vector<DirectoryRegistryEntry> directories;  // "directories"
    std::optional<std::string> path;              // "path": none in a fresh entry
};

// Folder path to the paths of the files registered in it.
using FolderRegistry = std::map<std::string, std::vector<std::string>>;
// "filePath" of an analysis entry to the entry.
using PartnershipRegistry = std::map<std::string, AnalysisEntry>;

// The partners of one entry as entries, and every entry made or given on the way.
struct PartnershipAssociations {
    std::vector<AnalysisEntry> mergeEntries;
    std::vector<AnalysisEntry> spanEntries;
    PartnershipRegistry registry;
};

// A path list split into files and folders that do not overlap.
struct DisjointPaths {
    std::vector<std::string> filePaths;
    std::vector<std::string> directoryPaths;
};

// Relative path of a file to its merged metadata.
using AudioMetadataRegistry = std::map<std::string, MetadataDictionary>;

class AppDelegate {
public:
    AppDelegate() = default;
    AppDelegate(const AppDelegate&) = delete;
    AppDelegate& operator=(const AppDelegate&) = delete;

    // Set by every request from a parent; the liveness loop reads it.
    bool receivedInstruction() const { return receivedInstruction_.load(); }

    // ---- Metadata ----

    // The metadata of the file read by each utility in order, a later utility winning
    // for every key it knows; empty when none answers.
    static MetadataDictionary mergedMetadataForFileAtURL(const std::filesystem::path& url,
                                                         const HDFUtilityList& decodedUsingUtilities);
    static MetadataDictionary mergedMetadataForFileAtPath(const std::string& path,
                                                          const HDFUtilityList& decodedUsingUtilities);
    // When the metadata names external audio files, their merged metadata (AVFoundation,
    // then FFmpeg winning) keyed by each file's path, possibly none, under the external
    // audio information key. Metadata without the list is left alone.
    static void addExternalAudioInformationToMetadata(MetadataDictionary& metadata);
    // The merged metadata of each given file that has an audio track; nothing for none.
    AudioMetadataRegistry synchronuslyDiscoverAudioMetadataForAudioFilePaths(
        const std::optional<std::vector<std::string>>& audioFilePaths);

    // ---- Posters ----

    // 200 without an exact size, else twice its width, so decoders render more pixels
    // than the final image keeps.
    static std::uint64_t maximumPosterWidthForExactImageSize(const std::optional<PosterSize>& exactImageSize);
    // The positions as given; the first frame alone when none are.
    static std::vector<double> posterPositions(const std::vector<double>& imagePercentageLocations);
    // One TIFF poster of the video from the first decoder that makes one, written into the
    // folder under "<name>_<seconds since the reference date>.tiff"; its path, or none.
    // An existing file is never replaced. Without a poster, noPosterReason (when given)
    // gets the first reason a decoder gave for making none (frames it cannot decode here).
    static std::optional<std::string> createImageForVideoFile(const std::string& videoFile, const HDFUtilityList& decoders,
                                                              const std::string& outputDirectory, std::uint64_t maxPosterWidth,
                                                              const std::optional<PosterSize>& exactImageSize,
                                                              std::optional<std::string>* noPosterReason = nullptr);
    // One poster per position, written by an aggregate of its own.
    static std::vector<std::string> createImagesForMediaFile(const std::string& mediaFile, const std::string& outputDirectory,
                                                             const HDFUtilityList& fileDecoders,
                                                             const std::vector<double>& imagePercentageLocations,
                                                             const std::optional<PosterSize>& imageSizeValue);

    // ---- Analysis entries and registries ----

    // The entry of a file whose claiming utility is searched among the reference utilities.
    static AnalysisEntry analysisEntryForFileURL(const std::filesystem::path& url, const HDFUtilityList& matchingDecoders,
                                                 const HDFUtilityList& hdUtilitiesToReference);
    // The entry of a file whose claiming utility is already known (required).
    static AnalysisEntry analysisEntryForFileURL(const std::filesystem::path& url, const HDFUtilityList& knownDecoders,
                                                 const HDFUtilityPtr& knownHDUtility);
    static std::vector<AnalysisEntry> analysisEntriesForFileURLs(const std::vector<std::filesystem::path>& urls,
                                                                 const HDFUtilityList& knownDecoders,
                                                                 const HDFUtilityPtr& knownHDUtility);
    // The registry's description of one folder or file: claimed among every utility and,
    // when an image folder is given and a decoder sees the item, with one poster.
    static RegistryInformationEntry registryInformationEntryForURL(const std::filesystem::path& url,
                                                                   const HDFUtilityList& decoders,
                                                                   const std::optional<std::string>& imageFolder);
    // The given decoders that see a video track; only image-sequence utilities are asked
    // about a .dng file.
    static HDFUtilityList decoderUtilitiesThatIdentifyAVideoTrackInFileAtURL(const std::filesystem::path& url,
                                                                            const HDFUtilityList& decoderUtilitiesToCheck);
    static bool filePathHasExtensionInList(const std::string& path, const std::vector<std::string>& list);
    // Lower case, without dots, without repeats.
    static std::vector<std::string> synchronusListOfKnownVideoFileExtensions();
    // Each given item (a path, or a file:// URL standing for its path) to whether a
    // decodable item lies at or under it; keyed by the item as given.
    std::map<std::string, bool> synchronuslyDiscoverPresenceOfVideoFilesForEachFileSystemPath(
        const std::vector<std::string>& items, const std::vector<std::string>& extensionsToIgnore);
    // Every requested path that exists, and every folder below a requested folder, with
    // the files registered in it; a file with an ignored extension is not registered.
    static FolderRegistry folderRegistryForFileSystemPaths(const std::vector<std::string>& paths,
                                                           const std::vector<std::string>& extensionsToIgnore);
    static DirectoryRegistryEntry emptryDirectoryRegistryEntry() { return {}; }
    static DirectoryRegistryEntry completeRegistryEntryForDirectoryAtPath(const std::string& path);

    // ---- Partners ----

    // The entry's merge and span partners as entries, limited to the entries of a registry
    // and to files below a common ancestor when those are given.
    static PartnershipAssociations partnershipAssociationsForHDMediaEntry(
        const AnalysisEntry& entry, const std::optional<PartnershipRegistry>& limitPartnershipsToEntriesInRegistry,
        const std::optional<std::string>& limitPartnershipToFilesWithCommonAncestor);
    // Limited to the entry and the entries of the array; an empty array limits nothing.
    static PartnershipAssociations partnershipAssociationsForHDMediaEntry(const AnalysisEntry& entry,
                                                                          const std::vector<AnalysisEntry>& limitPartnershipsToEntriesInArray);
    static PartnershipAssociations partnershipAssociationsForHDMediaEntry(const AnalysisEntry& entry);
    // The span (or volume) partners of the path in the utility's order, taken from the
    // potential partners or, unless limited to them, made as new entries.
    static std::vector<AnalysisEntry> orderedPartnersForFilePath(const std::string& path,
                                                                 const PartnershipRegistry& potentialPartners,
                                                                 const HDFUtilityPtr& knownUtility, bool limitToSuppliedEntries,
                                                                 bool span);
    // Hidden and missing paths dropped; with grouping, nothing that lies inside a kept folder.
    static DisjointPaths filePathsBrokenIntoDisjointDirectoriesAndFilePaths(const std::vector<std::string>& paths,
                                                                            bool groupSubPathsUnderParent);
    // (claiming utility, its entries, true for the last group), once per utility, by name.
    using UtilityGroupBlock = std::function<void(const HDFUtilityPtr& utility, const std::vector<AnalysisEntry>& entries,
                                                 bool lastGroup)>;
    static void analysisEntriesForFilePathsGroupedByHDMediaUtility(const std::vector<std::string>& paths,
                                                                   const HDFUtilityList& decodersToReference,
                                                                   const UtilityGroupBlock& enumerationBlock);
    // One entry path per RED clip folder not yet met by the request: the first path of each
    // folder, whose span partners join the processed paths with it.
    static std::vector<std::string> representativeRedEntryPaths(const std::vector<std::string>& entryPaths,
                                                                const HDFUtilityPtr& redUtility,
                                                                std::vector<std::string>& processedRedPaths);

    // ---- Entry, run modes and lifecycle ----

    // The three ways the process runs, chosen by its arguments at launch.
    enum class RunMode { commandLineTranscode, transcodeDaemon, discovery };

    // Exit statuses of the process.
    static constexpr int kExitStatusNormal = 0;
    static constexpr int kExitStatusFailure = 1;       // it could not do what it was started for
    static constexpr int kExitStatusBadArguments = 2;  // its arguments make no sense

    // How often a parent watch asks whether a parent still answers, and the delay of the
    // suicide timer.
    static constexpr std::chrono::milliseconds kParentCheckInterval{5000};
    static constexpr std::chrono::milliseconds kSuicideDelay{5000};
    // The delay of the suicide timer: kSuicideDelay, unless the environment variable names
    // another number of milliseconds (0 to 600000), as the process tests do.
    static constexpr const char* kFWSuicideDelayVariable = "FRAMEWELL_SUICIDE_DELAY_MS";
    static std::chrono::milliseconds suicideDelay();
    // How long list tasks get to stop after SIGTERM cancelled them, and how long the end
    // reports then get to go out.
    static constexpr std::chrono::milliseconds kSignalGrace{3000};
    static constexpr std::chrono::milliseconds kSignalReportLimit{10000};

    // The mode of the process arguments (the program's path first): "-output_file" as a
    // flag (not the value of another) selects the command-line transcode, whatever else
    // is given, also without its value (which then fails saying so); else the
    // entries "parent" and "broadcastName" together select discovery; anything else is
    // the transcode daemon.
    static RunMode runModeForArguments(const std::vector<std::string>& arguments);
    // The entry after the flag, when there is one and it is not empty (it may begin with
    // "-": a file may be named so).
    static std::optional<std::string> argumentValueAfter(const std::vector<std::string>& arguments, const std::string& flag);

    // The program: one delegate launched with the arguments, then the main queue run until
    // termination is asked for. Never returns: the process ends with its exit status.
    [[noreturn]] static void runProgram(int argc, char** argv);
    // Set-up of the process before the first delegate (FFmpeg's); runs once.
    static void initialize();
    ~AppDelegate();

    // Mode choice and set-up. Command-line transcode: the whole transcode, then the
    // process ends. Discovery and transcode daemon: registers, watches the parents and
    // holds off idle sleep; then returns.
    void applicationDidFinishLaunching(const std::vector<std::string>& arguments);
    // The orderly end: removes the temporary folder and every other folder the daemon made.
    void applicationWillTerminate();
    void transcodeDaemonPostLaunchRoutines();
    void commandLineTranscodeDaemonPostLaunchRoutines();
    void metadataDaemonPostLaunchRoutines();
    // Builds the transcode the arguments describe and runs it; an error when there is no
    // input file or the transcode cannot run.
    outside::foundation::Status invokeCommandLineArgumentsTranscode(const std::vector<std::string>& arguments);

    // Registers the delegate's table under the name (transcode daemon mode). When another
    // process already answers under it, or registration fails, termination is asked for.
    bool vendCommunicationServicesUsingSignature(const std::string& signature);
    // The root proxy of the peer under the name, cached while its connection lasts; none
    // when nobody answers.
    std::shared_ptr<relaywick::Proxy> distantObjectForSignature(const std::string& signature);
    // The parent watch of transcode daemon mode: every 5 s, and at once when the process
    // that answered ends, one of the parent names must answer; after a kill message the
    // next pass ends the daemon.
    void ensureParentAppIsAlive();
    // The parent watch of discovery mode: the process ends as soon as the parent's name
    // no longer answers.
    void ensureParentAppIsAlive(const std::string& parentSignature);
    void issueKillMessage() { killMessageIssued_.store(true); }
    // Ends the process 5 s from now and no sooner than 5 s after the last end report went
    // to a parent (so the parent has the whole delay to take the file it was told of),
    // once no task or request of a peer is in flight; the reports already queued go out
    // and the folders the daemon made go first.
    void beginSuicideTimer();
    // Ends the process at once, without waiting for work in flight; the folders the
    // daemon made are removed first.
    [[noreturn]] void commitSuicide() { commitSuicide(kExitStatusNormal); }
    [[noreturn]] void commitSuicide(int exitStatus);
    // A task or request of a peer, counted until the last copy of the token goes; none
    // once a timed end decided to end the process.
    using PeerWork = std::shared_ptr<void>;
    PeerWork beginPeerWork();
    std::size_t peerWorkInFlight() const;
    // The end on SIGTERM: no task or request is taken any more, the running list tasks
    // are cancelled and given a moment to report their end, every other task accepted
    // and not yet reported is reported canceled with the reason, the reports go out, the
    // folders the daemon made are removed, then the process ends by the signal.
    [[noreturn]] void terminateOnSignal(int signalNumber);
    // Asks the main loop to end the process in order; the first status asked for stays.
    void requestTermination(int exitStatus);
    std::optional<int> terminationRequested() const;

    // The system temporary folder joined with "CLProcDaemon-<its last component>_pid<pid>"
    // (not created).
    static std::string defaultTempFolderPath();
    static std::string defaultTempFolderPath(const std::filesystem::path& systemTemporaryFolder, std::int64_t processIdentifier);
    // "<name without extension>-<seconds since the reference date>" inside the temporary
    // folder (the default one while none is set); not created.
    std::string tempFolderPathForMediaFile(const std::string& mediaFile) const;
    // Makes the folder, or empties it when the daemon made it; a folder the daemon did not
    // make is left alone (logged, false).
    bool createCleanFolderAtPath(const std::string& path);
    // True when the path names a folder the daemon made, still the same folder.
    bool ownsFolder(const std::string& path) const;
    // Removes the temporary folder when the daemon made it.
    void removeTempFolder();
    // Removes a folder the daemon made, with everything in it; any other folder stays
    // (logged, false).
    bool removeFolderMadeHere(const std::string& path);

    // The daemon's name in transcode daemon mode: "<daemon prefix>_<pid>".
    static std::string processSignature();
    // The names that count as parents in transcode daemon mode, in the order they are asked.
    std::vector<std::string> parentSignatures() const;
    void addAdditionalNecessaryProcess(const std::string& signature);
    // What a peer may call on the daemon's connections.
    relaywick::MethodTable rootObjectMethodTable();

    RunMode runMode() const { return runMode_.load(); }
    std::optional<std::string> applicationTempFolder() const;
    void setApplicationTempFolder(const std::optional<std::string>& folder);
    std::optional<std::string> connectionSignature() const;
    std::optional<std::string> parentSignature() const;
    bool killMessageIssued() const { return killMessageIssued_.load(); }
    // Whether a cancel came at some time; each task's end goes by its own transcoder's cancel.
    bool receivedCancelInstruction() const { return receivedCancelInstruction_.load(); }
    std::int64_t runningBCDTimecode() const { return runningBCDTimecode_.load(); }
    void setRunningBCDTimecode(std::int64_t timecode) { runningBCDTimecode_.store(timecode); }
    // The serial queues: "orphanQueue", "proc queue", "comm queue", "parent queue",
    // "hd process queue"; each made when first asked for.
    outside::foundation::SerialQueue& parentSearchQueue();
    outside::foundation::SerialQueue& processingQueue();
    outside::foundation::SerialQueue& communicationQueue();
    outside::foundation::SerialQueue& parentApplicationSearchQueue();
    outside::foundation::SerialQueue& hdEntryProcessingQueue();

    // ---- Progress and end reports ----

    // Every report returns at once; its work runs later on "comm queue", one report
    // after another in the order they were asked for.

    // The whole percent of a fraction: kept within 0 and 1 (anything that is not a
    // number counts as 0), times 100, cut.
    static unsigned wholePercent(double fraction);
    // Progress of a list task, a fraction 0.0 to 1.0: throttled, written to the
    // progress file and sent to every connection name of the task's recipients.
    void updateCompletionPercentageForTask(const ReportListTaskPtr& task, double percentComplete);
    // Progress of a per-file converter: weighted by its task's share, throttled and
    // sent to the requesting application only.
    void updateCompletionPercentageForConverter(const ReportConverter& converter, float percentComplete);
    // End of a list task: the output is checked here, on the caller's thread (a missing
    // or tiny output turns a completed task into a failed one, a completed one gets the
    // output's media file detail); the report itself is queued.
    void conversionTasksEndedForTask(const ReportListTaskPtr& task, const std::optional<std::string>& outputFile,
                                     const std::optional<relaywick::ErrorObject>& conversionError);
    // End of a per-file conversion: status 4 with an error, else 5, sent to the
    // requesting application; when it cannot be told, the "Problem!" notice is logged.
    void conversionTasksEndedForConverter(const ReportConverter& converter, const ReportFileTaskPtr& task,
                                          const std::optional<relaywick::ErrorObject>& conversionError);
    void conversionTasksEndedForConverter(const ReportConverter& converter,
                                          const std::optional<relaywick::ErrorObject>& conversionError);
    // The root proxy of the task's requesting application, or of the named connection.
    std::shared_ptr<relaywick::Proxy> connectionForTask(const relaywick::RCSInternalDistributedTask& task);
    std::shared_ptr<relaywick::Proxy> connectionForTask(const relaywick::RCSInternalDistributedTask& task,
                                                        const std::string& signature);
    // The task of the first registered converter that is this one.
    ReportFileTaskPtr taskForConverter(const ReportConverter& converter) const;
    // Called when a per-file converter starts (entries are never removed).
    void addConversionRegistryEntry(const ReportConverterPtr& converter, const ReportFileTaskPtr& task);
    // What converters are given as their delegate: it forwards to the two operations above.
    std::shared_ptr<mediorb::services::AVCMediaConverterDelegate> reportsConverterDelegate();
    // Opens (making it when missing) the progress file of command-line transcode mode;
    // writing starts at its beginning. A link at the path is refused, as is anything
    // that is not a regular file.
    outside::foundation::Status openProgressFileAtPath(const std::string& path);
    // Returns once every report asked for before the call has run.
    void waitForQueuedReports();
    // A task taken for conversion: it is owed its end report, which SIGTERM gives it
    // (canceled, with the reason) when its own has not come by then. A task taken once
    // the signal's end has begun is reported so at once and is not to be run (false).
    bool noteAcceptedTask(const ReportFileTaskPtr& task);
    bool noteAcceptedTask(const ReportListTaskPtr& task);
    // From now on a list task that ends canceled without an error of its own says that
    // the signal ended the daemon.
    void noteSignalEndBegun(int signalNumber);
    // Waits until no list task is owed its end any more; false when some still are at
    // the limit.
    bool waitForListTaskEnds(std::chrono::milliseconds limit);
    // The end of the signal: every task still owed its end is reported canceled, saying
    // that the daemon was ended; their own later ends are not reported.
    void reportOwedEndsOnSignal(int signalNumber);
    // ---- Media discovery ----
    // The media-file enumeration of the partnership toolkit, and the requests a parent sends
    // in discovery mode with the reports that answer them. The entry vends the requests by
    // adding addDiscoveryMethods to the root it registers under the broadcast name, and
    // links the reports to the parent with setDiscoveryLinks. Paths a parent names are only
    // read: items that are no regular file or folder (pipes, sockets, devices) and links
    // that lead out of a named folder are never opened, and posters go only into the image
    // folder of a request, never over an existing file.

    // (entries of one group, grouping type: 0 alone, 1 span, 2 merge, stop): the receiver
    // may set stop to end the enumeration after the group.
    using FileEnumerationBlock =
        std::function<void(const std::vector<AnalysisEntry>& entries, std::int64_t groupingType, bool& stop)>;
    using ItemCountBlock = std::function<void(std::uint64_t count)>;
    // Every camera item below the paths as groups of entries: clips read whole from their
    // folders, files grouped by claiming utility with their span (bit 1) and merge (bit 2)
    // partners, and with deepSearch the contents of unclaimed folders. knownItemsToEvaluate
    // gets the planned number of items once; itemsEvaluated the number done so far, after
    // each batch. Nothing happens without a file enumeration block.
    static void enumerateMediaFileInformationDictionariesForFileSystemPaths(
        const std::vector<std::string>& paths, const std::vector<std::string>& extensionsToIgnore,
        const std::vector<std::string>& knownMediaFilesToIgnore, bool deepSearch, std::uint64_t desiredGroupings,
        const FileEnumerationBlock& fileEnumerationBlock, const ItemCountBlock& knownItemsToEvaluateBlock,
        const ItemCountBlock& itemsEvaluatedBlock);
    // A folder's listing (its whole tree) stops at this many items, so a huge or hostile
    // tree costs bounded memory; what lies beyond is left out with one log line.
    static constexpr std::size_t kFWEnumerationListingLimit = 200000;

    // Grouping type to entries: 0 every entry of one item, 1 its span partners, 2 its
    // merge partners (1 and 2 only when not empty).
    using GroupingDictionary = std::map<std::int64_t, std::vector<AnalysisEntry>>;

    // The options of a grouped discovery with their defaults.
    struct DiscoveryOptions {
        std::vector<std::string> keysToIgnore;
        bool createImages = false;
        std::optional<std::string> imageOutputDirectory;
        std::optional<PosterSize> imageSize;
        std::vector<double> imagePercentages;
        std::uint64_t desiredGroupings = 0;
        bool deepSearch = false;
        std::vector<std::string> extensionsToIgnore;
        std::vector<std::string> filePathsToIgnore;
        bool returnImagesAsTiffData = false;
        double imageCompressionFactor = 1.0;
    };
    // Reads the option keys a parent sent; a value of the wrong kind counts as missing.
    static DiscoveryOptions discoveryOptionsFromDictionary(const relaywick::Json& options);

    // How reports reach the parent and how the daemon ends after a request. The entry sets
    // them to its cached peer look-up of the parent's name, its exit timer and its exit;
    // while unset, reports are dropped as for a parent that is gone and nothing ends.
    struct DiscoveryLinks {
        std::function<std::shared_ptr<relaywick::Proxy>()> parentProxy;
        std::function<void()> beginSuicideTimer;
        std::function<void()> commitSuicide;
    };
    void setDiscoveryLinks(DiscoveryLinks links);
    // The keys the latest grouped discovery asked to omit; each request's own reports go
    // by its own keys.
    std::vector<std::string> keysToOmit() const;

    // Grouped discovery with an options dictionary; returns at once.
    void asynchronuslyDiscoverDecodableMediaFileGroupingsForFileSystemPaths(const std::vector<std::string>& paths,
                                                                            const std::string& discoveryId,
                                                                            const relaywick::Json& options);
    // Grouped discovery with positional arguments; returns at once.
    void asynchronuslyDiscoverDecodableMediaFileGroupingsForFileSystemPaths(
        const std::vector<std::string>& paths, std::uint64_t desiredMediaFileGroupings, const std::string& discoveryId,
        const std::vector<std::string>& extensionsToIgnore, const std::vector<std::string>& knownMediaFilesToIgnore,
        bool createImagesForVideoFiles, const std::optional<std::string>& imageOutputDirectory,
        const std::optional<PosterSize>& desiredImageSize, const std::vector<double>& desiredImagePercentageLocations,
        const std::vector<std::string>& keysToIgnore, bool performDeepSearchOfSubDirectories);
    void asynchronuslyDiscoverDecodableMediaFileGroupingsForFileSystemPaths(
        const std::vector<std::string>& paths, std::uint64_t desiredMediaFileGroupings, const std::string& discoveryId,
        const std::vector<std::string>& extensionsToIgnore, bool createImagesForVideoFiles,
        const std::optional<std::string>& imageOutputDirectory, const std::vector<std::string>& knownMediaFilesToIgnore);
    // One registry entry per decodable sequence folder or file; returns at once.
    void asynchronuslyCreateDecodableFileRegistryForFileSystemPaths(const std::vector<std::string>& paths,
                                                                    const std::string& discoveryId,
                                                                    const std::vector<std::string>& extensionsToIgnore,
                                                                    bool createImagesForVideoFiles,
                                                                    const std::optional<std::string>& imageOutputDirectory,
                                                                    const std::vector<std::string>& knownMediaFilesToIgnore = {});
    // One information dictionary per leaf folder or file a decoder reads; returns at once.
    void asynchronuslyDiscoverHDFormatsForFilePaths(const std::vector<std::string>& filePaths,
                                                    const std::vector<std::string>& leafDirectories,
                                                    const std::string& discoveryId,
                                                    const std::vector<std::string>& extensionsToIgnore = {});
    // One poster of the video, reported to the parent; the daemon ends when none answers.
    void asynchronuslyCreateImageFileForHDVideoFileAtPath(const std::string& videoPath,
                                                          const std::vector<std::uint8_t>& encodedDecoderUtilitiesList,
                                                          const std::string& outputImageToDirectory);
    // Item path to its entry in archive form, every dictionary value spread into the top
    // level; runs to the end before it returns.
    std::map<std::string, relaywick::Json> discoverDecodableMediaFilesLocatedAtPaths(
        const std::vector<std::string>& paths, const std::vector<std::string>& extensionsToIgnore,
        const std::vector<std::string>& knownMediaFilesToIgnore);
    // Requests kept for parents that send them; they only note that a parent spoke.
    void rewrite_asynchronuslyDiscoverDecodableMediaFileGroupingsForFileSystemPaths();
    void extractMetadataForFFmpegFileURLs();
    void asynchronuslyCreateDecodableFileRegistryForFileSystemPaths();
    void asynchronuslyCreateFullFormatFileRegistryForFileSystemPaths();

    // Reports to the parent; dropped without error when no parent answers. A grouped
    // discovery names the keys its own request omits; without them, the latest request's.
    void sendGroupingDictionary(const GroupingDictionary& groupingDictionary, const std::string& taskId);
    void sendGroupingDictionary(const GroupingDictionary& groupingDictionary, const std::string& taskId,
                                const std::vector<std::string>& keysToOmit);
    void sendGroupedInformationEntries(const std::vector<AnalysisEntry>& entries, std::int64_t groupingType,
                                       const std::string& taskId);
    void sendInformationDictionaryToParentApp(const relaywick::Json& dictionary, const std::string& forFile,
                                              const std::string& taskId);

    // Archive forms of the reports. An entry is a plain map with the keys it holds; the
    // utilities travel as their archive objects, metadata in its archive form, posters as
    // data. The roots name their classes, so a parent decodes with the same allow-list.
    static constexpr const char* kFWGroupingDictionaryClassName = "HDFInformationFileRegistryDictionary";
    static constexpr const char* kFWEntryListClassName = "HDFInformationEntryList";
    static constexpr const char* kFWInformationDictionaryClassName = "HDFInformationRegistry";
    static constexpr const char* kFWUtilityListClassName = "HDFUtilityList";
    static relaywick::Json archivedAnalysisEntry(const AnalysisEntry& entry);
    static outside::foundation::Result<AnalysisEntry> analysisEntryFromArchive(const relaywick::Json& archived);
    static std::vector<std::uint8_t> archivedGroupingDictionary(const GroupingDictionary& groupingDictionary,
                                                                const std::vector<std::string>& keysToOmit = {});
    static outside::foundation::Result<GroupingDictionary> groupingDictionaryFromArchive(std::span<const std::uint8_t> data);
    static outside::foundation::Result<relaywick::Json> informationDictionaryFromArchive(std::span<const std::uint8_t> data);
    static std::vector<std::uint8_t> archivedUtilityList(const HDFUtilityList& utilities);
    static outside::foundation::Result<HDFUtilityList> utilityListFromArchive(std::span<const std::uint8_t> data);
    static relaywick::Json archivedRegistryInformationEntry(const RegistryInformationEntry& entry);
    // The classes a parent must allow when it decodes the reports.
    static std::set<std::string> discoveryArchiveClassNames();

    // Adds every discovery request to the table of the root vended under the broadcast name.
    void addDiscoveryMethods(relaywick::MethodTable& table);
    static constexpr const char* kFWDiscoveryInterfaceName = "FramewellDiscovery";

private:
    std::atomic<bool> receivedInstruction_{false};

    // ---- Entry, run modes and lifecycle ----
    struct EntryState;
    static std::shared_ptr<EntryState> makeEntryState();
    void resetModeState();
    std::atomic<RunMode> runMode_{RunMode::transcodeDaemon};
    std::atomic<bool> killMessageIssued_{false};
    std::atomic<bool> receivedCancelInstruction_{false};
    std::atomic<std::int64_t> runningBCDTimecode_{std::numeric_limits<std::int64_t>::max()};
    // Goes after the report and discovery state below, which may still call into it (the
    // comm queue, the parent's proxy) while they finish; the watches it stops only end
    // the process.
    std::shared_ptr<EntryState> entry_ = makeEntryState();

    // ---- Progress and end reports ----
    // (The destructor has run every queued report before any of these goes.)
    bool sendToPeer(const std::string& signature,
                    const std::function<outside::foundation::Status(relaywick::RCSServicesCommClientSideConduit&)>& send);
    bool passesThrottle(const std::string& taskId, unsigned percent);
    void appendToProgressFile(const std::string& text);
    void closeProgressFile();
    void reportProblem(const char* messageText, const ReportFileTaskPtr& task);
    // The end status is 4 with an error and 5 without, unless one is given.
    void queuePerFileEnd(const ReportFileTaskPtr& task, const std::optional<relaywick::ErrorObject>& conversionError,
                         const char* problemText, std::optional<std::int64_t> endStatus = std::nullopt);
    void queueListEnd(const ReportListTaskPtr& task, std::int64_t endStatus, const std::optional<std::string>& outputFile,
                      const std::optional<relaywick::ErrorObject>& conversionError,
                      std::optional<relaywick::CallbackBytes> detail);
    // Owes the task its end, unless the signal's end has reported the owed ones already
    // (then it counts as reported, false).
    template <typename Task>
    bool oweEndReport(const std::shared_ptr<Task>& task, std::vector<std::shared_ptr<Task>>& owed);
    // Queues the task's own end report, unless the signal's end reported it already; the
    // task is no longer owed its end from now on.
    void queueOwnEndReport(const std::shared_ptr<relaywick::RCSInternalDistributedTask>& task,
                           const std::function<void()>& queueReport);
    // Called on the comm queue once an end report went to a parent: a timed end counts
    // its delay from here.
    void endReportSent();
    detail::ReportsState reports_;
    // ---- Media discovery ----
    struct DiscoveryState;
    DiscoveryState& discoveryState();
    // Made on first use; its destruction (first of all members) finishes queued requests.
    std::once_flag discoveryStateOnce_;
    std::unique_ptr<DiscoveryState, void (*)(DiscoveryState*)> discoveryState_{nullptr, nullptr};

    // ---- Remote task intake and list transcoding ----
public:
    // The platform's media time record, as the newer conversion entry takes it.
    using MediaTime = outside::QuillonAVMediaFoundation::AVMTime;
    using TranscoderPtr = std::shared_ptr<mediorb::QAVTranscoder>;

    // The remote entries of the daemon's root (both tables: the transcode daemon's and the
    // discovery one). One-way entries hand their work on and return at once.
    void addIntakeMethods(relaywick::MethodTable& table);

    // The older entry: the two numbers change nothing, the whole source is converted.
    void invokeEncodeVideoConversionForTask(std::span<const std::uint8_t> data, std::uint64_t startAtSecond,
                                            std::uint64_t durationInSeconds);
    // Decodes the task and runs it on a high-priority worker; returns at once. Data that
    // is no keyed archive of a list task (damaged, hostile, another class) is logged and
    // dropped: no report, nothing else changes. The times are not used.
    void new_invokeEncodeVideoConversionForTask(std::span<const std::uint8_t> data, const MediaTime& startAtSecond,
                                                const MediaTime& durationInSeconds);
    // The list task an archive from a peer holds; an error for anything else.
    static outside::foundation::Result<ReportListTaskPtr> listTaskFromArchivedData(std::span<const std::uint8_t> data);
    // Runs the list task through the transcode engine and reports it; returns when the
    // engine has ended.
    void independentTranscodingOfConversionListTask(const ReportListTaskPtr& task);
    // The entry point of the daemon's own list runs (trimmed copies): the same transcoder,
    // a fresh conversion folder inside the temporary folder, the status set from the
    // engine's end, and reports sent unless the task ignores them.
    void new_executeConversionListTask(const ReportListTaskPtr& task);
    // The list task the parsed command line describes, run on the calling thread; an error
    // when there is no input file or the task does not complete.
    outside::foundation::Status invokeCommandLineArgumentsTranscode(const mediorb::QAVTranscodeArguments& arguments);
    // What the command line's source analysis knows of its first source: the pairs of the
    // analysis entry's metadata, and the entry's other values under their keys (the
    // decoders and the other utilities as lists of their names, the file path). Empty
    // when no format utility describes the file.
    mediorb::MetadataDictionary knownSourceMetadataForFileAtPath(const std::string& path);
    // Sends cancel to every transcoder the process started: the list tasks converting now
    // end canceled; a task started later runs whole and ends with its own status.
    void cancelTask();
    // The temporary folder becomes the path when it is a folder the daemon made, an
    // existing empty folder of the user's that only the user may enter (0700, no link),
    // or nothing yet below such a folder of the user's (then the daemon makes it, 0700).
    // Anything else is refused and left untouched (false, the temporary folder unchanged).
    bool forceDaemonTemporaryFolderToPath(const std::string& path);
    // 1 to 5 stay, anything else is 0.
    static std::int64_t legacyConversionStatusEquivalentForStatus(std::int64_t status);
    // Durations of readers, kept for callers that size a conversion by its sources.
    using MediaReaderPtr = std::shared_ptr<outside::QuillonAVMediaFoundation::AVMMediaReader>;
    using MediaType = std::uint64_t;
    // (duration, media type, stop): for each type in order whose longest track has a valid
    // duration above 0, until stop is set; nothing without a reader or a block.
    using LongestTrackDurationBlock = std::function<void(const MediaTime& duration, MediaType mediaType, bool& stop)>;
    static void enumerateLongestTrackDurationForReader(const MediaReaderPtr& reader, const std::vector<MediaType>& mediaTypes,
                                                       const LongestTrackDurationBlock& block);
    // The seconds of each reader's longest track of the type, summed over the readers.
    static double totalSecondsOfMediaType(MediaType mediaType, const std::vector<MediaReaderPtr>& readers);
    // Every transcoder started, finished ones included, in the order they were made.
    std::vector<TranscoderPtr> activeTranscoders() const;
    // Returns once every remote task handed to a worker has ended (transcoded and its end
    // report queued).
    void waitForIntakeTasks();
    // The same with a limit; false when tasks still run at its end.
    bool waitForIntakeTasks(std::chrono::milliseconds limit);
    // The daemon's end: cancels the transcoders still running and waits for their tasks.
    void finishIntake();

    // The remote entry names as they travel.
    static constexpr const char* kFWInvokeEncodeMethod = "invokeEncodeVideoConversionForTask:startAtSecond:durationInSeconds:";
    static constexpr const char* kFWNewInvokeEncodeMethod =
        "new_invokeEncodeVideoConversionForTask:startAtSecond:durationInSeconds:";
    static constexpr const char* kFWCancelTaskMethod = "cancelTask";
    static constexpr const char* kFWForceTemporaryFolderMethod = "forceDaemonTemporaryFolderToPath:";
    static constexpr const char* kFWTrimmedTranscodingMethod = "trimmedTranscodingAndAudioFileExtractionForData:taskIdentifier:";

    // ---- Trimmed transcoding and audio extraction ----

    // Keys of the request and of the per-clip result.
    static constexpr const char* kFWTrimExtensionsToIgnoreKey = "extensionsToIgnore";
    static constexpr const char* kFWTrimPathDictionariesKey = "pathDictionaries";
    static constexpr const char* kFWTrimImageOutputDirectoryKey = "imageOutputDirectory";
    static constexpr const char* kFWTrimFilePathKey = "filePath";
    static constexpr const char* kFWTrimDeepSearchKey = "deepSearch";
    static constexpr const char* kFWTrimOutFileKey = "outFile";
    static constexpr const char* kFWTrimAudioTracksKey = "audioTracks";
    static constexpr const char* kFWTrimAudioFileKey = "audioFile";
    // The class names of the request's and the result's archive roots.
    static constexpr const char* kFWTrimRequestClassName = "FWTrimmedTranscodingRequest";
    static constexpr const char* kFWTrimResultClassName = "FWTrimmedTranscodingResult";
    // The parent's message for each clip done.
    static constexpr const char* kFWTrimmedResultMessage =
        "encodedTrimmedTranscodingAndAudioFileExtraction:taskIdentifier:percentComplete:";

    // One clip found for the request.
    struct TrimClipEntry {
        std::string file;                  // "file"
        HDFUtilityList decoders;           // "decoders"
        HDFUtilityList formatUtilities;    // "formatUtilities"
    };
    // What is sent for one clip.
    struct TrimResult {
        std::string filePath;
        std::string outFile;
        std::optional<std::vector<std::string>> audioTracks;
        std::optional<std::string> audioFile;
    };
    // Whether the utility's class is the other's class or derives from it (a clip's
    // utility counts as a media decoder when it is a kind of one of the aggregate's).
    static bool utilityIsKindOfClassOf(const mediorb::HDFUtility& utility, const mediorb::HDFUtility& other);
    // A short copy of the first second of every clip found under the request's places,
    // with the audio of DNxHD clips gathered beside it, one message to the parent per clip
    // converted. Runs to the end; an error for a request that cannot be read.
    outside::foundation::Result<bool> trimmedTranscodingAndAudioFileExtractionForData(std::span<const std::uint8_t> data,
                                                                                      const std::string& taskIdentifier);
    // The conversion settings every clip gets: a QuickTime movie, H.264 480x270, one ALAC
    // channel at 48 kHz, the first second only.
    static mediorb::AVCMediaConversionOptionsPtr trimmedTranscodingConversionOptions();
    // Apple Lossless, one channel at 48 kHz, 1024 frames a packet, 96000 bits a second.
    static mediorb::AVCAudioConversionOptionsPtr appleLosslessMonoAudioOptions();
    // The clip's audio files left in the conversion folder, moved beside the copy; else
    // extracted again and merged into "combinedAudio.mov". Nothing set when there is none.
    void gatherAudioForTrimmedClip(const std::string& clipFile, const std::string& conversionFolder,
                                   const std::string& clipFolder, TrimResult& result);
    static std::vector<std::uint8_t> archivedTrimResult(const TrimResult& result);
    static outside::foundation::Result<TrimResult> trimResultFromArchivedData(std::span<const std::uint8_t> data);
    // The parent of discovery mode, whom the trimmed copies are reported to (the entry sets
    // it from "parent").
    void setParentSignature(const std::optional<std::string>& signature);

private:
    // The shared temporary folder's users: per-file conversions from before their folder is
    // made until they end, list tasks for as long as they convert. A list task empties the
    // folder only while it is its only user, deciding and emptying under the users' lock,
    // so no per-file conversion makes its folder in between. The lock is taken with no
    // other held, and nothing else is taken under it but the folder's own and the log's.
    struct TemporaryFolderShare;
    using TemporaryFolderSharePtr = std::shared_ptr<TemporaryFolderShare>;
    TemporaryFolderSharePtr shareTemporaryFolderForPerFileConversion();
    TemporaryFolderSharePtr shareTemporaryFolderForListTask(const std::string& temporaryFolder, bool emptyTemporaryFolder);

    struct IntakeState;
    std::unique_ptr<IntakeState, void (*)(IntakeState*)> intake_{makeIntakeState()};
    static std::unique_ptr<IntakeState, void (*)(IntakeState*)> makeIntakeState();
    // Steps shared by both engines: the temporary folder, a fresh conversion folder in it.
    // The task's share in the temporary folder is handed back, held until the task ends.
    std::optional<std::string> prepareConversionFolderForTask(const ReportListTaskPtr& task, bool emptyTemporaryFolder,
                                                              TemporaryFolderSharePtr& share);
    // Options given are used as they are; without, the task's archived options are read.
    TranscoderPtr makeTranscoderForTask(const ReportListTaskPtr& task, const std::string& conversionFolder,
                                        mediorb::AVCMediaConversionOptionsPtr options,
                                        std::optional<relaywick::ErrorObject>& failure);
    // The shared temporary folder is emptied first unless told otherwise (or another list
    // task is converting).
    void runListTask(const ReportListTaskPtr& task, mediorb::AVCMediaConversionOptionsPtr options,
                     bool emptyTemporaryFolder = true);

    // ---- Merges, tool-based exports and snapshots ----
    // Outside tools run as child processes from an absolute path with an argument vector,
    // never through a shell. Paths a peer names are handed to the tool only as "file:"
    // paths, so none can be read as an option or as another protocol. An output is written
    // under a temporary name beside it and moved into place only when it is whole; an
    // existing output is replaced only where the operation says so, and never when it is
    // a link or a folder.
public:
    // Setting keys: the tool of the tool-based export, and the daemon's own FFmpeg tool
    // (the concat merge and the universal audio files). Both must name an absolute path to
    // an executable regular file; the export tool defaults to the daemon's own tool, which
    // defaults to kFWDefaultFFmpegToolPath.
    static constexpr const char* kFWExportToolPathKey = "exportToolPath";
    static constexpr const char* kFWFFmpegToolPathKey = "ffmpegToolPath";
    static constexpr const char* kFWDefaultFFmpegToolPath = "/usr/bin/ffmpeg";
    // The tool paths the settings name, when they name a usable tool.
    static std::optional<std::string> ffmpegToolPath();
    static std::optional<std::string> exportToolPath();
    // An outside tool that runs longer than this is stopped and counts as failed.
    static constexpr std::chrono::seconds kFWToolTimeLimit{3600};

    // Joins the files in list order into one QuickTime movie: the video of every file one
    // after another in one track, every audio track of its own from the start (timecode
    // and data tracks are not carried). A file that does not open, or whose video differs
    // in codec or size from the first one's, is left out; YES when any file was merged.
    // One file is copied. Replaces a regular file at the output path.
    bool mergeFilesInList(const std::vector<std::string>& list, const std::string& outputFile);
    // The same through the FFmpeg tool's concat reader with stream copy; the list file
    // "mergeText.txt" goes into the temporary folder (made when missing) and is removed
    // afterwards. NO unless every input is a regular file. Replaces a regular file at the
    // output path.
    bool nonNativeMergeFilesInList(const std::vector<std::string>& list, const std::string& outputFile,
                                   const std::string& tempFolder);
    // The concat list line of one path: "file <absolute path>\n" with a backslash before
    // every blank, tab, quote, backslash and "#", so the list reader takes each as it is;
    // none for a path the list cannot carry (empty, a line break or a NUL).
    static std::optional<std::string> concatListLineForPath(const std::string& path);
    // One WAV file per audio stream, "uniAudio_<n>.wav" in the output folder, all in the
    // PCM codec the first audio stream asks for; the paths of those that were written.
    static std::vector<std::string> univeralAppleCompliantAudioFilesForFileAtURL(const std::filesystem::path& url,
                                                                                 const std::string& outputToDirectory);
    // The FFmpeg name of the PCM codec for the first audio stream's codec name and bits per sample.
    static std::string universalAudioCodecName(const std::string& codecName, int bitsPerSample);
    // "h:m:s" (more parts allowed) to seconds: the whole-number prefix of each part (none
    // counts 0); the largest signed 64-bit value with fewer than three parts or beyond it.
    static std::uint64_t secondsFromHoursMinutesSecondsString(const std::string& text);
    // The fraction of a tool log: the time of its last "time=" over its "Duration:"; none
    // until both are known (or the duration is zero).
    static std::optional<double> exportProgressFractionOfLog(const std::string& logText);
    // Transcodes the file with the export tool into "outfile-<seconds>.mp4" in the output
    // folder (made when missing), sending share × the tool's progress to the task's
    // requesting application every 0.5 s. The completion gets the output path, or an
    // error when the tool is missing, fails or writes nothing. Runs on the caller's thread.
    using ExportCompletionHandler =
        std::function<void(const std::optional<std::string>& outputPath, const std::optional<outside::foundation::Error>& error)>;
    void pipedExportOfFile(const std::string& inputPath, double shareOfProcessing, const std::string& outputDirectory,
                           const std::shared_ptr<relaywick::RCSInternalDistributedTask>& task,
                           const ExportCompletionHandler& completionHandler);
    // A poster of the video at most 400 pixels wide written as TIFF at the image path
    // (a regular file there is replaced). Either starts the 5 s suicide timer: the
    // synchronous one at once, the other once the image is written. The caller of the
    // synchronous one waits at most kFWSnapshotTimeLimit.
    static constexpr std::uint64_t kFWSnapshotMaximumWidth = 400;
    static constexpr std::chrono::seconds kFWSnapshotTimeLimit{30};
    bool createSynchronusFFmpegSnapShotForFileAtPath(const std::string& videoPath, const std::string& imagePath);
    void createFFmpegSnapShotForFileAtPath(const std::string& videoPath, const std::string& imagePath);
    // Adds the merge and snapshot entries to the root object's table.
    void addMergeMethods(relaywick::MethodTable& table);

    // ---- Per-file conversion and presets ----
    // A per-file task names one source through its media file detail; the daemon finds the
    // source's format utility, gathers the clip's audio kept in other files, and converts
    // with the generation-2 converter chosen for the utility; an MPEG-4 output is written as
    // a QuickTime movie first and then wrapped. Every per-file conversion works in a folder
    // of its own inside the temporary folder, and never empties a folder another conversion
    // may be using. Tasks come from peers: a converted file name that is no plain file name
    // ("", ".", "..") is refused.
public:
    // The remote entries (one-way). The two encoded ones decode the task on the main queue;
    // data that is no archive of a per-file task is dropped without a report. Start and
    // duration are not used.
    void invokeEncodedVideoConversionTaskForDovoPreset(std::span<const std::uint8_t> data);
    void invokeEncodedVideoConversionTaskForDovoPreset(std::span<const std::uint8_t> data, std::uint64_t startAtSecond,
                                                       std::uint64_t durationInSeconds);
    // Converts with the dovo preset, whatever options the task carries.
    void invokeVideoConversionTaskForDovoPreset(const ReportFileTaskPtr& task);
    // The older entry: the utility from the source's detail, the colour-correction file
    // loaded into the options, and the one-tier conversion started at once on the main queue.
    void old_invokeEncodeVideoConversionForTask(std::span<const std::uint8_t> data, std::uint64_t startAtSecond,
                                                std::uint64_t durationInSeconds);
    static outside::foundation::Result<ReportFileTaskPtr> fileTaskFromArchivedData(std::span<const std::uint8_t> data);
    // Adds the per-file entries to the root object's table.
    void addConversionMethods(relaywick::MethodTable& table);
    static constexpr const char* kFWDovoPresetMethod = "invokeEncodedVideoConversionTaskForDovoPreset:";
    static constexpr const char* kFWDovoPresetRangeMethod =
        "invokeEncodedVideoConversionTaskForDovoPreset:startAtSecond:durationInSeconds:";
    static constexpr const char* kFWDovoPresetTaskMethod = "invokeVideoConversionTaskForDovoPreset:";
    static constexpr const char* kFWOldInvokeEncodeMethod = "old_invokeEncodeVideoConversionForTask:startAtSecond:durationInSeconds:";

    // The format utility of the task's source when what it found is video or audio, or none;
    // the clip's audio in other files joins the front of the task's external audio. Waits
    // for the format aggregate (at most its answer time limit).
    HDFUtilityPtr hdUtilityForTask(const ReportFileTaskPtr& task);
    // Queues the look-up and the conversion on "proc queue". Without a utility nothing
    // more happens: the task gets no end report.
    void findHDUtilityForAndExecuteConversionTask(const ReportFileTaskPtr& task);
    // Whether the options ask for an MPEG-4 file.
    static bool conversionTaskNeedsMultiTieredProcessing(const ReportFileTaskPtr& task);
    // One-tier conversion with universal audio files; ends with the per-file end report.
    // Returns once the conversion has started.
    void executeConversionTask(const ReportFileTaskPtr& task, const HDFUtilityPtr& utility);
    // (converter or none, error or none)
    using ConversionCompletionBlock =
        std::function<void(const ReportConverterPtr& converter, const std::optional<relaywick::ErrorObject>& error)>;
    // The same without the source's extracted audio, calling the completion instead of
    // reporting. Returns once the conversion has started.
    void executeConversionTask(const ReportFileTaskPtr& task, const HDFUtilityPtr& utility,
                               ConversionCompletionBlock completionBlock);
    // An MPEG-4 output: a QuickTime movie in H.264 at 90 % of the progress, then wrapped
    // into "<name>-wrapped.mp4" beside it.
    void executeMultiTieredConversionTask(const ReportFileTaskPtr& task, const HDFUtilityPtr& utility);
    // Log lines only.
    void executeUniversalConversionForTask(const ReportFileTaskPtr& task, const HDFUtilityPtr& utility);
    // The clip's audio written to "ExtractedR3DAudio.au" in the folder; its path, or none.
    static std::optional<std::string> extractRedAudioFromR3DFileAtPath(const std::string& path,
                                                                       const std::string& extractionDirectory);
    // The task's external audio, and for a RED clip (extension "r3d" in any case) its own
    // audio extracted into the folder after them.
    static std::vector<std::string> externalAudioPathsForConversion(const ReportFileTaskPtr& task,
                                                                    const HDFUtilityPtr& utility,
                                                                    const std::string& perFileFolder);
    // Each file the platform layer reads itself (unless conversion is forced), else, when
    // allowed, its audio extracted into the folder; files no converter opens are skipped.
    static std::vector<std::string> audioPathsAppleCanUnderstandFromListOfAudioFiles(const std::vector<std::string>& paths,
                                                                                     bool forceConversion,
                                                                                     bool convertIfUnableToUnderstand,
                                                                                     const std::string& conversionDirectory);
    // The converted path of a task that arrives: the temporary folder joined with the last
    // component of its converted path, or with the source's name and the extension of the
    // options' file type; none when there is no usable name.
    std::optional<std::string> convertedFilePathForArrivingTask(const ReportFileTaskPtr& task);
    static constexpr const char* kFWConverterNotCreatedDomain = "Converter could not be created";
    static constexpr const char* kFWExtractedR3DAudioFileName = "ExtractedR3DAudio.au";
    static constexpr const char* kFWExportPreset640x480 = "AVAssetExportPreset640x480";

    // The presets: QuickTime movies without overlays.
    static mediorb::AVCMediaConversionOptionsPtr default10BitProRes422To16BitProRes4444ConversionOptions();
    static mediorb::AVCMediaConversionOptionsPtr default10BitProRes422To16BitProResConversionOptions();
    static mediorb::AVCMediaConversionOptionsPtr default10BitProRes422ConversionOptions();
    static mediorb::AVCMediaConversionOptionsPtr genericProRes422ConversionOptions();
    static mediorb::AVCMediaConversionOptionsPtr dovoConversionOptions();

    // Returns once every per-file conversion started so far has ended and been reported.
    void waitForPerFileConversions();
    // The daemon's end: no further per-file conversion starts; waits for the running ones.
    void finishPerFileConversions();

private:
    struct ConversionState;
    std::unique_ptr<ConversionState, void (*)(ConversionState*)> conversion_{makeConversionState()};
    static std::unique_ptr<ConversionState, void (*)(ConversionState*)> makeConversionState();
    // The per-file folder of the source, fresh and made clean; none when it cannot be made.
    std::optional<std::string> preparePerFileFolder(const std::string& sourceFile);
    // Steps shared by both conversions: the folders, the audio, the converter, its
    // registration; the converter, or none with the error of the failure.
    // Options given are used as they are (they may hold live objects, such as a loaded
    // colour transformer, that no archive carries); without, the task's are read.
    ReportConverterPtr startPerFileConverter(const ReportFileTaskPtr& task, const HDFUtilityPtr& utility,
                                             mediorb::AVCMediaConversionOptionsPtr options,
                                             std::vector<std::string>& readableAudioPaths,
                                             std::optional<relaywick::ErrorObject>& failure);
    void executeOneTierConversion(const ReportFileTaskPtr& task, const HDFUtilityPtr& utility,
                                  mediorb::AVCMediaConversionOptionsPtr options);
    // Runs the work on a worker of its own, the share released when it ends; false when
    // the daemon is ending.
    bool runConversionWorker(std::function<void()> work, TemporaryFolderSharePtr share);
    // The main queue's part of the remote entries; nothing runs once the delegate is ending.
    void onMainQueue(std::function<void()> work);
    // ---- Conversion pumps, alternative list engines, reader outputs, diagnostics ----
    // The periphery of the list conversions: pumps that move buffers from readers to the
    // inputs of one writer, two further list engines built on them, the set-up of one
    // reader's outputs, the time-code source answers and the developers' routines. Nothing
    // in the daemon's run modes calls them; callers (and the tests) run them in place of
    // the transcode engine's own.
public:
    using WriterInputPtr = std::shared_ptr<outside::QuillonAVMediaFoundation::AVMMediaWriterInput>;
    using PumpOptions = outside::QuillonAVMediaFoundation::AVMOptions;
    using PumpReaderOutputPtr = std::shared_ptr<outside::QuillonAVMediaFoundation::AVMFoundationMediaReaderOutput>;
    using MediaWriterPtr = std::shared_ptr<outside::QuillonAVMediaFoundation::AVMMediaWriter>;
    // The writer of the older per-file engine: FFmpeg's when the task's video output essence
    // is FFmpeg's (or, without one, its audio output essence), with the converted file's
    // extension (video only) and the codecs; else the platform's. At the name the writer
    // proposes in the temporary folder for the converted file's name without extension.
    MediaWriterPtr mediaWriterForTask(const ReportFileTaskPtr& task);
    // The writer's unattached inputs for the reader output's media type, from the reader
    // output's essence to the given one (FFmpeg audio completed and checked first).
    static std::vector<WriterInputPtr> writerInputForReaderOutput(const PumpReaderOutputPtr& readerOutput,
                                                                 const MediaWriterPtr& writer,
                                                                 const std::shared_ptr<outside::QuillonAVMediaFoundation::AVMMediaEssence>& essence);
    using PumpBufferPtr = std::shared_ptr<outside::QuillonAVMediaFoundation::AVMMediaBuffer>;
    // A fraction of the whole run, 0 to 1.
    using PumpProgressBlock = std::function<void(double fraction)>;
    // The error a pump leaves in the task when a reader or writer input failed.
    static constexpr const char* kFWPumpErrorDomain = "NSOSStatusErrorDomain";

    // Pull mode: each input pulls its buffers on a thread of its own; the video input from
    // the video readers one after another (null entries are placeholders and are skipped),
    // the single audio input from the audio readers one after another. Both lists are
    // consumed. Returns when both inputs are finished; a reader or input that failed
    // leaves status 4 and an error in the task. A cancel instruction ends the video at
    // its next pull (the task's status is the caller's to set).
    void executeAVCovnversionForOrderedVideoReaders(std::vector<MediaReaderPtr>& orderedVideoReaders,
                                                    std::vector<MediaReaderPtr>& orderedAudioReaders,
                                                    const WriterInputPtr& videoWriterInput,
                                                    const WriterInputPtr& audioWriterInput,
                                                    const ReportListTaskPtr& conversionTask,
                                                    const PumpOptions& videoTransformationOptions,
                                                    const PumpProgressBlock& percentCompleteBlock);
    // Push mode: the reader pushes every buffer of its attached outputs; video buffers go
    // (transformed) to the video input, audio buffers to the audio input, others are
    // dropped. Progress is the share times the fraction read. Returns when the reader has
    // pushed its last buffer; finishes no input.
    void executeFFmpegToFFmpegMultiMediaConversionForMediaReader(const MediaReaderPtr& reader,
                                                                 const WriterInputPtr& videoWriterInput,
                                                                 const WriterInputPtr& audioWriterInput,
                                                                 const ReportListTaskPtr& conversionTask,
                                                                 const PumpOptions& videoTransformationOptions,
                                                                 double conversionShare,
                                                                 const PumpProgressBlock& percentCompleteBlock);
    // Kept for callers of the older pump; it does nothing.
    void executeFFmpegConversionForVideoReader(const MediaReaderPtr& videoReader, const MediaReaderPtr& audioReader,
                                               const WriterInputPtr& videoWriterInput, const WriterInputPtr& audioWriterInput,
                                               const ReportListTaskPtr& conversionTask,
                                               const PumpOptions& videoTransformationOptions,
                                               const PumpProgressBlock& percentCompleteBlock);
    // The transformers that turn the output's buffers (its first one given) into what the
    // task's video output takes, as the transcode engine builds them for the task.
    mediorb::QAVTranscoder::TransformerList orderedListOfVideoTransformersBasedOnReaderOutput(
        const PumpReaderOutputPtr& readerOutput, const PumpBufferPtr& readBuffer, const ReportListTaskPtr& conversionTask,
        const PumpOptions& overlayOptions);
    // The engine object that holds the task's conversion options for the pumps: the one an
    // engine registered for the task, else one made from the task's archived options
    // (none when they cannot be read).
    TranscoderPtr pumpTranscoderForTask(const ReportListTaskPtr& conversionTask);
    void registerPumpTranscoder(const ReportListTaskPtr& conversionTask, const TranscoderPtr& transcoder);
    // Held while a pump changes its current reader and while the writer registry changes.
    outside::foundation::DispatchSemaphore& writersRegistryMutex();
    std::string videoFileCurrentlyBeingRead() const;
    void setVideoFileCurrentlyBeingRead(const std::string& path);


    // The two further list engines. Each takes a list task, runs on the calling thread to
    // its end and leaves the outcome in the task (status, error, conversion folder) and in
    // the end report. The streamlined engine first fills the gaps of each group with blank
    // media (a silent WAV for a group with pictures only, a black H.264 movie for a group
    // with sound only, when another group has that medium); the buffered-frames engine
    // writes pictures only, through the pull-mode pump, with no progress until the end.
    void streamlinedAudio_new_executeConversionListTask(const ReportListTaskPtr& task);
    void bufferedFrames_executeConversionListTask(const ReportListTaskPtr& task);

    using MediaTimeRange = outside::QuillonAVMediaFoundation::AVMMediaTimeRange;
    using FileConversionSourcePtr = std::shared_ptr<mediorb::FileConversionSource>;
    // One source of a group as the streamlined engine sees it ("fileSource", "videoReader",
    // "audioReader").
    struct StreamlinedSourceEntry {
        FileConversionSourcePtr fileSource;
        MediaReaderPtr videoReader;
        MediaReaderPtr audioReader;
    };
    // One group: its sources' entries by file path, in the group's order, and the group's
    // "videoTimeRange" (the last source with pictures decides) and "audioTimeRange" (the
    // longest sound, the first on a tie).
    struct StreamlinedGroupDictionary {
        std::vector<std::pair<std::string, StreamlinedSourceEntry>> entries;
        std::optional<MediaTimeRange> videoTimeRange;
        std::optional<MediaTimeRange> audioTimeRange;
    };
    // The first pass: one dictionary per group of the transcoder's sources, with readers
    // opened with the reader options.
    static std::vector<StreamlinedGroupDictionary> streamlinedGroupDictionaries(mediorb::QAVTranscoder& transcoder,
                                                                               const PumpOptions& readerOptions,
                                                                               bool omitVideo, bool omitAudio);
    // The second pass: the blank media written into the folder ("audio-<seconds>.wav",
    // 48 kHz stereo 24-bit over the group's picture range; "video-<seconds>.mov", H.264
    // 1920x1080 over its sound range in timescale 30000), each added to its group.
    static void fillGapsOfStreamlinedGroups(std::vector<StreamlinedGroupDictionary>& groups,
                                            const std::filesystem::path& conversionFolder, bool omitVideo, bool omitAudio);

    // One reader of one source prepared for a list task: the input, intermediate and
    // output essences of its video and audio, and the reader outputs that deliver them.
    // The list engines configure their readers through the transcode engine instead.
    using MediaEssencePtr = std::shared_ptr<outside::QuillonAVMediaFoundation::AVMMediaEssence>;
    // (input, intermediate or none, output); all none when no input essence was found.
    using EssenceTripleBlock =
        std::function<void(const MediaEssencePtr& input, const MediaEssencePtr& intermediate, const MediaEssencePtr& output)>;
    using ReadersCreatedBlock = std::function<void(const std::vector<MediaReaderPtr>& readers)>;
    // Nothing happens without a source, a reader or a block, or for a type other than
    // video and audio.
    void validatedMediaEssenceSequenceForFileSource(const FileConversionSourcePtr& source, MediaType mediaType,
                                                    const MediaReaderPtr& reader, const ReportListTaskPtr& task,
                                                    const EssenceTripleBlock& completionBlock);
    // Validates both essences, records them in the source and in the task's options, and
    // attaches the outputs. Sound that an FFmpeg-read source must give a platform output is
    // extracted to WAV files in the task's conversion folder and read by extra readers,
    // which the block receives.
    void addMediaReaderOutputsToMediaReader(const MediaReaderPtr& reader, const FileConversionSourcePtr& source,
                                            const ReportListTaskPtr& task,
                                            const ReadersCreatedBlock& additionalConfiguredReadersCreatedBlock);
    // The older, video-only form; the block is never called.
    void addMediaReaderOutputsToMediaReader(const MediaReaderPtr& reader, const MediaEssencePtr& essenceForReaderOutput,
                                            const ReadersCreatedBlock& additionalConfiguredReadersCreatedBlock);
    // Answers no reader.
    MediaReaderPtr mediaReaderForTask(const ReportListTaskPtr& task, const HDFUtilityPtr& utility, bool ensureEssenceValidity);
    // What reader outputs are given as their delegate: a platform-to-platform resize gets an
    // FFmpeg frame transformer; it also answers as the daemon's time-code source.
    std::shared_ptr<outside::QuillonAVMediaFoundation::AVMMediaReaderOutputDelegate> readerOutputDelegate();
    // The time-code source answers: the running timecode; no buffers; never finished.
    std::uint64_t currentEncodedTimecode() const { return static_cast<std::uint64_t>(runningBCDTimecode()); }
    void nextMediaBuffer(const std::function<void(const PumpBufferPtr&)>&) {}
    bool isFinished() const { return false; }

    // Developer routines: each exercises single readers, writers, encoders or the poster
    // maker on sample media a developer names, writes to the given output or the log, and
    // reports to no parent. Nothing in the daemon calls them; they are not on any remote
    // table. An earlier output file at the same place is replaced (a regular file only);
    // an output folder is emptied only when the daemon made it, else used as it is.
    void testREDGPUDecoding(const std::string& redClip);
    void dpxTest(const std::string& sequenceFolder);
    static void testFFCombinedAudioFileForListOfAudioFiles(const std::vector<std::string>& audioFiles,
                                                           const std::string& outputFile);
    void testAvid(const std::string& sourceFile, const std::string& outputFile);
    void testFFmpegReaderRewrite(const std::string& mp4File);
    void testFFmpegAudioResample(const std::string& mediaFile, const std::string& outputFile);
    void testPullReadingTime() {}
    void testProResPixelBufferAdapter(const std::string& sourceMovie, const std::string& outputMovie);
    void universalConversionTest(const std::vector<std::string>& inputClips, const std::string& outputFolder,
                                 const std::string& progressFile, const std::string& outputFile);
    using DiagnosticEssenceBlock = std::function<void(const MediaEssencePtr& essence)>;
    void enumerateAVFoundationVideoEssences(const DiagnosticEssenceBlock& block);
    using DiagnosticEssencePairBlock = std::function<void(const MediaEssencePtr& audio, const MediaEssencePtr& video)>;
    void enumerateFFVideoEssences(const DiagnosticEssencePairBlock& block);
    void blash(const ReportListTaskPtr& task, const std::string& sourceMovie);
    void ffSourceToAVOutputWithoutIntermediateAudioFiles(const ReportListTaskPtr& task, const std::string& sourceFile);
    void avInputToFFmpegOutputTest(const std::string& sourceMovie, const std::string& outputFolder);
    // Answers the number of posters made.
    std::size_t testMetadataAndImageProcessingSpeeds(const std::string& folderTree, const std::string& imageFolder);

private:
    struct PeripheryState;
    struct EngineRun;
    static std::unique_ptr<PeripheryState, void (*)(PeripheryState*)> makePeripheryState();
    // The preparation both alternative engines share; none after an early end.
    std::unique_ptr<EngineRun> prepareAlternativeEngineRun(const ReportListTaskPtr& task, bool bufferedFrames);
    // Sound for the writing phase: a reader with its outputs attached, or files (each with
    // the essences it is read with) to be extracted and merged into one movie first.
    using EngineAudioItem = std::variant<MediaReaderPtr, std::vector<mediorb::QAVTranscoder::AudioItem>>;
    // The writing phase and the end: writer, inputs (one per sound track), the pump,
    // status and end report.
    void writeAlternativeEngineOutput(EngineRun& run, std::vector<MediaReaderPtr> videoReaders,
                                      std::vector<EngineAudioItem> audioItems);
    // The files' sound (FFmpeg-read files extracted track by track first, leaving out the
    // tracks the audio options omit for the file) combined or merged into one movie
    // "audio-<seconds>.mov" in the run's folder, and a platform reader of it with its
    // outputs attached; none when nothing could be merged or read.
    MediaReaderPtr mergedAudioReaderForFiles(const std::vector<mediorb::QAVTranscoder::AudioItem>& files, EngineRun& run,
                                             const mediorb::QAVTranscoder::EssencePtr& audioOutputEssence);
    std::unique_ptr<PeripheryState, void (*)(PeripheryState*)> periphery_{makePeripheryState()};

private:
    // Runs the snapshots that return at once; made on first use. Declared last, so it is
    // the first to go and finishes its queued snapshots while everything they use is there.
    outside::foundation::SerialQueue& snapshotQueue();
    std::once_flag snapshotQueueOnce_;
    std::unique_ptr<outside::foundation::SerialQueue> snapshotQueue_;
};

}  // namespace framewell
