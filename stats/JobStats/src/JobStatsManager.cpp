// Harvest and upload: one serial queue stores each record and then posts every
// pending record in one request; the answer is handled on the main queue.

#include "tallyline/JobStatsManager.hpp"

#include <sys/stat.h>

#include <curl/curl.h>

#include <exception>
#include <memory>
#include <mutex>
#include <string>
#include <utility>

#include "outside/QuillonApp/QuillonApplication.hpp"
#include "outside/foundation/FileSystem.hpp"
#include "outside/foundation/JsonCoding.hpp"
#include "outside/foundation/Log.hpp"
#include "outside/foundation/MainQueue.hpp"
#include "outside/foundation/UserDefaults.hpp"
#include "tallyline/CopyJobStat.hpp"
#include "tallyline/SumwiseStat.hpp"
#include "tallyline/TranscodeStat.hpp"

namespace tallyline {

namespace fs = std::filesystem;
namespace log = outside::foundation::log;
namespace app = outside::QuillonApp;
using outside::foundation::UserDefaults;

namespace {

// The client in use, guarded by the mutex; null means that the next httpClient() call makes the
// libcurl client.
struct ClientSlot {
    std::mutex mutex;
    std::shared_ptr<HttpClient> client;
};

// Allocated once and never destroyed, so work still queued while the process exits can lock the
// mutex.
ClientSlot& clientSlot() {
    static auto* slot = new ClientSlot();
    return *slot;
}

// The record type and upload path of each application class, tested in this order.
struct ApplicationRow {
    bool (*matches)(const app::QuillonApplication&);
    StatModelType (*modelType)();
    // Appended directly to the configured origin, hence the leading slash.
    const char* path;
};

// Also matches classes derived from Application, so a row for a derived class must stand before
// the row of its base.
template <class Application>
bool isA(const app::QuillonApplication& application) {
    return dynamic_cast<const Application*>(&application) != nullptr;
}

// Returns null when there is no shared application or no row matches it. The table is static, so
// the pointer stays valid after the call.
const ApplicationRow* applicationRow() {
    static const ApplicationRow rows[] = {
        {&isA<app::CopyhavenApplication>, &CopyJobStat::modelType, "/v1/copyjob/"},
        {&isA<app::ClipwardenApplication>, &CopyJobStat::modelType, "/v1/copyjob/"},
        {&isA<app::TapewellApplication>, &CopyJobStat::modelType, "/v1/copyjob/"},
        {&isA<app::TapeholdLTFSApplication>, &CopyJobStat::modelType, "/v1/copyjob/"},
        {&isA<app::ReelforgeApplication>, &TranscodeStat::modelType, "/v1/transcode/"},
        {&isA<app::SumwiseApplication>, &SumwiseStat::modelType, "/v1/sumwise/"},
    };
    auto application = app::QuillonApplication::shared();
    if (!application) return nullptr;
    for (const auto& row : rows) {
        if (row.matches(*application)) return &row;
    }
    return nullptr;
}

// An address set to an empty string counts as not set.
std::optional<std::string> configuredBaseURL() {
    auto base = UserDefaults::standard().stringForKey(kStatsServiceBaseURLKey);
    if (!base || base->empty()) return std::nullopt;
    return base;
}

// True for an absolute https:// address with a host, as libcurl parses it.
bool isHttpsURL(const std::string& text) {
    std::unique_ptr<CURLU, decltype(&curl_url_cleanup)> url(curl_url(), &curl_url_cleanup);
    // With no flags given, libcurl guesses no scheme, so a bare "stats.example.com" is refused
    // here.
    if (!url || curl_url_set(url.get(), CURLUPART_URL, text.c_str(), 0) != CURLUE_OK) return false;
    auto part = [&](CURLUPart which) {
        char* value = nullptr;
        std::string result;
        // libcurl allocates the returned text; it is copied first and then freed, and curl_free
        // accepts the null left by a failed call.
        if (curl_url_get(url.get(), which, &value, 0) == CURLUE_OK && value) result = value;
        curl_free(value);
        return result;
    };
    return part(CURLUPART_SCHEME) == "https" && !part(CURLUPART_HOST).empty();
}

void handleResponse(const std::vector<fs::path>& listing, const HttpResponse& response) {
    std::string status = response.statusCode ? std::to_string(*response.statusCode) : std::string();
    // Tested before the status, because a broken transfer can carry a 200 as well; the records
    // then stay on disk.
    if (response.error) {
        log::error("received error from harvest attempt. error code: {} error: {}", status,
                   response.error->message());
    } else if (response.statusCode && *response.statusCode == 200) {
        log::info("successful harvest");
        // The listing was taken when the request was built, so a record stored while the upload
        // was running is not removed unsent.
        for (const auto& file : listing) JobStatsManager::trashStat(file);
    } else if (response.statusCode && *response.statusCode == 422) {
        log::info("error - 422 code on harvest. attempting to strip faulty data.");
    } else {
        log::error("received non 200 status code from harvest attempt. status code: {}", status);
    }
}

// Stores the record first so that the following sendAll finds it among the pending files. A null
// record skips the storing. A failed encoding or write loses only the new record, and the older
// ones are still uploaded; without a file path, however, the work ends before the upload.
void harvestWorkItem(const std::shared_ptr<const QuillonJobStat>& stat) {
    if (!stat) {
        JobStatsManager::sendAll();
        return;
    }
    auto file = JobStatsManager::newStatsFile();
    if (!file) {
        log::error("could not get new local stats file for harvest.");
        return;
    }
    auto data = stat->jsonData();
    if (!data) {
        log::error("could not encode json data for new stat harvest with error: {}", data.error().message());
    } else if (auto written = outside::foundation::writeFileAtomically(*file, *data); !written) {
        // Written to a temporary file and renamed, so a reader never meets half a record.
        log::error("could not create file with stats for harvest.");
    }
    JobStatsManager::sendAll();
}

// lstat looks at the link itself, so a symbolic link to a regular file does not pass.
bool isPlainFile(const fs::path& path) {
    struct stat info {};
    return ::lstat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode);
}

}  // namespace

