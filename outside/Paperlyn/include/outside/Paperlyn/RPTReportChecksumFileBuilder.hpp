#pragma once
// Builds one checksum list for a folder in the coreutils form "<hex>  <path>",
// paths relative to the folder, so md5sum -c, sha1sum -c, sha256sum -c,
// sha512sum -c and xxhsum -c accept it when run in that folder.

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>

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

    // Creates "<folder name>_<YYYY-MM-DD>_<HHMMSS>.<md5|sha1|sha256|sha512|xxh64>"
    // in the folder (a "-N" suffix on a clash); answers whether it is open.
    bool openChecksumFileForWriting();
    // One line for a file below the root. Lines that the peer tools could not
    // check (a path outside the root, a checksum of the wrong form, a name with a
    // line feed in an xxHash64 list, the list file itself) are left out with one
    // log line; answers whether the line was written.
    bool writeEntryForFileAtPath(const std::filesystem::path& path, const std::string& checksum);
    // Writes out, flushes to disk and closes. When any write failed the file is
    // removed, so a list that exists afterwards is complete; answers success.
    bool closeChecksumFileForWriting();

    // The list file (empty before a successful open).
    const std::filesystem::path& outputURL() const { return outputURL_; }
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
    int fd_ = -1;
    bool failed_ = false;
};

}  // namespace outside::Paperlyn
