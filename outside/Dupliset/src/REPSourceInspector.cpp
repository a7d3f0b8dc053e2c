/*
 * Lists what lies below a bundle's sources on a serial queue, then lets callers walk that list on
 * their own threads while checksums and thumbnails are filled in. inspect() stores the records and
 * then has makeReportLocation() write them out; two of the walks share checksumFiles(), and all
 * three start and await thumbnails the same way. mutex_ guards records and settings, while each
 * ThumbnailWork has its own mutex for its settled marks. A walk goes by the records present when
 * it starts, so it belongs after the completion block. cancelled_ is polled by the loops and is
 * not set back.
 */
#include "outside/Dupliset/REPSourceInspector.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <thread>
#include <unistd.h>

#include "outside/Dupliset/REPReportLocationManager.hpp"
#include "outside/Dupliset/REPSettingsKeys.hpp"
#include "outside/QuillonSecurity/ChecksumGenerator.hpp"
#include "outside/foundation/FileSystem.hpp"
#include "outside/foundation/Log.hpp"
#include "outside/foundation/UserDefaults.hpp"

namespace outside::Dupliset {

namespace fs = std::filesystem;
namespace fnd = outside::foundation;
namespace flog = outside::foundation::log;
namespace QS = outside::QuillonSecurity;

namespace {

// Works one character at a time, so the ampersand of an inserted entity is not escaped again: R&D
// becomes R&amp;D. Apostrophes stay as they are, which is enough because the attributes written
// here use double quotes.
std::string xmlEscaped(const std::string& text) {
    std::string out;
    for (char c : text) {
        switch (c) {
            case '&': out += "&amp;"; break;
            case '<': out += "&lt;"; break;
            case '>': out += "&gt;"; break;
            case '"': out += "&quot;"; break;
            default: out += c;
        }
    }
    return out;
}

// A folder name from a display name: no "/" and no leading dot.
std::string safeName(std::string name) {
    // Slashes go first, then leading dots: "../a" becomes ".._a" and then "_a". A name of nothing
    // but dots ends up empty and falls back to the fixed name, so the result is never empty.
    std::replace(name.begin(), name.end(), '/', '_');
    while (!name.empty() && name.front() == '.') name.erase(0, 1);
    return name.empty() ? std::string("Inspection") : name;
}

}  // namespace

// The inspector has to be owned by a shared_ptr, because starting an inspection calls
// shared_from_this(), which throws for an object that is not.
std::shared_ptr<REPSourceInspector> REPSourceInspector::create(std::shared_ptr<REPReplicationBundle> bundle) {
    return std::make_shared<REPSourceInspector>(std::move(bundle));
}

REPSourceInspector::REPSourceInspector(std::shared_ptr<REPReplicationBundle> bundle)
    : bundle_(std::move(bundle)), queue_(std::make_shared<fnd::SerialQueue>("Source Inspection Queue")) {}

REPSourceInspector::~REPSourceInspector() {
    bool destroy = false;
    {
        // Only the flag is read under the lock: destroyReportLocation() locks mutex_ itself and
        // would deadlock if it were still held.
        std::lock_guard lock(mutex_);
        destroy = destroyReportLocation_;
    }
    if (destroy) destroyReportLocation();
    // The last owner may be running on the inspection queue itself.
    if (queue_ && queue_->isCurrent()) fnd::globalQueue().async([q = std::move(queue_)]() mutable { q.reset(); });
}

// Types have to be added before the first full walk: once checksumFiles() has run to its end,
// later walks do not hash again.
void REPSourceInspector::addChecksumType(std::uint64_t type) { checksumTypes_.fetch_or(type); }

// Setters only store the value under the lock; it counts from the next time it is read. The names
// are read when the inspection makes its folder, so they have to be set before the inspection is
// started.
#define REP_SETTER(name, field, type) \
    void REPSourceInspector::name(type value) { \
        std::lock_guard lock(mutex_); \
        field = value; \
    }
REP_SETTER(setShouldRunThumbnailGeneration, thumbnails_, bool)
REP_SETTER(setGenerateUserReports, userReports_, bool)
REP_SETTER(setUseCommonLogFolder, useCommonLogFolder_, bool)
REP_SETTER(setCommonLogFolderLocation, commonLogFolder_, const std::string&)
REP_SETTER(setName, name_, const std::string&)
REP_SETTER(setReportFileName, reportFileName_, const std::string&)
REP_SETTER(setBypassCommonLogUniquenessCheck, bypassUniqueness_, bool)
REP_SETTER(setDestroyReportLocationAfterReporting, destroyReportLocation_, bool)
REP_SETTER(setTaskType, taskType_, std::int64_t)
REP_SETTER(setUserDefaults, defaults_, fnd::UserDefaults*)
#undef REP_SETTER

fnd::UserDefaults& REPSourceInspector::defaults() const {
    std::lock_guard lock(mutex_);
    return defaults_ ? *defaults_ : fnd::UserDefaults::standard();
}

void REPSourceInspector::replicatorInitalizeWithCompletionBlock(CompletionBlock completion,
                                                                std::function<void()> /*driveRelationshipsMappedBlock*/) {
    // The queued block holds this reference, so the inspector outlives its inspection even if the
    // caller lets go at once.
    auto self = shared_from_this();
    inspecting_.store(true);
    queue_->async([self, completion = std::move(completion)]() mutable {
        self->inspect();
        self->inspecting_.store(false);
        if (completion) completion(self);
        // Let go here, so the callers' references decide the lifetime.
        completion = nullptr;
        // If no caller holds the inspector any more, its destructor runs right here on the
        // inspection queue, which is the case the destructor tests with isCurrent().
        self.reset();
    });
}

void REPSourceInspector::inspect() {
    const bool ignoreHidden = defaults().boolForKey(kREPPreferencesIgnoreHiddenKey);
    // Collected apart from records_ and moved in at the end in one step, so other threads see
    // either the earlier list or the new one, not a half-filled one.
    std::vector<REPFileRecord> records;
    for (const auto& node : bundle_ ? bundle_->nodes() : std::vector<std::shared_ptr<REPReplicationNode>>{}) {
        // A cancelled inspection still stores what it found so far, but makes no report location.
        if (cancelled_.load()) break;
        const fs::path& root = node->sourceURL;
        auto attributes = fnd::attributesOfItem(root, true);
        if (!attributes.ok()) {
            flog::warning("The source '{}' could not be inspected: {}", root.native(), attributes.error().message());
            continue;
        }
        // A dropped file is its own root, so both paths in its record are equal. The hidden-file
        // setting is applied only to items found below a folder, not to the dropped item itself.
        if (attributes->type != fnd::FileType::directory) {
            if (attributes->type == fnd::FileType::regular) {
                records.push_back({root, root, false, attributes->size, attributes->modificationDate, {}, 0, {}, nullptr, {}});
            }
            continue;
        }
        // Links are not followed, so no folder is entered twice.
        std::vector<REPFileRecord> found;
        std::error_code ec;
        fs::recursive_directory_iterator it(root, fs::directory_options::skip_permission_denied, ec), end;
        for (; !ec && it != end; it.increment(ec)) {
            if (cancelled_.load()) break;
            const fs::path path = it->path();
            if (ignoreHidden && path.filename().native().front() == '.') {
                // Passing over the hidden folder alone would not be enough: in ".cache/a.txt" the
                // name "a.txt" has no leading dot and would still be listed.
                if (it->is_directory(ec)) it.disable_recursion_pending();
                continue;
            }
            auto itemAttributes = fnd::attributesOfItem(path, false);
            if (!itemAttributes.ok()) continue;
            if (itemAttributes->type == fnd::FileType::directory) {
                found.push_back({path, root, true, 0, itemAttributes->modificationDate, {}, 0, {}, nullptr, {}});
            } else if (itemAttributes->type == fnd::FileType::regular) {
                found.push_back({path, root, false, itemAttributes->size, itemAttributes->modificationDate, {}, 0, {}, nullptr, {}});
            }
        }
        if (ec) flog::warning("The source '{}' could not be read to its end: {}", root.native(), ec.message());
        // Sorted within one source only, so sources keep the bundle's order. Paths compare element
        // by element, which puts a folder's contents straight after it: "a", "a/x", "a-b", where
        // plain text order would put "a-b" before "a/x".
        std::sort(found.begin(), found.end(),
                  [](const REPFileRecord& a, const REPFileRecord& b) { return a.filePath < b.filePath; });
        records.insert(records.end(), found.begin(), found.end());
    }
    {
        std::lock_guard lock(mutex_);
        records_ = std::move(records);
    }
    // Has to follow the block above: the replication file is written from records_, and mutex_
    // must be free again for that.
    if (!cancelled_.load()) makeReportLocation();
}

void REPSourceInspector::makeReportLocation() {
    // Without a root no folder is made, and reportLocation() stays empty.
    const auto root = REPReportLocationManager::sharedInstance().rootURLLocation();
    if (!root) return;
    std::string name;
    std::string fileName;
    {
        std::lock_guard lock(mutex_);
        name = safeName(name_);
        fileName = safeName(reportFileName_.empty() ? name_ : reportFileName_);
    }
    // A folder of our own: created here, never one that was there before.
    fs::path folder;
    for (int n = 1; n < 10000; ++n) {
        const fs::path candidate = *root / (n == 1 ? name : name + "-" + std::to_string(n));
        // mkdir tests and claims the name in one step, so two inspections cannot end up with the
        // same folder. With "Card" and "Card-2" taken, the third try makes "Card-3". Only EEXIST
        // leads to another try; other errors would come back for each name.
        if (::mkdir(candidate.c_str(), 0755) == 0) {
            folder = candidate;
            break;
        }
        if (errno != EEXIST) {
            flog::error("Could not create the report location in '{}': {}", root->native(), std::strerror(errno));
            return;
        }
    }
    // Reached with an empty folder only when all 9999 names were taken.
    if (folder.empty()) return;

    std::string xml = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<replication name=\"" + xmlEscaped(name) + "\">\n";
    for (const auto& record : fileRecords()) {
        if (record.isFolder) continue;
        xml += "  <file source=\"" + xmlEscaped(record.rootURL.native()) + "\" size=\"" + std::to_string(record.size) +
               "\">" + xmlEscaped(record.filePath.native()) + "</file>\n";
    }
    xml += "</replication>\n";
    const fs::path file = folder / (fileName + ".xml");
    auto fd = fnd::createFileExclusively(file);
    bool written = false;
    if (fd.ok()) {
        const char* p = xml.data();
        std::size_t left = xml.size();
        written = true;
        // write() may take only part of the data, so the loop moves on by what was accepted. An
        // interrupted call is repeated; a result of zero counts as failure, so the loop cannot
        // spin forever.
        while (left > 0) {
            const ssize_t n = ::write(fd.value(), p, left);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) {
                written = false;
                break;
            }
            p += n;
            left -= static_cast<std::size_t>(n);
        }
        // Some write errors are reported only by close(), so its result decides too. A file that
        // failed is removed, and replicationFile_ is set only for one written in full.
        if (::close(fd.value()) != 0) written = false;
        if (!written) ::unlink(file.c_str());
    }
    if (!written) flog::error("Could not write the replication file '{}'", file.native());
    // The folder is recorded even when its file could not be written, so that
    // destroyReportLocation() can still remove it.
    std::lock_guard lock(mutex_);
    reportLocation_ = folder;
    if (written) replicationFile_ = file;
}

