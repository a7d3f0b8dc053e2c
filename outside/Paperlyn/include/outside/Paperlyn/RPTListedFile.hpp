#pragma once
// One entry of a read list as its readers give it out: a listed file, its
// size and checksums, or the problem that made it malformed.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "outside/QuillonSecurity/ChecksumGenerator.hpp"
#include "outside/foundation/Error.hpp"

namespace outside::Paperlyn {

struct RPTListedChecksum {
    // The element or tag name as the format spells it ("md5", "xxhash64be", "XXH64").
    std::string formatName;
    // Lower-case hexadecimal in the framework's canonical byte order, or the
    // listed text as it stands for an algorithm this build cannot compute.
    std::string value;
    // The checksum framework's number; 0 for an algorithm this build cannot compute.
    QuillonSecurity::ChecksumType algorithm = 0;
};

// The problem of one listed entry, or none, held in a box: most entries have
// none, and a list may hold millions of them. Reads like an optional Error.
class RPTEntryProblem {
public:
    RPTEntryProblem() = default;
    RPTEntryProblem(std::nullopt_t) {}
    RPTEntryProblem(foundation::Error error) : error_(std::make_unique<foundation::Error>(std::move(error))) {}
    RPTEntryProblem(const RPTEntryProblem& other)
        : error_(other.error_ ? std::make_unique<foundation::Error>(*other.error_) : nullptr) {}
    RPTEntryProblem(RPTEntryProblem&&) noexcept = default;
    RPTEntryProblem& operator=(const RPTEntryProblem& other) {
        if (this != &other) error_ = other.error_ ? std::make_unique<foundation::Error>(*other.error_) : nullptr;
        return *this;
    }
    RPTEntryProblem& operator=(RPTEntryProblem&&) noexcept = default;

    bool has_value() const { return error_ != nullptr; }
    explicit operator bool() const { return has_value(); }
    const foundation::Error& operator*() const { return *error_; }
    const foundation::Error* operator->() const { return error_.get(); }
    const foundation::Error& value() const { return *error_; }
    void reset() { error_.reset(); }

private:
    std::unique_ptr<foundation::Error> error_;
};

struct RPTListedFile {
    // Relative path with "/" separators, entities decoded, bytes exactly as listed.
    std::optional<std::string> path;
    std::optional<std::uint64_t> size;
    std::vector<RPTListedChecksum> checksums;
    // Set when the entry is malformed; the verifier reports it as failed.
    RPTEntryProblem problem;
};

}  // namespace outside::Paperlyn
