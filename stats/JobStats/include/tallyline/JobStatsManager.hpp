#pragma once
// The statistics library's public face. A host hands every finished job's record
// to harvest(); the library writes it as a file into its stats folder and then
// uploads all pending records of the running application in one HTTPS POST.
// Record files are removed only after the service answered 200, or when they
// cannot be decoded. Nothing is sent while no service address is set:
//
//   UserDefaults::standard() key "statsServiceBaseURL": the service origin, an
//   https:// address (for example "https://stats.example.com"); no default.
//   UserDefaults::standard() key "statsServiceCAFile": optional path of a PEM file
//   whose certificates are trusted instead of the system's (for private or test
//   services); peer and host verification stay on either way.

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "outside/foundation/SerialQueue.hpp"
#include "tallyline/HttpClient.hpp"
#include "tallyline/QuillonJobStat.hpp"

namespace tallyline {

inline constexpr const char* kStatsServiceBaseURLKey = "statsServiceBaseURL";
inline constexpr const char* kStatsServiceCAFileKey = "statsServiceCAFile";
inline constexpr const char* kStatsQueueLabel = "com.quillonworks.stats.manager";

class JobStatsManager {
public:
    JobStatsManager() = default;

    // Queues the storing of the record (none: only the upload) and the upload of
    // every pending record on the stats queue, and returns at once. Failures are
    // logged, never reported to the caller.
    static void harvest(std::shared_ptr<const QuillonJobStat> stat);

    // ---- The library's own steps, reachable for its tests. ----

    // Lists, decodes and posts every pending record; runs on the stats queue.
    static void sendAll();
    // The record type of the running application, or nothing (with a warning).
    static std::optional<StatModelType> statModelType();
    // The upload address for the running application, or nothing.
    static std::optional<std::string> endpoint();
    // One JSON array of records of a single type; nothing for a mixed list.
    static std::optional<Data> encodeStats(const std::vector<std::shared_ptr<const QuillonJobStat>>& stats);

    // <application support>/QuillonWorks/<platform id>/Stats, created when needed.
    static std::optional<std::filesystem::path> statsDir();
    // A fresh "<UUID>.stat" path inside the stats folder; the file is not created.
    static std::optional<std::filesystem::path> newStatsFile();
    // Every item directly inside the stats folder, in directory order.
    static std::optional<std::vector<std::filesystem::path>> existingStatsFiles();
    // Removes one record file of the library's own, directly inside the stats
    // folder; anything else is refused with a log line. Never follows a link.
    static void trashStat(const std::filesystem::path& url);
    // True for a name the library gives its record files ("<UUID>.stat").
    static bool isStatsFileName(const std::string& name);

    // The serial queue all file and upload work runs on (made on first use).
    static outside::foundation::SerialQueue& statsQueue();
    // Replaces the HTTP client; null brings back the libcurl client.
    static void setHttpClient(std::shared_ptr<HttpClient> client);
    static std::shared_ptr<HttpClient> httpClient();
};

}  // namespace tallyline