void REPSourceInspector::destroyReportLocation() {
    std::optional<fs::path> folder;
    std::optional<fs::path> file;
    {
        std::lock_guard lock(mutex_);
        folder = reportLocation_;
        file = replicationFile_;
        // Forgotten under the lock, so a second call does not delete a file that has since taken
        // the same path.
        replicationFile_.reset();
    }
    // The file has to go first, since rmdir removes only an empty folder.
    if (file) ::unlink(file->c_str());
    // Only an empty folder goes: anything someone else put there stays.
    if (folder && ::rmdir(folder->c_str()) != 0) {
        flog::info("The report location '{}' was kept: {}", folder->native(), std::strerror(errno));
    }
}

// ---- Thumbnails --------------------------------------------------------------------

namespace {
// Both marks are nonzero, so 0 means still open. A waiting walk goes on at either mark, but only
// kSettled lets finishThumbnails() count the run as complete.
constexpr char kSettled = 1, kSkipped = 2;
}  // namespace

// One run of the thumbnail threads over the records as they were when it started.
struct REPSourceInspector::ThumbnailWork {
    std::vector<fs::path> files;  // by record index; empty: nothing to make
    std::vector<double> locations;  // where in a movie its thumbnails are taken
    std::atomic<std::size_t> next{0};
    // Read by the threads between files and also handed to the thumbnail maker for use during a
    // file.
    std::atomic<bool> stop{false};
    // Guards settled while the threads run; settledChanged is waited on with it.
    std::mutex mutex;
    std::condition_variable settledChanged;
    std::vector<char> settled;  // kSettled: made or impossible; kSkipped: stopped before it was made
    std::vector<std::thread> threads;
};

