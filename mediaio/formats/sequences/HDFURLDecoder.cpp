/*
 * Collects the decoder inputs for one media file and hands them out as copies under a mutex.
 * urlDecoder builds the object and runs configure, which offers the file's tracks to an
 * HDFDecoderPairing and stores the paired inputs and track counts. Further inputs that carry only
 * a playback capability can be added afterwards.
 */
#include "formats/sequences/HDFURLDecoder.hpp"

#include <algorithm>

#include "formats/sequences/HDFDecoderPairing.hpp"
#include "outside/QuillonAVMediaFoundation/AVMMediaFormat.hpp"

namespace mediorb {

std::shared_ptr<HDFURLDecoder> HDFURLDecoder::urlDecoder(const std::filesystem::path& url) {
    auto decoder = std::make_shared<HDFURLDecoder>(url);
    decoder->configure();
    return decoder;
}

void HDFURLDecoder::configure() {
    HDFDecoderPairing pairing(url_);
    // Asked once per file, and only when a video track needs it.
    std::optional<bool> samplesReadable;
    auto videoSamplesReadable = [&] {
        if (!samplesReadable)
            samplesReadable = outside::QuillonAVMediaFoundation::AVMMediaFormat::videoSamplesCanBeReadFromMediaFileAtURL(url_);
        return *samplesReadable;
    };
    // A video track failing any of these tests is left out of the pairing's tracks. The sample
    // check stands last so that the cheaper tests can spare it. A track marked as both video and
    // audio is added as audio.
    for (const auto& track : HDFDecoderInput::avTracksOfFile(url_)) {
        // H.264 stays with AVFoundation here when it carries its sample description.
        if (track.isVideo && !track.isAudio && !track.formatDescriptions.empty() && track.hasVerbatimSampleDescription &&
            !HDFDecoderInput::videoSubtypeIsKeptFromAVFoundation(track.mediaSubtype, false) && videoSamplesReadable()) {
            pairing.addVideoTrack(track);
        } else if (track.isAudio) {
            pairing.addAudioTrack(track);
        }
    }
    // The tracks are gathered before locking; lists and counts then change together, so a reader
    // never sees half of an update.
    std::lock_guard lock(mutex_);
    // A list stays unset, not empty, when the pairing has neither tracks nor streams of that kind.
    // Running configure again also drops inputs added by
    // addTertiaryVideoInputWithPlaybackCapability.
    videoDecoders_.reset();
    audioDecoders_.reset();
    if (pairing.videoTrackCount() + pairing.videoStreamCount() > 0) videoDecoders_ = pairing.pairedVideoInputs();
    if (pairing.audioTrackCount() + pairing.audioStreamCount() > 0) audioDecoders_ = pairing.pairedAudioInputs();
    totalAVAudioTracks_ = pairing.audioTrackCount();
    totalAVVideoTracks_ = pairing.videoTrackCount();
    totalFFAudioTracks_ = pairing.audioStreamCount();
    totalFFVideoTracks_ = pairing.videoStreamCount();
}

std::optional<HDFURLDecoder::Inputs> HDFURLDecoder::audioDecoders() const {
    std::lock_guard lock(mutex_);
    return audioDecoders_;
}

std::optional<HDFURLDecoder::Inputs> HDFURLDecoder::videoDecoders() const {
    std::lock_guard lock(mutex_);
    return videoDecoders_;
}

HDFURLDecoder::Inputs HDFURLDecoder::allDecoders() const {
    std::lock_guard lock(mutex_);
    // Audio inputs come first, then video, both taken under one lock.
    Inputs all = audioDecoders_.value_or(Inputs{});
    if (videoDecoders_) all.insert(all.end(), videoDecoders_->begin(), videoDecoders_->end());
    return all;
}

// The input has neither source, only the capability insisted on. It creates the video list if
// there was none and leaves the track totals unchanged.
void HDFURLDecoder::addTertiaryVideoInputWithPlaybackCapability(std::uint64_t capability) {
    auto input = std::make_shared<HDFDecoderVideoInput>(nullptr, nullptr);
    input->insistDecoderHasPlaybackCapability(capability);
    std::lock_guard lock(mutex_);
    Inputs videos = videoDecoders_.value_or(Inputs{});
    videos.push_back(std::move(input));
    videoDecoders_ = std::move(videos);
}

const std::vector<std::uint64_t>& HDFURLDecoder::allTertiaryPlaybackCapabilities() {
    static const std::vector<std::uint64_t> capabilities = {HDFPlaybackCapabilityRED, HDFPlaybackCapabilityARRIRaw,
                                                            HDFPlaybackCapabilityCinemaDNG,
                                                            HDFPlaybackCapabilityRawImageSequence};
    return capabilities;
}

bool HDFURLDecoder::playbackHasTertiaryCapability(std::uint64_t capability) {
    const auto& all = allTertiaryPlaybackCapabilities();
    // One shared bit is enough; other bits are ignored.
    return std::any_of(all.begin(), all.end(), [capability](std::uint64_t bit) { return (capability & bit) != 0; });
}

}  // namespace mediorb
