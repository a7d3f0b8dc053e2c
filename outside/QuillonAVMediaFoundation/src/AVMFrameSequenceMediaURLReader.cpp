/*
 * Feeds a media reader from a folder of frame files: openMediaVolume loads the volume, and
 * attachFrameVolume checks it and takes it over.
 */
#include "outside/QuillonAVMediaFoundation/AVMFrameSequenceMediaURLReader.hpp"

namespace outside::QuillonAVMediaFoundation {

bool AVMFrameSequenceMediaURLReader::openMediaVolume() {
    return attachFrameVolume(volumeForMediaURL(mediaFileURL()), readerOptions());
}

std::shared_ptr<AVMFrameVolume> AVMFrameSequenceMediaURLReader::volumeForMediaURL(const std::filesystem::path& url) {
    return AVMFrameVolume::volumeForURL(url);
}

bool AVMFrameSequenceMediaURLReader::acceptsFrameVolume(const AVMFrameVolume& volume) const {
    return volume.frameCount() > 0;
}

// A null or empty volume is refused before anything changes. The volume's URL and the options are
// adopted only when the reader has no URL yet.
bool AVMFrameSequenceMediaURLReader::attachFrameVolume(std::shared_ptr<AVMFrameVolume> volume,
                                                       const AVMOptions& options) {
    if (!volume || !acceptsFrameVolume(*volume)) return false;
    if (mediaFileURL().empty()) {
        setMediaFileURL(volume->volumeURL());
        setReaderOptions(options);
    }
    // Must come before the move below, which empties volume.
    if (const auto& audio = volume->audioFileURL()) setAudioURLReader(audioFileReaderForURL(*audio, options));
    frameVolume_ = std::move(volume);
    return true;
}

}  // namespace outside::QuillonAVMediaFoundation
