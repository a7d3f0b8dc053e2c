// Progress and end reports: the throttle, the progress file of command-line transcode
// mode, and the messages to the applications that asked for the work.

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <condition_variable>
#include <future>
#include <mutex>
#include <thread>

#include <fmt/format.h>

#include "formats/base/HDFDecoderUtility.hpp"
#include "formats/base/HDFMediaFileDetail.hpp"
#include "framewell/AppDelegate.hpp"
#include "outside/foundation/FileSystem.hpp"
#include "outside/foundation/Log.hpp"

namespace framewell {

namespace fs = std::filesystem;
namespace fnd = outside::foundation;
using relaywick::RCSConversionStatus;
using relaywick::RCSServicesCommClientSideConduit;

namespace {

constexpr std::int64_t status(RCSConversionStatus s) { return static_cast<std::int64_t>(s); }

inline constexpr const char* kFWReportsErrorDomain = "Framewell.Reports";
inline constexpr std::int64_t kFWEndedBySignalError = 1;

relaywick::ErrorObject endedBySignalError(int signalNumber) {
    const char* name = signalNumber == SIGTERM ? "SIGTERM" : "a signal";
    return relaywick::ErrorObject::from(fnd::Error::make(
        kFWReportsErrorDomain, kFWEndedBySignalError,
        fmt::format("The daemon was told to end ({}, signal {}) before the conversion ended", name, signalNumber),
        "its output is not kept"));
}

// Forwards the converters' reports to the daemon.
class ConverterReports : public mediorb::services::AVCMediaConverterDelegate {
public:
    explicit ConverterReports(AppDelegate& daemon) : daemon_(daemon) {}
    void updateCompletionPercentageForConverter(ReportConverter& converter, float percentComplete) override {
        daemon_.updateCompletionPercentageForConverter(converter, percentComplete);
    }

private:
    AppDelegate& daemon_;
};

bool writeAll(int fd, const std::string& text) {
    std::size_t done = 0;
    while (done < text.size()) {
        const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        done += static_cast<std::size_t>(n);
    }
    return true;
}

// The media file detail of a completed output, as keyed-archive bytes: the utilities a
// fresh aggregate finds for the file, split into decoders and the others, and the
// metadata of its analysis entry. None when nothing claims the file.
std::optional<relaywick::CallbackBytes> outputMediaFileDetail(const std::string& outputFile) {
    auto aggregate = mediorb::HDFFormatAggregate::aggregate();
    std::optional<std::string> foundPath;
    HDFUtilityList decoders;
    HDFUtilityList others;
    aggregate->evaluateFormatOfFilePaths(
        {outputFile}, {}, {}, mediorb::HDFMediaTypeToMatchVideo, false, false, false,
        [&](const std::string& path, const std::optional<std::vector<std::string>>&,
            const std::optional<std::vector<std::string>>&, const HDFUtilityList& utilities) {
            if (foundPath) return;
            foundPath = path;
            for (const auto& utility : utilities) {
                if (dynamic_cast<const mediorb::HDFDecoderUtility*>(utility.get()) != nullptr) {
                    decoders.push_back(utility);
                } else {
                    others.push_back(utility);
                }
            }
        });
    if (!foundPath) return std::nullopt;
    // The entry's metadata is read off the caller's thread, as the utilities' answers
    // may come back on queues the caller could be holding. The reader owns what it uses:
    // when it does not answer in time the report goes without the detail and the reader
    // is left to finish (a future of std::async would wait for it when it goes).
    struct Analysis {
        std::mutex mutex;
        std::condition_variable done;
        std::optional<MetadataDictionary> metadata;
    };
    auto analysis = std::make_shared<Analysis>();
    std::thread([analysis, aggregate, path = *foundPath, decoders, others] {
        auto metadata = aggregate->analysisEntryForFileURL(path, decoders, others).metadata;
        std::lock_guard lock(analysis->mutex);
        analysis->metadata = std::move(metadata);
        analysis->done.notify_all();
    }).detach();
    std::unique_lock lock(analysis->mutex);
    if (!analysis->done.wait_for(lock, mediorb::HDFFormatAggregate::kAnswerTimeLimit, [&] { return analysis->metadata.has_value(); })) {
        fnd::log::error("no analysis of the output {} in time; its end report carries no detail", *foundPath);
        return std::nullopt;
    }
    auto metadata = std::make_shared<MetadataDictionary>(std::move(*analysis->metadata));
    auto detail = mediorb::HDFMediaFileDetail::mediaFileDetailForFileAtPath(*foundPath, decoders, others, metadata);
    return relaywick::encodeArchive(detail->archiveObject());
}

}  // namespace

const char* progressFileStatusWord(std::int64_t s) {
    switch (s) {
        case status(RCSConversionStatus::canceled): return "Canceled";
        case status(RCSConversionStatus::failed): return "Errored";
        case status(RCSConversionStatus::complete): return "Completed";
        default: return "Unknown";
    }
}

namespace detail {

ReportsState::~ReportsState() {
    if (progressFile >= 0) ::close(progressFile);
}

}  // namespace detail

unsigned AppDelegate::wholePercent(double fraction) {
    if (!(fraction > 0.0)) return 0;  // also for NaN
    if (fraction >= 1.0) return 100;
    return static_cast<unsigned>(fraction * 100.0);
}

bool AppDelegate::passesThrottle(const std::string& taskId, unsigned percent) {
    auto& registry = reports_.percentCompleteRegistry;
    auto previous = registry.find(taskId);
    if (previous != registry.end()) {
        const unsigned last = previous->second;
        if (last >= percent) return false;
        if (percent - last < kFWProgressStep && percent < kFWAlwaysReportFromPercent) return false;
    }
    registry[taskId] = percent;
    return true;
}

// One message to the peer under the name. A cached connection that turns out to be
// broken (the peer restarted under the same name) is looked up afresh once, so the
// report is not lost to a stale connection.
bool AppDelegate::sendToPeer(const std::string& signature,
                             const std::function<fnd::Status(RCSServicesCommClientSideConduit&)>& send) {
    for (int attempt = 0; attempt < 2; ++attempt) {
        // A failed send closes the proxy, so the second look-up does not take it from the cache.
        auto proxy = distantObjectForSignature(signature);
        if (!proxy) return false;
        RCSServicesCommClientSideConduit conduit(proxy);
        if (send(conduit).ok()) return true;
    }
    return false;
}

std::shared_ptr<relaywick::Proxy> AppDelegate::connectionForTask(const relaywick::RCSInternalDistributedTask& task) {
    auto signature = task.signatureOfRequestingApp();
    return signature ? distantObjectForSignature(*signature) : nullptr;
}

std::shared_ptr<relaywick::Proxy> AppDelegate::connectionForTask(const relaywick::RCSInternalDistributedTask&,
                                                                 const std::string& signature) {
    return distantObjectForSignature(signature);
}

ReportFileTaskPtr AppDelegate::taskForConverter(const ReportConverter& converter) const {
    std::lock_guard lock(reports_.conversionRegistryMutex);
    for (const auto& entry : reports_.conversionRegistry) {
        if (entry.converter.get() == &converter) return entry.task;
    }
    return nullptr;
}

void AppDelegate::addConversionRegistryEntry(const ReportConverterPtr& converter, const ReportFileTaskPtr& task) {
    std::lock_guard lock(reports_.conversionRegistryMutex);
    reports_.conversionRegistry.push_back({converter, task});
}

std::shared_ptr<mediorb::services::AVCMediaConverterDelegate> AppDelegate::reportsConverterDelegate() {
    std::lock_guard lock(reports_.converterDelegateMutex);
    if (!reports_.converterDelegate) reports_.converterDelegate = std::make_shared<ConverterReports>(*this);
    return reports_.converterDelegate;
}

fnd::Status AppDelegate::openProgressFileAtPath(const std::string& path) {
    const fs::path file(path);
    if (file.filename().empty()) return fnd::posixError(EINVAL, file, "open the progress file");
    // The folder is opened first and the file inside it without following a link, so
    // the text never lands anywhere but at that name in that folder.
    const fs::path folder = file.has_parent_path() ? file.parent_path() : fs::path(".");
    const int folderFd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (folderFd < 0) return fnd::posixError(errno, folder, "open the progress file's folder");
    const int fd = ::openat(folderFd, file.filename().c_str(),
                            O_WRONLY | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0644);
    const int openError = errno;
    ::close(folderFd);
    if (fd < 0) return fnd::posixError(openError, file, "open the progress file");
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        return fnd::posixError(EINVAL, file, "open the progress file: it is no regular file");
    }
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    communicationQueue().sync([&] {
        if (reports_.progressFile >= 0) ::close(reports_.progressFile);
        reports_.progressFile = fd;
    });
    return {};
}

