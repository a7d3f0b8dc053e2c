#include "compare/FileSystemDirectoryCommonFilesActivity.hpp"

#include <algorithm>
#include <map>
#include <set>
#include <unordered_map>

#include "compare/FileMatchGrouping.hpp"
#include "compare/ComparisonBasis.hpp"
#include "compare/FileSystemComparisonActivityReportWriter.hpp"
#include "compare/ParallelFileChecksummer.hpp"
#include "trees/ChecksumFileSystemTreeNode.hpp"
#include "trees/TreeWalkers.hpp"

namespace sumwise {

namespace fs = std::filesystem;
namespace fnd = outside::foundation;
namespace qs = outside::QuillonSecurity;
using fnd::Json;

namespace {

// Sizes in the order they were first met, so groups come out alike each run.
template <class Value>
class OrderedSizeTable {
public:
    Value& operator[](std::uint64_t size) {
        auto [it, inserted] = index_.emplace(size, entries_.size());
        if (inserted) entries_.emplace_back(size, Value{});
        return entries_[it->second].second;
    }
    const Value* find(std::uint64_t size) const {
        auto it = index_.find(size);
        return it == index_.end() ? nullptr : &entries_[it->second].second;
    }
    bool contains(std::uint64_t size) const { return index_.count(size) > 0; }
    auto begin() const { return entries_.begin(); }
    auto end() const { return entries_.end(); }

private:
    std::unordered_map<std::uint64_t, std::size_t> index_;
    std::vector<std::pair<std::uint64_t, Value>> entries_;
};

using NodeList = std::vector<FileSystemTreeNodePtr>;

}  // namespace

FileSystemDirectoryCommonFilesActivity::FileSystemDirectoryCommonFilesActivity(Token, std::string activityId)
    : FileSystemComparisonActivityBase(std::move(activityId), CancelForm::queued) {}

FileSystemDirectoryCommonFilesActivity::FileSystemDirectoryCommonFilesActivity(Token,
                                                                               const ComparisonCommonFields& fields)
    : FileSystemComparisonActivityBase(fields, CancelForm::queued) {}

FileSystemDirectoryCommonFilesActivityPtr FileSystemDirectoryCommonFilesActivity::create(
    std::string activityId, std::vector<fs::path> sourceDirectories, std::vector<fs::path> compareDirectories,
    std::vector<ChecksumType> checksumAlgorithms) {
    auto activity = std::make_shared<FileSystemDirectoryCommonFilesActivity>(Token{}, std::move(activityId));
    activity->sourceDirectories_ = std::move(sourceDirectories);
    activity->compareDirectories_ = std::move(compareDirectories);
    activity->checksumAlgorithms_ = std::move(checksumAlgorithms);
    return activity;
}

FileSystemDirectoryCommonFilesActivityPtr FileSystemDirectoryCommonFilesActivity::create(
    std::string activityId, std::vector<fs::path> sourceDirectories, std::vector<fs::path> compareDirectories,
    FileEqualityAttributes equalityAttributes) {
    auto activity = std::make_shared<FileSystemDirectoryCommonFilesActivity>(Token{}, std::move(activityId));
    activity->sourceDirectories_ = std::move(sourceDirectories);
    activity->compareDirectories_ = std::move(compareDirectories);
    activity->comparisonAttributes_ = equalityAttributes;
    return activity;
}

void FileSystemDirectoryCommonFilesActivity::runComparisonWork() {
    auto self = std::static_pointer_cast<FileSystemDirectoryCommonFilesActivity>(shared_from_this());

    // Roots; a compare folder listed twice is walked once (the later root).
    std::vector<FileSystemTreeNodePtr> sourceRoots;
    for (const auto& url : sourceDirectories_) sourceRoots.push_back(std::make_shared<ChecksumFileSystemTreeNode>(url.native()));
    std::vector<std::pair<fs::path, FileSystemTreeNodePtr>> compareRoots;
    for (const auto& url : compareDirectories_) {
        auto root = std::make_shared<ChecksumFileSystemTreeNode>(url.native());
        auto it = std::find_if(compareRoots.begin(), compareRoots.end(), [&](const auto& entry) { return entry.first == url; });
        if (it != compareRoots.end()) {
            it->second = root;
        } else {
            compareRoots.emplace_back(url, root);
        }
    }

    // Build and size every listed folder (a folder listed twice counts twice).
    std::uint64_t total = 0;
    auto buildAndSize = [&](const FileSystemTreeNodePtr& root) {
        buildFileSystemTree(root, true, {}, &cancelFlag());
        total += FileSystemTreeNode::cacheDirectorySizes(*root);
    };
    for (const auto& root : sourceRoots) buildAndSize(root);
    std::set<const FileSystemTreeNode*> built;
    for (const auto& url : compareDirectories_) {
        auto it = std::find_if(compareRoots.begin(), compareRoots.end(), [&](const auto& entry) { return entry.first == url; });
        if (built.insert(it->second.get()).second) {
            buildAndSize(it->second);
        } else {
            total += FileSystemTreeNode::totalSize(*it->second, false);
        }
    }

    // Walk progress fills the first tenth, by bytes.
    auto walkAccumulator = std::make_shared<long double>(0.0L);
    auto walkStep = [this, self, walkAccumulator, total](std::uint64_t size) {
        if (total == 0) return;
        statusQueue().async([self, walkAccumulator, total, size] {
            *walkAccumulator += static_cast<long double>(size) / static_cast<long double>(total);
            if (self->status() != RunStatus::running) return;
            self->setProgress(0.1 * static_cast<double>(std::min(*walkAccumulator, 1.0L)));
            self->tellProgress();
        });
    };

    OrderedSizeTable<NodeList> sourceBuckets;
    for (const auto& root : sourceRoots) {
        traverseFileNodes<FileSystemTreeNode>(root, [&](const FileSystemTreeNodePtr& node, bool& stop) {
            if (cancelOrderIssued()) stop = true;
            const auto size = node->fileSize();
            if (!size) return;
            walkStep(*size);
            sourceBuckets[*size].push_back(node);
        });
    }
    std::vector<std::pair<fs::path, OrderedSizeTable<NodeList>>> compareBuckets;
    for (const auto& [url, root] : compareRoots) {
        OrderedSizeTable<NodeList> table;
        traverseFileNodes<FileSystemTreeNode>(root, [&](const FileSystemTreeNodePtr& node, bool& stop) {
            if (cancelOrderIssued()) stop = true;
            const auto size = node->fileSize();
            if (!size) return;
            walkStep(*size);
            if (sourceBuckets.contains(*size)) table[*size].push_back(node);
        });
        compareBuckets.emplace_back(url, std::move(table));
    }
    if (cancelOrderIssued()) {
        queueCompletion(MatchLevel::unmatched);
        return;
    }

    // Only the first algorithm of the list decides.
    std::vector<ChecksumType> chosen;
    if (checksumAlgorithms_ && !checksumAlgorithms_->empty()) chosen.push_back(checksumAlgorithms_->front());
    const FileEqualityAttributes attributes = comparisonAttributes_.value_or(kDefaultAttributes);

    // The candidates of every size that lies on both sides.
    struct SizeWork {
        std::vector<fs::path> sources;
        std::vector<fs::path> candidates;
    };
    std::vector<SizeWork> work;
    for (const auto& [size, nodes] : sourceBuckets) {
        SizeWork item;
        for (const auto& [url, table] : compareBuckets) {
            if (const NodeList* list = table.find(size)) {
                for (const auto& node : *list) item.candidates.push_back(node->url());
            }
        }
        if (item.candidates.empty()) continue;
        for (const auto& node : nodes) item.sources.push_back(node->url());
        work.push_back(std::move(item));
    }

    // By checksum, every file that takes part is read once, several at a
    // time; the engine then groups by the values already computed. The
    // grouping phase fills the other nine tenths of the bar, by bytes.
    std::unordered_map<std::string, std::map<ChecksumType, std::string>> checksums;
    if (checksumAlgorithms_) {
        std::vector<fs::path> files;
        std::unordered_map<std::string, bool> seen;
        std::uint64_t bytesToRead = 0;
        for (const auto& item : work) {
            for (const auto* list : {&item.sources, &item.candidates}) {
                for (const auto& path : *list) {
                    if (seen.emplace(path.native(), true).second) files.push_back(path);
                }
            }
        }
        for (const auto& path : files) {
            if (auto attributes = fnd::attributesOfItem(path, true); attributes.ok()) bytesToRead += attributes->size;
        }
        auto bytesDone = std::make_shared<std::atomic<std::uint64_t>>(0);
        auto pending = std::make_shared<std::atomic<bool>>(false);
        auto results = ParallelFileChecksummer::checksumFiles(
            files, chosen, &cancelFlag(), [this, self, bytesDone, pending, bytesToRead](std::uint64_t bytes) {
                bytesDone->fetch_add(bytes);
                if (cancelOrderIssued() || pending->exchange(true)) return;
                // One step on its way at a time; it reads the count when it runs.
                statusQueue().async([self, bytesDone, pending, bytesToRead] {
                    pending->store(false);
                    if (self->status() != RunStatus::running) return;
                    const float fraction = SumwiseActivityBase::progressFraction(
                        static_cast<double>(bytesDone->load()), static_cast<double>(bytesToRead));
                    self->setProgress(0.1 + 0.9 * fraction);
                    self->tellProgress();
                });
            });
        for (std::size_t i = 0; i < files.size(); ++i) checksums.emplace(files[i].native(), std::move(results[i].checksums));
    }
    auto precomputed = [&checksums](const fs::path& file, const qs::ChecksumGenerator::ProgressBlock&,
                                    const qs::ChecksumGenerator::SupplyBlock& supply) -> fnd::Status {
        auto it = checksums.find(file.native());
        if (it == checksums.end() || it->second.empty()) {
            return fnd::Error::make(qs::kChecksumErrorDomain, qs::kChecksumErrorStopped, "No checksum");
        }
        for (const auto& [type, text] : it->second) supply(text, type);
        return {};
    };

    std::vector<FileComparisonAttributesGroupPtr> ordered;
    std::unordered_map<std::string, FileComparisonAttributesGroupPtr> bySource;
    for (const auto& item : work) {
        std::vector<FileComparisonAttributesGroupPtr> groups;
        if (checksumAlgorithms_) {
            groups = groupMatchingFiles(item.sources, item.candidates, chosen, FileEqualityAttributes::checksum, false,
                                        {}, precomputed);
        } else {
            groups = groupMatchingFiles(item.sources, item.candidates, std::nullopt, attributes, false);
        }
        for (auto& group : groups) {
            const std::string key = group->sourceAttributes->url().native();
            if (auto it = bySource.find(key); it != bySource.end()) {
                auto& into = it->second->matchingAttributes;
                into.insert(into.end(), group->matchingAttributes.begin(), group->matchingAttributes.end());
            } else {
                bySource.emplace(key, group);
                ordered.push_back(group);
            }
        }
    }
    std::vector<FileComparisonAttributesGroupPtr> result;
    for (const auto& group : ordered) {
        if (!group->matchingAttributes.empty()) result.push_back(group);
    }
    if (!result.empty()) matchGroups_ = std::move(result);
    queueCompletion(matchGroups_ && !matchGroups_->empty() ? MatchLevel::full : MatchLevel::unmatched);
}

std::optional<fs::path> FileSystemDirectoryCommonFilesActivity::writeReport(const fs::path& to) {
    if (!matchGroups_ || matchGroups_->empty()) return std::nullopt;
    return FileSystemComparisonActivityReportWriter::write(*matchGroups_, to, comparisonBasisDescription(*this).value_or(""));
}

Json FileSystemDirectoryCommonFilesActivity::toJson() const {
    Json out = Json::object();
    encodeComparisonCommonFields(out);
    out["sourceFolders"] = encodeURLList(sourceDirectories_);
    out["compareFolders"] = encodeURLList(compareDirectories_);
    out["searchType"] = static_cast<std::int64_t>(searchType_);
    out["fileSystemMatchAttributes"] = comparisonAttributes_ ? Json(comparisonAttributes_->rawValue()) : Json(nullptr);
    if (checksumAlgorithms_) out["algorithms"] = encodeAlgorithms(*checksumAlgorithms_);
    out["matchGroups"] = matchGroups_ ? encodeGroups(*matchGroups_) : Json(nullptr);
    return out;
}

fnd::Result<FileSystemDirectoryCommonFilesActivityPtr> FileSystemDirectoryCommonFilesActivity::fromJson(const Json& json) {
    auto failure = [](const std::string& why) {
        return fnd::Error::make(fnd::kJsonErrorDomain, fnd::kJsonWrongTypeError, "The comparison could not be read.",
                                "FileSystemDirectoryCommonFilesActivity: " + why);
    };
    if (!json.is_object()) return failure("not an object");
    fnd::JsonReader reader(json, "FileSystemDirectoryCommonFilesActivity");
    const auto common = decodeComparisonCommonFields(reader, json);
    const auto sources = reader.required<Json>("sourceFolders");
    const auto compares = reader.required<Json>("compareFolders");
    const auto searchType = reader.required<std::int64_t>("searchType");
    if (!reader.ok()) return reader.error();
    auto sourceList = decodeURLList(sources);
    auto compareList = decodeURLList(compares);
    auto type = directorySearchTypeFromRawValue(searchType);
    if (!sourceList || !compareList) return failure("a folder list is malformed");
    if (!type) return failure("\"searchType\" is no folder comparison kind");

    auto activity = std::make_shared<FileSystemDirectoryCommonFilesActivity>(Token{}, common);
    activity->sourceDirectories_ = std::move(*sourceList);
    activity->compareDirectories_ = std::move(*compareList);
    activity->searchType_ = *type;
    if (auto it = json.find("fileSystemMatchAttributes"); it != json.end()) {
        if (auto raw = fnd::jsonValueAs<std::int64_t>(*it)) activity->comparisonAttributes_ = FileEqualityAttributes(*raw);
    }
    if (auto it = json.find("algorithms"); it != json.end()) activity->checksumAlgorithms_ = decodeAlgorithms(*it);
    if (auto it = json.find("matchGroups"); it != json.end()) {
        if (auto groups = decodeGroups(*it); groups.ok()) activity->matchGroups_ = std::move(groups.value());
    }
    return activity;
}

}  // namespace sumwise
