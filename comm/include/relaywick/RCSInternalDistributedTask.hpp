#pragma once
// The task classes that travel between a client application, the comm server
// and the media daemon, as keyed archives. Their class names and keys are what
// every one of those processes reads, so they never change.
//
// Object-valued properties are read and written under a lock each; numbers and
// flags are atomics. None stands for a missing value (a key absent from an
// archive reads back as none, zero or false).

#include <atomic>
#include <cstdint>
#include <limits>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <variant>
#include <vector>

#include "relaywick/ArchiveSupport.hpp"
#include "relaywick/Guarded.hpp"
#include "relaywick/RCSFileConversionSource.hpp"

namespace relaywick {

// Conversion status numbers shared with the daemon and the comm server.
enum class RCSConversionStatus : std::int64_t {
    none = 0,
    ready = 1,
    processing = 2,
    canceled = 3,
    failed = 4,
    complete = 5,
};

// The largest signed 64-bit value: no process, counter or index.
inline constexpr std::int64_t kRCSNoValue = std::numeric_limits<std::int64_t>::max();

class RCSInternalDistributedTask {
public:
    static constexpr const char* kClassName = "RCSInternalDistributedTask";
    // The fixed word of generated task ids.
    static constexpr const char* kTaskIdWord = "RelaywickDistTask001";

    RCSInternalDistributedTask() = default;
    virtual ~RCSInternalDistributedTask() = default;
    RCSInternalDistributedTask(const RCSInternalDistributedTask&) = delete;
    RCSInternalDistributedTask& operator=(const RCSInternalDistributedTask&) = delete;

    virtual const char* className() const { return kClassName; }

    // Creates a T (the receiving class) and sets the base properties: the id
    // given or a generated one, the signature, the signature as the only
    // recipient when both were given (else no recipients), and no process.
    template <class T = RCSInternalDistributedTask>
    static std::shared_ptr<T> distributedTaskWithTaskId(std::optional<std::string> taskId,
                                                        std::optional<std::string> appSignature) {
        auto task = std::make_shared<T>();
        task->setBaseValues(std::move(taskId), std::move(appSignature));
        return task;
    }

    std::optional<std::string> signatureOfRequestingApp() const { return signatureOfRequestingApp_.get(); }
    void setSignatureOfRequestingApp(std::optional<std::string> v) { signatureOfRequestingApp_.set(std::move(v)); }
    std::optional<std::string> taskId() const { return taskId_.get(); }
    void setTaskId(std::optional<std::string> v) { taskId_.set(std::move(v)); }
    std::optional<std::vector<std::string>> signaturesOfAppsNeedingInformation() const {
        return signaturesOfAppsNeedingInformation_.get();
    }
    void setSignaturesOfAppsNeedingInformation(std::optional<std::vector<std::string>> v) {
        signaturesOfAppsNeedingInformation_.set(std::move(v));
    }
    std::int64_t taskPid() const { return taskPid_.load(); }
    void setTaskPid(std::int64_t v) { taskPid_.store(v); }

    // "<fixed word>-<seconds since 2001-01-01 UTC, six decimals>".
    static std::string generateTaskId();

    // Equal ids ignoring case.
    bool isEqualToTask(const RCSInternalDistributedTask& other) const;
    // The same object, or a task with an equal id.
    bool isEqual(const RCSInternalDistributedTask* other) const;
    bool isEqualTo(const RCSInternalDistributedTask* other) const { return isEqual(other); }

    // A new object of the same class with what a copy carries.
    std::shared_ptr<RCSInternalDistributedTask> copy() const;

    Json archive() const;
    std::vector<std::uint8_t> archivedData() const { return encodeArchive(archive()); }