void AppDelegate::appendToProgressFile(const std::string& text) {
    if (reports_.progressFile < 0) return;
    if (!writeAll(reports_.progressFile, text)) {
        fnd::log::warning("The progress file could not be written: {}", std::strerror(errno));
    }
}

void AppDelegate::closeProgressFile() {
    const int fd = reports_.progressFile;
    if (fd < 0) return;
    reports_.progressFile = -1;
    // Text an earlier run left beyond ours is cut off, so the file holds this run alone.
    const off_t end = ::lseek(fd, 0, SEEK_CUR);
    if (end >= 0 && ::ftruncate(fd, end) != 0) {
        fnd::log::warning("The progress file could not be cut to its new end: {}", std::strerror(errno));
    }
    ::close(fd);
}

void AppDelegate::waitForQueuedReports() { communicationQueue().sync([] {}); }

void AppDelegate::updateCompletionPercentageForTask(const ReportListTaskPtr& task, double percentComplete) {
    // Whether the task is over is asked now, not when the report runs: the task's
    // final status is set right after its last progress is asked for, and that last
    // report must not be lost to it; a report asked for after the end is refused.
    const bool overWhenAsked = task && task->conversionTaskIsOver();
    communicationQueue().async([this, task, percentComplete, overWhenAsked] {
        if (!task) return;
        const double fraction = std::isfinite(percentComplete) ? std::clamp(percentComplete, 0.0, 1.0) : 0.0;
        const std::string id = task->taskId().value_or(std::string());
        if (!passesThrottle(id, wholePercent(fraction)) || overWhenAsked) return;
        if (reports_.endedListTasks.count(task) != 0) return;
        appendToProgressFile(fmt::format("{:f}\n", fraction));
        for (const auto& signature : task->signaturesOfAppsNeedingInformation().value_or(std::vector<std::string>{})) {
            sendToPeer(signature, [&](RCSServicesCommClientSideConduit& peer) {
                return peer.updateCompletionPercentageForDistributedMediaFileConversionTaskWithId(id, fraction);
            });
        }
    });
}

