#include "outside/Dupliset/REPSourceInspector.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <set>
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

bool isVideoFile(const fs::path& path) {
    static const std::set<std::string> extensions{"mov", "mp4", "m4v", "mxf", "avi", "mkv", "mts", "m2ts", "r3d",
                                                  "braw", "ari", "crm", "dng", "mpg", "mpeg", "webm"};
    std::string ext = path.extension().string();
    if (ext.empty()) return false;
    ext.erase(0, 1);
    std::transform(ext.begin(), ext.end(), ext.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return extensions.count(ext) > 0;
}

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
    std::replace(name.begin(), name.end(), '/', '_');
    while (!name.empty() && name.front() == '.') name.erase(0, 1);
    return name.empty() ? std::string("Inspection") : name;
}

}  // namespace

std::shared_ptr<REPSourceInspector> REPSourceInspector::create(std::shared_ptr<REPReplicationBundle> bundle) {
    return std::make_shared<REPSourceInspector>(std::move(bundle));
}

REPSourceInspector::REPSourceInspector(std::shared_ptr<REPReplicationBundle> bundle)
    : bundle_(std::move(bundle)), queue_(std::make_shared<fnd::SerialQueue>("Source Inspection Queue")) {}

REPSourceInspector::~REPSourceInspector() {
    bool destroy = false;
    {
        std::lock_guard lock(mutex_);
        destroy = destroyReportLocation_;
    }
    if (destroy) destroyReportLocation();
    // The last owner may be running on the inspection queue itself.
    if (queue_ && queue_->isCurrent()) fnd::globalQueue().async([q = std::move(queue_)]() mutable { q.reset(); });
}

void REPSourceInspector::addChecksumType(std::uint64_t type) { checksumTypes_.fetch_or(type); }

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
#undef REP_SETTER

void REPSourceInspector::replicatorInitalizeWithCompletionBlock(CompletionBlock completion,
                                                                std::function<void()> /*driveRelationshipsMappedBlock*/) {
    auto self = shared_from_this();
    inspecting_.store(true);
    queue_->async([self, completion = std::move(completion)]() mutable {
        self->inspect();
        self->inspecting_.store(false);
        if (completion) completion(self);
        // Let go here, so the callers' references decide the lifetime.
        completion = nullptr;
        self.reset();
    });
}

void REPSourceInspector::inspect() {
    const bool ignoreHidden = fnd::UserDefaults::standard().boolForKey(kREPPreferencesIgnoreHiddenKey);
    std::vector<REPFileRecord> records;
    for (const auto& node : bundle_ ? bundle_->nodes() : std::vector<std::shared_ptr<REPReplicationNode>>{}) {
        if (cancelled_.load()) break;
        const fs::path& root = node->sourceURL;
        auto attributes = fnd::attributesOfItem(root, true);
        if (!attributes.ok()) {
            flog::warning("The source '{}' could not be inspected: {}", root.native(), attributes.error().message());
            continue;
        }
        if (attributes->type != fnd::FileType::directory) {
            if (attributes->type == fnd::FileType::regular) {
                records.push_back({root, root, false, attributes->size, attributes->modificationDate, {}, 0, {}});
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
                if (it->is_directory(ec)) it.disable_recursion_pending();
                continue;
            }
            auto itemAttributes = fnd::attributesOfItem(path, false);
            if (!itemAttributes.ok()) continue;
            if (itemAttributes->type == fnd::FileType::directory) {
                found.push_back({path, root, true, 0, itemAttributes->modificationDate, {}, 0, {}});
            } else if (itemAttributes->type == fnd::FileType::regular) {
                found.push_back({path, root, false, itemAttributes->size, itemAttributes->modificationDate, {}, 0, {}});
            }
        }
        if (ec) flog::warning("The source '{}' could not be read to its end: {}", root.native(), ec.message());
        std::sort(found.begin(), found.end(),
                  [](const REPFileRecord& a, const REPFileRecord& b) { return a.filePath < b.filePath; });
        records.insert(records.end(), found.begin(), found.end());
    }
    {
        std::lock_guard lock(mutex_);
        records_ = std::move(records);
    }
    if (!cancelled_.load()) makeReportLocation();
}

void REPSourceInspector::makeReportLocation() {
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
        if (::mkdir(candidate.c_str(), 0755) == 0) {
            folder = candidate;
            break;
        }
        if (errno != EEXIST) {
            flog::error("Could not create the report location in '{}': {}", root->native(), std::strerror(errno));
            return;
        }
    }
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
        if (::close(fd.value()) != 0) written = false;
        if (!written) ::unlink(file.c_str());
    }
    if (!written) flog::error("Could not write the replication file '{}'", file.native());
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
        replicationFile_.reset();
    }
    if (file) ::unlink(file->c_str());
    // Only an empty folder goes: anything someone else put there stays.
    if (folder && ::rmdir(folder->c_str()) != 0) {
        flog::info("The report location '{}' was kept: {}", folder->native(), std::strerror(errno));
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
    for (const auto& record : records) total += static_cast<double>(record.size) + 1.0;
    double done = 0;
    const QS::ChecksumGenerator generator(algorithms);
    for (std::size_t i = 0; i < records.size(); ++i) {
        if (cancelled_.load()) return;
        auto& record = records[i];
        if (!record.isFolder && !algorithms.empty() && !already) {
            std::vector<QS::ChecksumPair> pairs;
            auto status = generator.generateChecksumsForFile(
                record.filePath,
                [this](double, std::uint64_t, bool& stop) {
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
            std::lock_guard lock(mutex_);
            if (i < records_.size()) records_[i] = record;
        }
        done += static_cast<double>(record.size) + 1.0;
        afterEach(i, total > 0 ? done / total : 1.0);
    }
    std::lock_guard lock(mutex_);
    checksummed_ = true;
}

void REPSourceInspector::filePathDiscoveryWalkReplicationSource(const DiscoveryHandler& handler) {
    const auto records = fileRecords();
    for (std::size_t i = 0; i < records.size(); ++i) {
        if (cancelled_.load()) return;
        bool stop = false;
        if (handler) handler(records[i].rootURL, records[i].filePath, records[i].isFolder, stop,
                             static_cast<double>(i + 1) / static_cast<double>(records.size()));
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
            record = records_[index];
        }
        if (record.isFolder) return;
        if (handler) handler(record.rootURL, record.filePath, &record, fraction);
    });
}

void REPSourceInspector::prepareForReporting() {}

void REPSourceInspector::replicatorCancel(std::function<void()> block) {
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
    if (!thumbnails_) return 0;
    return static_cast<std::uint64_t>(std::count_if(records_.begin(), records_.end(), [](const REPFileRecord& r) {
        return !r.isFolder && isVideoFile(r.filePath);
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
    return records_;
}

std::string REPSourceInspector::reportName() const {
    std::lock_guard lock(mutex_);
    return name_;
}

fs::path REPSourceInspector::reportFolderLocation() const {
    std::lock_guard lock(mutex_);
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
        out.push_back({record.filePath, record.rootURL, record.size, record.modificationDate, record.checksums});
    }
    return out;
}

}  // namespace outside::Dupliset
