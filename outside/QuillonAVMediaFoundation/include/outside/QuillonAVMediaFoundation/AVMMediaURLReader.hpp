#pragma once
// A reader of one file or folder. Families make their readers with
// mediaFileReaderWithMediaVolumeAtURL<TheirReader>(url, options), which answers nullptr
// when the family's openMediaVolume refuses the item.

#include <filesystem>
#include <functional>
#include <memory>

#include "outside/QuillonAVMediaFoundation/AVMMediaReader.hpp"

namespace outside::QuillonAVMediaFoundation {

class AVMMediaURLReader;
using AVMMediaURLReaderFactory =
    std::function<std::shared_ptr<AVMMediaURLReader>(const std::filesystem::path&, const AVMOptions&)>;

class AVMMediaURLReader : public AVMMediaReader {
public:
    template <class R = AVMMediaURLReader>
    static std::shared_ptr<R> mediaFileReaderWithMediaVolumeAtURL(const std::filesystem::path& url,
                                                                  const AVMOptions& options = {}) {
        auto reader = std::make_shared<R>();
        reader->mediaFileURL_ = url;
        reader->readerOptions_ = options;
        if (!static_cast<AVMMediaURLReader&>(*reader).openMediaVolume()) return nullptr;
        return reader;
    }

    const std::filesystem::path& mediaFileURL() const { return mediaFileURL_; }
    const AVMOptions& readerOptions() const { return readerOptions_; }
    // The reader's own file when it has a track of the type; none otherwise.
    std::optional<std::filesystem::path> fileURLForMediaType(AVMMediaType mediaType) override;

    // The reader the frame-sequence and separated readers use for their sound files
    // (the platform or FFmpeg layer installs it when it starts). Without one, such readers
    // have no audio reader.
    static void setAudioFileReaderFactory(AVMMediaURLReaderFactory factory);
    static std::shared_ptr<AVMMediaURLReader> audioFileReaderForURL(const std::filesystem::path& url,
                                                                    const AVMOptions& options);

protected:
    // Checks and opens the item at mediaFileURL(); the base accepts any existing item.
    virtual bool openMediaVolume();
    void setMediaFileURL(std::filesystem::path url) { mediaFileURL_ = std::move(url); }
    void setReaderOptions(AVMOptions options) { readerOptions_ = std::move(options); }

private:
    std::filesystem::path mediaFileURL_;
    AVMOptions readerOptions_;
};

// A reader whose sound, when there is any, comes from a second file read by an audio
// reader of its own. Calls for audio go to that reader.
class AVMSeperatedAudioVideoMediaURLReader : public AVMMediaURLReader {
public:
    std::shared_ptr<AVMMediaURLReader> audioURLReader() const;
    void setAudioURLReader(std::shared_ptr<AVMMediaURLReader> reader);

    // Audio outputs are offered to the audio reader and kept here when it takes them.
    bool addOutput(const AVMReaderOutputPointer& output) override;
    // Also hands the range to the audio reader.
    void setMediaRangeOfInterest(const AVMMediaTimeRange& range) override;
    AVMMediaTimeRange timeRangeOfFirstTrackWithMediaType(AVMMediaType mediaType, const AVMOptions& options) override;
    std::vector<AVMReaderOutputPointer> unattachedReaderOutputForMediaType(AVMMediaType mediaType,
                                                                          const AVMOptions& options) override;
    AVMEssenceList mediaEssencesOfType(AVMMediaType mediaType, const AVMOptions& options) override;
    // Audio: the audio reader's file, none without one. Other types as for any file reader.
    std::optional<std::filesystem::path> fileURLForMediaType(AVMMediaType mediaType) override;

protected:
    // What the subclass answers for video (and any other non-audio type).
    virtual bool addVideoOutput(const AVMReaderOutputPointer& output);
    virtual AVMMediaTimeRange videoTimeRange(const AVMOptions& options);
    virtual std::vector<AVMReaderOutputPointer> unattachedVideoOutputs(const AVMOptions& options);
    virtual AVMEssenceList videoEssences(const AVMOptions& options);

private:
    mutable std::mutex audioMutex_;
    std::shared_ptr<AVMMediaURLReader> audioURLReader_;
};

}  // namespace outside::QuillonAVMediaFoundation
