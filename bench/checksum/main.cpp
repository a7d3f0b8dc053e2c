// bench_checksum [data folder [files|tree|profile-small|profile-files [runs]]]
// Times the checksum generator against the coreutils and xxhash tools over
// four 512 MiB files of random bytes, and the checksum activity over two
// trees against find | xargs xxhsum and hashdeep, with a warm cache, and
// prints one RESULT line per case. The data is kept in the data folder and
// reused. A third argument runs one kind of case alone; profile-small runs our
// side of the small-tree xxHash64 case alone in this process, for profilers,
// and profile-files our side of the single-file xxHash64 case.

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "BenchSupport.hpp"
#include "FileCases.hpp"
#include "TreeCases.hpp"

int main(int argc, char** argv) {
    using namespace bench::checksum;
    constexpr int kFileCount = 4;
    constexpr std::uint64_t kFileSize = std::uint64_t{512} << 20;

    BenchContext context;
    context.dataFolder = argc > 1 ? std::filesystem::path(argv[1]) : std::filesystem::path(BENCH_CHECKSUM_DATA_DIR);
    const char* only = argc > 2 ? argv[2] : nullptr;
    if (only != nullptr && std::strcmp(only, "profile-small") == 0) {
        const int runs = argc > 3 ? std::max(1, std::atoi(argv[3])) : 1;
        return profileSmallTree(context, runs) ? EXIT_SUCCESS : EXIT_FAILURE;
    }
    const bool profileFileCase = only != nullptr && std::strcmp(only, "profile-files") == 0;
    const bool fileCases = only == nullptr || std::strcmp(only, "files") == 0 || profileFileCase;
    const bool treeCases = only == nullptr || std::strcmp(only, "tree") == 0;
    if (!fileCases && !treeCases) {
        std::fprintf(stderr, "bench_checksum: unknown kind of case %s (files or tree)\n", only);
        return EXIT_FAILURE;
    }
    if (treeCases && !fileCases) return runTreeCases(context) ? EXIT_SUCCESS : EXIT_FAILURE;

    auto files = prepareFiles(context.dataFolder, kFileCount, kFileSize);
    if (!files) return EXIT_FAILURE;
    context.files = std::move(*files);
    if (!warmCache(context.files)) {
        std::fprintf(stderr, "bench_checksum: cannot read the data files\n");
        return EXIT_FAILURE;
    }

    if (profileFileCase) {
        const int runs = argc > 3 ? std::max(1, std::atoi(argv[3])) : 1;
        return profileFiles(context, runs) ? EXIT_SUCCESS : EXIT_FAILURE;
    }

    // Further kinds of case go in their own file with a run function of this
    // shape, and are called here.
    bool ok = runFileCases(context);
    if (treeCases) ok = runTreeCases(context) && ok;
    return ok ? EXIT_SUCCESS : EXIT_FAILURE;
}