void AppDelegate::updateCompletionPercentageForConverter(const ReportConverter& converter, float percentComplete) {
    const ReportConverter* key = &converter;
    communicationQueue().async([this, key, percentComplete] {
        auto task = taskForConverter(*key);
        if (!task) return;
        // The weight comes with the task from a peer: the product is kept a fraction too.
        const double product = task->taskWeight() * double{percentComplete};
        const double weighted = std::isfinite(product) ? std::clamp(product, 0.0, 1.0) : 0.0;
        const std::string id = task->taskId().value_or(std::string());
        if (!passesThrottle(id, wholePercent(weighted)) || task->conversionTaskIsOver()) return;
        auto signature = task->signatureOfRequestingApp();
        if (!signature) return;
        bool logged = false;
        sendToPeer(*signature, [&](RCSServicesCommClientSideConduit& peer) {
            if (!logged) {
                fnd::log::info("Obj:{}\tPercent complete:{:f}", fmt::ptr(key), weighted);
                logged = true;
            }
            return peer.updateCompletionPercentageForDistributedMediaFileConversionTaskWithId(id, weighted);
        });
    });
}

void AppDelegate::conversionTasksEndedForTask(const ReportListTaskPtr& task, const std::optional<std::string>& outputFile,
                                              const std::optional<relaywick::ErrorObject>& conversionError) {
    std::optional<relaywick::CallbackBytes> detail;
    auto error = conversionError;
    if (task) {
        // A task the signal's end canceled says why, as the progress file and the task's
        // error tell it.
        if (const int signalNumber = reports_.endingSignal.load();
            signalNumber != 0 && !error && task->conversionStatus() == status(RCSConversionStatus::canceled))
            error = endedBySignalError(signalNumber);
        // A canceled task stays canceled: it was meant to leave no output.
        if (!outputFile && task->conversionStatus() != status(RCSConversionStatus::canceled))
            task->setConversionStatus(status(RCSConversionStatus::failed));
        if (task->conversionStatus() == status(RCSConversionStatus::complete)) {
            // Not followed through a link: what was written must itself be the output.
            auto attributes = fnd::attributesOfItem(*outputFile, false);
            if (!attributes || attributes->type != fnd::FileType::regular || attributes->size < kFWSmallestOutputSize) {
                task->setConversionStatus(status(RCSConversionStatus::failed));
            }
        }
        if (task->conversionStatus() == status(RCSConversionStatus::complete)) detail = outputMediaFileDetail(*outputFile);
    }
    if (!task) return;
    queueOwnEndReport(task, [&] { queueListEnd(task, task->conversionStatus(), outputFile, error, std::move(detail)); });
}

