#pragma once
// The client of the media-metadata service. No media-format detection exists on
// this system yet, so the service answers from file names alone: a file is a
// media file when its extension names a camera or movie format, and its maker is
// the one whose camera writes that extension (when one maker does). Every entry
// says so under the metadata key kMetadataSourceKey ("fileName").
//
// Entries are dictionaries (JSON objects) with "filePath" (text) and "metadata"
// (an object with text keys). Requests run on the client's own worker thread;
// the entry callback is called on it once per media file, and the completion
// exactly once after the last entry, also after killConnection.

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

namespace outside::Dupliset {

inline constexpr const char* kMetadataSourceKey = "metadataSource";
inline constexpr const char* kMetadataSourceFileName = "fileName";
inline constexpr const char* kMetadataContentTypeKey = "contentType";

class REPMetadeamonCommunicationManager {
public:
    using UpdateBlock = std::function<void(const std::optional<nlohmann::json>& entry)>;
    using CompletionBlock = std::function<void()>;

    REPMetadeamonCommunicationManager();
    // Ends the connection and waits for a running request.
    virtual ~REPMetadeamonCommunicationManager();
    REPMetadeamonCommunicationManager(const REPMetadeamonCommunicationManager&) = delete;
    REPMetadeamonCommunicationManager& operator=(const REPMetadeamonCommunicationManager&) = delete;

    // True when requests can be answered.
    virtual bool attemptToLaunchMetadataApplication();
    // Inspects each path (with deepSearch, every file below a folder path, without
    // following links or entering hidden entries) and reports the media files.
    // One request at a time: a second one while the first runs is answered with
    // no entries.
    virtual void requestMetadataForUrls(const std::vector<std::string>& paths, UpdateBlock updateBlock,
                                        CompletionBlock completionBlock,
                                        const std::vector<std::string>& thumbnailLocations, bool deepSearch);
    // Stops answering; a running request ends after the entry in work.
    virtual void killConnection();

    // The metadata the service gives for a file name, or nothing when the name is
    // not that of a media file.
    static std::optional<nlohmann::json> metadataForFileName(const std::string& name);

private:
    void join();
    std::atomic<bool> killed_{false};
    std::mutex mutex_;
    std::thread worker_;
    std::atomic<bool> busy_{false};
};

}  // namespace outside::Dupliset