// Joins the thumbnail threads when a walk ends, also when it ends early.
struct REPSourceInspector::ThumbnailsJoined {
    REPSourceInspector* inspector;
    std::shared_ptr<ThumbnailWork> work;
    ~ThumbnailsJoined() {
        if (!work) return;
        // Raised before joining, so a walk that ends early does not have to wait for the
        // thumbnails of the remaining files. After a full walk each index is already marked, and
        // raising it changes nothing.
        work->stop.store(true);
        inspector->finishThumbnails(work);
    }
};

std::shared_ptr<REPSourceInspector::ThumbnailWork> REPSourceInspector::startThumbnails() {
    auto work = std::make_shared<ThumbnailWork>();
    {
        std::lock_guard lock(mutex_);
        // The paths are copied under this lock, so the threads can read their list without
        // touching records_.
        if (!thumbnails_ || thumbnailsMade_) return nullptr;
        work->files.reserve(records_.size());
        for (const auto& record : records_)
            work->files.push_back(record.isFolder || record.thumbnail ? fs::path() : record.filePath);
    }
    // Sized before the first thread starts and not resized afterwards, so an index stays valid for
    // the whole run.
    work->settled.assign(work->files.size(), 0);
    // Evenly over the movie from its first frame: 0, 1/4, 1/2 and 3/4 of its length for four.
    const int perClip = defaults().boolForKey(kREPPreferencesGenerateMultipleThumbnails)
                            ? kREPThumbnailsPerClip
                            : 1;
    for (int n = 0; n < perClip; ++n) work->locations.push_back(static_cast<double>(n) / perClip);
    const auto missing = static_cast<std::size_t>(
        std::count_if(work->files.begin(), work->files.end(), [](const fs::path& p) { return !p.empty(); }));
    // A few threads: the decoders are the work, and the disk is shared with the checksums.
    const std::size_t threads = std::min<std::size_t>({3, std::max(1u, std::thread::hardware_concurrency() / 2), missing});
    // The count is the smallest of 3, half the hardware threads (at least 1) and the missing
    // files: 8 hardware threads and 2 missing files give 2, while 100 missing files give 3.
    for (std::size_t t = 0; t < threads; ++t) {
        // The threads hold the work and the inspector as bare pointers, so whoever gets the work
        // must call finishThumbnails() before releasing it. Destroying a std::thread that was not
        // joined would end the program.
        work->threads.emplace_back([this, work = work.get()] {
            for (;;) {
                // Each index is handed out once. After a stop the threads still run through the
                // remaining indexes, but only mark them kSkipped, so no waiter is left hanging.
                const std::size_t i = work->next.fetch_add(1);
                if (i >= work->files.size()) break;
                const fs::path& file = work->files[i];
                bool skipped = work->stop.load() || cancelled_.load();
                if (!file.empty() && !skipped) {
                    auto thumbnails = Thumbnailer::ThumbnailMaker::thumbnailsForFileAtURL(
                        file, kREPThumbnailPixelSize, kREPThumbnailPixelSize, work->locations, &work->stop);
                    // Read again because the stop may have come while the maker was working; its
                    // result is then dropped and the file left for a later run.
                    skipped = work->stop.load();
                    if (!thumbnails.empty() && !skipped) keepThumbnails(i, file, std::move(thumbnails));
                }
                {
                    std::lock_guard lock(work->mutex);
                    work->settled[i] = skipped ? kSkipped : kSettled;
                }
                work->settledChanged.notify_all();
            }
        });
    }
    // With nothing to make there is no thread to set the marks, and a walk would wait forever
    // without this.
    if (threads == 0) std::fill(work->settled.begin(), work->settled.end(), kSettled);
    return work;
}

