/*
 * Compares, saves and restores the digests a tree node holds per algorithm. Comparison runs in
 * layers: checksumComparison gives a result per algorithm, checksumsMatch reduces these to one
 * answer, and sharedEqualityAttributes adds that answer to what the base class found. Encoding and
 * decoding share one JSON object with the base class, so the key names here must agree in both
 * directions.
 */
#include "trees/ChecksumFileSystemTreeNode.hpp"

#include <charconv>
#include <strings.h>

namespace sumwise {

using nlohmann::json;
namespace fnd = outside::foundation;

namespace {

// The sizes are compared first because strncasecmp looks at a.size() characters only: without
// that, "ab" would equal "abc".
bool equalIgnoringCase(const std::string& a, const std::string& b) {
    return a.size() == b.size() && ::strncasecmp(a.data(), b.data(), a.size()) == 0;
}

// The whole key must be a decimal number that fits 64 bits: "12" gives 12, while "", "-1" and
// "12a" give nothing, the last because parsing stops before the end.
std::optional<std::uint64_t> parseAlgorithmKey(const std::string& key) {
    std::uint64_t value = 0;
    const char* end = key.data() + key.size();
    auto [ptr, ec] = std::from_chars(key.data(), end, value);
    if (ec != std::errc() || ptr != end || key.empty()) return std::nullopt;
    return value;
}

std::optional<Date> dateValue(const json& coder, const char* key) {
    auto it = coder.find(key);
    if (it == coder.end() || !it->is_number()) return std::nullopt;
    return Date::fromReferenceSeconds(it->get<double>());
}

}  // namespace

ChecksumFileSystemTreeNode::ChecksumFileSystemTreeNode(std::string pathComponent)
    : FileSystemTreeNode(std::move(pathComponent)) {}

ChecksumFileSystemTreeNode::ChecksumFileSystemTreeNode(std::string pathComponent,
                                                       const FileSystemTreeNodePtr& parent)
    : FileSystemTreeNode(std::move(pathComponent), parent) {}

FileSystemTreeNodePtr ChecksumFileSystemTreeNode::makeNode(std::string pathComponent,
                                                           const FileSystemTreeNodePtr& parent) const {
    return std::make_shared<ChecksumFileSystemTreeNode>(std::move(pathComponent), parent);
}

std::map<ChecksumType, bool> ChecksumFileSystemTreeNode::checksumComparison(
    const ChecksumFileSystemTreeNode& other, bool ignoringMissing) const {
    // Algorithms that only the other node has never appear. With 1 and 2 here and 2 and 3 there,
    // the result holds 2, plus 1 as false unless missing ones are ignored.
    std::map<ChecksumType, bool> result;
    for (const auto& [algorithm, value] : checksumLookup) {
        auto it = other.checksumLookup.find(algorithm);
        if (it != other.checksumLookup.end()) {
            result[algorithm] = equalIgnoringCase(value, it->second);
        } else if (!ignoringMissing) {
            result[algorithm] = false;
        }
    }
    return result;
}

bool ChecksumFileSystemTreeNode::checksumsMatch(const ChecksumFileSystemTreeNode& other) const {
    const auto comparison = checksumComparison(other, true);
    // Without a common algorithm nothing was compared; the loop below would otherwise report two
    // nodes without digests as equal.
    if (comparison.empty()) return false;
    for (const auto& [algorithm, equal] : comparison) {
        if (!equal) return false;
    }
    return true;
}

FileEqualityAttributes ChecksumFileSystemTreeNode::sharedEqualityAttributes(
    const FileSystemTreeNode& other) const {
    FileEqualityAttributes shared = FileSystemTreeNode::sharedEqualityAttributes(other);
    if (const auto* node = dynamic_cast<const ChecksumFileSystemTreeNode*>(&other)) {
        if (checksumsMatch(*node)) shared.insert(FileEqualityAttributes::checksum);
    }
    return shared;
}

void ChecksumFileSystemTreeNode::encode(json& coder) const {
    json lookup = json::object();
    // JSON object keys are strings, so the algorithm number is written in decimal, the form
    // parseAlgorithmKey reads back.
    for (const auto& [algorithm, value] : checksumLookup) lookup[std::to_string(algorithm)] = value;
    coder["checksumLookup"] = std::move(lookup);
    if (checksummedAttributes) {
        coder["checksummedFileSize"] = checksummedAttributes->size;
        if (checksummedAttributes->dateCreated) {
            coder["checksummedDateCreated"] = checksummedAttributes->dateCreated->timeIntervalSinceReferenceDate();
        }
        if (checksummedAttributes->dateModified) {
            coder["checksummedDateModified"] = checksummedAttributes->dateModified->timeIntervalSinceReferenceDate();
        }
    }
    FileSystemTreeNode::encode(coder);
}

fnd::Status ChecksumFileSystemTreeNode::decode(const json& coder) {
    auto status = FileSystemTreeNode::decode(coder);
    if (!status.ok()) return status;
    if (auto it = coder.find("checksumLookup"); it != coder.end() && it->is_object()) {
        // Entries are gathered aside so that one bad key or value drops the whole table and leaves
        // checksumLookup as it was, never half filled. Decoding still succeeds.
        std::map<ChecksumType, std::string> lookup;
        bool valid = true;
        for (auto entry = it->begin(); entry != it->end(); ++entry) {
            const auto algorithm = parseAlgorithmKey(entry.key());
            if (!algorithm || !entry.value().is_string()) {
                valid = false;
                break;
            }
            lookup[*algorithm] = entry.value().get<std::string>();
        }
        if (valid) checksumLookup = std::move(lookup);
    }
    // The size decides whether there is a record at all: if it is missing, negative or fractional,
    // the dates are ignored too. A missing or non-numeric date only leaves that date unset.
    if (auto it = coder.find("checksummedFileSize"); it != coder.end() && it->is_number_unsigned()) {
        ChecksummedAttributes attributes;
        attributes.size = it->get<std::uint64_t>();
        attributes.dateCreated = dateValue(coder, "checksummedDateCreated");
        attributes.dateModified = dateValue(coder, "checksummedDateModified");
        checksummedAttributes = attributes;
    }
    return {};
}

}  // namespace sumwise
