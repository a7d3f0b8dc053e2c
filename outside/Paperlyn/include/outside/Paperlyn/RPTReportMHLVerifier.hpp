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
    // RPTVerificationBlocks.hpp); answers the OR of the reported problems.
    //
    // A manifest inside an "ascmhl" folder describes that folder's parent, as
    // the ASC MHL layout has it: its paths are taken from there, and when the
    // folder's chain file ("ascmhl_chain.xml") names several generations, the
    // newest one is read (its C4 id checked against the chain) whichever of
    // them was given. Such a history seals the folder: a file there that the
    // manifest neither lists nor ignores is reported as not listed, after the
    // listed entries. A manifest elsewhere describes its own folder and names
    // only what it lists.
    //
    // A list that cannot be read, or holds no entry, reports no entry at all:
    // the answer is kRPTVerificationFileErrorUnreadableList and readError() says why.
    // cancel (may be null) ends the run between two reads; nothing is
    // reported after it is raised.
    RPTVerificationFileError verifyWithFileEntryEnumerationBlock(const RPTFileEntryEnumerationBlock& entryBlock,
                                                                 const RPTVerificationUpdateBlock& updateBlock,
                                                                 const RPTVerificationCancelFlag* cancel = nullptr);

    // Why the list could not be verified, after a verification that found it
    // unreadable, empty, or at odds with its chain file.
    const std::optional<foundation::Error>& readError() const { return readError_; }
    const std::filesystem::path& file() const { return file_; }
    // The last verification's account of the list (see RPTVerificationBlocks.hpp).
    const RPTVerificationSummary& summary() const { return summary_; }

private:
    explicit RPTReportMHLVerifier(std::filesystem::path file) : file_(std::move(file)) {}
    std::filesystem::path file_;
    std::optional<foundation::Error> readError_;
    RPTVerificationSummary summary_;
};

}  // namespace outside::Paperlyn
