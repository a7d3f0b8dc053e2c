#pragma once
// A node of a verification's result tree: a file or folder beside the list,
// and for a listed file the verifier's judgement of it.

#include <memory>
#include <string>
#include <string_view>
#include <cstdint>
#include <vector>

#include "outside/Paperlyn/RPTVerificationFileEntry.hpp"
#include "trees/FileSystemTreeNode.hpp"

namespace sumwise {

class VerifyReportTreeNode;
using VerifyReportTreeNodePtr = std::shared_ptr<VerifyReportTreeNode>;

class VerifyReportTreeNode : public FileSystemTreeNode {
public:
    static constexpr const char* kClassName = "VerifyReportTreeNode";
    static constexpr const char* kFileEntryKey = "mhlEntry";
    // Every entry of a path the list names more than once, in list order.
    static constexpr const char* kListedEntriesKey = "mhlEntries";

    explicit VerifyReportTreeNode(std::string pathComponent);
    VerifyReportTreeNode(std::string pathComponent, const FileSystemTreeNodePtr& parent);

    FileSystemTreeNodePtr makeNode(std::string pathComponent, const FileSystemTreeNodePtr& parent) const override;
    const char* archiveClassName() const override { return kClassName; }

    // The listed file this node stands for; empty for folders. For a path the
    // list names more than once, the entry whose outcome the node shows: the
    // first one that failed, else the latest.
    std::shared_ptr<outside::Paperlyn::RPTVerificationFileEntry> fileEntry;

    // Every entry of this node in list order: fileEntry alone, or each entry of
    // a path listed more than once, so no entry's outcome is lost.
    std::vector<std::shared_ptr<outside::Paperlyn::RPTVerificationFileEntry>> entries() const;
    // Files one more entry of this node's path.
    void addEntry(std::shared_ptr<outside::Paperlyn::RPTVerificationFileEntry> entry);

    // Called on a root: files the entry in this root's tree. The node of the
    // entry's folder is looked for breadth-first (paths compare exactly, so two
    // names that differ only in case stay two files); when none is found the
    // folders below the root are made afresh. An entry that is the root itself
    // (a file beside the list) is held by the root. An entry of a path already
    // filed is kept beside the earlier ones (addEntry). Answers false when the
    // entry lies outside this root and was not filed.
    bool insert(std::shared_ptr<outside::Paperlyn::RPTVerificationFileEntry> entry);

    void encode(nlohmann::json& coder) const override;

    // Makes sure archives may name this class; called before any reading.
    static void registerArchiveClass();

protected:
    // Calls visit with the index of every child named name, in child order,
    // until it answers true. The index is kept up to date as children are
    // added and made afresh when they were replaced.
    template <class Visit>
    void forEachChildNamed(std::string_view name, Visit&& visit) const;
    void appendChild(const FileSystemTreeNodePtr& child);

    // Reads the base keys, then "mhlEntry" when it holds a readable entry.
    outside::foundation::Status decode(const nlohmann::json& coder) override;

private:
    void indexChildren() const;

    // An open-addressing table of child indices plus one, by the hash of the
    // child's name (0: free): no copy of a name and no allocation per child,
    // and names are compared with the children's own. Made for a node once it
    // has children, so a file's node carries only the pointer.
    struct ChildIndex {
        std::vector<std::uint32_t> table;
        std::size_t indexed = 0;
        const FileSystemTreeNode* first = nullptr;
    };
    mutable std::unique_ptr<ChildIndex> childIndex_;
    // Set only for a path listed more than once: all its entries in list order.
    std::vector<std::shared_ptr<outside::Paperlyn::RPTVerificationFileEntry>> listedEntries_;
    // On a root: the folder of the last entry filed and its node. Consecutive
    // entries of one folder, the usual order of a list, skip the walk down.
    // Only the leaves added below that node are made while it is kept, and
    // they cannot take its path, so it stays the first node with that path.
    struct LastFolder {
        std::string path;
        VerifyReportTreeNode* node = nullptr;
    };
    std::unique_ptr<LastFolder> lastFolder_;
};

}  // namespace sumwise
