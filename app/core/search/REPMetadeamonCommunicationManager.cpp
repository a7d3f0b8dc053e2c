/*
 * Turns a list of paths into JSON entries for the video files that format detection recognises,
 * working on a background thread. A request must first claim busy_, then it joins the previous
 * thread and starts a new one. That thread drops unsuitable paths, runs the evaluation and turns
 * each reported item into entries for the update callback; the completion callback comes last.
 * killed_ is the stop signal read by the evaluation and its callback, and no code here clears it.
 * mutex_ guards only the thread handle.
 */
#include "search/REPMetadeamonCommunicationManager.hpp"

#include <sys/vfs.h>

#include <algorithm>
#include <filesystem>
#include <mutex>
#include <set>

#include "dng/NegvaultServices.hpp"
#include "formats/aggregate/HDFFormatAggregate.hpp"
#include "formats/base/HDFEnumerations.hpp"
#include "formats/base/HDFormat.hpp"
#include "outside/Crossconst/MediaFormatConstants.hpp"
#include "services/RawbenchServices.hpp"
#include "services/SidebenchServices.hpp"

namespace outside::Dupliset {

namespace fs = std::filesystem;

namespace {

// File systems that hold no media and may be endless (proc, sysfs and the like).
bool isPseudoFileSystem(const fs::path& folder) {
    struct statfs info {};
    // A path that statfs cannot read counts as ordinary and stays in the request; only a positive
    // match removes it.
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

REPMetadeamonCommunicationManager::REPMetadeamonCommunicationManager() {
    // Detection knows the vendor raw formats (ARRI, Codex, RED, Blackmagic, Canon,
    // CinemaDNG, CineForm) only through their readers' services.
    static std::once_flag readersRegistered;
    // The flag is static, so registration runs once per process however many managers are built,
    // and another thread constructing one meanwhile waits until it is complete.
    std::call_once(readersRegistered, [] {
        rawbench::registerRawbenchServices();
        negvault::registerNegvaultServices();
        sidebench::registerSidebenchServices();
    });
}

REPMetadeamonCommunicationManager::~REPMetadeamonCommunicationManager() {
    // Set before the join so that a running evaluation can stop early. The worker uses this
    // object's members, so they must outlive it.
    killed_.store(true);
    join();
}

void REPMetadeamonCommunicationManager::join() {
    std::thread worker;
    {
        // The handle is moved out under the lock and joined after its release, so a long wait does
        // not block others on mutex_. The move also leaves worker_ empty, which makes a repeated
        // join() harmless.
        std::lock_guard<std::mutex> lock(mutex_);
        worker = std::move(worker_);
    }
    if (worker.joinable()) {
        // True when a completion callback on the worker starts the next request. A thread cannot
        // join itself, so it is detached and runs out on its own.
        if (worker.get_id() == std::this_thread::get_id()) worker.detach();
        else worker.join();
    }
}

bool REPMetadeamonCommunicationManager::attemptToLaunchMetadataApplication() { return !killed_.load(); }

void REPMetadeamonCommunicationManager::killConnection() { killed_.store(true); }

std::optional<std::string> REPMetadeamonCommunicationManager::corporationForManufacturer(std::uint64_t manufacturer) {
    using namespace outside::Crossconst;
    static const std::pair<std::uint64_t, const char*> makers[] = {
        {mediorb::HDFManufacturerARRI, QLBMediaCorporationArri},
        {mediorb::HDFManufacturerBlackmagic, QLBMediaCorporationBlackMagic},
        {mediorb::HDFManufacturerCanon, QLBMediaCorporationCanon},
        {mediorb::HDFManufacturerGoPro, QLBMediaCorporationGoPro},
        {mediorb::HDFManufacturerJVC, QLBMediaCorporationJVC},
        {mediorb::HDFManufacturerPanasonic, QLBMediaCorporationPanasonic},
        {mediorb::HDFManufacturerRED, QLBMediaCorporationRED},
        {mediorb::HDFManufacturerSony, QLBMediaCorporationSony},
        {mediorb::HDFManufacturerAdobe, QLBMediaCorporationAdobe},
        {mediorb::HDFManufacturerCodex, QLBMediaCorporationCodex},
    };
    // The first matching row wins, so table order decides when several bits are set: a value with
    // both the ARRI and the Codex bit gives ARRI.
    for (const auto& [bit, corporation] : makers)
        if (manufacturer & bit) return std::string(corporation);
    return std::nullopt;
}

void REPMetadeamonCommunicationManager::requestMetadataForUrls(const std::vector<std::string>& paths,
                                                                UpdateBlock updateBlock,
                                                                CompletionBlock completionBlock,
                                                                const std::vector<std::string>& /*thumbnailLocations*/,
                                                                bool deepSearch) {
    // The exchange tests and claims in one step, so of two simultaneous callers just one goes on.
    // The other gets its completion at once, on its own thread.
    if (busy_.exchange(true)) {
        if (completionBlock) completionBlock();
        return;
    }
    // Assigning to a std::thread that is still joinable terminates the process, so the old handle
    // must be emptied before the new thread is stored.
    join();  // a finished earlier request
    auto work = [this, paths, updateBlock = std::move(updateBlock), completionBlock = std::move(completionBlock),
                 deepSearch]() {
        std::vector<std::string> asked;
        for (const auto& path : paths) {
            // symlink_status does not follow links, so a link to a folder is not a directory here
            // and is passed on untested. Empty paths are dropped.
            std::error_code ec;
            // A whole pseudo file system is no place for media.
            if (!path.empty() && !(fs::is_directory(fs::symlink_status(path, ec)) && isPseudoFileSystem(path)))
                asked.push_back(path);
        }
        // Still pictures, sidecars and documents that FFmpeg would read as one-frame
        // video are no clips.
        const auto& notMedia = mediorb::HDFormat::knownFileExtensionsMisconstruedAsVideoFiles();
        // Lives for the whole request, across items. If A is reported with span partner B, both
        // get entries; when the evaluation later reports B itself, B is skipped and keeps its
        // first entry.
        std::set<std::string> reported;
        mediorb::HDFFormatAggregate::sharedInstance()->evaluateFormatOfFilePaths(
            asked, notMedia, {}, mediorb::HDFMediaTypeToMatchVideo, deepSearch, true, true,
            [&](const std::string& path, const std::optional<std::vector<std::string>>& spans,
                const std::optional<std::vector<std::string>>& merges, const mediorb::HDFUtilityList& utilities) {
                // The first utility is the one whose name and maker go into the entries, so an
                // item without one yields nothing.
                if (killed_.load() || !updateBlock || utilities.empty() || !utilities.front()) return;
                const auto& format = *utilities.front();
                nlohmann::json metadata = nlohmann::json::object();
                metadata[kMetadataSourceKey] = kMetadataSourceFormatDetection;
                metadata[kMetadataMediaFormatKey] = format.name();
                if (auto corporation = corporationForManufacturer(format.manufacturer()))
                    metadata[outside::Crossconst::kHDFMediaConstantQuillonCorporation] = *corporation;
                if (spans) metadata[kMetadataSpanPartnersKey] = *spans;
                if (merges) metadata[kMetadataMergePartnersKey] = *merges;
                // The item, then every other file of its recording and clip: each is a
                // clip file of that camera, found once.
                std::vector<std::string> files{path};
                // A file listed as both span and merge partner is added twice here; the reported
                // set below lets it through once.
                for (const auto* partners : {&spans, &merges})
                    if (*partners) files.insert(files.end(), (*partners)->begin(), (*partners)->end());
                for (const auto& file : files) {
                    if (!reported.insert(file).second) continue;
                    nlohmann::json entry = nlohmann::json::object();
                    entry["filePath"] = file;
                    entry["metadata"] = metadata;
                    // A partner gets a copy of the item's metadata, so its partner lists are those
                    // of the item and can name the partner itself.
                    if (file != path) entry["metadata"][kMetadataPartnerOfKey] = path;
                    updateBlock(entry);
                }
            },
            [this] { return killed_.load(); });
        // Released before the completion so that the callback can start the next request. The
        // callback is the last step, and nothing after it touches this object.
        busy_.store(false);
        if (completionBlock) completionBlock();
    };
    std::lock_guard<std::mutex> lock(mutex_);
    worker_ = std::thread(std::move(work));
}

}  // namespace outside::Dupliset
