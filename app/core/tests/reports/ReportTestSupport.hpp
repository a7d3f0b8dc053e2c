#pragma once
// What the report tests share: the MHL 1.1 schema the lists are checked against.

#include <cstdlib>
#include <filesystem>

namespace sumwise::testing {

// CTest names the source tree for every test; the compiler's idea of this
// file's path is not always absolute.
inline std::filesystem::path mhlSchema() {
    const char* source = std::getenv("SUITE_SOURCE_DIR");
    return std::filesystem::path(source ? source : ".") / "outside/Paperlyn/tests/data/MediaHashList_v1_1.xsd";
}

}  // namespace sumwise::testing
