#pragma once
// Verifies the files a checksum list names against the disk.

#include <filesystem>
#include <memory>
#include <optional>

#include "outside/Paperlyn/RPTListReaders.hpp"
#include "outside/Paperlyn/RPTVerificationBlocks.hpp"

namespace outside::Paperlyn {

class RPTReportChecksumFileVerifier {
public:
    // A verifier for any regular file: a file that is no checksum list shows as
    // malformed entries or an unreadable list when verified. Nothing when no
    // regular file is at the path.
    static std::shared_ptr<RPTReportChecksumFileVerifier> verifierForFile(const std::filesystem::path& file);

    // As RPTReportMHLVerifier's: entries in list order, stop flag honoured.
    RPTVerificationFileError verifyWithFileEntryEnumerationBlock(const RPTFileEntryEnumerationBlock& entryBlock,
                                                                 const RPTVerificationUpdateBlock& updateBlock);

    const std::optional<foundation::Error>& readError() const { return readError_; }
    const std::filesystem::path& file() const { return file_; }

private:
    explicit RPTReportChecksumFileVerifier(std::filesystem::path file) : file_(std::move(file)) {}
    std::filesystem::path file_;
    std::optional<foundation::Error> readError_;
};

}  // namespace outside::Paperlyn
