// The verification loop shared by the MHL and checksum-list verifiers.

#include <map>
#include <system_error>

#include "Internal.hpp"
#include "outside/QuillonSecurity/ChecksumGenerator.hpp"
#include "outside/foundation/Log.hpp"

namespace outside::Paperlyn::detail {

namespace fs = std::filesystem;
namespace QS = QuillonSecurity;
namespace log = foundation::log;

namespace {

// Where the listed path leads, when it stays below the root. Paths are taken
// exactly as listed (no normalisation of the name's characters), so a name
// pairs with the file whose name has the same bytes.
std::optional<fs::path> confinedPath(const fs::path& canonicalRoot, const fs::path& root, const std::string& rel,
                                     RPTVerificationFileError& error) {
    if (rel.empty()) {
        error = kRPTVerificationFileErrorMalformedEntry;
        return std::nullopt;
    }
    if (rel.front() == '/') {
        error = kRPTVerificationFileErrorPathOutsideRoot;
        return std::nullopt;
    }
    std::size_t start = 0;
    while (start <= rel.size()) {
        auto end = rel.find('/', start);
        if (end == std::string::npos) end = rel.size();
        if (rel.compare(start, end - start, "..") == 0 && end - start == 2) {
            error = kRPTVerificationFileErrorPathOutsideRoot;
            return std::nullopt;
        }
        start = end + 1;
    }
    std::error_code ec;
    // Links are resolved before the check, so one that leads out is caught.
    const fs::path resolved = fs::weakly_canonical(root / rel, ec);
    if (ec) {
        error = kRPTVerificationFileErrorReadFailed;
        return std::nullopt;
    }
    if (resolved == canonicalRoot) {
        error = kRPTVerificationFileErrorNotARegularFile;
        return std::nullopt;
    }
    if (!relativePathBelow(canonicalRoot, resolved)) {
        error = kRPTVerificationFileErrorPathOutsideRoot;
        return std::nullopt;
    }
    return resolved;
}

std::string joinedPath(const fs::path& root, const std::string& rel) {
    std::string text = root.string();
    if (text.empty() || text.back() != '/') text.push_back('/');
    return text + rel;
}

}  // namespace

RPTVerificationFileError runVerification(const fs::path& listFile, const fs::path& root,
                                         const foundation::Result<RPTListedDocument>& document,
                                         const RPTFileEntryEnumerationBlock& entryBlock,
                                         const RPTVerificationUpdateBlock& updateBlock) {
    const auto report = [&](const std::shared_ptr<RPTVerificationFileEntry>& entry) {
        bool stop = false;
        if (entryBlock) entryBlock(entry, entry->problemsWithMHLFileEntry, stop);
        return stop;
    };
    const auto update = [&](double fraction) {
        if (updateBlock) updateBlock(fraction < 0 ? 0 : (fraction > 1 ? 1 : fraction));
    };

    if (!document.ok()) {
        log::error("Could not read the list at '{}': {}", listFile.string(), document.error().message());
        auto entry = std::make_shared<RPTVerificationFileEntry>();
        entry->filePath = listFile;
        entry->pathFromRoot = listFile.filename().string();
        entry->problemsWithMHLFileEntry = kRPTVerificationFileErrorUnreadableList;
        if (!report(entry)) update(1.0);
        return kRPTVerificationFileErrorUnreadableList;
    }

    std::error_code ec;
    const fs::path canonicalRoot = fs::canonical(root, ec);
    const bool rootUsable = !ec;

    const auto& files = document->files;
    double total = 0;
    for (const auto& file : files) total += static_cast<double>(file.size.value_or(0)) + 1.0;
    double done = 0;
    RPTVerificationFileError overall = kRPTVerificationFileErrorNone;

    for (const RPTListedFile& file : files) {
        auto entry = std::make_shared<RPTVerificationFileEntry>();
        const double weight = static_cast<double>(file.size.value_or(0)) + 1.0;
        RPTVerificationFileError error = kRPTVerificationFileErrorNone;
        if (file.path) {
            entry->pathFromRoot = *file.path;
            entry->filePath = joinedPath(root, *file.path);
        } else {
            entry->filePath = listFile;
        }
        entry->cachedSize = file.size.value_or(0);

        const RPTListedChecksum* shown = nullptr;
        std::vector<QS::ChecksumType> algorithms;
        for (const auto& c : file.checksums) {
            if (c.algorithm == 0) continue;
            if (!shown) shown = &c;
            if (std::find(algorithms.begin(), algorithms.end(), c.algorithm) == algorithms.end())
                algorithms.push_back(c.algorithm);
        }
        if (!shown && !file.checksums.empty()) shown = &file.checksums.front();
        if (shown) {
            entry->cachedChecksum = shown->value;
            if (shown->algorithm != 0) entry->wrappedChecksumAlgorithm = shown->algorithm;
        }

        std::optional<fs::path> resolved;
        if (file.problem || !file.path) {
            error = kRPTVerificationFileErrorMalformedEntry;
            if (file.problem) log::warning("{} in '{}'", file.problem->message(), listFile.string());
        } else if (!rootUsable) {
            error = kRPTVerificationFileErrorReadFailed;
        } else {
            resolved = confinedPath(canonicalRoot, root, *file.path, error);
            if (error == kRPTVerificationFileErrorPathOutsideRoot)
                log::warning("The list '{}' names '{}', which is outside its folder; it is not read",
                             listFile.string(), *file.path);
        }

        if (resolved) {
            const fs::file_status status = fs::status(*resolved, ec);
            if (ec || !fs::exists(status)) {
                error = ec && ec != std::errc::no_such_file_or_directory && ec != std::errc::not_a_directory
                            ? kRPTVerificationFileErrorReadFailed
                            : kRPTVerificationFileErrorFileMissing;
            } else if (!fs::is_regular_file(status)) {
                error = kRPTVerificationFileErrorNotARegularFile;
            } else {
                const auto size = fs::file_size(*resolved, ec);
                if (ec) {
                    error = kRPTVerificationFileErrorReadFailed;
                } else {
                    entry->currentSize = size;
                    if (file.size && *file.size != size) {
                        // A changed size already fails the file; reading it would only cost time.
                        error = kRPTVerificationFileErrorSizeMismatch;
                    } else if (!algorithms.empty()) {
                        std::map<QS::ChecksumType, std::string> computed;
                        QS::ChecksumGenerator generator(algorithms);
                        const auto status = generator.generateChecksumsForFile(
                            *resolved,
                            [&](double fraction, std::uint64_t, bool&) {
                                if (total > 0) update((done + weight * fraction * 0.999) / total);
                            },
                            [&](const std::string& checksum, QS::ChecksumType algorithm) { computed[algorithm] = checksum; });
                        if (!status.ok()) {
                            error = status.error().code == QS::kChecksumErrorNotARegularFile
                                        ? kRPTVerificationFileErrorNotARegularFile
                                        : kRPTVerificationFileErrorReadFailed;
                        } else {
                            for (const auto& c : file.checksums) {
                                if (c.algorithm == 0) continue;
                                const auto found = computed.find(c.algorithm);
                                if (found == computed.end()) {
                                    error |= kRPTVerificationFileErrorReadFailed;
                                } else if (found->second != c.value) {
                                    if (!(error & kRPTVerificationFileErrorChecksumMismatch)) shown = &c;
                                    error |= kRPTVerificationFileErrorChecksumMismatch;
                                }
                            }
                            entry->cachedChecksum = shown->value;
                            entry->wrappedChecksumAlgorithm = shown->algorithm;
                            const auto current = computed.find(shown->algorithm);
                            if (current != computed.end()) entry->currentChecksum = current->second;
                        }
                    } else if (!file.checksums.empty()) {
                        error = kRPTVerificationFileErrorUnsupportedAlgorithm;
                    }
                }
            }
        }

        entry->problemsWithMHLFileEntry = error;
        overall |= error;
        if (report(entry)) return overall;
        done += weight;
        update(total > 0 ? done / total : 1.0);
    }
    if (files.empty()) update(1.0);
    return overall;
}

}  // namespace outside::Paperlyn::detail
