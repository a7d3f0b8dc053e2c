#include "outside/Paperlyn/RPTReportChecksumFileVerifier.hpp"

#include <system_error>

#include "Internal.hpp"

namespace outside::Paperlyn {

namespace fs = std::filesystem;
namespace QS = QuillonSecurity;

namespace {

// The algorithm a list's file name implies, as the peer tools name their lists.
void algorithmFromName(const fs::path& file, QS::ChecksumType& hint, bool& uncheckable) {
    std::string ext = file.extension().string();
    for (char& c : ext) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    static const std::pair<const char*, QS::ChecksumType> names[] = {
        {".md5", QS::kChecksumTypeMD5},       {".sha1", QS::kChecksumTypeSHA1},
        {".sha256", QS::kChecksumTypeSHA256}, {".sha512", QS::kChecksumTypeSHA512},
        {".xxh64", QS::kChecksumTypeXXHash64}, {".xxh", QS::kChecksumTypeXXHash64},
    };
    for (const auto& [name, number] : names)
        if (ext == name) hint = number;
    uncheckable = ext == ".xxh128" || ext == ".xxh3" || ext == ".xxh32" || ext == ".sha224" || ext == ".sha384";
}

}  // namespace

std::shared_ptr<RPTReportChecksumFileVerifier> RPTReportChecksumFileVerifier::verifierForFile(const fs::path& file) {
    std::error_code ec;
    if (!fs::is_regular_file(file, ec)) return nullptr;
    return std::shared_ptr<RPTReportChecksumFileVerifier>(new RPTReportChecksumFileVerifier(file));
}

RPTVerificationFileError RPTReportChecksumFileVerifier::verifyWithFileEntryEnumerationBlock(
    const RPTFileEntryEnumerationBlock& entryBlock, const RPTVerificationUpdateBlock& updateBlock,
    const RPTVerificationCancelFlag* cancel) {
    readError_.reset();
    summary_ = RPTVerificationSummary{};
    summary_.listRead = file_;
    QS::ChecksumType hint = 0;
    bool uncheckable = false;
    algorithmFromName(file_, hint, uncheckable);
    // The list's bytes are let go once its entries are read: the run needs
    // only the entries.
    foundation::Result<RPTListedDocument> document = [&]() -> foundation::Result<RPTListedDocument> {
        auto bytes = detail::readListBytes(file_);
        if (!bytes.ok()) return bytes.error();
        return detail::usableDocument(readChecksumList(std::move(bytes.value()), hint, uncheckable));
    }();
    if (!document.ok()) readError_ = document.error();
    return detail::runVerification(file_, file_.parent_path(), document, entryBlock, updateBlock, false, cancel, summary_);
}

}  // namespace outside::Paperlyn
