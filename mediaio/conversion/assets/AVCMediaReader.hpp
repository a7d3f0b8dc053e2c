#pragma once
// A media reader that reads a file either through AVFoundation (an asset reader) or
// through FFmpeg (a format context it owns), and hands out one reader output per stream.
// The FFmpeg streams its outputs refer to live as long as the reader.

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "conversion/assets/AVCMediaReaderOutput.hpp"
#include "outside/AVFoundation/AVAssetReader.hpp"
#include "outside/QuillonAVMediaFoundation/AVMLocked.hpp"

struct AVFormatContext;

namespace mediorb {

class AVCMediaReader : public std::enable_shared_from_this<AVCMediaReader> {
public:
    AVCMediaReader() = default;
    virtual ~AVCMediaReader();
    AVCMediaReader(const AVCMediaReader&) = delete;
    AVCMediaReader& operator=(const AVCMediaReader&) = delete;

    // A file reader over the file opened with FFmpeg; null when FFmpeg cannot open it.
    // Only local files are opened: the path is never read as a protocol or a network
    // address, and the demuxer may not open anything but files either.
    static std::shared_ptr<AVCMediaReader> foreignMediaReaderForMediaFile(const std::string& mediaFile);
    // FFmpeg's video media type when the list holds video, then its audio type when it
    // holds audio; other types are dropped.
    static std::vector<int> ffmpegMediaTypesForAVMediaTypes(const std::vector<outside::AVFoundation::AVMediaType>& mediaTypes);

    AVFormatContext* readerContext() const { return readerContext_; }
    outside::AVFoundation::AVAssetReaderRef assetReader() const { return assetReader_.get(); }
    void setAssetReader(outside::AVFoundation::AVAssetReaderRef reader) { assetReader_.set(std::move(reader)); }
    // 0 before reading, 1 reading.
    std::int64_t foreignStatus() const { return foreignStatus_.load(); }
    void setForeignStatus(std::int64_t status) { foreignStatus_.store(status); }
    // The asset reader's status when there is one, else the FFmpeg status.
    std::int64_t status() const;

    // Without an FFmpeg context, none. With one: an output for every stream of the listed
    // types, in stream order, whose decoder exists and opens.
    std::vector<std::shared_ptr<AVCMediaReaderOutput>> readerOutputsForMediaTypes(
        const std::vector<outside::AVFoundation::AVMediaType>& mediaTypes);
    // With an FFmpeg context the status becomes 1; else the asset reader starts, if any.
    void beginReading();

protected:
    // Takes over an opened context (the one held before is closed).
    void adoptReaderContext(AVFormatContext* context);

private:
    AVFormatContext* readerContext_ = nullptr;
    outside::QuillonAVMediaFoundation::AVMLocked<outside::AVFoundation::AVAssetReaderRef> assetReader_;
    std::atomic<std::int64_t> foreignStatus_{0};
};

}  // namespace mediorb
