#include "locate/FileSystemDirectoryContainsDirectoryActivity.hpp"

#include <cstdio>

#include "history/CachedActivityCoders.hpp"
#include "compare/ComparisonDecoders.hpp"
#include "outside/foundation/MainQueue.hpp"
#include "search/SpotlightPredicateBuilder.hpp"
#include "trees/ChecksumFileSystemTreeNode.hpp"
#include "trees/ChecksumTreeBuilder.hpp"
#include "trees/FileSystemAssociationTreeNode.hpp"
#include "trees/TreeWalkers.hpp"
#include "trees/UnicodeNames.hpp"

namespace sumwise {

namespace fd = outside::foundation;
namespace fs = std::filesystem;
using fd::Json;

namespace {

template <class Value>
Value* findIn(OrderedURLMap<Value>& map, const fs::path& key) {
    for (auto& [k, v] : map)
        if (k == key) return &v;
    return nullptr;
}
template <class Value>
void storeIn(OrderedURLMap<Value>& map, const fs::path& key, Value value) {
    if (auto* existing = findIn(map, key)) *existing = std::move(value);
    else map.emplace_back(key, std::move(value));
}

fd::Error readError(const std::string& why) {
    return fd::Error::make(fd::kJsonErrorDomain, fd::kJsonWrongTypeError,
                           "The saved folder-containment comparison could not be read.", why);
}

std::string lastComponent(const fs::path& p) {
    fs::path clean = p;
    if (!clean.has_filename()) clean = clean.parent_path();
    return clean.filename().string();
}

}  // namespace

FileSystemDirectoryContainsDirectoryActivity::FileSystemDirectoryContainsDirectoryActivity(
    std::string activityId, std::vector<fs::path> sources, std::vector<fs::path> compares,
    std::optional<std::vector<ChecksumType>> algorithms, std::optional<FileEqualityAttributes> attributes)
    : FileSystemComparisonActivityBase(std::move(activityId), CancelForm::flagFirst),
      sourceDirectories_(std::move(sources)),
      compareDirectories_(std::move(compares)),
      checksumAlgorithms_(std::move(algorithms)),
      comparisonAttributes_(attributes) {}

FileSystemDirectoryContainsDirectoryActivity::FileSystemDirectoryContainsDirectoryActivity(const ComparisonCommonFields& fields)
    : FileSystemComparisonActivityBase(fields, CancelForm::flagFirst) {}

std::shared_ptr<FileSystemDirectoryContainsDirectoryActivity> FileSystemDirectoryContainsDirectoryActivity::make(
    std::string activityId, std::vector<fs::path> sources, std::vector<fs::path> compares,
    std::vector<ChecksumType> checksumAlgorithms) {
    return std::shared_ptr<FileSystemDirectoryContainsDirectoryActivity>(new FileSystemDirectoryContainsDirectoryActivity(
        std::move(activityId), std::move(sources), std::move(compares), std::move(checksumAlgorithms), std::nullopt));
}

std::shared_ptr<FileSystemDirectoryContainsDirectoryActivity> FileSystemDirectoryContainsDirectoryActivity::make(
    std::string activityId, std::vector<fs::path> sources, std::vector<fs::path> compares,
    FileEqualityAttributes equalityAttributes) {
    return std::shared_ptr<FileSystemDirectoryContainsDirectoryActivity>(new FileSystemDirectoryContainsDirectoryActivity(
        std::move(activityId), std::move(sources), std::move(compares), std::nullopt, equalityAttributes));
}

TreeAssociations FileSystemDirectoryContainsDirectoryActivity::sourceToTargetsTreeAssociations() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return sourceToTargetsTreeAssociations_;
}

std::shared_ptr<FileCriteriaSearchActivity> FileSystemDirectoryContainsDirectoryActivity::criteriaSearchActivity() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return criteriaSearchActivity_;
}

std::vector<fs::path> FileSystemDirectoryContainsDirectoryActivity::spotlightMatches() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return spotlightMatches_;
}

void FileSystemDirectoryContainsDirectoryActivity::cancel(std::function<void()> completion) {
    if (!cancelOrderIssued()) {
        if (auto search = criteriaSearchActivity()) search->cancel({});
    }
    FileSystemComparisonActivityBase::cancel(std::move(completion));
}

void FileSystemDirectoryContainsDirectoryActivity::runComparisonWork() {
    if (!startCriteriaSearch()) {
        // Nothing to look for (no source folder): nothing can be contained.
        queueCompletion(MatchLevel::unmatched);
        return;
    }
    {
        std::unique_lock<std::mutex> lock(mutex_);
        searchEnded_.wait(lock, [this] { return searchDone_; });
    }
    queueCompletion(runComparison());
}

