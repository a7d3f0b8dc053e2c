#pragma once
// The checksum generator: one read pass over a file feeds every selected
// algorithm. Digests are lower-case hexadecimal; xxHash64 is given in its
// canonical big-endian form, as xxhsum prints it. A pass that was stopped or
// failed to read supplies no checksum at all.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "outside/foundation/Error.hpp"
#include "outside/foundation/FileSystem.hpp"

namespace outside::QuillonSecurity {

// The algorithm numbers of the checksum framework.
using ChecksumType = std::uint64_t;
inline constexpr ChecksumType kChecksumTypeMD5 = 1;
inline constexpr ChecksumType kChecksumTypeXXHash64 = 2;
inline constexpr ChecksumType kChecksumTypeSHA1 = 8;
inline constexpr ChecksumType kChecksumTypeSHA256 = 16;
inline constexpr ChecksumType kChecksumTypeSHA512 = 32;

inline constexpr const char* kChecksumErrorDomain = "QuillonSecurity";
enum ChecksumErrorCode : std::int64_t {
    kChecksumErrorUnsupportedAlgorithm = 1,
    kChecksumErrorRead = 2,
    kChecksumErrorStopped = 3,
    kChecksumErrorNotARegularFile = 4,
};

// A checksum's hexadecimal text with its algorithm.
struct ChecksumPair {
    std::string value;
    ChecksumType algorithm = 0;
    bool operator==(const ChecksumPair&) const = default;
};

// What a pass over a file saw of the file it opened: its attributes (from the
// open descriptor) before the first read, and whether they were still the
// same (device, inode, size, modification time) once the pass had read the
// file's bytes. A digest of a file that changed meanwhile belongs to no
// version of it.
struct ChecksummedFileStamp {
    foundation::FileAttributes before;
    bool changedWhileRead = false;
};

class ChecksumGenerator {
public:
    // fraction of this input done (0 to 1), bytes read so far, stop flag to set.
    using ProgressBlock = std::function<void(double fraction, std::uint64_t bytesRead, bool& stop)>;
    // once per algorithm that completed, in the order the algorithms were given.
    using SupplyBlock = std::function<void(const std::string& checksum, ChecksumType algorithm)>;

    // Algorithms outside the five known numbers make every pass fail.
    explicit ChecksumGenerator(std::vector<ChecksumType> algorithms);
    ~ChecksumGenerator();
    ChecksumGenerator(ChecksumGenerator&&) noexcept;
    ChecksumGenerator& operator=(ChecksumGenerator&&) noexcept;

    const std::vector<ChecksumType>& algorithms() const;

    // Reads the file once (large reads, sequential read-ahead advice). With
    // several algorithms the hashers run in parallel over the same buffer; one
    // algorithm over a file of several blocks hashes the file where the page
    // cache holds it, mapped, a block at a time. Both blocks are called on the
    // calling thread before this returns. Fails, and supplies nothing, when
    // the file cannot be opened or read, is no regular file, was cut short
    // under the mapping, or the progress block set the stop flag.
    foundation::Status generateChecksumsForFile(const std::filesystem::path& file,
                                                const ProgressBlock& progressBlock,
                                                const SupplyBlock& checksumSupplyBlock) const;
    // The same, and stamp (when the pass succeeded) tells what the pass saw of
    // the file. Both looks are taken from the open descriptor, so they describe
    // exactly the file that was read, with no second lookup of its path.
    foundation::Status generateChecksumsForFile(const std::filesystem::path& file,
                                                const ProgressBlock& progressBlock,
                                                const SupplyBlock& checksumSupplyBlock,
                                                ChecksummedFileStamp& stamp) const;
    // The same pass over a file the caller has opened (and confined) itself,
    // read from its start whatever the descriptor's offset: the type check
    // comes from the descriptor before any read (FIFOs and devices are
    // refused), one digest over a large file is hashed where the page cache
    // holds it, and stamp tells what the pass saw. name goes into the error
    // texts. The descriptor stays open. Safe to call from several threads at
    // once, each with its own descriptor.
    foundation::Status generateChecksumsForDescriptor(int fd, const std::string& name,
                                                      const ProgressBlock& progressBlock,
                                                      const SupplyBlock& checksumSupplyBlock,
                                                      ChecksummedFileStamp& stamp) const;
    foundation::Status generateChecksumForData(std::span<const std::uint8_t> data,
                                               const ProgressBlock& progressBlock,
                                               const SupplyBlock& checksumSupplyBlock) const;

    // The bytes a hexadecimal text denotes (either letter case), or nothing when
    // the text has an odd length or a character that is not a hex digit.
    static std::optional<std::vector<std::uint8_t>> dataFromHexString(std::string_view hex);
    static std::string hexString(std::span<const std::uint8_t> bytes);
    static bool isSupportedAlgorithm(ChecksumType algorithm);

    // Size of one read.
    static constexpr std::size_t kReadSize = 4u << 20;

private:
    foundation::Status checksumFile(const std::filesystem::path& file, const ProgressBlock& progressBlock,
                                    const SupplyBlock& checksumSupplyBlock, ChecksummedFileStamp* stamp) const;
    foundation::Status checksumOpenFile(int fd, const std::string& name, bool rewind,
                                        const ProgressBlock& progressBlock, const SupplyBlock& checksumSupplyBlock,
                                        ChecksummedFileStamp* stamp) const;

    struct State;
    std::unique_ptr<State> state_;
};

}  // namespace outside::QuillonSecurity