void REPSourceInspector::waitForThumbnail(ThumbnailWork& work, std::size_t index) {
    std::unique_lock lock(work.mutex);
    while (index < work.settled.size() && !work.settled[index]) {
        if (cancelled_.load()) {
            work.stop.store(true);
            return;
        }
        // Cancelling does not notify this condition, so the wait wakes at least every 20 ms to
        // look at cancelled_.
        work.settledChanged.wait_for(lock, std::chrono::milliseconds(20));
    }
}

void REPSourceInspector::finishThumbnails(const std::shared_ptr<ThumbnailWork>& work) {
    for (auto& thread : work->threads)
        if (thread.joinable()) thread.join();
    work->threads.clear();
    // Only a run that settled every file leaves nothing for a later one.
    const bool complete = !cancelled_.load() &&
                          std::all_of(work->settled.begin(), work->settled.end(), [](char s) { return s == kSettled; });
    // The marks above are read without work->mutex, which is fine only because the threads have
    // been joined by then.
    std::lock_guard lock(mutex_);
    if (complete) thumbnailsMade_ = true;
}

void REPSourceInspector::keepThumbnails(std::size_t index, const fs::path& file, std::vector<Thumbnailer::Thumbnail> thumbnails) {
    std::lock_guard lock(mutex_);
    // A new inspection may have replaced the records since the run began, so the path must still
    // match. A record that already has a thumbnail is left alone, or its bytes would count twice.
    if (index >= records_.size() || records_[index].filePath != file || records_[index].thumbnail) return;
    auto& record = records_[index];
    for (auto& thumbnail : thumbnails) {
        // Checked before adding, so the total stays within the budget. The check is made for each
        // picture, so a movie may keep its first frames and lose the later ones.
        if (thumbnailBytes_ + thumbnail.png.size() > kREPThumbnailMemoryBudget) {
            if (!thumbnailBudgetReached_)
                flog::warning("The thumbnails of this inspection reached {} bytes; no more are kept", thumbnailBytes_);
            thumbnailBudgetReached_ = true;
            return;
        }
        thumbnailBytes_ += thumbnail.png.size();
        auto kept = std::make_shared<const Thumbnailer::Thumbnail>(std::move(thumbnail));
        if (!record.thumbnail) record.thumbnail = std::move(kept);
        else record.moreThumbnails.push_back(std::move(kept));
    }
}

