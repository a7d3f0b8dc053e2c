#pragma once
// A writer of one output file: inputs per media type, begun once and finished once. The
// finish handler runs once, after every input has finished and the file is closed.
// Families override startWriting and finishWriting.

#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "outside/QuillonAVMediaFoundation/AVMMediaWriterInput.hpp"

namespace outside::QuillonAVMediaFoundation {

using AVMMediaWriterStatus = AVMMediaStatus;

using AVMWriterCompletion = std::function<void(AVMMediaWriterStatus)>;

class AVMMediaWriter : public std::enable_shared_from_this<AVMMediaWriter> {
public:
    AVMMediaWriter() = default;
    virtual ~AVMMediaWriter() = default;
    AVMMediaWriter(const AVMMediaWriter&) = delete;
    AVMMediaWriter& operator=(const AVMMediaWriter&) = delete;

    // Inputs may be added until writing begins; each once.
    virtual bool addInput(const std::shared_ptr<AVMMediaWriterInput>& input);
    std::vector<std::shared_ptr<AVMMediaWriterInput>> inputs() const;
    // The length of the sources as the transcode sums them. It is not passed on to the
    // inputs: a trim's total counts the time before its start, and a picture that falls
    // short of it may be a source cut short; the pump tells the video input the length to
    // fill to when the sound is longer.
    void setKnownDurationOfMediaSource(const AVMTime& duration);
    AVMTime knownDurationOfMediaSource() const;

    // Starts writing; false when it already began or startWriting fails.
    bool beginWritingMedia();
    // On a thread of its own: waits for every input to finish, closes the file
    // (finishWriting) and calls the handler once with the outcome.
    void finishMediaWritingWithCompletionHandler(AVMWriterCompletion handler);
    void cancelWriting();

    AVMMediaWriterStatus status() const;
    std::optional<foundation::Error> error() const;

protected:
    virtual foundation::Status startWriting() { return {}; }
    virtual foundation::Status finishWriting() { return {}; }
    // Called when writing is cancelled; the family removes what it wrote.
    virtual void abandonWriting() {}

private:
    mutable std::mutex mutex_;
    std::vector<std::shared_ptr<AVMMediaWriterInput>> inputs_;
    AVMMediaWriterStatus status_ = AVMMediaWriterStatus::unknown;
    std::optional<foundation::Error> error_;
    bool finishing_ = false;
    AVMTime knownDuration_ = kAVMTimeInvalid;

public:
    // New inputs of the family's own class for the media type, made from the options (the
    // output essence under kAVMOutputEssenceKey); empty when the family cannot write them.
    // The base writer's inputs are base inputs.
    virtual std::vector<std::shared_ptr<AVMMediaWriterInput>> unattachedWriterInputsForMediaType(AVMMediaType mediaType,
                                                                                                const AVMOptions& options);
};

// A writer of a file named from a folder, a name and a preferred extension.
class AVMFoundationMediaURLWriter : public AVMMediaWriter {
public:
    // folder / name + "." + the extension under kAVMPreferredExtensionKey ("mov" without
    // one), unless the name already ends with it. Only the name's last component is
    // used, so a name cannot leave the folder; an empty name becomes "Untitled".
    static std::filesystem::path mediaURLToBeWrittenAtDirectory(const std::filesystem::path& folder,
                                                                const std::string& preferredFileName,
                                                                const AVMOptions& options);

    // A writer of class W for the file; nullptr when W's configureWriter refuses.
    template <class W = AVMFoundationMediaURLWriter>
    static std::shared_ptr<W> mediaWriterWithURL(const std::filesystem::path& url, const AVMOptions& options) {
        auto writer = std::make_shared<W>();
        writer->mediaURL_ = url;
        writer->writerOptions_ = options;
        if (!static_cast<AVMFoundationMediaURLWriter&>(*writer).configureWriter()) return nullptr;
        return writer;
    }

    const std::filesystem::path& mediaURL() const { return mediaURL_; }
    const AVMOptions& writerOptions() const { return writerOptions_; }

protected:
    virtual bool configureWriter() { return !mediaURL_.empty(); }

private:
    std::filesystem::path mediaURL_;
    AVMOptions writerOptions_;
};

}  // namespace outside::QuillonAVMediaFoundation
