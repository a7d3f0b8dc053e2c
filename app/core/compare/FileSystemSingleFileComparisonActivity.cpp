#include "compare/FileSystemSingleFileComparisonActivity.hpp"

#include "compare/ComparisonBasis.hpp"
#include "compare/ComparisonReportText.hpp"
#include "compare/FileMatchGrouping.hpp"
#include "outside/foundation/Log.hpp"
#include "reports/ReportFile.hpp"
#include "support/ApplicationSupport.hpp"

namespace sumwise {

namespace fs = std::filesystem;
namespace fnd = outside::foundation;
namespace flog = outside::foundation::log;
using fnd::Json;

FileSystemSingleFileComparisonActivity::FileSystemSingleFileComparisonActivity(Token, std::string activityId,
                                                                               fs::path firstFile, fs::path secondFile)
    : FileSystemComparisonActivityBase(std::move(activityId), CancelForm::queued),
      firstFile_(std::move(firstFile)),
      secondFile_(std::move(secondFile)) {}

FileSystemSingleFileComparisonActivity::FileSystemSingleFileComparisonActivity(Token,
                                                                               const ComparisonCommonFields& fields,
                                                                               fs::path firstFile, fs::path secondFile)
    : FileSystemComparisonActivityBase(fields, CancelForm::queued),
      firstFile_(std::move(firstFile)),
      secondFile_(std::move(secondFile)) {}

FileSystemSingleFileComparisonActivityPtr FileSystemSingleFileComparisonActivity::create(
    std::string activityId, fs::path firstFile, fs::path secondFile, std::vector<ChecksumType> checksumAlgorithms) {
    auto activity = std::make_shared<FileSystemSingleFileComparisonActivity>(Token{}, std::move(activityId),
                                                                             std::move(firstFile), std::move(secondFile));
    activity->comparisonAlgorithms_ = std::move(checksumAlgorithms);
    return activity;
}

FileSystemSingleFileComparisonActivityPtr FileSystemSingleFileComparisonActivity::create(
    std::string activityId, fs::path firstFile, fs::path secondFile, FileEqualityAttributes equalityAttributes) {
    auto activity = std::make_shared<FileSystemSingleFileComparisonActivity>(Token{}, std::move(activityId),
                                                                             std::move(firstFile), std::move(secondFile));
    activity->fileSystemAttributes_ = equalityAttributes;
    return activity;
}

void FileSystemSingleFileComparisonActivity::runComparisonWork() {
    auto self = std::static_pointer_cast<FileSystemSingleFileComparisonActivity>(shared_from_this());
    bool equal = false;
    if (comparisonAlgorithms_ && !comparisonAlgorithms_->empty()) {
        auto objects = checksumAttributes({firstFile_, secondFile_}, *comparisonAlgorithms_, false,
                                          [this](float fraction, bool& stop) {
                                              queueProgress(fraction, true);
                                              if (cancelOrderIssued()) stop = true;
                                          });
        if (objects.size() >= 2) {
            firstFileAttributes_ = objects[0];
            secondFileAttributes_ = objects[1];
            equal = firstFileAttributes_->isEquivalent(*secondFileAttributes_);
        }
    } else {
        const FileEqualityAttributes attributes =
            fileSystemAttributes_.value_or(FileComparisonAttributes::kDefaultEqualityAttributes);
        firstFileAttributes_ = std::make_shared<FileComparisonAttributes>(firstFile_);
        secondFileAttributes_ = std::make_shared<FileComparisonAttributes>(secondFile_);
        firstFileAttributes_->equalityAttributes = attributes;
        secondFileAttributes_->equalityAttributes = attributes;
        equal = firstFileAttributes_->isEquivalent(*secondFileAttributes_);
    }
    filesAreEqual_.store(equal);
    if (!equal) {
        // On the status queue, where it always follows the begin step, so
        // files that differ end as errored every time, never as completed.
        statusQueue().async([self] {
            if (self->status() != RunStatus::running) return;
            self->setProgress(1.0);
            self->setStatus(RunStatus::errored);
            self->tellProgress();
            self->tellStatus();
        });
    }
    queueCompletion(equal ? MatchLevel::full : MatchLevel::unmatched);
}

std::optional<fs::path> FileSystemSingleFileComparisonActivity::writeReport(const fs::path& to) {
    // Only the algorithms that have a name get a column, in the header and in
    // every row alike, so the cells stay under their headings.
    std::vector<ChecksumType> named;
    if (comparisonAlgorithms_) {
        for (ChecksumType algorithm : *comparisonAlgorithms_) {
            if (checksumTypeName(algorithm)) named.push_back(algorithm);
        }
    }
    std::string text = filesAreEqual() ? "Files Match\n" : "Files Do Not Match\n";
    // What the verdict rests on: a match by attributes is no match of contents.
    text += "Compared," + csvField(comparisonBasisDescription(*this).value_or("")) + "\n";
    text += "Path,Size,Date Created,Date Modified";
    for (ChecksumType algorithm : named) text += "," + *checksumTypeName(algorithm);
    text += '\n';

    auto row = [&](const fs::path& path, const FileComparisonAttributesPtr& attributes) {
        text += csvField(path.native());
        text += ',';
        if (attributes) {
            const auto size = attributes->size();
            text += size ? std::to_string(*size) + "," : std::string("N/A,");
            const auto created = attributes->dateCreated();
            text += created ? csvField(reportDateTimeText(*created)) + "," : std::string("N/A,");
            const auto modified = attributes->dateModified();
            text += modified ? csvField(reportDateTimeText(*modified)) + "," : std::string("N/A,");
            if (comparisonAlgorithms_) {
                for (ChecksumType algorithm : named) {
                    auto it = attributes->checksumLookup.find(algorithm);
                    text += it != attributes->checksumLookup.end() ? csvField(it->second) + "," : std::string("N/A,");
                }
            }
        }
        text += '\n';
    };
    auto attributesFor = [&](const fs::path& path) -> FileComparisonAttributesPtr {
        if (path == secondFile_) return secondFileAttributes_;
        if (path == firstFile_) return firstFileAttributes_;
        return nullptr;
    };
    row(firstFile_, attributesFor(firstFile_));
    row(secondFile_, attributesFor(secondFile_));

    return writeReportFile(fs::path(to.native() + ".csv"), text, "comparison report");
}

Json FileSystemSingleFileComparisonActivity::toJson() const {
    Json out = Json::object();
    encodeComparisonCommonFields(out);
    out["firstFile"] = fnd::fileURLString(firstFile_);
    out["secondFile"] = fnd::fileURLString(secondFile_);
    out["firstFileAttributes"] = firstFileAttributes_ ? firstFileAttributes_->toJson() : Json(nullptr);
    out["secondFileAttributes"] = secondFileAttributes_ ? secondFileAttributes_->toJson() : Json(nullptr);
    out["areEqual"] = filesAreEqual();
    out["equalityAttributes"] = fileSystemAttributes_ ? Json(fileSystemAttributes_->rawValue()) : Json(nullptr);
    if (comparisonAlgorithms_) out["algorithms"] = encodeAlgorithms(*comparisonAlgorithms_);
    return out;
}

fnd::Result<FileSystemSingleFileComparisonActivityPtr> FileSystemSingleFileComparisonActivity::fromJson(const Json& json) {
    if (!json.is_object()) {
        return fnd::Error::make(fnd::kJsonErrorDomain, fnd::kJsonWrongTypeError, "The comparison could not be read.",
                                "FileSystemSingleFileComparisonActivity: not an object");
    }
    fnd::JsonReader reader(json, "FileSystemSingleFileComparisonActivity");
    const auto common = decodeComparisonCommonFields(reader, json);
    const auto first = reader.required<fs::path>("firstFile");
    const auto second = reader.required<fs::path>("secondFile");
    const auto areEqual = reader.required<bool>("areEqual");
    if (!reader.ok()) return reader.error();

    auto activity = std::make_shared<FileSystemSingleFileComparisonActivity>(Token{}, common, first, second);
    if (auto it = json.find("algorithms"); it != json.end()) activity->comparisonAlgorithms_ = decodeAlgorithms(*it);
    if (auto it = json.find("firstFileAttributes"); it != json.end() && it->is_object()) {
        if (auto attributes = FileComparisonAttributes::fromJson(*it); attributes.ok())
            activity->firstFileAttributes_ = attributes.value();
    }
    if (auto it = json.find("secondFileAttributes"); it != json.end() && it->is_object()) {
        if (auto attributes = FileComparisonAttributes::fromJson(*it); attributes.ok())
            activity->secondFileAttributes_ = attributes.value();
    }
    activity->filesAreEqual_.store(areEqual);
    if (auto it = json.find("equalityAttributes"); it != json.end()) {
        if (auto raw = fnd::jsonValueAs<std::int64_t>(*it)) activity->fileSystemAttributes_ = FileEqualityAttributes(*raw);
    }
    return activity;
}

}  // namespace sumwise
