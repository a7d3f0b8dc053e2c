/*
 * Turns CBOR bytes into JSON values and back. Decoding moves one cursor through the input: item()
 * reads a value and calls itself for nested ones, argument() and string() consume the pieces, and
 * a false return leaves its reason in outcome_ for the entry points to answer. Encoding appends to
 * a byte vector, with head() writing the type and count in front of integers, strings, lists and
 * maps. Both directions count nesting against a limit given by the caller. Decoding can read over
 * values left from an earlier call, so their storage is used again.
 */
#include "outside/foundation/CborCoding.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <utility>

namespace outside::foundation {

namespace {

using json = nlohmann::json;

// Serves one reading of one buffer. It points into the caller's bytes without owning them, so they
// must outlive it. After a false return the cursor stays where reading stopped and the target may
// be half filled.
class Decoder {
public:
    Decoder(std::span<const std::uint8_t> data, std::size_t maxDepth)
        : at_(data.data()), end_(data.data() + data.size()), maxDepth_(maxDepth) {}

    // Exactly one item must fill the input: empty input is malformed, and so is 01 02, where a
    // second item follows the first.
    CborDecoding run(json& value) {
        if (!item(value, 0)) return outcome_;
        if (at_ != end_) return CborDecoding::malformed;  // bytes after the item
        return CborDecoding::fine;
    }

    // The map at depth 0 as item() reads it, each member into members rather than a map.
    CborDecoding runMembers(CborMembers& members, std::size_t maxMembers) {
        // Only a map with its count in the head is read here. A2 has major type 5 and count 2, so
        // it goes on; BF, a map without a count, any other type and empty input are handed back as
        // readWhole.
        if (at_ == end_ || (*at_ >> 5) != 5 || (*at_ & 31u) == 31) return CborDecoding::readWhole;
        nestedChunksReadWhole_ = true;
        const std::uint8_t* const start = at_;
        ++at_;
        std::uint64_t n = 0;
        // The map itself takes up one level, so a limit of 0 refuses it, as item() refuses a
        // container at depth 0.
        if (maxDepth_ == 0) return CborDecoding::tooDeep;
        if (!argument(*start & 31u, n)) return outcome_;
        // The count comes from the input and is checked before it sizes the reserve below, so a
        // huge declared count costs no memory.
        if (n > maxMembers) {
            at_ = start;
            return CborDecoding::readWhole;
        }
        // The members of the map read before are read into, in their places: the first taken
        // are those up to `used`, the rest are freed at the end.
        std::size_t used = 0;
        if (members.capacity() < n) members.reserve(static_cast<std::size_t>(n));
        for (std::uint64_t i = 0; i < n; ++i) {
            if (at_ == end_) return CborDecoding::malformed;
            const std::uint8_t keyHead = *at_++;
            // The key is read into the slot after those taken, which may be an old entry or a new
            // one. An early return therefore leaves a mix of new and old members.
            if (used == members.size()) members.emplace_back();
            std::string& key = members[used].first;
            key.clear();
            if (!string(keyHead, 3, key, 1)) return outcome_;
            const auto taken = members.begin() + static_cast<std::ptrdiff_t>(used);
            auto same = std::find_if(members.begin(), taken, [&](const auto& m) { return sameCborKey(m.first, key); });
            // A repeated key does not take its slot. For keys a, b, a the third is read into slot
            // 2 but matches slot 0, so slot 0 gets the new value, used stays 2 and slot 2 is free
            // for the next key.
            if (same == taken) ++used;
            if (!item(same->second, 1)) return outcome_;
        }
        // Drops old entries beyond the last one taken, including a slot that held only a repeated
        // key.
        members.erase(members.begin() + static_cast<std::ptrdiff_t>(used), members.end());
        if (at_ != end_) return CborDecoding::malformed;
        return CborDecoding::fine;
    }

private:
    bool fail() {
        outcome_ = CborDecoding::malformed;
        return false;
    }
    bool tooDeep() {
        outcome_ = CborDecoding::tooDeep;
        return false;
    }

