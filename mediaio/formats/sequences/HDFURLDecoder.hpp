#pragma once
// The decoder inventory of one file: its audio and video decoder inputs and how many
// tracks each engine found. H.264 tracks stay with AVFoundation here when they carry
// their sample description; DV and Canon RAW tracks never do.

#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "formats/sequences/HDFDecoderInput.hpp"

namespace mediorb {

class HDFURLDecoder {
public:
    using Inputs = std::vector<std::shared_ptr<HDFDecoderInput>>;

    // A new inventory of the file, filled at once.
    static std::shared_ptr<HDFURLDecoder> urlDecoder(const std::filesystem::path& url);
    explicit HDFURLDecoder(std::filesystem::path url) : url_(std::move(url)) {}

    void configure();
    const std::filesystem::path& url() const { return url_; }
    std::uint64_t totalAVAudioTracks() const { return totalAVAudioTracks_; }
    std::uint64_t totalFFAudioTracks() const { return totalFFAudioTracks_; }
    std::uint64_t totalAVVideoTracks() const { return totalAVVideoTracks_; }
    std::uint64_t totalFFVideoTracks() const { return totalFFVideoTracks_; }
    // nullopt when the file has no track of the kind.
    std::optional<Inputs> audioDecoders() const;
    std::optional<Inputs> videoDecoders() const;
    // The audio inputs, then the video inputs.
    Inputs allDecoders() const;
    // Appends a track-less video input with these bits forced on.
    void addTertiaryVideoInputWithPlaybackCapability(std::uint64_t capability);

    // 4, 8, 16, 32.
    static const std::vector<std::uint64_t>& allTertiaryPlaybackCapabilities();
    static bool playbackHasTertiaryCapability(std::uint64_t capability);

private:
    std::filesystem::path url_;
    std::uint64_t totalAVAudioTracks_ = 0;
    std::uint64_t totalFFAudioTracks_ = 0;
    std::uint64_t totalAVVideoTracks_ = 0;
    std::uint64_t totalFFVideoTracks_ = 0;
    mutable std::mutex mutex_;
    std::optional<Inputs> audioDecoders_;
    std::optional<Inputs> videoDecoders_;
};

}  // namespace mediorb
