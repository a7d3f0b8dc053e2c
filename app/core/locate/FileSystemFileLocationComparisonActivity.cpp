/*
 * Looks for copies of given files inside given folders in two stages: a matcher collects candidate
 * URLs, then those candidates are compared with the source files by checksums or by attributes.
 * The work runs on the comparison queue and blocks there, while the matcher's reports arrive
 * through the main queue and fill the state that both threads share under one mutex. Whether an
 * algorithm list is present decides which comparison runs, how progress is counted and what is
 * saved. Results end up as groups, each pairing a source with its matching URLs, which feed the
 * match level, the report and the saved form.
 */
#include "locate/FileSystemFileLocationComparisonActivity.hpp"

#include <set>

#include "compare/ComparisonDecoders.hpp"
#include "history/CachedActivityCoders.hpp"
#include "compare/ComparisonBasis.hpp"
#include "compare/FileSystemComparisonActivityReportWriter.hpp"
#include "outside/QuillonSecurity/ChecksumGenerator.hpp"
#include "outside/foundation/MainQueue.hpp"
#include "support/ApplicationSupport.hpp"

namespace sumwise {

namespace fd = outside::foundation;
namespace fs = std::filesystem;
using fd::Json;
using outside::QuillonSecurity::ChecksumGenerator;

namespace {
// Used both as the attributes of the whole activity in the checksum form and on each source or
// candidate that carries a single checksum.
constexpr FileEqualityAttributes kSizeAndChecksum{9};
}

FileSystemFileLocationComparisonActivity::FileSystemFileLocationComparisonActivity(
    std::string activityId, std::vector<fs::path> filesToLocate, std::vector<fs::path> directoriesToSearch,
    FileEqualityAttributes attributes, std::optional<std::vector<ChecksumType>> algorithms)
    : FileSystemComparisonActivityBase(std::move(activityId), CancelForm::flagFirst),
      filesToLocate_(std::move(filesToLocate)),
      directoriesToSearch_(std::move(directoriesToSearch)),
      comparisonAttributes_(attributes),
      checksumAlgorithms_(std::move(algorithms)) {}

// Fills only the base class from saved fields; fromJson sets the lists, attributes and results
// before it hands the object out.
FileSystemFileLocationComparisonActivity::FileSystemFileLocationComparisonActivity(const ComparisonCommonFields& fields)
    : FileSystemComparisonActivityBase(fields, CancelForm::flagFirst) {}

// Passing an algorithm list, even an empty one, selects the checksum form, since later steps test
// only whether the optional has a value. The object has to be owned by a shared_ptr because the
// run and the matcher callbacks call shared_from_this.
std::shared_ptr<FileSystemFileLocationComparisonActivity> FileSystemFileLocationComparisonActivity::make(
    std::string activityId, std::vector<fs::path> filesToLocate, std::vector<fs::path> directoriesToSearch,
    std::vector<ChecksumType> checksumAlgorithms) {
    return std::shared_ptr<FileSystemFileLocationComparisonActivity>(new FileSystemFileLocationComparisonActivity(
        std::move(activityId), std::move(filesToLocate), std::move(directoriesToSearch), kSizeAndChecksum,
        std::move(checksumAlgorithms)));
}

// Leaves the algorithms unset, which selects the attribute form: no file is hashed and the given
// attributes decide equality.
std::shared_ptr<FileSystemFileLocationComparisonActivity> FileSystemFileLocationComparisonActivity::make(
    std::string activityId, std::vector<fs::path> filesToLocate, std::vector<fs::path> directoriesToSearch,
    FileEqualityAttributes equalityAttributes) {
    return std::shared_ptr<FileSystemFileLocationComparisonActivity>(new FileSystemFileLocationComparisonActivity(
        std::move(activityId), std::move(filesToLocate), std::move(directoriesToSearch), equalityAttributes,
        std::nullopt));
}

// Returns a copy taken under the lock, because the main queue may be appending URLs while a caller
// reads.
std::vector<fs::path> FileSystemFileLocationComparisonActivity::matchingURLs() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return matchingURLs_;
}

