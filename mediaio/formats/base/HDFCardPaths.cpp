/*
 * Compares names ignoring case, takes path names apart and queries folders for code that walks
 * card structures. Each comparison has two routes: plain bytes when both texts are ASCII, and ICU
 * case folding as soon as one is not. The file system queries use the error-code overloads and
 * report trouble as an empty list or false.
 */
#include "formats/base/HDFCardPaths.hpp"

#include <algorithm>
#include <system_error>

#include <unicode/unistr.h>

namespace mediorb {

namespace fs = std::filesystem;

namespace {

// The length is passed as a 32-bit integer, so the text must stay below 2 GiB. ICU replaces
// malformed UTF-8 with U+FFFD instead of failing.
icu::UnicodeString folded(std::string_view utf8) {
    icu::UnicodeString text = icu::UnicodeString::fromUTF8(icu::StringPiece(utf8.data(), static_cast<int32_t>(utf8.size())));
    text.foldCase();
    return text;
}

// Case folding maps ASCII to ASCII (A-Z to a-z, nothing else), and no other character
// folds to ASCII without being non-ASCII itself ("\u212A" folds to "k"): between two
// ASCII texts the byte comparison below answers as the full folding would, without
// building two Unicode strings for every name of a folder of ten thousand frames.
bool isASCII(std::string_view text) {
    return std::all_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

char lowerASCII(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

bool equalASCII(char a, char b) { return lowerASCII(a) == lowerASCII(b); }

}  // namespace

bool HDFCardPaths::equalIgnoringCase(std::string_view a, std::string_view b) {
    // The sizes have to be compared first: std::equal takes only the start of b and would read
    // past its end if b were shorter.
    if (isASCII(a) && isASCII(b)) return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), equalASCII);
    return folded(a) == folded(b);
}

bool HDFCardPaths::containsIgnoringCase(std::string_view text, std::string_view fragment) {
    // An empty fragment is contained in nothing, although a plain search would find it at the
    // start. An empty prefix or suffix, by contrast, matches any text in the functions below.
    if (fragment.empty()) return false;
    if (isASCII(text) && isASCII(fragment))
        return std::search(text.begin(), text.end(), fragment.begin(), fragment.end(), equalASCII) != text.end();
    return folded(text).indexOf(folded(fragment)) >= 0;
}

bool HDFCardPaths::hasPrefixIgnoringCase(std::string_view text, std::string_view prefix) {
    if (isASCII(text) && isASCII(prefix))
        return prefix.size() <= text.size() && equalIgnoringCase(text.substr(0, prefix.size()), prefix);
    // Folding can change the length ("ß" becomes "ss"), so both texts are folded whole before
    // matching instead of being cut by byte count.
    return folded(text).startsWith(folded(prefix));
}

bool HDFCardPaths::hasSuffixIgnoringCase(std::string_view text, std::string_view suffix) {
    // The size test must come before the subtraction, which is unsigned and would wrap around for
    // a suffix longer than the text.
    if (isASCII(text) && isASCII(suffix))
        return suffix.size() <= text.size() && equalIgnoringCase(text.substr(text.size() - suffix.size()), suffix);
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
    // The extension includes its dot: "clip.MXF" gives ".MXF", compared as "MXF". No extension and
    // a lone dot ("clip.") both stop here, so an empty ext matches no path.
    if (extension.size() < 2) return false;
    return equalIgnoringCase(std::string_view(extension).substr(1), ext);
}

// For "/card/CLIP/a.mxf" this is "CLIP" and the grandparent is "card". A trailing separator counts
// as an empty last name, so "/card/CLIP/" gives "CLIP" too.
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
        // An error midway ends the listing but keeps the entries gathered so far.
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
    // One status call, which follows links, serves both tests below. A dangling link is therefore
    // no file, while a device or socket is one.
    const auto status = fs::status(path, ec);
    return !path.empty() && !ec && fs::exists(status) && !fs::is_directory(status);
}

}  // namespace mediorb
