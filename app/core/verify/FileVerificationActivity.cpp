#include "verify/FileVerificationActivity.hpp"

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <utility>

#include "outside/Paperlyn/RPTReportChecksumFileVerifier.hpp"
#include "outside/Paperlyn/RPTReportMHLVerifier.hpp"
#include "outside/foundation/KeyedArchive.hpp"
#include "outside/foundation/Log.hpp"
#include "compare/ComparisonReportText.hpp"
#include "reports/ReportFile.hpp"
#include "support/ApplicationSupport.hpp"

namespace sumwise {

namespace fs = std::filesystem;
namespace fnd = outside::foundation;
namespace flog = outside::foundation::log;
namespace rpt = outside::Paperlyn;
using fnd::Json;

namespace {

constexpr const char* kFilePathKey = "filePath";
constexpr const char* kVerifyErrorKey = "verifyError";
constexpr const char* kStructureLookupKey = "structureLookup";
constexpr const char* kValidatedFileCountKey = "validatedFileCount";
constexpr const char* kErredFileCountKey = "erredFileCount";
// Added keys, optional: older saved forms read without them.
constexpr const char* kNotCheckedFileCountKey = "notCheckedFileCount";
constexpr const char* kFailureDescriptionKey = "verifyFailure";
constexpr const char* kListKindKey = "listKind";
constexpr const char* kGenerationKey = "ascmhlGeneration";
constexpr const char* kManifestKey = "ascmhlManifest";
constexpr const char* kMissingFileCountKey = "missingFileCount";
constexpr const char* kNewFileCountKey = "newFileCount";

// The archive's root object: the roots table, root path to root node.
constexpr const char* kStructureLookupClass = "VerifyReportStructureLookup";
constexpr const char* kStructureRootsKey = "roots";
// As for every tree archive: room for the deepest tree a path can hold.
constexpr std::size_t kArchiveMaxDepth = 8192;

// RFC 4180 quoting, and only where a field needs it, so a name holding a comma
// or a line feed cannot shift columns or forge a row; control and
// bidirectional characters show in their visible form.
void appendCsvField(std::string& out, const std::string& field) { out += csvField(field); }

// True when the listed path cannot be a file below the list's folder: such an
// entry is never read by the verifier and is kept as a root of its own, so it
// still shows in the report.
bool leavesListFolder(const rpt::RPTVerificationFileEntry& entry) {
    if ((entry.problemsWithMHLFileEntry & rpt::kRPTVerificationFileErrorPathOutsideRoot) != 0) return true;
    if (!entry.pathFromRoot) return true;
    const std::string& rel = *entry.pathFromRoot;
    if (rel.empty() || rel.front() == '/') return true;
    std::size_t start = 0;
    while (start <= rel.size()) {
        std::size_t end = rel.find('/', start);
        if (end == std::string::npos) end = rel.size();
        if (end - start == 2 && rel.compare(start, 2, "..") == 0) return true;
        start = end + 1;
    }
    return false;
}

// The four blocks of the report, in order.
enum class RowPass { failed, verified, notChecked, notListed };

RowPass passOf(const rpt::RPTVerificationFileEntry& entry) {
    if (entry.problemsWithMHLFileEntry == rpt::kRPTVerificationFileErrorNone) return RowPass::verified;
    if (entry.problemsWithMHLFileEntry == rpt::kRPTVerificationFileErrorNotChecked) return RowPass::notChecked;
    if (entry.problemsWithMHLFileEntry == rpt::kRPTVerificationFileErrorNotListed) return RowPass::notListed;
    return RowPass::failed;
}

const char* passTitle(RowPass pass) {
    switch (pass) {
        case RowPass::failed: return "Erred Items\n";
        case RowPass::verified: return "Verified Items\n";
        case RowPass::notChecked: return "Not Checked Items\n";
        case RowPass::notListed: return "New Items (not in the list)\n";
    }
    return "";
}

void appendRow(std::string& out, const FileSystemTreeNode& node, const rpt::RPTVerificationFileEntry& entry) {
    out += ',';
    appendCsvField(out, node.url().native());
    out += ',';
    out += std::to_string(entry.cachedSize);
    out += ',';
    // A file never looked at has no size on disk to show.
    out += passOf(entry) == RowPass::notChecked ? std::string("N/A") : std::to_string(entry.currentSize);
    out += ',';
    std::optional<std::string> name;
    if (entry.wrappedChecksumAlgorithm) name = checksumTypeName(*entry.wrappedChecksumAlgorithm);
    appendCsvField(out, name.value_or("N/A"));
    out += ',';
    appendCsvField(out, entry.cachedChecksum.value_or("N/A"));
    out += ',';
    appendCsvField(out, entry.currentChecksum.value_or("N/A"));
    out += ',';
    appendCsvField(out, verificationOutcomeText(entry.problemsWithMHLFileEntry));
    out += '\n';
}

// The last column says why each row stands in its block, in the words the
// window uses; a reader of the first seven columns finds them as before.
constexpr const char* kColumnHeader =
    ",Path,MHL Size,Current Size,Checksum Type,MHL Checksum,Current Checksum,Result\n";

// Depth first, children in order. Every node that holds an entry gives a row
// in its pass, and every node with children is walked into: a failed file is
// never left out, also when its folder has gone from the disk or something
// other than a file stands at its path.
void appendRows(std::string& out, const FileSystemTreeNode& node, RowPass pass, bool& titleWritten) {
    if (const auto* verifyNode = dynamic_cast<const VerifyReportTreeNode*>(&node); verifyNode && verifyNode->fileEntry) {
        // A path the list names more than once gives a row per entry.
        for (const auto& listed : verifyNode->entries()) {
            const auto& entry = *listed;
            if (passOf(entry) != pass) continue;
            if (!titleWritten) {
                out += passTitle(pass);
                out += kColumnHeader;
                titleWritten = true;
            }
            appendRow(out, node, entry);
        }
    }
    for (const auto& child : node.children()) appendRows(out, *child, pass, titleWritten);
}

std::string countText(std::int64_t count, const char* what) { return std::to_string(count) + " " + what; }

}  // namespace

std::string verificationOutcomeText(rpt::RPTVerificationFileError error) {
    if (error == rpt::kRPTVerificationFileErrorNone) return "verified";
    static const std::pair<rpt::RPTVerificationFileError, const char*> texts[] = {
        {rpt::kRPTVerificationFileErrorNotListed, "not in the list"},
        {rpt::kRPTVerificationFileErrorNotChecked, "not checked"},
        {rpt::kRPTVerificationFileErrorFileMissing, "missing"},
        {rpt::kRPTVerificationFileErrorNotARegularFile, "not a regular file"},
        {rpt::kRPTVerificationFileErrorSizeMismatch, "size mismatch"},
        {rpt::kRPTVerificationFileErrorChecksumMismatch, "checksum mismatch"},
        {rpt::kRPTVerificationFileErrorReadFailed, "unreadable"},
        {rpt::kRPTVerificationFileErrorUnsupportedAlgorithm, "no checksum this program can compute"},
        {rpt::kRPTVerificationFileErrorPathOutsideRoot, "outside the list's folder, not read"},
        {rpt::kRPTVerificationFileErrorMalformedEntry, "malformed list entry"},
        {rpt::kRPTVerificationFileErrorUnreadableList, "list unreadable"},
    };
    std::string text;
    rpt::RPTVerificationFileError named = 0;
    for (const auto& [bit, words] : texts) {
        if ((error & bit) == 0) continue;
        named |= bit;
        if (!text.empty()) text += ", ";
        text += words;
    }
    if ((error & ~named) != 0 || text.empty()) text += text.empty() ? "failed" : ", failed";
    return text;
}

const std::string& verificationListKindName(VerificationListKind kind) {
    static const std::string mhl = "MHL Verification";
    static const std::string ascMHL = "ASC MHL Verification";
    static const std::string checksumList = "Checksum List Verification";
    switch (kind) {
        case VerificationListKind::ascMHL: return ascMHL;
        case VerificationListKind::checksumList: return checksumList;
        case VerificationListKind::mhl: break;
    }
    return mhl;
}

VerificationListKind verificationListKindForFile(const fs::path& file) {
    std::string ext = file.extension().string();
    for (char& c : ext) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (ext != ".mhl") return VerificationListKind::checksumList;
    return file.parent_path().filename() == "ascmhl" ? VerificationListKind::ascMHL : VerificationListKind::mhl;
}

FileVerificationActivity::FileVerificationActivity(Token, std::string activityId, fs::path filePath)
    : SumwiseActivityBase(ActivityType::verify, std::move(activityId), kVerificationQueueLabel,
                          kVerifyStatusUpdateQueueLabel),
      verifyFilePath_(std::move(filePath)),
      listKind_(verificationListKindForFile(verifyFilePath_)) {}

FileVerificationActivity::FileVerificationActivity(Token, const SumwiseActivityCommonFields& fields,
                                                   fs::path filePath)
    : SumwiseActivityBase(ActivityType::verify, fields, kVerificationQueueLabel, kVerifyStatusUpdateQueueLabel),
      verifyFilePath_(std::move(filePath)),
      listKind_(verificationListKindForFile(verifyFilePath_)) {}

std::optional<std::string> FileVerificationActivity::failureDescription() const {
    std::lock_guard lock(accountMutex_);
    return failureDescription_;
}

std::optional<std::uint32_t> FileVerificationActivity::generationVerified() const {
    std::lock_guard lock(accountMutex_);
    return generation_;
}

fs::path FileVerificationActivity::manifestVerified() const {
    std::lock_guard lock(accountMutex_);
    return manifestVerified_;
}

std::string FileVerificationActivity::accountDescription() const {
    if (auto failure = failureDescription()) return *failure;
    std::string text;
    const auto add = [&](std::int64_t count, const char* what) {
        if (count == 0) return;
        if (!text.empty()) text += ", ";
        text += countText(count, what);
    };
    add(verifiedFileCount(), "verified");
    add(failedFileCount() - missingFileCount(), "failed");
    add(missingFileCount(), "missing");
    add(newFileCount(), "new (not in the list)");
    add(notCheckedFileCount(), "not checked");
    if (text.empty()) text = "no files checked";
    if (auto generation = generationVerified()) text += " (generation " + std::to_string(*generation) + ")";
    return text;
}

FileVerificationActivity::~FileVerificationActivity() = default;

std::shared_ptr<FileVerificationActivity> FileVerificationActivity::create(std::string activityId,
                                                                           fs::path filePath) {
    return std::make_shared<FileVerificationActivity>(Token{}, std::move(activityId), std::move(filePath));
}

VerifyStructureLookup FileVerificationActivity::cachedStructureRoots() const {
    std::lock_guard lock(rootsMutex_);
    return cachedStructureRoots_;
}

void FileVerificationActivity::setCachedStructureRoots(VerifyStructureLookup roots) {
    std::lock_guard lock(rootsMutex_);
    cachedStructureRoots_ = std::move(roots);
}

std::shared_ptr<FileVerificationActivityDelegate> FileVerificationActivity::verificationDelegate() const {
    return std::dynamic_pointer_cast<FileVerificationActivityDelegate>(taskDelegate());
}

void FileVerificationActivity::begin() {
    // One run per activity; one read back from the history stays as saved.
    if (begun_.exchange(true) || hasFinished()) return;
    auto self = std::static_pointer_cast<FileVerificationActivity>(shared_from_this());
    statusQueue().async([self] { self->startStep(); });
    workQueue().async([self] { self->runVerification(); });
}

void FileVerificationActivity::cancel(std::function<void()> completion) {
    cancelCommandIssued_.store(true);
    if (completion) completion();
}

void FileVerificationActivity::runVerification() {
    auto self = std::static_pointer_cast<FileVerificationActivity>(shared_from_this());
    runRoots_.clear();
    lastRoot_.reset();
    questionAsked_ = false;
    runEnd_ = RunEnd::none;
    runFolderPrefix_ = verifyFilePath_.parent_path().native() + "/";
    runSummary_ = nullptr;
    lastReportedProgress_ = progress();

    const auto entryBlock = [this](const RPTVerificationFileEntryPtr& entry, rpt::RPTVerificationFileError error,
                                   bool& stop) { handleEntry(entry, error, stop); };
    const auto updateBlock = [this](double fraction) { handleProgress(fraction); };

    if (auto mhl = rpt::RPTReportMHLVerifier::mhlVerifierForFile(verifyFilePath_)) {
        runSummary_ = &mhl->summary();
        listKind_.store(verifyFilePath_.parent_path().filename() == "ascmhl" ? VerificationListKind::ascMHL
                                                                             : VerificationListKind::mhl);
        verificationError_.store(mhl->verifyWithFileEntryEnumerationBlock(entryBlock, updateBlock, &cancelCommandIssued_));
        finishRun(mhl->summary(), mhl->readError());
    } else if (auto list = rpt::RPTReportChecksumFileVerifier::verifierForFile(verifyFilePath_)) {
        runSummary_ = &list->summary();
        listKind_.store(VerificationListKind::checksumList);
        verificationError_.store(list->verifyWithFileEntryEnumerationBlock(entryBlock, updateBlock, &cancelCommandIssued_));
        finishRun(list->summary(), list->readError());
    } else {
        // Nothing at the path can be read as a list: nothing was checked.
        std::lock_guard lock(accountMutex_);
        failureDescription_ = "\u201C" + verifyFilePath_.filename().string() + "\u201D cannot be verified: no list file is there";
    }
    runSummary_ = nullptr;

    const bool failedToRead = failureDescription().has_value();
    if (failedToRead && runEnd_ == RunEnd::none) {
        // A list that names nothing it checked ends errored, never completed.
        setProgress(1.0);
        statusQueue().async([self] { self->errorStep(); });
    }
    if (runEnd_ == RunEnd::stopped) statusQueue().async([self] { self->stopStep(); });
    if (runEnd_ == RunEnd::canceled) statusQueue().async([self] { self->cancelStep(); });
    statusQueue().async([self, roots = runRoots_] () mutable {
        self->setCachedStructureRoots(std::move(roots));
        self->endStep();
    });
}

void FileVerificationActivity::finishRun(const rpt::RPTVerificationSummary& summary,
                                         const std::optional<fnd::Error>& readError) {
    {
        std::lock_guard lock(accountMutex_);
        generation_ = summary.generation;
        manifestVerified_ = summary.generation ? summary.listRead : fs::path();
        if (readError) {
            const fs::path& list = summary.listRead.empty() ? verifyFilePath_ : summary.listRead;
            failureDescription_ = "\u201C" + list.filename().string() + "\u201D cannot be verified: " + readError->message();
        }
    }
    // A cancel the verifier saw between two reads ends the run as one seen by
    // the entry handler does.
    if (summary.cancelled && runEnd_ == RunEnd::none && !executionHasExited_.exchange(true)) {
        setProgress(1.0);
        runEnd_ = RunEnd::canceled;
    }
    // Every entry the run did not reach is kept, marked as not checked, so
    // the report and the counts account for the whole list.
    for (const auto& entry : summary.notChecked) fileEntry(entry);
    notCheckedCount_.store(static_cast<std::int64_t>(summary.notChecked.size()));
    if (runEnd_ != RunEnd::none) setCachedStructureRoots(runRoots_);
}

void FileVerificationActivity::fileEntry(const RPTVerificationFileEntryPtr& entry) {
    if (runSummary_ != nullptr && !runSummary_->root.empty()) {
        runFolderPrefix_ = runSummary_->root.native();
        if (runFolderPrefix_.back() != '/') runFolderPrefix_.push_back('/');
    }
    // The root key is the folder and the first part of the file's place below
    // it (the verifier gives that place with "." and ".." taken lexically).
    const std::string& place = entry->filePath;
    std::string_view key = place;
    if (!leavesListFolder(*entry) && place.compare(0, runFolderPrefix_.size(), runFolderPrefix_) == 0 &&
        place.size() != runFolderPrefix_.size()) {
        const auto slash = place.find('/', runFolderPrefix_.size());
        key = key.substr(0, slash);
    }
    // Entries of one top-level item mostly come together: the last root
    // serves without a look in the table.
    if (!lastRoot_ || key != lastRootKey_) {
        auto& found = runRoots_[std::string(key)];
        if (!found) found = std::make_shared<VerifyReportTreeNode>(std::string(key));
        lastRootKey_.assign(key);
        lastRoot_ = found;
    }
    const auto& root = lastRoot_;
    if (!root->insert(entry)) {
        flog::warning("The entry '{}' of '{}' could not be placed in the report", entry->filePath,
                      verifyFilePath_.native());
    }
}

void FileVerificationActivity::handleEntry(const RPTVerificationFileEntryPtr& entry,
                                           rpt::RPTVerificationFileError error, bool& stop) {
    auto self = std::static_pointer_cast<FileVerificationActivity>(shared_from_this());
    if (cancelCommandIssued_.load()) {
        stop = true;
        setProgress(1.0);
        runEnd_ = RunEnd::canceled;
        executionHasExited_.store(true);
        return;
    }
    if (!entry) return;
    fileEntry(entry);

    const auto delegate = verificationDelegate();
    if (error == rpt::kRPTVerificationFileErrorNone) {
        verifiedCount_.fetch_add(1);
        if (delegate) delegate->verificationActivity(self, entry);
        return;
    }
    if (error == rpt::kRPTVerificationFileErrorNotListed) {
        // A file the sealing list does not name is news, not a failed
        // verification: it neither asks nor stops, and the run stays as good
        // as its listed files.
        newCount_.fetch_add(1);
        if (delegate) delegate->verificationActivity(self, entry, error);
        return;
    }
    failedCount_.fetch_add(1);
    if ((error & rpt::kRPTVerificationFileErrorFileMissing) != 0) missingCount_.fetch_add(1);
    if (delegate) delegate->verificationActivity(self, entry, error);
    bool shouldStop = false;
    if (bailOnFirstError_.load()) {
        shouldStop = true;
    } else if (informDelegateOfError_.load() && !questionAsked_) {
        questionAsked_ = true;
        const auto asked = verificationDelegate();
        shouldStop = asked && asked->shouldStopVerificationAfterError();
    }
    statusQueue().async([self] { self->errorStep(); });
    if (shouldStop) {
        stop = true;
        setProgress(1.0);
        runEnd_ = RunEnd::stopped;
        executionHasExited_.store(true);
    }
}

void FileVerificationActivity::handleProgress(double fraction) {
    if (cancelCommandIssued_.load()) return;
    const float value = clampedProgress(fraction);
    if (!(value > progress())) return;
    setProgress(value);
    // A list of many small files moves the fraction a little per file; the
    // delegate hears of each step of at least a thousandth (and of the end),
    // so the status queue and the windows are not flooded.
    if (value >= 1.0f || value - lastReportedProgress_ >= 0.001f) {
        lastReportedProgress_ = value;
        reportProgress();
    }
}

void FileVerificationActivity::startStep() {
    setStatus(RunStatus::running);
    if (auto delegate = taskDelegate()) delegate->activityStatusDidChange(shared_from_this());
    setBeginDate(Date::now());
}

void FileVerificationActivity::errorStep() {
    // A cancel that was already reported is final.
    if (status() == RunStatus::canceled) return;
    setStatus(RunStatus::errored);
    if (auto delegate = taskDelegate()) delegate->activityStatusDidChange(shared_from_this());
}

void FileVerificationActivity::storeTotals() {
    totalValidatedFiles = verifiedFileCount();
    totalErredFiles = failedFileCount();
}

void FileVerificationActivity::stopStep() {
    auto self = shared_from_this();
    // The history saves the run when it hears of the finish: the counts must
    // be in place before that, not only at the end step that follows.
    storeTotals();
    if (auto delegate = taskDelegate()) delegate->activityProgressDidChange(self);
    if (auto delegate = taskDelegate()) delegate->activityDidFinish(self);
}

void FileVerificationActivity::cancelStep() {
    auto self = shared_from_this();
    storeTotals();
    setStatus(RunStatus::canceled);
    if (auto delegate = taskDelegate()) delegate->activityProgressDidChange(self);
    if (auto delegate = taskDelegate()) delegate->activityStatusDidChange(self);
    if (auto delegate = taskDelegate()) delegate->activityDidFinish(self);
}

void FileVerificationActivity::endStep() {
    auto self = shared_from_this();
    // A stopped or canceled run stored its counts when it finished.
    if (!executionHasExited_.load()) storeTotals();
    if (status() == RunStatus::running) {
        setStatus(RunStatus::completed);
        setProgress(1.0);
        if (auto delegate = taskDelegate()) delegate->activityProgressDidChange(self);
        if (auto delegate = taskDelegate()) delegate->activityStatusDidChange(self);
    }
    if (!executionHasExited_.exchange(true)) {
        if (auto delegate = taskDelegate()) delegate->activityDidFinish(self);
    }
}

std::string FileVerificationActivity::reportText() const {
    std::string out = "MHL File,";
    appendCsvField(out, verifyFilePath_.native());
    out += "\nTool,Sumwise\n";
    // Lines only a chain or a list that could not be verified gives.
    if (auto generation = generationVerified()) {
        out += "ASC MHL Generation," + std::to_string(*generation) + ",";
        appendCsvField(out, manifestVerified().native());
        out += '\n';
    }
    if (auto failure = failureDescription()) {
        out += "Error,";
        appendCsvField(out, *failure);
        out += '\n';
    }
    bool erredTitle = false;
    bool verifiedTitle = false;
    bool notCheckedTitle = false;
    bool notListedTitle = false;
    for (const auto& [key, root] : cachedStructureRoots()) {
        out += "MHL Root,";
        appendCsvField(out, key);
        out += '\n';
        if (root) {
            appendRows(out, *root, RowPass::failed, erredTitle);
            appendRows(out, *root, RowPass::verified, verifiedTitle);
            appendRows(out, *root, RowPass::notChecked, notCheckedTitle);
            appendRows(out, *root, RowPass::notListed, notListedTitle);
        }
        out += "\n\n";
    }
    return out;
}

std::optional<fs::path> FileVerificationActivity::writeReport(const fs::path& to) {
    return writeReportFile(fs::path(to.native() + ".csv"), reportText(), "verification report");
}

Json FileVerificationActivity::toJson() const {
    Json out = Json::object();
    out[kFilePathKey] = fnd::fileURLString(verifyFilePath_);
    out[kActivityIdKey] = uniqueActivityId();
    const auto begin = beginDate();
    const auto end = endDate();
    out[kBeginDateKey] = begin ? fnd::encodeDate(*begin) : Json(nullptr);
    out[kEndDateKey] = end ? fnd::encodeDate(*end) : Json(nullptr);
    Json common = Json::object();
    encodeCommonFields(common);
    out[kProgressKey] = common[kProgressKey];
    out[kVerifyErrorKey] = verificationError();
    const auto roots = cachedStructureRoots();
    if (!roots.empty()) {
        Json archive = fnd::archiveObject(kStructureLookupClass);
        Json table = Json::object();
        for (const auto& [key, root] : roots) {
            if (root) table[key] = root->deepArchiveObject();
        }
        archive[kStructureRootsKey] = std::move(table);
        out[kStructureLookupKey] = fnd::base64Encode(fnd::archivedData(archive));
    }
    out[kValidatedFileCountKey] = totalValidatedFiles;
    out[kErredFileCountKey] = totalErredFiles;
    out[kNotCheckedFileCountKey] = notCheckedFileCount();
    out[kMissingFileCountKey] = missingFileCount();
    out[kNewFileCountKey] = newFileCount();
    if (auto failure = failureDescription()) out[kFailureDescriptionKey] = *failure;
    out[kListKindKey] = static_cast<int>(listKind());
    if (auto generation = generationVerified()) {
        out[kGenerationKey] = *generation;
        out[kManifestKey] = fnd::fileURLString(manifestVerified());
    }
    out[kEncodedStatusKey] = common[kEncodedStatusKey];
    return out;
}

namespace {

// The roots table of a "structureLookup" archive. An error when the data is no
// archive of the expected classes; an empty table when it reads but its root
// holds no table of result trees.
fnd::Result<VerifyStructureLookup> decodeStructureLookup(const fnd::Data& data) {
    VerifyReportTreeNode::registerArchiveClass();
    const std::set<std::string> allowed{kStructureLookupClass, VerifyReportTreeNode::kClassName,
                                        rpt::RPTVerificationFileEntry::kClassName};
    fnd::ArchiveLimits limits;
    limits.maxDepth = kArchiveMaxDepth;
    auto object = fnd::unarchiveObject(data, kStructureLookupClass, allowed, limits);
    if (!object.ok()) return object.error();
    VerifyStructureLookup roots;
    const auto table = object->find(kStructureRootsKey);
    if (table == object->end() || !table->is_object()) return roots;
    for (const auto& [key, value] : table->items()) {
        if (fnd::archiveClassName(value) != VerifyReportTreeNode::kClassName) return VerifyStructureLookup{};
        auto node = FileSystemTreeNode::decodeTree(value);
        auto verifyNode = node.ok() ? std::dynamic_pointer_cast<VerifyReportTreeNode>(node.value()) : nullptr;
        if (!verifyNode) return VerifyStructureLookup{};
        roots[key] = std::move(verifyNode);
    }
    return roots;
}

}  // namespace

fnd::Result<FileVerificationActivityPtr> FileVerificationActivity::fromJson(const Json& json) {
    if (!json.is_object()) {
        return fnd::Error::make(fnd::kJsonErrorDomain, fnd::kJsonWrongTypeError,
                                "The verification activity could not be read.", "FileVerificationActivity: not an object");
    }
    fnd::JsonReader reader(json, "FileVerificationActivity");
    const fs::path filePath = reader.required<fs::path>(kFilePathKey);
    SumwiseActivityCommonFields fields;
    fields.activityId = reader.required<std::string>(kActivityIdKey);
    fields.beginDate = reader.required<Date>(kBeginDateKey);
    fields.endDate = reader.required<Date>(kEndDateKey);
    fields.progress = decodeProgress(reader);
    if (auto it = json.find(kEncodedStatusKey); it != json.end()) {
        if (auto number = fnd::jsonValueAs<std::int64_t>(*it)) {
            auto status = runStatusFromRawValue(*number);
            if (!status) {
                reader.fail(kEncodedStatusKey, "not a run status: " + std::to_string(*number));
            } else {
                fields.status = *status;
            }
        }
    }
    if (!reader.ok()) return reader.error();

    VerifyStructureLookup roots;
    if (auto it = json.find(kStructureLookupKey); it != json.end() && it->is_string()) {
        if (auto data = fnd::base64Decode(it->get<std::string>())) {
            auto decoded = decodeStructureLookup(*data);
            if (!decoded.ok()) return decoded.error();
            roots = std::move(decoded.value());
        }
    }

    auto activity = std::make_shared<FileVerificationActivity>(Token{}, fields, filePath);
    if (auto it = json.find(kVerifyErrorKey); it != json.end()) {
        if (auto number = fnd::jsonValueAs<std::uint64_t>(*it)) activity->verificationError_.store(*number);
    }
    if (auto it = json.find(kValidatedFileCountKey); it != json.end()) {
        if (auto number = fnd::jsonValueAs<std::int64_t>(*it)) activity->totalValidatedFiles = *number;
    }
    if (auto it = json.find(kErredFileCountKey); it != json.end()) {
        if (auto number = fnd::jsonValueAs<std::int64_t>(*it)) activity->totalErredFiles = *number;
    }
    activity->verifiedCount_.store(activity->totalValidatedFiles);
    activity->failedCount_.store(activity->totalErredFiles);
    if (auto it = json.find(kNotCheckedFileCountKey); it != json.end()) {
        if (auto number = fnd::jsonValueAs<std::int64_t>(*it)) activity->notCheckedCount_.store(*number);
    }
    if (auto it = json.find(kMissingFileCountKey); it != json.end()) {
        if (auto number = fnd::jsonValueAs<std::int64_t>(*it); number && *number >= 0)
            activity->missingCount_.store(std::min(*number, activity->totalErredFiles));
    }
    if (auto it = json.find(kNewFileCountKey); it != json.end()) {
        if (auto number = fnd::jsonValueAs<std::int64_t>(*it); number && *number >= 0) activity->newCount_.store(*number);
    }
    if (auto it = json.find(kFailureDescriptionKey); it != json.end() && it->is_string())
        activity->failureDescription_ = it->get<std::string>();
    if (auto it = json.find(kListKindKey); it != json.end()) {
        if (auto number = fnd::jsonValueAs<std::int64_t>(*it); number && *number >= 0 && *number <= 2)
            activity->listKind_.store(static_cast<VerificationListKind>(*number));
    }
    if (auto it = json.find(kGenerationKey); it != json.end()) {
        if (auto number = fnd::jsonValueAs<std::int64_t>(*it); number && *number > 0 && *number <= UINT32_MAX)
            activity->generation_ = static_cast<std::uint32_t>(*number);
    }
    if (auto it = json.find(kManifestKey); it != json.end()) {
        if (auto manifest = fnd::jsonValueAs<fs::path>(*it)) activity->manifestVerified_ = *manifest;
    }
    activity->setCachedStructureRoots(std::move(roots));
    return activity;
}

}  // namespace sumwise
