/*
 * Path, listing and reading helpers for camera cards, free functions without shared state. Names
 * are compared by folding ASCII letters on both sides, and file system lookups use error codes, so
 * a missing item gives an empty result. Sidecar reads pass through openSidecar, which checks the
 * opened file against the card root; readSidecarXML adds a size limit, and the text and document
 * readers build on it. cardRootOfFile works out such a root from a file's path.
 */
#include "formats/avchd/HDFCardPaths.hpp"

#include <algorithm>
#include <memory>
#include <system_error>

#include "formats/base/HDFFilePaths.hpp"
#include "formats/base/HDFRegularFile.hpp"
#include "outside/QuillonAVMediaFoundation/AVMXmlUtility.hpp"

namespace mediorb::card {

namespace fs = std::filesystem;

namespace {

// Plain range arithmetic keeps the result independent of the locale and leaves bytes of 0x80 and
// above alone.
char upperChar(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; }

// Decodes each sequence by its lead byte and rejects the text at the first bad one; empty text
// passes. For C3 A9 the lead gives length 2 and value 3, and the next byte makes it (3 << 6) |
// 0x29 = 0xE9. For C0 80 the value is 0, below 0x80, so the overlong form is refused.
bool validUTF8(std::string_view text) {
    std::size_t i = 0;
    while (i < text.size()) {
        const auto c = static_cast<unsigned char>(text[i]);
        std::size_t length = 0;
        std::uint32_t value = 0;
        if (c < 0x80) {
            ++i;
            continue;
        } else if ((c & 0xE0) == 0xC0) {
            length = 2;
            value = c & 0x1F;
        } else if ((c & 0xF0) == 0xE0) {
            length = 3;
            value = c & 0x0F;
        } else if ((c & 0xF8) == 0xF0) {
            length = 4;
            value = c & 0x07;
        } else {
            return false;
        }
        // A sequence cut off by the end of the text is refused here, before the loop below would
        // read past it.
        if (i + length > text.size()) return false;
        for (std::size_t k = 1; k < length; ++k) {
            const auto next = static_cast<unsigned char>(text[i + k]);
            if ((next & 0xC0) != 0x80) return false;
            value = (value << 6) | (next & 0x3F);
        }
        // Overlong forms, surrogates and values past U+10FFFF are no UTF-8.
        if ((length == 2 && value < 0x80) || (length == 3 && value < 0x800) || (length == 4 && value < 0x10000) ||
            value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF)) {
            return false;
        }
        i += length;
    }
    return true;
}

}  // namespace

std::string upperASCII(std::string_view text) {
    std::string result(text);
    std::transform(result.begin(), result.end(), result.begin(), upperChar);
    return result;
}

bool equalIgnoringCase(std::string_view a, std::string_view b) { return upperASCII(a) == upperASCII(b); }

bool containsIgnoringCase(std::string_view text, std::string_view part) {
    return upperASCII(text).find(upperASCII(part)) != std::string::npos;
}

bool endsWithIgnoringCase(std::string_view text, std::string_view suffix) {
    // The size test comes first because the subtraction is unsigned and would wrap for a suffix
    // longer than the text.
    return text.size() >= suffix.size() && equalIgnoringCase(text.substr(text.size() - suffix.size()), suffix);
}

std::size_t rfindIgnoringCase(std::string_view text, std::string_view part) {
    return upperASCII(text).rfind(upperASCII(part));
}

std::string extensionOf(const fs::path& path) {
    const std::string extension = path.extension().string();
    return extension.empty() ? extension : extension.substr(1);
}

std::string baseNameOf(const fs::path& path) { return path.stem().string(); }

std::vector<fs::path> listFolder(const fs::path& folder) {
    std::vector<fs::path> entries;
    if (folder.empty()) return entries;
    std::error_code ec;
    fs::directory_iterator walk(folder, fs::directory_options::skip_permission_denied, ec);
    if (ec) return entries;
    // An error partway ends the walk but keeps the entries gathered so far, so a short list does
    // not prove a short folder.
    for (auto end = fs::directory_iterator(); walk != end; walk.increment(ec)) {
        if (ec) break;
        entries.push_back(walk->path());
    }
    return entries;
}

bool isRegularFile(const fs::path& path) {
    std::error_code ec;
    return !path.empty() && fs::is_regular_file(path, ec);
}

bool isFolder(const fs::path& path) {
    std::error_code ec;
    return !path.empty() && fs::is_directory(path, ec);
}

std::optional<fs::path> existingCardItem(const fs::path& path, const fs::path& mediaFile) {
    auto found = HDFFilePaths::resolveCaseInsensitive(path);
    if (!found) return std::nullopt;
    std::error_code ec;
    if (!fs::exists(*found, ec)) return std::nullopt;  // a dangling link or a loop
    if (!mediaFile.empty() && HDFFilePaths::isSameFile(*found, mediaFile)) return std::nullopt;
    return found;
}

std::optional<fs::path> siblingOfTrailingFolder(const fs::path& folder, std::string_view tail,
                                                std::string_view sibling) {
    const std::string text = folder.string();
    // Built by appending: GCC 12 at -O3 sees a restrict overlap in "/" + tail that is not there.
    std::string slashTail(1, '/');
    // The leading slash makes the match start at a whole folder name: "/card/XBDMV/STREAM" does
    // not end with "/BDMV/STREAM".
    slashTail.append(tail);
    if (!endsWithIgnoringCase(text, slashTail)) return std::nullopt;
    return folder.parent_path() / std::string(sibling);
}

