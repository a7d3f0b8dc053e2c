#pragma once
// Reads the video of a platform-playable file frame by frame for track pipelines. Frame i
// is the i-th picture of the file in presentation order, as 32-bit ARGB (scaled by the
// configuration's scale factor, colour-transformed when a transformer is configured), and
// is handed to the frame-management delegate one frame long at position i of the track's
// frame rate. The first read after configuration gives frame 0; after moving the read
// head to frame i the next read gives frame i. Past the last frame a read gives nothing.
// With a transformer, frame i is transformed on a queue of its own while frame i + 1 is
// decoded: the two take turns on no single thread, and frames are still handed out in
// order.

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>

#include "outside/QuillonAVMediaFoundation/AVMGeometry.hpp"
#include "outside/QuillonAVMediaFoundation/AVMVideoMediaFrame.hpp"
#include "playback/AVPAppleAssetFileIOPipeline.hpp"
#include "playback/AVPAssetPlayerItem.hpp"

namespace outside::foundation {
class SerialQueue;
}

namespace mediorb {

class AVPAppleAssetVideoTrackReader : public AVPAppleAssetTrackReader {
public:
    AVPAppleAssetVideoTrackReader();
    ~AVPAppleAssetVideoTrackReader() override;
    AVPAppleAssetVideoTrackReader(const AVPAppleAssetVideoTrackReader&) = delete;
    AVPAppleAssetVideoTrackReader& operator=(const AVPAppleAssetVideoTrackReader&) = delete;

    // Takes the transformer under kAVMColorTransformerKey and the scale under
    // kAVMScaleFactorKey. A file the platform layer cannot read leaves the reader without
    // an item: every read then gives nothing. The handler, when given, always runs.
    void configureReaderWithVolumeAtURL(const std::filesystem::path& url,
                                        const outside::QuillonAVMediaFoundation::AVMOptions& options,
                                        const std::function<void()>& completionHandler) override;
    void readNextDataSegment() override;
    void haltReadOperations() override;
    // Moves nothing, and the block is not called.
    void advanceReadHeadByNumberOfFrames(std::int64_t, const std::function<void(bool)>&) override {}
    outside::QuillonAVMediaFoundation::AVMSize decodedDimensions() override { return trackDimensions(); }

    // The frame at index i as the reader hands it out; nullptr past the end.
    std::shared_ptr<outside::QuillonAVMediaFoundation::AVMVideoMediaFrame> videoFrameAtIndex(std::uint64_t index);

    std::shared_ptr<AVPAssetPlayerItem> playerItem() const { return playerItem_.get(); }
    std::uint64_t nextFrameToDecode() const { return nextFrameToDecode_.load(); }
    outside::QuillonAVMediaFoundation::AVMSize trackDimensions() const { return trackDimensions_.get(); }

protected:
    void readHeadRepositioned(std::uint64_t index) override;

private:
    // The picture the item decoded for frame i, untransformed; and the frame handed out
    // for that picture.
    outside::QuillonAVMediaFoundation::AVMPixelBufferRef decodedPictureAtIndex(std::uint64_t index);
    std::shared_ptr<outside::QuillonAVMediaFoundation::AVMVideoMediaFrame> frameWithPicture(
        outside::QuillonAVMediaFoundation::AVMPixelBufferRef picture, std::uint64_t index);

    outside::QuillonAVMediaFoundation::AVMLocked<std::shared_ptr<AVPAssetPlayerItem>> playerItem_;
    std::atomic<std::uint64_t> nextFrameToDecode_{0};
    // Counts the moves of the read head: a picture decoded before a move is not handed out
    // after it.
    std::atomic<std::uint64_t> readHeadMoves_{0};
    std::unique_ptr<outside::foundation::SerialQueue> colourQueue_;
    outside::QuillonAVMediaFoundation::AVMLocked<outside::QuillonAVMediaFoundation::AVMSize> trackDimensions_{
        outside::QuillonAVMediaFoundation::AVMSize{0, 0}};
};

}  // namespace mediorb