void REPSourceInspector::checksumFiles(const std::function<void(std::size_t index, double fraction)>& afterEach) {
    std::vector<QS::ChecksumType> algorithms;
    const std::uint64_t types = checksumTypes_.load();
    for (QS::ChecksumType type : {QS::kChecksumTypeXXHash64, QS::kChecksumTypeMD5, QS::kChecksumTypeSHA1,
                                  QS::kChecksumTypeSHA256, QS::kChecksumTypeSHA512}) {
        if (types & type) algorithms.push_back(type);
    }
    std::vector<REPFileRecord> records = fileRecords();
    bool already = false;
    {
        std::lock_guard lock(mutex_);
        already = checksummed_;
    }
    double total = 0;
    // Each record weighs its size plus one, so folders and empty files move the progress too and
    // the total is zero only for an empty list. An empty file and one of 9 bytes weigh 1 and 10,
    // so the first brings the fraction to 1/11.
    for (const auto& record : records) total += static_cast<double>(record.size) + 1.0;
    double done = 0;
    const QS::ChecksumGenerator generator(algorithms);
    const auto thumbnails = startThumbnails();
    // Declared after the work, so it is destroyed first and joins the threads on each way out of
    // this function.
    const ThumbnailsJoined joined{this, thumbnails};
    for (std::size_t i = 0; i < records.size(); ++i) {
        if (cancelled_.load()) return;
        auto& record = records[i];
        if (!record.isFolder && !algorithms.empty() && !already) {
            std::vector<QS::ChecksumPair> pairs;
            auto status = generator.generateChecksumsForFile(
                record.filePath,
                [this](double, std::uint64_t, bool& stop) {
                    // Lets a cancel interrupt a large file instead of waiting for its end.
                    if (cancelled_.load()) stop = true;
                },
                [&](const std::string& checksum, QS::ChecksumType algorithm) { pairs.push_back({checksum, algorithm}); });
            if (status.ok() && !pairs.empty()) {
                record.checksums = pairs;
                record.checksumValue = pairs.front().value;
                record.checksumType = pairs.front().algorithm;
            } else if (!status.ok() && !cancelled_.load()) {
                flog::warning("Could not checksum '{}': {}", record.filePath.native(), status.error().message());
            }
            // Only the checksums: the thumbnail threads fill in the records meanwhile.
            std::lock_guard lock(mutex_);
            // The lock above ends with this block, before the wait below: a thumbnail thread needs
            // mutex_ to store its result, and waiting for it with the lock held would deadlock.
            if (i < records_.size()) {
                records_[i].checksums = record.checksums;
                records_[i].checksumValue = record.checksumValue;
                records_[i].checksumType = record.checksumType;
            }
        }
        if (thumbnails) waitForThumbnail(*thumbnails, i);
        done += static_cast<double>(record.size) + 1.0;
        afterEach(i, total > 0 ? done / total : 1.0);
    }
    std::lock_guard lock(mutex_);
    // An early return leaves this false. The lock is released before the joined guard runs, which
    // needs mutex_ in finishThumbnails().
    checksummed_ = true;
}

