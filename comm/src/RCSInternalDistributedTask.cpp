/*
 * Defines the task objects that travel between processes, with their JSON form, copying and
 * comparison. A factory fills in the shared identity fields first and then the values of its own
 * kind. Archiving, reading and copying each work in layers: a subclass first calls its parent's
 * writeArchive, readArchive or copyInto and then handles its own fields. Keys written by
 * writeArchive must match those in readArchive, and a new field needs a line in copyInto as well.
 * Problems met while reading are reported to the shared ArchiveReader rather than returned.
 */
#include "relaywick/RCSInternalDistributedTask.hpp"

#include <unicode/uchar.h>
#include <unicode/unistr.h>

#include <fmt/format.h>

#include "outside/foundation/Date.hpp"

namespace relaywick {

namespace {

Json stringListValue(const std::vector<std::string>& list) { return Json(list); }

Json optionalString(const std::optional<std::string>& value) { return value ? Json(*value) : Json(nullptr); }

Json optionalStringList(const std::optional<std::vector<std::string>>& value) {
    return value ? stringListValue(*value) : Json(nullptr);
}

Json optionalError(const std::optional<ErrorObject>& error) {
    return error ? archiveErrorObject(*error) : Json(nullptr);
}

// The status is compared as a plain number because it can come straight from an archive. A number
// that matches none of the three end states counts as not over.
bool isOver(std::int64_t status) {
    return status == static_cast<std::int64_t>(RCSConversionStatus::canceled) ||
           status == static_cast<std::int64_t>(RCSConversionStatus::failed) ||
           status == static_cast<std::int64_t>(RCSConversionStatus::complete);
}

}  // namespace

// ---- base ----

std::string RCSInternalDistributedTask::generateTaskId() {
    return fmt::format("{}-{:.6f}", kTaskIdWord,
                       outside::foundation::Date::now().timeIntervalSinceReferenceDate());
}

void RCSInternalDistributedTask::setBaseValues(std::optional<std::string> taskId,
                                               std::optional<std::string> appSignature) {
    // Records whether the caller supplied both values. A generated identifier does not count, so a
    // task with a signature but no given identifier starts with an empty list of apps needing
    // information, although its requesting app is still set.
    const bool both = taskId.has_value() && appSignature.has_value();
    setTaskId(taskId ? std::move(taskId) : std::optional<std::string>(generateTaskId()));
    // The signature is copied here and moved two statements later. Swapping the two would put an
    // emptied string into the list.
    setSignaturesOfAppsNeedingInformation(both ? std::vector<std::string>{*appSignature}
                                               : std::vector<std::string>{});
    setSignatureOfRequestingApp(std::move(appSignature));
    setTaskPid(kRCSNoValue);
}

// Compares identifiers alone, so tasks of different classes or with different contents can be
// equal. A task without an identifier equals no other task, not even one that also lacks it.
bool RCSInternalDistributedTask::isEqualToTask(const RCSInternalDistributedTask& other) const {
    auto mine = taskId();
    auto theirs = other.taskId();
    if (!mine || !theirs) return false;
    icu::UnicodeString a = icu::UnicodeString::fromUTF8(*mine);
    icu::UnicodeString b = icu::UnicodeString::fromUTF8(*theirs);
    // Full Unicode case folding is used, which goes beyond ASCII: "Task-A" equals "task-a", and
    // "straße" equals "STRASSE". The comparison does not depend on the locale.
    return a.caseCompare(b, U_FOLD_CASE_DEFAULT) == 0;
}

bool RCSInternalDistributedTask::isEqual(const RCSInternalDistributedTask* other) const {
    if (other == nullptr) return false;
    // The identity test comes first so that a task without an identifier is still equal to itself,
    // which isEqualToTask would deny.
    if (other == this) return true;
    return isEqualToTask(*other);
}

std::shared_ptr<RCSInternalDistributedTask> RCSInternalDistributedTask::makeEmpty() const {
    return std::make_shared<RCSInternalDistributedTask>();
}

// Works in two steps: makeEmpty supplies the object and copyInto fills it. The two must agree on
// the class, because the copyInto of a subclass casts the target to its own type without a check.
std::shared_ptr<RCSInternalDistributedTask> RCSInternalDistributedTask::copy() const {
    auto target = makeEmpty();
    copyInto(*target);
    return target;
}

void RCSInternalDistributedTask::copyInto(RCSInternalDistributedTask& target) const {
    target.setSignatureOfRequestingApp(signatureOfRequestingApp());
    target.setSignaturesOfAppsNeedingInformation(signaturesOfAppsNeedingInformation());
    target.setTaskId(taskId());
    target.setTaskPid(taskPid());
}

Json RCSInternalDistributedTask::archive() const {
    // The class tag goes in before the fields. Readers compare such a tag to decide whether an
    // archive is of the kind they expect.
    Json object = outside::foundation::archiveObject(className());
    writeArchive(object);
    return object;
}

void RCSInternalDistributedTask::writeArchive(Json& object) const {
    object["sig"] = optionalString(signatureOfRequestingApp());
    object["taskId"] = optionalString(taskId());
    object["taskPID"] = taskPid();
    // The list is left out when unset, while an unset signature or identifier is written as null.
    // An empty list is still written, so unset and empty stay distinct in the archive.
    if (auto list = signaturesOfAppsNeedingInformation()) object["sigList"] = stringListValue(*list);
}

// Fields are set even if the reader has met a problem, so the object can be trusted just after the
// reader's status has been checked.
void RCSInternalDistributedTask::readArchive(ArchiveReader& reader) {
    setSignatureOfRequestingApp(reader.string("sig"));
    setTaskId(reader.string("taskId"));
    setTaskPid(reader.int64("taskPID"));
    setSignaturesOfAppsNeedingInformation(reader.stringList("sigList"));
}

// ---- file analysis ----

std::shared_ptr<RCSSInternalDistributedServiceProviderFileAnalysisTask>
RCSSInternalDistributedServiceProviderFileAnalysisTask::distributedTaskWithTaskId(
    std::optional<std::string> taskId, std::optional<std::string> appSignature,
    std::optional<std::vector<std::string>> filePathsToAnalyze, bool deepAnalysis) {
    auto task = RCSInternalDistributedTask::distributedTaskWithTaskId<RCSSInternalDistributedServiceProviderFileAnalysisTask>(
        std::move(taskId), std::move(appSignature));
    task->setFilePathsToAnalyze(std::move(filePathsToAnalyze));
    task->setDeepAnalysis(deepAnalysis);
    return task;
}

void RCSSInternalDistributedServiceProviderFileAnalysisTask::writeArchive(Json& object) const {
    RCSInternalDistributedTask::writeArchive(object);
    // Unset paths leave the key out, whereas the flag is written in every case.
    if (auto paths = filePathsToAnalyze()) object["filePathsToAnalyze"] = stringListValue(*paths);
    object["deepAnalysis"] = deepAnalysis();
}

void RCSSInternalDistributedServiceProviderFileAnalysisTask::readArchive(ArchiveReader& reader) {
    RCSInternalDistributedTask::readArchive(reader);
    setFilePathsToAnalyze(reader.stringList("filePathsToAnalyze"));
    setDeepAnalysis(reader.boolean("deepAnalysis"));
}

void RCSSInternalDistributedServiceProviderFileAnalysisTask::copyInto(RCSInternalDistributedTask& target) const {
    RCSInternalDistributedTask::copyInto(target);
    // The cast is unchecked: the target must be of this class or derived from it, which copy
    // relies on makeEmpty to provide.
    auto& t = static_cast<RCSSInternalDistributedServiceProviderFileAnalysisTask&>(target);
    t.setFilePathsToAnalyze(filePathsToAnalyze());
    t.setDeepAnalysis(deepAnalysis());
}

// ---- preset transcode ----

std::shared_ptr<RCSInternalDistributedServiceProviderTranscodeTask>
RCSInternalDistributedServiceProviderTranscodeTask::distributedTaskWithTaskId(
    std::optional<std::string> taskId, std::optional<std::string> appSignature,
    std::optional<std::vector<Json>> mediaFileGroupings, std::optional<std::vector<Json>> outputDirectories,
    std::optional<std::string> presetTitle) {
    auto task = RCSInternalDistributedTask::distributedTaskWithTaskId<RCSInternalDistributedServiceProviderTranscodeTask>(
        std::move(taskId), std::move(appSignature));
    task->setMediaFileGroupings(std::move(mediaFileGroupings));
    task->setOutputDirectories(std::move(outputDirectories));
    task->setPresetTitle(std::move(presetTitle));
    return task;
}

void RCSInternalDistributedServiceProviderTranscodeTask::writeArchive(Json& object) const {
    RCSInternalDistributedTask::writeArchive(object);
    // Each of the four values is optional and its key is omitted when unset, so a missing key here
    // means "not given" and is not the same as an empty list or empty text.
    if (auto g = mediaFileGroupings()) object["groupings"] = Json(*g);
    if (auto d = outputDirectories()) object["outDirs"] = Json(*d);
    if (auto p = presetTitle()) object["presetTitle"] = *p;
    if (auto n = preferredFileName()) object["prefFileName"] = *n;
}

void RCSInternalDistributedServiceProviderTranscodeTask::readArchive(ArchiveReader& reader) {
    RCSInternalDistributedTask::readArchive(reader);
    auto groupings = reader.list("groupings");
    if (groupings) {
        for (const auto& g : *groupings) {
            // The loop goes on after a bad entry, and the list is stored below regardless. It is
            // the failure noted in the reader that marks the archive as bad. The entries of
            // "outDirs" get no such check here.
            if (!g.is_object()) reader.fail("a grouping is no dictionary");
        }
    }
    setMediaFileGroupings(std::move(groupings));
    setOutputDirectories(reader.list("outDirs"));
    setPresetTitle(reader.string("presetTitle"));
    setPreferredFileName(reader.string("prefFileName"));
}

void RCSInternalDistributedServiceProviderTranscodeTask::copyInto(RCSInternalDistributedTask& target) const {
    RCSInternalDistributedTask::copyInto(target);
    auto& t = static_cast<RCSInternalDistributedServiceProviderTranscodeTask&>(target);
    t.setMediaFileGroupings(mediaFileGroupings());
    t.setOutputDirectories(outputDirectories());
    t.setPresetTitle(presetTitle());
    // The factory has no parameter for the preferred file name, so a copy is complete only with
    // this line in addition to the values the factory takes.
    t.setPreferredFileName(preferredFileName());
}

// ---- file task ----

std::shared_ptr<RCSInternalDistributedFileTask> RCSInternalDistributedFileTask::distributedFileTaskWithTaskId(
    std::optional<std::string> taskId, std::optional<std::string> appSignature, const std::string& sourceFile) {
    // Wrapping the path in a detail archive selects the other overload, which does the work. Both
    // ways of naming the source therefore end in the same stored form.
    return distributedFileTaskWithTaskId(std::move(taskId), std::move(appSignature),
                                         mediaFileDetailForFileAtPath(sourceFile));
}

std::shared_ptr<RCSInternalDistributedFileTask> RCSInternalDistributedFileTask::distributedFileTaskWithTaskId(
    std::optional<std::string> taskId, std::optional<std::string> appSignature,
    MediaFileDetailArchive sourceFileDetail) {
    auto task = RCSInternalDistributedTask::distributedTaskWithTaskId<RCSInternalDistributedFileTask>(
        std::move(taskId), std::move(appSignature));
    task->setSourceFileDetail(std::move(sourceFileDetail));
    return task;
}

void RCSInternalDistributedFileTask::writeArchive(Json& object) const {
    RCSInternalDistributedTask::writeArchive(object);
    // The detail is written as it stands, since it is already in archive form and needs no
    // conversion.
    object["sourceFileDetail"] = sourceFileDetail();
}

void RCSInternalDistributedFileTask::readArchive(ArchiveReader& reader) {
    RCSInternalDistributedTask::readArchive(reader);
    setSourceFileDetail(reader.object("sourceFileDetail"));
}

void RCSInternalDistributedFileTask::copyInto(RCSInternalDistributedTask& target) const {
    RCSInternalDistributedTask::copyInto(target);
    static_cast<RCSInternalDistributedFileTask&>(target).setSourceFileDetail(sourceFileDetail());
}

// ---- media file conversion ----

void RCSInternalDistributedMediaFileConversionTask::setConversionValues(
    std::optional<std::string> convertedFilePath, std::optional<std::vector<std::string>> externalAudioFilePaths) {
    setConversionFolder(std::nullopt);
    setConvertedFilePath(std::move(convertedFilePath));
    setExternalAudioFilePaths(std::move(externalAudioFilePaths));
    setConversionOptions(nullptr);
    setConversionStatus(static_cast<std::int64_t>(RCSConversionStatus::none));
    setConversionError(std::nullopt);
    setTaskWeight(1.0);
}

std::shared_ptr<RCSInternalDistributedMediaFileConversionTask>
RCSInternalDistributedMediaFileConversionTask::distributedMediaConversionTaskWithTaskId(
    std::optional<std::string> taskId, std::optional<std::string> appSignature,
    MediaFileDetailArchive sourceFileDetail, std::optional<std::string> convertedFilePath,
    std::optional<std::vector<std::string>> externalAudioFilePaths) {
    auto task = RCSInternalDistributedTask::distributedTaskWithTaskId<RCSInternalDistributedMediaFileConversionTask>(
        std::move(taskId), std::move(appSignature));
    task->setSourceFileDetail(std::move(sourceFileDetail));
    task->setConversionValues(std::move(convertedFilePath), std::move(externalAudioFilePaths));
    return task;
}

std::shared_ptr<RCSInternalDistributedMediaFileConversionTask>
RCSInternalDistributedMediaFileConversionTask::distributedMediaConversionTaskWithTaskId(
    std::optional<std::string> taskId, std::optional<std::string> appSignature, const std::string& sourceFile,
    std::optional<std::string> convertedFilePath, std::optional<std::vector<std::string>> externalAudioFilePaths) {
    // The path becomes a detail archive and the call goes to the overload above, so the starting
    // values are set in one place.
    return distributedMediaConversionTaskWithTaskId(std::move(taskId), std::move(appSignature),
                                                    mediaFileDetailForFileAtPath(sourceFile),
                                                    std::move(convertedFilePath), std::move(externalAudioFilePaths));
}

bool RCSConversionValues::conversionTaskIsOver() const { return isOver(conversionStatus()); }

void RCSInternalDistributedMediaFileConversionTask::writeArchive(Json& object) const {
    RCSInternalDistributedFileTask::writeArchive(object);
    // An unset folder leaves its key out, unlike the converted file and the audio list, which are
    // written as null when unset.
    if (auto folder = conversionFolder()) object["conversionFolder"] = *folder;
    object["convertedFile"] = optionalString(convertedFilePath());
    object["externalAudioList"] = optionalStringList(externalAudioFilePaths());
    object["options"] = conversionOptions();
    object["error"] = optionalError(conversionError());
    object["status"] = conversionStatus();
    // The weight travels as a 32-bit float, as every reader expects.
    object["weight"] = static_cast<double>(static_cast<float>(taskWeight()));
}

void RCSInternalDistributedMediaFileConversionTask::readArchive(ArchiveReader& reader) {
    RCSInternalDistributedFileTask::readArchive(reader);
    setConversionFolder(reader.string("conversionFolder"));
    setConvertedFilePath(reader.string("convertedFile"));
    setExternalAudioFilePaths(reader.stringList("externalAudioList"));
    setConversionOptions(reader.object("options"));
    setConversionError(reader.error("error"));
    // Any number the reader accepts is stored without a check against the known statuses, which is
    // why isOver and the status texts have to cope with unknown ones.
    setConversionStatus(reader.int64("status"));
    setTaskWeight(reader.float32("weight"));
}

void RCSInternalDistributedMediaFileConversionTask::copyInto(RCSInternalDistributedTask& target) const {
    // The parent's step also copies the source detail and the base fields, so just the conversion
    // fields remain to be done here.
    RCSInternalDistributedFileTask::copyInto(target);
    auto& t = static_cast<RCSInternalDistributedMediaFileConversionTask&>(target);
    t.setConversionFolder(conversionFolder());
    t.setConvertedFilePath(convertedFilePath());
    t.setExternalAudioFilePaths(externalAudioFilePaths());
    t.setConversionOptions(conversionOptions());
    t.setConversionStatus(conversionStatus());
    t.setConversionError(conversionError());
    t.setTaskWeight(taskWeight());
}

// ---- one to many ----

std::shared_ptr<RCSInternalDistributedO2MMediaFileConversionTask>
RCSInternalDistributedO2MMediaFileConversionTask::distributedTaskWithTaskId(
    std::optional<std::string>, std::optional<std::string>, std::shared_ptr<RCSFileConversionSource>,
    std::vector<std::shared_ptr<RCSConversionFileOutput>>) {
    return nullptr;
}

void RCSInternalDistributedO2MMediaFileConversionTask::writeArchive(Json& object) const {
    RCSInternalDistributedTask::writeArchive(object);
    auto source = conversionSource();
    // The nested source is archived with its own class tag, which readArchive needs to recognise
    // it again.
    object["source"] = source ? source->archive() : Json(nullptr);
    auto outputs = conversionOutputs();
    // An unset list becomes null and an empty one becomes an empty array, so the two can be told
    // apart in the archive.
    if (outputs) {
        Json list = Json::array();
        for (const auto& output : *outputs) list.push_back(output ? output->archive() : Json(nullptr));
        object["outputs"] = std::move(list);
    } else {
        object["outputs"] = nullptr;
    }
}

void RCSInternalDistributedO2MMediaFileConversionTask::readArchive(ArchiveReader& reader) {
    RCSInternalDistributedTask::readArchive(reader);
    Json source = reader.objectOfClass("source", RCSFileConversionSource::kClassName);
    // A null source is not a failure by itself here. It leaves the field as it was before reading.
    if (!source.is_null()) {
        auto read = RCSFileConversionSource::fromArchive(source);
        if (read) conversionSource_.set(*read);
        else reader.fail(read.error().failureReason);
    }
    if (auto outputs = reader.list("outputs")) {
        std::vector<std::shared_ptr<RCSConversionFileOutput>> list;
        for (const auto& item : *outputs) {
            auto output = RCSConversionFileOutput::fromArchive(item);
            if (!output) {
                reader.fail(output.error().failureReason);
                // Reading stops at the first bad output, and the outputs read so far are still
                // stored. With the second of three bad, the list holds one entry and the reader
                // holds the reason.
                break;
            }
            list.push_back(*output);
        }
        setConversionOutputs(std::move(list));
    }
}

void RCSInternalDistributedO2MMediaFileConversionTask::copyInto(RCSInternalDistributedTask& target) const {
    RCSInternalDistributedTask::copyInto(target);
    auto& t = static_cast<RCSInternalDistributedO2MMediaFileConversionTask&>(target);
    // Source and outputs are passed on through the plain getters and setters, without calling the
    // copy method that either of them offers.
    t.setConversionSource(conversionSource());
    t.setConversionOutputs(conversionOutputs());
}

// ---- list conversion ----

std::shared_ptr<RCSInternalDistributedMediaListConversionTask>
RCSInternalDistributedMediaListConversionTask::distributedMediaListConversionTaskWithId(
    std::optional<std::string> taskId, std::optional<std::string> appSignature,
    const std::vector<RCSSourceGroupArgument>& fileConversionSourceGroups, std::optional<std::string> outputFolder,
    ConversionOptionsArchive conversionOptions) {
    auto task = RCSInternalDistributedTask::distributedTaskWithTaskId<RCSInternalDistributedMediaListConversionTask>(
        std::move(taskId), std::move(appSignature));
    std::vector<RCSMutableSourceGroup> groups;
    groups.reserve(fileConversionSourceGroups.size());
    // Builds one group for each argument in the same order. Given a changeable group A, a fixed
    // group B and a null pointer, the result is A itself, a new vector with the contents of B, and
    // an empty group.
    for (const auto& group : fileConversionSourceGroups) {
        if (const auto* mutableGroup = std::get_if<std::shared_ptr<RCSFileConversionSourceGroup>>(&group)) {
            // The pointer itself goes into the list, so the caller's group is not duplicated at
            // this point. Null is replaced by an empty group.
            groups.push_back(*mutableGroup ? *mutableGroup : std::make_shared<RCSFileConversionSourceGroup>());
        } else {
            const auto& fixed = std::get<std::shared_ptr<const RCSFileConversionSourceGroup>>(group);
            // A fixed group must not be changed through the task, so a new vector is made. It
            // holds the same source pointers, which means the sources themselves are not
            // duplicated.
            groups.push_back(fixed ? std::make_shared<RCSFileConversionSourceGroup>(*fixed)
                                   : std::make_shared<RCSFileConversionSourceGroup>());
        }
    }
    task->setGroupedListsOfFileConversionSources(std::move(groups));
    task->setConversionFolder(std::move(outputFolder));
    task->setConversionOptions(std::move(conversionOptions));
    // The flag is not a parameter of this factory. A caller who wants progress reports ignored has
    // to set it on the returned task.
    task->setIgnoreReportingProgress(false);
    return task;
}

void RCSInternalDistributedMediaListConversionTask::writeArchive(Json& object) const {
    RCSInternalDistributedTask::writeArchive(object);
    Json groups = Json::array();
    for (const auto& group : groupedListsOfFileConversionSources()) {
        Json list = Json::array();
        // A null group is written as an empty array rather than null, because readArchive rejects
        // an inner value that is no array. It comes back as an empty group, and the positions of
        // the other groups are kept.
        if (group) {
            for (const auto& source : *group) list.push_back(source ? source->archive() : Json(nullptr));
        }
        groups.push_back(std::move(list));
    }
    object["groupedlistOfConversionSources"] = std::move(groups);
    object["conversionFolder"] = optionalString(conversionFolder());
    object["conversionOptions"] = conversionOptions();
    object["ignoreReporting"] = ignoreReportingProgress();
}

void RCSInternalDistributedMediaListConversionTask::readArchive(ArchiveReader& reader) {
    RCSInternalDistributedTask::readArchive(reader);
    // If the reader yields no outer list, this stays empty and replaces whatever groups the task
    // held before.
    std::vector<RCSMutableSourceGroup> groups;
    if (auto outer = reader.list("groupedlistOfConversionSources")) {
        groups.reserve(outer->size());
        for (const auto& inner : *outer) {
            if (!inner.is_array()) {
                reader.fail("a group of sources is no list");
                break;
            }
            auto group = std::make_shared<RCSFileConversionSourceGroup>();
            group->reserve(inner.size());
            for (const auto& item : inner) {
                auto source = RCSFileConversionSource::fromArchive(item);
                if (!source) {
                    reader.fail(source.error().failureReason);
                    // Leaves just the inner loop. The sources read so far still form a group, and
                    // the following groups are read too, whereas an inner value that is no list
                    // ends the whole reading of groups.
                    break;
                }
                group->push_back(*source);
            }
            groups.push_back(std::move(group));
        }
    }
    setGroupedListsOfFileConversionSources(std::move(groups));
    setConversionFolder(reader.string("conversionFolder"));
    // This class uses the key "conversionOptions", while the single-file conversion task stores
    // its options under "options". The two archives are not interchangeable.
    setConversionOptions(reader.object("conversionOptions"));
    setIgnoreReportingProgress(reader.boolean("ignoreReporting"));
}

void RCSInternalDistributedMediaListConversionTask::copyInto(RCSInternalDistributedTask& target) const {
    RCSInternalDistributedTask::copyInto(target);
    auto& t = static_cast<RCSInternalDistributedMediaListConversionTask&>(target);
    // Hands over the groups through the getter and setter without rebuilding them, unlike the
    // factory, which makes new vectors for fixed groups.
    t.setGroupedListsOfFileConversionSources(groupedListsOfFileConversionSources());
    t.setConversionFolder(conversionFolder());
    t.setConversionOptions(conversionOptions());
    t.setIgnoreReportingProgress(ignoreReportingProgress());
}

// ---- status texts ----

std::optional<std::string> RCSConversionStatusToInterfaceTextTransformer::transformedValue(
    std::optional<std::int64_t> status) {
    if (!status) return std::nullopt;
    // The cases are bare numbers, not names from RCSConversionStatus, so the compiler will not
    // notice if the numbering changes there. Keep the two in step by hand.
    switch (*status) {
        case 1: return "Ready to Process";
        case 2: return "Processing";
        case 3: return "Canceled";
        case 4: return "Failed";
        case 5: return "Complete";
        default: return std::nullopt;
    }
}

}  // namespace relaywick
