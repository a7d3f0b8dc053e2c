/*
 * Keeps the fields that describe an image sequence and guards them with a mutex. Getters return
 * copies made under the lock, so a caller can go through a list of frames while another thread
 * replaces it. setUp fills the fields in one step and measures the first frame; the setters change
 * one field each and leave the size as it was.
 */
#include "playback/AVPImageVolume.hpp"

#include "outside/QuillonAVMediaFoundation/AVMImage.hpp"

namespace mediorb {

namespace avm = outside::QuillonAVMediaFoundation;

// Reads the first frame before taking the lock, so that file work does not hold up callers of the
// getters. An empty frame list skips the read and gives a size of 0 by 0.
void AVPImageVolume::setUp(URL volumeURL, URLs videoFrameURLs, std::optional<URLs> audioFileURLs,
                           std::optional<URL> xmlFile, std::optional<std::string> volumeId) {
    avm::AVMSize size{0, 0};
    if (!videoFrameURLs.empty()) size = sizeOfImageAtURL(videoFrameURLs.front());
    std::lock_guard guard(mutex_);
    volumeURL_ = std::move(volumeURL);
    rawFrameURLs_ = std::move(videoFrameURLs);
    audioFileURLs_ = std::move(audioFileURLs);
    xmlFileURL_ = std::move(xmlFile);
    volumeId_ = std::move(volumeId);
    nativeSize_.set(size);
}

avm::AVMSize AVPImageVolume::sizeOfImageAtURL(const URL& url) {
    // The picture is released again at the end of this scope.
    const avm::AVMImageRef image = avm::AVMImage::imageFromFileAtURL(url);
    if (!image || !image->isValid()) return avm::AVMSize{0, 0};
    return image->dimensions();
}

AVPImageVolume::URL AVPImageVolume::volumeURL() const {
    std::lock_guard guard(mutex_);
    return volumeURL_;
}
void AVPImageVolume::setVolumeURL(URL url) {
    std::lock_guard guard(mutex_);
    volumeURL_ = std::move(url);
}
std::optional<std::string> AVPImageVolume::volumeId() const {
    std::lock_guard guard(mutex_);
    return volumeId_;
}
void AVPImageVolume::setVolumeId(std::optional<std::string> id) {
    std::lock_guard guard(mutex_);
    volumeId_ = std::move(id);
}
// The copy is a snapshot: its length may differ from a later numberOfFrames when the list was
// replaced in between.
AVPImageVolume::URLs AVPImageVolume::rawFrameURLs() const {
    std::lock_guard guard(mutex_);
    return rawFrameURLs_;
}
void AVPImageVolume::setRawFrameURLs(URLs urls) {
    std::lock_guard guard(mutex_);
    rawFrameURLs_ = std::move(urls);
}
std::size_t AVPImageVolume::numberOfFrames() const {
    std::lock_guard guard(mutex_);
    return rawFrameURLs_.size();
}
std::optional<AVPImageVolume::URLs> AVPImageVolume::audioFileURLs() const {
    std::lock_guard guard(mutex_);
    return audioFileURLs_;
}
void AVPImageVolume::setAudioFileURLs(std::optional<URLs> urls) {
    std::lock_guard guard(mutex_);
    audioFileURLs_ = std::move(urls);
}
std::optional<AVPImageVolume::URL> AVPImageVolume::xmlFileURL() const {
    std::lock_guard guard(mutex_);
    return xmlFileURL_;
}
void AVPImageVolume::setXmlFileURL(std::optional<URL> url) {
    std::lock_guard guard(mutex_);
    xmlFileURL_ = std::move(url);
}
avm::AVMVideoFrameRate AVPImageVolume::videoFrameRate() const {
    std::lock_guard guard(mutex_);
    return videoFrameRate_;
}
void AVPImageVolume::setVideoFrameRate(avm::AVMVideoFrameRate code) {
    std::lock_guard guard(mutex_);
    videoFrameRate_ = code;
}

}  // namespace mediorb
