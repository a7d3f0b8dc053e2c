#pragma once
// Uniform type identifiers from a built-in table: a file-name extension gives its
// preferred identifier, an identifier gives the identifiers it conforms to, and a
// description for people. Extensions the table lacks take their description from
// the shared-mime-info database of the machine, when it knows them.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace outside::metadata {

enum class ItemKind { regularFile, directory, symlink, other };

// The identifier of an extension (without the dot, any case), or none.
std::optional<std::string> preferredIdentifierForExtension(std::string_view extension);

// The identifier followed by every identifier it conforms to, each once, nearest
// first. An identifier the table lacks gives just itself.
std::vector<std::string> conformanceTree(std::string_view identifier);
bool identifierConformsTo(std::string_view identifier, std::string_view parent);

std::optional<std::string> descriptionForIdentifier(std::string_view identifier);
// The description for files with this extension: the table's, else shared-mime-info's.
std::optional<std::string> descriptionForExtension(std::string_view extension);

// The content type of an item: folders are public.folder, symbolic links
// public.symlink, files by extension, else public.unix-executable when executable,
// else public.data; other kinds (devices, sockets) are public.item.
// The answer points into the built-in table and lives as long as the program.
std::string_view contentTypeForItem(std::string_view name, ItemKind kind, bool executable);
// Every identifier of the built-in table, in table order.
std::vector<std::string_view> allIdentifiers();
// The extension of a name ("clip.MOV" gives "MOV"; ".profile" and "clip" give none).
std::string_view extensionOfName(std::string_view name);

}  // namespace outside::metadata