    // Applies the keys of an archived object to this (empty) task.
    virtual void readArchive(ArchiveReader& reader);

protected:
    virtual std::shared_ptr<RCSInternalDistributedTask> makeEmpty() const;
    virtual void writeArchive(Json& object) const;
    virtual void copyInto(RCSInternalDistributedTask& target) const;
    void setBaseValues(std::optional<std::string> taskId, std::optional<std::string> appSignature);

private:
    Guarded<std::optional<std::string>> signatureOfRequestingApp_;
    Guarded<std::optional<std::string>> taskId_;
    Guarded<std::optional<std::vector<std::string>>> signaturesOfAppsNeedingInformation_;
    std::atomic<std::int64_t> taskPid_{0};
};

// Boilerplate of every subclass: its class name, an empty instance, and a copy
// typed as the subclass.
#define RELAYWICK_TASK_CLASS(Name)                                                      \
public:                                                                                 \
    static constexpr const char* kClassName = #Name;                                    \
    const char* className() const override { return kClassName; }                       \
    std::shared_ptr<Name> copyTask() const { return std::static_pointer_cast<Name>(copy()); } \
                                                                                        \
protected:                                                                              \
    std::shared_ptr<RCSInternalDistributedTask> makeEmpty() const override {            \
        return std::make_shared<Name>();                                                \
    }                                                                                   \
                                                                                        \
public:

class RCSSInternalDistributedServiceProviderFileAnalysisTask : public RCSInternalDistributedTask {
    RELAYWICK_TASK_CLASS(RCSSInternalDistributedServiceProviderFileAnalysisTask)

    static std::shared_ptr<RCSSInternalDistributedServiceProviderFileAnalysisTask> distributedTaskWithTaskId(
        std::optional<std::string> taskId, std::optional<std::string> appSignature,
        std::optional<std::vector<std::string>> filePathsToAnalyze, bool deepAnalysis);

    std::optional<std::vector<std::string>> filePathsToAnalyze() const { return filePathsToAnalyze_.get(); }
    void setFilePathsToAnalyze(std::optional<std::vector<std::string>> v) { filePathsToAnalyze_.set(std::move(v)); }
    bool deepAnalysis() const { return deepAnalysis_.load(); }
    void setDeepAnalysis(bool v) { deepAnalysis_.store(v); }

    void readArchive(ArchiveReader& reader) override;

protected:
    void writeArchive(Json& object) const override;
    void copyInto(RCSInternalDistributedTask& target) const override;

private:
    Guarded<std::optional<std::vector<std::string>>> filePathsToAnalyze_;
    std::atomic<bool> deepAnalysis_{false};
};

class RCSInternalDistributedServiceProviderTranscodeTask : public RCSInternalDistributedTask {
    RELAYWICK_TASK_CLASS(RCSInternalDistributedServiceProviderTranscodeTask)

    // Groupings are the dictionaries of the request; output folders are kept as
    // given (paths, or whatever else the caller put there).
    static std::shared_ptr<RCSInternalDistributedServiceProviderTranscodeTask> distributedTaskWithTaskId(
        std::optional<std::string> taskId, std::optional<std::string> appSignature,
        std::optional<std::vector<Json>> mediaFileGroupings, std::optional<std::vector<Json>> outputDirectories,
        std::optional<std::string> presetTitle);

    std::optional<std::vector<Json>> mediaFileGroupings() const { return mediaFileGroupings_.get(); }
    void setMediaFileGroupings(std::optional<std::vector<Json>> v) { mediaFileGroupings_.set(std::move(v)); }
    std::optional<std::vector<Json>> outputDirectories() const { return outputDirectories_.get(); }
    void setOutputDirectories(std::optional<std::vector<Json>> v) { outputDirectories_.set(std::move(v)); }
    std::optional<std::string> presetTitle() const { return presetTitle_.get(); }
    void setPresetTitle(std::optional<std::string> v) { presetTitle_.set(std::move(v)); }
    std::optional<std::string> preferredFileName() const { return preferredFileName_.get(); }
    void setPreferredFileName(std::optional<std::string> v) { preferredFileName_.set(std::move(v)); }

    void readArchive(ArchiveReader& reader) override;

protected:
    void writeArchive(Json& object) const override;
    void copyInto(RCSInternalDistributedTask& target) const override;

private:
    Guarded<std::optional<std::vector<Json>>> mediaFileGroupings_;
    Guarded<std::optional<std::vector<Json>>> outputDirectories_;
    Guarded<std::optional<std::string>> presetTitle_;
    Guarded<std::optional<std::string>> preferredFileName_;
};

class RCSInternalDistributedFileTask : public RCSInternalDistributedTask {
    RELAYWICK_TASK_CLASS(RCSInternalDistributedFileTask)

    static std::shared_ptr<RCSInternalDistributedFileTask> distributedFileTaskWithTaskId(
        std::optional<std::string> taskId, std::optional<std::string> appSignature, const std::string& sourceFile);
    static std::shared_ptr<RCSInternalDistributedFileTask> distributedFileTaskWithTaskId(
        std::optional<std::string> taskId, std::optional<std::string> appSignature,
        MediaFileDetailArchive sourceFileDetail);

