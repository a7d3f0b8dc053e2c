// Reading MHL 1.x hash lists and ASC MHL 2.0 manifests.

#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cstring>
#include <span>
#include <vector>

#include <pugixml.hpp>

#include "Internal.hpp"
#include "TextDecoding.hpp"
#include "outside/Paperlyn/RPTListReaders.hpp"

namespace outside::Paperlyn {

namespace QS = QuillonSecurity;
using detail::paperlynError;

namespace {

constexpr const char* kASCNamespace = "urn:ASC:MHL:v2.0";

std::string lowerCase(std::string_view s) {
    std::string out(s);
    for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return out;
}

std::string_view localName(const char* name) {
    std::string_view n(name);
    const auto colon = n.find(':');
    return colon == std::string_view::npos ? n : n.substr(colon + 1);
}

std::string_view prefixOf(const char* name) {
    std::string_view n(name);
    const auto colon = n.find(':');
    return colon == std::string_view::npos ? std::string_view() : n.substr(0, colon);
}

// The encoding named by a leading XML declaration, lower-cased, or empty.
std::string declaredEncoding(std::string_view text) {
    if (text.rfind("<?xml", 0) != 0) return {};
    const auto end = text.find("?>");
    const std::string_view decl = text.substr(0, end == std::string_view::npos ? std::min<std::size_t>(text.size(), 512) : end);
    const auto at = decl.find("encoding");
    if (at == std::string_view::npos) return {};
    auto i = at + std::strlen("encoding");
    while (i < decl.size() && (decl[i] == ' ' || decl[i] == '\t' || decl[i] == '\r' || decl[i] == '\n')) ++i;
    if (i >= decl.size() || decl[i] != '=') return {};
    ++i;
    while (i < decl.size() && (decl[i] == ' ' || decl[i] == '\t' || decl[i] == '\r' || decl[i] == '\n')) ++i;
    if (i >= decl.size() || (decl[i] != '"' && decl[i] != '\'')) return "?";
    const char quote = decl[i++];
    const auto close = decl.find(quote, i);
    if (close == std::string_view::npos) return "?";
    return lowerCase(decl.substr(i, close - i));
}

// The value as the schema reads a digest or a number: its white space (space,
// tab, CR, LF) around it collapsed away. Names are strings and keep theirs.
std::string_view collapsed(std::string_view text) {
    const auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
    while (!text.empty() && blank(text.front())) text.remove_prefix(1);
    while (!text.empty() && blank(text.back())) text.remove_suffix(1);
    return text;
}

std::optional<std::uint64_t> parseSize(std::string_view text) {
    text = collapsed(text);
    if (text.empty() || text.size() > 20) return std::nullopt;
    std::uint64_t value = 0;
    const auto [ptr, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (ec != std::errc() || ptr != text.data() + text.size()) return std::nullopt;
    return value;
}

struct HashKind {
    const char* name;
    QS::ChecksumType algorithm;  // 0: this build cannot compute it
    bool littleEndian;
};

const HashKind* mhl1HashKind(std::string_view name) {
    static const HashKind kinds[] = {
        {"md5", QS::kChecksumTypeMD5, false},       {"sha1", QS::kChecksumTypeSHA1, false},
        {"xxhash64be", QS::kChecksumTypeXXHash64, false}, {"xxhash64", QS::kChecksumTypeXXHash64, true},
        {"xxhash", 0, false},
    };
    for (const auto& k : kinds)
        if (name == k.name) return &k;
    return nullptr;
}

const HashKind* ascHashKind(std::string_view name) {
    static const HashKind kinds[] = {
        {"md5", QS::kChecksumTypeMD5, false}, {"sha1", QS::kChecksumTypeSHA1, false},
        {"xxh64", QS::kChecksumTypeXXHash64, false}, {"c4", 0, false}, {"xxh3", 0, false},
        {"xxh128", 0, false}, {"xxh32", 0, false},
    };
    for (const auto& k : kinds)
        if (name == k.name) return &k;
    return nullptr;
}

void addChecksum(RPTListedFile& file, const HashKind& kind, std::string_view text) {
    text = collapsed(text);
    if (kind.algorithm == 0) {
        if (text.size() > kMaximumListedPathBytes) {
            if (!file.problem)
                file.problem = paperlynError(kPaperlynErrorMalformedEntry,
                                             std::string("The ") + kind.name + " checksum is longer than any digest");
            return;
        }
        file.checksums.push_back({kind.name, std::string(text), 0});
        return;
    }
    auto hex = detail::normalisedHex(text, detail::hexLengthOfAlgorithm(kind.algorithm));
    if (!hex) {
        if (!file.problem)
            file.problem = paperlynError(kPaperlynErrorMalformedEntry,
                                         std::string("The ") + kind.name + " checksum is not a valid hexadecimal digest",
                                         std::string(text.substr(0, 200)));
        return;
    }
    if (kind.littleEndian) *hex = detail::reversedHexBytes(*hex);
    file.checksums.push_back({kind.name, std::move(*hex), kind.algorithm});
}

void readPath(RPTListedFile& file, const pugi::xml_node& node, const char* what) {
    const std::string_view text = node.child_value();
    if (text.empty()) {
        file.problem = paperlynError(kPaperlynErrorMalformedEntry, std::string("An entry has an empty ") + what);
        return;
    }
    if (text.size() > kMaximumListedPathBytes) {
        file.problem = paperlynError(kPaperlynErrorMalformedEntry,
                                     std::string("An entry's ") + what + " is longer than " +
                                         std::to_string(kMaximumListedPathBytes) + " bytes, which no file's path can be",
                                     std::string(text.substr(0, 200)));
        return;
    }
    file.path = std::string(text);
}

void readSize(RPTListedFile& file, std::string_view text) {
    if (auto size = parseSize(text)) {
        file.size = size;
    } else if (!file.problem) {
        file.problem = paperlynError(kPaperlynErrorMalformedEntry, "An entry's size is not a number",
                                     std::string(text.substr(0, 64)));
    }
}

RPTListedFile readMHL1Entry(const pugi::xml_node& hash) {
    RPTListedFile file;
    bool sawFile = false;
    for (pugi::xml_node child = hash.first_child(); child; child = child.next_sibling()) {
        if (child.type() != pugi::node_element) continue;
        const std::string_view name = localName(child.name());
        if (name == "file") {
            sawFile = true;
            readPath(file, child, "file element");
        } else if (name == "size") {
            readSize(file, child.child_value());
        } else if (const HashKind* kind = mhl1HashKind(name)) {
            addChecksum(file, *kind, child.child_value());
        }
    }
    if (!sawFile && !file.problem)
        file.problem = paperlynError(kPaperlynErrorMalformedEntry, "An entry has no file element");
    return file;
}

RPTListedFile readASCEntry(const pugi::xml_node& hash) {
    RPTListedFile file;
    bool sawPath = false;
    for (pugi::xml_node child = hash.first_child(); child; child = child.next_sibling()) {
        if (child.type() != pugi::node_element) continue;
        const std::string_view name = localName(child.name());
        if (name == "path") {
            sawPath = true;
            readPath(file, child, "path element");
            if (pugi::xml_attribute size = child.attribute("size")) readSize(file, size.value());
        } else if (const HashKind* kind = ascHashKind(name)) {
            addChecksum(file, *kind, child.child_value());
        }
    }
    if (!sawPath && !file.problem)
        file.problem = paperlynError(kPaperlynErrorMalformedEntry, "An entry has no path element");
    return file;
}

// The patterns of a manifest's process information that leave files out of
// its folder's seal.
void readIgnorePatterns(const pugi::xml_node& processInfo, RPTListedDocument& document) {
    for (pugi::xml_node part = processInfo.first_child(); part; part = part.next_sibling()) {
        if (part.type() != pugi::node_element || localName(part.name()) != "ignore") continue;
        for (pugi::xml_node pattern = part.first_child(); pattern; pattern = pattern.next_sibling())
            if (pattern.type() == pugi::node_element && localName(pattern.name()) == "pattern" &&
                *pattern.text().get() != '\0')
                document.ignorePatterns.emplace_back(pattern.text().get());
    }
}

}  // namespace

bool looksLikeXML(std::string_view head) {
    using detail::ByteEncoding;
    const ByteEncoding enc = detail::detectByteEncoding(head);
    std::string text;
    if (enc == ByteEncoding::utf16LE || enc == ByteEncoding::utf16BE) {
        std::string_view even = head.substr(0, head.size() & ~std::size_t(1));
        auto decoded = detail::utf16ToUtf8(even, enc == ByteEncoding::utf16BE);
        if (!decoded.ok()) return false;
        text = std::move(decoded.value());
    } else if (enc == ByteEncoding::utf8WithBOM) {
        text = std::string(head.substr(3));
    } else if (enc == ByteEncoding::utf8) {
        text = std::string(head);
    } else {
        return false;
    }
    for (char c : text) {
        if (c == ' ' || c == '\t' || c == '\r' || c == '\n') continue;
        return c == '<';
    }
    return false;
}

foundation::Result<std::string> decodeXMLText(std::string_view bytes) { return decodeXMLText(std::string(bytes)); }

foundation::Result<std::string> decodeXMLText(std::string&& bytes) {
    using detail::ByteEncoding;
    const ByteEncoding enc = detail::detectByteEncoding(bytes);
    std::string text;
    bool fromUtf16 = false;
    switch (enc) {
        case ByteEncoding::utf32:
            return paperlynError(kPaperlynErrorEncoding, "The file is in UTF-32, which is not read here");
        case ByteEncoding::utf16LE:
        case ByteEncoding::utf16BE: {
            auto decoded = detail::utf16ToUtf8(bytes, enc == ByteEncoding::utf16BE);
            if (!decoded.ok()) return decoded.error();
            text = std::move(decoded.value());
            fromUtf16 = true;
            break;
        }
        // UTF-8 is taken over as it is, so the text costs no second copy.
        case ByteEncoding::utf8WithBOM:
            text = std::move(bytes);
            text.erase(0, 3);
            break;
        case ByteEncoding::utf8: text = std::move(bytes); break;
    }
    if (text.find('\0') != std::string::npos)
        return paperlynError(kPaperlynErrorEncoding, "The file holds a NUL character, which XML text cannot");
    if (!fromUtf16 && !detail::isValidXMLText(text))
        return paperlynError(kPaperlynErrorEncoding, "The file is not valid UTF-8 XML text");
    const std::string declared = declaredEncoding(text);
    if (!declared.empty()) {
        const bool ok = fromUtf16 ? (declared == "utf-16" || declared == "utf-16le" || declared == "utf-16be" ||
                                     declared == "utf16")
                                  : (declared == "utf-8" || declared == "utf8" ||
                                     ((declared == "us-ascii" || declared == "ascii") &&
                                      std::all_of(text.begin(), text.end(),
                                                  [](char c) { return static_cast<unsigned char>(c) < 0x80; })));
        if (!ok)
            return paperlynError(kPaperlynErrorEncoding,
                                 "The file declares the encoding \"" + declared + "\" but is written in " +
                                     (fromUtf16 ? "UTF-16" : "UTF-8"));
    }
    return text;
}

namespace {

// Whether the numeric character reference at text[i] ("&#...;") names a
// character XML 1.0 can hold and is well formed; end is set past its ';'.
bool isAllowedReference(std::string_view text, std::size_t i, std::size_t& end) {
    std::size_t j = i + 2;
    const bool hex = j < text.size() && text[j] == 'x';
    if (hex) ++j;
    std::uint64_t cp = 0;
    std::size_t digits = 0;
    for (; j < text.size() && digits <= 8; ++j, ++digits) {
        const char c = text[j];
        int value = -1;
        if (c >= '0' && c <= '9') value = c - '0';
        else if (hex && c >= 'a' && c <= 'f') value = c - 'a' + 10;
        else if (hex && c >= 'A' && c <= 'F') value = c - 'A' + 10;
        if (value < 0) break;
        cp = cp * (hex ? 16 : 10) + static_cast<std::uint64_t>(value);
    }
    const bool allowed = cp == 0x9 || cp == 0xA || cp == 0xD || (cp >= 0x20 && cp <= 0xD7FF) ||
                         (cp >= 0xE000 && cp <= 0xFFFD) || (cp >= 0x10000 && cp <= 0x10FFFF);
    end = j + 1;
    return digits > 0 && digits <= 8 && j < text.size() && text[j] == ';' && allowed;
}

foundation::Error referenceError(std::size_t offset) {
    return paperlynError(kPaperlynErrorMalformedXML, "The MHL file is not well-formed XML",
                         "a character reference names no allowed character at offset " + std::to_string(offset));
}

// Refuses a numeric character reference to a character XML 1.0 cannot hold
// (such as "&#0;", which would cut a name short) or one that is not well formed.
// Comments, CDATA sections and processing instructions hold no references.
foundation::Status checkCharacterReferences(std::string_view text) {
    std::size_t i = 0;
    const auto skipPast = [&](std::string_view end) {
        const std::size_t found = text.find(end, i);
        i = found == std::string_view::npos ? text.size() : found + end.size();
    };
    while (i < text.size()) {
        if (text.compare(i, 4, "<!--") == 0) { i += 4; skipPast("-->"); continue; }
        if (text.compare(i, 9, "<![CDATA[") == 0) { i += 9; skipPast("]]>"); continue; }
        if (text.compare(i, 2, "<?") == 0) { i += 2; skipPast("?>"); continue; }
        if (text.compare(i, 2, "&#") != 0) { ++i; continue; }
        std::size_t end = 0;
        if (!isAllowedReference(text, i, end)) return referenceError(i);
        i = end;
    }
    return {};
}

// The references of the whole text but those inside the given ranges (its
// comments, CDATA sections and processing instructions, in text order).
foundation::Status checkReferencesOutside(std::string_view text,
                                          const std::vector<std::pair<std::size_t, std::size_t>>& skipped) {
    const char* base = text.data();
    std::size_t range = 0;
    for (std::size_t i = 0; i < text.size();) {
        const void* amp = std::memchr(base + i, '&', text.size() - i);
        if (amp == nullptr) break;
        i = static_cast<std::size_t>(static_cast<const char*>(amp) - base);
        while (range < skipped.size() && skipped[range].second <= i) ++range;
        if (range < skipped.size() && skipped[range].first <= i) {
            i = skipped[range].second;
            continue;
        }
        if (i + 1 < text.size() && text[i + 1] == '#') {
            std::size_t end = 0;
            if (!isAllowedReference(text, i, end)) return referenceError(i);
            i = end;
        } else {
            ++i;
        }
    }
    return {};
}

// Lines of the text, the last one counted also without a line feed.
std::size_t lineCount(std::string_view text) {
    std::size_t lines = 1;
    for (const char* at = text.data(); (at = static_cast<const char*>(std::memchr(
                                            at, '\n', static_cast<std::size_t>(text.data() + text.size() - at))));
         ++at)
        ++lines;
    if (!text.empty() && text.back() == '\n') --lines;
    return lines;
}

// True when the text ends as a whole list does: with the end of its root
// element. A list that fails to parse and does not is cut short.
bool closesItsRoot(std::string_view text) {
    if (text.size() >= 2 && text.substr(text.size() - 2) == "/>") return true;
    return text.size() >= 9 && text.substr(text.size() - 9) == "hashlist>" && text.rfind("</") != std::string_view::npos;
}

// --- reading a list in pieces ---------------------------------------------
//
// A list of a million entries is read without a tree of the whole document:
// one pass over the text finds its layout (the root's start and end, and
// places between the entries every kPieceBytes or so), then each piece is
// parsed on its own, its entries taken, and its text given back. The entries
// of an MHL 1.x list are the root's children; those of an ASC MHL manifest are
// the children of its "hashes" sections, whose pieces are cut between the
// section's children, while the rest of the root's children (the creator and
// process information) make pieces of their own. Where the pass meets
// anything it is not sure of (a document type, markup it cannot place, a
// section whose end does not match its start) the list is read whole as
// before, so every list reads alike either way.

constexpr std::size_t kPieceBytes = 1u << 20;
// Below this the text is not worth giving back in pieces.
constexpr std::size_t kReleaseMinimum = 16u << 20;

struct ListPiece {
    std::size_t start = 0;
    std::size_t end = 0;
    // A run of a manifest's "hashes" section's children, else of the root's.
    bool inHashes = false;
    // One child longer than kMaximumEntryBytes, never parsed: an entry ("hash")
    // is a malformed one, anything else is passed over.
    bool oversized = false;
    bool oversizedIsHash = false;
    bool oversizedIsProcessInfo = false;
};

struct ListLayout {
    std::vector<ListPiece> pieces;  // in text order
    // Comments, CDATA sections and processing instructions, which hold no
    // character references.
    std::vector<std::pair<std::size_t, std::size_t>> unreferenced;
    std::size_t hashes = 0;
    std::string version;
    bool asc = false;  // an ASC MHL manifest, else an MHL 1.x list
};

bool isBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// The '>' that ends the tag whose name begins at from, outside quoted
// attribute values; npos when there is none.
std::size_t tagEnd(std::string_view text, std::size_t from) {
    char quote = 0;
    for (std::size_t i = from; i < text.size(); ++i) {
        const char c = text[i];
        if (quote != 0) {
            if (c == quote) quote = 0;
        } else if (c == '"' || c == '\'') {
            quote = c;
        } else if (c == '>') {
            return i;
        }
    }
    return std::string_view::npos;
}

std::string_view tagName(std::string_view text, std::size_t from, std::size_t end) {
    std::size_t i = from;
    while (i < end && !isBlank(text[i]) && text[i] != '/' && text[i] != '>') ++i;
    return text.substr(from, i - from);
}

// Past the comment, CDATA section or processing instruction at i, or npos when
// there is none there (or it never ends: unsure). Each one found is noted.
std::size_t pastSpecialMarkup(std::string_view text, std::size_t i, bool& unsure,
                              std::vector<std::pair<std::size_t, std::size_t>>& noted) {
    unsure = false;
    if (i + 1 >= text.size() || (text[i + 1] != '!' && text[i + 1] != '?')) return std::string_view::npos;
    const auto skip = [&](std::size_t open, std::string_view close) {
        const std::size_t found = text.find(close, i + open);
        if (found == std::string_view::npos) {
            unsure = true;
            return std::string_view::npos;
        }
        noted.emplace_back(i, found + close.size());
        return found + close.size();
    };
    if (text.compare(i, 4, "<!--") == 0) return skip(4, "-->");
    if (text.compare(i, 9, "<![CDATA[") == 0) return skip(9, "]]>");
    if (text[i + 1] == '?') return skip(2, "?>");
    return std::string_view::npos;
}

// Past white space, comments and processing instructions from i; npos when
// one of them never ends.
std::size_t pastMisc(std::string_view text, std::size_t i, std::vector<std::pair<std::size_t, std::size_t>>& noted) {
    for (;;) {
        while (i < text.size() && isBlank(text[i])) ++i;
        if (i >= text.size() || text[i] != '<') return i;
        if (text.compare(i, 4, "<!--") != 0 && text.compare(i, 2, "<?") != 0) return i;
        bool unsure = false;
        i = pastSpecialMarkup(text, i, unsure, noted);
        if (unsure) return std::string_view::npos;
    }
}

std::string_view localNameOf(std::string_view name) {
    const auto colon = name.find(':');
    return colon == std::string_view::npos ? name : name.substr(colon + 1);
}

// Whether the start tag text[from, end] (its '<' to its '>') reads as a tag
// alone: its name, and attributes well formed. The root's, with its namespace
// and version, go to root.
bool probeTag(std::string_view text, std::size_t from, std::size_t end, pugi::xml_document& probe) {
    std::string tag(text.substr(from, end - from));
    tag += "/>";
    return static_cast<bool>(probe.load_buffer(tag.data(), tag.size(), pugi::parse_default, pugi::encoding_utf8));
}

// The layout of an MHL 1.x list or an ASC MHL 2.0 manifest, nothing when the
// list is to be read whole, or the error of a character reference XML cannot
// hold.
foundation::Result<std::optional<ListLayout>> layOutList(std::string_view text) {
    using Layout = std::optional<ListLayout>;
    ListLayout layout;
    const std::size_t rootStart = pastMisc(text, 0, layout.unreferenced);
    if (rootStart == std::string_view::npos || rootStart + 1 >= text.size() || text[rootStart] != '<' ||
        text[rootStart + 1] == '!' || text[rootStart + 1] == '/')
        return Layout{};
    const std::size_t rootEnd = tagEnd(text, rootStart + 1);
    if (rootEnd == std::string_view::npos || text[rootEnd - 1] == '/') return Layout{};
    const std::string_view rootName = tagName(text, rootStart + 1, rootEnd);

    // The root's name and attributes, as the parser reads them.
    {
        pugi::xml_document probe;
        if (!probeTag(text, rootStart, rootEnd, probe)) return Layout{};
        const pugi::xml_node root = probe.document_element();
        if (localName(root.name()) != "hashlist") return Layout{};
        const std::string_view prefix = prefixOf(root.name());
        const std::string nsAttribute = prefix.empty() ? std::string("xmlns") : "xmlns:" + std::string(prefix);
        layout.asc = std::string_view(root.attribute(nsAttribute.c_str()).value()) == kASCNamespace;
        layout.version = root.attribute("version").value();
        if (layout.version.rfind(layout.asc ? "2." : "1.", 0) != 0) return Layout{};
    }

    const char* base = text.data();
    std::size_t depth = 1;
    // The depth of the entries: the root's children, or a section's.
    std::size_t entryDepth = 1;
    std::string_view sectionName;  // the open "hashes" section's, as written
    std::size_t pos = rootEnd + 1;
    std::size_t pieceStart = pos;
    // The start of the open child at the entries' depth, and its name.
    std::size_t childStart = pos;
    std::string_view childName;
    auto endPiece = [&](std::size_t at) {
        if (at > pieceStart) layout.pieces.push_back(ListPiece{pieceStart, at, entryDepth == 2});
        pieceStart = at;
    };
    auto maybeEndPiece = [&] {
        if (depth == entryDepth && pos - pieceStart >= kPieceBytes) endPiece(pos);
    };
    for (;;) {
        const void* found = pos < text.size() ? std::memchr(base + pos, '<', text.size() - pos) : nullptr;
        if (found == nullptr) return Layout{};
        const std::size_t at = static_cast<std::size_t>(static_cast<const char*>(found) - base);
        if (at + 1 >= text.size()) return Layout{};
        bool unsure = false;
        if (const std::size_t past = pastSpecialMarkup(text, at, unsure, layout.unreferenced);
            past != std::string_view::npos) {
            pos = past;
            continue;
        }
        if (unsure || text[at + 1] == '!') return Layout{};
        if (text[at + 1] == '/') {
            const std::size_t end = text.find('>', at + 2);
            if (end == std::string_view::npos) return Layout{};
            pos = end + 1;
            std::string_view name = text.substr(at + 2, end - at - 2);
            while (!name.empty() && isBlank(name.back())) name.remove_suffix(1);
            if (--depth == 0) {
                if (name != rootName) return Layout{};
                endPiece(at);
                break;
            }
            if (entryDepth == 2 && depth == 1) {
                // The end of a "hashes" section: its pieces end here, and the
                // root's children go on after it.
                if (name != sectionName) return Layout{};
                endPiece(at);
                entryDepth = 1;
                pieceStart = pos;
                continue;
            }
            if (depth == entryDepth && pos - childStart > kMaximumEntryBytes) {
                // One entry's length is bounded: its text is never parsed nor copied.
                endPiece(childStart);
                ListPiece piece{childStart, pos, entryDepth == 2};
                piece.oversized = true;
                piece.oversizedIsHash = localNameOf(childName) == "hash";
                piece.oversizedIsProcessInfo = localNameOf(childName) == "processinfo";
                layout.pieces.push_back(piece);
                pieceStart = pos;
                continue;
            }
            maybeEndPiece();
            continue;
        }
        const std::size_t end = tagEnd(text, at + 1);
        if (end == std::string_view::npos) return Layout{};
        const bool selfClosing = text[end - 1] == '/';
        const std::string_view name = tagName(text, at + 1, end);
        if (depth == entryDepth && localNameOf(name) == "hash" && (!layout.asc || entryDepth == 2)) ++layout.hashes;
        if (depth == entryDepth) {
            childStart = at;
            childName = name;
        }
        pos = end + 1;
        if (selfClosing) {
            maybeEndPiece();
            continue;
        }
        if (layout.asc && depth == 1 && localNameOf(name) == "hashes") {
            // A manifest's section of entries: its own tag is read here, and
            // its children make pieces of their own.
            pugi::xml_document probe;
            if (!probeTag(text, at, end, probe)) return Layout{};
            endPiece(at);
            sectionName = name;
            entryDepth = 2;
            pieceStart = pos;
        }
        ++depth;
    }
    // After the root only white space, comments and processing instructions.
    if (pastMisc(text, pos, layout.unreferenced) != text.size()) return Layout{};
    // The references of the text, in one pass: a list the pieces read holds
    // none that XML cannot, as a list read whole.
    if (auto refs = checkReferencesOutside(text, layout.unreferenced); !refs.ok()) return refs.error();
    return Layout{std::move(layout)};
}

// Reads the entries of a list laid out by layOutList, piece by piece.
foundation::Result<RPTListedDocument> readListInPieces(std::string& text, const ListLayout& layout, bool closed,
                                                       std::size_t lines) {
    RPTListedDocument document;
    document.format = layout.asc ? RPTListFormat::ascMHL2 : RPTListFormat::mhl1;
    document.version = layout.version;
    document.files.reserve(layout.hashes);
    const bool release = text.size() >= kReleaseMinimum;
    std::size_t released = 0;
    pugi::xml_document piece;
    for (const ListPiece& range : layout.pieces) {
        if (range.oversized) {
            if (range.oversizedIsHash && (!layout.asc || range.inHashes)) {
                RPTListedFile file;
                file.problem = paperlynError(kPaperlynErrorMalformedEntry,
                                             "An entry is longer than " + std::to_string(kMaximumEntryBytes) +
                                                 " bytes, more than any entry of a real file needs",
                                             "at offset " + std::to_string(range.start));
                document.files.push_back(std::move(file));
            } else if (layout.asc && range.oversizedIsProcessInfo) {
                // Its ignore patterns decide what the seal leaves out: never guessed.
                return paperlynError(kPaperlynErrorMalformedEntry,
                                     "The manifest's process information is longer than " +
                                         std::to_string(kMaximumEntryBytes) + " bytes");
            }
            if (release) detail::releaseReadText(text, range.end, released);
            continue;
        }
        // The same options as the whole document's reading, for a run of the
        // root's (or a section's) children.
        const pugi::xml_parse_result parsed = piece.load_buffer_inplace(
            text.data() + range.start, range.end - range.start,
            pugi::parse_default | pugi::parse_ws_pcdata_single | pugi::parse_embed_pcdata | pugi::parse_fragment,
            pugi::encoding_utf8);
        if (!parsed) {
            if (!closed)
                return paperlynError(kPaperlynErrorTruncated, "The MHL file is truncated at line " + std::to_string(lines),
                                     std::string(parsed.description()) + " at its end");
            return paperlynError(kPaperlynErrorMalformedXML, "The MHL file is not well-formed XML",
                                 std::string(parsed.description()) + " at offset " +
                                     std::to_string(range.start + static_cast<std::size_t>(parsed.offset)));
        }
        for (pugi::xml_node node = piece.first_child(); node; node = node.next_sibling()) {
            if (node.type() != pugi::node_element) continue;
            const std::string_view name = localName(node.name());
            if (!layout.asc) {
                if (name == "hash") document.files.push_back(readMHL1Entry(node));
            } else if (range.inHashes) {
                // Folder hashes ("directoryhash") describe no file of their own.
                if (name == "hash") document.files.push_back(readASCEntry(node));
            } else if (name == "processinfo") {
                readIgnorePatterns(node, document);
            }
        }
        piece.reset();
        if (release) detail::releaseReadText(text, range.end, released);
    }
    return document;
}

constexpr const char* kASCChainNamespace = "urn:ASC:MHL:DIRECTORY:v2.0";
constexpr const char* kBase58Digits = "123456789ABCDEFGHJKLMNPQRSTUVWXYZabcdefghijkmnopqrstuvwxyz";

}  // namespace

std::string c4Identifier(std::string_view bytes) {
    std::string hex;
    (void)QS::ChecksumGenerator(std::vector<QS::ChecksumType>{QS::kChecksumTypeSHA512})
        .generateChecksumForData(std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()), {},
                                 [&](const std::string& value, QS::ChecksumType) { hex = value; });
    auto digest = QS::ChecksumGenerator::dataFromHexString(hex).value_or(std::vector<std::uint8_t>{});
    // The digest as a big number, divided by 58 again and again: the
    // remainders are the digits, least significant first.
    std::string digits;
    for (;;) {
        bool zero = true;
        unsigned remainder = 0;
        for (auto& byte : digest) {
            const unsigned value = remainder * 256u + byte;
            byte = static_cast<std::uint8_t>(value / 58u);
            remainder = value % 58u;
            if (byte != 0) zero = false;
        }
        digits.push_back(kBase58Digits[remainder]);
        if (zero) break;
    }
    while (digits.size() < 88) digits.push_back('1');
    return "c4" + std::string(digits.rbegin(), digits.rend());
}

foundation::Result<std::vector<RPTChainGeneration>> readASCMHLChain(std::string_view bytes) {
    if (bytes.size() > kMaximumListBytes)
        return paperlynError(kPaperlynErrorTooLarge, "The chain file is too large to read");
    auto text = decodeXMLText(bytes);
    if (!text.ok()) return text.error();
    if (auto references = checkCharacterReferences(*text); !references.ok()) return references.error();
    pugi::xml_document doc;
    const pugi::xml_parse_result parsed =
        doc.load_buffer_inplace(text->data(), text->size(), pugi::parse_default | pugi::parse_embed_pcdata,
                                pugi::encoding_utf8);
    if (!parsed)
        return paperlynError(kPaperlynErrorMalformedXML, "The chain file is not well-formed XML",
                             std::string(parsed.description()) + " at offset " + std::to_string(parsed.offset));
    const pugi::xml_node root = doc.document_element();
    const std::string_view prefix = prefixOf(root.name());
    const std::string nsAttribute = prefix.empty() ? std::string("xmlns") : "xmlns:" + std::string(prefix);
    if (localName(root.name()) != "ascmhldirectory" ||
        std::string_view(root.attribute(nsAttribute.c_str()).value()) != kASCChainNamespace)
        return paperlynError(kPaperlynErrorNotAList, "The file is not an ASC MHL chain file");
    std::vector<RPTChainGeneration> generations;
    for (pugi::xml_node entry = root.first_child(); entry; entry = entry.next_sibling()) {
        if (entry.type() != pugi::node_element || localName(entry.name()) != "hashlist") continue;
        RPTChainGeneration generation;
        const std::string_view number = entry.attribute("sequencenr").value();
        const auto [end, ec] = std::from_chars(number.data(), number.data() + number.size(), generation.sequence);
        if (number.empty() || ec != std::errc() || end != number.data() + number.size() || generation.sequence == 0)
            return paperlynError(kPaperlynErrorMalformedEntry, "A generation of the chain file has no sequence number");
        for (pugi::xml_node child = entry.first_child(); child; child = child.next_sibling()) {
            if (child.type() != pugi::node_element) continue;
            if (localName(child.name()) == "path") generation.path = child.text().get();
            else if (localName(child.name()) == "c4") generation.c4 = std::string(child.text().get());
        }
        if (generation.path.empty())
            return paperlynError(kPaperlynErrorMalformedEntry,
                                 "Generation " + std::to_string(generation.sequence) + " of the chain file has no path");
        generations.push_back(std::move(generation));
    }
    if (generations.empty()) return paperlynError(kPaperlynErrorNoEntries, "The chain file names no generation");
    return generations;
}

foundation::Result<RPTListedDocument> readMHLDocument(std::string_view bytes) {
    if (bytes.size() > kMaximumListBytes)
        return paperlynError(kPaperlynErrorTooLarge, "The MHL file is too large to read");
    return readMHLDocument(std::string(bytes));
}

foundation::Result<RPTListedDocument> readMHLDocument(std::string&& bytes) {
    if (bytes.size() > kMaximumListBytes)
        return paperlynError(kPaperlynErrorTooLarge, "The MHL file is too large to read");
    auto text = decodeXMLText(std::move(bytes));
    if (!text.ok()) return text.error();

    // Counted before the in-place parse changes the text: a list cut short
    // is then said to end at its last line.
    const std::size_t lines = lineCount(*text);
    const bool closed = closesItsRoot(std::string_view(*text).substr(0, text->find_last_not_of(" \t\r\n") + 1));
    auto layout = layOutList(*text);
    if (!layout.ok()) return layout.error();
    if (layout.value()) return readListInPieces(*text, *layout.value(), closed, lines);

    if (auto references = checkCharacterReferences(*text); !references.ok()) return references.error();
    pugi::xml_document doc;
    // No DOCTYPE processing: entities are only the predefined and numeric ones.
    // A name of blanks alone is the only text of its element and is kept. The
    // text is parsed where it lies, with each element's text kept in the
    // element, and every entry's nodes are freed once the entry is read: the
    // list costs little more than its own bytes and its entries.
    const pugi::xml_parse_result parsed =
        doc.load_buffer_inplace(text->data(), text->size(),
                                pugi::parse_default | pugi::parse_ws_pcdata_single | pugi::parse_embed_pcdata,
                                pugi::encoding_utf8);
    if (!parsed) {
        if (parsed.status != pugi::status_no_document_element && !closed)
            return paperlynError(kPaperlynErrorTruncated, "The MHL file is truncated at line " + std::to_string(lines),
                                 std::string(parsed.description()) + " at its end");
        return paperlynError(kPaperlynErrorMalformedXML, "The MHL file is not well-formed XML",
                             std::string(parsed.description()) + " at offset " + std::to_string(parsed.offset));
    }

    pugi::xml_node root = doc.document_element();
    if (!root || localName(root.name()) != "hashlist")
        return paperlynError(kPaperlynErrorNotAnMHL, "The XML file is not an MHL: its root is not a hashlist");

    const std::string_view prefix = prefixOf(root.name());
    const std::string nsAttribute = prefix.empty() ? std::string("xmlns") : "xmlns:" + std::string(prefix);
    const std::string ns = root.attribute(nsAttribute.c_str()).value();
    const std::string version = root.attribute("version").value();

    RPTListedDocument document;
    document.version = version;
    // Room for every entry at once: a growing list would hold two copies of
    // itself while it moves.
    {
        std::size_t hashes = 0;
        for (std::size_t at = text->find("<hash"); at != std::string::npos; at = text->find("<hash", at + 5)) ++hashes;
        document.files.reserve(hashes);
    }
    if (ns == kASCNamespace) {
        if (version.rfind("2.", 0) != 0)
            return paperlynError(kPaperlynErrorUnsupportedVersion, "The ASC MHL manifest has the unsupported version \"" + version + "\"");
        document.format = RPTListFormat::ascMHL2;
        for (pugi::xml_node section = root.first_child(); section; section = section.next_sibling()) {
            if (section.type() == pugi::node_element && localName(section.name()) == "processinfo") {
                readIgnorePatterns(section, document);
                continue;
            }
            if (section.type() != pugi::node_element || localName(section.name()) != "hashes") continue;
            for (pugi::xml_node hash = section.first_child(); hash;) {
                const pugi::xml_node next = hash.next_sibling();
                // Folder hashes ("directoryhash") describe no file of their own.
                if (hash.type() == pugi::node_element && localName(hash.name()) == "hash")
                    document.files.push_back(readASCEntry(hash));
                section.remove_child(hash);
                hash = next;
            }
        }
        return document;
    }
    if (version.rfind("1.", 0) != 0)
        return paperlynError(kPaperlynErrorUnsupportedVersion,
                             version.empty() ? std::string("The MHL file names no version")
                                             : "The MHL file has the unsupported version \"" + version + "\"");
    document.format = RPTListFormat::mhl1;
    for (pugi::xml_node hash = root.first_child(); hash;) {
        const pugi::xml_node next = hash.next_sibling();
        if (hash.type() == pugi::node_element && localName(hash.name()) == "hash")
            document.files.push_back(readMHL1Entry(hash));
        root.remove_child(hash);
        hash = next;
    }
    return document;
}

}  // namespace outside::Paperlyn