void REPSourceInspector::filePathDiscoveryWalkReplicationSource(const DiscoveryHandler& handler) {
    const auto records = fileRecords();
    const auto thumbnails = startThumbnails();
    const ThumbnailsJoined joined{this, thumbnails};
    for (std::size_t i = 0; i < records.size(); ++i) {
        if (cancelled_.load()) return;
        if (thumbnails) waitForThumbnail(*thumbnails, i);
        // The wait also returns on a cancel, so this second look keeps the handler from being
        // called after one.
        if (cancelled_.load()) return;
        bool stop = false;
        // Progress counts items here, not bytes, with folders included: the third of four records
        // reports 0.75.
        if (handler) handler(records[i].rootURL, records[i].filePath, records[i].isFolder, stop,
                             static_cast<double>(i + 1) / static_cast<double>(records.size()));
        // This ends only the present walk; thumbnails it left unmade are taken up by the next walk
        // or by prepareForReporting().
        if (stop) return;
    }
}

void REPSourceInspector::walkReplicationSourceWithUpdate(const UpdateHandler& handler) {
    checksumFiles([&](std::size_t, double fraction) {
        if (handler) handler(fraction);
    });
}

void REPSourceInspector::walkReplicationSource(const FileHandler& handler) {
    checksumFiles([&](std::size_t index, double fraction) {
        REPFileRecord record;
        {
            std::lock_guard lock(mutex_);
            if (index >= records_.size()) return;
            // Copied so that the handler runs without the lock and may call the inspector's
            // getters. The pointer it receives is to this copy and is valid only during the call.
            record = records_[index];
        }
        // Folders add to the progress but are not handed over, so the last fraction a handler sees
        // can be below 1.
        if (record.isFolder) return;
        if (handler) handler(record.rootURL, record.filePath, &record, fraction);
    });
}

