#pragma once
// The media base layer's writer of the platform media layer: a movie or sound file written
// by an asset writer. Each writer input encodes the buffers of one media type as its output
// essence (kAVMOutputEssenceKey) asks: pictures of AVMFoundationMediaBuffer (or the
// decoded frames of FFmpeg buffers) for video, sample buffers of PCM or decoded frames for
// audio. Pictures are numbered from 0 at the essence's frame rate, so a picture dropped
// before it reaches the input leaves no gap. Platform sound buffers are the platform
// reader's: interleaved 16-bit PCM, at the rate their own timing tells.

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "outside/AVFoundation/AVAssetWriter.hpp"
#include "outside/QuillonAVMediaFoundation/AVMMediaEssence.hpp"
#include "outside/QuillonAVMediaFoundation/AVMMediaWriter.hpp"
#include "outside/QuillonAVMediaFoundation/AVMMediaWriterInput.hpp"

namespace outside::QuillonAVMediaFoundation {
class AVMFoundationMediaBuffer;
}  // namespace outside::QuillonAVMediaFoundation

namespace outside::AVFoundation {

class AVMFoundationAssetWriterInput : public QuillonAVMediaFoundation::AVMFoundationMediaWriterInput {
public:
    // The asset writer's output settings for an output essence: codec, size and expected
    // rate of a platform video essence; format, rate, channels and PCM layout of an audio
    // one. None for another kind of essence or one without a codec.
    static std::optional<QuillonAVMediaFoundation::AVMOptions> outputSettingsForEssence(
        const QuillonAVMediaFoundation::AVMMediaEssence& essence);

    const std::shared_ptr<AVAssetWriterInput>& assetWriterInput() const { return input_; }

    // Ties a timecode track to this video input's track (association type timecode): it
    // starts at kAVMTimecodeEncodedStartTime (BCD) counted at kAVMTimecodeFrameRateKey (a
    // frame-rate code; drop frame kept) and is shown at the timecode input's natural size
    // when that is not zero. False for another type, missing or invalid values, or once
    // writing began.
    bool createAssociationWithAssetWriterInput(const std::shared_ptr<AVAssetWriterInput>& timecodeInput,
                                               const std::string& associationType, const QuillonAVMediaFoundation::AVMOptions& options);

    // False (and the input failed) for a buffer it cannot encode or once it finished.
    bool consumeMediaBuffer(const std::shared_ptr<QuillonAVMediaFoundation::AVMMediaBuffer>& buffer) override;
    bool consumeMediaBuffer(const std::shared_ptr<QuillonAVMediaFoundation::AVMMediaBuffer>& buffer,
                            std::int64_t bufferConfigurationToken) override;

    // A caller that switches to another source of buffers says so around the switch. Every
    // picture is brought to the essence's size and format on its own, so nothing carries
    // over from one source to the next and there is nothing to reset.
    void sourceOfMediaBuffersWillChange(const void* /*source*/) {}
    void sourceOfMediaBuffersDidChange(const void* /*source*/) {}

protected:
    bool configureInput() override;
    foundation::Status finishInput() override;

private:
    bool appendPlatformSound(const QuillonAVMediaFoundation::AVMFoundationMediaBuffer& buffer);

    std::shared_ptr<AVAssetWriterInput> input_;
    double outputSettingsRate_ = 48000.0;
    double videoRate_ = 25.0;  // the frames a second pictures are written at
};

// The file type (an AVFileType's text) the asset writer writes, whatever the name ends in;
// without it the name's extension chooses.
inline constexpr const char* kAVMFoundationOutputFileTypeKey = "AVMFoundationOutputFileType";

class AVMFoundationAssetMediaURLWriter : public QuillonAVMediaFoundation::AVMFoundationMediaURLWriter {
public:
    // The writer of the file (the type under kAVMFoundationOutputFileTypeKey, else the one
    // of its extension); null when the file exists or no container is found.
    static std::shared_ptr<AVMFoundationAssetMediaURLWriter> mediaWriterWithURL(
        const std::filesystem::path& url, const QuillonAVMediaFoundation::AVMOptions& options);
    // Why mediaWriterWithURL makes no writer for the URL and options, in words for the
    // user; none when it makes one.
    static std::optional<std::string> refusalForURL(const std::filesystem::path& url,
                                                    const QuillonAVMediaFoundation::AVMOptions& options);

    // One new input for the media type with the essence under kAVMOutputEssenceKey of the
    // options; empty when the essence is missing or cannot be written here.
    std::vector<std::shared_ptr<QuillonAVMediaFoundation::AVMMediaWriterInput>> unattachedWriterInputsForMediaType(
        QuillonAVMediaFoundation::AVMMediaType mediaType, const QuillonAVMediaFoundation::AVMOptions& options) override;
    // Only this family's inputs, before writing begins.
    bool addInput(const std::shared_ptr<QuillonAVMediaFoundation::AVMMediaWriterInput>& input) override;

    const std::shared_ptr<AVAssetWriter>& assetWriter() const { return assetWriter_; }

protected:
    bool configureWriter() override;
    foundation::Status startWriting() override;
    foundation::Status finishWriting() override;
    void abandonWriting() override;

private:
    std::shared_ptr<AVAssetWriter> assetWriter_;
};

}  // namespace outside::AVFoundation
