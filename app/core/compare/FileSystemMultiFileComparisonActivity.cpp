#include "compare/FileSystemMultiFileComparisonActivity.hpp"

#include <algorithm>

#include "compare/FileMatchGrouping.hpp"
#include "compare/ComparisonBasis.hpp"
#include "compare/FileSystemComparisonActivityReportWriter.hpp"

namespace sumwise {

namespace fs = std::filesystem;
namespace fnd = outside::foundation;
using fnd::Json;

FileSystemMultiFileComparisonActivity::FileSystemMultiFileComparisonActivity(Token, std::string activityId)
    : FileSystemComparisonActivityBase(std::move(activityId), CancelForm::queued) {}

FileSystemMultiFileComparisonActivity::FileSystemMultiFileComparisonActivity(Token, const ComparisonCommonFields& fields)
    : FileSystemComparisonActivityBase(fields, CancelForm::queued) {}

FileSystemMultiFileComparisonActivityPtr FileSystemMultiFileComparisonActivity::create(std::string activityId,
                                                                                       std::vector<fs::path> sourceFiles,
                                                                                       std::vector<fs::path> targetFiles) {
    auto activity = std::make_shared<FileSystemMultiFileComparisonActivity>(Token{}, std::move(activityId));
    activity->sourceFiles_ = std::move(sourceFiles);
    activity->targetFiles_ = std::move(targetFiles);
    return activity;
}

void FileSystemMultiFileComparisonActivity::runComparisonWork() {
    std::vector<FileComparisonAttributesGroupPtr> groups;
    if (checksumAlgorithms) {
        groups = groupMatchingFiles(sourceFiles_, targetFiles_, checksumAlgorithms, FileEqualityAttributes::checksum,
                                    false, [this](float fraction, bool& stop) {
                                        if (cancelOrderIssued()) {
                                            stop = true;
                                            return;
                                        }
                                        queueProgress(fraction, false);
                                    });
    } else if (comparisonAttributes) {
        groups = groupMatchingFiles(sourceFiles_, targetFiles_, std::nullopt, *comparisonAttributes, false);
    }

    std::vector<FileComparisonAttributesGroupPtr> matched;
    std::vector<fs::path> matchedSources;
    for (const auto& group : groups) {
        if (group->matchingAttributes.empty()) continue;
        matched.push_back(group);
        const fs::path& source = group->sourceAttributes->url();
        if (std::find(matchedSources.begin(), matchedSources.end(), source) == matchedSources.end())
            matchedSources.push_back(source);
    }
    MatchLevel level = MatchLevel::unmatched;
    if (!matched.empty()) {
        const auto count = std::count_if(sourceFiles_.begin(), sourceFiles_.end(), [&](const fs::path& file) {
            return std::find(matchedSources.begin(), matchedSources.end(), file) != matchedSources.end();
        });
        matchGroups_ = std::move(matched);
        level = static_cast<std::size_t>(count) == sourceFiles_.size() ? MatchLevel::full : MatchLevel::partial;
    }
    queueCompletion(level);
}

std::optional<fs::path> FileSystemMultiFileComparisonActivity::writeReport(const fs::path& to) {
    if (!matchGroups_ || matchGroups_->empty()) return std::nullopt;
    return FileSystemComparisonActivityReportWriter::write(*matchGroups_, to, comparisonBasisDescription(*this).value_or(""));
}

Json FileSystemMultiFileComparisonActivity::toJson() const {
    Json out = Json::object();
    encodeComparisonCommonFields(out);
    out["sourceFiles"] = encodeURLList(sourceFiles_);
    out["targetFiles"] = encodeURLList(targetFiles_);
    out["matchGroups"] = matchGroups_ ? encodeGroups(*matchGroups_) : Json(nullptr);
    return out;
}

fnd::Result<FileSystemMultiFileComparisonActivityPtr> FileSystemMultiFileComparisonActivity::fromJson(const Json& json) {
    if (!json.is_object()) {
        return fnd::Error::make(fnd::kJsonErrorDomain, fnd::kJsonWrongTypeError, "The comparison could not be read.",
                                "FileSystemMultiFileComparisonActivity: not an object");
    }
    fnd::JsonReader reader(json, "FileSystemMultiFileComparisonActivity");
    const auto common = decodeComparisonCommonFields(reader, json);
    const auto sources = reader.required<Json>("sourceFiles");
    const auto targets = reader.required<Json>("targetFiles");
    if (!reader.ok()) return reader.error();
    auto sourceList = decodeURLList(sources);
    auto targetList = decodeURLList(targets);
    if (!sourceList || !targetList) {
        return fnd::Error::make(fnd::kJsonErrorDomain, fnd::kJsonWrongTypeError, "The comparison could not be read.",
                                "FileSystemMultiFileComparisonActivity: a file list is malformed");
    }
    auto activity = std::make_shared<FileSystemMultiFileComparisonActivity>(Token{}, common);
    activity->sourceFiles_ = std::move(*sourceList);
    activity->targetFiles_ = std::move(*targetList);
    if (auto it = json.find("matchGroups"); it != json.end()) {
        if (auto groups = decodeGroups(*it); groups.ok()) activity->matchGroups_ = std::move(groups.value());
    }
    return activity;
}

}  // namespace sumwise