    // The argument of a head whose additional information is info: the value itself
    // below 24, else the 1, 2, 4 or 8 bytes that follow. Reserved codes (28-30) and the
    // indefinite code (31) are not arguments.
    bool argument(unsigned info, std::uint64_t& value) {
        if (info < 24) {
            value = info;
            return true;
        }
        // Code 31 fails here too, so callers that accept indefinite lengths must test for it
        // before calling.
        if (info > 27) return fail();
        // Codes 24 to 27 give 1, 2, 4 and 8 bytes, most significant first. For 19 01 00 the code
        // is 25, two bytes follow and the value is 256.
        const std::size_t bytes = std::size_t{1} << (info - 24);
        if (static_cast<std::size_t>(end_ - at_) < bytes) return fail();
        value = 0;
        for (std::size_t k = 0; k < bytes; ++k) value = (value << 8) | *at_++;
        return true;
    }

    // A byte or text string whose head byte was initial (of major type 2 or 3), appended
    // to out; an indefinite one takes definite or indefinite chunks of its own kind.
    template <class Bytes>
    bool string(std::uint8_t initial, unsigned major, Bytes& out, std::size_t depth) {
        // This check also keeps map keys to text and chunks to the kind of their string, since
        // both come through here with the major type they need.
        if ((initial >> 5) != major) return fail();
        const unsigned info = initial & 31u;
        if (info == 31) {
            // A chunked string is no level of its own; chunks chunked again count one each.
            if (depth > maxDepth_) return tooDeep();
            for (;;) {
                if (at_ == end_) return fail();
                const std::uint8_t next = *at_++;
                // FF ends the innermost open string. Chunks are appended in turn, so 7F 61 61 61
                // 62 FF reads as "ab".
                if (next == 0xFF) return true;
                // Equal head bytes mean the same kind and again no length. With the flag set,
                // reading stops with readWhole instead of going deeper.
                if (nestedChunksReadWhole_ && next == initial) {  // a chunk chunked again
                    outcome_ = CborDecoding::readWhole;
                    return false;
                }
                if (!string(next, major, out, depth + 1)) return false;
            }
        }
        std::uint64_t length = 0;
        if (!argument(info, length)) return false;
        // Compared as a 64-bit count before the pointer moves, so a length larger than the input
        // cannot carry at_ past end_.
        if (static_cast<std::uint64_t>(end_ - at_) < length) return fail();
        // Bytes go into a text as chars: one copy, not a conversion byte by byte.
        using Unit = typename Bytes::value_type;
        const auto* from = reinterpret_cast<const Unit*>(at_);
        out.insert(out.end(), from, from + length);
        at_ += length;
        return true;
    }