std::optional<std::vector<FileComparisonAttributesGroupPtr>> FileSystemFileLocationComparisonActivity::matchGroups() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return matchGroups_;
}

// Prepares one search parameter and one comparison item per readable source file, starts the
// matcher, sleeps until its finish is reported and then compares what it found. The level returned
// by compareMatches completes the activity.
void FileSystemFileLocationComparisonActivity::runComparisonWork() {
    std::vector<FileMatchingParameterPtr> parameters;
    const bool checksumForm = checksumAlgorithms_.has_value();
    {
        std::lock_guard<std::mutex> lock(mutex_);
        for (const auto& file : filesToLocate_) {
            auto parameter = makeSpotlightParameter(file, comparisonAttributes_);
            if (!parameter) continue;  // its size or dates cannot be read: it can never be located
            parameters.push_back(parameter);
            auto item = std::make_shared<FileComparisonAttributes>(file);
            // These attributes decide equality only in the attribute form, where the item itself
            // becomes a group's source. In the checksum form compareMatches uses the item for its
            // URL and size, and builds new sources that carry the checksums.
            item->equalityAttributes = checksumForm && !checksumAlgorithms_->empty() ? FileEqualityAttributes::size
                                                                                     : comparisonAttributes_;
            fileMatcherItemsToBeMatched_.push_back(std::move(item));
        }
        // Must be cleared before the matcher starts. Clearing it afterwards could erase a finish
        // already reported, and the wait below would never end.
        matcherDone_ = false;
    }
    auto matcher = FileMatcher::make(directoriesToSearch_, parameters);
    auto self = std::static_pointer_cast<FileSystemFileLocationComparisonActivity>(shared_from_this());
    // The delegate is handed over as a weak pointer, so the activity holding the matcher and the
    // matcher reporting back don't have to keep each other alive.
    matcher->setDelegate(std::weak_ptr<FileMatchingTaskDelegate>(self));
    {
        // Stored before start, so that the finish handler can already read the status of this
        // matcher.
        std::lock_guard<std::mutex> lock(mutex_);
        matcher_ = matcher;
    }
    matcher->start();

    // The matcher ends on the main queue; the comparison then runs here, on the
    // comparison queue, with the URLs it found.
    std::vector<fs::path> found;
    {
        std::unique_lock<std::mutex> lock(mutex_);
        // The predicate covers both a finish that came before the wait began and a spurious
        // wakeup. The wait releases the mutex, which the main queue blocks need in order to add
        // URLs and set the flag.
        matcherFinished_.wait(lock, [this] { return matcherDone_; });
        matcher_.reset();
        found = matchingURLs_;
    }
    queueCompletion(compareMatches(found));
}

void FileSystemFileLocationComparisonActivity::matchingTaskDidFind(const std::vector<fs::path>& urls) {
    auto self = std::static_pointer_cast<FileSystemFileLocationComparisonActivity>(shared_from_this());
    // The block holds a strong reference and its own copy of the URLs, since it runs after this
    // call may have returned. Finds and the finish go through the same queue, so URLs posted
    // earlier are stored before the flag is set as long as that queue keeps its order.
    fd::MainQueue::shared().async([self, urls] {
        std::lock_guard<std::mutex> lock(self->mutex_);
        self->matchingURLs_.insert(self->matchingURLs_.end(), urls.begin(), urls.end());
    });
}

void FileSystemFileLocationComparisonActivity::matchingTaskDidFinish(const std::shared_ptr<FileMatchingTask>&) {
    auto self = std::static_pointer_cast<FileSystemFileLocationComparisonActivity>(shared_from_this());
    fd::MainQueue::shared().async([self] {
        {
            std::lock_guard<std::mutex> lock(self->mutex_);
            if (self->matcher_ && self->matcher_->status() != RunStatus::completed) return;
            self->matcherDone_ = true;
        }
        // Notified after the lock is released, so the woken thread can take the mutex at once.
        self->matcherFinished_.notify_all();
    });
}