void REPSourceInspector::prepareForReporting() {
    // The stop flag is not raised here, so this blocks until each missing file was tried or the
    // inspection is cancelled.
    if (const auto thumbnails = startThumbnails()) finishThumbnails(thumbnails);
}

void REPSourceInspector::replicatorCancel(std::function<void()> block) {
    // Set before the block is queued, so a running inspection breaks off and the block's turn
    // comes soon. The block does not wait for walks, which run on their callers' threads.
    cancelled_.store(true);
    // The inspection is one item on the queue: what comes after it runs once it stopped.
    queue_->async([block = std::move(block)] {
        if (block) block();
    });
}

std::uint64_t REPSourceInspector::totalFilesInReplicationStructure() const {
    std::lock_guard lock(mutex_);
    return static_cast<std::uint64_t>(std::count_if(records_.begin(), records_.end(),
                                                    [](const REPFileRecord& r) { return !r.isFolder; }));
}

std::uint64_t REPSourceInspector::totalFilesWithThumbnails() const {
    std::lock_guard lock(mutex_);
    return static_cast<std::uint64_t>(std::count_if(records_.begin(), records_.end(), [](const REPFileRecord& r) {
        // Counts files, not pictures: a movie with four thumbnails adds one.
        return !r.isFolder && r.thumbnail != nullptr;
    }));
}

std::uint64_t REPSourceInspector::thumbnailsGenerated() const { return totalFilesWithThumbnails(); }

std::uint64_t REPSourceInspector::bytesAtSource() const {
    std::lock_guard lock(mutex_);
    std::uint64_t total = 0;
    for (const auto& r : records_) total += r.isFolder ? 0 : r.size;
    return total;
}

std::optional<fs::path> REPSourceInspector::reportLocation() const {
    std::lock_guard lock(mutex_);
    return reportLocation_;
}

std::vector<REPFileRecord> REPSourceInspector::fileRecords() const {
    std::lock_guard lock(mutex_);
    // The list is copied, but the thumbnails are shared pointers, so their image data is not.
    return records_;
}

std::string REPSourceInspector::reportName() const {
    std::lock_guard lock(mutex_);
    return name_;
}

fs::path REPSourceInspector::reportFolderLocation() const {
    std::lock_guard lock(mutex_);
    // The common folder applies only when it is switched on and its path is set; otherwise the
    // inspection's own folder is given, or an empty path while there is none.
    if (useCommonLogFolder_ && !commonLogFolder_.empty()) return commonLogFolder_;
    return reportLocation_.value_or(fs::path());
}

std::string REPSourceInspector::reportFileName() const {
    std::lock_guard lock(mutex_);
    return reportFileName_.empty() ? name_ : reportFileName_;
}

std::vector<Paperlyn::RPTReportFileRecord> REPSourceInspector::reportFileRecords() const {
    std::vector<Paperlyn::RPTReportFileRecord> out;
    for (const auto& record : fileRecords()) {
        if (record.isFolder) continue;
        const auto pngOf = [](const std::shared_ptr<const Thumbnailer::Thumbnail>& thumbnail) {
            // This shared_ptr points at the PNG bytes but shares ownership of the whole thumbnail,
            // so nothing is copied and the bytes outlive the inspector. It reads through the
            // pointer, so a null thumbnail must not be passed in.
            return std::shared_ptr<const std::vector<std::uint8_t>>(thumbnail, &thumbnail->png);
        };
        std::shared_ptr<const std::vector<std::uint8_t>> png;
        if (record.thumbnail) png = pngOf(record.thumbnail);
        std::vector<std::shared_ptr<const std::vector<std::uint8_t>>> more;
        for (const auto& thumbnail : record.moreThumbnails) more.push_back(pngOf(thumbnail));
        out.push_back({record.filePath, record.rootURL, record.size, record.modificationDate, record.checksums, std::move(png),
                       std::move(more)});
    }
    return out;
}

}  // namespace outside::Dupliset
