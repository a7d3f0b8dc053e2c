/*
 * Adds a file path to the reader, and a variant that takes sound from a second reader. The variant
 * sends audio questions to that reader and video ones to its own video methods, which return
 * nothing here. Audio readers for a path come from a process-wide factory that has to be set
 * first.
 */
#include "outside/QuillonAVMediaFoundation/AVMMediaURLReader.hpp"

#include <system_error>

namespace outside::QuillonAVMediaFoundation {

namespace {

// One factory serves the whole process; the mutex lets it be replaced while other threads ask for
// readers.
struct AudioReaderFactory {
    std::mutex mutex;
    AVMMediaURLReaderFactory factory;
};

AudioReaderFactory& audioReaderFactory() {
    static AudioReaderFactory f;
    return f;
}

}  // namespace

bool AVMMediaURLReader::openMediaVolume() {
    std::error_code ec;
    // Passing an error code makes a failed lookup count as false instead of throwing.
    return !mediaFileURL_.empty() && std::filesystem::exists(mediaFileURL_, ec);
}

void AVMMediaURLReader::setAudioFileReaderFactory(AVMMediaURLReaderFactory factory) {
    auto& f = audioReaderFactory();
    std::lock_guard guard(f.mutex);
    f.factory = std::move(factory);
}

// The factory is copied under the lock and run outside it, so it may take its time or set a new
// factory. Null comes back when none has been set.
std::shared_ptr<AVMMediaURLReader> AVMMediaURLReader::audioFileReaderForURL(const std::filesystem::path& url,
                                                                            const AVMOptions& options) {
    AVMMediaURLReaderFactory factory;
    {
        auto& f = audioReaderFactory();
        std::lock_guard guard(f.mutex);
        factory = f.factory;
    }
    return factory ? factory(url, options) : nullptr;
}

// Callers get their own shared reference, so the audio reader outlives their call even if it is
// replaced meanwhile.
std::shared_ptr<AVMMediaURLReader> AVMSeperatedAudioVideoMediaURLReader::audioURLReader() const {
    std::lock_guard guard(audioMutex_);
    return audioURLReader_;
}

void AVMSeperatedAudioVideoMediaURLReader::setAudioURLReader(std::shared_ptr<AVMMediaURLReader> reader) {
    std::lock_guard guard(audioMutex_);
    audioURLReader_ = std::move(reader);
}

// An audio output is offered to the audio reader first and joins this reader's list only if
// accepted there. Without an audio reader it is refused.
bool AVMSeperatedAudioVideoMediaURLReader::addOutput(const AVMReaderOutputPointer& output) {
    if (!output) return false;
    if (output->mediaType() == kAVMMediaTypeAudio) {
        const auto audio = audioURLReader();
        if (!audio || !audio->addOutput(output)) return false;
        return AVMMediaURLReader::addOutput(output);
    }
    return addVideoOutput(output);
}

bool AVMSeperatedAudioVideoMediaURLReader::addVideoOutput(const AVMReaderOutputPointer& output) {
    return AVMMediaURLReader::addOutput(output);
}

void AVMSeperatedAudioVideoMediaURLReader::setMediaRangeOfInterest(const AVMMediaTimeRange& range) {
    AVMMediaURLReader::setMediaRangeOfInterest(range);
    // Only the audio reader set at this moment receives the range, so setAudioURLReader() has to
    // come first.
    if (const auto audio = audioURLReader()) audio->setMediaRangeOfInterest(range);
}

AVMMediaTimeRange AVMSeperatedAudioVideoMediaURLReader::timeRangeOfFirstTrackWithMediaType(AVMMediaType mediaType,
                                                                                         const AVMOptions& options) {
    if (mediaType == kAVMMediaTypeAudio) {
        const auto audio = audioURLReader();
        return audio ? audio->timeRangeOfFirstTrackWithMediaType(mediaType, options) : kAVMMediaTimeRangeInvalid;
    }
    return videoTimeRange(options);
}

AVMMediaTimeRange AVMSeperatedAudioVideoMediaURLReader::videoTimeRange(const AVMOptions&) {
    return kAVMMediaTimeRangeInvalid;
}

std::vector<AVMReaderOutputPointer> AVMSeperatedAudioVideoMediaURLReader::unattachedReaderOutputForMediaType(
    AVMMediaType mediaType, const AVMOptions& options) {
    if (mediaType == kAVMMediaTypeAudio) {
        const auto audio = audioURLReader();
        return audio ? audio->unattachedReaderOutputForMediaType(mediaType, options)
                     : std::vector<AVMReaderOutputPointer>{};
    }
    if (mediaType == kAVMMediaTypeVideo) return unattachedVideoOutputs(options);
    return {};
}

std::vector<AVMReaderOutputPointer> AVMSeperatedAudioVideoMediaURLReader::unattachedVideoOutputs(const AVMOptions&) {
    return {};
}

// Audio essences are gathered through the other reader's enumeration, whose lists are joined into
// one. Types other than audio and video give an empty list.
AVMEssenceList AVMSeperatedAudioVideoMediaURLReader::mediaEssencesOfType(AVMMediaType mediaType,
                                                                        const AVMOptions& options) {
    if (mediaType == kAVMMediaTypeAudio) {
        const auto audio = audioURLReader();
        AVMEssenceList collected;
        if (audio)
            audio->enumerateMediaEssenceListForMediaTypes(
                kAVMMediaTypeAudio, options, [&](AVMMediaType, const AVMEssenceList& list, bool&) {
                    collected.insert(collected.end(), list.begin(), list.end());
                });
        return collected;
    }
    if (mediaType == kAVMMediaTypeVideo) return videoEssences(options);
    return {};
}

AVMEssenceList AVMSeperatedAudioVideoMediaURLReader::videoEssences(const AVMOptions&) { return {}; }

// Returns the path only if the file seems to hold the asked type.
std::optional<std::filesystem::path> AVMMediaURLReader::fileURLForMediaType(AVMMediaType mediaType) {
    bool found = false;
    // One list with essences is enough, so the enumeration stops there.
    enumerateMediaEssenceListForMediaTypes(mediaType, {}, [&](AVMMediaType, const AVMEssenceList& list, bool& stop) {
        found = found || !list.empty();
        stop = found;
    });
    // Readers that list no essences can still prove a track through a valid time range.
    if (!found) found = timeRangeOfFirstTrackWithMediaType(mediaType, {}).isValid();
    if (!found) return std::nullopt;
    return mediaFileURL();
}

// For audio the other reader's path is returned as it stands, without checking for a track.
std::optional<std::filesystem::path> AVMSeperatedAudioVideoMediaURLReader::fileURLForMediaType(AVMMediaType mediaType) {
    if (mediaType != kAVMMediaTypeAudio) return AVMMediaURLReader::fileURLForMediaType(mediaType);
    const auto audio = audioURLReader();
    if (!audio) return std::nullopt;
    return audio->mediaFileURL();
}

}  // namespace outside::QuillonAVMediaFoundation
