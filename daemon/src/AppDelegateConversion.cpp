// Per-file conversion: the remote entries of per-file tasks, the look-up of the source's
// format utility with the clip's audio kept in other files, the one-tier and two-tier
// conversions through the generation-2 converter, and the fixed option sets (presets).

#include <algorithm>
#include <cctype>
#include <condition_variable>
#include <future>
#include <mutex>
#include <thread>
#include <tuple>

#include <fmt/format.h>

#include "PerFileConverter.hpp"
#include "Waiting.hpp"
#include "conversion/assets/AVCMediaAssetConverter.hpp"
#include "conversion/ffmpeg/AVCExternalMediaConverter.hpp"
#include "conversion/ffmpeg/AVCFFAudioToAVAudioFileBridge.hpp"
#include "conversion/options/AVCAudioConversionOptions.hpp"
#include "conversion/options/AVCMediaConversionOptions.hpp"
#include "conversion/options/AVCVideoConversionOptions.hpp"
#include "conversion/transcode/QAVTranscoder.hpp"
#include "conversion/transcode/RelayedFileConversionSource.hpp"
#include "formats/base/HDFDecoderUtility.hpp"
#include "formats/base/HDFMediaFileDetail.hpp"
#include "formats/base/HDFormat.hpp"
#include "formats/panasonic/HDFPanasonicP2Utility.hpp"
#include "formats/raw/red/HDFRedUtility.hpp"
#include "formats/sequences/HDFAdobeCinemaDNGUtility.hpp"
#include "formats/sequences/HDFBlackMagicURSAUtility.hpp"
#include "formats/sequences/HDFRawImageSequenceUtility.hpp"
#include "framewell/AppDelegate.hpp"
#include "CountedMethods.hpp"
#include "mediorb/services/ArriRawServices.hpp"
#include "mediorb/services/ConversionServices.hpp"
#include "mediorb/services/RedServices.hpp"
#include "outside/AVFoundation/AVAssetExportSession.hpp"
#include "outside/AVFoundation/AVAssetWriter.hpp"
#include "outside/QuillonAVMediaFoundation/AVMAudioStreamDescription.hpp"
#include "outside/QuillonAVMediaFoundation/AVMPixelFormat.hpp"
#include "outside/foundation/KeyedArchive.hpp"
#include "outside/foundation/Log.hpp"
#include "outside/foundation/MainQueue.hpp"

namespace framewell {

namespace fs = std::filesystem;
namespace fnd = outside::foundation;
namespace log = outside::foundation::log;
namespace avf = outside::AVFoundation;
namespace avm = outside::QuillonAVMediaFoundation;
using mediorb::AVCMediaConversionOptions;
using mediorb::AVCMediaConversionOptionsPtr;
using relaywick::RCSInternalDistributedMediaFileConversionTask;

struct AppDelegate::ConversionState {
    struct Worker {
        std::thread thread;
        std::shared_ptr<std::atomic<bool>> done;
    };
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<Worker> workers;
    int running = 0;
    bool finishing = false;
    // The users of the shared temporary folder, under a lock of their own.
    std::mutex folderMutex;
    int folderListTasks = 0;
    int folderPerFileConversions = 0;
    // Read by closures on the main queue that may outlive the delegate.
    std::shared_ptr<std::atomic<bool>> alive = std::make_shared<std::atomic<bool>>(true);

