#include "checksum/ChecksumActivity.hpp"

#include <algorithm>
#include <memory>

#include <unicode/datefmt.h>
#include <unicode/locid.h>
#include <unicode/unistr.h>

#include "compare/ComparisonReportText.hpp"
#include "outside/Paperlyn/RPTOutputFile.hpp"
#include "outside/foundation/FileSystem.hpp"
#include "outside/foundation/Log.hpp"
#include "reports/ReportFile.hpp"
#include "support/ApplicationSupport.hpp"
#include "trees/TreeWalkers.hpp"

namespace sumwise {

namespace fs = std::filesystem;
namespace fnd = outside::foundation;
namespace flog = outside::foundation::log;
namespace rpt = outside::Paperlyn;
using fnd::Json;

namespace {

constexpr std::size_t kWriteBufferSize = 64 * 1024;

bool isLiveStatus(RunStatus status) {
    return status == RunStatus::yetToBegin || status == RunStatus::running || status == RunStatus::paused;
}

// The current locale's short numeric date, without time of day, in the
// current time zone.
class ShortDateFormatter {
public:
    ShortDateFormatter() {
        format_.reset(icu::DateFormat::createDateInstance(icu::DateFormat::kShort, icu::Locale::getDefault()));
    }
    std::string text(Date date) const {
        if (!format_) return {};
        icu::UnicodeString out;
        format_->format(static_cast<UDate>(date.timeIntervalSince1970() * 1000.0), out);
        std::string text;
        out.toUTF8String(text);
        return text;
    }

private:
    std::unique_ptr<icu::DateFormat> format_;
};

// Collects the file in pieces and hands them to the file in blocks, so a
// large tree is never held in memory as a whole.
class BufferedWriter {
public:
    explicit BufferedWriter(rpt::RPTOutputFile& file) : file_(file) { buffer_.reserve(kWriteBufferSize * 2); }
    void writeLine(const std::vector<std::string>& fields) {
        for (std::size_t i = 0; i < fields.size(); ++i) {
            if (i > 0) buffer_ += ',';
            buffer_ += csvField(fields[i]);
        }
        buffer_ += '\n';
        if (buffer_.size() >= kWriteBufferSize) flush();
    }
    void flush() {
        if (buffer_.empty() || !status_.ok()) return;
        status_ = file_.write(buffer_);
        buffer_.clear();
    }
    fnd::Status finish() {
        flush();
        return status_;
    }

private:
    rpt::RPTOutputFile& file_;
    std::string buffer_;
    fnd::Status status_;
};

std::vector<std::string> lineFields(const ChecksumFileSystemTreeNode& node, const ShortDateFormatter& formatter) {
    std::vector<std::string> fields;
    const fs::path path = node.url();
    fields.push_back(path.native());

    // Named algorithms in ascending order of the name by character code.
    std::vector<std::pair<std::string, std::string>> pairs;
    for (const auto& [algorithm, value] : node.checksumLookup) {
        if (auto name = checksumTypeName(algorithm)) pairs.emplace_back(*name, value);
    }
    std::sort(pairs.begin(), pairs.end());
    if (pairs.empty()) fields.emplace_back();
    for (auto& [name, value] : pairs) {
        fields.push_back(std::move(name));
        fields.push_back(std::move(value));
    }

    const auto attributes = fnd::attributesOfItem(path, true);
    if (!attributes.ok()) {
        fields.emplace_back();  // the line ends with the comma after the checksums
        return fields;
    }
    // The size and dates the checksums were made from, when the run recorded
    // them; a file never checksummed is described as it is now.
    ChecksummedAttributes described{attributes->size, attributes->creationDate, attributes->modificationDate};
    if (node.checksummedAttributes) described = *node.checksummedAttributes;

    fields.push_back(std::to_string(described.size));
    fields.push_back(described.dateCreated ? formatter.text(*described.dateCreated) : std::string());
    if (described.dateModified) {
        fields.push_back(formatter.text(*described.dateModified));
    } else {
        fields.emplace_back();
    }
    return fields;
}

fnd::Status writeLines(const ChecksumActivity& activity, rpt::RPTOutputFile& file) {
    const ShortDateFormatter formatter;
    BufferedWriter writer(file);
    writer.writeLine({"Path", "Type", "Checksum", "Size", "Date Created", "Date Modified"});
    for (const auto& builder : activity.treesToChecksum()) {
        traverseFileNodes<ChecksumFileSystemTreeNode>(
            builder->rootNode, [&](const ChecksumFileSystemTreeNodePtr& node, bool&) {
                writer.writeLine(lineFields(*node, formatter));
            });
    }
    return writer.finish();
}

}  // namespace

ChecksumActivity::ChecksumActivity(Token, std::string activityId, std::vector<ChecksumType> algorithms)
    : SumwiseActivityBase(ActivityType::checksum, std::move(activityId), kChecksumGenerationQueueLabel,
                          kChecksumStatusUpdateQueueLabel),
      checksumAlgorithms_(std::move(algorithms)) {}

ChecksumActivity::ChecksumActivity(Token, const SumwiseActivityCommonFields& fields,
                                   std::vector<ChecksumType> algorithms)
    : SumwiseActivityBase(ActivityType::checksum, fields, kChecksumGenerationQueueLabel,
                          kChecksumStatusUpdateQueueLabel),
      checksumAlgorithms_(std::move(algorithms)) {}

ChecksumActivity::~ChecksumActivity() = default;

std::shared_ptr<ChecksumActivity> ChecksumActivity::create(std::string activityId,
                                                           const std::vector<fs::path>& items,
                                                           std::vector<ChecksumType> algorithms) {
    auto activity = std::make_shared<ChecksumActivity>(Token{}, std::move(activityId), std::move(algorithms));
    std::vector<fs::path> kept;
    for (const auto& item : items) {
        const bool seen = std::any_of(kept.begin(), kept.end(),
                                      [&](const fs::path& other) { return isSameFileSystemItem(item, other); });
        if (!seen) kept.push_back(item);
    }
    for (const auto& item : kept) {
        activity->treesToChecksum_.push_back(
            std::make_shared<ChecksumTreeBuilder>(item, activity->checksumAlgorithms_));
    }
    return activity;
}

void ChecksumActivity::begin() {
    // One run per activity; an activity read back from the history has ended
    // and stays as it was saved.
    if (begun_.exchange(true) || hasFinished()) return;
    auto self = std::static_pointer_cast<ChecksumActivity>(shared_from_this());
    statusQueue().async([self] { self->startStep(); });
    workQueue().async([self] { self->runChecksumGeneration(); });
}

void ChecksumActivity::startStep() {
    // A cancel that came before begin() stands: the run is not brought back
    // to life, and it still ends once through the end step.
    if (status() == RunStatus::canceled) {
        if (!beginDate()) setBeginDate(Date::now());
        return;
    }
    setStatus(RunStatus::running);
    if (auto delegate = taskDelegate()) delegate->activityStatusDidChange(shared_from_this());
    setBeginDate(Date::now());
}

void ChecksumActivity::runChecksumGeneration() {
    auto self = std::static_pointer_cast<ChecksumActivity>(shared_from_this());
    auto cancelled = [this] { return cancelOrderIssued_.load(std::memory_order_acquire); };
    auto buildTree = [&](ChecksumTreeBuilder& builder) {
        if (builder.subTreeIsBuilt) return;
        builder.subTreeIsBuilt = true;
        buildFileSystemTree(builder.rootNode, true, {}, &cancelOrderIssued_);
    };

    std::vector<std::uint64_t> sizes;
    std::uint64_t total = 0;
    for (const auto& builder : treesToChecksum_) {
        if (cancelled()) break;
        buildTree(*builder);
        const std::uint64_t size = FileSystemTreeNode::totalSize(*builder->rootNode, true);
        sizes.push_back(size);
        total += size;
    }

    // Weights by bytes; when nothing has any bytes every tree weighs the same,
    // so progress stays a number.
    std::vector<float> weights;
    for (std::uint64_t size : sizes) {
        const long double weight = total > 0 ? static_cast<long double>(size) / static_cast<long double>(total)
                                             : 1.0L / static_cast<long double>(sizes.size());
        weights.push_back(static_cast<float>(weight));
    }

    float finishedSum = 0.0f;
    // Progress goes to the status queue in steps of a thousandth of the run,
    // and at the end of every tree: a post for each of many small files would
    // cost more than the files, and no one sees a smaller step.
    constexpr double kProgressStep = 1.0 / 1000.0;
    double lastPosted = -1.0;
    for (std::size_t index = 0; index < weights.size(); ++index) {
        if (cancelled()) break;
        auto& builder = *treesToChecksum_[index];
        buildTree(builder);
        // Sized once, above: a second pass would only look at every item again.
        builder.totalTreeSize = sizes[index];
        builder.floatingTreeSize = static_cast<long double>(builder.totalTreeSize);
        builder.setCancelFlag(&cancelOrderIssued_);
        const float weight = weights[index];

        builder.postorderCalculateChecksumsForTreeRootedAtURL(
            builder.rootNode,
            [&, weight](float fraction, bool& stop) {
                if (cancelled()) {
                    stop = true;
                    return;
                }
                const double value = static_cast<double>(finishedSum) + static_cast<double>(weight) * fraction;
                if (fraction < 1.0f && lastPosted >= 0.0 && value - lastPosted < kProgressStep) return;
                lastPosted = value;
                statusQueue().async([self, value] {
                    // An update that was on its way when a cancel came sends nothing.
                    if (self->status() != RunStatus::running) return;
                    self->setProgress(value);
                    if (auto delegate = self->taskDelegate()) delegate->activityProgressDidChange(self);
                });
            },
            [&](const FileSystemTreeNodePtr& node, const ChecksumPair& pair, bool& stop) {
                if (cancelled()) {
                    stop = true;
                    return;
                }
                auto checksumNode = std::dynamic_pointer_cast<ChecksumFileSystemTreeNode>(node);
                if (!checksumNode) return;
                {
                    ChecksummedItem item;
                    // The file's path as its reader made it: taken with the
                    // file's last checksum, copied before.
                    fs::path* read = builder.urlOfStoredFile();
                    if (read == nullptr || read->empty()) {
                        item.url = checksumNode->url();
                    } else if (pair.algorithm == checksumAlgorithms_.back()) {
                        item.url = std::move(*read);
                    } else {
                        item.url = *read;
                    }
                    // As the run took it: an entry listed as a file, and read as
                    // one, needs no further look at the disk.
                    const auto& cached = checksumNode->cachedIsDirectory();
                    item.isDirectory = cached ? *cached : walksAsDirectory(*checksumNode);
                    item.size = checksumNode->fileSize();
                    item.checksums = checksumNode->checksumLookup;
                    std::lock_guard lock(checksummedMutex_);
                    checksummed_.push_back(std::move(item));
                }
                if (auto delegate = std::dynamic_pointer_cast<ChecksumActivityDelegate>(taskDelegate())) {
                    delegate->checksumActivity(self, checksumNode);
                }
            });
        builder.setCancelFlag(nullptr);
        finishedSum += weight;
    }
    statusQueue().async([self] { self->endStep(); });
}

std::vector<ChecksummedItem> ChecksumActivity::checksummedItems() const {
    std::lock_guard lock(checksummedMutex_);
    return checksummed_;
}

void ChecksumActivity::endStep() {
    if (finishReported_.exchange(true)) return;
    auto self = shared_from_this();
    if (status() == RunStatus::running) {
        setStatus(RunStatus::completed);
        setProgress(1.0);
        if (auto delegate = taskDelegate()) delegate->activityProgressDidChange(self);
        if (auto delegate = taskDelegate()) delegate->activityStatusDidChange(self);
    }
    if (auto delegate = taskDelegate()) delegate->activityDidFinish(self);
}

void ChecksumActivity::cancel(std::function<void()> completion) {
    auto self = std::static_pointer_cast<ChecksumActivity>(shared_from_this());
    statusQueue().async([self, completion = std::move(completion)] {
        if (isLiveStatus(self->status())) {
            self->cancelOrderIssued_.store(true, std::memory_order_release);
            self->setStatus(RunStatus::canceled);
            self->setProgress(1.0);
            if (auto delegate = self->taskDelegate()) delegate->activityProgressDidChange(self);
            if (auto delegate = self->taskDelegate()) delegate->activityStatusDidChange(self);
        }
        if (completion) completion();
    });
}

std::pair<std::vector<fs::path>, std::vector<fs::path>> ChecksumActivity::itemCounts() const {
    std::vector<fs::path> files;
    std::vector<fs::path> folders;
    for (const auto& builder : treesToChecksum_) {
        const auto& root = *builder->rootNode;
        const bool folder = root.cachedIsDirectory() ? *root.cachedIsDirectory() : root.isDirectory();
        (folder ? folders : files).push_back(root.url());
    }
    return {std::move(files), std::move(folders)};
}

std::vector<std::string> ChecksumActivity::checksumFileLineFields(const ChecksumFileSystemTreeNode& node) const {
    const ShortDateFormatter formatter;
    return lineFields(node, formatter);
}

fnd::Status ChecksumActivity::writeChecksumFile(const fs::path& to) const {
    auto file = rpt::RPTOutputFile::begin(to.parent_path());
    if (!file.ok()) return file.error();
    if (auto written = writeLines(*this, file.value()); !written.ok()) return written;
    auto published = file->publish(to);
    if (!published.ok()) return published.error();
    return {};
}

std::optional<fs::path> ChecksumActivity::writeReport(const fs::path& to) {
    const fs::path wanted(to.native() + ".csv");
    auto file = rpt::RPTOutputFile::begin(wanted.parent_path());
    auto published = file.ok() ? writeLines(*this, file.value()) : fnd::Status(file.error());
    fs::path written;
    if (published.ok()) {
        auto put = publishReportFile(file.value(), wanted);
        if (put.ok()) written = put.value();
        else published = put.error();
    }
    if (!published.ok()) {
        flog::error("Could not write the checksum file {}: {}", wanted.native(), published.error().message());
        return std::nullopt;
    }
    return written;
}

Json ChecksumActivity::encode() const {
    Json out = Json::object();
    encodeCommonFields(out);
    const auto begin = beginDate();
    const auto end = endDate();
    out[kBeginDateKey] = begin ? fnd::encodeDate(*begin) : Json(nullptr);
    out[kEndDateKey] = end ? fnd::encodeDate(*end) : Json(nullptr);
    Json algorithms = Json::array();
    for (ChecksumType algorithm : checksumAlgorithms_) algorithms.push_back(algorithm);
    out["algorithms"] = std::move(algorithms);
    Json trees = Json::array();
    for (const auto& builder : treesToChecksum_) trees.push_back(builder->encode());
    out["trees"] = std::move(trees);
    return out;
}

fnd::Result<ChecksumActivityPtr> ChecksumActivity::decode(const Json& json) {
    if (!json.is_object()) {
        return fnd::Error::make(fnd::kJsonErrorDomain, 4864, "The checksum activity could not be read.",
                                "ChecksumActivity: not an object");
    }
    fnd::JsonReader reader(json, "ChecksumActivity");
    SumwiseActivityCommonFields fields;
    // A missing or unknown status reads as a run that has yet to begin.
    if (auto it = json.find(kEncodedStatusKey); it != json.end()) {
        if (auto number = fnd::jsonValueAs<std::int64_t>(*it)) {
            if (auto status = runStatusFromRawValue(*number)) fields.status = *status;
        }
    }
    fields.progress = decodeProgress(reader);
    fields.activityId = reader.required<std::string>(kActivityIdKey);
    fields.beginDate = reader.required<Date>(kBeginDateKey);
    fields.endDate = reader.required<Date>(kEndDateKey);
    std::vector<ChecksumType> algorithms;
    if (auto it = json.find("algorithms"); it != json.end() && it->is_array()) {
        for (const auto& element : *it) {
            auto number = fnd::jsonValueAs<std::uint64_t>(element);
            if (!number) {
                algorithms.clear();
                break;
            }
            algorithms.push_back(*number);
        }
    }
    const auto trees = reader.required<Json>("trees");
    if (reader.ok() && !trees.is_array()) reader.fail("trees", "not an array");
    if (!reader.ok()) return reader.error();

    auto activity = std::make_shared<ChecksumActivity>(Token{}, fields, std::move(algorithms));
    for (const auto& element : trees) {
        auto builder = ChecksumTreeBuilder::decode(element);
        if (!builder.ok()) return builder.error();
        activity->treesToChecksum_.push_back(std::move(builder.value()));
    }
    return activity;
}

}  // namespace sumwise
