#pragma once
// Checksums one folder tree (or one file) with one or more algorithms: every
// file through the checksum generator, then every folder from its children's
// digests (the algorithm's digest of the children's raw digests, concatenated
// in canonical name order). The callbacks all run on the caller's thread, in
// tree order; files are read and hashed a few at a time on helper threads
// ahead of that order, and their results are handed over strictly in it.

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <vector>

#include <nlohmann/json.hpp>

#include "outside/QuillonSecurity/ChecksumGenerator.hpp"
#include "outside/foundation/Error.hpp"
#include "trees/ChecksumFileSystemTreeNode.hpp"

namespace sumwise {

using outside::QuillonSecurity::ChecksumGenerator;

class ChecksumFilePipeline;

class ChecksumTreeBuilder {
public:
    // The fraction of the tree's bytes checksummed so far (0 to 1) and a stop
    // flag that ends the pass over the current file.
    using PercentCompleteBlock = std::function<void(float fraction, bool& stop)>;
    // A checksum was just stored for node. For a folder, setting the flag skips
    // the folder's remaining algorithms.
    using UpdateBlock =
        std::function<void(const FileSystemTreeNodePtr& node, const ChecksumPair& pair, bool& stop)>;

    ChecksumTreeBuilder(const std::filesystem::path& rootURL, std::vector<ChecksumType> algorithms);
    ~ChecksumTreeBuilder();
    ChecksumTreeBuilder(const ChecksumTreeBuilder&) = delete;
    ChecksumTreeBuilder& operator=(const ChecksumTreeBuilder&) = delete;

    // Saved form: "progress", "bytesChecksummed", "treeSize", "rootNodeData"
    // (Base64 keyed archive of rootNode), "algorithms".
    nlohmann::json encode() const;
    static outside::foundation::Result<std::shared_ptr<ChecksumTreeBuilder>> decode(const nlohmann::json& json);

    // Checksums the subtree at node, files first, each folder after all of its
    // children. Both blocks run on this thread before it returns.
    void postorderCalculateChecksumsForTreeRootedAtURL(const FileSystemTreeNodePtr& node,
                                                       const PercentCompleteBlock& percentCompleteBlock,
                                                       const UpdateBlock& updateBlock);

    // When set and raised, the pass checksums no further file and computes no
    // further folder digest, so a cancelled run ends without opening the rest
    // of the tree.
    void setCancelFlag(const std::atomic<bool>* cancelFlag) { cancelFlag_ = cancelFlag; }

    const ChecksumGenerator& generator() const { return generator_; }

    // During an update call for a file: the path the pass read the file at,
    // the node's url(), already made. The update block may take it (move from
    // it): the builder has no further use for it, and a later call for the
    // same file then finds it empty. Null during any other call (folders).
    std::filesystem::path* urlOfStoredFile() const { return storedFileURL_; }

    std::vector<ChecksumType> checksumAlgorithms;
    bool checksumDirectories = true;
    bool deepBuild = true;
    bool storeChecksumValues = true;
    bool subTreeIsBuilt = false;
    ChecksumFileSystemTreeNodePtr rootNode;
    long double floatingTreeSize = 0.0L;
    std::uint64_t totalTreeSize = 0;
    std::uint64_t totalFileBytesChecksummed = 0;
    float fileChecksumProgress = 0.0f;

private:
    ChecksumTreeBuilder(ChecksumFileSystemTreeNodePtr root, std::vector<ChecksumType> algorithms);

    bool cancelled() const;
    float fractionOf(std::uint64_t bytes) const;
    void checksumFile(const FileSystemTreeNodePtr& node, std::size_t fileIndex, ChecksumFilePipeline& pipeline,
                      const PercentCompleteBlock& percentCompleteBlock, const UpdateBlock& updateBlock);
    void checksumFolder(const FileSystemTreeNodePtr& node, const UpdateBlock& updateBlock);
    void storeChecksum(const FileSystemTreeNodePtr& node, const ChecksumPair& pair,
                       const UpdateBlock& updateBlock, bool& stop);

    ChecksumGenerator generator_;
    // One generator per algorithm for folder digests: a folder's digest of one
    // algorithm is made over its children's digests of that same algorithm.
    std::vector<ChecksumGenerator> folderGenerators_;
    const std::atomic<bool>* cancelFlag_ = nullptr;
    std::filesystem::path* storedFileURL_ = nullptr;
};

using ChecksumTreeBuilderPtr = std::shared_ptr<ChecksumTreeBuilder>;

}  // namespace sumwise
