#pragma once
// A source that arrived inside one of the daemon's list tasks, seen as a file conversion
// source of this library. The communication services carry the detail and the essences
// as archive objects; this reads them once, when it is made, and writes every value set
// on it back into the task's source as an archive object, so the task and the
// transcoder see the same source.

#include <memory>
#include <mutex>

#include "conversion/transcode/FileConversionSource.hpp"
#include "outside/foundation/Error.hpp"
#include "relaywick/RCSFileConversionSource.hpp"

namespace mediorb {

class RelayedFileConversionSource : public FileConversionSource {
public:
    // Refuses a source whose detail or essences cannot be read, or whose essences are
    // not of the kind their place names.
    static outside::foundation::Result<std::shared_ptr<RelayedFileConversionSource>> sourceWithRelayedSource(
        std::shared_ptr<relaywick::RCSFileConversionSource> relayed);

    // Adds the classes the conversion archives nest inside tasks (media file details
    // with their utilities and metadata, essences, conversion sources, audio options) to
    // the classes the communication services accept from a peer. Called once at start;
    // calling it again adds nothing.
    static void registerArchiveClassesWithCommunicationServices();

    const std::shared_ptr<relaywick::RCSFileConversionSource>& relayedSource() const { return relayed_; }

    HDFMediaFileDetailPtr mediaFileDetail() const override;
    void setMediaFileDetail(HDFMediaFileDetailPtr detail) override;
    EssencePtr videoMediaEssence() const override;
    void setVideoMediaEssence(EssencePtr essence) override;
    EssencePtr audioMediaEssence() const override;
    void setAudioMediaEssence(EssencePtr essence) override;

private:
    std::shared_ptr<relaywick::RCSFileConversionSource> relayed_;
    mutable std::mutex mutex_;
    HDFMediaFileDetailPtr mediaFileDetail_;
    EssencePtr videoMediaEssence_;
    EssencePtr audioMediaEssence_;
};

}  // namespace mediorb
