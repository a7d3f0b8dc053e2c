#pragma once
// A tree node that carries checksums: per algorithm, the hexadecimal text the
// checksum generator supplied.

#include <cstdint>
#include <map>
#include <optional>
#include <string>

#include "outside/QuillonSecurity/ChecksumGenerator.hpp"
#include "trees/FileSystemTreeNode.hpp"

namespace sumwise {

using outside::QuillonSecurity::ChecksumPair;
using outside::QuillonSecurity::ChecksumType;

// The attributes of a file as they were when its checksums were computed, so
// that a checksum file never pairs a checksum with a size or a date read later.
struct ChecksummedAttributes {
    std::uint64_t size = 0;
    std::optional<Date> dateCreated;
    std::optional<Date> dateModified;
    bool operator==(const ChecksummedAttributes&) const = default;
};

class ChecksumFileSystemTreeNode : public FileSystemTreeNode {
public:
    static constexpr const char* kClassName = "ChecksumFileSystemTreeNode";

    explicit ChecksumFileSystemTreeNode(std::string pathComponent);
    ChecksumFileSystemTreeNode(std::string pathComponent, const FileSystemTreeNodePtr& parent);

    FileSystemTreeNodePtr makeNode(std::string pathComponent,
                                   const FileSystemTreeNodePtr& parent) const override;
    const char* archiveClassName() const override { return kClassName; }

    std::map<ChecksumType, std::string> checksumLookup;
    std::optional<ChecksummedAttributes> checksummedAttributes;

    // Per algorithm of this node: whether the other node's text is equal
    // ignoring letter case. An algorithm the other node lacks is left out when
    // ignoringMissing, else recorded as false.
    std::map<ChecksumType, bool> checksumComparison(const ChecksumFileSystemTreeNode& other,
                                                    bool ignoringMissing) const;
    // At least one algorithm on both sides and no common algorithm differs.
    bool checksumsMatch(const ChecksumFileSystemTreeNode& other) const;

    FileEqualityAttributes sharedEqualityAttributes(const FileSystemTreeNode& other) const override;

    void encode(nlohmann::json& coder) const override;

protected:
    outside::foundation::Status decode(const nlohmann::json& coder) override;
};

using ChecksumFileSystemTreeNodePtr = std::shared_ptr<ChecksumFileSystemTreeNode>;

}  // namespace sumwise
