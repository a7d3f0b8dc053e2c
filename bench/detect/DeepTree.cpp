// The daemon's discovery of a tree 2,000 folders deep with a movie at every 500th level
// and at the bottom, against GNU find listing the same tree's files. The scope check
// looks at each folder once, so the depth costs what its folders do; it once looked at
// every folder above every item, which took longer than a parent waits for an answer.

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <system_error>

#include "BenchSupport.hpp"
#include "framewell/AppDelegate.hpp"
#include "mediorb/testmedia/MediaGenerator.hpp"

namespace {

namespace fs = std::filesystem;

constexpr int kDepth = 2000;
constexpr int kMovieEvery = 500;

// The tree under the folder (kept between runs); its movies, shallowest first.
std::optional<std::vector<fs::path>> prepareDeepTree(const fs::path& root) {
    std::vector<fs::path> movies;
    fs::path folder = root;
    for (int level = 1; level <= kDepth; ++level) {
        folder /= "d";
        if (level % kMovieEvery == 0) movies.push_back(folder / "m.mov");
    }
    std::error_code ec;
    if (fs::exists(movies.back(), ec)) return movies;
    fs::remove_all(root, ec);
    fs::create_directories(root, ec);
    // One level at a time from the folder above, so no call names the whole depth at once.
    int at = ::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    for (int level = 1; at >= 0 && level <= kDepth; ++level) {
        const int made = ::mkdirat(at, "d", 0755) == 0 || errno == EEXIST ? ::openat(at, "d", O_RDONLY | O_DIRECTORY | O_CLOEXEC) : -1;
        ::close(at);
        at = made;
    }
    if (at < 0) {
        std::fprintf(stderr, "bench_detect: the deep tree cannot be made: %s\n", std::strerror(errno));
        return std::nullopt;
    }
    ::close(at);
    mediorb::testmedia::QuickTimeOptions movie;
    for (const auto& path : movies) {
        if (!mediorb::testmedia::writeQuickTimeMovie(path, movie).ok()) {
            std::fprintf(stderr, "bench_detect: no movie at level %zu of the deep tree\n", path.string().size() / 2);
            return std::nullopt;
        }
    }
    return movies;
}

}  // namespace

bool runDeepTreeCase(const fs::path& data) {
    const fs::path root = data / "t";
    const auto movies = prepareDeepTree(root);
    if (!movies) return false;
    constexpr int kRepetitions = 2;
    const auto ours = bench::checksum::measureOurs(
        [&] {
            framewell::AppDelegate daemon;
            const auto found = daemon.discoverDecodableMediaFilesLocatedAtPaths({root.string()}, {}, {});
            for (const auto& movie : *movies)
                if (!found.count(movie.string())) {
                    std::fprintf(stderr, "bench_detect: the discovery missed the movie %zu levels deep\n",
                                 std::distance(movie.begin(), movie.end()) - std::distance(root.begin(), root.end()));
                    return false;
                }
            return found.size() == movies->size();
        },
        kRepetitions);
    const auto peer = bench::checksum::measureTools({{"find", root.string(), "-type", "f"}}, {}, kRepetitions);
    if (!ours || !peer) {
        std::fprintf(stderr, "bench_detect: the deep tree case failed (%s)\n", ours ? "find" : "our discovery");
        return false;
    }
    bench::checksum::printResult("detect/deep-tree-2000", *ours, "find", *peer);
    constexpr double kReplyLimitSeconds = 30.0;
    std::printf("detect: a tree %d folders deep discovered in %.2f s against the %.0f s a parent waits: %s\n", kDepth,
                ours->seconds, kReplyLimitSeconds, ours->seconds < kReplyLimitSeconds / 10 ? "met" : "NOT met");
    return true;
}
