#pragma once
// Why a transcode failed, in words the person who asked for it can act on: the output's
// disk is full, the output folder cannot be written, a picture is larger than the codecs
// take, the encoder refused its settings (in its own words), or the source's pictures
// cannot be read (in the reader's words). The transcoder notes these as its failure
// reason, which the daemon puts in its end report, its exit message and the status file.

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "outside/foundation/Error.hpp"

namespace outside::QuillonAVMediaFoundation {
class AVMMediaReader;
}

namespace mediorb::transcode_failures {

// "no space left on the output's disk" for a write that found the disk (or the file
// size limit) full, "the output folder cannot be written" for one the folder refused;
// none for an error that says neither. Errors carry the system's error number as FFmpeg
// does (negated, in any domain) or as it is (in the system's error domain).
std::optional<std::string> outputWriteCause(const outside::foundation::Error& error);

// The sentence for a write of the output that failed with the error; none when the error
// names no cause outputWriteCause knows.
std::optional<std::string> outputWriteFailure(const std::filesystem::path& output, const outside::foundation::Error& error);

// None when a picture of this size fits the decoders and encoders (FFmpeg's own size
// test); otherwise why it does not, naming the size and the file it comes from.
std::optional<std::string> pictureSizeRefusal(double width, double height, const std::string& from);

// The refusal of the output's settings by an encoder or the container: their own words
// (what FFmpeg logged while the writer began) when there are any, and the writer's error.
std::string encoderRefusal(const std::string& encoderWords, const outside::foundation::Error& error);

// Why the pictures of the readers cannot be had: the first reader's error, asking a
// reader that has said nothing for its first picture. None when no reader says why.
// Only for a transcode that has failed already: the picture asked for is lost.
std::optional<std::string> unreadablePictures(
    const std::vector<std::shared_ptr<outside::QuillonAVMediaFoundation::AVMMediaReader>>& readers);

}  // namespace mediorb::transcode_failures
