#pragma once
// Reading and writing the plain values of overlay archives: absent keys give the
// caller's default, a value of the wrong kind is an error.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "outside/QuillonAVMediaFoundation/AVMTextAttributes.hpp"
#include "outside/foundation/Error.hpp"

namespace mediorb::overlay_archive {

inline constexpr const char* kErrorDomain = "Overlay archive";

outside::foundation::Error wrongKind(const std::string& key);

// Values written as 32-bit floats come back with single precision.
void writeFloat(nlohmann::json& archive, const char* key, double value);
outside::foundation::Result<double> readFloat(const nlohmann::json& archive, const char* key, double absent);
outside::foundation::Result<std::uint64_t> readUnsigned(const nlohmann::json& archive, const char* key,
                                                        std::uint64_t absent);
outside::foundation::Result<std::int64_t> readSigned(const nlohmann::json& archive, const char* key,
                                                     std::int64_t absent);
outside::foundation::Result<bool> readBool(const nlohmann::json& archive, const char* key, bool absent);
// A string object; nullopt when absent.
outside::foundation::Result<std::optional<std::string>> readString(const nlohmann::json& archive, const char* key);
// An archived object of the class; nullptr (as json null) when absent.
outside::foundation::Result<const nlohmann::json*> readObject(const nlohmann::json& archive, const char* key,
                                                              const std::string& className);

// Colours ("NSColor": red, green, blue, alpha as 32-bit floats).
nlohmann::json archiveOfColor(const outside::QuillonAVMediaFoundation::AVMColor& color);
outside::foundation::Result<outside::QuillonAVMediaFoundation::AVMColor> colorFromArchive(const nlohmann::json& object);
outside::foundation::Result<std::optional<outside::QuillonAVMediaFoundation::AVMColor>>
readColor(const nlohmann::json& archive, const char* key);

// File URLs ("NSURL": the absolute "file://" form under "NS.relative").
nlohmann::json archiveOfFileURL(const std::filesystem::path& path);
outside::foundation::Result<std::optional<std::filesystem::path>> readFileURL(const nlohmann::json& archive,
                                                                            const char* key);

// Text attributes in coding-compliant form: a plain dictionary whose values are fonts
// ("NSFont": name, size), colours, strings and numbers. A drawing colour has no archive
// form and is left out (with one log line).
nlohmann::json archiveOfAttributes(const outside::QuillonAVMediaFoundation::AVMTextAttributes& attributes);
outside::foundation::Result<std::optional<outside::QuillonAVMediaFoundation::AVMTextAttributes>>
readAttributes(const nlohmann::json& archive, const char* key);

// The look of text overlays: "color" (when set), "atts" (coding-compliant, when set) and
// "useBGColor".
struct TextLook {
    std::optional<outside::QuillonAVMediaFoundation::AVMColor> backgroundColor;
    std::optional<outside::QuillonAVMediaFoundation::AVMTextAttributes> textAttributes;
    bool includeBackgroundColor = false;
};
void writeTextLook(nlohmann::json& archive, const TextLook& look);
// Absent values read as none and NO; the attributes come back in drawing form.
outside::foundation::Result<TextLook> readTextLook(const nlohmann::json& archive);

}  // namespace mediorb::overlay_archive
