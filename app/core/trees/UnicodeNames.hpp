#pragma once
// Names of folder entries are paired and sorted by Unicode canonical
// equivalence, letter case counting: a precomposed "é" and "e" followed by a
// combining acute accent are one name, "Clip.MOV" and "clip.mov" are two.

#include <string>
#include <string_view>

namespace sumwise {

// The NFC form of a UTF-8 name. Names that are not valid UTF-8 (Linux allows
// any bytes but "/" and NUL) are answered unchanged, so two different byte
// strings never collapse into one replacement-character name.
std::string nfcName(std::string_view name);

// True when the two names are canonically equivalent (equal after NFC).
bool namesCanonicallyEqual(std::string_view a, std::string_view b);

// Order by Unicode scalar values after canonical composition (for ASCII: byte
// order, so "Z" sorts before "a"); names that compose alike are then ordered
// by their raw bytes so the order is total.
bool canonicalNameLess(std::string_view a, std::string_view b);

}  // namespace sumwise
