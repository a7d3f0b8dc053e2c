#include "trees/ChecksumTreeBuilder.hpp"

#include <algorithm>
#include <string>

#include "outside/foundation/FileSystem.hpp"
#include "outside/foundation/JsonCoding.hpp"
#include "outside/foundation/KeyedArchive.hpp"
#include "outside/foundation/Log.hpp"
#include "trees/TreeWalkers.hpp"
#include "trees/UnicodeNames.hpp"

namespace sumwise {

namespace fnd = outside::foundation;
namespace flog = outside::foundation::log;
namespace qs = outside::QuillonSecurity;
using nlohmann::json;

namespace {

std::vector<ChecksumGenerator> makeFolderGenerators(const std::vector<ChecksumType>& algorithms) {
    std::vector<ChecksumGenerator> generators;
    generators.reserve(algorithms.size());
    for (ChecksumType algorithm : algorithms) generators.emplace_back(std::vector<ChecksumType>{algorithm});
    return generators;
}

// The file has not changed between the two looks: same item, same size, same
// modification time.
bool sameContentStamp(const fnd::FileAttributes& a, const fnd::FileAttributes& b) {
    return a.device == b.device && a.inode == b.inode && a.size == b.size &&
           a.modificationDate == b.modificationDate;
}

}  // namespace

ChecksumTreeBuilder::ChecksumTreeBuilder(const std::filesystem::path& rootURL, std::vector<ChecksumType> algorithms)
    : ChecksumTreeBuilder(std::make_shared<ChecksumFileSystemTreeNode>(rootURL.native()), std::move(algorithms)) {}

ChecksumTreeBuilder::ChecksumTreeBuilder(ChecksumFileSystemTreeNodePtr root, std::vector<ChecksumType> algorithms)
    : checksumAlgorithms(algorithms),
      rootNode(std::move(root)),
      generator_(algorithms),
      folderGenerators_(makeFolderGenerators(algorithms)) {}

ChecksumTreeBuilder::~ChecksumTreeBuilder() = default;

bool ChecksumTreeBuilder::cancelled() const {
    return cancelFlag_ != nullptr && cancelFlag_->load(std::memory_order_acquire);
}

float ChecksumTreeBuilder::fractionOf(std::uint64_t bytes) const {
    // All of nothing is done: a tree without bytes is complete, never 0/0.
    if (!(floatingTreeSize > 0.0L)) return 1.0f;
    const long double fraction = static_cast<long double>(bytes) / floatingTreeSize;
    return static_cast<float>(std::clamp(fraction, 0.0L, 1.0L));
}

void ChecksumTreeBuilder::postorderCalculateChecksumsForTreeRootedAtURL(
    const FileSystemTreeNodePtr& node, const PercentCompleteBlock& percentCompleteBlock,
    const UpdateBlock& updateBlock) {
    if (!node || cancelled()) return;
    if (walksAsDirectory(*node)) {
        for (const auto& child : node->children()) {
            postorderCalculateChecksumsForTreeRootedAtURL(child, percentCompleteBlock, updateBlock);
            if (cancelled()) return;
        }
        checksumFolder(node, updateBlock);
    } else {
        checksumFile(node, percentCompleteBlock, updateBlock);
    }
}

void ChecksumTreeBuilder::storeChecksum(const FileSystemTreeNodePtr& node, const ChecksumPair& pair,
                                        const UpdateBlock& updateBlock, bool& stop) {
    if (storeChecksumValues) {
        if (auto* checksumNode = dynamic_cast<ChecksumFileSystemTreeNode*>(node.get())) {
            checksumNode->checksumLookup[pair.algorithm] = pair.value;
        }
    }
    if (updateBlock) updateBlock(node, pair, stop);
}

void ChecksumTreeBuilder::checksumFile(const FileSystemTreeNodePtr& node,
                                       const PercentCompleteBlock& percentCompleteBlock,
                                       const UpdateBlock& updateBlock) {
    // The work of one file is kept in this one step (read, hash, then hand
    // over in order), so that files can later be read ahead and hashed
    // side by side while the callbacks still arrive in tree order.
    const std::filesystem::path path = node->url();
    const auto before = fnd::attributesOfItem(path, true);

    std::uint64_t fileBytes = 0;
    const std::uint64_t startingTotal = totalFileBytesChecksummed;
    bool stopProgress = false;
    std::vector<ChecksumPair> supplied;
    const auto status = generator_.generateChecksumsForFile(
        path,
        [&](double, std::uint64_t bytesRead, bool& generatorStop) {
            fileBytes = bytesRead;
            fileChecksumProgress = fractionOf(startingTotal + bytesRead);
            if (percentCompleteBlock) percentCompleteBlock(fileChecksumProgress, stopProgress);
            if (stopProgress) generatorStop = true;
        },
        [&](const std::string& checksum, ChecksumType algorithm) {
            supplied.push_back(ChecksumPair{checksum, algorithm});
        });
    totalFileBytesChecksummed += fileBytes;

    if (!status.ok()) {
        if (status.error().code != qs::kChecksumErrorStopped) {
            flog::warning("Could not checksum {}: {}", path.native(), status.error().message());
        }
        return;
    }
    // A digest of a file that changed while it was read belongs to no version
    // of the file; it is dropped rather than stored as if it were sound.
    const auto after = fnd::attributesOfItem(path, true);
    if (!before.ok() || !after.ok() || !sameContentStamp(*before, *after)) {
        flog::warning("{} changed while its checksum was computed; no checksum is kept", path.native());
        return;
    }
    if (auto* checksumNode = dynamic_cast<ChecksumFileSystemTreeNode*>(node.get())) {
        checksumNode->checksummedAttributes =
            ChecksummedAttributes{before->size, before->creationDate, before->modificationDate};
    }
    // Whatever the update callback sets here, the run goes on: a file's
    // checksums are all handed over.
    bool stopUpdate = false;
    for (const auto& pair : supplied) storeChecksum(node, pair, updateBlock, stopUpdate);
}

void ChecksumTreeBuilder::checksumFolder(const FileSystemTreeNodePtr& node, const UpdateBlock& updateBlock) {
    if (node->walkState() == WalkState::unlisted) {
        // Its entries are unknown, and the digest of an empty folder would
        // claim otherwise.
        flog::warning("{} could not be listed; it gets no folder checksum", node->url().native());
        return;
    }
    struct Entry {
        std::string key;
        const FileSystemTreeNode* child;
    };
    std::vector<Entry> entries;
    entries.reserve(node->children().size());
    for (const auto& child : node->children()) entries.push_back({nfcName(child->pathComponent()), child.get()});
    // Every child takes part, also two names that compose alike.
    std::sort(entries.begin(), entries.end(), [](const Entry& a, const Entry& b) {
        if (a.key != b.key) return a.key < b.key;
        return a.child->pathComponent() < b.child->pathComponent();
    });

    bool stopFolder = false;
    for (std::size_t index = 0; index < checksumAlgorithms.size() && !stopFolder; ++index) {
        const ChecksumType algorithm = checksumAlgorithms[index];
        std::vector<std::uint8_t> bytes;
        bool complete = true;
        for (const auto& entry : entries) {
            const auto* checksumChild = dynamic_cast<const ChecksumFileSystemTreeNode*>(entry.child);
            std::optional<std::vector<std::uint8_t>> digest;
            if (checksumChild != nullptr) {
                auto it = checksumChild->checksumLookup.find(algorithm);
                if (it != checksumChild->checksumLookup.end()) digest = ChecksumGenerator::dataFromHexString(it->second);
            }
            if (!digest) {
                flog::warning("No checksum node or value was found where one should have existed");
                complete = false;
                continue;
            }
            bytes.insert(bytes.end(), digest->begin(), digest->end());
        }
        // A folder digest that leaves a child out would match a folder that
        // lacks that child: without every child's digest there is none.
        if (!complete) continue;
        std::vector<ChecksumPair> supplied;
        const auto status = folderGenerators_[index].generateChecksumForData(
            bytes, [](double, std::uint64_t, bool&) {},
            [&](const std::string& checksum, ChecksumType suppliedAlgorithm) {
                supplied.push_back(ChecksumPair{checksum, suppliedAlgorithm});
            });
        if (!status.ok()) continue;
        for (const auto& pair : supplied) storeChecksum(node, pair, updateBlock, stopFolder);
    }
}

json ChecksumTreeBuilder::encode() const {
    json out = json::object();
    out["progress"] = fileChecksumProgress;
    out["bytesChecksummed"] = totalFileBytesChecksummed;
    out["treeSize"] = totalTreeSize;
    out["rootNodeData"] = fnd::base64Encode(FileSystemTreeNode::archivedData(*rootNode));
    json algorithms = json::array();
    for (ChecksumType algorithm : checksumAlgorithms) algorithms.push_back(algorithm);
    out["algorithms"] = std::move(algorithms);
    return out;
}

fnd::Result<ChecksumTreeBuilderPtr> ChecksumTreeBuilder::decode(const json& object) {
    if (!object.is_object()) {
        return fnd::Error::make(fnd::kJsonErrorDomain, 4864, "The checksum tree could not be read.",
                                "ChecksumTreeBuilder: not an object");
    }
    fnd::JsonReader reader(object, "ChecksumTreeBuilder");
    const double progress = reader.required<double>("progress");
    std::vector<ChecksumType> algorithms;
    if (auto list = reader.optional<fnd::Json>("algorithms"); list && list->is_array()) {
        bool valid = true;
        for (const auto& element : *list) {
            auto number = fnd::jsonValueAs<std::uint64_t>(element);
            if (!number) {
                valid = false;
                break;
            }
            algorithms.push_back(*number);
        }
        if (!valid) algorithms.clear();
    }
    const auto bytesChecksummed = reader.required<std::uint64_t>("bytesChecksummed");
    const auto treeSize = reader.required<std::uint64_t>("treeSize");
    const auto rootData = reader.required<fnd::Data>("rootNodeData");
    if (!reader.ok()) return reader.error();

    auto root = FileSystemTreeNode::unarchiveTree(rootData, ChecksumFileSystemTreeNode::kClassName);
    if (!root.ok()) return root.error();
    auto checksumRoot = std::dynamic_pointer_cast<ChecksumFileSystemTreeNode>(root.value());
    if (!checksumRoot) {
        return fnd::Error::make(fnd::kKeyedArchiveErrorDomain, 4864, "The checksum tree could not be read.",
                                "the archived root is no checksum tree node");
    }
    ChecksumTreeBuilderPtr builder(new ChecksumTreeBuilder(std::move(checksumRoot), std::move(algorithms)));
    builder->fileChecksumProgress = static_cast<float>(std::clamp(progress, 0.0, 1.0));
    builder->totalFileBytesChecksummed = bytesChecksummed;
    builder->totalTreeSize = treeSize;
    return builder;
}

}  // namespace sumwise
