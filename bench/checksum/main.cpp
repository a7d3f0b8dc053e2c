// bench_checksum [data folder]
// Times the checksum generator against the coreutils and xxhash tools over
// four 512 MiB files of random bytes, with a warm cache, and prints one RESULT
// line per case. The files are kept in the data folder and reused.

#include <cstdio>
#include <cstdlib>

#include "BenchSupport.hpp"
#include "FileCases.hpp"

int main(int argc, char** argv) {
    using namespace bench::checksum;
    constexpr int kFileCount = 4;
    constexpr std::uint64_t kFileSize = std::uint64_t{512} << 20;

    BenchContext context;
    context.dataFolder = argc > 1 ? std::filesystem::path(argv[1]) : std::filesystem::path(BENCH_CHECKSUM_DATA_DIR);
    auto files = prepareFiles(context.dataFolder, kFileCount, kFileSize);
    if (!files) return EXIT_FAILURE;
    context.files = std::move(*files);
    if (!warmCache(context.files)) {
        std::fprintf(stderr, "bench_checksum: cannot read the data files\n");
        return EXIT_FAILURE;
    }

    // Further kinds of case (a folder tree, say) go in their own file with a
    // run function of this shape, and are called here.
    bool ok = runFileCases(context);
    return ok ? EXIT_SUCCESS : EXIT_FAILURE;
}
