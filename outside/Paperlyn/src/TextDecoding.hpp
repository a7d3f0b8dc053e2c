#pragma once
// Byte-order detection and UTF-16 to UTF-8 decoding for the list readers.

#include <string>
#include <string_view>

#include "outside/foundation/Error.hpp"

namespace outside::Paperlyn::detail {

enum class ByteEncoding { utf8, utf8WithBOM, utf16LE, utf16BE, utf32 };

// From a byte-order mark, else from the zero bytes of a leading ASCII character.
ByteEncoding detectByteEncoding(std::string_view bytes);
// UTF-16 (after its mark, if any) to UTF-8; fails on an odd length or an
// unpaired surrogate.
foundation::Result<std::string> utf16ToUtf8(std::string_view bytes, bool bigEndian);

}  // namespace outside::Paperlyn::detail
