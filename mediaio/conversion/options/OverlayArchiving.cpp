/*
 * Reads and writes single keys of an overlay archive, and builds colours, file URLs, text
 * attributes and the shared text look from them. The readers keep three outcomes apart: an absent
 * key gives the caller's default or an empty optional, a value of the right kind is returned, and
 * anything else becomes a wrongKind error. Objects go through readObject, which checks the class
 * name before their members are read. writeTextLook and readTextLook sit on top and also convert
 * the attributes between their drawing form and their archived form.
 */
#include "conversion/options/OverlayArchiving.hpp"

#include <cmath>
#include <limits>

#include "conversion/options/AVCOverlayCodingCompliance.hpp"
#include "outside/foundation/KeyedArchive.hpp"
#include "outside/foundation/Log.hpp"

namespace mediorb::overlay_archive {

namespace fnd = outside::foundation;
using outside::QuillonAVMediaFoundation::AVMColor;
using outside::QuillonAVMediaFoundation::AVMFont;
using outside::QuillonAVMediaFoundation::AVMTextAttributes;
using outside::QuillonAVMediaFoundation::AVMCGColor;
using nlohmann::json;

namespace {

const json* find(const json& archive, const char* key) {
    // An archive that is no object reads as if every key were absent. A key holding JSON null does
    // count as present, so the typed readers refuse it instead of using the default.
    if (!archive.is_object()) return nullptr;
    auto it = archive.find(key);
    return it == archive.end() ? nullptr : &*it;
}

// Rounds to single precision and widens again, so 0.1 becomes about 0.100000001. Writing and
// reading both do this, and as a second rounding changes nothing, a value read back equals the one
// written.
double single(double v) { return static_cast<double>(static_cast<float>(v)); }

}  // namespace

fnd::Error wrongKind(const std::string& key) {
    return fnd::Error::make(kErrorDomain, 1, "The archive value of \"" + key + "\" is not of its kind");
}

void writeFloat(json& archive, const char* key, double value) { archive[key] = single(value); }

fnd::Result<double> readFloat(const json& archive, const char* key, double absent) {
    const json* v = find(archive, key);
    // The default is returned as given, without the rounding that stored values get.
    if (!v) return absent;
    if (!v->is_number()) return wrongKind(key);
    return single(v->get<double>());
}

fnd::Result<std::uint64_t> readUnsigned(const json& archive, const char* key, std::uint64_t absent) {
    const json* v = find(archive, key);
    if (!v) return absent;
    if (v->is_number_unsigned()) return v->get<std::uint64_t>();
    // A whole number may be held as signed even when it is not negative, so 5 is accepted in
    // either form. A -1 and a 5.0 are both refused.
    if (v->is_number_integer() && v->get<std::int64_t>() >= 0) return static_cast<std::uint64_t>(v->get<std::int64_t>());
    return wrongKind(key);
}

fnd::Result<std::int64_t> readSigned(const json& archive, const char* key, std::int64_t absent) {
    const json* v = find(archive, key);
    if (!v) return absent;
    // The unsigned case has to come first, because is_number_integer is true for unsigned numbers
    // too. Without it 9223372036854775808 would come back as a negative number instead of an
    // error.
    if (v->is_number_unsigned()) {
        const auto u = v->get<std::uint64_t>();
        if (u > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) return wrongKind(key);
        return static_cast<std::int64_t>(u);
    }
    if (v->is_number_integer()) return v->get<std::int64_t>();
    return wrongKind(key);
}

fnd::Result<bool> readBool(const json& archive, const char* key, bool absent) {
    const json* v = find(archive, key);
    if (!v) return absent;
    if (!v->is_boolean()) return wrongKind(key);
    return v->get<bool>();
}

fnd::Result<std::optional<std::string>> readString(const json& archive, const char* key) {
    const json* v = find(archive, key);
    // An absent string is success with an empty optional, so callers that need the string must
    // test both the result and the optional.
    if (!v) return std::optional<std::string>{};
    if (!v->is_string()) return wrongKind(key);
    return std::optional<std::string>{v->get<std::string>()};
}

fnd::Result<const json*> readObject(const json& archive, const char* key, const std::string& className) {
    const json* v = find(archive, key);
    if (!v) return static_cast<const json*>(nullptr);
    if (fnd::archiveClassName(*v) != className) return wrongKind(key);
    // The pointer leads into the caller's archive and is good only while that archive lives and is
    // not changed. A null pointer in a successful result means the key was absent.
    return v;
}

json archiveOfColor(const AVMColor& color) {
    json o = fnd::archiveObject("NSColor");
    writeFloat(o, "red", color.red);
    writeFloat(o, "green", color.green);
    writeFloat(o, "blue", color.blue);
    writeFloat(o, "alpha", color.alpha);
    return o;
}

fnd::Result<AVMColor> colorFromArchive(const json& object) {
    if (fnd::archiveClassName(object) != "NSColor") return wrongKind("NSColor");
    AVMColor c;
    auto r = readFloat(object, "red", 0.0);
    auto g = readFloat(object, "green", 0.0);
    auto b = readFloat(object, "blue", 0.0);
    // Missing colour parts read as 0 but a missing alpha reads as 1, so an object with only its
    // class name is opaque black.
    auto a = readFloat(object, "alpha", 1.0);
    // The error names the class and not the part that failed, since this function does not know
    // the key the colour came from.
    if (!r || !g || !b || !a) return wrongKind("NSColor");
    c.red = r.value();
    c.green = g.value();
    c.blue = b.value();
    c.alpha = a.value();
    return c;
}

fnd::Result<std::optional<AVMColor>> readColor(const json& archive, const char* key) {
    auto object = readObject(archive, key, "NSColor");
    if (!object) return object.error();
    if (!object.value()) return std::optional<AVMColor>{};
    auto color = colorFromArchive(*object.value());
    if (!color) return color.error();
    return std::optional<AVMColor>{color.value()};
}

namespace {

bool unreserved(unsigned char c) {
    // The slash is let through so that path separators stay readable. Other bytes, including those
    // of non-ASCII characters, are escaped.
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
           c == '_' || c == '~' || c == '/';
}

int hexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

}  // namespace

json archiveOfFileURL(const std::filesystem::path& path) {
    // A relative path is resolved against the current directory of the process, and "." and ".."
    // are folded by text alone, without following links.
    const std::string absolute = std::filesystem::absolute(path).lexically_normal().string();
    std::string text = "file://";
    static const char* hex = "0123456789ABCDEF";
    // The bytes must be unsigned: with a signed char, a byte above 127 would make the shift below
    // give a negative index into the digits.
    for (unsigned char c : absolute) {
        if (unreserved(c)) {
            text.push_back(static_cast<char>(c));
        } else {
            text.push_back('%');
            text.push_back(hex[c >> 4]);
            text.push_back(hex[c & 15]);
        }
    }
    json o = fnd::archiveObject("NSURL");
    o["NS.relative"] = text;
    return o;
}

fnd::Result<std::optional<std::filesystem::path>> readFileURL(const json& archive, const char* key) {
    auto object = readObject(archive, key, "NSURL");
    if (!object) return object.error();
    if (!object.value()) return std::optional<std::filesystem::path>{};
    auto text = readString(*object.value(), "NS.relative");
    // The URL object itself may be absent, but one without its text is an error.
    if (!text || !text.value()) return wrongKind(key);
    const std::string& s = *text.value();
    constexpr std::string_view prefix = "file://";
    if (s.rfind(prefix, 0) != 0 || s.size() == prefix.size() || s[prefix.size()] != '/') return wrongKind(key);
    std::string decoded;
    for (std::size_t i = prefix.size(); i < s.size(); ++i) {
        if (s[i] == '\0') return wrongKind(key);  // a path never holds a NUL
        if (s[i] != '%') {
            decoded.push_back(s[i]);
            continue;
        }
        // Both digits must lie inside the text; a "%4" at the very end is refused before anything
        // is read past it.
        if (i + 2 >= s.size()) return wrongKind(key);
        const int hi = hexValue(s[i + 1]), lo = hexValue(s[i + 2]);
        // An escaped zero, "%00", is refused for the same reason as a raw one.
        if (hi < 0 || lo < 0 || (hi == 0 && lo == 0)) return wrongKind(key);
        decoded.push_back(static_cast<char>(hi * 16 + lo));
        // Skips the two digits, and the loop's own step skips the percent sign. For "%20" the byte
        // added is 2 * 16 + 0 = 32.
        i += 2;
    }
    return std::optional<std::filesystem::path>{std::filesystem::path(decoded)};
}

json archiveOfAttributes(const AVMTextAttributes& attributes) {
    // The dictionary gets no class key, which readAttributes relies on, while fonts and colours
    // inside it are objects with a class name.
    json dictionary = json::object();
    for (const auto& [key, value] : attributes) {
        if (const auto* font = std::get_if<AVMFont>(&value)) {
            json o = fnd::archiveObject("NSFont");
            o["name"] = font->fontName;
            o["size"] = font->pointSize;
            dictionary[key] = std::move(o);
        } else if (const auto* color = std::get_if<AVMColor>(&value)) {
            dictionary[key] = archiveOfColor(*color);
        } else if (const auto* text = std::get_if<std::string>(&value)) {
            dictionary[key] = *text;
        } else if (const auto* number = std::get_if<double>(&value)) {
            dictionary[key] = *number;
        } else if (const auto* integer = std::get_if<std::int64_t>(&value)) {
            dictionary[key] = *integer;
        } else {
            fnd::log::warning("The text attribute \"{}\" holds a drawing colour, which is not archived", key);
        }
    }
    return dictionary;
}

fnd::Result<std::optional<AVMTextAttributes>> readAttributes(const json& archive, const char* key) {
    const json* v = find(archive, key);
    if (!v) return std::optional<AVMTextAttributes>{};
    if (!v->is_object() || v->contains(fnd::kArchiveClassKey)) return wrongKind(key);
    AVMTextAttributes attributes;
    for (auto it = v->begin(); it != v->end(); ++it) {
        const json& value = it.value();
        const std::string className = fnd::archiveClassName(value);
        if (className == "NSFont") {
            auto name = readString(value, "name");
            const json* size = find(value, "size");
            if (!name || !name.value() || !size || !size->is_number()) return wrongKind(it.key());
            auto font = AVMFont::fontWithName(*name.value(), size->get<double>());
            // A font that cannot be made from its name and size fails the whole read; no other
            // font takes its place.
            if (!font) return wrongKind(it.key());
            attributes[it.key()] = *font;
        } else if (className == "NSColor") {
            auto color = colorFromArchive(value);
            if (!color) return color.error();
            attributes[it.key()] = color.value();
        } else if (value.is_string()) {
            attributes[it.key()] = value.get<std::string>();
        } else if (value.is_number_float()) {
            // Floating-point numbers stay doubles and whole numbers become signed integers, so the
            // kind stored in the JSON decides the kind of the attribute.
            attributes[it.key()] = value.get<double>();
        } else if (value.is_number_integer() && !value.is_number_unsigned()) {
            attributes[it.key()] = value.get<std::int64_t>();
        } else if (value.is_number_unsigned() &&
                   value.get<std::uint64_t>() <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
            // Whole numbers parsed from JSON text arrive as unsigned when they are not negative,
            // so a plain 3 takes this branch. Values above the signed limit would change sign in
            // the cast and go to the error below.
            attributes[it.key()] = static_cast<std::int64_t>(value.get<std::uint64_t>());
        } else {
            return wrongKind(it.key());
        }
    }
    return std::optional<AVMTextAttributes>{std::move(attributes)};
}

void writeTextLook(json& archive, const TextLook& look) {
    // A missing colour or attribute set is shown by leaving its key out, because a null would be
    // refused on reading. The flag is written in every case.
    if (look.backgroundColor) archive["color"] = archiveOfColor(*look.backgroundColor);
    if (look.textAttributes)
        archive["atts"] = archiveOfAttributes(
            *AVCOverlayCodingCompliance::codingCompliantTextAttributesFromTextAttributes(look.textAttributes));
    archive["useBGColor"] = look.includeBackgroundColor;
}

fnd::Result<TextLook> readTextLook(const json& archive) {
    auto color = readColor(archive, "color");
    if (!color) return color.error();
    auto attributes = readAttributes(archive, "atts");
    if (!attributes) return attributes.error();
    // An archive without this key reads as having no background, even if it holds a colour.
    auto useBG = readBool(archive, "useBGColor", false);
    if (!useBG) return useBG.error();
    // The look is put together only after all three reads have succeeded, so callers never get a
    // partly filled one.
    return TextLook{color.value(),
                    AVCOverlayCodingCompliance::nonCompliantTextAttributesFromCodingCompliantAttributes(attributes.value()),
                    useBG.value()};
}

}  // namespace mediorb::overlay_archive
