/*
 * Finds media files below the requested paths and describes each from its name alone. A request
 * claims busy_, joins the previous worker and starts a new one, which walks the paths, passes
 * matches to the update block, clears busy_ and then calls the completion block. killed_ is the
 * stop signal that the walk polls between entries, and mutex_ guards only the worker_ handle.
 */
#include "outside/DuplisetMetadata/REPMetadeamonCommunicationManager.hpp"

#include <sys/stat.h>
#include <sys/vfs.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <map>

#include "outside/Crossconst/MediaFormatConstants.hpp"

namespace outside::Dupliset {

namespace fs = std::filesystem;

namespace {

struct MediaExtension {
    const char* contentType;
    const char* corporation;  // null when several makers write the extension
};

// Keys are lower case and have no dot, because metadataForFileName looks them up in that form; a
// key written otherwise would never match.
const std::map<std::string, MediaExtension>& mediaExtensions() {
    using namespace outside::Crossconst;
    static const std::map<std::string, MediaExtension> table{
        {"mov", {"com.apple.quicktime-movie", nullptr}},
        {"mp4", {"public.mpeg-4", nullptr}},
        {"m4v", {"com.apple.m4v-video", nullptr}},
        {"mxf", {"org.smpte.mxf", nullptr}},
        {"mts", {"public.avchd-mpeg-2-transport-stream", nullptr}},
        {"m2ts", {"public.avchd-mpeg-2-transport-stream", nullptr}},
        {"avi", {"public.avi", nullptr}},
        {"r3d", {"com.red.r3d", QLBMediaCorporationRED}},
        {"braw", {"com.blackmagic-design.braw", QLBMediaCorporationBlackMagic}},
        {"ari", {"com.arri.ari", QLBMediaCorporationArri}},
        {"arx", {"com.arri.arx", QLBMediaCorporationArri}},
        {"crm", {"com.canon.crm", QLBMediaCorporationCanon}},
        {"rmf", {"com.canon.rmf", QLBMediaCorporationCanon}},
    };
    return table;
}

bool isHidden(const fs::path& p) {
    std::string name = p.filename().string();
    return !name.empty() && name.front() == '.';
}

// File systems that hold no media and may be endless (proc, sysfs and the like).
bool isPseudoFileSystem(const fs::path& folder) {
    struct statfs info {};
    // A folder that can't be queried counts as an ordinary one, and the walk meets any error
    // itself.
    if (::statfs(folder.c_str(), &info) != 0) return false;
    switch (static_cast<unsigned long>(info.f_type)) {
    case 0x9fa0UL:      // proc
    case 0x62656572UL:  // sysfs
    case 0x27e0ebUL:    // cgroup
    case 0x63677270UL:  // cgroup2
    case 0x64626720UL:  // debugfs
    case 0x74726163UL:  // tracefs
    case 0x73636673UL:  // securityfs
    case 0xcafe4a11UL:  // bpf
    case 0x1cd1UL:      // devpts
    case 0x6165676cUL:  // pstore
    case 0x42494e4dUL:  // binfmt_misc
        return true;
    default:
        return false;
    }
}

}  // namespace

REPMetadeamonCommunicationManager::REPMetadeamonCommunicationManager() = default;

REPMetadeamonCommunicationManager::~REPMetadeamonCommunicationManager() {
    // Set before the join, so that a running walk stops at its next check instead of holding up
    // destruction until it has seen every file.
    killed_.store(true);
    join();
}

// Takes the handle out under the lock, so only one caller gets to join it, and waits after
// releasing the lock.
void REPMetadeamonCommunicationManager::join() {
    std::thread worker;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        worker = std::move(worker_);
    }
    if (worker.joinable()) {
        // True when the completion block starts the next request: that runs on the old worker, and
        // a thread can't join itself.
        if (worker.get_id() == std::this_thread::get_id()) worker.detach();
        else worker.join();
    }
}

bool REPMetadeamonCommunicationManager::attemptToLaunchMetadataApplication() { return !killed_.load(); }

// Nothing sets the flag back, so later requests on this object complete without entries.
void REPMetadeamonCommunicationManager::killConnection() { killed_.store(true); }

