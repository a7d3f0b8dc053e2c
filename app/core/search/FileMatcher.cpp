#include "search/FileMatcher.hpp"

#include <mutex>

#include "compare/FileComparisonAttributes.hpp"
#include "outside/foundation/Executor.hpp"
#include "outside/foundation/Log.hpp"
#include "outside/foundation/MainQueue.hpp"
#include "outside/foundation/NotificationCenter.hpp"
#include "search/SpotlightPredicateBuilder.hpp"

namespace sumwise {

namespace fd = outside::foundation;
namespace md = outside::metadata;

namespace {

class SpotlightMetadataFileMatchingTask : public FileMatchingTask,
                                          public std::enable_shared_from_this<SpotlightMetadataFileMatchingTask> {
public:
    SpotlightMetadataFileMatchingTask(std::vector<std::filesystem::path> locations,
                                      std::shared_ptr<SpotlightMetadataFileMatchingParameter> parameter)
        : searchLocations_(std::move(locations)), spotlightParameter_(std::move(parameter)) {}

    ~SpotlightMetadataFileMatchingTask() override {
        if (observer_) fd::NotificationCenter::defaultCenter().removeObserver(*observer_);
    }

    const std::vector<std::filesystem::path>& searchLocations() const override { return searchLocations_; }
    std::shared_ptr<FileMatchingTaskDelegate> delegate() const override {
        std::lock_guard<std::mutex> lock(mutex_);
        return delegate_.lock();
    }
    void setDelegate(std::weak_ptr<FileMatchingTaskDelegate> delegate) override {
        std::lock_guard<std::mutex> lock(mutex_);
        delegate_ = std::move(delegate);
    }
    RunStatus status() const override { return status_.load(); }

    void start() override {
        status_.store(RunStatus::running);
        auto query = std::make_shared<md::MetadataQuery>();
        query->setPredicate(spotlightParameter_->metadataPredicate);
        std::vector<md::SearchScope> scopes;
        for (const auto& location : searchLocations_) scopes.push_back(md::SearchScope::folder(location));
        for (const auto& name : spotlightParameter_->parameterScopes) scopes.push_back(md::SearchScope::named(name));
        query->setSearchScopes(std::move(scopes));
        if (!spotlightParameter_->sortDescriptors.empty()) query->setSortDescriptors(spotlightParameter_->sortDescriptors);
        {
            std::lock_guard<std::mutex> lock(mutex_);
            metadataQuery_ = query;
        }
        std::weak_ptr<SpotlightMetadataFileMatchingTask> weak = weak_from_this();
        observer_ = fd::NotificationCenter::defaultCenter().addObserver(
            md::kMetadataQueryDidFinishGatheringNotification, query->notificationObject(),
            [weak](const fd::Notification&) {
                if (auto self = weak.lock()) self->initialGatheringComplete();
            });
        auto self = shared_from_this();
        fd::MainQueue::shared().async([self, query]() {
            if (!query->start()) {
                fd::log::warning("Spotlight query failed to begin");
                if (!query->lastError().empty()) fd::log::warning("{}", query->lastError());
                // The task still ends (with no results), so the matcher moves on.
                self->initialGatheringComplete();
            }
        });
    }

private:
    void initialGatheringComplete() {
        auto self = shared_from_this();
        fd::globalQueue().async([self]() { self->collectResults(); });
    }

    void collectResults() {
        std::shared_ptr<md::MetadataQuery> query;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            query = std::move(metadataQuery_);
        }
        if (observer_) {
            fd::NotificationCenter::defaultCenter().removeObserver(*observer_);
            observer_.reset();
        }
        if (query) {
            query->stop();
            for (const auto& item : query->results()) {
                auto target = delegate();
                if (target) target->matchingTaskDidFind({std::filesystem::path(item.path())});
            }
        }
        query.reset();
        status_.store(RunStatus::completed);
        if (auto target = delegate()) target->matchingTaskDidFinish(shared_from_this());
    }

    std::vector<std::filesystem::path> searchLocations_;
    std::atomic<RunStatus> status_{RunStatus::yetToBegin};
    std::shared_ptr<md::MetadataQuery> metadataQuery_;
    std::shared_ptr<SpotlightMetadataFileMatchingParameter> spotlightParameter_;
    std::weak_ptr<FileMatchingTaskDelegate> delegate_;
    std::optional<fd::NotificationCenter::Token> observer_;
    mutable std::mutex mutex_;
};

}  // namespace

