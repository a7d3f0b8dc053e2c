/*
 * Hashes the bytes of an open descriptor with one or more digest algorithms in a single run of
 * reads. Each requested algorithm is turned into a slot number, the used slots are started, fed
 * the same blocks and finished to hex text, and the caller receives the results only once all of
 * them are ready. The digest objects and the read buffer stay in the state for the next pass, so
 * passes on one object must not overlap. Reading begins at the descriptor's current offset and
 * runs to end of file; the expected size steers only progress and the read-ahead advice.
 */
#include "outside/QuillonSecurity/ChecksumGeneratorFd.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <openssl/evp.h>
#include <xxhash.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <new>
#include <string>

namespace outside::QuillonSecurity {

using foundation::Error;
using foundation::Status;

namespace {

Error checksumError(ChecksumErrorCode code, std::string description, std::string reason = {}) {
    return Error::make(kChecksumErrorDomain, code, std::move(description), std::move(reason));
}

// Relies on the GNU strerror_r, which returns the text and may leave the buffer unused. The
// returned string copies the text before the buffer goes out of scope.
std::string errnoText(int error) {
    char buffer[256];
    return ::strerror_r(error, buffer, sizeof buffer);
}

// The algorithms this build computes, as slots of the state.
constexpr std::array<ChecksumType, 5> kSlots = {kChecksumTypeMD5, kChecksumTypeXXHash64, kChecksumTypeSHA1,
                                                kChecksumTypeSHA256, kChecksumTypeSHA512};

// Returns -1 for an algorithm without a slot, which must be ruled out before the result is cast to
// an index.
int slotOf(ChecksumType algorithm) {
    for (std::size_t i = 0; i < kSlots.size(); ++i)
        if (kSlots[i] == algorithm) return static_cast<int>(i);
    return -1;
}

const char* evpName(ChecksumType algorithm) {
    switch (algorithm) {
        case kChecksumTypeMD5: return "MD5";
        case kChecksumTypeSHA1: return "SHA1";
        case kChecksumTypeSHA256: return "SHA2-256";
        case kChecksumTypeSHA512: return "SHA2-512";
        default: return nullptr;
    }
}

}  // namespace

struct DescriptorChecksummer::State {
    // Both arrays are indexed by slot; the XXHash64 entries stay null because that algorithm keeps
    // its state in xxh.
    std::array<EVP_MD*, kSlots.size()> digests{};
    std::array<EVP_MD_CTX*, kSlots.size()> contexts{};
    XXH64_state_t* xxh = nullptr;
    std::uint8_t* buffer = nullptr;

    State() = default;
    // The raw pointers are owned here, so a copy would free them a second time.
    State(const State&) = delete;
    State& operator=(const State&) = delete;
    ~State() {
        // Slots that were never used still hold null, which the EVP free functions accept.
        for (EVP_MD_CTX* ctx : contexts) EVP_MD_CTX_free(ctx);
        for (EVP_MD* md : digests) EVP_MD_free(md);
        XXH64_freeState(xxh);
        if (buffer != nullptr) ::operator delete(buffer, std::align_val_t{4096});
    }