    // Reads the item at the cursor into value, replacing what it held. The depth is the number of
    // containers around the item: 0 at the top, one more for list items, map keys and map values.
    bool item(json& value, std::size_t depth) {
        if (at_ == end_) return fail();
        const std::uint8_t initial = *at_++;
        const unsigned major = initial >> 5;
        const unsigned info = initial & 31u;
        std::uint64_t n = 0;
        switch (major) {
            case 0:
                if (!argument(info, n)) return false;
                value = static_cast<json::number_unsigned_t>(n);
                return true;
            case 1:
                if (!argument(info, n)) return false;
                // CBOR stores a negative number as -1 - n: 20 has n = 0 and reads -1, while 38 63
                // has n = 99 and reads -100.
                value = static_cast<json::number_integer_t>(-1) - static_cast<json::number_integer_t>(n);
                return true;
            case 2: {
                json::binary_t::container_type bytes;
                if (!string(initial, 2, bytes, depth)) return false;
                value = json::binary(std::move(bytes));
                return true;
            }
            case 3: {
                // Read straight into the value's own text (a text read before keeps its room).
                if (value.is_string()) value.get_ref<std::string&>().clear();
                else value = json(json::value_t::string);
                return string(initial, 3, value.get_ref<std::string&>(), depth);
            }
            case 4: {
                // Only containers are stopped at the limit; plain values may sit right at it. With
                // a limit of 1, [1] is read and [[1]] is too deep.
                if (depth >= maxDepth_) return tooDeep();
                const bool indefinite = info == 31;
                if (!indefinite && !argument(info, n)) return false;
                // A list read before is read into: its items, in their places, are read over, and
                // those left over are freed at the end.
                if (!value.is_array()) value = json(json::value_t::array);
                auto& items = value.get_ref<json::array_t&>();
                std::size_t used = 0;
                // Hands out old slots first and grows the list after them. If three items were
                // there and two are read, used ends at 2 and the third is erased. The reference is
                // good only until the next call, as growing may move the items.
                auto next = [&]() -> json& { return used < items.size() ? items[used++] : (++used, items.emplace_back()); };
                if (indefinite) {
                    for (;;) {
                        if (at_ == end_) return fail();
                        if (*at_ == 0xFF) {
                            ++at_;
                            items.erase(items.begin() + static_cast<std::ptrdiff_t>(used), items.end());
                            return true;
                        }
                        if (!item(next(), depth + 1)) return false;
                    }
                }
                // Every item takes a byte at least: no more room than the bytes left.
                items.reserve(static_cast<std::size_t>(std::min<std::uint64_t>(n, static_cast<std::uint64_t>(end_ - at_))));
                for (std::uint64_t i = 0; i < n; ++i) {
                    if (!item(next(), depth + 1)) return false;
                }
                items.erase(items.begin() + static_cast<std::ptrdiff_t>(used), items.end());
                return true;
            }
            case 5: {
                if (depth >= maxDepth_) return tooDeep();
                const bool indefinite = info == 31;
                if (!indefinite && !argument(info, n)) return false;
                // Unlike a list, an old map is emptied first, because its members are found by key
                // and stale ones would otherwise remain.
                if (value.is_object()) value.get_ref<json::object_t&>().clear();
                else value = json(json::value_t::object);
                auto& members = value.get_ref<json::object_t&>();
                for (std::uint64_t i = 0; indefinite || i < n; ++i) {
                    if (at_ == end_) return fail();
                    const std::uint8_t keyHead = *at_++;
                    // FF ends the map only where a key could start. After a key it reaches item(),
                    // which refuses it, so a key without a value is malformed.
                    if (indefinite && keyHead == 0xFF) return true;
                    std::string key;
                    if (!string(keyHead, 3, key, depth + 1)) return false;
                    // A key given twice keeps the value given last.
                    if (!item(members[std::move(key)], depth + 1)) return false;
                }
                return true;
            }
            case 6:
                return fail();  // tags are refused
            default:
                break;
        }
        // Only major type 7 gets here, and the whole head byte selects the case. Simple values
        // other than false, true and null, such as F7 (undefined), are refused.
        switch (initial) {
            case 0xF4: value = false; return true;
            case 0xF5: value = true; return true;
            case 0xF6: value = nullptr; return true;
            case 0xF9: {
                if (end_ - at_ < 2) return fail();
                // A half-precision number has 1 sign bit, 5 exponent bits and 10 fraction bits.
                // For 3C00 the exponent is 15 and the fraction 0, giving 1024 * 2^(15-25) = 1.
                const unsigned half = (unsigned{at_[0]} << 8) | unsigned{at_[1]};
                at_ += 2;
                const int exponent = static_cast<int>((half >> 10) & 0x1Fu);
                const unsigned mantissa = half & 0x3FFu;
                double magnitude = 0;
                // Exponent 0 means zero or a subnormal without the implied leading 1024: 0001 is
                // 2^-24.
                if (exponent == 0) magnitude = std::ldexp(mantissa, -24);
                else if (exponent == 31) magnitude = mantissa == 0 ? std::numeric_limits<double>::infinity()
                                                                   : std::numeric_limits<double>::quiet_NaN();
                else magnitude = std::ldexp(mantissa + 1024, exponent - 25);
                // Negating the magnitude rather than testing its value keeps the sign of zero, so
                // 8000 reads as -0.0.
                value = (half & 0x8000u) != 0 ? -magnitude : magnitude;
                return true;
            }
            case 0xFA: {
                if (end_ - at_ < 4) return fail();
                std::uint32_t bits = 0;
                // Shifting builds the number from its big-endian bytes whatever the host's byte
                // order; the bit pattern is then copied into the float.
                for (int k = 0; k < 4; ++k) bits = (bits << 8) | *at_++;
                float f = 0;
                std::memcpy(&f, &bits, sizeof f);
                value = static_cast<double>(f);
                return true;
            }
            case 0xFB: {
                if (end_ - at_ < 8) return fail();
                std::uint64_t bits = 0;
                for (int k = 0; k < 8; ++k) bits = (bits << 8) | *at_++;
                double d = 0;
                std::memcpy(&d, &bits, sizeof d);
                value = d;
                return true;
            }
            default:
                return fail();
        }
    }

