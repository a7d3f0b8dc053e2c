#include "outside/Paperlyn/RPTListedFiles.hpp"

#include <algorithm>
#include <cstring>

namespace outside::Paperlyn {

namespace {

void putNumber(std::string& out, std::uint64_t value) {
    while (value >= 0x80) {
        out.push_back(static_cast<char>((value & 0x7f) | 0x80));
        value >>= 7;
    }
    out.push_back(static_cast<char>(value));
}

std::uint64_t takeNumber(const char*& at) {
    std::uint64_t value = 0;
    for (int shift = 0;; shift += 7) {
        const auto byte = static_cast<unsigned char>(*at++);
        value |= static_cast<std::uint64_t>(byte & 0x7f) << shift;
        if ((byte & 0x80) == 0) return value;
    }
}

void putFixed(std::string& out, std::uint64_t value) {
    char bytes[sizeof value];
    std::memcpy(bytes, &value, sizeof value);
    out.append(bytes, sizeof value);
}

std::uint64_t takeFixed(const char*& at) {
    std::uint64_t value = 0;
    std::memcpy(&value, at, sizeof value);
    at += sizeof value;
    return value;
}

int nibble(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
}

// Lower-case hex of an even length goes in as its bytes, half the size; any
// other text (a listed value of an algorithm not computed here) as it stands.
bool packsAsBytes(std::string_view text) {
    if (text.empty() || text.size() % 2 != 0) return false;
    return std::all_of(text.begin(), text.end(), [](char c) { return nibble(c) >= 0; });
}

void putText(std::string& out, std::string_view text) {
    putNumber(out, text.size());
    out.append(text);
}

std::string_view takeText(const char*& at) {
    const auto length = static_cast<std::size_t>(takeNumber(at));
    const std::string_view text(at, length);
    at += length;
    return text;
}

}  // namespace

void RPTListedFiles::reserve(std::size_t entries) { offsets_.reserve(entries); }

const char* RPTListedFiles::entry(std::size_t index) const {
    const std::uint64_t offset = offsets_[index];
    return blocks_[static_cast<std::size_t>(offset >> 32)].get() + (offset & 0xffffffffu);
}

void RPTListedFiles::place(std::string_view bytes) {
    if (blocks_.empty() || lastBlockSize_ - lastBlockUsed_ < bytes.size()) {
        // A new block; an entry larger than a block has one of its own.
        lastBlockSize_ = std::max(kBlockBytes, bytes.size());
        blocks_.push_back(std::make_unique_for_overwrite<char[]>(lastBlockSize_));
        lastBlockUsed_ = 0;
    }
    offsets_.push_back(static_cast<std::uint64_t>(blocks_.size() - 1) << 32 | lastBlockUsed_);
    std::memcpy(blocks_.back().get() + lastBlockUsed_, bytes.data(), bytes.size());
    lastBlockUsed_ += bytes.size();
}

std::uint8_t RPTListedFiles::kindOf(const RPTListedChecksum& checksum) {
    for (std::size_t i = 0; i < kinds_.size(); ++i)
        if (kinds_[i].second == checksum.algorithm && kinds_[i].first == checksum.formatName)
            return static_cast<std::uint8_t>(i);
    if (kinds_.size() >= kInlineKind) return kInlineKind;
    kinds_.emplace_back(checksum.formatName, checksum.algorithm);
    return static_cast<std::uint8_t>(kinds_.size() - 1);
}

void RPTListedFiles::push_back(const RPTListedFile& file) {
    // The entry is put together here, then placed whole in a block.
    std::string& out = scratch_;
    out.clear();
    std::uint8_t flags = 0;
    if (file.path) flags |= kHasPath;
    if (file.size) flags |= kHasSize;
    if (file.problem) flags |= kHasProblem;
    out.push_back(static_cast<char>(flags));
    if (file.path) putText(out, *file.path);
    if (file.size) putFixed(out, *file.size);
    putNumber(out, file.checksums.size());
    for (const auto& checksum : file.checksums) {
        const std::uint8_t kind = kindOf(checksum);
        out.push_back(static_cast<char>(kind));
        if (kind == kInlineKind) {
            putFixed(out, checksum.algorithm);
            putText(out, checksum.formatName);
        }
        if (packsAsBytes(checksum.value)) {
            putNumber(out, (checksum.value.size() / 2) << 1 | 1);
            for (std::size_t i = 0; i < checksum.value.size(); i += 2)
                out.push_back(static_cast<char>(nibble(checksum.value[i]) << 4 | nibble(checksum.value[i + 1])));
        } else {
            putNumber(out, checksum.value.size() << 1);
            out.append(checksum.value);
        }
    }
    if (file.problem) {
        // Its texts go into the arena too: a list of nothing but malformed
        // lines is as long as any other.
        const foundation::Error& problem = *file.problem;
        std::size_t domain = 0;
        while (domain < domains_.size() && domains_[domain] != problem.domain) ++domain;
        if (domain == domains_.size()) domains_.push_back(problem.domain);
        putNumber(out, domain);
        putFixed(out, static_cast<std::uint64_t>(problem.code));
        putText(out, problem.description);
        putText(out, problem.failureReason);
    }
    place(out);
}

RPTListedFile RPTListedFiles::operator[](std::size_t index) const {
    static constexpr char kHexDigits[] = "0123456789abcdef";
    RPTListedFile file;
    const char* at = entry(index);
    const auto flags = static_cast<std::uint8_t>(*at++);
    if (flags & kHasPath) file.path = std::string(takeText(at));
    if (flags & kHasSize) file.size = takeFixed(at);
    const auto count = static_cast<std::size_t>(takeNumber(at));
    file.checksums.reserve(count);
    for (std::size_t c = 0; c < count; ++c) {
        RPTListedChecksum checksum;
        const auto kind = static_cast<std::uint8_t>(*at++);
        if (kind == kInlineKind) {
            checksum.algorithm = takeFixed(at);
            checksum.formatName = std::string(takeText(at));
        } else {
            checksum.formatName = kinds_[kind].first;
            checksum.algorithm = kinds_[kind].second;
        }
        const std::uint64_t form = takeNumber(at);
        const auto length = static_cast<std::size_t>(form >> 1);
        if (form & 1) {
            checksum.value.resize(length * 2);
            for (std::size_t i = 0; i < length; ++i) {
                const auto byte = static_cast<unsigned char>(at[i]);
                checksum.value[2 * i] = kHexDigits[byte >> 4];
                checksum.value[2 * i + 1] = kHexDigits[byte & 0xf];
            }
        } else {
            checksum.value.assign(at, length);
        }
        at += length;
        file.checksums.push_back(std::move(checksum));
    }
    if (flags & kHasProblem) {
        foundation::Error problem;
        problem.domain = domains_[static_cast<std::size_t>(takeNumber(at))];
        problem.code = static_cast<std::int64_t>(takeFixed(at));
        problem.description = std::string(takeText(at));
        problem.failureReason = std::string(takeText(at));
        file.problem = std::move(problem);
    }
    return file;
}

std::optional<std::string_view> RPTListedFiles::path(std::size_t index) const {
    const char* at = entry(index);
    const auto flags = static_cast<std::uint8_t>(*at++);
    if (!(flags & kHasPath)) return std::nullopt;
    return takeText(at);
}

std::optional<std::uint64_t> RPTListedFiles::size(std::size_t index) const {
    const char* at = entry(index);
    const auto flags = static_cast<std::uint8_t>(*at++);
    if (!(flags & kHasSize)) return std::nullopt;
    if (flags & kHasPath) (void)takeText(at);
    return takeFixed(at);
}

bool RPTListedFiles::hasProblem(std::size_t index) const {
    return (static_cast<std::uint8_t>(*entry(index)) & kHasProblem) != 0;
}

}  // namespace outside::Paperlyn
