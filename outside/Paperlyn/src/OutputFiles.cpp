// Output files: created exclusively, never over an existing file.

#include <cerrno>
#include <unistd.h>

#include "Internal.hpp"
#include "outside/foundation/FileSystem.hpp"

namespace outside::Paperlyn::detail {

foundation::Result<int> createOutputFile(const std::filesystem::path& folder, const std::string& base,
                                         const std::string& ext, std::filesystem::path& created) {
    for (int n = 0; n < 10000; ++n) {
        const std::string name = n == 0 ? base + ext : base + "-" + std::to_string(n) + ext;
        const std::filesystem::path candidate = folder / name;
        auto fd = foundation::createFileExclusively(candidate);
        if (fd.ok()) {
            created = candidate;
            return fd.value();
        }
        if (fd.error().code != EEXIST) return fd.error();
    }
    return paperlynError(kPaperlynErrorWriteFailed, "No free file name for " + base + ext + " in " + folder.string());
}

bool writeAll(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        const ssize_t n = ::write(fd, bytes.data(), bytes.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
}

}  // namespace outside::Paperlyn::detail
