#pragma once
// Path and listing rules the camera-card utilities share (AVCHD, P2 and VariCam, Canon,
// JVC). Card layouts name their folders in fixed case, while cards reach this system in
// whatever case their file system shows (a FAT card mounted with lower-case short names);
// fixed names are therefore compared ignoring ASCII case and fixed-case paths are looked
// up ignoring case (HDFFilePaths). Camera-written names (clip names) keep their case.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <initializer_list>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <pugixml.hpp>

namespace mediorb::card {

// ASCII upper case; other bytes (UTF-8 sequences) are kept, so offsets stay the same.
std::string upperASCII(std::string_view text);
bool equalIgnoringCase(std::string_view a, std::string_view b);
bool containsIgnoringCase(std::string_view text, std::string_view part);
bool endsWithIgnoringCase(std::string_view text, std::string_view suffix);
// Position of the last occurrence of part ignoring case, or npos.
std::size_t rfindIgnoringCase(std::string_view text, std::string_view part);

// The extension without its dot ("MTS"), empty when there is none.
std::string extensionOf(const std::filesystem::path& path);
// The name without its extension ("00001" for "00001.MTS").
std::string baseNameOf(const std::filesystem::path& path);

// Every entry of the folder in the order the file system lists it (no sorting); empty
// when the folder cannot be listed. Entries are never followed, so a link loop costs one
// entry and nothing more.
std::vector<std::filesystem::path> listFolder(const std::filesystem::path& folder);

bool isRegularFile(const std::filesystem::path& path);
bool isFolder(const std::filesystem::path& path);

// The existing item a fixed-case path names on this card, looked up ignoring case in
// every component that does not exist as written; nullopt when there is none, or when
// it is the media file itself (a derived path never stands for the file it was derived
// from).
std::optional<std::filesystem::path> existingCardItem(const std::filesystem::path& path,
                                                      const std::filesystem::path& mediaFile = {});

// When the folder's path ends with "/" and tail ("BDMV/STREAM"), ignoring case, the
// folder named sibling beside its last component ("BDMV/CLIPINF"); else nullopt. Card
// rules replace such fixed folder names; only the card's own trailing folders are
// replaced, never a folder of the same name higher up.
std::optional<std::filesystem::path> siblingOfTrailingFolder(const std::filesystem::path& folder,
                                                             std::string_view tail, std::string_view sibling);

// Sidecars come from cards a person hands us: a file is opened without waiting (a FIFO
// named like a sidecar never blocks), read only when it is a regular file, and only when
// the opened file's resolved path lies inside the card root (a clip XML that links out
// of the card is not read). At most maxBytes; nullopt otherwise.
std::optional<std::string> readSidecarBytes(const std::filesystem::path& path, const std::filesystem::path& cardRoot,
                                            std::size_t maxBytes);
// The whole sidecar under the rules above; nullopt as well for a file larger than the XML
// size limit of the media base layer.
std::optional<std::string> readSidecarXML(const std::filesystem::path& path, const std::filesystem::path& cardRoot);
// The same, only when the bytes are valid UTF-8.
std::optional<std::string> readSidecarText(const std::filesystem::path& path, const std::filesystem::path& cardRoot);
// The sidecar parsed as XML under the same rules; nullptr when it is not read or malformed.
std::shared_ptr<const pugi::xml_document> readSidecarDocument(const std::filesystem::path& path,
                                                              const std::filesystem::path& cardRoot);
// The folder a card's layout starts at, for a file on it: the folder above the first of
// the layouts (fixed folder chains such as "BPAV/CLPR/*", where "*" stands for any one
// folder) that ends the path of the file's folder, ignoring case; else the parent of the
// file's folder, the furthest a family's sidecar search reaches.
std::filesystem::path cardRootOfFile(const std::filesystem::path& file,
                                     std::initializer_list<std::string_view> layouts);

// At most maxBytes from the start of a media file; nullopt when it is no regular file
// or cannot be opened (opened without waiting, as sidecars are).
std::optional<std::vector<std::uint8_t>> readPrefix(const std::filesystem::path& path, std::size_t maxBytes);

// The first position of pattern in data at or after from, or nullopt.
std::optional<std::size_t> findBytes(const std::vector<std::uint8_t>& data, const std::vector<std::uint8_t>& pattern,
                                     std::size_t from = 0);

}  // namespace mediorb::card
