#pragma once
// What the window-side player models tell the player window controller, and what they
// ask of it. The models call the frame-number and timecode operations on their "tc frame
// queue", never on the main thread.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "formats/base/MetadataValue.hpp"
#include "outside/QuillonAVMediaFoundation/AVMGeometry.hpp"
#include "playback/window/TimeStampDisplayType.hpp"

namespace mediorb {

class AVPAudioPlayer;

class HDPMediaCoordinationDelegate {
public:
    virtual ~HDPMediaCoordinationDelegate() = default;
    virtual void videoLoadedWithDimensions(outside::QuillonAVMediaFoundation::AVMSize dimensions) = 0;
    virtual void videoLoadedWithMetadata(const MetadataDictionary& metadata) = 0;
    // The type the window wants shown; a value outside the enumeration is shown as timecode.
    virtual TimeStampDisplayType preferredTimeStampDisplayType() = 0;
    virtual void establishNativeTimeStampDisplayType(TimeStampDisplayType type) = 0;
    virtual void frameNumberOfMostRecentleyPlayedFrame(std::uint64_t frameNumber) = 0;
    virtual void timecodeStringForMostRecentlyPlayedFrame(const std::string& timecode) = 0;
    virtual void audioChannelPlayers(const std::vector<std::shared_ptr<AVPAudioPlayer>>& players,
                                     std::uint64_t loadedForTrack) = 0;
    virtual void slideActionEnded() = 0;
};

}  // namespace mediorb