// Builds the groups first, one per source in the attribute form or one per source and algorithm in
// the checksum form, then tests every found URL against every group. Returns unmatched without
// storing groups when nothing matches or a cancel is seen at one of its checks.
MatchLevel FileSystemFileLocationComparisonActivity::compareMatches(const std::vector<fs::path>& found) {
    if (cancelOrderIssued()) return MatchLevel::unmatched;
    std::vector<FileComparisonAttributesPtr> items;
    {
        // Copies the item list so that the long hashing below runs without holding the mutex.
        std::lock_guard<std::mutex> lock(mutex_);
        items = fileMatcherItemsToBeMatched_;
    }
    const bool checksumForm = checksumAlgorithms_.has_value();
    std::map<std::string, std::uint64_t> sizeTable;
    std::map<std::string, std::map<ChecksumType, std::string>> checksumTable;
    std::vector<FileComparisonAttributesGroupPtr> groups;

    // Checksums of one file; a pass stopped by a cancel supplies none.
    auto checksumsOf = [&](const fs::path& file) {
        std::map<ChecksumType, std::string> sums;
        std::uint64_t bytes = 0;
        ChecksumGenerator generator(*checksumAlgorithms_);
        auto status = generator.generateChecksumsForFile(
            file,
            [&](double, std::uint64_t done, bool& stop) {
                bytes = done;
                if (cancelOrderIssued()) stop = true;
                // The counter holds the bytes of earlier files, and done is the position in the
                // current one. With 300 bytes in total, 100 from earlier files and 50 read so far,
                // the fraction is computed from 150 and 300.
                queueProgress(progressFraction(static_cast<double>(doneBytes_.load() + done),
                                               static_cast<double>(totalBytes_.load())),
                              false);
            },
            [&](const std::string& text, ChecksumType algorithm) { sums[algorithm] = text; });
        // Added only once the pass is over; adding it during the pass would count the current file
        // twice in the progress above.
        doneBytes_.fetch_add(bytes);
        if (!status || cancelOrderIssued()) sums.clear();
        return sums;
    };

    // Hashing is limited to sources that share a size with some found file, as files of different
    // sizes can't be equal. With found sizes 10, 10 and 40 and sources of 10 and 25, the total is
    // 60 plus 10, so 70, and the source of 25 is never read.
    if (checksumForm) {
        std::uint64_t total = 0;
        std::set<std::uint64_t> sizes;
        for (const auto& url : found) {
            if (auto size = sizeOfFileAtPath(url)) {
                sizeTable[url.string()] = *size;
                sizes.insert(*size);
                total += *size;
            }
        }
        for (const auto& item : items) {
            auto size = item->size();
            if (size && sizes.count(*size)) total += *size;
        }
        totalBytes_.store(total);
        doneBytes_.store(0);
        for (const auto& url : found) checksumTable[url.string()] = checksumsOf(url);
        for (const auto& item : items) {
            auto size = item->size();
            // The same test as in the total above; the two must stay alike or the progress would
            // not add up to the total.
            if (!size || !sizes.count(*size)) continue;
            auto sums = checksumsOf(item->url());
            // Each algorithm gets its own source and group, so agreement on one algorithm is
            // enough to locate the file. A source whose hashing failed has no sums and therefore
            // gets no group.
            for (const auto& [algorithm, text] : sums) {
                auto source = std::make_shared<FileComparisonAttributes>(item->url());
                source->equalityAttributes = kSizeAndChecksum;
                source->checksumLookup = {{algorithm, text}};
                groups.push_back(std::make_shared<FileComparisonAttributesGroup>(source));
            }
        }
        // Matches built from checksums a cancel cut short would not be proof.
        if (cancelOrderIssued()) return MatchLevel::unmatched;
    } else {
        for (const auto& item : items) groups.push_back(std::make_shared<FileComparisonAttributesGroup>(item));
    }

    for (const auto& url : found) {
        std::vector<FileComparisonAttributesPtr> candidates;
        if (checksumForm) {
            auto it = checksumTable.find(url.string());
            if (it != checksumTable.end()) {
                for (const auto& [algorithm, text] : it->second) {
                    auto c = std::make_shared<FileComparisonAttributes>(url);
                    c->equalityAttributes = kSizeAndChecksum;
                    c->checksumLookup = {{algorithm, text}};
                    candidates.push_back(std::move(c));
                }
            }
        }
        // Reached for every URL in the attribute form, and in the checksum form for a found file
        // that yielded no checksums. The candidate then carries the activity's own attributes and
        // no checksum text.
        if (candidates.empty()) {
            auto c = std::make_shared<FileComparisonAttributes>(url);
            c->equalityAttributes = comparisonAttributes_;
            candidates.push_back(std::move(c));
        }
        for (const auto& group : groups) {
            for (const auto& candidate : candidates) {
                if (group->sourceAttributes->isEquivalent(*candidate)) {
                    group->matchingAttributes.push_back(candidate);
                    // Stops at the first equivalent candidate so that one URL enters a group at
                    // most once, though it may enter several groups.
                    break;
                }
            }
        }
    }

    std::vector<FileComparisonAttributesGroupPtr> matched;
    // A set of paths, because a source hashed with two algorithms can match in two groups yet is
    // one located file.
    std::set<std::string> located;
    for (const auto& group : groups) {
        if (group->matchingAttributes.empty()) continue;
        matched.push_back(group);
        located.insert(group->sourceAttributes->url().string());
    }
    if (matched.empty()) return MatchLevel::unmatched;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        matchGroups_ = matched;
    }
    // Counts the requested entries rather than the set, so repeated entries work: for a, a, b with
    // only a located the count is 2 of 3, which is partial, and with both located it is 3 of 3,
    // which is full. A file skipped earlier because its parameter could not be made still counts
    // as requested, so it holds the result below full.
    std::size_t count = 0;
    for (const auto& file : filesToLocate_) count += located.count(file.string());
    return count == filesToLocate_.size() ? MatchLevel::full : MatchLevel::partial;
}

