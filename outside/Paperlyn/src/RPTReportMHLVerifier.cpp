#include "outside/Paperlyn/RPTReportMHLVerifier.hpp"

#include <fstream>
#include <system_error>

#include "Internal.hpp"

namespace outside::Paperlyn {

namespace fs = std::filesystem;

namespace detail {

foundation::Result<std::string> readListBytes(const fs::path& file) {
    std::error_code ec;
    const auto size = fs::file_size(file, ec);
    if (ec) return paperlynError(kPaperlynErrorUnreadableFile, "Could not read the list file", ec.message());
    if (size > kMaximumListBytes) return paperlynError(kPaperlynErrorTooLarge, "The list file is too large to read");
    std::ifstream in(file, std::ios::binary);
    if (!in) return paperlynError(kPaperlynErrorUnreadableFile, "Could not open the list file");
    std::string bytes(static_cast<std::size_t>(size), '\0');
    in.read(bytes.data(), static_cast<std::streamsize>(size));
    if (static_cast<std::uintmax_t>(in.gcount()) != size)
        return paperlynError(kPaperlynErrorUnreadableFile, "Could not read the whole list file");
    return bytes;
}

}  // namespace detail

namespace {

bool endsWithMHL(const fs::path& file) {
    std::string ext = file.extension().string();
    for (char& c : ext) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return ext == ".mhl";
}

}  // namespace

std::shared_ptr<RPTReportMHLVerifier> RPTReportMHLVerifier::mhlVerifierForFile(const fs::path& file) {
    std::error_code ec;
    if (!fs::is_regular_file(file, ec)) return nullptr;
    if (!endsWithMHL(file)) {
        std::ifstream in(file, std::ios::binary);
        char head[4096];
        in.read(head, sizeof head);
        if (!looksLikeXML(std::string_view(head, static_cast<std::size_t>(in.gcount())))) return nullptr;
    }
    return std::shared_ptr<RPTReportMHLVerifier>(new RPTReportMHLVerifier(file));
}

RPTVerificationFileError RPTReportMHLVerifier::verifyWithFileEntryEnumerationBlock(
    const RPTFileEntryEnumerationBlock& entryBlock, const RPTVerificationUpdateBlock& updateBlock) {
    readError_.reset();
    auto bytes = detail::readListBytes(file_);
    foundation::Result<RPTListedDocument> document =
        bytes.ok() ? readMHLDocument(bytes.value()) : foundation::Result<RPTListedDocument>(bytes.error());
    if (!document.ok()) readError_ = document.error();

    fs::path root = file_.parent_path();
    // A manifest lives in the "ascmhl" folder of the folder it describes.
    if (document.ok() && document->format == RPTListFormat::ascMHL2 && root.filename() == "ascmhl")
        root = root.parent_path();
    return detail::runVerification(file_, root, document, entryBlock, updateBlock);
}

}  // namespace outside::Paperlyn
