#include "outside/Paperlyn/RPTReportChecksumFileBuilder.hpp"

#include <system_error>
#include <unistd.h>

#include "Internal.hpp"
#include "outside/QuillonSecurity/ChecksumGenerator.hpp"
#include "outside/foundation/Log.hpp"

namespace outside::Paperlyn {

namespace fs = std::filesystem;
namespace QS = QuillonSecurity;
namespace log = foundation::log;

namespace {

const char* listExtension(std::uint64_t algorithm) {
    switch (algorithm) {
        case QS::kChecksumTypeMD5: return ".md5";
        case QS::kChecksumTypeSHA1: return ".sha1";
        case QS::kChecksumTypeSHA256: return ".sha256";
        case QS::kChecksumTypeSHA512: return ".sha512";
        case QS::kChecksumTypeXXHash64: return ".xxh64";
        default: return nullptr;
    }
}

constexpr std::size_t kFlushBytes = 1u << 20;

}  // namespace

RPTReportChecksumFileBuilder::RPTReportChecksumFileBuilder(fs::path rootPath, std::uint64_t algorithm, std::string toolName)
    : rootPath_(std::move(rootPath)), algorithm_(algorithm), toolName_(std::move(toolName)) {}

RPTReportChecksumFileBuilder::~RPTReportChecksumFileBuilder() {
    if (fd_ >= 0) closeChecksumFileForWriting();
}

std::shared_ptr<RPTReportChecksumFileBuilder> RPTReportChecksumFileBuilder::builderForRootPath(
    const fs::path& rootPath, std::uint64_t wrappedAlgorithm, const std::string& toolName) {
    if (!listExtension(wrappedAlgorithm)) return nullptr;
    std::error_code ec;
    if (rootPath.empty() || !fs::is_directory(rootPath, ec)) return nullptr;
    return std::shared_ptr<RPTReportChecksumFileBuilder>(
        new RPTReportChecksumFileBuilder(rootPath, wrappedAlgorithm, toolName));
}

bool RPTReportChecksumFileBuilder::openChecksumFileForWriting() {
    if (fd_ >= 0) return true;
    std::error_code ec;
    std::string folderName = rootPath_.filename().string();
    if (folderName.empty() || folderName == ".") folderName = fs::absolute(rootPath_, ec).lexically_normal().filename().string();
    if (folderName.empty()) folderName = "root";
    fs::path created;
    auto fd = detail::createOutputFile(rootPath_, folderName + "_" + detail::fileNameStamp(detail::currentDate()),
                                       listExtension(algorithm_), created);
    if (!fd.ok()) {
        log::error("Could not create the checksum list in '{}': {}", rootPath_.string(), fd.error().message());
        return false;
    }
    fd_ = fd.value();
    outputURL_ = created;
    failed_ = false;
    buffer_.clear();
    return true;
}

bool RPTReportChecksumFileBuilder::writeEntryForFileAtPath(const fs::path& path, const std::string& checksum) {
    if (fd_ < 0) return false;
    if (path.lexically_normal() == outputURL_.lexically_normal()) return false;  // never list the list itself
    const auto rel = detail::relativePathBelow(rootPath_, path);
    if (!rel) {
        log::error("Checksum list '{}': '{}' is not inside its folder and is left out", outputURL_.string(), path.string());
        return false;
    }
    if (detail::leadsOutside(rootPath_, path)) {
        log::error("Checksum list '{}': '{}' leads out of the folder through a link and is left out",
                   outputURL_.string(), path.string());
        return false;
    }
    const auto hex = detail::normalisedHex(checksum, detail::hexLengthOfAlgorithm(algorithm_));
    if (!hex) {
        log::error("Checksum list '{}': the checksum of '{}' is not a valid digest; the file is left out",
                   outputURL_.string(), path.string());
        return false;
    }
    const bool needsEscape = rel->find_first_of("\\\n\r") != std::string::npos;
    if (needsEscape && algorithm_ == QS::kChecksumTypeXXHash64) {
        // xxhsum reads names verbatim up to the line's end: a name with a line
        // feed, or one that ends in a CR (read as a CRLF line end), cannot be
        // listed for it. A CR inside a name is written as it is.
        if (rel->find('\n') != std::string::npos || rel->back() == '\r') {
            log::error("Checksum list '{}': the name '{}' holds a line break and is left out", outputURL_.string(),
                       path.string());
            return false;
        }
    }
    if (needsEscape && algorithm_ != QS::kChecksumTypeXXHash64) {
        // The coreutils form for such names: a leading backslash, then escapes.
        buffer_.push_back('\\');
        buffer_ += *hex;
        buffer_ += "  ";
        for (char c : *rel) {
            if (c == '\\') buffer_ += "\\\\";
            else if (c == '\n') buffer_ += "\\n";
            else if (c == '\r') buffer_ += "\\r";
            else buffer_.push_back(c);
        }
    } else {
        buffer_ += *hex;
        buffer_ += "  ";
        buffer_ += *rel;
    }
    buffer_.push_back('\n');
    if (buffer_.size() >= kFlushBytes) return flush();
    return !failed_;
}

bool RPTReportChecksumFileBuilder::flush() {
    if (failed_ || fd_ < 0) return false;
    if (!detail::writeAll(fd_, buffer_)) failed_ = true;
    buffer_.clear();
    return !failed_;
}

bool RPTReportChecksumFileBuilder::closeChecksumFileForWriting() {
    if (fd_ < 0) return false;
    flush();
    if (::fsync(fd_) != 0) failed_ = true;
    if (::close(fd_) != 0) failed_ = true;
    fd_ = -1;
    if (failed_) {
        log::error("Could not write the checksum list '{}'; it is removed", outputURL_.string());
        std::error_code ec;
        fs::remove(outputURL_, ec);  // made by us, exclusively
        return false;
    }
    return true;
}

}  // namespace outside::Paperlyn
