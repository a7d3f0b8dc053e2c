#include "FileCases.hpp"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <optional>

#include "outside/QuillonSecurity/ChecksumGenerator.hpp"

namespace bench::checksum {

namespace qs = outside::QuillonSecurity;

namespace {

// Our side: one generator over every file, as the tree builder would use it.
bool checksumFiles(const std::vector<qs::ChecksumType>& algorithms, const std::vector<std::filesystem::path>& files) {
    const qs::ChecksumGenerator generator(algorithms);
    for (const auto& file : files) {
        std::size_t supplied = 0;
        const auto status = generator.generateChecksumsForFile(
            file, [](double, std::uint64_t, bool&) {},
            [&](const std::string&, qs::ChecksumType) { ++supplied; });
        if (!status.ok()) {
            std::fprintf(stderr, "bench_checksum: %s\n", status.error().message().c_str());
            return false;
        }
        if (supplied != algorithms.size()) return false;
    }
    return true;
}

struct FileCase {
    const char* name;
    std::vector<qs::ChecksumType> algorithms;
    const char* peerName;
    std::vector<std::vector<std::string>> tools;
};

}  // namespace

bool runFileCases(const BenchContext& context) {
    const std::vector<FileCase> cases = {
        {"checksum/xxhash64", {qs::kChecksumTypeXXHash64}, "xxhsum", {{"xxhsum", "-H64"}}},
        {"checksum/md5", {qs::kChecksumTypeMD5}, "md5sum", {{"md5sum"}}},
        {"checksum/sha256", {qs::kChecksumTypeSHA256}, "sha256sum", {{"sha256sum"}}},
        {"checksum/one-pass",
         {qs::kChecksumTypeMD5, qs::kChecksumTypeSHA256, qs::kChecksumTypeXXHash64},
         "md5sum+sha256sum+xxhsum",
         {{"md5sum"}, {"sha256sum"}, {"xxhsum", "-H64"}}},
    };
    bool allRan = true;
    for (const FileCase& c : cases) {
        // Ours and the peer take turns, so a burst of load elsewhere on the
        // machine falls on both sides rather than on one.
        std::optional<Measurement> ours;
        std::optional<double> peer;
        bool ran = true;
        for (int run = 0; ran && run < context.repetitions; ++run) {
            const auto oursOnce = measureOurs([&] { return checksumFiles(c.algorithms, context.files); }, 1);
            const auto peerOnce = measureTools(c.tools, context.files, 1);
            ran = oursOnce && peerOnce;
            if (!ran) break;
            if (!ours || oursOnce->seconds < ours->seconds) {
                const double peak = ours ? std::max(ours->peakMiB, oursOnce->peakMiB) : oursOnce->peakMiB;
                ours = Measurement{oursOnce->seconds, peak};
            } else {
                ours->peakMiB = std::max(ours->peakMiB, oursOnce->peakMiB);
            }
            peer = peer ? std::min(*peer, *peerOnce) : *peerOnce;
        }
        if (!ran || !ours || !peer) {
            std::fprintf(stderr, "bench_checksum: case %s could not run\n", c.name);
            allRan = false;
            continue;
        }
        printResult(c.name, *ours, c.peerName, *peer);
    }
    return allRan;
}

bool profileFiles(const BenchContext& context, int runs) {
    for (int run = 0; run < runs; ++run) {
        const auto start = std::chrono::steady_clock::now();
        if (!checksumFiles({qs::kChecksumTypeXXHash64}, context.files)) return false;
        const std::chrono::duration<double> seconds = std::chrono::steady_clock::now() - start;
        std::printf("profile-files run %d: %.4f s\n", run + 1, seconds.count());
    }
    return true;
}

}  // namespace bench::checksum