outside::foundation::SerialQueue& JobStatsManager::statsQueue() {
    // Made on first use and kept until the process ends.
    static auto* queue = new outside::foundation::SerialQueue(kStatsQueueLabel);
    return *queue;
}

void JobStatsManager::setHttpClient(std::shared_ptr<HttpClient> client) {
    auto& slot = clientSlot();
    std::lock_guard lock(slot.mutex);
    slot.client = std::move(client);
}

// The client is made under the lock, so two first callers get the same one. The returned
// shared_ptr keeps it alive even if setHttpClient replaces it meanwhile.
std::shared_ptr<HttpClient> JobStatsManager::httpClient() {
    auto& slot = clientSlot();
    std::lock_guard lock(slot.mutex);
    if (!slot.client) slot.client = makeCurlHttpClient();
    return slot.client;
}

// The closure holds a share of the record, so the caller may drop its own at once. Standard
// exceptions are caught here so that they do not escape into the queue.
void JobStatsManager::harvest(std::shared_ptr<const QuillonJobStat> stat) {
    statsQueue().async([stat = std::move(stat)] {
        try {
            harvestWorkItem(stat);
        } catch (const std::exception& e) {
            log::error("harvest failed: {}", e.what());
        }
    });
}

std::optional<StatModelType> JobStatsManager::statModelType() {
    const ApplicationRow* row = applicationRow();
    if (!row) {
        log::warning("unexpected application type in statModelType");
        return std::nullopt;
    }
    return row->modelType();
}

std::optional<std::string> JobStatsManager::endpoint() {
    const ApplicationRow* row = applicationRow();
    if (!row) {
        log::warning("unexpected application type in stats endpoint function");
        return std::nullopt;
    }
    auto base = configuredBaseURL();
    if (!base) return std::nullopt;
    std::string url = *base + row->path;
    // The records identify the machine and the signed-in user: never sent in the clear.
    if (!isHttpsURL(*base) || !isHttpsURL(url)) {
        log::error("the stats service address is not a valid https address; stats are not sent.");
        return std::nullopt;
    }
    return url;
}

