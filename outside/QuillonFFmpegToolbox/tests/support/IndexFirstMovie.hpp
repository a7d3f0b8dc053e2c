#pragma once
// A movie whose cut copies still list every picture: for the tests of files cut short.

#include <cstdint>
#include <filesystem>
#include <vector>

#include "mediorb/testmedia/MediaGenerator.hpp"
#include "testsupport/FFprobe.hpp"

namespace outside::mediatest {

// A picture-only MJPEG QuickTime movie of `frames` pictures, its index before its media (so a
// copy cut anywhere keeps an index listing every picture); the file offsets where its
// pictures begin, empty when it could not be written.
inline std::vector<std::uintmax_t> writeIndexFirstMovie(const std::filesystem::path& path, int frames) {
    mediorb::testmedia::QuickTimeOptions movie;
    movie.codec = mediorb::testmedia::QuickTimeVideoCodec::MJPEG;
    movie.video.frameCount = frames;
    movie.audio.clear();
    movie.indexFirst = true;
    if (!mediorb::testmedia::writeQuickTimeMovie(path, movie).ok()) return {};
    return testsupport::ffprobePacketPositions(path, "v:0");
}

}  // namespace outside::mediatest