std::optional<nlohmann::json> REPMetadeamonCommunicationManager::metadataForFileName(const std::string& name) {
    auto dot = name.rfind('.');
    // Rejects "notes" (no dot), ".mov" (only a leading dot) and "clip." (nothing after the dot).
    // "A.001.MXF" passes and is looked up as "mxf".
    if (dot == std::string::npos || dot == 0 || dot + 1 == name.size()) return std::nullopt;
    std::string extension = name.substr(dot + 1);
    // The unsigned char parameter matters: std::tolower is undefined for negative values, which
    // non-ASCII bytes can be as plain char.
    std::transform(extension.begin(), extension.end(), extension.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    auto it = mediaExtensions().find(extension);
    if (it == mediaExtensions().end()) return std::nullopt;
    nlohmann::json metadata = nlohmann::json::object();
    metadata[kMetadataSourceKey] = kMetadataSourceFileName;
    metadata[kMetadataContentTypeKey] = it->second.contentType;
    if (it->second.corporation) metadata[outside::Crossconst::kHDFMediaConstantQuillonCorporation] = it->second.corporation;
    return metadata;
}

void REPMetadeamonCommunicationManager::requestMetadataForUrls(const std::vector<std::string>& paths,
                                                                UpdateBlock updateBlock,
                                                                CompletionBlock completionBlock,
                                                                const std::vector<std::string>& /*thumbnailLocations*/,
                                                                bool deepSearch) {
    // Tests and claims in one atomic step, so of two simultaneous callers only one goes on. The
    // other gets its completion at once, on its own thread.
    if (busy_.exchange(true)) {
        if (completionBlock) completionBlock();
        return;
    }
    join();  // a finished earlier request
    auto work = [this, paths, updateBlock = std::move(updateBlock), completionBlock = std::move(completionBlock),
                 deepSearch]() {
        auto report = [&](const fs::path& file) {
            auto metadata = metadataForFileName(file.filename().string());
            if (!metadata || !updateBlock) return;
            nlohmann::json entry = nlohmann::json::object();
            entry["filePath"] = file.string();
            entry["metadata"] = std::move(*metadata);
            updateBlock(entry);
        };
        for (const auto& path : paths) {
            if (killed_.load()) break;
            std::error_code ec;
            // Doesn't follow links, so a path that is itself a link is neither a regular file nor
            // a directory here and is skipped.
            fs::file_status status = fs::symlink_status(path, ec);
            if (ec) continue;
            if (fs::is_regular_file(status)) {
                // A file named directly needs no deepSearch and skips the hidden check: ".a.mov"
                // is reported here but passed over inside a folder.
                report(path);
                continue;
            }
            if (!deepSearch || !fs::is_directory(status) || isPseudoFileSystem(path)) continue;
            fs::recursive_directory_iterator it(path, fs::directory_options::skip_permission_denied, ec);
            // An iteration error ends the walk of this path only; the next path is still tried.
            for (; !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
                if (killed_.load()) break;
                const fs::directory_entry& entry = *it;
                std::error_code statusError;
                fs::file_status entryStatus = entry.symlink_status(statusError);
                if (statusError) continue;
                if (isHidden(entry.path())) {
                    // Needed besides the continue, as the increment would otherwise descend into
                    // the hidden folder.
                    if (fs::is_directory(entryStatus)) it.disable_recursion_pending();
                    continue;
                }
                if (fs::is_directory(entryStatus)) {
                    if (isPseudoFileSystem(entry.path())) it.disable_recursion_pending();
                    continue;
                }
                if (fs::is_regular_file(entryStatus)) report(entry.path());
            }
        }
        // Cleared before the completion block, so that the block can start another request without
        // being turned away as busy.
        busy_.store(false);
        if (completionBlock) completionBlock();
    };
    // Held while the thread starts, so a quick worker that re-enters join() waits until worker_ is
    // set. The earlier join() has emptied worker_; assigning over a joinable thread would
    // terminate the process.
    std::lock_guard<std::mutex> lock(mutex_);
    worker_ = std::thread(std::move(work));
}

}  // namespace outside::Dupliset
