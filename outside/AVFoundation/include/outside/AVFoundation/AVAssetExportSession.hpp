#pragma once
// Passthrough export: a composition of whole tracks taken from existing files, written
// into one new movie by copying their packets (no decode, no encode). Each inserted track
// keeps its own timing from time 0. Only the passthrough preset exists here.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "outside/AVFoundation/AVAssetWriter.hpp"
#include "outside/AVFoundation/CoreMediaTypes.hpp"
#include "outside/foundation/Error.hpp"

namespace outside::AVFoundation {

inline constexpr const char* AVAssetExportPresetPassthrough = "AVAssetExportPresetPassthrough";

enum class AVAssetExportSessionStatus { Unknown = 0, Waiting = 1, Exporting = 2, Completed = 3, Failed = 4, Cancelled = 5 };

class AVMutableComposition {
public:
    struct TrackSource {
        std::filesystem::path url;
        int streamIndex = 0;
    };
    // Inserts the tracks of the media type of the file (at most `limit`, 0 for all),
    // each over its whole duration at time 0. False when the file cannot be opened or
    // has no such track (nothing is inserted then).
    bool insertTracksOfMediaType(const std::filesystem::path& url, AVMediaType mediaType, std::size_t limit);
    const std::vector<TrackSource>& tracks() const { return tracks_; }

private:
    std::vector<TrackSource> tracks_;
};

class AVAssetExportSession : public std::enable_shared_from_this<AVAssetExportSession> {
public:
    // nullptr for another preset or no composition.
    static std::shared_ptr<AVAssetExportSession> exportSessionWithAsset(std::shared_ptr<AVMutableComposition> asset,
                                                                       const std::string& presetName);
    void setOutputURL(std::filesystem::path url) { outputURL_ = std::move(url); }
    void setOutputFileType(AVFileType type) { fileType_ = std::string(type); }
    // Lays the movie out for playback while it downloads: the movie header before the media.
    void setShouldOptimizeForNetworkUse(bool optimize) { optimizeForNetworkUse_ = optimize; }
    bool shouldOptimizeForNetworkUse() const { return optimizeForNetworkUse_; }
    // Writes on a thread of its own and calls the handler there once. The output file
    // must not exist yet.
    void exportAsynchronouslyWithCompletionHandler(std::function<void()> handler);
    AVAssetExportSessionStatus status() const;
    std::optional<foundation::Error> error() const;

private:
    foundation::Status run();

    std::shared_ptr<AVMutableComposition> asset_;
    std::filesystem::path outputURL_;
    std::string fileType_;
    bool optimizeForNetworkUse_ = false;
    mutable std::mutex mutex_;
    AVAssetExportSessionStatus status_ = AVAssetExportSessionStatus::Unknown;
    std::optional<foundation::Error> error_;
};

}  // namespace outside::AVFoundation
