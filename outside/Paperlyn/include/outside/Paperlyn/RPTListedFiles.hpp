#pragma once
// The entries of a read list, held compactly. A list may hold millions of
// entries, and a struct of strings and vectors for each costs several times
// the list's own bytes (a 61-byte md5sum line took about 264 bytes). Here an
// entry is one offset into a shared arena that holds its path, size,
// checksums (digests as bytes) and problem back to back. An entry is
// handed out as an RPTListedFile made when it is asked for.

#include <cstddef>
#include <cstdint>
#include <iterator>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "outside/Paperlyn/RPTListedFile.hpp"

namespace outside::Paperlyn {

class RPTListedFiles {
public:
    class const_iterator {
    public:
        using iterator_category = std::input_iterator_tag;
        using value_type = RPTListedFile;
        using difference_type = std::ptrdiff_t;
        using pointer = void;
        using reference = RPTListedFile;

        const_iterator() = default;
        const_iterator(const RPTListedFiles* files, std::size_t index) : files_(files), index_(index) {}
        RPTListedFile operator*() const { return (*files_)[index_]; }
        const_iterator& operator++() {
            ++index_;
            return *this;
        }
        const_iterator operator++(int) {
            const_iterator before = *this;
            ++index_;
            return before;
        }
        bool operator==(const const_iterator& other) const { return index_ == other.index_; }

    private:
        const RPTListedFiles* files_ = nullptr;
        std::size_t index_ = 0;
    };

    // Room for entries entries.
    void reserve(std::size_t entries);
    void push_back(const RPTListedFile& file);

    std::size_t size() const { return offsets_.size(); }
    bool empty() const { return offsets_.empty(); }
    RPTListedFile operator[](std::size_t index) const;
    RPTListedFile front() const { return (*this)[0]; }
    RPTListedFile back() const { return (*this)[size() - 1]; }
    const_iterator begin() const { return {this, 0}; }
    const_iterator end() const { return {this, size()}; }

    // Parts of entry index without making the whole entry. The path's view
    // lives as long as the list is not changed.
    std::optional<std::string_view> path(std::size_t index) const;
    std::optional<std::uint64_t> size(std::size_t index) const;
    bool hasProblem(std::size_t index) const;

private:
    // What the arena holds for an entry first, bit by bit.
    enum Flags : std::uint8_t { kHasPath = 1, kHasSize = 2, kHasProblem = 4 };
    // Kind number meaning that the name and algorithm follow in the arena:
    // a list with more distinct checksum names than a byte counts.
    static constexpr std::uint8_t kInlineKind = 255;

    // The arena grows a block at a time: a growing single buffer would hold
    // two of itself while it moves.
    static constexpr std::size_t kBlockBytes = 1u << 20;

    std::uint8_t kindOf(const RPTListedChecksum& checksum);
    const char* entry(std::size_t index) const;
    void place(std::string_view bytes);

    // Where each entry starts: its block's number in the high 32 bits, its
    // place in the block in the low ones.
    std::vector<std::uint64_t> offsets_;
    std::vector<std::unique_ptr<char[]>> blocks_;
    std::size_t lastBlockSize_ = 0;
    std::size_t lastBlockUsed_ = 0;
    // Where an entry is put together before it is placed.
    std::string scratch_;
    // The distinct (name, algorithm) pairs, numbered by their first use.
    std::vector<std::pair<std::string, QuillonSecurity::ChecksumType>> kinds_;
    // The error domains of the entries' problems.
    std::vector<std::string> domains_;
};

}  // namespace outside::Paperlyn
