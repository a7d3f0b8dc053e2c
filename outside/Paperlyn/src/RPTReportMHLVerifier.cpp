#include "outside/Paperlyn/RPTReportMHLVerifier.hpp"

#include <algorithm>
#include <cerrno>
#include <fstream>
#include <system_error>
#include <utility>

#include "Internal.hpp"
#include "outside/foundation/FileSystem.hpp"
#include "outside/foundation/Log.hpp"

namespace outside::Paperlyn {

namespace fs = std::filesystem;
namespace log = foundation::log;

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

foundation::Result<RPTListedDocument> usableDocument(foundation::Result<RPTListedDocument> document) {
    if (!document.ok()) return document;
    const auto& files = document->files;
    if (files.empty()) return paperlynError(kPaperlynErrorNoEntries, "The list holds no entries");
    bool allMalformed = true;
    for (std::size_t i = 0; i < files.size() && allMalformed; ++i) allMalformed = files.hasProblem(i);
    if (document->format == RPTListFormat::checksumList && allMalformed)
        return paperlynError(kPaperlynErrorNotAList, "The file is not a hash list", files.front().problem->message());
    return document;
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

namespace {

constexpr const char* kASCFolderName = "ascmhl";
constexpr const char* kASCChainFileName = "ascmhl_chain.xml";

// The newest generation of the chain file beside a manifest in an "ascmhl"
// folder: its manifest and number. Nothing when there is no chain file (the
// given manifest is read); an error when the chain cannot be used.
struct ChainChoice {
    fs::path manifest;
    RPTChainGeneration generation;
    std::size_t count = 0;
};

foundation::Result<std::optional<ChainChoice>> newestGeneration(const fs::path& folder) {
    const fs::path chainFile = folder / kASCChainFileName;
    std::error_code ec;
    if (!fs::exists(fs::symlink_status(chainFile, ec))) return std::optional<ChainChoice>{};
    auto bytes = detail::readListBytes(chainFile);
    auto generations = bytes.ok() ? readASCMHLChain(bytes.value())
                                  : foundation::Result<std::vector<RPTChainGeneration>>(bytes.error());
    if (!generations.ok())
        return detail::paperlynError(generations.error().code, "The chain file \"" + chainFile.string() + "\" cannot be used",
                                     generations.error().message());
    const auto newest = std::max_element(generations->begin(), generations->end(),
                                         [](const auto& a, const auto& b) { return a.sequence < b.sequence; });
    // A generation is a file of the "ascmhl" folder itself; a path elsewhere
    // is not followed.
    const std::string& name = newest->path;
    if (name.find('/') != std::string::npos || name == "." || name == "..")
        return detail::paperlynError(kPaperlynErrorChainMismatch,
                                     "Generation " + std::to_string(newest->sequence) +
                                         " of the chain file names a manifest outside its folder: \"" + name + "\"");
    ChainChoice choice{folder / name, *newest, generations->size()};
    return std::optional<ChainChoice>(std::move(choice));
}

}  // namespace

RPTVerificationFileError RPTReportMHLVerifier::verifyWithFileEntryEnumerationBlock(
    const RPTFileEntryEnumerationBlock& entryBlock, const RPTVerificationUpdateBlock& updateBlock,
    const RPTVerificationCancelFlag* cancel) {
    readError_.reset();
    summary_ = RPTVerificationSummary{};
    const fs::path folder = file_.parent_path();
    const bool inASCFolder = folder.filename() == kASCFolderName;

    fs::path manifest = file_;
    std::optional<ChainChoice> chain;
    foundation::Result<RPTListedDocument> document = RPTListedDocument{};
    if (inASCFolder) {
        auto chosen = newestGeneration(folder);
        if (!chosen.ok()) document = chosen.error();
        else if (chosen.value()) {
            chain = std::move(*chosen.value());
            manifest = chain->manifest;
            summary_.generation = chain->generation.sequence;
            summary_.generationCount = chain->count;
        }
    }
    summary_.listRead = manifest;
    if (document.ok()) {
        auto bytes = detail::readListBytes(manifest);
        if (!bytes.ok()) {
            document = bytes.error();
        } else if (chain && chain->generation.c4 && c4Identifier(bytes.value()) != *chain->generation.c4) {
            // The newest generation is not the manifest the chain recorded:
            // its entries cannot be trusted to describe the folder.
            document = detail::paperlynError(kPaperlynErrorChainMismatch,
                                             "The manifest \"" + manifest.filename().string() + "\" of generation " +
                                                 std::to_string(chain->generation.sequence) +
                                                 " does not match its C4 id in the chain file");
        } else if (bytes->find_first_not_of(" \t\r\n") == std::string::npos) {
            document = detail::paperlynError(kPaperlynErrorNoEntries, "The list holds no entries");
        } else {
            document = detail::usableDocument(readMHLDocument(std::move(bytes.value())));
        }
    }
    if (!document.ok()) readError_ = document.error();

    // A manifest lives in the "ascmhl" folder of the folder it describes.
    fs::path root = folder;
    if (inASCFolder && document.ok() && document->format == RPTListFormat::ascMHL2) root = folder.parent_path();
    if (summary_.generation)
        log::info("Verifying '{}' against generation {} of {}: '{}'", root.string(), *summary_.generation,
                  summary_.generationCount, manifest.string());
    // A history in the "ascmhl" folder seals the whole folder it describes: a
    // file there that its manifest does not list is reported too.
    const bool sealsRoot = root != folder;
    return detail::runVerification(manifest, root, document, entryBlock, updateBlock, sealsRoot, cancel, summary_);
}

}  // namespace outside::Paperlyn