    // Makes the slot's digest state on first use and starts it afresh.
    bool start(int slot) {
        const ChecksumType algorithm = kSlots[static_cast<std::size_t>(slot)];
        if (algorithm == kChecksumTypeXXHash64) {
            if (xxh == nullptr) xxh = XXH64_createState();
            // The reset uses seed 0 and also drops whatever a stopped or failed pass had already
            // fed in.
            return xxh != nullptr && XXH64_reset(xxh, 0) == XXH_OK;
        }
        auto& md = digests[static_cast<std::size_t>(slot)];
        auto& ctx = contexts[static_cast<std::size_t>(slot)];
        // The fetched algorithm is kept, so later passes skip the provider lookup and only
        // reinitialise the context.
        if (md == nullptr) md = EVP_MD_fetch(nullptr, evpName(algorithm), nullptr);
        if (md == nullptr) return false;
        if (ctx == nullptr) ctx = EVP_MD_CTX_new();
        return ctx != nullptr && EVP_DigestInit_ex2(ctx, md, nullptr) == 1;
    }
    bool update(int slot, const std::uint8_t* bytes, std::size_t count) {
        if (kSlots[static_cast<std::size_t>(slot)] == kChecksumTypeXXHash64)
            return XXH64_update(xxh, bytes, count) == XXH_OK;
        return EVP_DigestUpdate(contexts[static_cast<std::size_t>(slot)], bytes, count) == 1;
    }
    bool finish(int slot, std::string& hex) {
        if (kSlots[static_cast<std::size_t>(slot)] == kChecksumTypeXXHash64) {
            // Canonical big-endian, as xxhsum prints it.
            XXH64_canonical_t canonical;
            XXH64_canonicalFromHash(&canonical, XXH64_digest(xxh));
            hex = ChecksumGenerator::hexString(std::span<const std::uint8_t>(canonical.digest, sizeof canonical.digest));
            return true;
        }
        // Sized for the longest digest; length tells how much was written, so MD5 fills 16 bytes
        // and gives 32 hex characters.
        std::array<std::uint8_t, EVP_MAX_MD_SIZE> digest{};
        unsigned int length = 0;
        if (EVP_DigestFinal_ex(contexts[static_cast<std::size_t>(slot)], digest.data(), &length) != 1) return false;
        hex = ChecksumGenerator::hexString(std::span<const std::uint8_t>(digest.data(), length));
        return true;
    }
};

DescriptorChecksummer::DescriptorChecksummer() : state_(std::make_unique<State>()) {}
DescriptorChecksummer::~DescriptorChecksummer() = default;

// The descriptor is neither rewound nor closed, and its offset moves with the reads. Nothing is
// supplied unless the whole pass succeeds.
Status DescriptorChecksummer::generateChecksumsForDescriptor(int fd, std::uint64_t expectedSize,
                                                             std::span<const ChecksumType> algorithms,
                                                             const ChecksumGenerator::ProgressBlock& progressBlock,
                                                             const ChecksumGenerator::SupplyBlock& checksumSupplyBlock) {
    try {
        // Which slots this pass feeds, each once however often it is asked for.
        std::array<bool, kSlots.size()> used{};
        // The whole list is checked before any digest starts or any byte is read, so an unknown
        // last entry fails as early as an unknown first one.
        for (ChecksumType algorithm : algorithms) {
            const int slot = slotOf(algorithm);
            if (slot < 0) {
                return checksumError(kChecksumErrorUnsupportedAlgorithm,
                                     "Unsupported checksum algorithm " + std::to_string(algorithm));
            }
            used[static_cast<std::size_t>(slot)] = true;
        }
        for (std::size_t slot = 0; slot < kSlots.size(); ++slot) {
            if (used[slot] && !state_->start(static_cast<int>(slot)))
                return checksumError(kChecksumErrorUnsupportedAlgorithm, "The digest could not be computed");
        }
        if (state_->buffer == nullptr)
            state_->buffer = static_cast<std::uint8_t*>(::operator new(kReadSize, std::align_val_t{4096}));
        // The advice is only a hint that cannot change the bytes read, so its result is ignored.
        if (expectedSize > kReadSize) (void)::posix_fadvise(fd, 0, 0, POSIX_FADV_SEQUENTIAL);

        std::uint64_t bytesRead = 0;
        for (;;) {
            const ssize_t count = ::read(fd, state_->buffer, kReadSize);
            if (count < 0) {
                // Saved at once because the fcntl calls below can overwrite errno.
                const int error = errno;
                if (error == EINTR) continue;
                if (error == EAGAIN) {
                    // Opened without blocking (so a FIFO could not hold up the
                    // open); a file system that honours that for files gets a
                    // blocking descriptor from here on.
                    const int flags = ::fcntl(fd, F_GETFL);
                    // Once the flag is cleared, a second EAGAIN finds it unset and becomes a read
                    // error, so this cannot loop forever. The change stays on the open file after
                    // the pass.
                    if (flags >= 0 && (flags & O_NONBLOCK) && ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) == 0) continue;
                }
                return checksumError(kChecksumErrorRead, "The file could not be read", errnoText(error));
            }
            // Only a zero count ends the pass; short reads are hashed as they come. Empty input
            // leaves here without a progress report.
            if (count == 0) break;
            for (std::size_t slot = 0; slot < kSlots.size(); ++slot) {
                if (used[slot] && !state_->update(static_cast<int>(slot), state_->buffer, static_cast<std::size_t>(count)))
                    return checksumError(kChecksumErrorUnsupportedAlgorithm, "The digest could not be computed");
            }
            bytesRead += static_cast<std::uint64_t>(count);
            if (progressBlock) {
                bool stop = false;
                // With 1000 bytes expected, 400 read gives 0.4. A size of zero, or a file that has
                // grown past its size, gives 1.0 instead of a division by zero or a value above 1.
                const double fraction =
                    expectedSize > 0 && bytesRead < expectedSize
                        ? static_cast<double>(bytesRead) / static_cast<double>(expectedSize)
                        : 1.0;
                progressBlock(fraction, bytesRead, stop);
                // A stop wins even after the last block. The digests are left half fed, which the
                // next start clears.
                if (stop) return checksumError(kChecksumErrorStopped, "The checksum pass was stopped");
            }
        }

        // Every digest is finished before the first is handed out, so a late
        // failure still supplies nothing.
        std::array<std::string, kSlots.size()> hex;
        for (std::size_t slot = 0; slot < kSlots.size(); ++slot) {
            if (used[slot] && !state_->finish(static_cast<int>(slot), hex[slot]))
                return checksumError(kChecksumErrorUnsupportedAlgorithm, "The digest could not be computed");
        }
        if (checksumSupplyBlock) {
            // Walks the caller's list and not the slots, so results come in the order asked for
            // and a repeated algorithm is supplied again.
            for (ChecksumType algorithm : algorithms)
                checksumSupplyBlock(hex[static_cast<std::size_t>(slotOf(algorithm))], algorithm);
        }
        return {};
    } catch (const std::bad_alloc&) {
        return checksumError(kChecksumErrorRead, "Not enough memory to checksum the file");
    }
}

}  // namespace outside::QuillonSecurity