bool FileSystemDirectoryContainsDirectoryActivity::startCriteriaSearch() {
    std::vector<Predicate> predicates;
    OrderedURLMap<FileSystemTreeNodePtr> registry;
    for (const auto& source : sourceDirectories_) {
        predicates.push_back(fileNamePredicate(FileCriteriaNameOption::matches, lastComponent(source)));
        auto root = std::make_shared<FileSystemTreeNode>(source.string());
        buildFileSystemTree(root, false);
        for (const auto& child : root->children())
            predicates.push_back(fileNamePredicate(FileCriteriaNameOption::matches, child->pathComponent()));
        storeIn(registry, source, root);
    }
    if (predicates.empty()) return false;
    Predicate predicate = predicates.size() == 1 ? predicates.front() : Predicate::orPredicate(std::move(predicates));
    char stamp[64];
    std::snprintf(stamp, sizeof stamp, "%f", Date::now().timeIntervalSinceReferenceDate());
    const std::string searchId = uniqueActivityId() + "-" + stamp;
    auto search = FileCriteriaSearchActivity::make(searchId, predicate, {}, compareDirectories_, nullptr);
    auto self = std::static_pointer_cast<FileSystemDirectoryContainsDirectoryActivity>(shared_from_this());
    search->setTaskDelegate(std::weak_ptr<SumwiseActivityDelegate>(std::static_pointer_cast<SumwiseActivityDelegate>(self)));
    {
        std::lock_guard<std::mutex> lock(mutex_);
        sourceTreeRegistry_ = std::move(registry);
        searchRegistry_.emplace_back(searchId, search);
        searchDone_ = false;
    }
    fd::MainQueue::shared().async([self, search] {
        {
            std::lock_guard<std::mutex> lock(self->mutex_);
            self->criteriaSearchActivity_ = search;
        }
        // A cancel that came before the search existed still reaches it.
        if (self->cancelOrderIssued()) search->cancel({});
        search->begin();
    });
    return true;
}

void FileSystemDirectoryContainsDirectoryActivity::searchActivity(const std::shared_ptr<FileCriteriaSearchActivity>&,
                                                                  const std::vector<fs::path>& urls) {
    std::lock_guard<std::mutex> lock(mutex_);
    spotlightMatches_.insert(spotlightMatches_.end(), urls.begin(), urls.end());
}

void FileSystemDirectoryContainsDirectoryActivity::activityStatusDidChange(const std::shared_ptr<SumwiseActivity>& activity) {
    if (!isFinalStatus(activity->status())) return;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        searchDone_ = true;
    }
    searchEnded_.notify_all();
}

void FileSystemDirectoryContainsDirectoryActivity::activityDidFinish(const std::shared_ptr<SumwiseActivity>& activity) {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        const auto& id = activity->uniqueActivityId();
        std::erase_if(searchRegistry_, [&](const auto& entry) { return entry.first == id; });
        searchDone_ = true;
    }
    searchEnded_.notify_all();
}

std::vector<fs::path> FileSystemDirectoryContainsDirectoryActivity::candidateFolders(const FileSystemTreeNodePtr& sourceRoot) const {
    const std::string sourceName = lastComponent(sourceRoot->url());
    std::vector<fs::path> result;
    auto add = [&](const fs::path& folder) {
        if (std::find(result.begin(), result.end(), folder) == result.end()) result.push_back(folder);
    };
    for (const auto& m : spotlightMatches()) {
        std::error_code ec;
        auto status = fs::symlink_status(m, ec);
        if (ec || !fs::exists(status)) continue;
        const bool isFolder = fs::is_directory(status);
        const std::string name = lastComponent(m);
        if (isFolder && namesCanonicallyEqual(name, sourceName)) {
            add(m);
            continue;
        }
        for (const auto& child : sourceRoot->children()) {
            if (namesCanonicallyEqual(child->pathComponent(), name) && child->isDirectory() == isFolder) add(m.parent_path());
        }
    }
    return result;
}

MatchLevel FileSystemDirectoryContainsDirectoryActivity::runComparison() {
    if (checksumAlgorithms_) return compareTreesByChecksum();
    if (comparisonAttributes_) return compareTreesByAttributes();
    return MatchLevel::unmatched;
}