    // Workers that have ended are joined, so a long-running daemon keeps none of them.
    void joinEndedWorkersLocked() {
        std::erase_if(workers, [](Worker& worker) {
            if (!worker.done->load()) return false;
            worker.thread.join();
            return true;
        });
    }
    ~ConversionState() {
        alive->store(false);
        for (auto& worker : workers) worker.thread.join();
    }
};

std::unique_ptr<AppDelegate::ConversionState, void (*)(AppDelegate::ConversionState*)> AppDelegate::makeConversionState() {
    return {new ConversionState(), [](ConversionState* state) { delete state; }};
}

struct AppDelegate::TemporaryFolderShare {
    ConversionState& state;
    int ConversionState::*users;
    TemporaryFolderShare(ConversionState& s, int ConversionState::*u) : state(s), users(u) {}
    TemporaryFolderShare(const TemporaryFolderShare&) = delete;
    TemporaryFolderShare& operator=(const TemporaryFolderShare&) = delete;
    ~TemporaryFolderShare() {
        std::lock_guard lock(state.folderMutex);
        --(state.*users);
    }
};

AppDelegate::TemporaryFolderSharePtr AppDelegate::shareTemporaryFolderForPerFileConversion() {
    std::lock_guard lock(conversion_->folderMutex);
    ++conversion_->folderPerFileConversions;
    return std::make_shared<TemporaryFolderShare>(*conversion_, &ConversionState::folderPerFileConversions);
}

AppDelegate::TemporaryFolderSharePtr AppDelegate::shareTemporaryFolderForListTask(const std::string& temporaryFolder,
                                                                                  bool emptyTemporaryFolder) {
    // Emptying the shared folder would take another user's files away with it; each task
    // works in a folder of its own inside it anyway.
    std::lock_guard lock(conversion_->folderMutex);
    const bool alone = conversion_->folderListTasks == 0;
    const bool perFileRunning = alone && emptyTemporaryFolder && conversion_->folderPerFileConversions > 0;
    if (alone && emptyTemporaryFolder && !perFileRunning) {
        createCleanFolderAtPath(temporaryFolder);
    } else if (!alone) {
        log::info("Framewell: another list task is converting; {} is not emptied", temporaryFolder);
    } else if (perFileRunning) {
        log::info("Framewell: a per-file conversion is running; {} is not emptied", temporaryFolder);
    }
    ++conversion_->folderListTasks;
    return std::make_shared<TemporaryFolderShare>(*conversion_, &ConversionState::folderListTasks);
}

namespace {

constexpr std::uint32_t fourCharCode(const char (&code)[5]) {
    return avm::makeFourCharCode(code[0], code[1], code[2], code[3]);
}

// The classes nested inside tasks become known to the communication services once.
void registerPerFileArchiveClasses() {
    static std::once_flag once;
    std::call_once(once, [] {
        mediorb::RelayedFileConversionSource::registerArchiveClassesWithCommunicationServices();
        for (const auto& name : AVCMediaConversionOptions::archiveClassNames()) relaywick::registerArchivableClass(name);
    });
}

fnd::Result<AVCMediaConversionOptionsPtr> optionsOfTask(const RCSInternalDistributedMediaFileConversionTask& task) {
    return AVCMediaConversionOptions::initWithCoder(task.conversionOptions());
}

void setOptionsOfTask(RCSInternalDistributedMediaFileConversionTask& task, const AVCMediaConversionOptions& options) {
    relaywick::Json archived = fnd::archiveObject(AVCMediaConversionOptions::kArchiveClassName);
    options.encodeWithCoder(archived);
    task.setConversionOptions(std::move(archived));
}

// A name that stays inside the folder it is joined to.
bool isPlainFileName(const std::string& name) {
    return !name.empty() && name != "." && name != ".." && name.find('/') == std::string::npos &&
           name.find('\0') == std::string::npos;
}

bool hasExtensionIgnoringCase(const std::string& path, const std::string& extension) {
    const std::string actual = fs::path(path).extension().string();
    if (actual.size() != extension.size() + 1) return false;
    return std::equal(extension.begin(), extension.end(), actual.begin() + 1,
                      [](char a, char b) { return std::tolower(static_cast<unsigned char>(a)) == std::tolower(static_cast<unsigned char>(b)); });
}

inline constexpr const char* kFWConversionErrorDomain = "Framewell.Conversion";
inline constexpr std::int64_t kFWNoFormatUtilityError = 8;

relaywick::ErrorObject converterNotCreatedError() {
    return relaywick::ErrorObject::from(fnd::Error::make(AppDelegate::kFWConverterNotCreatedDomain, 0, ""));
}

std::optional<relaywick::ErrorObject> errorObject(const std::optional<fnd::Error>& error) {
    if (!error) return std::nullopt;
    return relaywick::ErrorObject::from(*error);
}

// A run has ended: the registry keeps the wrapper, not the converter behind it.
void releaseRunConverter(const ReportConverterPtr& converter) {
    if (auto perFile = std::dynamic_pointer_cast<detail::PerFileConverter>(converter)) perFile->releaseConverter();
}

// The per-file task a peer's data holds; none (logged) for anything else.
ReportFileTaskPtr arrivingTask(std::span<const std::uint8_t> data) {
    auto task = AppDelegate::fileTaskFromArchivedData(data);
    if (task) return *task;
    log::error("Framewell: a per-file task that arrived could not be read and is dropped: {}", task.error().message());
    return nullptr;
}

// The first utility of the detail's format utilities, else of its decoders.
mediorb::HDFUtilityPtr utilityOfSourceDetail(const RCSInternalDistributedMediaFileConversionTask& task) {
    auto detail = mediorb::HDFMediaFileDetail::fromArchiveObject(task.sourceFileDetail());
    if (!detail || !*detail) return nullptr;
    if (auto utilities = (*detail)->hdUtilities(); !utilities.empty()) return utilities.front();
    if (auto decoders = (*detail)->decoderUtilities(); !decoders.empty()) return decoders.front();
    return nullptr;
}

// Whatever lies at the path, unless it is a folder, is removed; true when nothing is there.
bool removeFileAt(const fs::path& path) {
    std::error_code ec;
    const auto status = fs::symlink_status(path, ec);
    if (!fs::exists(status)) return true;
    if (fs::is_directory(status)) return false;
    return fs::remove(path, ec);
}

// The passthrough export of the movie's tracks into an MPEG-4 file; an error when it did
// not complete (canceled and failed exports are logged as such).
std::optional<fnd::Error> wrapMovieAsMPEG4(const fs::path& movie, const fs::path& wrapped) {
    auto composition = std::make_shared<avf::AVMutableComposition>();
    const bool video = composition->insertTracksOfMediaType(movie, avf::AVMediaTypeVideo, 0);
    const bool audio = composition->insertTracksOfMediaType(movie, avf::AVMediaTypeAudio, 0);
    if (!video && !audio) return fnd::Error::make("Framewell.Conversion", 1, "The first tier's movie has no tracks to wrap");
    auto session = avf::AVAssetExportSession::exportSessionWithAsset(composition, avf::AVAssetExportPresetPassthrough);
    if (!session) return fnd::Error::make("Framewell.Conversion", 2, "No passthrough export session");
    if (!removeFileAt(wrapped)) return fnd::Error::make("Framewell.Conversion", 3, "The wrapped file's name is taken", wrapped.string());
    session->setOutputURL(wrapped);
    session->setOutputFileType(avf::AVFileTypeMPEG4);
    auto ended = std::make_shared<std::promise<void>>();
    auto future = ended->get_future();
    session->exportAsynchronouslyWithCompletionHandler([ended] { ended->set_value(); });
    if (future.wait_for(AppDelegate::kFWToolTimeLimit) != std::future_status::ready) {
        log::error("Export failed: {}", "it did not end in time");
        return fnd::Error::make("Framewell.Conversion", 4, "The wrapping export did not end in time");
    }
    switch (session->status()) {
        case avf::AVAssetExportSessionStatus::Completed: return std::nullopt;
        case avf::AVAssetExportSessionStatus::Cancelled:
            log::error("Export canceled");
            return fnd::Error::make("Framewell.Conversion", 5, "The wrapping export was canceled");
        default: {
            const auto error = session->error().value_or(fnd::Error::make("Framewell.Conversion", 6, "unknown"));
            log::error("Export failed: {}", error.message());
            return error;
        }
    }
}

}  // namespace

// ---- Remote entries ----

void AppDelegate::addConversionMethods(relaywick::MethodTable& methods) {
    detail::CountedMethods table(methods, [this] { return beginPeerWork(); });
    using K = relaywick::ValueKind;
    using relaywick::Json;
    using relaywick::PeerInfo;
    using Answer = relaywick::Result<Json>;
    const auto bytes = [](const Json& value) {
        const auto& binary = value.get_binary();
        return std::vector<std::uint8_t>(binary.begin(), binary.end());
    };
    table.oneWay(kFWDovoPresetMethod, {{K::data}}, [this, bytes](const Json& a, const PeerInfo&) -> Answer {
        invokeEncodedVideoConversionTaskForDovoPreset(bytes(a[0]));
        return Json();
    });
    // Start and duration are not used, so any number (or none) is taken.
    table.oneWay(kFWDovoPresetRangeMethod, {{K::data}, {K::any, true}, {K::any, true}},
                 [this, bytes](const Json& a, const PeerInfo&) -> Answer {
                     invokeEncodedVideoConversionTaskForDovoPreset(bytes(a[0]), 0, 0);
                     return Json();
                 });
    table.oneWay(kFWDovoPresetTaskMethod, {{K::data}}, [this, bytes](const Json& a, const PeerInfo&) -> Answer {
        receivedInstruction_.store(true);
        if (const auto task = arrivingTask(bytes(a[0]))) invokeVideoConversionTaskForDovoPreset(task);
        return Json();
    });
    table.oneWay(kFWOldInvokeEncodeMethod, {{K::data}, {K::any, true}, {K::any, true}},
                 [this, bytes](const Json& a, const PeerInfo&) -> Answer {
                     old_invokeEncodeVideoConversionForTask(bytes(a[0]), 0, 0);
                     return Json();
                 });
}

fnd::Result<ReportFileTaskPtr> AppDelegate::fileTaskFromArchivedData(std::span<const std::uint8_t> data) {
    registerPerFileArchiveClasses();
    auto task = relaywick::unarchiveTask<RCSInternalDistributedMediaFileConversionTask>(data);
    if (!task) return task.error();
    return ReportFileTaskPtr(std::move(*task));
}

void AppDelegate::onMainQueue(std::function<void()> work) {
    outside::foundation::MainQueue::shared().async([alive = conversion_->alive, work = std::move(work), inFlight = beginPeerWork()] {
        if (alive->load()) work();
    });
}

std::optional<std::string> AppDelegate::convertedFilePathForArrivingTask(const ReportFileTaskPtr& task) {
    // The folder is settled first, so the path never joins a name to no folder.
    if (!applicationTempFolder()) setApplicationTempFolder(defaultTempFolderPath());
    std::string name;
    if (const auto converted = task->convertedFilePath()) {
        name = fs::path(*converted).filename().string();
    } else if (const auto source = task->taskSourceFile()) {
        const auto options = optionsOfTask(*task);
        const auto type = options && *options ? (*options)->convertedFileType() : std::nullopt;
        const auto extension = type ? AVCMediaConversionOptions::fileExtensionForOutputFileType(*type, std::nullopt) : std::nullopt;
        if (extension) name = fmt::format("{}.{}", fs::path(*source).stem().string(), *extension);
    }
    if (!isPlainFileName(name)) {
        log::error("Framewell: task {} names no usable output file; it is not converted", task->taskId().value_or(""));
        return std::nullopt;
    }
    // An earlier output that the client has not taken away yet is never written over.
    const fs::path folder(*applicationTempFolder());
    fs::path path = folder / name;
    std::error_code ec;
    for (int n = 2; fs::exists(fs::symlink_status(path, ec)); ++n) {
        path = folder / fmt::format("{}-{}{}", fs::path(name).stem().string(), n, fs::path(name).extension().string());
    }
    return path.string();
}

void AppDelegate::invokeEncodedVideoConversionTaskForDovoPreset(std::span<const std::uint8_t> data) {
    invokeEncodedVideoConversionTaskForDovoPreset(data, std::numeric_limits<std::int64_t>::max(),
                                                  std::numeric_limits<std::int64_t>::max());
}

void AppDelegate::invokeEncodedVideoConversionTaskForDovoPreset(std::span<const std::uint8_t> data, std::uint64_t, std::uint64_t) {
    receivedInstruction_.store(true);
    onMainQueue([this, bytes = std::vector<std::uint8_t>(data.begin(), data.end())] {
        const auto task = arrivingTask(bytes);
        if (!task || !connectionForTask(*task)) return;
        // The task keeps its own options.
        const auto path = convertedFilePathForArrivingTask(task);
        if (!path) return;
        task->setConvertedFilePath(*path);
        findHDUtilityForAndExecuteConversionTask(task);
    });
}

void AppDelegate::invokeVideoConversionTaskForDovoPreset(const ReportFileTaskPtr& task) {
    receivedInstruction_.store(true);
    onMainQueue([this, task] {
        if (!task || !connectionForTask(*task)) return;
        auto options = dovoConversionOptions();
        if (auto video = options->videoConversionOptions()) {
            video->setOutputFPS(video->normalizedOutputFramesPerSeconds());
            options->setVideoConversionOptions(video);
        }
        setOptionsOfTask(*task, *options);
        const auto path = convertedFilePathForArrivingTask(task);
        if (!path) return;
        task->setConvertedFilePath(*path);
        findHDUtilityForAndExecuteConversionTask(task);
    });
}

void AppDelegate::old_invokeEncodeVideoConversionForTask(std::span<const std::uint8_t> data, std::uint64_t, std::uint64_t) {
    receivedInstruction_.store(true);
    onMainQueue([this, bytes = std::vector<std::uint8_t>(data.begin(), data.end())] {
        const auto task = arrivingTask(bytes);
        if (!task) return;
        HDFUtilityPtr utility = utilityOfSourceDetail(*task);
        if (!utility) utility = hdUtilityForTask(task);
        AVCMediaConversionOptionsPtr options;
        if (auto read = optionsOfTask(*task)) options = *read;
        const auto video = options ? options->videoConversionOptions() : nullptr;
        if (video && video->colorCorrectionFileURL()) {
            // The transformer lives in the options object, which is handed on as it is.
            auto loader = mediorb::QAVTranscoder::transcoderWithGroupsOfSources(
                {}, options, applicationTempFolder().value_or(defaultTempFolderPath()));
            if (!loader->loadColorCorrectionFile(video->colorCorrectionFileURL())) {
                log::warning("Framewell: the colour-correction file {} does not load; it is not applied",
                             video->colorCorrectionFileURL()->string());
                video->setColorCorrectionFileURL(std::nullopt);
                options->setVideoConversionOptions(video);
            }
        }
        const auto path = convertedFilePathForArrivingTask(task);
        if (!path) return;
        task->setConvertedFilePath(*path);
        if (!noteAcceptedTask(task)) return;
        executeOneTierConversion(task, utility, options);
    });
}

// ---- Look-up ----

HDFUtilityPtr AppDelegate::hdUtilityForTask(const ReportFileTaskPtr& task) {
    const auto source = task ? task->taskSourceFile() : std::nullopt;
    if (!source) return nullptr;
    auto aggregate = mediorb::HDFFormatAggregate::sharedInstance();
    using FormatAnswer = std::tuple<HDFUtilityPtr, fs::path, std::uint64_t>;
    detail::Waiting<FormatAnswer> waiting;
    aggregate->discoverFormatUtilityForItemAtURL(
        *source, aggregate->orderedUtilitiesByFormatDiscoverySpeed(),
        [handler = waiting.handler()](HDFUtilityPtr utility, const fs::path& url, std::uint64_t nodeType) {
            handler(FormatAnswer{std::move(utility), url, nodeType});
        });
    const auto answer = waiting.wait("the format utility look-up", *source);
    if (!answer) return nullptr;
    const auto& [utility, url, nodeType] = *answer;
    if (!utility) return nullptr;

    // The clip's audio kept in other files.
    std::vector<std::string> found;
    const mediorb::HDFUtility* kind = utility.get();
    if (dynamic_cast<const mediorb::HDFPanasonicP2Utility*>(kind) && mediorb::HDFormat::nodeTypeConstitutesVideoEssence(nodeType)) {
        for (const auto& audio : mediorb::HDFPanasonicP2Utility::sharedInstance()->audioURLsForP2VideoFileURL(*source)) {
            found.push_back(audio.string());
        }
    } else if (dynamic_cast<const mediorb::HDFRawImageSequenceUtility*>(kind) &&
               !dynamic_cast<const mediorb::HDFAdobeCinemaDNGUtility*>(kind) &&
               !dynamic_cast<const mediorb::HDFBlackMagicURSAUtility*>(kind)) {
        if (const auto volume = mediorb::services::ArriRawServices::current()->volumeForURL(url)) {
            if (const auto& audio = volume->audioFileURL()) found.push_back(audio->string());
        }
    }
    if (!found.empty()) {
        for (const auto& previous : task->externalAudioFilePaths().value_or(std::vector<std::string>{})) found.push_back(previous);
        task->setExternalAudioFilePaths(std::move(found));
    }
    if (mediorb::HDFormat::nodeTypeConstitutesVideoEssence(nodeType) || mediorb::HDFormat::nodeTypeConstitutesAudioEssence(nodeType)) {
        return utility;
    }
    return nullptr;
}

void AppDelegate::findHDUtilityForAndExecuteConversionTask(const ReportFileTaskPtr& task) {
    // From here the task is owed its end report, also when SIGTERM comes first.
    if (task && !noteAcceptedTask(task)) return;
    processingQueue().async([this, task, inFlight = beginPeerWork()] {
        {
            std::lock_guard lock(conversion_->mutex);
            if (conversion_->finishing) return;
        }
        const auto utility = hdUtilityForTask(task);
        if (!utility) {
            // The parent waits for this task's end: it hears that nothing here reads the source.
            log::error("Framewell: no format utility converts the source of task {}",
                       task ? task->taskId().value_or("") : std::string());
            if (task)
                conversionTasksEndedForConverter(
                    detail::absentConverter(), task,
                    relaywick::ErrorObject::from(fnd::Error::make(kFWConversionErrorDomain, kFWNoFormatUtilityError,
                                                                  "No format utility reads the source of the task",
                                                                  task->taskSourceFile().value_or(""))));
            return;
        }
        if (conversionTaskNeedsMultiTieredProcessing(task)) {
            executeMultiTieredConversionTask(task, utility);
        } else {
            executeConversionTask(task, utility);
        }
    });
}

bool AppDelegate::conversionTaskNeedsMultiTieredProcessing(const ReportFileTaskPtr& task) {
    if (!task) return false;
    const auto options = optionsOfTask(*task);
    return options && *options && (*options)->convertedFileType() == std::string(avf::AVFileTypeMPEG4);
}

// ---- Conversions ----

void AppDelegate::executeUniversalConversionForTask(const ReportFileTaskPtr&, const HDFUtilityPtr&) {
    log::info("About to do universal conversion");
    log::info("Universal conversion complete");
}

bool AppDelegate::runConversionWorker(std::function<void()> work, TemporaryFolderSharePtr share) {
    std::lock_guard lock(conversion_->mutex);
    if (conversion_->finishing) return false;
    conversion_->joinEndedWorkersLocked();
    ++conversion_->running;
    auto done = std::make_shared<std::atomic<bool>>(false);
    conversion_->workers.push_back({std::thread([this, done, work = std::move(work), share = std::move(share),
                                                 inFlight = beginPeerWork()]() mutable {
                                        work();
                                        share.reset();
                                        {
                                            std::lock_guard lock(conversion_->mutex);
                                            --conversion_->running;
                                            conversion_->changed.notify_all();
                                        }
                                        done->store(true);
                                    }),
                                    done});
    return true;
}

void AppDelegate::waitForPerFileConversions() {
    // Starts queued on "proc queue" first, then the conversions they started.
    processingQueue().sync([] {});
    std::unique_lock lock(conversion_->mutex);
    conversion_->changed.wait(lock, [this] { return conversion_->running == 0; });
}

void AppDelegate::finishPerFileConversions() {
    {
        std::lock_guard lock(conversion_->mutex);
        conversion_->finishing = true;
    }
    conversion_->alive->store(false);
    processingQueue().sync([] {});
    std::vector<ConversionState::Worker> workers;
    {
        std::lock_guard lock(conversion_->mutex);
        workers.swap(conversion_->workers);
    }
    for (auto& worker : workers) worker.thread.join();
}

std::optional<std::string> AppDelegate::preparePerFileFolder(const std::string& sourceFile) {
    // The temporary folder is made when missing, never emptied here: other conversions of
    // the process may be working inside it. The caller holds a share in it.
    const std::string temporaryFolder = *applicationTempFolder();
    std::error_code ec;
    if (!fs::exists(fs::symlink_status(temporaryFolder, ec))) createCleanFolderAtPath(temporaryFolder);
    std::string folder = tempFolderPathForMediaFile(sourceFile);
    for (int n = 2; fs::exists(fs::symlink_status(folder, ec)); ++n) {
        folder = fmt::format("{}-{}", tempFolderPathForMediaFile(sourceFile), n);
    }
    if (!createCleanFolderAtPath(folder)) return std::nullopt;
    return folder;
}

std::vector<std::string> AppDelegate::externalAudioPathsForConversion(const ReportFileTaskPtr& task, const HDFUtilityPtr& utility,
                                                                      const std::string& perFileFolder) {
    std::vector<std::string> paths = task->externalAudioFilePaths().value_or(std::vector<std::string>{});
    const auto source = task->taskSourceFile();
    if (source && dynamic_cast<const mediorb::HDFRedUtility*>(utility.get()) && hasExtensionIgnoringCase(*source, "r3d")) {
        if (auto extracted = extractRedAudioFromR3DFileAtPath(*source, perFileFolder)) paths.push_back(*extracted);
    }
    return paths;
}

ReportConverterPtr AppDelegate::startPerFileConverter(const ReportFileTaskPtr& task, const HDFUtilityPtr& utility,
                                                      AVCMediaConversionOptionsPtr options,
                                                      std::vector<std::string>& readableAudioPaths,
                                                      std::optional<relaywick::ErrorObject>& failure) {
    failure = converterNotCreatedError();
    if (!applicationTempFolder()) setApplicationTempFolder(defaultTempFolderPath());
    const auto source = task->taskSourceFile();
    const auto output = task->convertedFilePath();
    if (!source || !output) return nullptr;
    const auto folder = preparePerFileFolder(*source);
    if (!folder) return nullptr;

    const std::vector<std::string> external = externalAudioPathsForConversion(task, utility, *folder);
    std::optional<std::vector<fs::path>> audioURLs;
    if (!external.empty()) {
        // Each file on its own, so that one that gives no sound is known: the job fails
        // naming it, rather than succeeding without its sound (only the log said so).
        std::string unreadable;
        for (const auto& path : external) {
            // A file that is not there (a stale entry) is left out, as before.
            std::error_code missing;
            if (!fs::exists(path, missing)) {
                log::warning("Framewell: the sound file of task {} is not there and is left out", task->taskId().value_or(""));
                continue;
            }
            const auto readable = audioPathsAppleCanUnderstandFromListOfAudioFiles({path}, true, true, *folder);
            if (readable.empty()) {
                std::string shown = path;
                std::replace_if(shown.begin(), shown.end(), [](unsigned char c) { return c < 0x20 || c == 0x7f; }, '?');
                unreadable += (unreadable.empty() ? "\"" : ", \"") + shown + "\"";
            }
            readableAudioPaths.insert(readableAudioPaths.end(), readable.begin(), readable.end());
        }
        if (!unreadable.empty()) {
            const std::string message = "The sound file " + unreadable + " gives no sound that can be converted";
            log::error("Framewell: task {} cannot be converted: {}", task->taskId().value_or(""), message);
            failure = relaywick::ErrorObject::from(fnd::Error::make(kFWConverterNotCreatedDomain, 0, message));
            return nullptr;
        }
        if (!readableAudioPaths.empty()) audioURLs.emplace(readableAudioPaths.begin(), readableAudioPaths.end());
    }
    if (!options) {
        auto read = optionsOfTask(*task);
        if (!read) {
            log::error("Framewell: the options of task {} cannot be read: {}", task->taskId().value_or(""), read.error().message());
            return nullptr;
        }
        options = *read;
    }
    auto converter = detail::perFileConverterForMultiMediaVolumeAtURL(*source, *output, options, utility, audioURLs, *folder);
    if (!converter || (!converter->canDecodeVideo() && !converter->canDecodeAudio())) {
        // The end report says why, when the source's decoder knows (camera frames that
        // cannot be decoded here, a damaged frame).
        if (const auto* decoder = dynamic_cast<const mediorb::HDFDecoderUtility*>(utility.get())) {
            if (const auto reason = decoder->frameDecodeFailureForFileAtURL(*source)) {
                log::error("Framewell: task {} cannot be converted: {}", task->taskId().value_or(""), reason->message());
                failure = relaywick::ErrorObject::from(fnd::Error::make(kFWConverterNotCreatedDomain, 0, reason->message()));
            }
        }
        return nullptr;
    }
    converter->setDelegate(reportsConverterDelegate());
    addConversionRegistryEntry(converter, task);
    failure.reset();
    return converter;
}

void AppDelegate::executeConversionTask(const ReportFileTaskPtr& task, const HDFUtilityPtr& utility) {
    executeOneTierConversion(task, utility, nullptr);
}

void AppDelegate::executeOneTierConversion(const ReportFileTaskPtr& task, const HDFUtilityPtr& utility,
                                           AVCMediaConversionOptionsPtr options) {
    if (!task) return;
    executeUniversalConversionForTask(task, utility);
    std::vector<std::string> readable;
    std::optional<relaywick::ErrorObject> failure;
    // Before the folder is made: from then on its files lie in the shared temporary folder.
    auto share = shareTemporaryFolderForPerFileConversion();
    auto converter = startPerFileConverter(task, utility, std::move(options), readable, failure);
    if (!converter) {
        share.reset();
        conversionTasksEndedForConverter(detail::absentConverter(), task, failure);
        return;
    }
    const bool started = runConversionWorker([this, task, converter, readable, source = task->taskSourceFile().value_or("")] {
        // The source's own audio as LPCM files first, then the readable external files.
        std::vector<std::string> universal;
        mediorb::AVCExternalMediaConverter::asynchronuslyExtractAndConvertToLPCMAudioChannelsInMediaFile(
            source, converter->temporaryDirectory(), nullptr, nullptr,
            [&](const std::vector<fs::path>& files, const std::optional<fnd::Error>&) {
                for (const auto& file : files) universal.push_back(file.string());
            });
        universal.insert(universal.end(), readable.begin(), readable.end());
        std::optional<fnd::Error> ended{fnd::Error::make("Framewell.Conversion", 7, "The converter never ended")};
        converter->asynchronuslyConvertMediaAssetWithUniversalAudioFiles(universal,
                                                                         [&](std::optional<fnd::Error> error) { ended = error; });
        releaseRunConverter(converter);
        if (!ended) updateCompletionPercentageForConverter(*converter, 1.0f);
        conversionTasksEndedForConverter(*converter, task, errorObject(ended));
    }, std::move(share));
    if (!started) log::warning("Framewell is ending; task {} is not converted", task->taskId().value_or(""));
}

void AppDelegate::executeConversionTask(const ReportFileTaskPtr& task, const HDFUtilityPtr& utility,
                                        ConversionCompletionBlock completionBlock) {
    const auto complete = [&completionBlock](const ReportConverterPtr& converter, const std::optional<relaywick::ErrorObject>& error) {
        if (completionBlock) completionBlock(converter, error);
    };
    if (!task) return complete(nullptr, converterNotCreatedError());
    std::vector<std::string> readable;
    std::optional<relaywick::ErrorObject> failure;
    auto share = shareTemporaryFolderForPerFileConversion();
    auto converter = startPerFileConverter(task, utility, nullptr, readable, failure);
    if (!converter) {
        share.reset();
        return complete(nullptr, failure);
    }
    const bool started = runConversionWorker([this, converter, complete = std::move(completionBlock)] {
        std::optional<fnd::Error> ended{fnd::Error::make("Framewell.Conversion", 7, "The converter never ended")};
        converter->asynchronuslyConvertMediaAssetWithCompletionHandler([&](std::optional<fnd::Error> error) { ended = error; });
        releaseRunConverter(converter);
        if (!ended) updateCompletionPercentageForConverter(*converter, 1.0f);
        if (complete) complete(converter, errorObject(ended));
    }, std::move(share));
    if (!started) log::warning("Framewell is ending; task {} is not converted", task->taskId().value_or(""));
}

void AppDelegate::executeMultiTieredConversionTask(const ReportFileTaskPtr& task, const HDFUtilityPtr& utility) {
    if (!task) return;
    auto copy = task->copyTask();
    auto options = optionsOfTask(*copy);
    if (options && *options) {
        (*options)->setConvertedFileType(std::string(avf::AVFileTypeQuickTimeMovie));
        auto video = (*options)->videoConversionOptions();
        if (!video) video = mediorb::AVCVideoConversionOptions::videoConversionOptions();
        video->setVideoCodec(std::string(avf::AVVideoCodecH264));
        video->setVideoCodecCode(fourCharCode("mp4v"));
        (*options)->setVideoConversionOptions(video);
        setOptionsOfTask(*copy, **options);
    }
    copy->setTaskWeight(0.9);
    // The writer chooses its container by the file's extension, so the first tier's movie
    // is named as a QuickTime movie, beside the file that was asked for (never over another).
    const fs::path asked = task->convertedFilePath().value_or(std::string());
    fs::path movie = asked.parent_path() / fmt::format("{}.mov", asked.stem().string());
    std::error_code ec;
    for (int n = 2; fs::exists(fs::symlink_status(movie, ec)); ++n) {
        movie = asked.parent_path() / fmt::format("{}-{}.mov", asked.stem().string(), n);
    }
    copy->setConvertedFilePath(movie.string());
    const fs::path wrapped = asked.parent_path() / fmt::format("{}-wrapped.mp4", asked.stem().string());
    executeConversionTask(copy, utility, [this, task, copy, movie, wrapped](const ReportConverterPtr& converter,
                                                                            const std::optional<relaywick::ErrorObject>& error) {
        if (converter && !error) {
            const auto exportError = wrapMovieAsMPEG4(movie, wrapped);
            std::error_code ec;
            if (!exportError && fs::is_regular_file(wrapped, ec)) {
                fs::remove(movie, ec);
                task->setConvertedFilePath(wrapped.string());
                task->setTaskWeight(1.0);
                copy->setTaskWeight(1.0);
                updateCompletionPercentageForConverter(*converter, 1.0f);
            } else {
                // The QuickTime movie is the result, and where the task says it is.
                task->setConvertedFilePath(movie.string());
            }
        }
        // The end names the task that was asked for, with the first tier's result.
        conversionTasksEndedForConverter(converter ? *converter : detail::absentConverter(), task, error);
    });
}

std::optional<std::string> AppDelegate::extractRedAudioFromR3DFileAtPath(const std::string& path,
                                                                         const std::string& extractionDirectory) {
    auto red = mediorb::services::RedServices::current();
    if (!red->clipFileAtURLHasAudio(path)) return std::nullopt;
    const fs::path output = fs::path(extractionDirectory) / kFWExtractedR3DAudioFileName;
    if (!removeFileAt(output)) return std::nullopt;
    if (!red->extractAudioFromR3DFileAtURL(path, output)) return std::nullopt;
    return output.string();
}

std::vector<std::string> AppDelegate::audioPathsAppleCanUnderstandFromListOfAudioFiles(const std::vector<std::string>& paths,
                                                                                       bool forceConversion,
                                                                                       bool convertIfUnableToUnderstand,
                                                                                       const std::string& conversionDirectory) {
    std::vector<std::string> readable;
    for (const auto& path : paths) {
        auto probe = mediorb::AVCMediaAssetConverter::mediaAssetConverterForMultiMediaFileAtURL(path, std::nullopt,
                                                                                               conversionDirectory);
        if (!probe) continue;
        if (!forceConversion && probe->avFoundationCanHandleNativley()) {
            readable.push_back(path);
        } else if (forceConversion || convertIfUnableToUnderstand) {
            for (const auto& extracted :
                 mediorb::AVCFFAudioToAVAudioFileBridge::extractedAudioURLsFromMultiMediaFileAtURL(path, conversionDirectory, nullptr)) {
                std::error_code ec;
                if (fs::exists(extracted, ec)) readable.push_back(extracted.string());
            }
        }
    }
    return readable;
}

// ---- Presets ----

namespace {

AVCMediaConversionOptionsPtr quickTimePreset(const char* codec, std::optional<std::uint32_t> codecCode, const char* exportPreset,
                                             std::uint32_t pixelFormat,
                                             const std::function<void(mediorb::AVCVideoConversionOptions&)>& more) {
    auto video = mediorb::AVCVideoConversionOptions::videoConversionOptions();
    video->setVideoCodec(std::string(codec));
    if (codecCode) video->setVideoCodecCode(*codecCode);
    video->setExportPreset(std::string(exportPreset));
    video->setConvertedPixelFormat(pixelFormat);
    video->setGpuAcceleration(false);
    if (more) more(*video);
    return AVCMediaConversionOptions::mediaConversionOptionsWithOutputFileType(std::string(avf::AVFileTypeQuickTimeMovie), video,
                                                                               nullptr, nullptr);
}

std::function<void(mediorb::AVCVideoConversionOptions&)> keepingBitDepth(std::uint64_t outputBitDepth) {
    return [outputBitDepth](mediorb::AVCVideoConversionOptions& video) {
        video.setMaintainBitDepth(true);
        video.setDesiredOutputBitDepth(outputBitDepth);
    };
}

}  // namespace

AVCMediaConversionOptionsPtr AppDelegate::default10BitProRes422To16BitProRes4444ConversionOptions() {
    return quickTimePreset(avf::AVVideoCodecAppleProRes4444, std::nullopt, avf::AVAssetExportPresetPassthrough,
                           fourCharCode("y416"), keepingBitDepth(16));
}

AVCMediaConversionOptionsPtr AppDelegate::default10BitProRes422To16BitProResConversionOptions() {
    return quickTimePreset(avf::AVVideoCodecAppleProRes422, std::nullopt, avf::AVAssetExportPresetPassthrough,
                           fourCharCode("v216"), keepingBitDepth(16));
}

AVCMediaConversionOptionsPtr AppDelegate::default10BitProRes422ConversionOptions() {
    return quickTimePreset(avf::AVVideoCodecAppleProRes422, std::nullopt, avf::AVAssetExportPresetPassthrough,
                           fourCharCode("v210"), keepingBitDepth(10));
}

AVCMediaConversionOptionsPtr AppDelegate::genericProRes422ConversionOptions() {
    return quickTimePreset(avf::AVVideoCodecAppleProRes422, std::nullopt, avf::AVAssetExportPresetPassthrough,
                           fourCharCode("2vuy"), nullptr);
}

AVCMediaConversionOptionsPtr AppDelegate::dovoConversionOptions() {
    auto options = quickTimePreset(avf::AVVideoCodecH264, fourCharCode("avc1"), kFWExportPreset640x480, fourCharCode("420v"),
                                   [](mediorb::AVCVideoConversionOptions& video) {
                                       video.setDesiredWidth(480);
                                       video.setDesiredHeight(270);
                                       video.setHalfStepConversion(true);
                                   });
    auto audio = mediorb::AVCAudioConversionOptions::audioConversionOptions();
    audio->setConvertedFormatId(fourCharCode("aac "));
    audio->setConvertedSampleRate(44100);
    audio->setConvertedBitRate(96000);
    audio->setConvertedNumberOfChannels(2);
    options->setAudioConversionOptions(audio);
    options->setPrepareForInternetStreaming(true);
    return options;
}

}  // namespace framewell