void AppDelegate::queueListEnd(const ReportListTaskPtr& task, std::int64_t endStatus, const std::optional<std::string>& outputFile,
                               const std::optional<relaywick::ErrorObject>& conversionError,
                               std::optional<relaywick::CallbackBytes> detail) {
    // The report holds a share of the work until it went out: a timed end waits for it.
    communicationQueue().async([this, task, endStatus, outputFile, conversionError, detail = std::move(detail),
                                inFlight = beginPeerWork()] {
        std::erase_if(reports_.endedListTasks, [](const auto& ended) { return ended.expired(); });
        reports_.endedListTasks.insert(task);
        task->setConversionStatus(endStatus);
        task->setConversionError(conversionError);
        std::string endText = fmt::format(kFWProgressFileEndText, progressFileStatusWord(endStatus));
        // A task that did not complete says why on the line after its status word.
        if (conversionError && endStatus != status(RCSConversionStatus::complete))
            endText += "\n" + conversionError->error.message();
        appendToProgressFile(endText);
        closeProgressFile();
        auto signature = task->signatureOfRequestingApp();
        if (!signature) return;
        const bool sent = sendToPeer(*signature, [&](RCSServicesCommClientSideConduit& peer) {
            return peer.distributedFileConversionTaskWithIDHasComeToAnEnd(task->taskId(), endStatus, outputFile, detail,
                                                                         static_cast<std::uint64_t>(::getpid()),
                                                                         task->conversionFolder());
        });
        if (!sent) fnd::log::warning("The end of task {} could not be reported to {}", task->taskId().value_or(""), *signature);
        endReportSent();
    });
}

void AppDelegate::reportProblem(const char* messageText, const ReportFileTaskPtr& task) {
    // A windowless daemon has no alert to show: the notice goes to the log.
    fnd::log::error("{} {}", messageText, task ? task->convertedFilePath().value_or(std::string()) : std::string());
}

void AppDelegate::queuePerFileEnd(const ReportFileTaskPtr& task, const std::optional<relaywick::ErrorObject>& conversionError,
                                  const char* problemText, std::optional<std::int64_t> endStatus) {
    // The report holds a share of the work until it went out: a timed end waits for it.
    communicationQueue().async([this, task, conversionError, problemText, endStatus, inFlight = beginPeerWork()] {
        if (!task) {
            reportProblem(problemText, task);
            return;
        }
        task->setConversionStatus(endStatus.value_or(conversionError ? status(RCSConversionStatus::failed)
                                                                     : status(RCSConversionStatus::complete)));
        task->setConversionError(conversionError);
        auto signature = task->signatureOfRequestingApp();
        const bool sent = signature && sendToPeer(*signature, [&](RCSServicesCommClientSideConduit& peer) {
            // The end message has no place for an error: a failed task's status, with
            // its error, goes first on the same connection.
            if (conversionError && !peer.distributedFileConversionTaskStatusHasChanged(*task).ok())
                fnd::log::warning("Why task {} failed could not be told", task->taskId().value_or(""));
            return peer.distributedFileConversionTaskWithIDHasComeToAnEnd(task->taskId(), task->conversionStatus(),
                                                                         task->convertedFilePath(),
                                                                         static_cast<std::uint64_t>(::getpid()),
                                                                         task->conversionFolder());
        });
        if (!sent) reportProblem(problemText, task);
        endReportSent();
    });
}

