#pragma once
// The client of the media-metadata service. It answers in process, from the format
// detection of the media library: the paths are evaluated by the format aggregate
// (deeply when asked), and every media item it reports (a clip file, a frame-sequence
// folder) is an entry, whatever the files are named. The other files of the item's
// recording and clip (its span and merge partners: the rest of a spanned recording, the
// other essences of a P2 card) are entries too, with the same answers and the item
// under kMetadataPartnerOfKey; every file comes once. The maker is that of the camera
// format that claimed the item (a P2 card's clip is Panasonic's, an XDCAM card's Sony's); items that
// only a playback engine or a maker-less format (DPX, generic MXF) claims have none.
// Every entry says so under the metadata key kMetadataSourceKey ("formatDetection").
//
// Entries are dictionaries (JSON objects) with "filePath" (text) and "metadata"
// (an object with text keys). Requests run on the client's own worker thread;
// the entry callback is called on it once per media file, and the completion
// exactly once after the last entry, also after killConnection.

#include <atomic>
#include <cstdint>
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
inline constexpr const char* kMetadataSourceFormatDetection = "formatDetection";
// The name of the format utility that claimed the item ("Panasonic P2").
inline constexpr const char* kMetadataMediaFormatKey = "kHDFMediaMetadataMediaFormat";
// The other files of the item's recording and clip (lists of paths; absent when none).
inline constexpr const char* kMetadataSpanPartnersKey = "spanPartners";
inline constexpr const char* kMetadataMergePartnersKey = "mergePartners";
// On a partner's entry: the item the evaluation reported it with.
inline constexpr const char* kMetadataPartnerOfKey = "partnerOf";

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
    // Evaluates each path (with deepSearch, everything below a folder path, without
    // following links or entering hidden entries) and reports the media items.
    // One request at a time: a second one while the first runs is answered with
    // no entries.
    virtual void requestMetadataForUrls(const std::vector<std::string>& paths, UpdateBlock updateBlock,
                                        CompletionBlock completionBlock,
                                        const std::vector<std::string>& thumbnailLocations, bool deepSearch);
    // Stops answering; a running request ends after the entry in work.
    virtual void killConnection();

    // The maker value (QLBMediaCorporation...) of a format utility's manufacturer
    // bits, or nothing for none or a maker the search does not list.
    static std::optional<std::string> corporationForManufacturer(std::uint64_t manufacturer);

private:
    void join();
    std::atomic<bool> killed_{false};
    std::mutex mutex_;
    std::thread worker_;
    std::atomic<bool> busy_{false};
};

}  // namespace outside::Dupliset
