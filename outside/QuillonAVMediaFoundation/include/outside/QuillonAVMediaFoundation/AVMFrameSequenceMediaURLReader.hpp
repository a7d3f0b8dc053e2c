#pragma once
// A reader of a frame volume (one file per frame) with the volume's sound file, when it
// has one, read by an audio reader.

#include <memory>

#include "outside/QuillonAVMediaFoundation/AVMFrameVolume.hpp"
#include "outside/QuillonAVMediaFoundation/AVMMediaURLReader.hpp"

namespace outside::QuillonAVMediaFoundation {

class AVMFrameSequenceMediaURLReader : public AVMSeperatedAudioVideoMediaURLReader {
public:
    // A reader of class R over a volume already built, with an audio reader for the
    // volume's sound file; nullptr without a volume or when R refuses it.
    template <class R = AVMFrameSequenceMediaURLReader>
    static std::shared_ptr<R> mediaFileReaderWithFrameVolume(std::shared_ptr<AVMFrameVolume> volume,
                                                             const AVMOptions& options = {}) {
        if (!volume) return nullptr;
        auto reader = std::make_shared<R>();
        if (!static_cast<AVMFrameSequenceMediaURLReader&>(*reader).attachFrameVolume(std::move(volume), options))
            return nullptr;
        return reader;
    }

    std::shared_ptr<AVMFrameVolume> frameVolume() const { return frameVolume_; }

protected:
    // Builds the volume with volumeForMediaURL and attaches it.
    bool openMediaVolume() override;
    // The volume of a folder; families build theirs (AVMFrameVolume::volumeForURL<TheirVolume>).
    virtual std::shared_ptr<AVMFrameVolume> volumeForMediaURL(const std::filesystem::path& url);
    // Whether this family reads the volume (a family checks the volume's class).
    virtual bool acceptsFrameVolume(const AVMFrameVolume& volume) const;
    bool attachFrameVolume(std::shared_ptr<AVMFrameVolume> volume, const AVMOptions& options);

private:
    std::shared_ptr<AVMFrameVolume> frameVolume_;
};

}  // namespace outside::QuillonAVMediaFoundation