FileMatcher::FileMatcher(std::vector<std::filesystem::path> searchLocations)
    : searchLocations_(std::move(searchLocations)) {}

std::shared_ptr<FileMatcher> FileMatcher::make(std::vector<std::filesystem::path> searchLocations,
                                               const std::vector<FileMatchingParameterPtr>& parameters) {
    std::shared_ptr<FileMatcher> matcher(new FileMatcher(std::move(searchLocations)));
    for (const auto& parameter : parameters) {
        auto spotlight = std::dynamic_pointer_cast<SpotlightMetadataFileMatchingParameter>(parameter);
        if (!spotlight) continue;
        auto task = std::make_shared<SpotlightMetadataFileMatchingTask>(matcher->searchLocations_, spotlight);
        task->setDelegate(std::weak_ptr<FileMatchingTaskDelegate>(matcher));
        matcher->tasks_.push_back(std::move(task));
    }
    return matcher;
}

std::shared_ptr<FileMatchingTaskDelegate> FileMatcher::delegate() const {
    std::lock_guard<std::mutex> lock(delegateMutex_);
    return delegate_.lock();
}

void FileMatcher::setDelegate(std::weak_ptr<FileMatchingTaskDelegate> delegate) {
    std::lock_guard<std::mutex> lock(delegateMutex_);
    delegate_ = std::move(delegate);
}

bool FileMatcher::cancelIfUnfinished() {
    RunStatus current = status_.load();
    do {
        if (current != RunStatus::yetToBegin && current != RunStatus::running && current != RunStatus::paused)
            return false;
    } while (!status_.compare_exchange_weak(current, RunStatus::canceled));
    return true;
}

void FileMatcher::start() {
    status_.store(RunStatus::running);
    startNextTask();
}

void FileMatcher::startNextTask() {
    for (const auto& task : tasks_) {
        if (task->status() == RunStatus::yetToBegin) {
            task->start();
            return;
        }
    }
    status_.store(RunStatus::completed);
    if (auto target = delegate()) target->matchingTaskDidFinish(shared_from_this());
}

void FileMatcher::matchingTaskDidFind(const std::vector<std::filesystem::path>& urls) {
    if (auto target = delegate()) target->matchingTaskDidFind(urls);
}

void FileMatcher::matchingTaskDidFinish(const std::shared_ptr<FileMatchingTask>&) {
    auto self = shared_from_this();
    fd::MainQueue::shared().async([self]() { self->startNextTask(); });
}

std::shared_ptr<SpotlightMetadataFileMatchingParameter> makeSpotlightParameter(const std::filesystem::path& file,
                                                                               FileEqualityAttributes equalityAttributes) {
    FileComparisonAttributes attributes(file);
    std::vector<Predicate> fragments;
    if (equalityAttributes.contains(FileEqualityAttributes::size)) {
        auto size = attributes.size();
        if (!size) return nullptr;
        fragments.push_back(fileSizePredicate(FileCriteriaSizeComparisonOption::equals, *size));
    }
    if (equalityAttributes.contains(FileEqualityAttributes::name)) {
        fragments.push_back(fileNamePredicate(FileCriteriaNameOption::matches, file.filename().string()));
    }
    if (equalityAttributes.contains(FileEqualityAttributes::dateCreated)) {
        auto date = attributes.dateCreated();
        if (!date) return nullptr;
        fragments.push_back(creationDatePredicate(FileCriteriaSizeComparisonOption::equals, *date));
    }
    if (equalityAttributes.contains(FileEqualityAttributes::dateModified)) {
        auto date = attributes.dateModified();
        if (!date) return nullptr;
        fragments.push_back(modificationDatePredicate(FileCriteriaSizeComparisonOption::equals, *date));
    }
    Predicate predicate = fragments.size() == 1 ? fragments.front() : Predicate::andPredicate(std::move(fragments));
    return std::make_shared<SpotlightMetadataFileMatchingParameter>(std::move(predicate));
}

}  // namespace sumwise