    MediaFileDetailArchive sourceFileDetail() const { return sourceFileDetail_.get(); }
    void setSourceFileDetail(MediaFileDetailArchive v) { sourceFileDetail_.set(std::move(v)); }
    // The file path of the source detail.
    std::optional<std::string> taskSourceFile() const { return mediaFileDetailPath(sourceFileDetail()); }

    void readArchive(ArchiveReader& reader) override;

protected:
    void writeArchive(Json& object) const override;
    void copyInto(RCSInternalDistributedTask& target) const override;

private:
    Guarded<MediaFileDetailArchive> sourceFileDetail_;
};

// The state of a conversion that the per-file and the list task share: its
// working folder, options, status and error.
class RCSConversionValues {
public:
    std::optional<std::string> conversionFolder() const { return conversionFolder_.get(); }
    void setConversionFolder(std::optional<std::string> v) { conversionFolder_.set(std::move(v)); }
    ConversionOptionsArchive conversionOptions() const { return conversionOptions_.get(); }
    void setConversionOptions(ConversionOptionsArchive v) { conversionOptions_.set(std::move(v)); }
    std::int64_t conversionStatus() const { return conversionStatus_.load(); }
    void setConversionStatus(std::int64_t v) { conversionStatus_.store(v); }
    std::optional<ErrorObject> conversionError() const { return conversionError_.get(); }
    void setConversionError(std::optional<ErrorObject> v) { conversionError_.set(std::move(v)); }

    // Status 3, 4 or 5.
    bool conversionTaskIsOver() const;

private:
    Guarded<std::optional<std::string>> conversionFolder_;
    Guarded<ConversionOptionsArchive> conversionOptions_;
    std::atomic<std::int64_t> conversionStatus_{0};
    Guarded<std::optional<ErrorObject>> conversionError_;
};

class RCSInternalDistributedMediaFileConversionTask : public RCSInternalDistributedFileTask, public RCSConversionValues {
    RELAYWICK_TASK_CLASS(RCSInternalDistributedMediaFileConversionTask)

    static std::shared_ptr<RCSInternalDistributedMediaFileConversionTask> distributedMediaConversionTaskWithTaskId(
        std::optional<std::string> taskId, std::optional<std::string> appSignature,
        MediaFileDetailArchive sourceFileDetail, std::optional<std::string> convertedFilePath,
        std::optional<std::vector<std::string>> externalAudioFilePaths);
    static std::shared_ptr<RCSInternalDistributedMediaFileConversionTask> distributedMediaConversionTaskWithTaskId(
        std::optional<std::string> taskId, std::optional<std::string> appSignature, const std::string& sourceFile,
        std::optional<std::string> convertedFilePath, std::optional<std::vector<std::string>> externalAudioFilePaths);

    std::optional<std::string> convertedFilePath() const { return convertedFilePath_.get(); }
    void setConvertedFilePath(std::optional<std::string> v) { convertedFilePath_.set(std::move(v)); }
    std::optional<std::vector<std::string>> externalAudioFilePaths() const { return externalAudioFilePaths_.get(); }
    void setExternalAudioFilePaths(std::optional<std::vector<std::string>> v) {
        externalAudioFilePaths_.set(std::move(v));
    }
    double taskWeight() const { return taskWeight_.load(); }
    void setTaskWeight(double v) { taskWeight_.store(v); }

    void readArchive(ArchiveReader& reader) override;

protected:
    void writeArchive(Json& object) const override;
    void copyInto(RCSInternalDistributedTask& target) const override;

private:
    void setConversionValues(std::optional<std::string> convertedFilePath,
                             std::optional<std::vector<std::string>> externalAudioFilePaths);

    Guarded<std::optional<std::string>> convertedFilePath_;
    Guarded<std::optional<std::vector<std::string>>> externalAudioFilePaths_;
    std::atomic<double> taskWeight_{0.0};
};

class RCSInternalDistributedO2MMediaFileConversionTask : public RCSInternalDistributedTask {
    RELAYWICK_TASK_CLASS(RCSInternalDistributedO2MMediaFileConversionTask)

