// The per-file converter wrapper and the choice of the converter class.

#include "PerFileConverter.hpp"

#include <utility>

namespace framewell::detail {

// Forwards the wrapped converter's progress to the daemon's delegate, naming the wrapper.
class PerFileConverter::Progress final : public mediorb::AVCMediaConverterDelegate {
public:
    // A plain reference, because the wrapper owns this object through progress_; a shared pointer
    // back would form a cycle that keeps both alive.
    explicit Progress(PerFileConverter& owner) : owner_(owner) {}

    void setTarget(std::weak_ptr<mediorb::services::AVCMediaConverterDelegate> target) {
        std::lock_guard lock(mutex_);
        target_ = std::move(target);
    }
    // The converter passed in is ignored and owner_ is reported instead. The target is locked into
    // a shared pointer under the mutex but called after the mutex is released, so a delegate may
    // set another target from within the call without a deadlock.
    void updateCompletionPercentageForConverter(mediorb::AVCMediaConverter&, float percentComplete) override {
        std::shared_ptr<mediorb::services::AVCMediaConverterDelegate> target;
        {
            std::lock_guard lock(mutex_);
            target = target_.lock();
        }
        if (target) target->updateCompletionPercentageForConverter(owner_, percentComplete);
    }
    // The end is told by the run's completion handler.
    void conversionTasksEndedForConverter(mediorb::AVCMediaConverter&, const std::optional<outside::foundation::Error>&) override {}

private:
    PerFileConverter& owner_;
    std::mutex mutex_;
    std::weak_ptr<mediorb::services::AVCMediaConverterDelegate> target_;
};

namespace {

outside::foundation::Error releasedError() {
    return outside::foundation::Error::make("Framewell.Conversion", 8, "The converter has already run");
}

}  // namespace

// The converter must not be null, as it is dereferenced here. The initializers rely on the
// declaration order in the class: converter_ is filled before temporaryDirectory_ is read from it.
PerFileConverter::PerFileConverter(std::shared_ptr<mediorb::AVCMediaAssetConverter2> converter)
    : converter_(std::move(converter)),
      temporaryDirectory_(converter_->temporaryDirectory()),
      progress_(std::make_shared<Progress>(*this)) {
    converter_->setDelegate(progress_);
}

PerFileConverter::~PerFileConverter() { releaseConverter(); }

// Hands out a shared pointer, so a caller's converter stays alive through its call even if
// releaseConverter runs meanwhile on another thread.
std::shared_ptr<mediorb::AVCMediaAssetConverter2> PerFileConverter::converter() const {
    std::lock_guard lock(mutex_);
    return converter_;
}

// The pointer is moved out under the lock, but the delegate is cleared and the reference dropped
// outside it, so no converter code runs here with mutex_ held. A second call, such as the
// destructor's after an explicit release, finds nothing and does nothing.
void PerFileConverter::releaseConverter() {
    std::shared_ptr<mediorb::AVCMediaAssetConverter2> released;
    {
        std::lock_guard lock(mutex_);
        released = std::move(converter_);
    }
    // Its last progress reports may still be on their way; they find no delegate.
    if (released) released->setDelegate(nullptr);
}

// False as well once the converter has been released.
bool PerFileConverter::canDecodeVideo() const {
    const auto wrapped = converter();
    return wrapped && wrapped->canDecodeVideo();
}

bool PerFileConverter::canDecodeAudio() const {
    const auto wrapped = converter();
    return wrapped && wrapped->canDecodeAudio();
}

// Needs no lock: the value is copied in the constructor and not changed afterwards, so it still
// answers after the release.
mediorb::services::URL PerFileConverter::temporaryDirectory() const { return temporaryDirectory_; }

// Changes only where Progress forwards to; the wrapped converter keeps Progress as its delegate.
void PerFileConverter::setDelegate(std::weak_ptr<mediorb::services::AVCMediaConverterDelegate> delegate) {
    progress_->setTarget(std::move(delegate));
}

void PerFileConverter::asynchronuslyConvertMediaAssetWithCompletionHandler(CompletionHandler completionHandler) {
    const auto wrapped = converter();
    if (!wrapped) {
        // After a release the handler runs on the caller's thread, before this method returns.
        if (completionHandler) completionHandler(releasedError());
        return;
    }
    wrapped->asynchronuslyConvertMediaAssetWithCompletionHandler(
        [handler = std::move(completionHandler)](const std::optional<outside::foundation::Error>& error) {
            if (handler) handler(error);
        });
}

void PerFileConverter::asynchronuslyConvertMediaAssetWithUniversalAudioFiles(const std::vector<std::string>& audioFilePaths,
                                                                            CompletionHandler completionHandler) {
    const auto wrapped = converter();
    if (!wrapped) {
        if (completionHandler) completionHandler(releasedError());
        return;
    }
    // The wrapped converter takes filesystem paths where this interface has strings, so the list
    // is converted element by element.
    const std::vector<std::filesystem::path> files(audioFilePaths.begin(), audioFilePaths.end());
    wrapped->asynchronuslyConvertMediaAssetWithUniversalAudioFiles(
        files, [handler = std::move(completionHandler)](const std::optional<outside::foundation::Error>& error) {
            if (handler) handler(error);
        });
}

ReportConverterPtr perFileConverterForMultiMediaVolumeAtURL(
    const std::filesystem::path& url, const std::filesystem::path& outputFileURL,
    const mediorb::AVCMediaConversionOptionsPtr& conversionOptions, const mediorb::HDFUtilityPtr& volumeUtility,
    const std::optional<std::vector<std::filesystem::path>>& additionalAudioFiles,
    const std::filesystem::path& temporaryDirectory) {
    // The generation-2 factory makes the class of the utility's kind (ARRI raw, CinemaDNG,
    // raw image sequence, RED, else its own) and refuses what it cannot read.
    auto converter = mediorb::AVCMediaAssetConverter2::mediaAssetConverterForMultiMediaVolumeAtURL(
        url, outputFileURL, conversionOptions, volumeUtility, additionalAudioFiles, temporaryDirectory);
    // Null is passed on to the caller, since the wrapper's constructor cannot take it.
    if (!converter) return nullptr;
    return std::make_shared<PerFileConverter>(std::move(converter));
}

namespace {

// Has no state, which lets one instance stand in for every converter that could not be made. Both
// run methods call the handler before they return, and progress is never reported, so the delegate
// is ignored.
class AbsentConverter final : public mediorb::services::AVCMediaAssetConverter2 {
public:
    bool canDecodeVideo() const override { return false; }
    bool canDecodeAudio() const override { return false; }
    mediorb::services::URL temporaryDirectory() const override { return {}; }
    void setDelegate(std::weak_ptr<mediorb::services::AVCMediaConverterDelegate>) override {}
    void asynchronuslyConvertMediaAssetWithCompletionHandler(CompletionHandler completionHandler) override {
        if (completionHandler) completionHandler(notMade());
    }
    void asynchronuslyConvertMediaAssetWithUniversalAudioFiles(const std::vector<std::string>&,
                                                               CompletionHandler completionHandler) override {
        if (completionHandler) completionHandler(notMade());
    }

private:
    static outside::foundation::Error notMade() {
        return outside::foundation::Error::make("Converter could not be created", 0, "");
    }
};

}  // namespace

ReportConverter& absentConverter() {
    // Made on the first call, which C++ keeps to a single construction even with several threads;
    // callers share it and must not delete it.
    static AbsentConverter converter;
    return converter;
}

}  // namespace framewell::detail
