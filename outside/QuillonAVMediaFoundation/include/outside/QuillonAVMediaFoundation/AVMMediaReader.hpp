#pragma once
// The base of every reader: outputs per media type, a range of interest, a status, the
// essence listing and the questions a caller asks before reading. Families override the
// virtual calls; the defaults answer "nothing here".

#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "outside/QuillonAVMediaFoundation/AVMFoundationMediaReaderOutput.hpp"
#include "outside/QuillonAVMediaFoundation/AVMMediaTypes.hpp"
#include "outside/QuillonAVMediaFoundation/AVMOptions.hpp"
#include "outside/QuillonAVMediaFoundation/AVMTime.hpp"
#include "outside/foundation/Error.hpp"

namespace outside::QuillonAVMediaFoundation {

class AVMMediaBuffer;
class AVMMediaEssence;

using AVMMediaReaderStatus = AVMMediaStatus;

using AVMReaderOutputPointer = std::shared_ptr<AVMFoundationMediaReaderOutput>;
using AVMEssenceList = std::vector<std::shared_ptr<AVMMediaEssence>>;
// (media type, its essences, stop flag)
using AVMEssenceListBlock = std::function<void(AVMMediaType, const AVMEssenceList&, bool&)>;
// (pixel-format code, stop flag)
using AVMPixelFormatBlock = std::function<void(std::int64_t, bool&)>;
// A buffer, then nullptr once at the end.
using AVMMediaBufferSupplyBlock = std::function<void(const std::shared_ptr<AVMMediaBuffer>&)>;
// Makes an output of a family's class for a media type.
using AVMReaderOutputFactory = std::function<AVMReaderOutputPointer(AVMMediaType, const AVMOptions&)>;

class AVMMediaReader : public std::enable_shared_from_this<AVMMediaReader> {
public:
    AVMMediaReader();
    virtual ~AVMMediaReader();
    AVMMediaReader(const AVMMediaReader&) = delete;
    AVMMediaReader& operator=(const AVMMediaReader&) = delete;

    // Outputs. addOutput takes an output once (false for nullptr or a repeat);
    // nextReaderOutputOfMediaType hands each attached output of the type out once, in the
    // order they were added, then nullptr.
    virtual bool addOutput(const AVMReaderOutputPointer& output);
    std::vector<AVMReaderOutputPointer> outputs() const;
    AVMReaderOutputPointer nextReaderOutputOfMediaType(AVMMediaType mediaType);

    // Range of interest; kAVMMediaTimeRangeInvalid when unset.
    AVMMediaTimeRange mediaRangeOfInterest() const;
    virtual void setMediaRangeOfInterest(const AVMMediaTimeRange& range);

    AVMMediaReaderStatus status() const;
    void setStatus(AVMMediaReaderStatus status);
    std::optional<foundation::Error> error() const;
    void setError(foundation::Error error);  // also sets the failed status
    // Marks the reader cancelled and stops reading.
    void cancelReading();

    // Overridable questions; the defaults are the answers of a reader with no tracks.
    virtual AVMReaderOutputFactory readerOutputClassForMediaType(AVMMediaType mediaType) const;
    virtual bool canAutoScaleVideo() const { return false; }
    virtual AVMMediaTimeRange timeRangeOfFirstTrackWithMediaType(AVMMediaType mediaType, const AVMOptions& options);
    // The longest duration among the tracks of the type; the first track's by default.
    virtual AVMTime durationOfLongestTrackOfMediaType(AVMMediaType mediaType);
    virtual void enumerateReaderSupportedPixelFormatsWithBlock(const AVMPixelFormatBlock& block);
    // Bits per component of the first track of the type; kAVMUnsetInteger when unknown.
    virtual std::int64_t bitDepthOfFirstTrackOfMediaType(AVMMediaType mediaType);
    // Calls the block once per requested media type that has essences (bits of
    // mediaTypes), audio first then video, until it sets its stop flag.
    virtual void enumerateMediaEssenceListForMediaTypes(AVMMediaType mediaTypes, const AVMOptions& options,
                                                        const AVMEssenceListBlock& block);
    // New outputs not yet attached; empty when the type cannot be read.
    virtual std::vector<AVMReaderOutputPointer> unattachedReaderOutputForMediaType(AVMMediaType mediaType,
                                                                                  const AVMOptions& options);
    // The family's essences of one type (the default listing asks this).
    virtual AVMEssenceList mediaEssencesOfType(AVMMediaType mediaType, const AVMOptions& options);

    virtual bool isBuilt() const { return false; }
    virtual void destroyMediaReaderMechanisms() {}
    virtual void stopReading() {}
    // Whether reading can begin: an output is attached. A reader that reads part of its
    // media through a second reader (its sound) asks that one too.
    virtual bool beginReading() { return !outputs().empty(); }

    // Returns at once; then, on a thread of the reader's own, pulls every attached output in
    // turn (each until its end) and hands each buffer to the block, then nullptr once.
    // False when a push is already running or there is no block.
    virtual bool beginPushReadingWithMediaBufferSupplyBlock(AVMMediaBufferSupplyBlock block);
    // Blocks until a running push has delivered its final nullptr.
    void waitUntilPushReadingHasFinished();

    // Whether the reader delivers video in a pixel format its caller names (the output
    // essence's) among those enumerateReaderSupportedPixelFormatsWithBlock lists.
    virtual bool acceptsSuggestionsForOutputFormats() const { return false; }

    // The file the reader reads the media type from; none when it has none of that type.
    virtual std::optional<std::filesystem::path> fileURLForMediaType(AVMMediaType mediaType);
    // Whether the reader's sound has to be extracted to a file before it can be read.
    virtual bool audioNeedsToBeExtracted() const { return false; }
    // Makes the reader read the media type from the file at the URL; nothing by default.
    virtual void updateReaderForMediaType(AVMMediaType mediaType, const std::filesystem::path& url);

private:
    mutable std::mutex mutex_;
    std::vector<AVMReaderOutputPointer> outputs_;
    std::vector<bool> handedOut_;
    AVMMediaTimeRange rangeOfInterest_ = kAVMMediaTimeRangeInvalid;
    AVMMediaReaderStatus status_ = AVMMediaReaderStatus::unknown;
    std::optional<foundation::Error> error_;
    std::condition_variable pushFinished_;
    bool pushing_ = false;
};

}  // namespace outside::QuillonAVMediaFoundation
