#pragma once
// One listed file as a verifier judged it. Keyed-archivable as an object of
// class "RPTVerificationFileEntry".

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "outside/Paperlyn/RPTVerificationFileError.hpp"
#include "outside/foundation/Error.hpp"

namespace outside::Paperlyn {

class RPTVerificationFileEntry {
public:
    static constexpr const char* kClassName = "RPTVerificationFileEntry";

    // The list's folder, "/" and pathFromRoot (exactly as listed; for a list that
    // cannot be read, the list file itself). Kept as plain text: a list holds
    // many thousands of entries, and a std::filesystem::path would carry an
    // array of its parts beside the text for each; where a caller needs a path
    // it converts (std::filesystem::path(entry.filePath)).
    std::string filePath;
    // The listed relative path, parts split by "/".
    std::optional<std::string> pathFromRoot;
    std::uint64_t cachedSize = 0;
    std::uint64_t currentSize = 0;
    // The checksum framework's algorithm number of the checksum compared.
    std::optional<std::uint64_t> wrappedChecksumAlgorithm;
    // Lower-case hexadecimal; an xxHash64 listed little-endian is given in the
    // canonical big-endian order, as computed checksums are.
    std::optional<std::string> cachedChecksum;
    std::optional<std::string> currentChecksum;
    RPTVerificationFileError problemsWithMHLFileEntry = kRPTVerificationFileErrorNone;

    // The archive object: {"$class": kClassName, and one key per field set}.
    nlohmann::json encode() const;
    // Fails on another class, a missing "filePath" or a value of the wrong kind.
    static foundation::Result<std::shared_ptr<RPTVerificationFileEntry>> decode(const nlohmann::json& object);

    bool operator==(const RPTVerificationFileEntry&) const = default;
};

}  // namespace outside::Paperlyn
