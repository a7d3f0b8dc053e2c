/*
 * Builds a random UUID as 36 characters of uppercase hex and hyphens, from sixteen bytes of the
 * kernel's random source.
 */
#include "outside/foundation/Uuid.hpp"

#include <sys/random.h>

#include <cerrno>
#include <cstdint>
#include <random>

namespace outside::foundation {

std::string makeUUIDString() {
    std::uint8_t bytes[16];
    std::size_t filled = 0;
    while (filled < sizeof bytes) {
        ssize_t n = getrandom(bytes + filled, sizeof bytes - filled, 0);
        if (n > 0) {
            // A call may deliver fewer bytes than asked for, so filled counts what has arrived and
            // the next call asks only for the rest.
            filled += static_cast<std::size_t>(n);
        } else if (n < 0 && errno == EINTR) {
            continue;
        } else {
            // getrandom unavailable (very old kernel): fall back to the library's source.
            std::random_device rd;
            for (; filled < sizeof bytes; ++filled) bytes[filled] = static_cast<std::uint8_t>(rd());
        }
    }
    bytes[6] = static_cast<std::uint8_t>((bytes[6] & 0x0F) | 0x40);  // version 4
    bytes[8] = static_cast<std::uint8_t>((bytes[8] & 0x3F) | 0x80);  // RFC 4122 variant
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string text;
    text.reserve(36);
    for (int i = 0; i < 16; ++i) {
        // Hyphens go before bytes 4, 6, 8 and 10, which gives groups of 8, 4, 4, 4 and 12 digits.
        if (i == 4 || i == 6 || i == 8 || i == 10) text.push_back('-');
        text.push_back(kHex[bytes[i] >> 4]);
        text.push_back(kHex[bytes[i] & 0x0F]);
    }
    return text;
}

}  // namespace outside::foundation
