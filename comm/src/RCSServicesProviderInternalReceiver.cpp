// The receiver's callbacks: each runs on a thread of the connection, takes its own
// copies of what it was given, queues the work on the "command receipt queue" and
// returns. The delegate is looked up when the work runs; without one the callback is
// dropped.

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <set>

#include "outside/foundation/FileSystem.hpp"
#include "outside/foundation/Log.hpp"
#include "relaywick/RCSServicesKeys.hpp"
#include "relaywick/RCSServicesProviderInternal.hpp"

namespace relaywick {

namespace fnd = outside::foundation;

namespace {

// Copies a regular file to a new file made exclusively at the target, then removes
// the source; a copy that fails leaves no partial target behind.
Status copyThenRemove(const std::string& from, const std::string& to) {
    auto source = fnd::openRegularFileForReading(from, false);
    if (!source) return source.error();
    auto target = fnd::createFileExclusively(to);
    if (!target) {
        ::close(*source);
        return target.error();
    }
    char buffer[1 << 16];
    bool failed = false;
    int err = 0;
    for (;;) {
        const ssize_t n = ::read(*source, buffer, sizeof buffer);
        if (n == 0) break;
        if (n < 0) {
            if (errno == EINTR) continue;
            failed = true;
            err = errno;
            break;
        }
        for (ssize_t done = 0; done < n && !failed;) {
            const ssize_t w = ::write(*target, buffer + done, static_cast<std::size_t>(n - done));
            if (w < 0 && errno == EINTR) continue;
            if (w <= 0) {
                failed = true;
                err = w < 0 ? errno : EIO;
            } else {
                done += w;
            }
        }
        if (failed) break;
    }
    if (!failed && ::fsync(*target) != 0) {
        failed = true;
        err = errno;
    }
    ::close(*source);
    if (::close(*target) != 0 && !failed) {
        failed = true;
        err = errno;
    }
    if (failed) {
        ::unlink(to.c_str());
        return fnd::posixError(err, to, "copy the delivered file");
    }
    ::unlink(from.c_str());
    return {};
}

// Moves the file the daemon delivered to a free name beside the requested path. Only
// a regular file is moved (a link or a folder at the delivered path is refused), and
// nothing that appears at the new name meanwhile is ever replaced: the next free name
// is taken instead. The path the file now lies at, or an error.
Result<std::string> moveDeliveredFile(const std::string& from, const std::string& requested) {
    auto attributes = fnd::attributesOfItem(from, false);
    if (!attributes) return attributes.error();
    if (attributes->type != fnd::FileType::regular) {
        return fnd::posixError(EINVAL, from, "move the delivered file: it is no regular file");
    }
    for (int attempt = 0; attempt < 100; ++attempt) {
        const std::string to = RCSServicesProviderInternal::uniqueOutputPathForFileAtPath(requested);
        if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return to;
        const int err = errno;
        if (err == EEXIST) continue;
        if (err == EXDEV) {
            auto copied = copyThenRemove(from, to);
            if (copied) return to;
            if (copied.error().code == EEXIST) continue;
            return copied.error();
        }
        return fnd::posixError(err, to, "move the delivered file");
    }
    return fnd::posixError(EEXIST, requested, "move the delivered file: no free name");
}

}  // namespace

RCSServicesProviderInternal::~RCSServicesProviderInternal() {
    // Work still queued refers to this receiver: let it finish while every member lives.
    receivingQueue_.sync([] {});
}

void RCSServicesProviderInternal::updateCompletionPercentageForDistributedMediaFileConversionTaskWithId(
    const std::optional<std::string>& taskId, double updatedPercentage) {
    if (!taskId) return;
    receivingQueue_.async([this, id = *taskId, updatedPercentage] {
        if (auto delegate = serviceDelegateRef()) {
            delegate->transcodeCompletionPercentageUpdatedForTranscodeTaskWithId(id, updatedPercentage);
        }
    });
}

void RCSServicesProviderInternal::distributedFileConversionTaskWithIDHasComeToAnEnd(
    const std::optional<std::string>&, std::int64_t, const std::optional<std::string>&,
    const std::optional<CallbackBytes>&, std::uint64_t, const std::optional<std::string>&) {
    // A list conversion's end is accepted and not acted on: no client delegate message
    // carries it.
}

void RCSServicesProviderInternal::updateCompletionPercentageForDistributedMediaFileConversionTask(
    const PerFileTask& task, double updatedPercentage) {
    auto source = task ? task->taskSourceFile() : std::nullopt;
    if (!source) return;
    receivingQueue_.async([this, path = *source, updatedPercentage] {
        if (auto delegate = serviceDelegateRef()) {
            delegate->transcodeCompletionPercentageUpdatedForVideoFileAtURL(path, updatedPercentage);
        }
    });
}

void RCSServicesProviderInternal::transcodeStatusDidChangeForTaskWithId(const std::optional<std::string>& taskId,
                                                                        std::int64_t status) {
    if (!taskId) return;
    receivingQueue_.async([this, id = *taskId, status] {
        if (auto delegate = serviceDelegateRef()) delegate->transcodeStatusChangedForTranscodeTaskWithId(id, status);
    });
}

void RCSServicesProviderInternal::distributedEncodedFileConversionTaskStatusHasChanged(
    const std::optional<CallbackBytes>& encodedTask) {
    if (!encodedTask) return;
    receivingQueue_.async([this, bytes = *encodedTask] {
        auto task = unarchiveTask<RCSInternalDistributedMediaFileConversionTask>(bytes);
        if (!task) {
            fnd::log::warning("A status change was dropped: {}", task.error().message());
            return;
        }
        auto source = (*task)->taskSourceFile();
        auto delegate = serviceDelegateRef();
        if (delegate && source) delegate->transcodeStatusChangedForVideoFileAtURL(*source, (*task)->conversionStatus());
    });
}

void RCSServicesProviderInternal::distributedFileConversionTaskStatusHasChanged(const PerFileTask& task) {
    auto source = task ? task->taskSourceFile() : std::nullopt;
    if (!source) return;
    receivingQueue_.async([this, path = *source, status = task->conversionStatus()] {
        if (auto delegate = serviceDelegateRef()) delegate->transcodeStatusChangedForVideoFileAtURL(path, status);
    });
}

void RCSServicesProviderInternal::distributedFileConversionTaskHasComeToAnEnd(
    const std::optional<std::string>& taskId, std::int64_t conversionStatus, const std::vector<std::string>& outputPaths) {
    if (!taskId) return;
    // A set of output files: each path once.
    const std::set<std::string> unique(outputPaths.begin(), outputPaths.end());
    receivingQueue_.async([this, id = *taskId, conversionStatus, paths = std::vector<std::string>(unique.begin(), unique.end())] {
        if (auto delegate = serviceDelegateRef()) delegate->transcodingHasEndedForTaskWithId(id, conversionStatus, paths);
    });
}

void RCSServicesProviderInternal::distributedFileConversionTaskHasComeToAnEnd(const PerFileTask& task,
                                                                              const std::optional<std::string>&) {
    if (!task) return;
    distributedFileConversionTaskStatusHasChanged(task);
    // The end notice goes out at once, on the calling thread, and may reach the
    // delegate before the status change queued just now.
    auto delegate = serviceDelegateRef();
    auto source = task->taskSourceFile();
    if (delegate && source) {
        delegate->transcodeHasEndedForVideoFileAtURL(*source, task->conversionStatus(),
                                                     task->convertedFilePath().value_or(std::string()));
    }
}

void RCSServicesProviderInternal::distributedFileConversionTaskWithIDHasComeToAnEnd(
    const std::optional<std::string>& taskId, std::int64_t conversionStatus,
    const std::optional<std::string>& convertedFilePath, std::uint64_t, const std::optional<std::string>&) {
    if (!taskId) return;
    receivingQueue_.async([this, id = *taskId, conversionStatus, reported = convertedFilePath] {
        auto task = pendingDistributedTask(id);
        if (!task) return;
        auto requested = task->convertedFilePath();
        std::optional<std::string> delivered = requested;
        if (reported && requested && *reported != *requested) {
            auto moved = moveDeliveredFile(*reported, *requested);
            if (moved) {
                task->setConvertedFilePath(*moved);
                delivered = *moved;
            } else {
                // The file stays where the daemon put it, and that is where the client
                // is told to find it, rather than at a name where nothing lies.
                fnd::log::warning("The output of task {} stays at {}: {}", id, *reported, moved.error().message());
                delivered = reported;
            }
        } else if (!requested) {
            delivered = reported;
        }
        auto delegate = serviceDelegateRef();
        auto source = task->taskSourceFile();
        if (delegate && source) {
            delegate->transcodeHasEndedForVideoFileAtURL(*source, conversionStatus, delivered.value_or(std::string()));
        }
    });
}

void RCSServicesProviderInternal::videoVolumeInspectionConcludedForFileAtURL(const std::optional<std::string>& filePath,
                                                                            bool isAVideoVolume) {
    if (!filePath) return;
    receivingQueue_.async([this, path = *filePath, isAVideoVolume] {
        if (auto delegate = serviceDelegateRef()) delegate->fileAtURLHasBeenAnalyzedForVideoContent(path, isAVideoVolume);
    });
}

void RCSServicesProviderInternal::videoVolumeInspectionConcludedForEncodedTask(const std::optional<CallbackBytes>&, bool) {
    // Accepted and not acted on: no client delegate message carries it.
}

void RCSServicesProviderInternal::presetWithTitleDoesNotExist(const std::optional<std::string>& presetTitle) {
    receivingQueue_.async([this, title = presetTitle.value_or(std::string())] {
        if (auto delegate = serviceDelegateRef()) delegate->presetWithTitleIsNotValid(title);
    });
}

void RCSServicesProviderInternal::fileAnalysisTaskHasEndedForTaskWithId(const std::optional<std::string>& taskId,
                                                                       const std::vector<Json>& mediaURLDictionaries,
                                                                       const std::vector<Json>& nonMediaURLs) {
    receivingQueue_.async([this, id = taskId.value_or(std::string()), dictionaries = mediaURLDictionaries,
                           urls = nonMediaURLs] {
        auto delegate = serviceDelegateRef();
        if (!delegate) return;
        std::set<Json> results;
        try {
            for (const auto& entry : dictionaries) {
                if (!entry.is_object()) continue;
                auto path = entry.find(kRCSMediaFilePathKey);
                auto metadata = entry.find(kRCSMetadataDictionaryKey);
                if (path == entry.end() || !path->is_string() || metadata == entry.end() || !metadata->is_object()) continue;
                results.insert(Json{{kRCSFileAnalysisURLKey, urlValue(path->get<std::string>())},
                                    {kRCSFileAnalysisMetadataKey, *metadata}});
            }
        } catch (const std::exception& e) {
            fnd::log::warning("The analysis result of {} was cut short: {}", id, e.what());
        }
        delegate->fileAnalysisWithIdHasCompleted(id, std::vector<Json>(results.begin(), results.end()), urls);
    });
}

}  // namespace relaywick