MatchLevel FileSystemDirectoryContainsDirectoryActivity::resultLevel(
    const OrderedURLMap<std::pair<std::size_t, std::size_t>>& counts) const {
    if (cancelOrderIssued()) return MatchLevel::unmatched;
    std::size_t full = 0, partial = 0;
    for (const auto& source : sourceDirectories_) {
        for (const auto& [k, v] : counts) {
            if (k != source) continue;
            if (v.first >= 1) ++full;
            if (v.second >= 1) ++partial;
            break;
        }
    }
    if (!sourceDirectories_.empty() && full == sourceDirectories_.size()) return MatchLevel::full;
    if (full != 0 || partial != 0) return MatchLevel::partial;
    return MatchLevel::unmatched;
}

MatchLevel FileSystemDirectoryContainsDirectoryActivity::compareTreesByChecksum() {
    const auto& algorithms = *checksumAlgorithms_;
    OrderedURLMap<FileSystemTreeNodePtr> registry;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        registry = sourceTreeRegistry_;
    }
    OrderedURLMap<std::vector<fs::path>> candidatesBySource;
    std::vector<fs::path> allCandidates;
    for (const auto& [source, root] : registry) {
        auto candidates = candidateFolders(root);
        if (candidates.empty()) continue;
        for (const auto& c : candidates)
            if (std::find(allCandidates.begin(), allCandidates.end(), c) == allCandidates.end()) allCandidates.push_back(c);
        storeIn(candidatesBySource, source, std::move(candidates));
    }
    if (cancelOrderIssued()) return MatchLevel::unmatched;

    std::uint64_t total = 0;
    auto makeBuilder = [&](const fs::path& folder) {
        auto builder = std::make_shared<ChecksumTreeBuilder>(folder, algorithms);
        builder->setCancelFlag(&cancelFlag());
        if (!builder->subTreeIsBuilt) {
            builder->subTreeIsBuilt = true;
            buildFileSystemTree(builder->rootNode, true, {}, &cancelFlag());
        }
        // The root's fileSize, without a look per level: a fresh tree caches nothing.
        total += FileSystemTreeNode::totalSize(*builder->rootNode, false);
        return builder;
    };
    OrderedURLMap<ChecksumTreeBuilderPtr> sourceBuilders, compareBuilders;
    for (const auto& [source, candidates] : candidatesBySource) {
        if (cancelOrderIssued()) break;
        storeIn(sourceBuilders, source, makeBuilder(source));
    }
    if (cancelOrderIssued()) return MatchLevel::unmatched;
    for (const auto& folder : allCandidates) {
        if (cancelOrderIssued()) break;
        storeIn(compareBuilders, folder, makeBuilder(folder));
    }
    if (cancelOrderIssued()) return MatchLevel::unmatched;

    double base = 0.0;
    std::vector<ChecksumTreeBuilderPtr> builders;
    for (const auto& [k, b] : sourceBuilders) builders.push_back(b);
    for (const auto& [k, b] : compareBuilders) builders.push_back(b);
    for (const auto& builder : builders) {
        // The root's own size is never cached, so its fileSize would walk the
        // whole tree once more; the sizing pass gives the same number.
        builder->totalTreeSize = FileSystemTreeNode::totalSize(*builder->rootNode, true);
        const auto size = builder->totalTreeSize;
        const double share = total != 0 ? static_cast<double>(static_cast<long double>(size) / total) : 0.0;
        builder->floatingTreeSize = static_cast<long double>(builder->totalTreeSize);
        builder->postorderCalculateChecksumsForTreeRootedAtURL(
            builder->rootNode,
            [&](float fraction, bool& stop) {
                if (cancelOrderIssued()) {
                    stop = true;
                    return;
                }
                queueProgress(base + fraction * share, false);
            },
            [&](const FileSystemTreeNodePtr&, const ChecksumPair&, bool& stop) {
                if (cancelOrderIssued()) stop = true;
            });
        base += share;
    }
    if (cancelOrderIssued()) return MatchLevel::unmatched;

    OrderedURLMap<std::pair<std::size_t, std::size_t>> counts;
    for (const auto& [source, candidates] : candidatesBySource) {
        if (cancelOrderIssued()) break;
        auto* sourceBuilder = findIn(sourceBuilders, source);
        if (!sourceBuilder) continue;
        TreeAssociationsByCompare pairs;
        std::size_t full = 0, partial = 0;
        for (const auto& candidate : candidates) {
            auto* compareBuilder = findIn(compareBuilders, candidate);
            if (!compareBuilder) continue;
            auto sourceRoot = (*sourceBuilder)->rootNode;
            auto compareRoot = (*compareBuilder)->rootNode;
            auto tree = std::make_shared<FileSystemAssociationTree>(sourceRoot, compareRoot);
            tree->buildAssociations();
            MatchLevel level = MatchLevel::unmatched;
            if (compareRoot->checksumsMatch(*sourceRoot)) {
                level = MatchLevel::full;
                ++full;
            } else {
                for (const auto& child : tree->associationRoot()->children) {
                    auto s = std::dynamic_pointer_cast<ChecksumFileSystemTreeNode>(child->sourceTreeNode.lock());
                    auto c = std::dynamic_pointer_cast<ChecksumFileSystemTreeNode>(child->compareTreeNode.lock());
                    if (s && c && c->checksumsMatch(*s)) {
                        level = MatchLevel::partial;
                        ++partial;
                        break;
                    }
                }
            }
            tree->setRootMatchLevel(level);
            storeIn(pairs, compareRoot->url(), tree);
        }
        {
            std::lock_guard<std::mutex> lock(mutex_);
            storeIn(sourceToTargetsTreeAssociations_, source, std::move(pairs));
        }
        storeIn(counts, source, std::make_pair(full, partial));
    }
    return resultLevel(counts);
}