void AppDelegate::conversionTasksEndedForConverter(const ReportConverter&, const ReportFileTaskPtr& task,
                                                   const std::optional<relaywick::ErrorObject>& conversionError) {
    if (!task) return queuePerFileEnd(task, conversionError, "Problem!");
    queueOwnEndReport(task, [&] { queuePerFileEnd(task, conversionError, "Problem!"); });
}

void AppDelegate::conversionTasksEndedForConverter(const ReportConverter& converter,
                                                   const std::optional<relaywick::ErrorObject>& conversionError) {
    auto task = taskForConverter(converter);
    if (!task) return queuePerFileEnd(task, conversionError, "Problem");
    queueOwnEndReport(task, [&] { queuePerFileEnd(task, conversionError, "Problem"); });
}

// ---- Tasks owed their end ----

namespace {

template <typename Task>
void forget(std::vector<std::shared_ptr<Task>>& owed, const relaywick::RCSInternalDistributedTask* task) {
    std::erase_if(owed, [task](const auto& entry) { return entry.get() == task; });
}

}  // namespace

template <typename Task>
bool AppDelegate::oweEndReport(const std::shared_ptr<Task>& task, std::vector<std::shared_ptr<Task>>& owed) {
    std::lock_guard lock(reports_.owedEndsMutex);
    if (reports_.signalEndReported) {
        reports_.endsReportedOnSignal.insert(task);
        return false;
    }
    owed.push_back(task);
    return true;
}

bool AppDelegate::noteAcceptedTask(const ReportFileTaskPtr& task) {
    if (!task) return false;
    if (oweEndReport(task, reports_.owedFileEnds)) return true;
    // Taken while the signal ends the daemon: it is not converted any more.
    queuePerFileEnd(task, endedBySignalError(SIGTERM), "Problem!", status(RCSConversionStatus::canceled));
    return false;
}

bool AppDelegate::noteAcceptedTask(const ReportListTaskPtr& task) {
    if (!task) return false;
    if (oweEndReport(task, reports_.owedListEnds)) return true;
    queueListEnd(task, status(RCSConversionStatus::canceled), std::nullopt, endedBySignalError(SIGTERM), std::nullopt);
    return false;
}

void AppDelegate::queueOwnEndReport(const std::shared_ptr<relaywick::RCSInternalDistributedTask>& task,
                                    const std::function<void()>& queueReport) {
    {
        // Queued under the lock: the signal's end, which takes the same lock, then finds
        // the task either owed (and reports it itself) or with its report already ahead
        // of the ones it queues and waits for.
        std::lock_guard lock(reports_.owedEndsMutex);
        forget(reports_.owedFileEnds, task.get());
        forget(reports_.owedListEnds, task.get());
        if (reports_.endsReportedOnSignal.count(task) == 0) queueReport();
    }
    reports_.owedEndsChanged.notify_all();
}

void AppDelegate::noteSignalEndBegun(int signalNumber) { reports_.endingSignal.store(signalNumber); }

bool AppDelegate::waitForListTaskEnds(std::chrono::milliseconds limit) {
    std::unique_lock lock(reports_.owedEndsMutex);
    return reports_.owedEndsChanged.wait_for(lock, limit, [this] { return reports_.owedListEnds.empty(); });
}

void AppDelegate::reportOwedEndsOnSignal(int signalNumber) {
    std::vector<ReportFileTaskPtr> files;
    std::vector<ReportListTaskPtr> lists;
    {
        std::lock_guard lock(reports_.owedEndsMutex);
        reports_.signalEndReported = true;
        files.swap(reports_.owedFileEnds);
        lists.swap(reports_.owedListEnds);
        for (const auto& task : files) reports_.endsReportedOnSignal.insert(task);
        for (const auto& task : lists) reports_.endsReportedOnSignal.insert(task);
    }
    const auto error = endedBySignalError(signalNumber);
    for (const auto& task : files) {
        fnd::log::warning("Framewell: task {} is reported canceled: {}", task->taskId().value_or(""), error.error.message());
        queuePerFileEnd(task, error, "Problem!", status(RCSConversionStatus::canceled));
    }
    for (const auto& task : lists) {
        fnd::log::warning("Framewell: task {} is reported canceled: {}", task->taskId().value_or(""), error.error.message());
        queueListEnd(task, status(RCSConversionStatus::canceled), std::nullopt, error, std::nullopt);
    }
}

}  // namespace framewell