    // Builds no task: nothing in the suite makes one-to-many tasks.
    static std::shared_ptr<RCSInternalDistributedO2MMediaFileConversionTask> distributedTaskWithTaskId(
        std::optional<std::string> taskId, std::optional<std::string> appSignature,
        std::shared_ptr<RCSFileConversionSource> conversionSource,
        std::vector<std::shared_ptr<RCSConversionFileOutput>> fileOutputs);

    std::shared_ptr<RCSFileConversionSource> conversionSource() const { return conversionSource_.get(); }
    void setConversionSource(std::shared_ptr<RCSFileConversionSource> v) {
        conversionSource_.set(v ? v->copy() : nullptr);
    }
    std::optional<std::vector<std::shared_ptr<RCSConversionFileOutput>>> conversionOutputs() const {
        return conversionOutputs_.get();
    }
    void setConversionOutputs(std::optional<std::vector<std::shared_ptr<RCSConversionFileOutput>>> v) {
        conversionOutputs_.set(std::move(v));
    }

    void readArchive(ArchiveReader& reader) override;

protected:
    void writeArchive(Json& object) const override;
    void copyInto(RCSInternalDistributedTask& target) const override;

private:
    Guarded<std::shared_ptr<RCSFileConversionSource>> conversionSource_;
    Guarded<std::optional<std::vector<std::shared_ptr<RCSConversionFileOutput>>>> conversionOutputs_;
};

// One segment of a list conversion: a video source and the audio sources that
// go with it. Groups are shared between a task and its copies.
using RCSFileConversionSourceGroup = std::vector<std::shared_ptr<RCSFileConversionSource>>;
using RCSMutableSourceGroup = std::shared_ptr<RCSFileConversionSourceGroup>;
// A group as a caller hands it in: a mutable group is kept as the same object,
// a read-only one is replaced by a mutable copy.
using RCSSourceGroupArgument =
    std::variant<std::shared_ptr<RCSFileConversionSourceGroup>, std::shared_ptr<const RCSFileConversionSourceGroup>>;

class RCSInternalDistributedMediaListConversionTask : public RCSInternalDistributedTask, public RCSConversionValues {
    RELAYWICK_TASK_CLASS(RCSInternalDistributedMediaListConversionTask)

    static std::shared_ptr<RCSInternalDistributedMediaListConversionTask> distributedMediaListConversionTaskWithId(
        std::optional<std::string> taskId, std::optional<std::string> appSignature,
        const std::vector<RCSSourceGroupArgument>& fileConversionSourceGroups, std::optional<std::string> outputFolder,
        ConversionOptionsArchive conversionOptions);

    std::vector<RCSMutableSourceGroup> groupedListsOfFileConversionSources() const { return groups_.get(); }
    void setGroupedListsOfFileConversionSources(std::vector<RCSMutableSourceGroup> v) { groups_.set(std::move(v)); }
    bool ignoreReportingProgress() const { return ignoreReportingProgress_.load(); }
    void setIgnoreReportingProgress(bool v) { ignoreReportingProgress_.store(v); }

    void readArchive(ArchiveReader& reader) override;

protected:
    void writeArchive(Json& object) const override;
    void copyInto(RCSInternalDistributedTask& target) const override;

private:
    Guarded<std::vector<RCSMutableSourceGroup>> groups_;
    std::atomic<bool> ignoreReportingProgress_{false};
};

#undef RELAYWICK_TASK_CLASS

// Reads a task of exactly class T from a peer's archive; any other root class,
// a class off the list, a key of the wrong kind or a limit passed is an error.
template <class T>
Result<std::shared_ptr<T>> unarchiveTask(std::span<const std::uint8_t> data,
                                         const ArchiveDecodingLimits& limits = {}) {
    auto decoded = decodeArchive(data, T::kClassName, *archivableClasses(), limits);
    if (!decoded) return decoded.error();
    auto task = std::make_shared<T>();
    ArchiveReader reader(*decoded);
    task->readArchive(reader);
    if (auto status = reader.status(T::kClassName); !status) return status.error();
    return task;
}

class RCSConversionStatusToInterfaceTextTransformer {
public:
    static bool allowsReverseTransformation() { return false; }
    // The interface text of a status number 1 to 5; nothing otherwise.
    static std::optional<std::string> transformedValue(std::optional<std::int64_t> status);
};

}  // namespace relaywick
