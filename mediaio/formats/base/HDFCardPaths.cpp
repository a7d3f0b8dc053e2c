#include "formats/base/HDFCardPaths.hpp"

#include <system_error>

#include <unicode/unistr.h>

namespace mediorb {

namespace fs = std::filesystem;

namespace {

icu::UnicodeString folded(std::string_view utf8) {
    icu::UnicodeString text = icu::UnicodeString::fromUTF8(icu::StringPiece(utf8.data(), static_cast<int32_t>(utf8.size())));
    text.foldCase();
    return text;
}

}  // namespace

bool HDFCardPaths::equalIgnoringCase(std::string_view a, std::string_view b) { return folded(a) == folded(b); }

bool HDFCardPaths::containsIgnoringCase(std::string_view text, std::string_view fragment) {
    if (fragment.empty()) return false;
    return folded(text).indexOf(folded(fragment)) >= 0;
}

bool HDFCardPaths::hasPrefixIgnoringCase(std::string_view text, std::string_view prefix) {
    return folded(text).startsWith(folded(prefix));
}

bool HDFCardPaths::hasSuffixIgnoringCase(std::string_view text, std::string_view suffix) {
    return folded(text).endsWith(folded(suffix));
}

std::string HDFCardPaths::upperCased(std::string_view text) {
    icu::UnicodeString unicode = icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
    unicode.toUpper();
    std::string result;
    unicode.toUTF8String(result);
    return result;
}

bool HDFCardPaths::hasExtension(const fs::path& path, std::string_view ext) {
    const std::string extension = path.extension().string();
    if (extension.size() < 2) return false;
    return equalIgnoringCase(std::string_view(extension).substr(1), ext);
}

std::string HDFCardPaths::parentName(const fs::path& path) { return path.parent_path().filename().string(); }

std::string HDFCardPaths::grandparentName(const fs::path& path) {
    return path.parent_path().parent_path().filename().string();
}

std::vector<fs::path> HDFCardPaths::listFolder(const fs::path& folder) {
    std::vector<fs::path> entries;
    if (folder.empty()) return entries;
    std::error_code ec;
    fs::directory_iterator it(folder, fs::directory_options::skip_permission_denied, ec);
    if (ec) return entries;
    for (fs::directory_iterator end; it != end; it.increment(ec)) {
        if (ec) break;
        entries.push_back(it->path());
    }
    return entries;
}

bool HDFCardPaths::isFolder(const fs::path& path) {
    std::error_code ec;
    return !path.empty() && fs::is_directory(path, ec);
}

bool HDFCardPaths::isFile(const fs::path& path) {
    std::error_code ec;
    const auto status = fs::status(path, ec);
    return !path.empty() && !ec && fs::exists(status) && !fs::is_directory(status);
}

}  // namespace mediorb
