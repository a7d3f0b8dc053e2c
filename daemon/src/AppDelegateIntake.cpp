// Remote task intake: the entries of the daemon's root, the decoding of a list task a
// peer sends, its run through the transcode engine with its reports, the command-line
// transcode, and cancelling.

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <condition_variable>
#include <map>
#include <mutex>
#include <thread>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "conversion/options/AVCMediaConversionOptions.hpp"
#include "conversion/transcode/QAVTranscodeArguments.hpp"
#include "conversion/transcode/QAVTranscoder.hpp"
#include "conversion/transcode/RelayedFileConversionSource.hpp"
#include "formats/base/HDFDecoderUtility.hpp"
#include "framewell/AppDelegate.hpp"
#include "CountedMethods.hpp"
#include "outside/foundation/Date.hpp"
#include "outside/foundation/FileSystem.hpp"
#include "outside/foundation/KeyedArchive.hpp"
#include "outside/foundation/Log.hpp"

namespace framewell {

namespace fs = std::filesystem;
namespace fnd = outside::foundation;
namespace log = outside::foundation::log;
using relaywick::RCSConversionStatus;
using relaywick::RCSInternalDistributedMediaListConversionTask;

inline constexpr const char* kFWIntakeErrorDomain = "Framewell.Intake";
inline constexpr std::int64_t kFWIntakeNoConversionError = 1;
inline constexpr std::int64_t kFWIntakeFolderError = 2;
inline constexpr std::int64_t kFWIntakeNotCompletedError = 3;
// The status file of a command line that never ran: the status word, then the reason.
inline constexpr const char* kFWCommandLineRefusedEndText = "Transcoding has finished with status:\nErrored\n{}";

struct AppDelegate::IntakeState {
    mutable std::mutex mutex;
    std::condition_variable changed;
    // Every transcoder started, in order; none ever leaves. A cancel reaches those running
    // when it comes; one made later starts afresh.
    std::vector<TranscoderPtr> transcoders;
    // Remote tasks handed to a worker and not yet ended.
    int runningRemoteTasks = 0;
    bool finishing = false;
};

std::unique_ptr<AppDelegate::IntakeState, void (*)(AppDelegate::IntakeState*)> AppDelegate::makeIntakeState() {
    return {new IntakeState(), [](IntakeState* state) { delete state; }};
}

namespace {

constexpr std::int64_t statusValue(RCSConversionStatus s) { return static_cast<std::int64_t>(s); }

// The classes nested inside tasks (details, utilities, options, essences) become known to
// the communication services once, before the first archive from a peer is read.
void registerTaskArchiveClasses() {
    static std::once_flag once;
    std::call_once(once, [] {
        mediorb::RelayedFileConversionSource::registerArchiveClassesWithCommunicationServices();
        for (const auto& name : mediorb::AVCMediaConversionOptions::archiveClassNames()) {
            relaywick::registerArchivableClass(name);
        }
    });
}

relaywick::ErrorObject intakeError(std::int64_t code, std::string description, std::string reason = {}) {
    return relaywick::ErrorObject::from(fnd::Error::make(kFWIntakeErrorDomain, code, std::move(description), std::move(reason)));
}

std::vector<std::uint8_t> bytesOf(const relaywick::Json& value) {
    const auto& binary = value.get_binary();
    return {binary.begin(), binary.end()};
}

// Why the file cannot be an input, or nothing: it is looked at and opened without
// blocking, and only a regular file passes.
std::optional<std::string> inputFileProblem(const std::string& path) {
    auto opened = fnd::openRegularFileForReading(path);
    if (!opened) {
        const auto code = opened.error().code;
        if (code == EISDIR) return fmt::format("The input {} is a folder; name a media file", path);
        if (code == EINVAL) return fmt::format("The input {} is no regular file (a pipe, device or socket); it is not read", path);
        return fmt::format("The input {} cannot be read: {}", path, opened.error().message());
    }
    ::close(opened.value());
    return std::nullopt;
}

std::string seconds() { return fmt::format("{:f}", fnd::Date::now().timeIntervalSinceReferenceDate()); }

}  // namespace

// ---- Remote entries ----

void AppDelegate::addIntakeMethods(relaywick::MethodTable& methods) {
    detail::CountedMethods table(methods, [this] { return beginPeerWork(); });
    using K = relaywick::ValueKind;
    using relaywick::Json;
    using relaywick::PeerInfo;
    using Answer = relaywick::Result<Json>;
    table.oneWay(kFWInvokeEncodeMethod, {{K::data}, {K::integer}, {K::integer}},
                 [this](const Json& a, const PeerInfo&) -> Answer {
                     const auto number = [](const Json& v) { return v.is_number_unsigned() ? v.get<std::uint64_t>() : 0; };
                     invokeEncodeVideoConversionForTask(bytesOf(a[0]), number(a[1]), number(a[2]));
                     return Json();
                 });
    // The two times are not used, so any form (or none) is taken.
    table.oneWay(kFWNewInvokeEncodeMethod, {{K::data}, {K::any, true}, {K::any, true}},
                 [this](const Json& a, const PeerInfo&) -> Answer {
                     new_invokeEncodeVideoConversionForTask(bytesOf(a[0]), outside::QuillonAVMediaFoundation::kAVMTimeInvalid, outside::QuillonAVMediaFoundation::kAVMTimeInvalid);
                     return Json();
                 });
    table.oneWay(kFWCancelTaskMethod, {}, [this](const Json&, const PeerInfo&) -> Answer {
        cancelTask();
        return Json();
    });
    table.waiting(kFWForceTemporaryFolderMethod, {{K::string}}, [this](const Json& a, const PeerInfo&) -> Answer {
        return Json(forceDaemonTemporaryFolderToPath(a[0].get<std::string>()));
    });
    table.waiting(kFWTrimmedTranscodingMethod, {{K::data}, {K::string}}, [this](const Json& a, const PeerInfo&) -> Answer {
        auto done = trimmedTranscodingAndAudioFileExtractionForData(bytesOf(a[0]), a[1].get<std::string>());
        if (!done) return done.error();
        return Json(*done);
    });
    // The comm server's messages, which the daemon answers without effect.
    table.waiting("connectCommServerToAppWithBroadcastSignature:", {{K::string}},
                  [](const Json&, const PeerInfo&) -> Answer { return Json(false); });
    table.oneWay("invokeEncodedVideoVolumeDiscoveryTask:", {{K::data}},
                 [](const Json&, const PeerInfo&) -> Answer { return Json(); });
    table.oneWay("updateSuggestedNumberOfSimultaneousConversions:", {{K::integer}},
                 [](const Json&, const PeerInfo&) -> Answer { return Json(); });
    table.waiting("requestSharedPresetTitles", {}, [](const Json&, const PeerInfo&) -> Answer { return Json(nullptr); });
    table.waiting("redRocketDeviceDetailDictionaries", {},
                  [](const Json&, const PeerInfo&) -> Answer { return Json::array(); });
}

void AppDelegate::invokeEncodeVideoConversionForTask(std::span<const std::uint8_t> data, std::uint64_t, std::uint64_t) {
    receivedInstruction_.store(true);
    new_invokeEncodeVideoConversionForTask(data, outside::QuillonAVMediaFoundation::kAVMTimeInvalid, outside::QuillonAVMediaFoundation::kAVMTimeInvalid);
}

fnd::Result<ReportListTaskPtr> AppDelegate::listTaskFromArchivedData(std::span<const std::uint8_t> data) {
    registerTaskArchiveClasses();
    auto task = relaywick::unarchiveTask<RCSInternalDistributedMediaListConversionTask>(data);
    if (!task) return task.error();
    return ReportListTaskPtr(std::move(*task));
}

void AppDelegate::new_invokeEncodeVideoConversionForTask(std::span<const std::uint8_t> data, const MediaTime&, const MediaTime&) {
    receivedInstruction_.store(true);
    {
        std::lock_guard lock(intake_->mutex);
        if (intake_->finishing) {
            log::warning("Framewell is ending; a list task that arrived now is not run");
            return;
        }
        ++intake_->runningRemoteTasks;
    }
    // Each remote task runs on a worker of its own for as long as its transcode takes, so
    // a long conversion never holds up the shared pool the format utilities answer on.
    std::thread([this, bytes = std::vector<std::uint8_t>(data.begin(), data.end()), work = beginPeerWork()] {
        {
            auto task = listTaskFromArchivedData(bytes);
            if (!task) {
                log::error("Framewell: a list task that arrived could not be read and is dropped: {}", task.error().message());
            } else if (*task) {
                independentTranscodingOfConversionListTask(*task);
            }
        }
        // Last: once the count drops, the delegate may go.
        std::lock_guard lock(intake_->mutex);
        --intake_->runningRemoteTasks;
        intake_->changed.notify_all();
    }).detach();
}

void AppDelegate::waitForIntakeTasks() {
    std::unique_lock lock(intake_->mutex);
    intake_->changed.wait(lock, [this] { return intake_->runningRemoteTasks == 0; });
}

bool AppDelegate::waitForIntakeTasks(std::chrono::milliseconds limit) {
    std::unique_lock lock(intake_->mutex);
    return intake_->changed.wait_for(lock, limit, [this] { return intake_->runningRemoteTasks == 0; });
}

void AppDelegate::finishIntake() {
    {
        std::lock_guard lock(intake_->mutex);
        intake_->finishing = true;
    }
    for (const auto& transcoder : activeTranscoders()) transcoder->cancelTranscode();
    waitForIntakeTasks();
}

void AppDelegate::cancelTask() {
    // The walk and the appends are serialised by the list's lock. Each transcoder keeps
    // its own cancel: the tasks converting now end canceled, a task that starts later
    // gets a transcoder of its own and runs whole.
    for (const auto& transcoder : activeTranscoders()) transcoder->cancelTranscode();
    receivedCancelInstruction_.store(true);
    log::info("Framewell: cancel sent to every transcoder");
}

std::vector<AppDelegate::TranscoderPtr> AppDelegate::activeTranscoders() const {
    std::lock_guard lock(intake_->mutex);
    return intake_->transcoders;
}

bool AppDelegate::forceDaemonTemporaryFolderToPath(const std::string& path) {
    // The daemon empties and removes its temporary folder's contents and writes there, so
    // a peer may not point it at a folder holding anything of the user's, nor have it make
    // folders in a place that is not the user's own.
    const auto refuse = [&](const std::string& reason) {
        log::error("Framewell: the temporary folder {} is refused: {}", path, reason);
        return false;
    };
    const fs::path folder = fs::path(path).lexically_normal();
    if (path.empty() || !folder.is_absolute()) return refuse("it is no absolute path");
    for (const auto& part : fs::path(path))
        if (part == "..") return refuse("it climbs with \"..\"");
    if (ownsFolder(folder.string())) {
        setApplicationTempFolder(path);
        return true;
    }
    const auto privateFolderOfUser = [](const fs::path& at, bool mustBePrivate) -> std::optional<std::string> {
        struct stat st {};
        if (::lstat(at.c_str(), &st) != 0) return std::string(std::strerror(errno));
        if (S_ISLNK(st.st_mode)) return std::string("it is a link");
        if (!S_ISDIR(st.st_mode)) return std::string("it is no folder");
        if (st.st_uid != ::geteuid()) return std::string("it belongs to another user");
        if (mustBePrivate && (st.st_mode & 077) != 0) return std::string("others may enter it (it must be 0700)");
        return std::nullopt;
    };
    struct stat st {};
    if (::lstat(folder.c_str(), &st) == 0) {
        if (const auto problem = privateFolderOfUser(folder, true)) return refuse(*problem);
        std::error_code ec;
        if (!fs::is_empty(folder, ec) || ec) return refuse("it is not empty");
    } else if (errno == ENOENT) {
        const fs::path parent = folder.parent_path();
        if (const auto problem = privateFolderOfUser(parent, false)) return refuse("its folder " + parent.string() + ": " + *problem);
        if (!createCleanFolderAtPath(folder.string())) return refuse("it could not be made");
    } else {
        return refuse(std::strerror(errno));
    }
    setApplicationTempFolder(path);
    return true;
}

std::int64_t AppDelegate::legacyConversionStatusEquivalentForStatus(std::int64_t status) {
    return status >= statusValue(RCSConversionStatus::ready) && status <= statusValue(RCSConversionStatus::complete) ? status : 0;
}

void AppDelegate::enumerateLongestTrackDurationForReader(const MediaReaderPtr& reader, const std::vector<MediaType>& mediaTypes,
                                                         const LongestTrackDurationBlock& block) {
    if (!reader || !block) return;
    bool stop = false;
    for (const MediaType type : mediaTypes) {
        const MediaTime duration = reader->durationOfLongestTrackOfMediaType(type);
        if (!duration.isNumeric() || duration.timescale <= 0 || duration.value <= 0) continue;
        block(duration, type, stop);
        if (stop) return;
    }
}

double AppDelegate::totalSecondsOfMediaType(MediaType mediaType, const std::vector<MediaReaderPtr>& readers) {
    double total = 0;
    for (const auto& reader : readers) {
        enumerateLongestTrackDurationForReader(reader, {mediaType}, [&](const MediaTime& duration, MediaType, bool&) {
            total += static_cast<double>(duration.value) / static_cast<double>(duration.timescale);
        });
    }
    return total;
}

// ---- Running a list task ----

std::optional<std::string> AppDelegate::prepareConversionFolderForTask(const ReportListTaskPtr& task, bool emptyTemporaryFolder,
                                                                      TemporaryFolderSharePtr& share) {
    if (!applicationTempFolder()) setApplicationTempFolder(task->conversionFolder().value_or(defaultTempFolderPath()));
    const std::string temporaryFolder = *applicationTempFolder();
    share = shareTemporaryFolderForListTask(temporaryFolder, emptyTemporaryFolder);
    std::string folder = (fs::path(temporaryFolder) / ("Conversion-" + seconds())).string();
    std::error_code ec;
    for (int n = 2; fs::exists(fs::symlink_status(folder, ec)); ++n) {
        folder = (fs::path(temporaryFolder) / fmt::format("Conversion-{}-{}", seconds(), n)).string();
    }
    if (!createCleanFolderAtPath(folder)) return std::nullopt;
    task->setConversionFolder(folder);
    return folder;
}

AppDelegate::TranscoderPtr AppDelegate::makeTranscoderForTask(const ReportListTaskPtr& task, const std::string& conversionFolder,
                                                             mediorb::AVCMediaConversionOptionsPtr options,
                                                             std::optional<relaywick::ErrorObject>& failure) {
    if (!options) {
        auto read = mediorb::AVCMediaConversionOptions::initWithCoder(task->conversionOptions());
        if (!read) {
            failure = intakeError(kFWIntakeNoConversionError, "The task's conversion options cannot be read",
                                  read.error().message());
            return nullptr;
        }
        options = std::move(*read);
    }
    std::vector<mediorb::QAVTranscoder::SourceGroup> groups;
    for (const auto& group : task->groupedListsOfFileConversionSources()) {
        mediorb::QAVTranscoder::SourceGroup sources;
        for (const auto& relayed : group ? *group : relaywick::RCSFileConversionSourceGroup{}) {
            auto source = mediorb::RelayedFileConversionSource::sourceWithRelayedSource(relayed);
            if (!source) {
                failure = intakeError(kFWIntakeNoConversionError, "A source of the task cannot be read", source.error().message());
                return nullptr;
            }
            // A peer names the files: only regular files are read (a FIFO or a device
            // would block the reader or act on the device).
            if (const auto detail = (*source)->mediaFileDetail(); detail && !detail->filePath().empty()) {
                if (const auto problem = inputFileProblem(detail->filePath())) {
                    failure = intakeError(kFWIntakeNoConversionError, *problem);
                    return nullptr;
                }
            }
            sources.push_back(std::move(*source));
        }
        groups.push_back(std::move(sources));
    }
    auto transcoder = mediorb::QAVTranscoder::transcoderWithGroupsOfSources(groups, std::move(options), conversionFolder);
    // The end report fails an output this small; it is judged before the file takes its name.
    if (transcoder) transcoder->setSmallestOutputSize(kFWSmallestOutputSize);
    std::lock_guard lock(intake_->mutex);
    intake_->transcoders.push_back(transcoder);
    return transcoder;
}

void AppDelegate::independentTranscodingOfConversionListTask(const ReportListTaskPtr& task) {
    runListTask(task, nullptr);
}

void AppDelegate::runListTask(const ReportListTaskPtr& task, mediorb::AVCMediaConversionOptionsPtr options,
                              bool emptyTemporaryFolder) {
    if (!task) return;
    const bool report = !task->ignoreReportingProgress();
    // From here a reported task is owed its end, also when SIGTERM comes first.
    if (report && !noteAcceptedTask(task)) return;
    std::optional<relaywick::ErrorObject> failure;
    TranscoderPtr transcoder;
    std::atomic<std::int64_t> lastEngineStatus{0};
    TemporaryFolderSharePtr share;
    if (const auto folder = prepareConversionFolderForTask(task, emptyTemporaryFolder, share)) {
        transcoder = makeTranscoderForTask(task, *folder, std::move(options), failure);
    } else {
        failure = intakeError(kFWIntakeFolderError, "No conversion folder could be made for the task",
                              applicationTempFolder().value_or(""));
    }
    if (transcoder) {
        transcoder->executeTranscodeTaskWithUpdateBlock(
            [&](double fractionComplete, std::int64_t engineStatus) {
                lastEngineStatus.store(engineStatus);
                if (report) updateCompletionPercentageForTask(task, fractionComplete);
            },
            [&](std::int64_t engineStatus) { lastEngineStatus.store(engineStatus); });
    }
    share.reset();
    // Only a cancel that reached this task's own transcoder ends it canceled.
    const bool cancelled = transcoder && transcoder->receivedCancelInstruction();
    if (cancelled) lastEngineStatus.store(statusValue(RCSConversionStatus::canceled));
    // A transcode that failed says why: the reason it noted becomes the task's error.
    if (!failure && transcoder && !cancelled && lastEngineStatus.load() != statusValue(RCSConversionStatus::complete)) {
        if (const auto reason = transcoder->failureReason()) {
            failure = intakeError(kFWIntakeNotCompletedError, *reason);
        }
    }
    if (failure) {
        log::error("Framewell: task {} cannot run: {}", task->taskId().value_or(""), failure->error.message());
        task->setConversionError(failure);
        lastEngineStatus.store(statusValue(RCSConversionStatus::failed));
    }
    const std::int64_t endStatus = legacyConversionStatusEquivalentForStatus(lastEngineStatus.load());
    // The closing 100 % only for a transcode that completed: a failed one never looks done.
    if (report && !cancelled && !task->conversionError() &&
        endStatus == statusValue(RCSConversionStatus::complete)) {
        updateCompletionPercentageForTask(task, 1.0);
    }
    task->setConversionStatus(endStatus);
    if (report)
        conversionTasksEndedForTask(task, transcoder ? transcoder->transcodedFile() : std::nullopt,
                                    failure ? failure : task->conversionError());
}

void AppDelegate::new_executeConversionListTask(const ReportListTaskPtr& task) { runListTask(task, nullptr); }

// ---- Command-line transcode ----

mediorb::MetadataDictionary AppDelegate::knownSourceMetadataForFileAtPath(const std::string& path) {
    mediorb::MetadataDictionary known;
    auto aggregate = mediorb::HDFFormatAggregate::aggregate();
    std::optional<std::string> evaluated;
    HDFUtilityList decoders, others;
    aggregate->evaluateFormatOfFilePaths(
        {path}, {}, {}, mediorb::HDFMediaTypeToMatchVideo, false, false, false,
        [&](const std::string& reported, const std::optional<std::vector<std::string>>&,
            const std::optional<std::vector<std::string>>&, const HDFUtilityList& utilities) {
            if (evaluated) return;
            evaluated = reported;
            for (const auto& utility : utilities)
                (dynamic_cast<const mediorb::HDFDecoderUtility*>(utility.get()) ? decoders : others).push_back(utility);
        });
    if (!evaluated) {
        log::warning("Framewell: no format utility describes {}; it is converted without its analysis", path);
        return known;
    }
    const auto entry = aggregate->analysisEntryForFileURL(*evaluated, decoders, others);
    // The metadata dictionary gives its pairs; every other value of the entry is kept under
    // its own key (the utilities by their names, as the discovery reports name them).
    for (const auto& [key, value] : entry.metadata) known[key] = value;
    const auto names = [](const HDFUtilityList& utilities) {
        mediorb::MetadataList list;
        for (const auto& utility : utilities)
            if (utility) list.push_back(mediorb::MetadataValue::text(utility->name()));
        return mediorb::MetadataValue::list(std::move(list));
    };
    known[mediorb::MetadataKey(mediorb::kHDFListOfDecodersKey)] = names(entry.decoders);
    if (entry.hdUtilities) known[mediorb::MetadataKey(mediorb::kHDFListOfHDUtilitiesKey)] = names(*entry.hdUtilities);
    known[mediorb::MetadataKey(mediorb::kHDFFilePathKey)] = mediorb::MetadataValue::text(entry.filePath);
    return known;
}


fnd::Status AppDelegate::invokeCommandLineArgumentsTranscode(const mediorb::QAVTranscodeArguments& arguments) {
    // A command line refused before its transcode runs still ends its status file with the
    // reason, so that a parent that watches the file is not left waiting.
    const auto refuse = [&](fnd::Error error) -> fnd::Status {
        if (const auto progressFile = arguments.progressFile(); progressFile && openProgressFileAtPath(*progressFile)) {
            std::string reason = error.message();
            std::replace_if(reason.begin(), reason.end(), [](unsigned char c) { return c < 0x20 || c == 0x7f; }, '?');
            communicationQueue().sync([&] {
                appendToProgressFile(fmt::format(kFWCommandLineRefusedEndText, reason));
                closeProgressFile();
            });
        }
        return error;
    };
    // A flag without its value would otherwise be read as absent: the transcode would run
    // with a default the person did not ask for, or not at all.
    if (const auto lacking = arguments.flagsLackingValue(); !lacking.empty()) {
        std::vector<std::string> problems;
        for (const auto& flag : lacking) problems.push_back(arguments.missingValueProblem(flag));
        return refuse(fnd::Error::make(kFWIntakeErrorDomain, kFWIntakeNoConversionError,
                                       fmt::format("A flag lacks its value: {}", fmt::join(problems, "; "))));
    }
    // Whatever is not taken as given is said, by name, before anything runs.
    for (const auto& problem : arguments.argumentProblems()) log::warning("Framewell: {}", problem);

    std::map<std::int64_t, relaywick::RCSFileConversionSourceGroup> groupsByNumber;
    std::optional<std::string> firstPath;
    std::optional<std::string> refusedInput;
    std::vector<fs::path> inputs;
    arguments.enumerateSourceFileGroups([&](const std::string& path, std::int64_t group, bool&) {
        if (auto problem = inputFileProblem(path)) {
            log::warning("Framewell: {}", *problem);
            if (!refusedInput) refusedInput = std::move(problem);
            return;
        }
        groupsByNumber[group].push_back(relaywick::RCSFileConversionSource::fileConversionSourceWithMediaFileDetail(
            relaywick::mediaFileDetailForFileAtPath(path), nullptr, nullptr));
        inputs.emplace_back(path);
        if (!firstPath) firstPath = path;
    });
    if (!firstPath) {
        return refuse(fnd::Error::make(kFWIntakeErrorDomain, kFWIntakeNoConversionError,
                                       "No input file to transcode: \"-input\" must name a file that exists",
                                       refusedInput.value_or("no -input given")));
    }
    std::vector<relaywick::RCSSourceGroupArgument> groups;
    for (auto& [number, group] : groupsByNumber) {
        groups.emplace_back(std::make_shared<relaywick::RCSFileConversionSourceGroup>(std::move(group)));
    }

    const mediorb::MetadataDictionary knownMetadata =
        arguments.sourceFileAnalysisIsRequired() ? knownSourceMetadataForFileAtPath(*firstPath) : mediorb::MetadataDictionary{};

    auto options = arguments.mediaConversionArgumentsWithKnownSourceMetadata(knownMetadata);
    if (!options) {
        return refuse(fnd::Error::make(kFWIntakeErrorDomain, kFWIntakeNoConversionError, "The arguments describe no conversion",
                                       fmt::format("{}", fmt::join(arguments.argumentProblems(), " "))));
    }
    // The output is settled before anything runs; an existing file is replaced only by
    // the completed conversion (the transcoder renames its staged file over it).
    if (const auto output = options->explicitOutputFile(); output && !output->empty()) {
        if (const auto refusal = mediorb::QAVTranscoder::outputFileRefusal(*output, options->overwriteExistingOutputFiles(), inputs)) {
            return refuse(fnd::Error::make(kFWIntakeErrorDomain, kFWIntakeNoConversionError, *refusal));
        }
    }
    options->setOmitVideo(!arguments.includeVideo());
    options->setOmitAudio(!arguments.includeAudio());
    if (!applicationTempFolder()) setApplicationTempFolder(defaultTempFolderPath());
    relaywick::Json archivedOptions = fnd::archiveObject(mediorb::AVCMediaConversionOptions::kArchiveClassName);
    options->encodeWithCoder(archivedOptions);
    auto task = RCSInternalDistributedMediaListConversionTask::distributedMediaListConversionTaskWithId(
        arguments.uniqueIdentifierOfTranscodeTask().value_or("taskId"), std::nullopt, groups, applicationTempFolder(),
        archivedOptions);
    if (const auto signature = arguments.signatureOfAppRequestingTranscodeUpdates()) {
        task->setSignatureOfRequestingApp(*signature);
        task->setSignaturesOfAppsNeedingInformation(std::vector<std::string>{*signature});
    }
    if (const auto progressFile = arguments.progressFile()) {
        if (const auto opened = openProgressFileAtPath(*progressFile); !opened) {
            log::error("Framewell: no progress is written: {}", opened.error().message());
        }
    }
    runListTask(task, options);
    if (task->conversionStatus() != statusValue(RCSConversionStatus::complete)) {
        const auto status = static_cast<RCSConversionStatus>(task->conversionStatus());
        const std::string how = status == RCSConversionStatus::canceled ? "was cancelled" : "failed";
        std::string reason = task->conversionError() ? task->conversionError()->error.message() : std::string();
        if (reason.empty()) reason = "see the log for the step that failed";
        return fnd::Error::make(kFWIntakeErrorDomain, kFWIntakeNotCompletedError,
                                fmt::format("The transcode of {} {}", *firstPath, how), reason);
    }
    return fnd::Status();
}

}  // namespace framewell
