// libFuzzer entry for the list readers. Built twice by scripts/fuzz: with
// PAPERLYN_FUZZ_MHL for the MHL and chain-file readers, without it for the checksum-list reader.

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "outside/Paperlyn/RPTListReaders.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
#ifdef PAPERLYN_FUZZ_MHL
    (void)outside::Paperlyn::looksLikeXML(bytes);
    (void)outside::Paperlyn::readMHLDocument(bytes);
    (void)outside::Paperlyn::readASCMHLChain(bytes);
#else
    (void)outside::Paperlyn::readChecksumList(bytes);
    (void)outside::Paperlyn::readChecksumList(bytes, outside::QuillonSecurity::kChecksumTypeMD5);
#endif
    return 0;
}
