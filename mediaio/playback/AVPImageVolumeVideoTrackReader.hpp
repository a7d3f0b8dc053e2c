#pragma once
// Decodes the frames of an image sequence for track pipelines. Frame i is element i of the
// volume's frame list, read with the media layer's image loader, divided in size by a
// whole factor (1, 2, 4 or 8) on request, and handed out as a video frame one frame long at
// position i.
//
// Reading ahead (playback) decodes frame i on decode queue i modulo n, one serial queue
// per processor, so frames decode in parallel; finished frames are handed to the
// frame-management delegate strictly in index order, so the channel's list stays in
// presentation order. A frame whose file cannot be read is skipped (nothing is enqueued
// for it). Moving the read head drops frames still decoding for the old position.
//
// The synchronous pulls (conversion) decode on the caller's thread and must not be mixed
// with reading ahead on the same reader.

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "outside/QuillonAVMediaFoundation/AVMColorTransformer.hpp"
#include "outside/QuillonAVMediaFoundation/AVMImage.hpp"
#include "outside/QuillonAVMediaFoundation/AVMVideoMediaFrame.hpp"
#include "playback/AVPImageVolumeIOPipeline.hpp"

namespace outside::foundation {
class SerialQueue;
}

namespace mediorb {

class AVPImageVolumeVideoTrackReader : public AVPImageVolumeTrackReader {
public:
    AVPImageVolumeVideoTrackReader();
    ~AVPImageVolumeVideoTrackReader() override;

    // Takes the volume under kAVPImageVolumeObjectKey; without one the reader stays
    // unconfigured (every read produces nothing). The handler, when given, always runs.
    void configureReaderWithVolumeAtURL(const std::filesystem::path& url,
                                        const outside::QuillonAVMediaFoundation::AVMOptions& options,
                                        const std::function<void()>& completionHandler) override;
    void readNextDataSegment() override;
    // Neither moves anything, and the block is not called.
    void advanceReadHeadByNumberOfFrames(std::int64_t, const std::function<void(bool)>&) override {}
    void bypassNumberOfFrames(std::uint64_t) override {}

    // The frame at the read head (which moves on by one): nullopt past the end, an empty
    // list when the frame's file is not a readable image.
    std::optional<std::vector<outside::QuillonAVMediaFoundation::AVMMediaFrameRef>> nextDecodedFrames();
    // As nextDecodedFrames, empty past the end too.
    std::vector<outside::QuillonAVMediaFoundation::AVMMediaFrameRef> nextDecodedAndTransformedFrames() override;
    // Skips count frames first; past the end the read head stays one beyond the last frame.
    std::vector<outside::QuillonAVMediaFoundation::AVMMediaFrameRef>
    nextDecodedAndTransformedFramesAfterByPassingNumberOfFrames(std::uint64_t count) override;
    outside::QuillonAVMediaFoundation::AVMSize decodedDimensions() override;
    void haltReadOperations() override;

    // One frame, or nullptr when the file is not a readable image.
    std::shared_ptr<outside::QuillonAVMediaFoundation::AVMVideoMediaFrame> videoFrameFromFrameURL(
        const std::filesystem::path& url, std::uint64_t index) const;
    static outside::QuillonAVMediaFoundation::AVMImageRef imageByScalingProportionallyToSize(
        outside::QuillonAVMediaFoundation::AVMSize size, const outside::QuillonAVMediaFoundation::AVMImageRef& sourceImage);

    // The divisor for a requested scale: 1 from 1 up, 2 from 0.5, 4 from 0.25, else 8.
    static std::uint64_t scaleFactorForRequestedScale(float scale);

    std::uint64_t nextIndexToDecode() const { return nextIndexToDecode_.load(); }
    std::shared_ptr<AVPImageVolume> imageVolume() const { return imageVolume_.get(); }
    std::shared_ptr<outside::QuillonAVMediaFoundation::AVMColorTransformer> colorTransformer() const {
        return colorTransformer_.get();
    }
    std::uint64_t scaleFactor() const { return scaleFactor_.load(); }
    std::uint64_t scaledWidth() const { return scaledWidth_.load(); }
    outside::QuillonAVMediaFoundation::AVMSize dimensions() const { return dimensions_.get(); }
    std::size_t numberOfDecodeQueues() const { return decodeQueues_.size(); }
    // One serial queue per processor, "imageVolumeQueue:0" on; frame i decodes on i modulo n.
    const std::vector<std::unique_ptr<outside::foundation::SerialQueue>>& decodeQueues() const { return decodeQueues_; }

protected:
    void readHeadRepositioned(std::uint64_t index) override;

private:
    // On a decode queue: frame i is done (nullptr when it could not be read).
    void handOutDecodedFrame(std::uint64_t index, std::uint64_t generation,
                             std::shared_ptr<outside::QuillonAVMediaFoundation::AVMVideoMediaFrame> frame);
    std::vector<std::filesystem::path> frameURLs() const;

    std::atomic<std::uint64_t> nextIndexToDecode_{0};
    outside::QuillonAVMediaFoundation::AVMLocked<std::shared_ptr<AVPImageVolume>> imageVolume_;
    outside::QuillonAVMediaFoundation::AVMLocked<std::shared_ptr<outside::QuillonAVMediaFoundation::AVMColorTransformer>>
        colorTransformer_;
    std::atomic<std::uint64_t> scaleFactor_{1};
    std::atomic<std::uint64_t> scaledWidth_{0};
    outside::QuillonAVMediaFoundation::AVMLocked<outside::QuillonAVMediaFoundation::AVMSize> dimensions_{
        outside::QuillonAVMediaFoundation::AVMSize{0, 0}};
    std::vector<std::unique_ptr<outside::foundation::SerialQueue>> decodeQueues_;

    // In-order hand-out: frames finished early wait here for those before them.
    std::mutex handOutMutex_;
    std::uint64_t generation_ = 0;
    std::uint64_t nextToHandOut_ = 0;
    std::map<std::uint64_t, std::shared_ptr<outside::QuillonAVMediaFoundation::AVMVideoMediaFrame>> finishedEarly_;
};

// Loads an image file whole; nullptr (and a line on standard error) when it is not one.
outside::QuillonAVMediaFoundation::AVMImageRef MyCreateCGImageFromFile(const std::filesystem::path& path);
// The image scaled down so that its longer side is at most maxPixelSize (never enlarged);
// nullptr (and a line on standard error) when the file is not an image.
outside::QuillonAVMediaFoundation::AVMImageRef MyCreateThumbnailImageFromURL(const std::filesystem::path& url,
                                                                            std::int32_t maxPixelSize);

}  // namespace mediorb