std::optional<Data> JobStatsManager::encodeStats(const std::vector<std::shared_ptr<const QuillonJobStat>>& stats) {
    // Tests the whole list against one class. An empty list passes and is encoded as []; a null
    // entry fails the cast, so its list is refused.
    auto allOf = [&]<class Stat>() {
        for (const auto& stat : stats) {
            if (!dynamic_cast<const Stat*>(stat.get())) return false;
        }
        return true;
    };
    if (!allOf.template operator()<CopyJobStat>() && !allOf.template operator()<TranscodeStat>() &&
        !allOf.template operator()<SumwiseStat>()) {
        log::warning("unexpected type of stats in encodeStats");
        return std::nullopt;
    }
    outside::foundation::Json array = outside::foundation::Json::array();
    for (const auto& stat : stats) array.push_back(stat->jsonObject());
    auto text = outside::foundation::jsonText(array);
    // The array is converted as a whole, so a failure yields no data for the entire batch.
    if (!text) return std::nullopt;
    return Data(text->begin(), text->end());
}

// Runs in stages that each end early without touching the files: find the folder, type and
// address, then pick the record files. Only after that are records decoded, encoded together and
// posted. Files that decode stay on disk until handleResponse sees a 200.
void JobStatsManager::sendAll() {
    auto listing = existingStatsFiles();
    std::optional<StatModelType> type;
    std::optional<std::string> url;
    if (listing) type = statModelType();
    // Checked before endpoint() so that a missing address, a normal state, is logged as
    // information and not as the error below.
    if (type && !configuredBaseURL()) {
        // No service is set: the records wait on disk until one is.
        log::info("no stats service address is set ({}); stats stay on disk.", kStatsServiceBaseURLKey);
        return;
    }
    if (type) url = endpoint();
    if (!listing || !type || !url) {
        log::error("could not determine the local stats folder, the stat type or the remote endpoint. stats stay on disk.");
        return;
    }

    // Only the library's own record files take part; anything else in the folder
    // (a temporary file of a write in progress, an item somebody put there) is
    // neither read, sent nor deleted.
    std::vector<fs::path> records;
    for (const auto& entry : *listing) {
        if (isStatsFileName(entry.filename().string()) && isPlainFile(entry)) {
            records.push_back(entry);
        } else {
            log::warning("ignoring {} in the stats folder: it is not a stats file.", entry.string());
        }
    }
    if (records.empty()) return;

    std::vector<std::shared_ptr<const QuillonJobStat>> batch;
    batch.reserve(records.size());
    for (const auto& file : records) {
        // Pending files carry no type here; each is read as the running application's record
        // class.
        auto stat = type->initFromURL(file);
        if (stat) {
            batch.push_back(std::move(*stat));
            continue;
        }
        log::error("error {} caught trying to read stat from file at {}. most likely corrupted data. will attempt to trash the stat.",
                   stat.error().message(), file.string());
        // Removed so that the same unreadable file does not come up again at every harvest; the
        // remaining records still go out.
        trashStat(file);
    }

    auto body = encodeStats(batch);
    // Returning here leaves the decoded records' files in place for a later harvest.
    if (!body) {
        log::error("could not encode json data for stats.");
        return;
    }

    HttpRequest request;
    request.method = "POST";
    request.url = *url;
    request.headers = {{"Content-Type", "application/json; charset=UTF-8"}};
    request.body.assign(body->begin(), body->end());
    request.timeout = std::chrono::seconds(60);
    if (auto caFile = UserDefaults::standard().stringForKey(kStatsServiceCAFileKey); caFile && !caFile->empty()) {
        request.caFile = *caFile;
    }

    log::info("harvest for {} operations", batch.size());
    // The completion may run on any thread, so the result is passed on to the main queue, where
    // the files are removed and the outcome is logged. The inner closure copies the paths because
    // the outer one is not mutable and cannot give them up.
    httpClient()->send(std::move(request), [records = std::move(records)](HttpResponse response) {
        outside::foundation::MainQueue::shared().async(
            [records, response = std::move(response)] { handleResponse(records, response); });
    });
}

}  // namespace tallyline
