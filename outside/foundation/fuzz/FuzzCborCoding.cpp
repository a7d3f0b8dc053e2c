// The archive's CBOR coders against the library's on any bytes: both decoders take the
// same inputs and give the same values, and the archive's encoder writes the library's
// bytes for them. An archive that unarchiveObject takes holds the library's value too.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <span>

#include "outside/foundation/KeyedArchive.hpp"
#include "outside/foundation/testing/CborOracle.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::span<const std::uint8_t> bytes(data, size);
    const std::string differs = outside::foundation::testing::cborCodersDiffer(bytes);
    if (!differs.empty()) {
        std::fprintf(stderr, "the CBOR coders differ: %s\n", differs.c_str());
        std::abort();
    }
    outside::foundation::ArchiveLimits limits;
    limits.maxDepth = 200;
    auto archived = outside::foundation::unarchiveObject(bytes, "Tree", {"Tree", "Node"}, limits);
    if (archived) {
        const auto theirs = nlohmann::json::from_cbor(bytes.begin(), bytes.end(), true, false);
        if (!outside::foundation::testing::sameCborValue(*archived, theirs)) {
            std::fprintf(stderr, "an archive was taken with another value than the library's\n");
            std::abort();
        }
    }
    return 0;
}
