#pragma once
// Builds one MHL 1.1 file for a folder: a header, one entry per file, then the
// file itself, sealed into the folder under a name no existing file has.

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "outside/Paperlyn/RPTReportMHLHeader.hpp"
#include "outside/foundation/Date.hpp"

namespace outside::Paperlyn {

class RPTReportMHLBuilder {
public:
    // A builder for the folder, or nothing when the folder is not one or the
    // version is not 1 (MHL 1.1).
    static std::shared_ptr<RPTReportMHLBuilder> builderForRootPath(const std::filesystem::path& rootPath,
                                                                   int version);

    void writeMHLHeader(const RPTReportMHLHeader& header);

    // One file below the root. Its size and dates are read now. Checksum and
    // algorithm both given, or both absent for an entry without checksum.
    // Answers whether the entry was taken; files that MHL 1.1 cannot list
    // (outside the root, not regular, empty, a name that is no valid XML text)
    // are left out with one log line.
    bool addEntry(const std::filesystem::path& path,
                  const std::optional<std::string>& checksum,
                  const std::optional<std::uint64_t>& wrappedAlgorithm);

    // Writes "<folder name>_<YYYY-MM-DD>_<HHMMSS>.mhl" (a "-N" suffix on a clash)
    // into the folder and answers its path; nothing when no entry was taken or
    // the file could not be written (a partly written file is removed).
    std::optional<std::filesystem::path> generateMHLToSealPath(const std::filesystem::path& sealPath);

    const std::filesystem::path& rootPath() const { return rootPath_; }
    std::size_t entryCount() const { return entries_.size(); }

    struct Entry {
        std::filesystem::path path;
        std::uint64_t size = 0;
        foundation::Date modificationDate;
        std::optional<foundation::Date> creationDate;
        std::optional<std::string> checksum;  // validated lower-case hex
        std::uint64_t algorithm = 0;
        foundation::Date hashDate;
    };

private:
    explicit RPTReportMHLBuilder(std::filesystem::path rootPath);

    std::filesystem::path rootPath_;
    RPTReportMHLHeader header_;
    std::vector<Entry> entries_;
    bool warnedAboutSHA2_ = false;
};

}  // namespace outside::Paperlyn
