#include "reports/ReportGenerationActivity.hpp"

#include <fcntl.h>
#include <stdio.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "outside/Dupliset/REPReportLocationManager.hpp"
#include "outside/Dupliset/REPSettingsKeys.hpp"
#include "outside/Paperlyn/RPTReportManager.hpp"
#include "outside/Paperlyn/RPTReportMHLHeader.hpp"
#include "outside/Paperlyn/RPTSettingsKeys.hpp"
#include "outside/Paperlyn/RPTVisibleText.hpp"
#include "outside/foundation/DispatchGroup.hpp"
#include "outside/foundation/FileSystem.hpp"
#include "outside/foundation/Log.hpp"
#include "outside/foundation/UserDefaults.hpp"
#include "settings/SumwisePreferences.hpp"
#include "support/ApplicationSupport.hpp"

namespace sumwise {

namespace fs = std::filesystem;
namespace fnd = outside::foundation;
namespace flog = outside::foundation::log;
namespace rpt = outside::Paperlyn;
namespace rep = outside::Dupliset;
using fnd::Json;

namespace {

constexpr std::uint64_t kindNumber(RPTReportType type) { return static_cast<std::uint64_t>(type); }
constexpr std::uint64_t kMHLKind = kindNumber(RPTReportType::MHL);
constexpr std::uint64_t kListKind = kindNumber(RPTReportType::checksumList);

bool isLiveStatus(RunStatus status) {
    return status == RunStatus::yetToBegin || status == RunStatus::running || status == RunStatus::paused;
}

std::optional<RPTReportType> reportTypeFromNumber(std::uint64_t number) {
    for (RPTReportType type : {RPTReportType::PDF, RPTReportType::TXT, RPTReportType::CSV,
                               RPTReportType::checksumList, RPTReportType::MHL}) {
        if (kindNumber(type) == number) return type;
    }
    return std::nullopt;
}

// A move that never replaces what is at the target.
bool moveWithoutReplacing(const fs::path& from, const fs::path& to) {
    return ::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0;
}

}  // namespace

ReportGenerationActivity::ReportGenerationActivity(Token, std::string activityId, std::string reportName,
                                                   std::vector<fs::path> reportItems, fs::path outputFolder,
                                                   fs::path workFolder)
    : SumwiseActivityBase(ActivityType::report, std::move(activityId), kReportGenerationQueueLabel,
                          kReportStatusUpdateQueueLabel),
      reportName_(std::move(reportName)),
      reportItems_(std::move(reportItems)),
      outputFolder_(std::move(outputFolder)),
      workFolder_(std::move(workFolder)) {}

ReportGenerationActivity::ReportGenerationActivity(Token, const SumwiseActivityCommonFields& fields,
                                                   std::string reportName, std::vector<fs::path> reportItems,
                                                   fs::path outputFolder, fs::path workFolder)
    : SumwiseActivityBase(ActivityType::report, fields, kReportGenerationQueueLabel, kReportStatusUpdateQueueLabel),
      reportName_(std::move(reportName)),
      reportItems_(std::move(reportItems)),
      outputFolder_(std::move(outputFolder)),
      workFolder_(std::move(workFolder)) {}

ReportGenerationActivity::~ReportGenerationActivity() = default;

std::shared_ptr<ReportGenerationActivity> ReportGenerationActivity::create(std::string activityId,
                                                                           std::string reportName,
                                                                           std::vector<fs::path> reportItems,
                                                                           fs::path outputFolder, fs::path workFolder) {
    return std::make_shared<ReportGenerationActivity>(Token{}, std::move(activityId), std::move(reportName),
                                                      std::move(reportItems), std::move(outputFolder),
                                                      std::move(workFolder));
}

fnd::UserDefaults& ReportGenerationActivity::defaults() const {
    return defaults_ ? *defaults_ : fnd::UserDefaults::standard();
}

bool ReportGenerationActivity::requested(RPTReportType type) const {
    return std::find(reportTypesRequested.begin(), reportTypesRequested.end(), type) != reportTypesRequested.end();
}

GeneratedReportLookup ReportGenerationActivity::generatedReportLookup() const {
    std::lock_guard lock(mutex_);
    return generatedReportLookup_;
}

std::vector<fs::path> ReportGenerationActivity::createdFiles() const {
    std::lock_guard lock(mutex_);
    std::vector<fs::path> out;
    for (const auto& [path, id] : createdFiles_) out.push_back(path);
    return out;
}

std::optional<std::uint64_t> ReportGenerationActivity::totalFiles() const {
    std::lock_guard lock(mutex_);
    return totalFiles_;
}

std::optional<std::uint64_t> ReportGenerationActivity::totalVideoFiles() const {
    std::lock_guard lock(mutex_);
    return totalVideoFiles_;
}

std::shared_ptr<rep::REPSourceInspector> ReportGenerationActivity::sourceInspector() const {
    std::lock_guard lock(mutex_);
    return sourceInspector_;
}

void ReportGenerationActivity::setLookup(std::uint64_t kind, const fs::path& url) {
    std::lock_guard lock(mutex_);
    generatedReportLookup_[kind] = url;
}

void ReportGenerationActivity::eraseLookup(std::uint64_t kind) {
    std::lock_guard lock(mutex_);
    generatedReportLookup_.erase(kind);
}

void ReportGenerationActivity::noteCreated(const fs::path& path) {
    auto attributes = fnd::attributesOfItem(path, false);
    if (!attributes.ok() || attributes->type != fnd::FileType::regular) return;
    std::lock_guard lock(mutex_);
    createdFiles_[path] = {attributes->device, attributes->inode};
}

std::vector<std::string> ReportGenerationActivity::problems() const {
    std::lock_guard lock(mutex_);
    return problems_;
}

std::uint64_t ReportGenerationActivity::problemCount() const {
    std::lock_guard lock(mutex_);
    return problemCount_;
}

std::optional<std::string> ReportGenerationActivity::failureDescription() const {
    const auto named = problems();
    const std::uint64_t count = std::max<std::uint64_t>(problemCount(), named.size());
    if (count == 0) return std::nullopt;
    std::string text = count == 1 ? std::string("1 problem: ") : std::to_string(count) + " problems: ";
    for (std::size_t i = 0; i < named.size(); ++i) {
        if (i > 0) text += "; ";
        text += named[i];
    }
    if (count > named.size()) text += "; and " + std::to_string(count - named.size()) + " more";
    return text;
}

void ReportGenerationActivity::noteProblem(std::string problem) {
    flog::error("Report run '{}': {}", reportName_, problem);
    std::lock_guard lock(mutex_);
    ++problemCount_;
    if (problems_.size() < kMaximumNamedProblems) problems_.push_back(std::move(problem));
}

void ReportGenerationActivity::forgetCreated(const fs::path& path) {
    std::lock_guard lock(mutex_);
    createdFiles_.erase(path);
}

void ReportGenerationActivity::begin() {
    if (begun_.exchange(true) || status() != RunStatus::yetToBegin) return;
    defaults().setBool(true, rpt::kRPTGenerateReportsKey);
    auto self = std::static_pointer_cast<ReportGenerationActivity>(shared_from_this());
    statusQueue().async([self] {
        // A cancel that came first stands.
        if (self->status() != RunStatus::yetToBegin) return;
        self->setStatus(RunStatus::running);
        if (auto delegate = self->taskDelegate()) delegate->activityStatusDidChange(self);
        self->setBeginDate(Date::now());
    });
    workQueue().async([self] {
        // The end step runs on the status queue, after the completed step the
        // run queued, so the finish is never reported before the final status.
        self->runReportGeneration([self] { self->statusQueue().async([self] { self->endStep(); }); });
    });
}

void ReportGenerationActivity::runReportGeneration(std::function<void()> completionBlock) {
    auto self = std::static_pointer_cast<ReportGenerationActivity>(shared_from_this());
    auto bundle = std::make_shared<rep::REPReplicationBundle>();

    std::int64_t algorithm = defaults().integerForKey(SumwisePreferences::kReportChecksumAlgorithm);
    if (algorithm <= 0) algorithm = 2;
    auto builders = std::make_shared<Builders>();
    builders->includeChecksums = defaults().boolForKey(SumwisePreferences::kReportIncludeChecksumInReport);

    auto isFolder = [](const fs::path& item) {
        std::error_code ec;
        return fs::is_directory(item, ec);
    };
    if (requested(RPTReportType::MHL)) {
        for (const auto& item : reportItems_) {
            if (!isFolder(item)) continue;
            auto builder = rpt::RPTReportMHLBuilder::builderForRootPath(item, 1);
            if (!builder) {
                noteProblem("The MHL file of \u201C" + rpt::visibleText(item.native()) + "\u201D could not be begun");
                continue;
            }
            rpt::RPTReportMHLHeader header;
            header.setReportName(item.filename().string());
            header.setToolName("Sumwise");
            const Date now = Date::now();
            header.setStartDate(now);
            header.setEndDate(now);
            builder->writeMHLHeader(header);
            builders->mhl[item.native()] = builder;
        }
    }
    if (requested(RPTReportType::checksumList)) {
        const auto wrapped = static_cast<std::uint64_t>(algorithm);
        for (const auto& item : reportItems_) {
            if (!isFolder(item)) continue;
            auto builder = rpt::RPTReportChecksumFileBuilder::builderForRootPath(item, wrapped, "Sumwise");
            if (!builder) {
                noteProblem("The checksum list of \u201C" + rpt::visibleText(item.native()) +
                            "\u201D could not be begun: the algorithm " + std::to_string(algorithm) +
                            " has no checksum list");
                continue;
            }
            builders->checksumList[item.native()] = builder;
        }
    }

    // Node creation. A lost ready call must not hold the queue for ever.
    auto remaining = std::make_shared<std::atomic<std::int64_t>>(static_cast<std::int64_t>(reportItems_.size()));
    // Shared with the ready block, which may come after the wait gave up.
    auto group = std::make_shared<fnd::DispatchGroup>();
    if (*remaining > 0) {
        group->enter();
        bundle->createOrOptimizeReplicationNodeWithSources(
            reportItems_, {}, [](const std::shared_ptr<rep::REPReplicationNode>&) {},
            [remaining, group](const std::shared_ptr<rep::REPReplicationNode>&) {
                if (remaining->fetch_sub(1) == 1) group->leave();
            });
        if (!group->waitFor(nodeReadyTimeout_)) {
            flog::error("The sources of report run '{}' were not ready in time; the run stops", reportName_);
            statusQueue().async([self] {
                if (self->status() == RunStatus::running) self->updateStatus(RunStatus::errored);
            });
            completionBlock();
            return;
        }
    }
    if (cancelOrderIssued_.load()) {
        completionBlock();
        return;
    }

    rep::REPReportLocationManager::sharedInstance().setRootURLLocation(fs::path(workFolder_.native()));
    auto inspector = rep::REPSourceInspector::create(bundle);
    inspector->addChecksumType(builders->includeChecksums ? static_cast<std::uint64_t>(algorithm) : 0);
    if (cancelOrderIssued_.load()) {
        completionBlock();
        return;
    }
    // The inspector reads its own settings (hidden files, thumbnails a clip) from the run's store.
    inspector->setUserDefaults(&defaults());
    inspector->setShouldRunThumbnailGeneration(defaults().boolForKey(rep::kREPPreferencesGenerateThumbnailsKey));
    inspector->setGenerateUserReports(true);
    inspector->setUseCommonLogFolder(true);
    inspector->setCommonLogFolderLocation(outputFolder_.native());
    inspector->setName(reportName_);
    inspector->setReportFileName(reportName_);
    inspector->setBypassCommonLogUniquenessCheck(true);
    inspector->setDestroyReportLocationAfterReporting(false);
    inspector->setTaskType(1);
    {
        std::lock_guard lock(mutex_);
        sourceInspector_ = inspector;
    }
    inspector->replicatorInitalizeWithCompletionBlock(
        [self, builders, completionBlock](const std::shared_ptr<rep::REPSourceInspector>& ready) {
            self->generateReports(ready, builders, completionBlock);
        },
        [] {});
}

void ReportGenerationActivity::reportWalkProgress(double fraction) {
    setProgress(0.8 * static_cast<double>(static_cast<float>(fraction)));
    if (auto delegate = taskDelegate()) delegate->activityProgressDidChange(shared_from_this());
}

void ReportGenerationActivity::generateReports(const std::shared_ptr<rep::REPSourceInspector>& inspector,
                                               const std::shared_ptr<Builders>& builders,
                                               std::function<void()> completionBlock) {
    auto self = std::static_pointer_cast<ReportGenerationActivity>(shared_from_this());
    const auto cancelled = [this] { return cancelOrderIssued_.load(); };

    if (!builders->mhl.empty() && builders->checksumList.empty() && !builders->includeChecksums) {
        inspector->filePathDiscoveryWalkReplicationSource(
            [&](const fs::path& root, const fs::path& file, bool isFolder, bool& stop, double fraction) {
                if (cancelled()) {
                    stop = true;
                    return;
                }
                reportWalkProgress(fraction);
                if (isFolder || root.empty() || file.empty()) return;
                if (auto it = builders->mhl.find(root.native()); it != builders->mhl.end()) {
                    it->second->addEntry(file, std::nullopt, std::nullopt);
                }
            });
    } else if (builders->mhl.empty() && builders->checksumList.empty()) {
        inspector->walkReplicationSourceWithUpdate([&](double fraction) {
            if (cancelled()) return;
            reportWalkProgress(fraction);
        });
    } else {
        for (auto& [path, builder] : builders->checksumList) (void)builder->openChecksumFileForWriting();
        for (auto& [path, builder] : builders->checksumList)
            if (builder->writeError())
                noteProblem("The checksum list of \u201C" + rpt::visibleText(path) + "\u201D could not be written: " +
                            builder->writeError()->message());
        inspector->walkReplicationSource(
            [&](const fs::path& root, const fs::path& file, const rep::REPFileRecord* record, double fraction) {
                if (cancelled()) return;
                reportWalkProgress(fraction);
                if (root.empty() || file.empty()) return;
                const bool hasChecksum = record && record->checksumValue;
                if (auto it = builders->mhl.find(root.native()); it != builders->mhl.end()) {
                    if (hasChecksum) {
                        it->second->addEntry(file, record->checksumValue, record->checksumType);
                    } else {
                        it->second->addEntry(file, std::nullopt, std::nullopt);
                    }
                }
                if (auto it = builders->checksumList.find(root.native()); it != builders->checksumList.end()) {
                    // A list line without a checksum would fail every peer check.
                    if (hasChecksum) {
                        it->second->writeEntryForFileAtPath(file, *record->checksumValue);
                    } else {
                        noteProblem("\u201C" + rpt::visibleText(file.native()) + "\u201D is left out of the checksum list of \u201C" +
                                    rpt::visibleText(root.native()) + "\u201D: it has no checksum");
                    }
                }
            });
    }

    const auto noteLeftOut = [&](const std::vector<rpt::RPTLeftOutFile>& leftOut, const char* list,
                                 const std::string& folder) {
        for (const auto& file : leftOut)
            noteProblem("\u201C" + rpt::visibleText(file.path.native()) + "\u201D is left out of the " + list + " of \u201C" +
                        rpt::visibleText(folder) + "\u201D: " + file.reason);
    };
    for (auto& [path, builder] : builders->mhl) {
        if (cancelled()) break;
        auto sealed = builder->generateMHLToSealPath(fs::path(path));
        noteLeftOut(builder->leftOut(), "MHL file", path);
        if (sealed) {
            noteCreated(*sealed);
            setLookup(kMHLKind, *sealed);
        } else {
            eraseLookup(kMHLKind);
            noteProblem("The MHL file of \u201C" + rpt::visibleText(path) + "\u201D could not be written: " +
                        (builder->writeError() ? builder->writeError()->message() : std::string("no reason given")));
        }
    }
    for (auto& [path, builder] : builders->checksumList) {
        const bool wasOpen = !builder->writeError();
        const bool closed = builder->closeChecksumFileForWriting();
        noteLeftOut(builder->leftOut(), "checksum list", path);
        if (closed) {
            noteCreated(builder->outputURL());
            setLookup(kListKind, builder->outputURL());
        } else if (wasOpen && !cancelled()) {
            noteProblem("The checksum list of \u201C" + rpt::visibleText(path) + "\u201D could not be written: " +
                        (builder->writeError() ? builder->writeError()->message() : std::string("no reason given")));
        }
    }
    if (cancelled()) {
        completionBlock();
        return;
    }

    inspector->prepareForReporting();
    rpt::RPTReportTypeMask kinds = 0;
    for (RPTReportType type : reportTypesRequested) {
        if (type != RPTReportType::MHL && type != RPTReportType::checksumList) kinds |= kindNumber(type);
    }
    if (auto manager = rpt::RPTReportManager::sharedInstance()) {
        manager->generateReportsForReplicator(
            *inspector, kinds,
            [&](double g) {
                if (cancelled()) return;
                setProgress(static_cast<double>(static_cast<float>(g) * 0.2f + 0.8f));
                if (auto delegate = taskDelegate()) delegate->activityProgressDidChange(self);
            },
            [&](rpt::RPTReportType type, const fs::path& url) {
                if (url.empty()) return;
                noteCreated(url);
                if (!cancelled()) setLookup(kindNumber(type), url);
            },
            [&](rpt::RPTReportType type, const fs::path& wanted, const fnd::Error& error) {
                (void)type;
                noteProblem("The report \u201C" + rpt::visibleText(wanted.native()) + "\u201D could not be written: " +
                            error.message());
            });
    }

    // One base name for every rendered report.
    std::vector<std::pair<std::uint64_t, fs::path>> rendered;
    for (const auto& [kind, url] : generatedReportLookup()) {
        if (kind != kMHLKind && kind != kListKind) rendered.emplace_back(kind, url);
    }
    std::set<std::string> baseNames;
    for (const auto& [kind, url] : rendered) baseNames.insert(url.stem().string());
    if (baseNames.size() >= 2) {
        std::vector<std::string> extensions;
        for (const auto& [kind, url] : rendered) {
            std::string ext = url.extension().string();
            if (!ext.empty()) ext.erase(0, 1);
            extensions.push_back(ext);
        }
        const auto targets = availableOutputURLs(outputFolder_, reportName_, extensions);
        for (const auto& [kind, oldURL] : rendered) {
            std::string ext = oldURL.extension().string();
            if (!ext.empty()) ext.erase(0, 1);
            const auto target = targets.find(ext);
            if (target == targets.end() || !moveWithoutReplacing(oldURL, target->second)) continue;
            forgetCreated(oldURL);
            noteCreated(target->second);
            std::lock_guard lock(mutex_);
            for (auto& [k, url] : generatedReportLookup_) {
                if (url == oldURL) {
                    url = target->second;
                    break;
                }
            }
        }
    }

    if (!cancelled()) {
        {
            std::lock_guard lock(mutex_);
            totalFiles_ = std::max(inspector->totalFilesInReplicationStructure(), inspector->totalFilesWithThumbnails());
            totalVideoFiles_ = inspector->totalFilesWithThumbnails();
        }
        statusQueue().async([self] { self->completedStep(); });
    }
    completionBlock();
}

void ReportGenerationActivity::completedStep() {
    if (status() != RunStatus::running) return;
    // A run that could not write an output or left a file out of a list did
    // not do what it was asked.
    setStatus(problemCount() == 0 ? RunStatus::completed : RunStatus::errored);
    setProgress(1.0);
    if (auto delegate = taskDelegate()) delegate->activityProgressDidChange(shared_from_this());
    if (auto delegate = taskDelegate()) delegate->activityStatusDidChange(shared_from_this());
}

void ReportGenerationActivity::removeCreatedFiles() {
    std::map<fs::path, std::pair<std::uint64_t, std::uint64_t>> files;
    {
        std::lock_guard lock(mutex_);
        files = createdFiles_;
    }
    for (const auto& [path, id] : files) {
        // Only the very file this run made: a file that has since taken its
        // place is not ours to remove.
        auto attributes = fnd::attributesOfItem(path, false);
        if (!attributes.ok() || attributes->type != fnd::FileType::regular || attributes->device != id.first ||
            attributes->inode != id.second) {
            flog::warning("The report file '{}' was not removed: it is no longer the file this run made", path.native());
            continue;
        }
        if (::unlink(path.c_str()) != 0) continue;
        forgetCreated(path);
    }
}

void ReportGenerationActivity::endStep() {
    if (finishReported_.exchange(true)) return;
    auto self = shared_from_this();
    if (cancelOrderIssued_.load()) {
        removeCreatedFiles();
        // The cancel is reported before the finish, whoever gets here first.
        if (status() != RunStatus::canceled) {
            setStatus(RunStatus::canceled);
            setProgress(1.0);
            if (auto delegate = taskDelegate()) delegate->activityProgressDidChange(self);
            if (auto delegate = taskDelegate()) delegate->activityStatusDidChange(self);
        }
    }
    if (auto delegate = taskDelegate()) delegate->activityDidFinish(self);
}

void ReportGenerationActivity::cancelFinish(const std::function<void()>& completion) {
    auto self = shared_from_this();
    setStatus(RunStatus::canceled);
    setProgress(1.0);
    if (auto delegate = taskDelegate()) delegate->activityProgressDidChange(self);
    if (auto delegate = taskDelegate()) delegate->activityStatusDidChange(self);
    if (completion) completion();
}

void ReportGenerationActivity::cancel(std::function<void()> completion) {
    if (cancelOrderIssued_.load()) {
        if (completion) completion();
        return;
    }
    auto self = std::static_pointer_cast<ReportGenerationActivity>(shared_from_this());
    statusQueue().async([self, completion = std::move(completion)] {
        if (isLiveStatus(self->status()) && !self->cancelOrderIssued_.load()) {
            self->setStatus(RunStatus::indeterminate);
            self->cancelOrderIssued_.store(true);
            if (auto inspector = self->sourceInspector()) {
                inspector->replicatorCancel([self, completion] {
                    self->statusQueue().async([self, completion] { self->cancelFinish(completion); });
                });
            } else {
                self->cancelFinish(completion);
            }
            return;
        }
        self->setProgress(1.0);
        if (auto delegate = self->taskDelegate()) delegate->activityProgressDidChange(self);
        if (auto delegate = self->taskDelegate()) delegate->activityStatusDidChange(self);
        if (completion) completion();
    });
}

Json ReportGenerationActivity::toJson() const {
    Json out = Json::object();
    Json common = Json::object();
    encodeCommonFields(common);
    out[kEncodedStatusKey] = common[kEncodedStatusKey];
    out[kActivityIdKey] = uniqueActivityId();
    const auto begin = beginDate();
    const auto end = endDate();
    out[kBeginDateKey] = begin ? fnd::encodeDate(*begin) : Json(nullptr);
    out[kEndDateKey] = end ? fnd::encodeDate(*end) : Json(nullptr);
    out[kProgressKey] = common[kProgressKey];
    out["reportName"] = reportName_;
    out["outputFolder"] = fnd::fileURLString(outputFolder_, true);
    out["workFolder"] = fnd::fileURLString(workFolder_, true);
    Json items = Json::array();
    for (const auto& item : reportItems_) items.push_back(fnd::fileURLString(item));
    out["reportItems"] = std::move(items);
    Json types = Json::array();
    for (RPTReportType type : reportTypesRequested) types.push_back(kindNumber(type));
    out["reportTypes"] = std::move(types);
    if (auto total = totalFiles()) out["totalFiles"] = *total;
    if (auto videos = totalVideoFiles()) out["videoFiles"] = *videos;
    Json lookup = Json::object();
    for (const auto& [kind, url] : generatedReportLookup()) lookup[std::to_string(kind)] = fnd::fileURLString(url);
    out["reportLookup"] = std::move(lookup);
    if (auto all = problems(); !all.empty()) {
        out["reportProblems"] = all;
        out["reportProblemCount"] = problemCount();
    }
    return out;
}

fnd::Result<ReportGenerationActivityPtr> ReportGenerationActivity::fromJson(const Json& json) {
    const auto malformed = [](const std::string& why) {
        return fnd::Error::make(fnd::kJsonErrorDomain, fnd::kJsonWrongTypeError,
                                "The report activity could not be read.", "ReportGenerationActivity: " + why);
    };
    if (!json.is_object()) return malformed("not an object");
    fnd::JsonReader reader(json, "ReportGenerationActivity");
    SumwiseActivityCommonFields fields;
    if (auto status = decodeEncodedStatus(reader, true)) fields.status = *status;
    fields.progress = decodeProgress(reader);
    fields.activityId = reader.required<std::string>(kActivityIdKey);
    fields.beginDate = reader.required<Date>(kBeginDateKey);
    fields.endDate = reader.required<Date>(kEndDateKey);
    const auto reportName = reader.required<std::string>("reportName");
    const auto outputFolder = reader.required<fs::path>("outputFolder");
    const auto workFolder = reader.required<fs::path>("workFolder");
    const auto items = reader.required<Json>("reportItems");
    const auto types = reader.required<Json>("reportTypes");
    const auto lookup = reader.required<Json>("reportLookup");
    if (!reader.ok()) return reader.error();

    if (!items.is_array()) return malformed("\"reportItems\" is not an array");
    std::vector<fs::path> reportItems;
    for (const auto& element : items) {
        auto path = fnd::jsonValueAs<fs::path>(element);
        if (!path) return malformed("\"reportItems\" holds a value that is no file URL");
        reportItems.push_back(*path);
    }
    if (!types.is_array()) return malformed("\"reportTypes\" is not an array");
    std::vector<RPTReportType> reportTypes;
    for (const auto& element : types) {
        auto number = fnd::jsonValueAs<std::uint64_t>(element);
        auto type = number ? reportTypeFromNumber(*number) : std::nullopt;
        if (!type) return malformed("\"reportTypes\" holds a value that is no report kind");
        reportTypes.push_back(*type);
    }
    if (!lookup.is_object()) return malformed("\"reportLookup\" is not an object");
    GeneratedReportLookup reportLookup;
    for (const auto& [key, value] : lookup.items()) {
        std::uint64_t kind = 0;
        const bool digits = !key.empty() && std::all_of(key.begin(), key.end(), [](char c) { return c >= '0' && c <= '9'; });
        if (digits && key.size() < 19) kind = std::stoull(key);
        auto path = fnd::jsonValueAs<fs::path>(value);
        if (!digits || !reportTypeFromNumber(kind) || !path) return malformed("\"reportLookup\" holds a bad entry");
        reportLookup[kind] = *path;
    }

    auto activity = std::make_shared<ReportGenerationActivity>(Token{}, fields, reportName, std::move(reportItems),
                                                               outputFolder, workFolder);
    activity->reportTypesRequested = std::move(reportTypes);
    activity->generatedReportLookup_ = std::move(reportLookup);
    if (auto it = json.find("totalFiles"); it != json.end()) activity->totalFiles_ = fnd::jsonValueAs<std::uint64_t>(*it);
    if (auto it = json.find("videoFiles"); it != json.end()) activity->totalVideoFiles_ = fnd::jsonValueAs<std::uint64_t>(*it);
    if (auto it = json.find("reportProblems"); it != json.end() && it->is_array())
        for (const auto& problem : *it)
            if (problem.is_string() && activity->problems_.size() < kMaximumNamedProblems)
                activity->problems_.push_back(problem.get<std::string>());
    activity->problemCount_ = activity->problems_.size();
    if (auto it = json.find("reportProblemCount"); it != json.end())
        if (auto count = fnd::jsonValueAs<std::uint64_t>(*it))
            activity->problemCount_ = std::max<std::uint64_t>(*count, activity->problems_.size());
    return activity;
}

}  // namespace sumwise
