#include "outside/Paperlyn/RPTReportChecksumFileBuilder.hpp"

#include <system_error>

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

RPTReportChecksumFileBuilder::~RPTReportChecksumFileBuilder() = default;

std::shared_ptr<RPTReportChecksumFileBuilder> RPTReportChecksumFileBuilder::builderForRootPath(
    const fs::path& rootPath, std::uint64_t wrappedAlgorithm, const std::string& toolName) {
    if (!listExtension(wrappedAlgorithm)) return nullptr;
    std::error_code ec;
    if (rootPath.empty() || !fs::is_directory(rootPath, ec)) return nullptr;
    return std::shared_ptr<RPTReportChecksumFileBuilder>(
        new RPTReportChecksumFileBuilder(rootPath, wrappedAlgorithm, toolName));
}

bool RPTReportChecksumFileBuilder::openChecksumFileForWriting() {
    if (file_) return true;
    auto file = RPTOutputFile::begin(rootPath_);
    if (!file.ok()) {
        log::error("Could not create the checksum list in '{}': {}", rootPath_.string(), file.error().message());
        writeError_ = file.error();
        return false;
    }
    file_ = std::move(file.value());
    writeError_.reset();
    buffer_.clear();
    return true;
}

bool RPTReportChecksumFileBuilder::writeEntryForFileAtPath(const fs::path& path, const std::string& checksum) {
    if (!file_) return false;
    // Never list the list itself, nor the file it is written in.
    if (!file_->temporaryPath().empty() && path.lexically_normal() == file_->temporaryPath().lexically_normal())
        return false;
    const auto leaveOut = [&](std::string reason) {
        log::error("Checksum list of '{}': '{}' is left out: {}", rootPath_.string(), path.string(), reason);
        leftOut_.push_back({path, std::move(reason)});
        return false;
    };
    const auto rel = detail::relativePathBelow(rootPath_, path);
    if (!rel) return leaveOut("it is not inside the list's folder");
    if (detail::leadsOutside(rootPath_, path)) return leaveOut("it leads out of the list's folder through a link");
    const auto hex = detail::normalisedHex(checksum, detail::hexLengthOfAlgorithm(algorithm_));
    if (!hex) return leaveOut("its checksum is not a valid digest");
    // xxhsum reads a name that holds only backslashes as it stands (it knows no
    // escapes before 0.8.2), so only a line break makes an xxHash64 name escaped.
    const bool needsEscape = algorithm_ == QS::kChecksumTypeXXHash64 ? rel->find_first_of("\n\r") != std::string::npos
                                                                     : rel->find_first_of("\\\n\r") != std::string::npos;
    if (needsEscape) {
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
    return !file_->failed();
}

bool RPTReportChecksumFileBuilder::flush() {
    if (!file_) return false;
    const auto written = file_->write(buffer_);
    buffer_.clear();
    return written.ok();
}

bool RPTReportChecksumFileBuilder::closeChecksumFileForWriting() {
    if (!file_) return false;
    flush();
    std::error_code ec;
    std::string folderName = rootPath_.filename().string();
    if (folderName.empty() || folderName == ".") folderName = fs::absolute(rootPath_, ec).lexically_normal().filename().string();
    if (folderName.empty()) folderName = "root";
    auto published = file_->publish(RPTOutputFile::dashedNames(
        rootPath_, folderName + "_" + detail::fileNameStamp(detail::currentDate()), listExtension(algorithm_)));
    file_.reset();
    if (!published.ok()) {
        log::error("Could not write the checksum list of '{}': {}", rootPath_.string(), published.error().message());
        writeError_ = published.error();
        return false;
    }
    outputURL_ = published.value();
    return true;
}

}  // namespace outside::Paperlyn
