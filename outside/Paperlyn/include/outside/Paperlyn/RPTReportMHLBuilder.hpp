#pragma once
// Builds one MHL 1.1 file for a folder: a header, one entry per file, then the
// file itself, sealed into the folder under a name no existing file has.

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "outside/Paperlyn/RPTLeftOutFile.hpp"
#include "outside/Paperlyn/RPTReportMHLHeader.hpp"
#include "outside/foundation/Date.hpp"
#include "outside/foundation/Error.hpp"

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
    // are left out and named in leftOut().
    bool addEntry(const std::filesystem::path& path,
                  const std::optional<std::string>& checksum,
                  const std::optional<std::uint64_t>& wrappedAlgorithm);

    // Writes "<folder name>_<YYYY-MM-DD>_<HHMMSS>.mhl" (a "-N" suffix on a clash)
    // into the folder and answers its path; nothing when no entry was taken or
    // the file could not be written (writeError() says why). The file is
    // written beside its name and put there only when whole.
    std::optional<std::filesystem::path> generateMHLToSealPath(const std::filesystem::path& sealPath);

    // The files left out of the list, and why.
    const std::vector<RPTLeftOutFile>& leftOut() const { return leftOut_; }
    // Why the last generateMHLToSealPath wrote no file, when it wrote none.
    const std::optional<foundation::Error>& writeError() const { return writeError_; }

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
    std::vector<RPTLeftOutFile> leftOut_;
    std::optional<foundation::Error> writeError_;
    bool warnedAboutSHA2_ = false;
};

}  // namespace outside::Paperlyn