MatchLevel FileSystemDirectoryContainsDirectoryActivity::compareTreesByAttributes() {
    const FileEqualityAttributes wanted = *comparisonAttributes_;
    OrderedURLMap<FileSystemTreeNodePtr> registry;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        registry = sourceTreeRegistry_;
    }
    OrderedURLMap<std::pair<std::size_t, std::size_t>> counts;
    for (const auto& [source, root] : registry) {
        auto candidates = candidateFolders(root);
        if (candidates.empty()) continue;
        auto sourceRoot = std::make_shared<FileSystemTreeNode>(source.string());
        buildFileSystemTree(sourceRoot, true, {}, &cancelFlag());
        TreeAssociationsByCompare pairs;
        std::size_t full = 0, partial = 0;
        for (const auto& candidate : candidates) {
            auto compareRoot = std::make_shared<FileSystemTreeNode>(candidate.string());
            buildFileSystemTree(compareRoot, true, {}, &cancelFlag());
            auto tree = std::make_shared<FileSystemAssociationTree>(sourceRoot, compareRoot);
            tree->buildAssociations();
            const auto shared = compareRoot->sharedEqualityAttributes(*sourceRoot).intersection(wanted);
            MatchLevel level = MatchLevel::unmatched;
            if (shared == wanted) {
                level = MatchLevel::full;
                ++full;
            } else if (!shared.isEmpty()) {
                level = MatchLevel::partial;
                ++partial;
            } else {
                for (const auto& child : tree->associationRoot()->children) {
                    auto s = child->sourceTreeNode.lock();
                    auto c = child->compareTreeNode.lock();
                    if (s && c && !c->sharedEqualityAttributes(*s).intersection(wanted).isEmpty()) {
                        level = MatchLevel::partial;
                        ++partial;
                        break;
                    }
                }
            }
            tree->setRootMatchLevel(level);
            storeIn(pairs, compareRoot->url(), tree);
        }
        {
            std::lock_guard<std::mutex> lock(mutex_);
            storeIn(sourceToTargetsTreeAssociations_, source, std::move(pairs));
        }
        storeIn(counts, source, std::make_pair(full, partial));
    }
    return resultLevel(counts);
}

fd::Result<Json> FileSystemDirectoryContainsDirectoryActivity::toJson() const {
    Json out = Json::object();
    encodeComparisonCommonFields(out);
    out["sourceFolders"] = encodeURLList(sourceDirectories_);
    out["compareFolders"] = encodeURLList(compareDirectories_);
    out["searchType"] = static_cast<std::int64_t>(DirectorySearchType::contains);
    out["fileSystemMatchAttributes"] = comparisonAttributes_ ? Json(comparisonAttributes_->rawValue()) : Json(nullptr);
    if (checksumAlgorithms_) out["algorithms"] = encodeAlgorithms(*checksumAlgorithms_);
    Json associations = Json::array();
    std::lock_guard<std::mutex> lock(mutex_);
    for (const auto& [source, inner] : sourceToTargetsTreeAssociations_) {
        associations.push_back(fd::fileURLString(source));
        Json innerJson = Json::array();
        for (const auto& [compare, tree] : inner) {
            auto encoded = tree->encode();
            if (!encoded.ok()) return encoded.error();
            innerJson.push_back(fd::fileURLString(compare));
            innerJson.push_back(std::move(encoded.value()));
        }
        associations.push_back(std::move(innerJson));
    }
    out["treeAssociations"] = std::move(associations);
    return out;
}

