#pragma once
// Builds one checksum list for a folder in the coreutils form "<hex>  <path>",
// paths relative to the folder, so md5sum -c, sha1sum -c, sha256sum -c,
// sha512sum -c and xxhsum -c accept it when run in that folder.

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "outside/Paperlyn/RPTLeftOutFile.hpp"
#include "outside/Paperlyn/RPTOutputFile.hpp"
#include "outside/foundation/Error.hpp"

namespace outside::Paperlyn {

class RPTReportChecksumFileBuilder {
public:
    // A builder for the folder, or nothing when the folder is not one or the
    // algorithm is not one of the framework's five.
    static std::shared_ptr<RPTReportChecksumFileBuilder> builderForRootPath(const std::filesystem::path& rootPath,
                                                                            std::uint64_t wrappedAlgorithm,
                                                                            const std::string& toolName);
    ~RPTReportChecksumFileBuilder();
    RPTReportChecksumFileBuilder(const RPTReportChecksumFileBuilder&) = delete;
    RPTReportChecksumFileBuilder& operator=(const RPTReportChecksumFileBuilder&) = delete;

    // Opens the list, written beside its name until it is closed; answers
    // whether it is open.
    bool openChecksumFileForWriting();
    // One line for a file below the root. A name with a line feed, a CR or a
    // backslash is written in the escaped form ("\" leading the line, "\n",
    // "\r" and "\\" in the name) that md5sum -c and its kin read; an xxHash64
    // list writes a name with only backslashes as it stands, as xxhsum -c reads
    // it (xxhsum before 0.8.2 knows no escapes: it passes over an escaped line
    // with a warning, and the list's own verification still checks it). Lines that no tool could check (a path outside the root, a checksum of
    // the wrong form, the list file itself) are left out and named in leftOut();
    // answers whether the line was written.
    bool writeEntryForFileAtPath(const std::filesystem::path& path, const std::string& checksum);
    // Writes out, flushes to disk and puts the list at
    // "<folder name>_<YYYY-MM-DD>_<HHMMSS>.<md5|sha1|sha256|sha512|xxh64>" in the
    // folder (a "-N" suffix on a clash, never over a file). When any write
    // failed nothing is at any name and writeError() says why; answers success.
    bool closeChecksumFileForWriting();

    // The list file (empty until it was put at its name).
    const std::filesystem::path& outputURL() const { return outputURL_; }
    // The files left out of the list, and why.
    const std::vector<RPTLeftOutFile>& leftOut() const { return leftOut_; }
    // Why the list could not be opened or written, when it could not.
    const std::optional<foundation::Error>& writeError() const { return writeError_; }
    const std::string& toolName() const { return toolName_; }
    std::uint64_t wrappedAlgorithm() const { return algorithm_; }

private:
    RPTReportChecksumFileBuilder(std::filesystem::path rootPath, std::uint64_t algorithm, std::string toolName);
    bool flush();

    std::filesystem::path rootPath_;
    std::uint64_t algorithm_;
    std::string toolName_;
    std::filesystem::path outputURL_;
    std::string buffer_;
    std::optional<RPTOutputFile> file_;
    std::vector<RPTLeftOutFile> leftOut_;
    std::optional<foundation::Error> writeError_;
};

}  // namespace outside::Paperlyn