// Works on a copy of the groups, so the mutex is not held while the report is written. Without any
// groups nothing is written.
std::optional<fs::path> FileSystemFileLocationComparisonActivity::writeReport(const fs::path& to) {
    auto groups = matchGroups();
    if (!groups || groups->empty()) return std::nullopt;
    return FileSystemComparisonActivityReportWriter::write(*groups, to, comparisonBasisDescription(*this).value_or(""));
}

Json FileSystemFileLocationComparisonActivity::toJson() const {
    Json object = Json::object();
    encodeComparisonCommonFields(object);
    object["filesToFind"] = encodeURLList(filesToLocate_);
    object["foldersToSearch"] = encodeURLList(directoriesToSearch_);
    object["equalityAttributes"] = comparisonAttributes_.rawValue();
    // Written only in the checksum form; on reading, the key's absence restores the attribute
    // form.
    if (checksumAlgorithms_) object["algorithms"] = encodeAlgorithms(*checksumAlgorithms_);
    // Held to the end so that URLs, items and groups come from one moment. The fields are read
    // directly because matchGroups() would lock the same mutex again and deadlock.
    std::lock_guard<std::mutex> lock(mutex_);
    object["matches"] = encodeURLList(matchingURLs_);
    Json items = Json::array();
    for (const auto& item : fileMatcherItemsToBeMatched_) items.push_back(item->toJson());
    object["fileSystemMatchAttributes"] = std::move(items);
    object["matchGroups"] = matchGroups_ ? encodeGroups(*matchGroups_) : Json(nullptr);
    return object;
}

