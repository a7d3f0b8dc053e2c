#pragma once
// Which attributes two files must share to count as equal: a bit set held in one
// signed 64-bit integer, saved as that integer.

#include <cstdint>

namespace sumwise {

class FileEqualityAttributes {
public:
    using RawValue = std::int64_t;

    static const FileEqualityAttributes size;          // 1
    static const FileEqualityAttributes dateCreated;   // 2
    static const FileEqualityAttributes dateModified;  // 4
    static const FileEqualityAttributes checksum;      // 8
    static const FileEqualityAttributes name;          // 16
    static const FileEqualityAttributes all;           // 31

    constexpr FileEqualityAttributes() = default;
    constexpr explicit FileEqualityAttributes(RawValue rawValue) : rawValue_(rawValue) {}

    constexpr RawValue rawValue() const { return rawValue_; }
    constexpr bool isEmpty() const { return rawValue_ == 0; }
    // True when every bit of other is set here.
    constexpr bool contains(FileEqualityAttributes other) const {
        return (rawValue_ & other.rawValue_) == other.rawValue_;
    }
    constexpr void insert(FileEqualityAttributes other) { rawValue_ |= other.rawValue_; }
    constexpr void remove(FileEqualityAttributes other) { rawValue_ &= ~other.rawValue_; }
    constexpr FileEqualityAttributes intersection(FileEqualityAttributes other) const {
        return FileEqualityAttributes(rawValue_ & other.rawValue_);
    }
    constexpr FileEqualityAttributes operator|(FileEqualityAttributes other) const {
        return FileEqualityAttributes(rawValue_ | other.rawValue_);
    }
    constexpr bool operator==(const FileEqualityAttributes&) const = default;

private:
    RawValue rawValue_ = 0;
};

inline constexpr FileEqualityAttributes FileEqualityAttributes::size{1};
inline constexpr FileEqualityAttributes FileEqualityAttributes::dateCreated{2};
inline constexpr FileEqualityAttributes FileEqualityAttributes::dateModified{4};
inline constexpr FileEqualityAttributes FileEqualityAttributes::checksum{8};
inline constexpr FileEqualityAttributes FileEqualityAttributes::name{16};
inline constexpr FileEqualityAttributes FileEqualityAttributes::all{31};

}  // namespace sumwise
