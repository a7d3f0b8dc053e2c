#pragma once
// Verifies the files an MHL lists (MHL 1.0/1.1, ASC MHL 2.0 manifests) against
// the disk.

#include <filesystem>
#include <memory>
#include <optional>

#include "outside/Paperlyn/RPTListReaders.hpp"
#include "outside/Paperlyn/RPTVerificationBlocks.hpp"

namespace outside::Paperlyn {

class RPTReportMHLVerifier {
public:
    // A verifier when the file is an MHL: a regular file whose name ends in
    // ".mhl" or whose content starts as an XML document. Nothing otherwise.
    static std::shared_ptr<RPTReportMHLVerifier> mhlVerifierForFile(const std::filesystem::path& file);

    // Reads the list and checks each listed file in list order (see
    // RPTVerificationBlocks.hpp); answers the OR of the reported problems. A list
    // that cannot be read is reported as one failed entry naming the list.
    RPTVerificationFileError verifyWithFileEntryEnumerationBlock(const RPTFileEntryEnumerationBlock& entryBlock,
                                                                 const RPTVerificationUpdateBlock& updateBlock);

    // Why the list could not be read, after a verification that found it unreadable.
    const std::optional<foundation::Error>& readError() const { return readError_; }
    const std::filesystem::path& file() const { return file_; }

private:
    explicit RPTReportMHLVerifier(std::filesystem::path file) : file_(std::move(file)) {}
    std::filesystem::path file_;
    std::optional<foundation::Error> readError_;
};

}  // namespace outside::Paperlyn
