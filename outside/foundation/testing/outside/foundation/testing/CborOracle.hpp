#pragma once
// The library's own CBOR coders as the oracle of the archive's coders: the same verdict
// on any bytes, the same values (of the same kinds, floats bit for bit, since NaN is
// unequal to itself and 1 equals 1.0 under json's ==), the same bytes written.

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <span>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "outside/foundation/CborCoding.hpp"

namespace outside::foundation::testing {

inline bool sameCborValue(const nlohmann::json& a, const nlohmann::json& b) {
    if (a.type() != b.type()) return false;
    switch (a.type()) {
        case nlohmann::json::value_t::number_float: {
            const double x = a.get<double>(), y = b.get<double>();
            return std::memcmp(&x, &y, sizeof x) == 0;
        }
        case nlohmann::json::value_t::binary:
            return a.get_binary() == b.get_binary() && a.get_binary().has_subtype() == b.get_binary().has_subtype();
        case nlohmann::json::value_t::array: {
            if (a.size() != b.size()) return false;
            for (std::size_t i = 0; i < a.size(); ++i) {
                if (!sameCborValue(a[i], b[i])) return false;
            }
            return true;
        }
        case nlohmann::json::value_t::object: {
            if (a.size() != b.size()) return false;
            for (auto i = a.begin(), j = b.begin(); i != a.end(); ++i, ++j) {
                if (i.key() != j.key() || !sameCborValue(i.value(), j.value())) return false;
            }
            return true;
        }
        default:
            return a == b;
    }
}

// Whether data may hold a chunked string inside a chunked string: two bytes at least that
// could be the heads of chunked strings (true also for much data without such a string).
inline bool containsNestedChunk(std::span<const std::uint8_t> data) {
    return std::count_if(data.begin(), data.end(), [](std::uint8_t b) { return b == 0x5F || b == 0x7F; }) >= 2;
}

// Empty when reading data over earlier (a value and members what earlier bytes left, of
// any verdict) gives what reading it alone gives: the same verdict and, where it decodes,
// the same value and members; else what differs.
inline std::string readingOverDiffers(std::span<const std::uint8_t> data, std::size_t maxDepth,
                                      nlohmann::json& earlier, CborMembers& earlierMembers) {
    nlohmann::json alone;
    const CborDecoding verdict = decodeCbor(data, alone, maxDepth);
    if (decodeCbor(data, earlier, maxDepth) != verdict) return "read over an earlier value, another verdict";
    if (verdict == CborDecoding::fine && !sameCborValue(earlier, alone)) return "read over an earlier value, another value";
    CborMembers members;
    const CborDecoding memberVerdict = decodeCborMembers(data, members, maxDepth, 8);
    if (decodeCborMembers(data, earlierMembers, maxDepth, 8) != memberVerdict) {
        return "read over earlier members, another verdict";
    }
    if (memberVerdict == CborDecoding::fine) {
        if (earlierMembers.size() != members.size()) return "read over earlier members, another count";
        for (std::size_t i = 0; i < members.size(); ++i) {
            if (earlierMembers[i].first != members[i].first || !sameCborValue(earlierMembers[i].second, members[i].second)) {
                return "read over earlier members, another member";
            }
        }
    }
    return {};
}

// Empty when both decoders agree on data (and, where it decodes, the value and its
// encoding agree too, and reading it over what the data of the call before left gives the
// same); else what differs. Bytes the archive's decoder finds nested deeper than maxDepth
// are not compared (the library's decoder would recurse as deep).
inline std::string cborCodersDiffer(std::span<const std::uint8_t> data, std::size_t maxDepth = 200) {
    nlohmann::json ours;
    const CborDecoding verdict = decodeCbor(data, ours, maxDepth);
    if (verdict == CborDecoding::tooDeep) return {};
    // What the data of the call before left, to be read over (one per thread).
    thread_local nlohmann::json earlier;
    thread_local CborMembers earlierMembers;
    if (std::string over = readingOverDiffers(data, maxDepth, earlier, earlierMembers); !over.empty()) return over;
    nlohmann::json theirs(nlohmann::json::value_t::discarded);
    try {
        theirs = nlohmann::json::from_cbor(data.begin(), data.end(), /*strict=*/true, /*allow_exceptions=*/false);
    } catch (const std::exception&) {
        // A length past what a container can hold: refused all the same.
    }
    const bool theyDecode = !theirs.is_discarded();
    if ((verdict == CborDecoding::fine) != theyDecode) {
        return theyDecode ? "only the library's decoder takes it" : "only the archive's decoder takes it";
    }
    // The members decoder reads a small map as the whole decoder does, and leaves the rest.
    CborMembers members;
    const CborDecoding memberVerdict = decodeCborMembers(data, members, maxDepth, 8);
    // A small map announces up to 8 members, in its head byte alone or in the byte after it.
    const bool smallMap = !data.empty() && (data[0] >> 5) == 5 &&
                          ((data[0] & 31u) <= 8 || ((data[0] & 31u) == 24 && data.size() > 1 && data[1] <= 8));
    if (memberVerdict == CborDecoding::readWhole) {
        // Only a string chunked inside a chunked string leaves a small map to the whole decoder.
        if (smallMap && !containsNestedChunk(data)) return "the members decoder left a small map";
    } else if (memberVerdict != verdict) {
        return "the members decoder gave another verdict";
    } else if (verdict == CborDecoding::fine) {
        nlohmann::json map = nlohmann::json::object();
        for (auto& [key, value] : members) {
            if (map.contains(key)) return "the members decoder gave a key twice";
            map[key] = std::move(value);
        }
        if (!sameCborValue(map, ours)) return "the members decoder read other members";
    }
    if (!theyDecode) return {};
    if (!sameCborValue(ours, theirs)) return "the decoded values differ";
    std::vector<std::uint8_t> written;
    if (!encodeCbor(ours, written, maxDepth + 1)) return "the archive's encoder gave up";
    if (written != nlohmann::json::to_cbor(theirs)) return "the encodings differ";
    return {};
}

}  // namespace outside::foundation::testing
