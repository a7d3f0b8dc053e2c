/*
 * Maps file names and extensions to uniform type identifiers, descriptions and parent types. One
 * static table is the source, and two lookup maps, built on first use, point into its rows.
 * Conformance questions are answered by walking the parent names from row to row. Descriptions for
 * extensions the table lacks come from the system's shared MIME database, through a cache guarded
 * by a mutex. The table and maps do not change once built, so only that cache needs locking.
 */
#include "outside/metadata/TypeIdentifiers.hpp"

#include <algorithm>
#include <fstream>
#include <map>
#include <mutex>
#include <sstream>
#include <string>
#include <unordered_map>

namespace outside::metadata {

namespace {

// The pointers refer to string literals, which live as long as the program; that is why views and
// pointers to them can be handed out freely. Extensions must be lowercase and without a dot,
// because findExtension lowercases its key before the lookup.
struct TypeEntry {
    const char* identifier;
    std::vector<const char*> parents;
    const char* description;
    std::vector<const char*> extensions;
};

const std::vector<TypeEntry>& typeTable() {
    // Initialized once, on first call, and const from then on, so the addresses of its rows stay
    // valid for the lookup maps. A parent needs a row of its own for the walk to climb beyond it.
    // The order of parents within a row sets their order in conformanceTree.
    static const std::vector<TypeEntry> table = {
        {"public.item", {}, "Item", {}},
        {"public.content", {}, "Content", {}},
        {"public.data", {"public.item"}, "Document", {}},
        {"public.directory", {"public.item"}, "Folder", {}},
        {"public.folder", {"public.directory"}, "Folder", {}},
        {"public.symlink", {"public.item"}, "Symbolic Link", {}},
        {"public.executable", {"public.item"}, "Executable", {}},
        {"public.unix-executable", {"public.data", "public.executable"}, "Unix Executable File", {}},
        {"com.apple.package", {"public.directory"}, "Package", {}},
        {"com.apple.application", {"public.executable"}, "Application", {}},
        {"com.apple.application-bundle", {"com.apple.application", "com.apple.package"}, "Application", {"app"}},
        {"public.audiovisual-content", {"public.data", "public.content"}, "Audiovisual Content", {}},
        {"public.movie", {"public.audiovisual-content"}, "Movie", {}},
        {"public.audio", {"public.audiovisual-content"}, "Audio", {}},
        {"com.apple.quicktime-movie", {"public.movie"}, "QuickTime Movie", {"mov", "qt"}},
        {"public.mpeg-4", {"public.movie"}, "MPEG-4 Movie", {"mp4"}},
        {"com.apple.m4v-video", {"public.movie"}, "MPEG-4 Video", {"m4v"}},
        {"org.smpte.mxf", {"public.movie"}, "MXF Movie", {"mxf"}},
        {"com.red.r3d", {"public.movie"}, "REDCODE RAW Movie", {"r3d"}},
        {"com.blackmagic-design.braw", {"public.movie"}, "Blackmagic RAW Movie", {"braw"}},
        {"public.avi", {"public.movie"}, "AVI Movie", {"avi"}},
        {"public.mpeg-2-transport-stream", {"public.movie"}, "MPEG-2 Transport Stream", {"mts", "m2ts"}},
        {"public.mp3", {"public.audio"}, "MP3 Audio", {"mp3"}},
        {"com.microsoft.waveform-audio", {"public.audio"}, "Waveform Audio", {"wav"}},
        {"public.aiff-audio", {"public.audio"}, "AIFF Audio", {"aif", "aiff"}},
        {"org.xiph.flac", {"public.audio"}, "FLAC Audio", {"flac"}},
        {"public.mpeg-4-audio", {"public.audio"}, "MPEG-4 Audio", {"m4a", "m4r"}},
        {"com.apple.coreaudio-format", {"public.audio"}, "Core Audio Format", {"caf"}},
        {"com.microsoft.windows-media-wma", {"public.audio"}, "Windows Media Audio", {"wma"}},
        {"public.ulaw-audio", {"public.audio"}, "Audio", {"au"}},
        {"public.image", {"public.data", "public.content"}, "Image", {}},
        {"public.camera-raw-image", {"public.image"}, "Camera Raw Image", {"raw"}},
        {"public.jpeg", {"public.image"}, "JPEG Image", {"jpg", "jpeg"}},
        {"public.png", {"public.image"}, "PNG Image", {"png"}},
        {"public.tiff", {"public.image"}, "TIFF Image", {"tif", "tiff"}},
        {"com.compuserve.gif", {"public.image"}, "GIF Image", {"gif"}},
        {"com.microsoft.bmp", {"public.image"}, "BMP Image", {"bmp"}},
        {"com.adobe.raw-image", {"public.camera-raw-image"}, "DNG Image", {"dng"}},
        {"com.arri.ari", {"public.camera-raw-image"}, "ARRIRAW Image", {"ari", "arx"}},
        {"com.red.rmf", {"public.camera-raw-image"}, "RED RAW Image", {"rmf"}},
        {"org.smpte.dpx", {"public.image"}, "DPX Image", {"dpx"}},
        {"public.text", {"public.data", "public.content"}, "Text", {}},
        {"public.plain-text", {"public.text"}, "Plain Text Document", {"txt"}},
        {"public.rtf", {"public.text"}, "Rich Text Document", {"rtf"}},
        {"public.xml", {"public.text"}, "XML Document", {"xml"}},
        {"public.comma-separated-values-text", {"public.text"}, "CSV Document", {"csv"}},
        {"public.json", {"public.text"}, "JSON Document", {"json"}},
        {"com.netscape.javascript-source", {"public.text", "public.executable"}, "JavaScript Source", {"js"}},
        {"public.composite-content", {"public.content"}, "Composite Content", {}},
        {"com.adobe.pdf", {"public.data", "public.composite-content"}, "PDF Document", {"pdf"}},
        {"public.presentation", {"public.composite-content"}, "Presentation", {}},
        {"com.microsoft.word.doc", {"public.data", "public.composite-content"}, "Word Document", {"doc"}},
        {"org.openxmlformats.wordprocessingml.document", {"public.data", "public.composite-content"},
         "Word Document", {"docx"}},
        {"com.microsoft.excel.xls", {"public.data", "public.composite-content"}, "Excel Spreadsheet", {"xls"}},
        {"org.openxmlformats.spreadsheetml.sheet", {"public.data", "public.composite-content"},
         "Excel Spreadsheet", {"xlsx"}},
        {"org.oasis-open.opendocument.text", {"public.data", "public.composite-content"},
         "OpenDocument Text", {"odt"}},
        {"org.oasis-open.opendocument.spreadsheet", {"public.data", "public.composite-content"},
         "OpenDocument Spreadsheet", {"ods"}},
        {"com.microsoft.powerpoint.ppt", {"public.data", "public.presentation"}, "PowerPoint Presentation",
         {"ppt", "pot"}},
        {"org.openxmlformats.presentationml.presentation", {"public.data", "public.presentation"},
         "PowerPoint Presentation", {"pptx"}},
        {"com.apple.keynote.key", {"public.data", "public.presentation"}, "Keynote Presentation", {"key"}},
        {"public.archive", {"public.data"}, "Archive", {}},
        {"public.zip-archive", {"public.archive"}, "ZIP Archive", {"zip"}},
        {"com.sun.java-archive", {"public.zip-archive"}, "Java Archive", {"jar"}},
        {"com.apple.disk-image", {"public.archive"}, "Disk Image", {"dmg"}},
        {"com.apple.installer-package-archive", {"public.archive"}, "Installer Package", {"pkg"}},
        {"com.microsoft.windows-executable", {"public.data", "public.executable"}, "Windows Executable", {"exe"}},
        {"com.quillonworks.mhl", {"public.xml"}, "Media Hash List", {"mhl"}},
    };
    return table;
}

std::string lower(std::string_view s) {
    std::string out(s);
    // Changes ASCII letters only, independent of the locale, and leaves the bytes of UTF-8
    // characters intact.
    for (auto& c : out)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return out;
}

// Matches the identifier exactly, including case, and returns null when there is no row.
const TypeEntry* findIdentifier(std::string_view identifier) {
    static const std::unordered_map<std::string, const TypeEntry*> byIdentifier = [] {
        std::unordered_map<std::string, const TypeEntry*> m;
        // emplace keeps an existing entry, so if an identifier were listed twice the earlier row
        // would win.
        for (const auto& e : typeTable()) m.emplace(e.identifier, &e);
        return m;
    }();
    auto it = byIdentifier.find(std::string(identifier));
    return it == byIdentifier.end() ? nullptr : it->second;
}

// Ignores ASCII case: "JPG" is looked up as "jpg" and finds public.jpeg. Expects the extension
// without its dot.
const TypeEntry* findExtension(std::string_view extension) {
    static const std::unordered_map<std::string, const TypeEntry*> byExtension = [] {
        std::unordered_map<std::string, const TypeEntry*> m;
        // An extension belongs to one row; if two rows claimed the same one, the first in table
        // order would win.
        for (const auto& e : typeTable())
            for (const char* x : e.extensions) m.emplace(x, &e);
        return m;
    }();
    // Null here means either unusable or unknown, so a caller that goes on to another source has
    // to repeat this test.
    if (extension.empty() || extension.size() > 32) return nullptr;
    auto it = byExtension.find(lower(extension));
    return it == byExtension.end() ? nullptr : it->second;
}

// shared-mime-info: "*.ext" globs to a MIME type, and the type's untranslated comment.
std::optional<std::string> mimeComment(const std::string& extension) {
    static std::mutex mutex;
    static std::map<std::string, std::optional<std::string>> cache;
    // Held through the file reads as well, so concurrent callers wait and an extension is searched
    // for once rather than in parallel.
    std::lock_guard lock(mutex);
    // A hit may hold nullopt, which records an earlier search without a result. Entries stay until
    // the process ends, so later changes to the MIME database are not noticed for extensions
    // already asked about.
    if (auto it = cache.find(extension); it != cache.end()) return it->second;

    std::optional<std::string> result;
    std::string mimeType;
    // If the file cannot be opened, the loop ends at once and the result stays empty.
    std::ifstream globs("/usr/share/mime/globs2");
    // The extension must already be lowercase, since it is compared with a lowercased glob.
    const std::string wanted = "*." + extension;
    for (std::string line; std::getline(globs, line);) {
        if (line.empty() || line[0] == '#') continue;
        // Fields are weight:type:glob, possibly followed by more. In "50:image/png:*.png" the
        // colons are at 2 and 12, so the type is the 9 characters from 3 and the glob starts at
        // 13. Lines with fewer than two colons are skipped.
        auto a = line.find(':');
        auto b = a == std::string::npos ? a : line.find(':', a + 1);
        if (b == std::string::npos) continue;
        auto c = line.find(':', b + 1);
        // Without a third colon the glob runs to the end of the line; with one, the later fields
        // are cut off.
        std::string glob = line.substr(b + 1, c == std::string::npos ? std::string::npos : c - b - 1);
        // The whole glob has to match, so "*.tar.gz" does not answer for "gz". The first matching
        // line wins.
        if (lower(glob) == wanted) {
            mimeType = line.substr(a + 1, b - a - 1);
            break;
        }
    }
    // A MIME type is "media/subtype"; anything else could leave the database folder.
    if (!mimeType.empty() && mimeType.find("..") == std::string::npos &&
        std::count(mimeType.begin(), mimeType.end(), '/') == 1) {
        std::ifstream xml("/usr/share/mime/" + mimeType + ".xml");
        std::stringstream text;
        // A file that failed to open leaves the text empty, and the search below then finds
        // nothing.
        text << xml.rdbuf();
        const std::string s = text.str();
        // Translated comments carry a language attribute inside the tag, so this exact text skips
        // them.
        const auto start = s.find("<comment>");
        if (start != std::string::npos) {
            const auto end = s.find("</comment>", start);
            // 9 is the length of "<comment>". The result is set only when the closing tag is found
            // as well.
            if (end != std::string::npos) result = s.substr(start + 9, end - start - 9);
        }
    }
    // Stored even when empty, so an unknown extension does not cause the files to be read again.
    cache.emplace(extension, result);
    return result;
}

}  // namespace

// Returns a view into name, valid only while the caller's text lives. Expects a bare file name,
// since a dot in a folder part would count too.
std::string_view extensionOfName(std::string_view name) {
    const auto dot = name.rfind('.');
    // A leading dot marks a hidden file, not an extension, so ".profile" and "file." both give an
    // empty view, while "a.tar.gz" gives "gz".
    if (dot == std::string_view::npos || dot == 0 || dot + 1 == name.size()) return {};
    return name.substr(dot + 1);
}

std::optional<std::string> preferredIdentifierForExtension(std::string_view extension) {
    if (const auto* e = findExtension(extension)) return std::string(e->identifier);
    return std::nullopt;
}

std::vector<std::string> conformanceTree(std::string_view identifier) {
    std::vector<std::string> out{std::string(identifier)};
    // Breadth first, so the nearest parents come first.
    for (std::size_t i = 0; i < out.size(); ++i) {
        const auto* e = findIdentifier(out[i]);
        if (!e) continue;
        // Skipping names already listed keeps a parent reached by two routes from appearing twice,
        // and would also end the walk if the table contained a cycle.
        for (const char* p : e->parents)
            if (std::find(out.begin(), out.end(), p) == out.end()) out.emplace_back(p);
    }
    return out;
}

bool identifierConformsTo(std::string_view identifier, std::string_view parent) {
    const auto tree = conformanceTree(identifier);
    return std::find(tree.begin(), tree.end(), parent) != tree.end();
}

std::optional<std::string> descriptionForIdentifier(std::string_view identifier) {
    if (const auto* e = findIdentifier(identifier)) return std::string(e->description);
    return std::nullopt;
}

// The built-in table takes precedence, and the system database is asked only about extensions it
// lacks.
std::optional<std::string> descriptionForExtension(std::string_view extension) {
    if (const auto* e = findExtension(extension)) return std::string(e->description);
    // findExtension returns null for these inputs too, so the test is repeated to keep them away
    // from the file search and its cache.
    if (extension.empty() || extension.size() > 32) return std::nullopt;
    return mimeComment(lower(extension));
}

// The views point at the table's literals and follow table order.
std::vector<std::string_view> allIdentifiers() {
    std::vector<std::string_view> out;
    for (const auto& e : typeTable()) out.emplace_back(e.identifier);
    return out;
}

// Kind is decided before the name, so a directory called "Foo.app" is still public.folder. The
// returned views refer to static text and do not depend on name.
std::string_view contentTypeForItem(std::string_view name, ItemKind kind, bool executable) {
    switch (kind) {
        case ItemKind::directory: return "public.folder";
        case ItemKind::symlink: return "public.symlink";
        case ItemKind::other: return "public.item";
        case ItemKind::regularFile: break;
    }
    // A known extension outranks the executable flag: "run.js" stays JavaScript source even when
    // executable. The flag matters only for names with no extension or one the table lacks.
    if (const auto* e = findExtension(extensionOfName(name))) return e->identifier;
    return executable ? "public.unix-executable" : "public.data";
}

}  // namespace outside::metadata
