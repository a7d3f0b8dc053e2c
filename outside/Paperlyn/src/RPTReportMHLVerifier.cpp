#include "outside/Paperlyn/RPTReportMHLVerifier.hpp"

#include <cerrno>
#include <fstream>
#include <system_error>
#include <utility>

#include "Internal.hpp"
#include "outside/foundation/FileSystem.hpp"

namespace outside::Paperlyn {

namespace fs = std::filesystem;

namespace detail {

foundation::Result<std::string> readListBytes(const fs::path& file) {
    // A FIFO, a device or a folder at the list's place is refused before it is
    // opened; a list larger than the limit is refused before it is read.
    auto bytes = foundation::readFileContents(file, kMaximumListBytes);
    if (bytes) return bytes;
    if (bytes.error().code == EFBIG)
        return paperlynError(kPaperlynErrorTooLarge, "The list file is too large to read");
    return paperlynError(kPaperlynErrorUnreadableFile, "Could not read the list file", bytes.error().message());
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
        bytes.ok() ? readMHLDocument(std::move(bytes.value())) : foundation::Result<RPTListedDocument>(bytes.error());
    if (!document.ok()) readError_ = document.error();

    fs::path root = file_.parent_path();
    // A manifest lives in the "ascmhl" folder of the folder it describes.
    if (document.ok() && document->format == RPTListFormat::ascMHL2 && root.filename() == "ascmhl")
        root = root.parent_path();
    return detail::runVerification(file_, root, document, entryBlock, updateBlock);
}

}  // namespace outside::Paperlyn
