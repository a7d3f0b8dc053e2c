#include "compare/FileSystemDirectoryEqualsComparisonActivity.hpp"

#include <algorithm>
#include <unordered_map>

#include "compare/ParallelFileChecksummer.hpp"
#include "trees/ChecksumTreeBuilder.hpp"
#include "trees/TreeWalkers.hpp"

namespace sumwise {

namespace fs = std::filesystem;
namespace fnd = outside::foundation;
using fnd::Json;

namespace {

template <class Value>
Value* findEntry(OrderedURLMap<Value>& map, const fs::path& key) {
    auto it = std::find_if(map.begin(), map.end(), [&](const auto& entry) { return entry.first == key; });
    return it == map.end() ? nullptr : &it->second;
}

template <class Value>
void storeEntry(OrderedURLMap<Value>& map, const fs::path& key, Value value) {
    if (Value* existing = findEntry(map, key)) {
        *existing = std::move(value);
    } else {
        map.emplace_back(key, std::move(value));
    }
}

fnd::Error readError(const std::string& why) {
    return fnd::Error::make(fnd::kJsonErrorDomain, fnd::kJsonWrongTypeError, "The comparison could not be read.",
                            "FileSystemDirectoryEqualsComparisonActivity: " + why);
}

}  // namespace

FileSystemDirectoryEqualsComparisonActivity::FileSystemDirectoryEqualsComparisonActivity(Token, std::string activityId)
    : FileSystemComparisonActivityBase(std::move(activityId), CancelForm::flagFirst) {}

FileSystemDirectoryEqualsComparisonActivity::FileSystemDirectoryEqualsComparisonActivity(
    Token, const ComparisonCommonFields& fields)
    : FileSystemComparisonActivityBase(fields, CancelForm::flagFirst) {}

FileSystemDirectoryEqualsComparisonActivityPtr FileSystemDirectoryEqualsComparisonActivity::create(
    std::string activityId, std::vector<fs::path> sourceDirectories, std::vector<fs::path> compareDirectories,
    std::vector<ChecksumType> checksumAlgorithms) {
    auto activity = std::make_shared<FileSystemDirectoryEqualsComparisonActivity>(Token{}, std::move(activityId));
    activity->sourceDirectories_ = std::move(sourceDirectories);
    activity->compareDirectories_ = std::move(compareDirectories);
    activity->checksumAlgorithms_ = std::move(checksumAlgorithms);
    return activity;
}

FileSystemDirectoryEqualsComparisonActivityPtr FileSystemDirectoryEqualsComparisonActivity::create(
    std::string activityId, std::vector<fs::path> sourceDirectories, std::vector<fs::path> compareDirectories,
    FileEqualityAttributes equalityAttributes) {
    auto activity = std::make_shared<FileSystemDirectoryEqualsComparisonActivity>(Token{}, std::move(activityId));
    activity->sourceDirectories_ = std::move(sourceDirectories);
    activity->compareDirectories_ = std::move(compareDirectories);
    activity->comparisonAttributes_ = equalityAttributes;
    return activity;
}

void FileSystemDirectoryEqualsComparisonActivity::runComparisonWork() {
    MatchLevel level = MatchLevel::unmatched;
    if (checksumAlgorithms_ && !checksumAlgorithms_->empty()) {
        level = compareTreesByChecksum();
    } else if (comparisonAttributes_) {
        level = compareTreesByAttributes();
    }
    queueCompletion(level);
}

MatchLevel FileSystemDirectoryEqualsComparisonActivity::finalLevel(
    const std::vector<std::pair<std::size_t, std::size_t>>& countsPerSource) const {
    std::size_t full = 0;
    std::size_t partial = 0;
    for (const auto& [fullCount, partialCount] : countsPerSource) {
        if (fullCount >= 1) ++full;
        if (partialCount >= 1) ++partial;
    }
    if (full == sourceDirectories_.size()) return MatchLevel::full;
    if (full != 0 || partial != 0) return MatchLevel::partial;
    return MatchLevel::unmatched;
}

MatchLevel FileSystemDirectoryEqualsComparisonActivity::compareTreesByAttributes() {
    const FileEqualityAttributes wanted = *comparisonAttributes_;
    OrderedURLMap<std::pair<std::size_t, std::size_t>> counts;
    for (const auto& source : sourceDirectories_) {
        auto sourceRoot = std::make_shared<FileSystemTreeNode>(source.native());
        buildFileSystemTree(sourceRoot, true);
        TreeAssociationsByCompare result;
        std::size_t fullCount = 0;
        std::size_t partialCount = 0;
        for (const auto& compare : compareDirectories_) {
            auto compareRoot = std::make_shared<FileSystemTreeNode>(compare.native());
            buildFileSystemTree(compareRoot, true);
            auto tree = std::make_shared<FileSystemAssociationTree>(sourceRoot, compareRoot);
            tree->buildAssociations();
            const FileEqualityAttributes shared = sourceRoot->sharedEqualityAttributes(*compareRoot).intersection(wanted);
            MatchLevel level = MatchLevel::unmatched;
            if (shared == wanted) {
                level = MatchLevel::full;
                ++fullCount;
            } else if (!shared.isEmpty()) {
                level = MatchLevel::partial;
                ++partialCount;
            } else {
                for (const auto& child : tree->associationRoot()->children) {
                    auto sourceNode = child->sourceTreeNode.lock();
                    auto compareNode = child->compareTreeNode.lock();
                    if (!sourceNode || !compareNode) continue;
                    if (!sourceNode->sharedEqualityAttributes(*compareNode).intersection(wanted).isEmpty()) {
                        level = MatchLevel::partial;
                        ++partialCount;
                        break;
                    }
                }
            }
            tree->setRootMatchLevel(level);
            storeEntry(result, compare, tree);
        }
        if (!result.empty()) storeEntry(sourceToTargetsTreeAssociations_, source, std::move(result));
        storeEntry(counts, source, std::make_pair(fullCount, partialCount));
    }
    std::vector<std::pair<std::size_t, std::size_t>> perSource;
    for (const auto& source : sourceDirectories_) perSource.push_back(*findEntry(counts, source));
    return finalLevel(perSource);
}

MatchLevel FileSystemDirectoryEqualsComparisonActivity::compareTreesByChecksum() {
    const std::vector<ChecksumType>& algorithms = *checksumAlgorithms_;
    OrderedURLMap<ChecksumTreeBuilderPtr> sourceBuilders;
    OrderedURLMap<ChecksumTreeBuilderPtr> compareBuilders;
    std::vector<ChecksumTreeBuilderPtr> builders;
    for (const auto& url : sourceDirectories_) {
        auto builder = std::make_shared<ChecksumTreeBuilder>(url, algorithms);
        storeEntry(sourceBuilders, url, builder);
        builders.push_back(builder);
    }
    for (const auto& url : compareDirectories_) {
        auto builder = std::make_shared<ChecksumTreeBuilder>(url, algorithms);
        storeEntry(compareBuilders, url, builder);
        builders.push_back(builder);
    }

    std::vector<FileSystemTreeNodePtr> roots;
    for (const auto& builder : builders) {
        if (!builder->subTreeIsBuilt) {
            builder->subTreeIsBuilt = true;
            buildFileSystemTree(builder->rootNode, true);
        }
        roots.push_back(builder->rootNode);
    }
    // One look at each item of every tree, on a few threads: it gives the
    // sizes and, for the files, the attributes the checksum pass compares
    // against after each read.
    const TreeAttributes treeAttributes = ParallelFileChecksummer::attributesOfTrees(roots);

    // Every file of every tree, each distinct path once: a folder listed on
    // both sides is read once and its values go to both trees.
    std::vector<std::string> files;
    std::vector<std::optional<fnd::FileAttributes>> attributesBefore;
    std::unordered_map<std::string, std::size_t> fileIndex;
    std::vector<std::pair<ChecksumFileSystemTreeNodePtr, std::size_t>> fileNodes;
    std::uint64_t total = 0;
    for (const auto& builder : builders) {
        builder->totalTreeSize = FileSystemTreeNode::totalSize(*builder->rootNode, true, &treeAttributes);
        builder->floatingTreeSize = static_cast<long double>(builder->totalTreeSize);
        traverseFileNodes<ChecksumFileSystemTreeNode>(
            builder->rootNode, [&](const ChecksumFileSystemTreeNodePtr& node, bool&) {
                // As text: the readers make each path on their own threads.
                const std::string* known = treeAttributes.pathOf(*node);
                std::string path = known != nullptr ? *known : node->url().native();
                bool inserted = true;
                std::size_t index = files.size();
                // Only trees that overlap can list one file twice.
                if (treeAttributes.pathsMayRepeat()) {
                    auto found = fileIndex.emplace(path, files.size());
                    inserted = found.second;
                    index = found.first->second;
                }
                if (inserted) {
                    const auto* attributes = treeAttributes.attributesOf(*node);
                    attributesBefore.push_back(attributes != nullptr && attributes->ok()
                                                   ? std::optional<fnd::FileAttributes>(attributes->value())
                                                   : std::nullopt);
                    files.push_back(std::move(path));
                    total += node->fileSize().value_or(0);
                }
                fileNodes.emplace_back(node, index);
            });
    }

    auto self = std::static_pointer_cast<FileSystemDirectoryEqualsComparisonActivity>(shared_from_this());
    auto bytesDone = std::make_shared<std::atomic<std::uint64_t>>(0);
    auto pending = std::make_shared<std::atomic<bool>>(false);
    auto results = ParallelFileChecksummer::checksumFiles(
        files, algorithms, &cancelFlag(), [this, self, bytesDone, pending, total](std::uint64_t bytes) {
            bytesDone->fetch_add(bytes);
            // Once a cancel was ordered no further progress step is queued.
            if (cancelOrderIssued() || pending->exchange(true)) return;
            statusQueue().async([self, bytesDone, pending, total] {
                pending->store(false);
                const float fraction = SumwiseActivityBase::progressFraction(static_cast<double>(bytesDone->load()),
                                                                             static_cast<double>(total));
                self->queueProgress(fraction, false);
            });
        },
        attributesBefore);
    for (const auto& [node, index] : fileNodes) {
        node->checksumLookup = results[index].checksums;
        node->checksummedAttributes = results[index].attributes;
    }
    // Every builder has a tree of its own, so their folders are digested side by side.
    std::vector<ChecksumFileSystemTreeNodePtr> builderRoots;
    for (const auto& builder : builders) builderRoots.push_back(builder->rootNode);
    ParallelFileChecksummer::checksumFolders(builderRoots, algorithms, &cancelFlag());

    OrderedURLMap<std::pair<std::size_t, std::size_t>> counts;
    for (const auto& [source, sourceBuilder] : sourceBuilders) {
        TreeAssociationsByCompare result;
        std::size_t fullCount = 0;
        std::size_t partialCount = 0;
        for (const auto& [compare, compareBuilder] : compareBuilders) {
            auto tree = std::make_shared<FileSystemAssociationTree>(sourceBuilder->rootNode, compareBuilder->rootNode);
            tree->buildAssociations();
            MatchLevel level = MatchLevel::unmatched;
            if (sourceBuilder->rootNode->checksumsMatch(*compareBuilder->rootNode)) {
                level = MatchLevel::full;
                ++fullCount;
            } else {
                std::size_t matching = 0;
                for (const auto& child : tree->associationRoot()->children) {
                    auto sourceNode = std::dynamic_pointer_cast<ChecksumFileSystemTreeNode>(child->sourceTreeNode.lock());
                    auto compareNode = std::dynamic_pointer_cast<ChecksumFileSystemTreeNode>(child->compareTreeNode.lock());
                    if (sourceNode && compareNode && sourceNode->checksumsMatch(*compareNode)) ++matching;
                }
                if (matching >= 1) {
                    level = MatchLevel::partial;
                    ++partialCount;
                }
            }
            tree->setRootMatchLevel(level);
            storeEntry(result, compare, tree);
        }
        storeEntry(sourceToTargetsTreeAssociations_, source, std::move(result));
        storeEntry(counts, source, std::make_pair(fullCount, partialCount));
    }
    std::vector<std::pair<std::size_t, std::size_t>> perSource;
    for (const auto& source : sourceDirectories_) perSource.push_back(*findEntry(counts, source));
    return finalLevel(perSource);
}

fnd::Result<Json> FileSystemDirectoryEqualsComparisonActivity::toJson() const {
    Json out = Json::object();
    encodeComparisonCommonFields(out);
    out["sourceFolders"] = encodeURLList(sourceDirectories_);
    out["compareFolders"] = encodeURLList(compareDirectories_);
    out["searchType"] = static_cast<std::int64_t>(searchType_);
    out["fileSystemMatchAttributes"] = comparisonAttributes_ ? Json(comparisonAttributes_->rawValue()) : Json(nullptr);
    if (checksumAlgorithms_) out["algorithms"] = encodeAlgorithms(*checksumAlgorithms_);
    Json associations = Json::array();
    for (const auto& [source, inner] : sourceToTargetsTreeAssociations_) {
        associations.push_back(fnd::fileURLString(source));
        Json innerJson = Json::array();
        for (const auto& [compare, tree] : inner) {
            auto encoded = tree->encode();
            if (!encoded.ok()) return encoded.error();
            innerJson.push_back(fnd::fileURLString(compare));
            innerJson.push_back(std::move(encoded.value()));
        }
        associations.push_back(std::move(innerJson));
    }
    out["treeAssociations"] = std::move(associations);
    return out;
}

fnd::Result<FileSystemDirectoryEqualsComparisonActivityPtr> FileSystemDirectoryEqualsComparisonActivity::fromJson(
    const Json& json) {
    if (!json.is_object()) return readError("not an object");
    fnd::JsonReader reader(json, "FileSystemDirectoryEqualsComparisonActivity");
    const auto common = decodeComparisonCommonFields(reader, json);
    const auto sources = reader.required<Json>("sourceFolders");
    const auto compares = reader.required<Json>("compareFolders");
    const auto searchType = reader.required<std::int64_t>("searchType");
    const auto associations = reader.required<Json>("treeAssociations");
    if (!reader.ok()) return reader.error();
    auto sourceList = decodeURLList(sources);
    auto compareList = decodeURLList(compares);
    auto type = directorySearchTypeFromRawValue(searchType);
    if (!sourceList || !compareList) return readError("a folder list is malformed");
    if (!type) return readError("\"searchType\" is no folder comparison kind");
    if (!associations.is_array() || associations.size() % 2 != 0) return readError("\"treeAssociations\" is malformed");

    auto activity = std::make_shared<FileSystemDirectoryEqualsComparisonActivity>(Token{}, common);
    activity->sourceDirectories_ = std::move(*sourceList);
    activity->compareDirectories_ = std::move(*compareList);
    activity->searchType_ = *type;
    if (auto it = json.find("fileSystemMatchAttributes"); it != json.end()) {
        if (auto raw = fnd::jsonValueAs<std::int64_t>(*it)) activity->comparisonAttributes_ = FileEqualityAttributes(*raw);
    }
    if (auto it = json.find("algorithms"); it != json.end()) activity->checksumAlgorithms_ = decodeAlgorithms(*it);
    for (std::size_t i = 0; i < associations.size(); i += 2) {
        auto source = fnd::jsonValueAs<fs::path>(associations[i]);
        const Json& inner = associations[i + 1];
        if (!source || !inner.is_array() || inner.size() % 2 != 0) return readError("\"treeAssociations\" is malformed");
        TreeAssociationsByCompare byCompare;
        for (std::size_t j = 0; j < inner.size(); j += 2) {
            auto compare = fnd::jsonValueAs<fs::path>(inner[j]);
            if (!compare) return readError("\"treeAssociations\" has a bad folder URL");
            auto tree = FileSystemAssociationTree::decode(inner[j + 1]);
            if (!tree.ok()) return tree.error();
            storeEntry(byCompare, *compare, tree.value());
        }
        storeEntry(activity->sourceToTargetsTreeAssociations_, *source, std::move(byCompare));
    }
    return activity;
}

}  // namespace sumwise