namespace {

// Whether the canonical path lies at or under the canonical folder, component by component.
bool liesInside(const fs::path& resolved, const fs::path& folder) {
    // Comparing components rather than text keeps "/media/card2" out of "/media/card", and a path
    // shorter than the folder fails as soon as it runs out.
    auto f = folder.begin();
    auto r = resolved.begin();
    for (; f != folder.end(); ++f, ++r) {
        if (f->empty()) continue;  // a trailing separator
        if (r == resolved.end() || *r != *f) return false;
    }
    return true;
}

// The sidecar opened under the rules of readSidecarBytes; nullptr when it may not be read.
std::unique_ptr<HDFRegularFile> openSidecar(const fs::path& path, const fs::path& cardRoot) {
    auto file = std::make_unique<HDFRegularFile>(path);
    if (!file->isOpen()) return nullptr;
    // The file that was opened, wherever its links led, not the name as written. A card
    // root of a relative path may be empty: the card is then the current folder.
    std::error_code ec;
    const fs::path resolved = file->resolvedPath();
    // Both sides must be canonical, as liesInside compares names exactly; a root that cannot be
    // resolved therefore refuses the file.
    const fs::path card = fs::canonical(cardRoot.empty() ? fs::path(".") : cardRoot, ec);
    if (ec || resolved.empty() || !liesInside(resolved, card)) return nullptr;
    return file;
}

}  // namespace

std::optional<std::string> readSidecarBytes(const fs::path& path, const fs::path& cardRoot, std::size_t maxBytes) {
    const auto file = openSidecar(path, cardRoot);
    if (!file) return std::nullopt;
    return file->readLeading(maxBytes);
}

std::shared_ptr<const pugi::xml_document> readSidecarDocument(const fs::path& path, const fs::path& cardRoot) {
    // Taken without the UTF-8 test of readSidecarText, since pugixml detects the encoding itself.
    // load_buffer works on its own copy, so the document may outlive text.
    const auto text = readSidecarXML(path, cardRoot);
    if (!text) return nullptr;
    auto document = std::make_shared<pugi::xml_document>();
    if (!document->load_buffer(text->data(), text->size(), pugi::parse_default)) return nullptr;
    return document;
}

fs::path cardRootOfFile(const fs::path& file, std::initializer_list<std::string_view> layouts) {
    const fs::path folder = file.parent_path();
    std::vector<std::string> names;
    for (const auto& part : folder) {
        if (!part.empty() && part != "/") names.push_back(part.string());
    }
    for (const std::string_view layout : layouts) {
        std::vector<std::string_view> fixed;
        for (std::size_t at = 0; at <= layout.size();) {
            const std::size_t end = std::min(layout.find('/', at), layout.size());
            fixed.push_back(layout.substr(at, end - at));
            at = end + 1;
        }
        // A path with fewer folders than the layout cannot match, and first below would wrap.
        if (fixed.size() > names.size()) continue;
        const std::size_t first = names.size() - fixed.size();
        bool matches = true;
        for (std::size_t i = 0; i < fixed.size() && matches; ++i) {
            matches = fixed[i] == "*" || equalIgnoringCase(fixed[i], names[first + i]);
        }
        if (!matches) continue;
        fs::path root = folder;
        for (std::size_t i = 0; i < fixed.size(); ++i) root = root.parent_path();
        return root;
    }
    return folder.parent_path();
}

std::optional<std::string> readSidecarXML(const fs::path& path, const fs::path& cardRoot) {
    constexpr auto limit = static_cast<std::size_t>(outside::QuillonAVMediaFoundation::kAVMXmlMaximumFileSize);
    const auto file = openSidecar(path, cardRoot);
    // A file above the limit is refused rather than cut, as readSidecarBytes would do; one of
    // exactly limit bytes is read whole.
    if (!file || file->size() > limit) return std::nullopt;
    return file->readLeading(limit);
}

std::optional<std::string> readSidecarText(const fs::path& path, const fs::path& cardRoot) {
    auto text = readSidecarXML(path, cardRoot);
    if (!text || !validUTF8(*text)) return std::nullopt;
    return text;
}

std::optional<std::vector<std::uint8_t>> readPrefix(const fs::path& path, std::size_t maxBytes) {
    const HDFRegularFile file(path);
    if (!file.isOpen()) return std::nullopt;
    const std::string bytes = file.readLeading(maxBytes);
    return std::vector<std::uint8_t>(bytes.begin(), bytes.end());
}

std::optional<std::size_t> findBytes(const std::vector<std::uint8_t>& data, const std::vector<std::uint8_t>& pattern,
                                     std::size_t from) {
    // from is checked against the size first, so the subtraction after it cannot wrap. An empty
    // pattern counts as not found, where std::search would report a match at once.
    if (pattern.empty() || from > data.size() || data.size() - from < pattern.size()) return std::nullopt;
    const auto at = std::search(data.begin() + static_cast<std::ptrdiff_t>(from), data.end(), pattern.begin(),
                                pattern.end());
    if (at == data.end()) return std::nullopt;
    return static_cast<std::size_t>(at - data.begin());
}

}  // namespace mediorb::card