    const std::uint8_t* at_;
    const std::uint8_t* const end_;
    const std::size_t maxDepth_;
    CborDecoding outcome_ = CborDecoding::malformed;
    bool nestedChunksReadWhole_ = false;
};

// Writes the shortest head that holds n. For type 0, 23 is the single byte 17, 24 becomes 18 18
// and 500 becomes 19 01 F4.
void head(std::vector<std::uint8_t>& out, std::uint8_t major, std::uint64_t n) {
    const auto type = static_cast<std::uint8_t>(major << 5);
    if (n <= 23) {
        out.push_back(static_cast<std::uint8_t>(type | n));
        return;
    }
    int bytes = 8;
    std::uint8_t info = 27;
    if (n <= 0xFFu) {
        bytes = 1;
        info = 24;
    } else if (n <= 0xFFFFu) {
        bytes = 2;
        info = 25;
    } else if (n <= 0xFFFFFFFFu) {
        bytes = 4;
        info = 26;
    }
    out.push_back(static_cast<std::uint8_t>(type | info));
    for (int k = bytes - 1; k >= 0; --k) out.push_back(static_cast<std::uint8_t>(n >> (8 * k)));
}

// Writes the prefix, then the bits from the top byte down: 1.5 as a float with prefix FA gives FA
// 3F C0 00 00.
template <class T>
void bigEndian(std::vector<std::uint8_t>& out, std::uint8_t prefix, T number) {
    static_assert(sizeof(T) == 4 || sizeof(T) == 8);
    std::conditional_t<sizeof(T) == 4, std::uint32_t, std::uint64_t> bits;
    std::memcpy(&bits, &number, sizeof bits);
    out.push_back(prefix);
    for (int k = static_cast<int>(sizeof bits) - 1; k >= 0; --k) out.push_back(static_cast<std::uint8_t>(bits >> (8 * k)));
}

// The length counts bytes, not characters, and the bytes are copied as they are, with no check of
// their encoding.
void text(std::vector<std::uint8_t>& out, std::string_view s) {
    head(out, 3, s.size());
    const auto* from = reinterpret_cast<const std::uint8_t*>(s.data());
    out.insert(out.end(), from, from + s.size());
}

// False means that a container lies at or below the depth limit. What was appended before that
// point stays in out, so the caller must discard it.
bool encode(const json& value, std::vector<std::uint8_t>& out, std::size_t depth, std::size_t maxDepth) {
    switch (value.type()) {
        case json::value_t::null: out.push_back(0xF6); return true;
        case json::value_t::boolean: out.push_back(value.get<bool>() ? 0xF5 : 0xF4); return true;
        case json::value_t::number_integer: {
            const auto n = value.get<json::number_integer_t>();
            // Signed values of zero or more are written like unsigned ones. -1 - n fits even for
            // the smallest integer; -500 becomes 499, written 39 01 F3.
            if (n >= 0) head(out, 0, static_cast<std::uint64_t>(n));
            else head(out, 1, static_cast<std::uint64_t>(-1 - n));
            return true;
        }
        case json::value_t::number_unsigned: head(out, 0, value.get<json::number_unsigned_t>()); return true;
        case json::value_t::number_float: {
            const double d = value.get<double>();
            // NaN and the infinities take three bytes as half-precision numbers, and every NaN is
            // written alike. A finite number goes out as a float only if it comes back unchanged:
            // 0.5 takes 5 bytes, 0.1 takes 9. The range test comes first because converting a
            // double beyond float's range is undefined.
            if (std::isnan(d)) {
                out.insert(out.end(), {0xF9, 0x7E, 0x00});
            } else if (std::isinf(d)) {
                out.insert(out.end(), {0xF9, static_cast<std::uint8_t>(d > 0 ? 0x7C : 0xFC), 0x00});
            } else if (d >= static_cast<double>(std::numeric_limits<float>::lowest()) &&
                       d <= static_cast<double>(std::numeric_limits<float>::max()) &&
                       static_cast<double>(static_cast<float>(d)) == d) {
                bigEndian(out, 0xFA, static_cast<float>(d));
            } else {
                bigEndian(out, 0xFB, d);
            }
            return true;
        }
        case json::value_t::string: text(out, value.get_ref<const std::string&>()); return true;
        case json::value_t::binary: {
            const auto& bytes = value.get_binary();
            // A subtype of 5 puts D8 05 before the byte string. The decoder above refuses tags, so
            // such output cannot be read back through it.
            if (bytes.has_subtype()) {
                // The subtype goes out as a tag of at least one byte, never in the head alone.
                const std::uint64_t subtype = bytes.subtype();
                int width = 8;
                std::uint8_t tag = 0xDB;
                if (subtype <= 0xFFu) {
                    width = 1;
                    tag = 0xD8;
                } else if (subtype <= 0xFFFFu) {
                    width = 2;
                    tag = 0xD9;
                } else if (subtype <= 0xFFFFFFFFu) {
                    width = 4;
                    tag = 0xDA;
                }
                out.push_back(tag);
                for (int k = width - 1; k >= 0; --k) out.push_back(static_cast<std::uint8_t>(subtype >> (8 * k)));
            }
            head(out, 2, bytes.size());
            out.insert(out.end(), bytes.begin(), bytes.end());
            return true;
        }
        case json::value_t::array: {
            if (depth >= maxDepth) return false;
            const auto& items = value.get_ref<const json::array_t&>();
            head(out, 4, items.size());
            for (const auto& item : items) {
                if (!encode(item, out, depth + 1, maxDepth)) return false;
            }
            return true;
        }
        case json::value_t::object: {
            if (depth >= maxDepth) return false;
            const auto& members = value.get_ref<const json::object_t&>();
            head(out, 5, members.size());
            // Keys and values alternate, in the sorted key order of the JSON object.
            for (const auto& [key, member] : members) {
                text(out, key);
                if (!encode(member, out, depth + 1, maxDepth)) return false;
            }
            return true;
        }
        case json::value_t::discarded:
        default:
            return true;  // written as nothing, as the library does
    }
}

}  // namespace

CborDecoding decodeCbor(std::span<const std::uint8_t> data, nlohmann::json& value, std::size_t maxDepth) {
    return Decoder(data, maxDepth).run(value);
}

CborDecoding decodeCborMembers(std::span<const std::uint8_t> data, CborMembers& members, std::size_t maxDepth,
                               std::size_t maxMembers) {
    return Decoder(data, maxDepth).runMembers(members, maxMembers);
}

// Appends to out without clearing it.
bool encodeCbor(const nlohmann::json& value, std::vector<std::uint8_t>& out, std::size_t maxDepth) {
    return encode(value, out, 0, maxDepth);
}

// Writes only the count. The caller must follow it with exactly that many pairs, each a text key
// and then one value.
void appendCborMapHead(std::vector<std::uint8_t>& out, std::size_t members) { head(out, 5, members); }

void appendCborText(std::vector<std::uint8_t>& out, std::string_view value) { text(out, value); }

void appendCborUnsigned(std::vector<std::uint8_t>& out, std::uint64_t value) { head(out, 0, value); }

void appendCborBoolean(std::vector<std::uint8_t>& out, bool value) { out.push_back(value ? 0xF5 : 0xF4); }

// Empties the deepest containers first, recursing once per level down to maxDepth; anything deeper
// is left to the ordinary teardown. The value itself stays an empty list or map, and plain values
// are not touched.
void releaseNested(nlohmann::json& value, std::size_t maxDepth) {
    // Emptied below first, a container's own teardown finds nothing to move.
    if (maxDepth == 0) return;
    if (value.is_array()) {
        auto& items = value.get_ref<json::array_t&>();
        for (auto& item : items) {
            if (item.is_structured()) releaseNested(item, maxDepth - 1);
        }
        items.clear();
    } else if (value.is_object()) {
        auto& members = value.get_ref<json::object_t&>();
        for (auto& member : members) {
            if (member.second.is_structured()) releaseNested(member.second, maxDepth - 1);
        }
        members.clear();
    }
}

}  // namespace outside::foundation
