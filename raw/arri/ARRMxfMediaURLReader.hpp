#pragma once
// Reading an ARRIRAW clip stored as one MXF file. The reader opens the clip with the MXF
// library (recovering the frame count of a clip whose recording was cut short), cuts
// each frame out of the file as the bytes of a self-contained .ari frame (the clip's
// ARRI header patched for the frame, the frame's image bytes, the clip's look block),
// and decodes those bytes on ARRI CPU decode queues. Sound comes from the base class's
// audio reader over the same file, or over a file the caller extracted the sound into.
//
// Frames are cut from a copy of the clip header, so the reader's header always stays
// the clip's own. Look data handed to the decode queues is an owned copy of the record,
// never a pointer into the open clip.

#include <array>
#include <cstdint>
#include <filesystem>
#include <mutex>
#include <optional>
#include <set>
#include <vector>

#include "arri/ARRMediaURLReader.hpp"
#include "arri/arri_mxf.h"
#include "mediorb/services/ArriRawServices.hpp"
#include "outside/QuillonAVMediaFoundation/AVMMediaURLReader.hpp"

namespace rawbench {

inline constexpr const char* kARRMxfStructKey = "mxfStruct";
inline constexpr const char* kARRHeaderStructKey = "headerStruct";

using ARRHeaderBytes = std::array<std::uint8_t, MXF_ARRI_HEADER_SIZE>;

class ARRMxfMediaURLReader : public avm::AVMSeperatedAudioVideoMediaURLReader,
                             public mediorb::services::ARRMxfMediaURLReader {
public:
    ARRMxfMediaURLReader();
    ~ARRMxfMediaURLReader() override;

    // The extension is "mxf" in any case and the file opens as an ARRIRAW clip (one
    // that needs recovery counts). Opens and closes the file.
    static bool isAnArriMXFMediaFile(const std::filesystem::path& url);
    // nullptr unless the file is an ARRI MXF clip. Without kAVMOmitAudioKey set, the
    // sound is read by an audio reader over the same file.
    static std::shared_ptr<ARRMxfMediaURLReader> mediaFileReaderWithMediaVolumeAtURL(const std::filesystem::path& url,
                                                                                     const avm::AVMOptions& options = {});
    // The embedded look entries for the settings: an owned copy of the look file
    // information or of a LUT record, by the colour data source (1 look first, 2 LUT
    // first, 0 and 3 none), and nothing with a colour transformer.
    static avm::AVMOptions colorDecodingOptionsFromMXFFile(mxf_file_t* file, const avm::AVMOptions& settings);
    // The .ari frame: the header patched for the frame, its image bytes read from the
    // descriptor, then the look block of LUT 2 (else LUT 0). nullopt when the frame
    // cannot be located or read, or its look block would exceed 1 MiB.
    static std::optional<std::vector<std::uint8_t>> frameDataForArriMxfFile(mxf_file_t* file, const ARRHeaderBytes& header,
                                                                            std::uint64_t frameIndex, int fd);
    // Up to `size` bytes at `offset`, read in chunks of at most 1 MiB; nullopt for none.
    static std::optional<std::vector<std::uint8_t>> copyFileData(int fd, std::uint64_t offset, std::uint64_t size);

    bool canAutoScaleVideo() const override { return true; }
    bool audioNeedsToBeExtracted() const override;
    void enumerateReaderSupportedPixelFormatsWithBlock(const avm::AVMPixelFormatBlock& block) override;
    std::int64_t bitDepthOfFirstTrackOfMediaType(avm::AVMMediaType mediaType) override;
    // Audio: the audio reader's file, the clip itself while its sound is not extracted,
    // nullopt for a clip without sound. Other types: the clip.
    std::optional<std::filesystem::path> fileURLForMediaType(avm::AVMMediaType mediaType) override;
    void updateReaderForMediaType(avm::AVMMediaType mediaType, const std::filesystem::path& url) override;
    // No without outputs; yes without an audio reader; else the audio reader's answer.
    bool beginReading() override;

    // mediorb::services::ARRMxfMediaURLReader
    avm::AVMOptions headerMetadata() const override;
    std::uint64_t frameCount() const override { return frameCount_; }
    void decodeRawFramesAtIndexes(const std::set<std::uint64_t>& indexes, const avm::AVMOptions& decoderSettings,
                                  FramesHandler completionHandler) override;

    std::optional<std::vector<std::uint8_t>> frameDataAtIndex(std::uint64_t index);
    std::optional<std::vector<std::uint8_t>> rawFrameDataAtIndex(std::uint64_t index);
    const ARRHeaderBytes& header() const { return header_; }
    // The clip header as a record (its image fields those of frame 0), for the decode queues.
    const outside::ArriRaw::ArriFileHeaderV3* headerRecord() const { return record_ ? &*record_ : nullptr; }
    mxf_file_t* mxfFile() const { return file_; }
    std::int64_t startFrame() const { return startFrame_; }
    std::int64_t endFrame() const { return endFrame_; }
    int status() const { return status_; }

protected:
    bool openMediaVolume() override;
    bool addVideoOutput(const avm::AVMReaderOutputPointer& output) override;
    avm::AVMMediaTimeRange videoTimeRange(const avm::AVMOptions& options) override;
    std::vector<avm::AVMReaderOutputPointer> unattachedVideoOutputs(const avm::AVMOptions& options) override;
    avm::AVMEssenceList videoEssences(const avm::AVMOptions& options) override;

private:
    bool buildEssence();
    bool openClip();
    void closeClip();

    // Calls that cut frames share the descriptor and the clip state.
    mutable std::recursive_mutex mutex_;
    mxf_file_t* file_ = nullptr;
    int fd_ = -1;
    int status_ = 0;
    ARRHeaderBytes header_{};
    std::optional<outside::ArriRaw::ArriFileHeaderV3> record_;
    // The lens and camera items of the first frame's acquisition metadata.
    avm::AVMOptions acquisitionMetadata_;
    std::uint64_t frameCount_ = 0;
    std::int64_t startFrame_ = 0;
    std::int64_t endFrame_ = -1;
};

// Delivers the decoded frames of an MXF clip one media buffer at a time, through the
// frame-sequence output's range, repeat and timing rules.
class ARRMxfVideoMediaReaderOutput : public ARRFrameSequenceReaderOutput {
public:
    std::shared_ptr<ARRMxfMediaURLReader> mxfReader() const { return mxfReader_.lock(); }
    std::shared_ptr<ARRDecodeQueue> decodeQueue() const { return decodeQueue_; }
    // Ties the output to its reader and configures its queue once from the clip header
    // with the proxy options and the clip's colour options.
    void configureForReader(const std::shared_ptr<ARRMxfMediaURLReader>& reader, const avm::AVMOptions& proxyOptions);
    // Why the queue could not be configured; while set, the output decodes nothing.
    std::optional<outside::foundation::Error> configurationError() const;

protected:
    bool configureOutput() override;
    std::uint64_t sourceFrameCount() const override;
    avm::AVMMediaTimeRange sourceRangeOfInterest() const override;
    avm::AVMImageRef decodeFrameAtIndex(std::uint64_t index) override;
    // An MXF clip's buffers carry their frames' times in the clip, as its track does.
    bool stampsClipFrameTimes() const override { return true; }

private:
    std::weak_ptr<ARRMxfMediaURLReader> mxfReader_;
    std::shared_ptr<ARRDecodeQueue> decodeQueue_;
    mutable std::mutex configurationMutex_;
    std::optional<outside::foundation::Error> configurationError_;
};

}  // namespace rawbench
