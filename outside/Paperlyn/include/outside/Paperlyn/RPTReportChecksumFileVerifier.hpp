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
    // A verifier for any regular file: a file that holds no checksum line at
    // all (empty, blank or garbage) is an unreadable list when verified, with
    // readError() saying why. Nothing when no regular file is at the path.
    static std::shared_ptr<RPTReportChecksumFileVerifier> verifierForFile(const std::filesystem::path& file);

    // As RPTReportMHLVerifier's: entries in list order, stop flag honoured.
    // cancel (may be null) ends the run between two reads; nothing is
    // reported after it is raised.
    RPTVerificationFileError verifyWithFileEntryEnumerationBlock(const RPTFileEntryEnumerationBlock& entryBlock,
                                                                 const RPTVerificationUpdateBlock& updateBlock,
                                                                 const RPTVerificationCancelFlag* cancel = nullptr);

    const std::optional<foundation::Error>& readError() const { return readError_; }
    const std::filesystem::path& file() const { return file_; }
    // The last verification's account of the list (see RPTVerificationBlocks.hpp).
    const RPTVerificationSummary& summary() const { return summary_; }

private:
    explicit RPTReportChecksumFileVerifier(std::filesystem::path file) : file_(std::move(file)) {}
    std::filesystem::path file_;
    std::optional<foundation::Error> readError_;
    RPTVerificationSummary summary_;
};

}  // namespace outside::Paperlyn
