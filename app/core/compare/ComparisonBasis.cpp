#include "compare/ComparisonBasis.hpp"

#include "compare/FileSystemDirectoryCommonFilesActivity.hpp"
#include "compare/FileSystemDirectoryEqualsComparisonActivity.hpp"
#include "compare/FileSystemMultiFileComparisonActivity.hpp"
#include "compare/FileSystemSingleFileComparisonActivity.hpp"
#include "locate/FileSystemDirectoryContainsDirectoryActivity.hpp"
#include "locate/FileSystemFileLocationComparisonActivity.hpp"

namespace sumwise {

namespace {

std::string joinedWithAnd(const std::vector<std::string>& parts) {
    std::string text;
    for (std::size_t i = 0; i < parts.size(); ++i) {
        if (i > 0) text += i + 1 == parts.size() ? " and " : ", ";
        text += parts[i];
    }
    return text;
}

}  // namespace

std::string comparisonBasisText(const std::optional<std::vector<ChecksumType>>& algorithms,
                                const std::optional<FileEqualityAttributes>& attributes) {
    if (algorithms && !algorithms->empty()) {
        // Only the algorithms this program knows can have been computed.
        std::vector<std::string> names;
        for (ChecksumType type : *algorithms) {
            if (auto name = checksumTypeName(type)) names.push_back(*name);
        }
        if (names.empty()) return "contents (no checksum this program can compute)";
        return "contents (" + joinedWithAnd(names) + (names.size() == 1 ? " checksum)" : " checksums)");
    }
    const FileEqualityAttributes set = attributes.value_or(FileEqualityAttributes());
    std::vector<std::string> parts;
    if (set.contains(FileEqualityAttributes::name)) parts.emplace_back("names");
    if (set.contains(FileEqualityAttributes::size)) parts.emplace_back("sizes");
    if (set.contains(FileEqualityAttributes::dateCreated)) parts.emplace_back("creation dates");
    if (set.contains(FileEqualityAttributes::dateModified)) parts.emplace_back("modification dates");
    if (set.contains(FileEqualityAttributes::checksum)) parts.emplace_back("checksums");
    if (parts.empty()) return "nothing compared";
    std::string text = joinedWithAnd(parts);
    if (!set.contains(FileEqualityAttributes::checksum)) text += "; contents not compared";
    return text;
}

std::optional<std::string> comparisonBasisDescription(const SumwiseActivity& activity) {
    if (const auto* a = dynamic_cast<const FileSystemSingleFileComparisonActivity*>(&activity))
        return comparisonBasisText(a->comparisonAlgorithms(), a->fileSystemAttributes());
    if (const auto* a = dynamic_cast<const FileSystemMultiFileComparisonActivity*>(&activity))
        return comparisonBasisText(a->checksumAlgorithms, a->comparisonAttributes);
    if (const auto* a = dynamic_cast<const FileSystemFileLocationComparisonActivity*>(&activity))
        return comparisonBasisText(a->checksumAlgorithms(), a->comparisonAttributes());
    if (const auto* a = dynamic_cast<const FileSystemDirectoryContainsDirectoryActivity*>(&activity))
        return comparisonBasisText(a->checksumAlgorithms(), a->comparisonAttributes());
    if (const auto* a = dynamic_cast<const FileSystemDirectoryEqualsComparisonActivity*>(&activity))
        return comparisonBasisText(a->checksumAlgorithms(), a->comparisonAttributes());
    if (const auto* a = dynamic_cast<const FileSystemDirectoryCommonFilesActivity*>(&activity))
        return comparisonBasisText(a->checksumAlgorithms(), a->comparisonAttributes());
    return std::nullopt;
}

}  // namespace sumwise