fd::Result<std::shared_ptr<FileSystemDirectoryContainsDirectoryActivity>> FileSystemDirectoryContainsDirectoryActivity::fromJson(
    const Json& json) {
    if (!json.is_object()) return readError("not an object");
    fd::JsonReader reader(json, "FileSystemDirectoryContainsDirectoryActivity");
    const auto common = decodeComparisonCommonFields(reader, json);
    const auto sources = reader.required<Json>("sourceFolders");
    const auto compares = reader.required<Json>("compareFolders");
    const auto searchType = reader.required<std::int64_t>("searchType");
    const auto associations = reader.required<Json>("treeAssociations");
    if (!reader.ok()) return reader.error();
    if (searchType != static_cast<std::int64_t>(DirectorySearchType::contains)) return readError("not a containment comparison");
    auto sourceList = decodeURLList(sources);
    auto compareList = decodeURLList(compares);
    if (!sourceList || !compareList) return readError("a folder list is malformed");
    if (!associations.is_array() || associations.size() % 2 != 0) return readError("\"treeAssociations\" is malformed");
    std::shared_ptr<FileSystemDirectoryContainsDirectoryActivity> activity(new FileSystemDirectoryContainsDirectoryActivity(common));
    activity->sourceDirectories_ = std::move(*sourceList);
    activity->compareDirectories_ = std::move(*compareList);
    if (auto it = json.find("fileSystemMatchAttributes"); it != json.end()) {
        if (auto raw = fd::jsonValueAs<std::int64_t>(*it)) activity->comparisonAttributes_ = FileEqualityAttributes(*raw);
    }
    if (auto it = json.find("algorithms"); it != json.end()) activity->checksumAlgorithms_ = decodeAlgorithms(*it);
    for (std::size_t i = 0; i < associations.size(); i += 2) {
        auto source = fd::jsonValueAs<fs::path>(associations[i]);
        const Json& inner = associations[i + 1];
        if (!source || !inner.is_array() || inner.size() % 2 != 0) return readError("\"treeAssociations\" is malformed");
        TreeAssociationsByCompare byCompare;
        for (std::size_t j = 0; j < inner.size(); j += 2) {
            auto compare = fd::jsonValueAs<fs::path>(inner[j]);
            if (!compare) return readError("\"treeAssociations\" has a bad folder URL");
            auto tree = FileSystemAssociationTree::decode(inner[j + 1]);
            if (!tree.ok()) return tree.error();
            storeIn(byCompare, *compare, tree.value());
        }
        storeIn(activity->sourceToTargetsTreeAssociations_, *source, std::move(byCompare));
    }
    return activity;
}

void FileSystemDirectoryContainsDirectoryActivity::registerCoder() {
    auto decodeContains = [](const Json& json) -> fd::Result<std::shared_ptr<SumwiseActivity>> {
        auto activity = fromJson(json);
        if (!activity) return activity.error();
        return std::shared_ptr<SumwiseActivity>(*activity);
    };
    CachedActivityCoder contains;
    contains.encode = [](const SumwiseActivity& activity) -> std::optional<Json> {
        auto typed = dynamic_cast<const FileSystemDirectoryContainsDirectoryActivity*>(&activity);
        if (!typed) return std::nullopt;
        auto json = typed->toJson();
        if (!json) return std::nullopt;
        return json.value();
    };
    contains.decode = decodeContains;
    CachedActivityCoders::shared().registerCoder(CachedActivitySlot::directoryContainsComparison, contains);

    // The directory-equals slot is tried first and accepts the same keys, so a
    // saved containment comparison (searchType 1) is handed on to its own reader.
    CachedActivityCoder equals;
    equals.encode = [](const SumwiseActivity& activity) -> std::optional<Json> {
        auto typed = dynamic_cast<const FileSystemDirectoryEqualsComparisonActivity*>(&activity);
        if (!typed) return std::nullopt;
        auto json = typed->toJson();
        if (!json) return std::nullopt;
        return json.value();
    };
    equals.decode = [decodeContains](const Json& json) -> fd::Result<std::shared_ptr<SumwiseActivity>> {
        if (json.is_object()) {
            auto it = json.find("searchType");
            if (it != json.end() && it->is_number_integer() &&
                it->get<std::int64_t>() == static_cast<std::int64_t>(DirectorySearchType::contains))
                return decodeContains(json);
        }
        for (const auto& entry : comparisonDecoders()) {
            if (entry.className == "FileSystemDirectoryEqualsComparisonActivity" && entry.decode) return entry.decode(json);
        }
        return readError("no directory-equals reader");
    };
    CachedActivityCoders::shared().registerCoder(CachedActivitySlot::directoryEqualsComparison, equals);
}

namespace {
const bool registered = (FileSystemDirectoryContainsDirectoryActivity::registerCoder(), true);
}  // namespace

}  // namespace sumwise