// Rebuilds an activity from the keys toJson writes. The required keys are read first and checked
// together, then each list is decoded, and the object is created only after those have succeeded,
// so a failure returns an error and no half-filled activity.
fd::Result<std::shared_ptr<FileSystemFileLocationComparisonActivity>> FileSystemFileLocationComparisonActivity::fromJson(
    const Json& json) {
    if (!json.is_object())
        return fd::Error::make(fd::kJsonErrorDomain, fd::kJsonWrongTypeError, "The saved comparison is not an object.");
    fd::JsonReader reader(json, "FileSystemFileLocationComparisonActivity");
    auto common = decodeComparisonCommonFields(reader, json);
    auto files = reader.required<Json>("filesToFind");
    auto folders = reader.required<Json>("foldersToSearch");
    auto attributes = reader.required<std::int64_t>("equalityAttributes");
    auto matches = reader.required<Json>("matches");
    auto items = reader.required<Json>("fileSystemMatchAttributes");
    if (!reader.ok()) return reader.error();
    auto bad = [](const char* key) {
        return fd::Error::make(fd::kJsonErrorDomain, fd::kJsonWrongTypeError,
                               std::string("The saved file location has a malformed \"") + key + "\".");
    };
    auto fileList = decodeURLList(files);
    if (!fileList) return bad("filesToFind");
    auto folderList = decodeURLList(folders);
    if (!folderList) return bad("foldersToSearch");
    auto matchList = decodeURLList(matches);
    if (!matchList) return bad("matches");
    if (!items.is_array()) return bad("fileSystemMatchAttributes");
    std::vector<FileComparisonAttributesPtr> itemList;
    for (const auto& element : items) {
        auto item = FileComparisonAttributes::fromJson(element);
        if (!item) return item.error();
        itemList.push_back(*item);
    }
    std::shared_ptr<FileSystemFileLocationComparisonActivity> activity(new FileSystemFileLocationComparisonActivity(common));
    activity->filesToLocate_ = std::move(*fileList);
    activity->directoriesToSearch_ = std::move(*folderList);
    activity->comparisonAttributes_ = FileEqualityAttributes(attributes);
    if (auto it = json.find("algorithms"); it != json.end()) activity->checksumAlgorithms_ = decodeAlgorithms(*it);
    activity->matchingURLs_ = std::move(*matchList);
    activity->fileMatcherItemsToBeMatched_ = std::move(itemList);
    // Groups are optional: null, a missing key or a list that can't be decoded leaves them unset,
    // and the activity still loads.
    if (auto it = json.find("matchGroups"); it != json.end() && it->is_array()) {
        auto groups = decodeGroups(*it);
        if (groups) activity->matchGroups_ = std::move(*groups);
    }
    return activity;
}

// Registers one decode function in two places, the comparison decoders and the history's coders,
// so both read the saved form the same way. The history also gets an encoder.
void FileSystemFileLocationComparisonActivity::registerDecoder() {
    auto decode = [](const Json& json) -> fd::Result<std::shared_ptr<SumwiseActivity>> {
        auto activity = fromJson(json);
        if (!activity) return activity.error();
        return std::shared_ptr<SumwiseActivity>(*activity);
    };
    registerFileLocationComparisonDecoder(decode);
    // The history writes it too.
    CachedActivityCoder coder;
    coder.encode = [](const SumwiseActivity& activity) -> std::optional<Json> {
        // An activity of another type yields no JSON instead of being written in this form.
        auto typed = dynamic_cast<const FileSystemFileLocationComparisonActivity*>(&activity);
        if (!typed) return std::nullopt;
        return typed->toJson();
    };
    coder.decode = decode;
    CachedActivityCoders::shared().registerCoder(CachedActivitySlot::fileLocationComparison, std::move(coder));
}

namespace {
// The comma expression runs the registration during static initialization and gives the constant
// its value, so no caller has to register this type by hand.
const bool registered = (FileSystemFileLocationComparisonActivity::registerDecoder(), true);
}  // namespace

}  // namespace sumwise
