/*
 * Probes a file through HDFURLDecoder and turns the decoder inputs into tracks, keeping the
 * decoder so that the URL can be read back from it.
 */
#include "conversion/transcode/AVCMediaURLSource.hpp"

#include <utility>

namespace mediorb {

std::shared_ptr<AVCMediaURLSource> AVCMediaURLSource::mediaSourceWithURL(const std::filesystem::path& url,
                                                                         std::uint64_t knownPlaybackCapability) {
    auto source = std::make_shared<AVCMediaURLSource>();
    auto decoder = HDFURLDecoder::urlDecoder(url);
    source->setUrlDecoder(decoder);
    // The caller still gets a source, not null; its track list is empty and mediaURL() gives an
    // empty path.
    if (!decoder) return source;
    const auto videoInputs = decoder->videoDecoders();
    // Has to run before allDecoders() is read below, or the added input would get no track.
    if ((!videoInputs || videoInputs->empty()) && HDFURLDecoder::playbackHasTertiaryCapability(knownPlaybackCapability))
        decoder->addTertiaryVideoInputWithPlaybackCapability(knownPlaybackCapability);
    std::vector<AVCMediaTrackPtr> tracks;
    for (auto& input : decoder->allDecoders()) tracks.push_back(AVCMediaTrack::trackWithDecoderInput(std::move(input)));
    source->setMediaTracks(std::move(tracks));
    return source;
}

std::shared_ptr<AVCMediaURLSource> AVCMediaURLSource::mediaSourceWithURL(const std::filesystem::path& url) {
    return mediaSourceWithURL(url, 0);
}

std::filesystem::path AVCMediaURLSource::mediaURL() const {
    // One read into a local, so the null test and the use see the same decoder.
    auto decoder = urlDecoder();
    return decoder ? decoder->url() : std::filesystem::path();
}

}  // namespace mediorb
