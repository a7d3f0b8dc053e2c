#include "outside/foundation/KeyedArchive.hpp"

#include <algorithm>
#include <utility>

#include "outside/foundation/CborCoding.hpp"
#include "outside/foundation/DeepStack.hpp"
#include "outside/foundation/Log.hpp"

namespace outside::foundation {

namespace {

using json = nlohmann::json;

// Measures the nesting of a CBOR item with an explicit stack, building nothing,
// and stops as soon as it goes past the limit or the bytes end. The library's
// own reader recurses once per level, so the measure tells how deep a stack
// the decode needs, and a hostile archive is refused before it is decoded.
struct CborShape {
    enum class Verdict { fine, tooDeep, malformed } verdict = Verdict::fine;
    std::size_t depth = 0;  // deepest nesting of arrays and maps
    std::string problem;
};

CborShape measureCbor(std::span<const std::uint8_t> data, std::size_t maxDepth) {
    struct Frame {
        std::uint64_t remaining;  // items still to come, when definite
        bool indefinite;
        bool container;  // an array or a map (a chunked string is no level)
    };
    CborShape shape;
    // The stack of open items is kept by the thread from one archive to the next (the
    // frames of calls come one after another), unless a deep archive made it large.
    thread_local std::vector<Frame> kept;
    std::vector<Frame> frames = std::move(kept);
    frames.clear();
    struct GiveBack {
        std::vector<Frame>& frames;
        ~GiveBack() {
            if (frames.capacity() <= 1024) kept = std::move(frames);
        }
    } giveBack{frames};
    std::size_t containers = 0;
    std::size_t at = 0;
    const auto fail = [&](const char* problem) {
        shape.verdict = CborShape::Verdict::malformed;
        shape.problem = problem;
        return shape;
    };
    bool haveRoot = false;
    while (true) {
        if (haveRoot && frames.empty()) break;
        if (at >= data.size()) return fail("the archive ends inside an item");
        const std::uint8_t initial = data[at++];
        const unsigned major = initial >> 5;
        const unsigned info = initial & 31u;
        if (major == 7 && info == 31) {  // the end of an indefinite item
            if (frames.empty() || !frames.back().indefinite) return fail("a break outside an indefinite item");
            if (frames.back().container) --containers;
            frames.pop_back();
        } else {
            std::uint64_t value = info;
            if (info >= 24 && info <= 27) {
                const std::size_t bytes = std::size_t{1} << (info - 24);
                if (data.size() - at < bytes) return fail("the archive ends inside a length");
                value = 0;
                for (std::size_t k = 0; k < bytes; ++k) value = (value << 8) | data[at++];
            } else if (info >= 28 && info <= 30) {
                return fail("a reserved length code");
            }
            const bool indefinite = info == 31;
            if (indefinite && (major < 2 || major == 6)) return fail("an indefinite length where none may be");
            if (!frames.empty() && !frames.back().container) {
                // Inside a chunked string only definite chunks of its own kind may come.
                if (indefinite || (major != 2 && major != 3)) return fail("a chunked string holds another item");
            }
            if (major == 6) continue;  // a tag: the tagged item follows and takes its place
            if (major == 2 || major == 3) {
                if (indefinite) {
                    frames.push_back({0, true, false});
                    haveRoot = true;
                    continue;
                }
                if (data.size() - at < value) return fail("the archive ends inside a string");
                at += static_cast<std::size_t>(value);
            } else if (major == 4 || major == 5) {
                if (++containers > maxDepth) {
                    shape.verdict = CborShape::Verdict::tooDeep;
                    return shape;
                }
                shape.depth = std::max(shape.depth, containers);
                const std::uint64_t items = major == 5 ? value * 2 : value;
                if (major == 5 && value > (std::uint64_t{1} << 62)) return fail("a map longer than the archive");
                if (indefinite || items > 0) {
                    frames.push_back({items, indefinite, true});
                    haveRoot = true;
                    continue;
                }
                --containers;  // an empty array or map ends where it starts
            }
        }
        haveRoot = true;
        // One item is complete: count it against the item that holds it.
        while (!frames.empty() && !frames.back().indefinite) {
            if (--frames.back().remaining > 0) break;
            if (frames.back().container) --containers;
            frames.pop_back();
        }
        if (frames.empty()) break;
    }
    if (at != data.size()) return fail("bytes follow the archived object");
    return shape;
}

Error archiveError(std::int64_t code, std::string description, std::string reason = {}) {
    return Error::make(kKeyedArchiveErrorDomain, code, std::move(description), std::move(reason));
}

}  // namespace

nlohmann::json archiveObject(const std::string& className) {
    nlohmann::json object = nlohmann::json::object();
    object[kArchiveClassKey] = className;
    return object;
}

std::string archiveClassName(const nlohmann::json& object) {
    if (!object.is_object()) return {};
    auto it = object.find(kArchiveClassKey);
    if (it == object.end() || !it->is_string()) return {};
    return it->get<std::string>();
}

std::size_t jsonNestingDepth(const nlohmann::json& value) {
    std::size_t deepest = 0;
    std::vector<std::pair<const nlohmann::json*, std::size_t>> pending{{&value, 0}};
    while (!pending.empty()) {
        const auto [item, depth] = pending.back();
        pending.pop_back();
        if (!item->is_structured()) continue;
        deepest = std::max(deepest, depth + 1);
        for (const auto& child : *item) pending.push_back({&child, depth + 1});
    }
    return deepest;
}

std::vector<std::uint8_t> archivedData(const nlohmann::json& root) {
    std::vector<std::uint8_t> data;
    std::string failure;
    try {
        // Most archives are shallow and written in one pass on this thread; a deeper one
        // is written again on a stack sized for its measured depth.
        data.reserve(256);
        if (!encodeCbor(root, data, kShallowNestingLevels)) {
            data.clear();
            const std::size_t depth = jsonNestingDepth(root);
            const bool ran = runWithDeepStack(depth, [&] {
                try {
                    encodeCbor(root, data, depth);
                } catch (const std::exception& e) {
                    failure = e.what();
                }
            });
            if (!ran) failure = "no thread for its depth";
        }
    } catch (const std::exception& e) {
        failure = e.what();
    }
    if (!failure.empty()) {
        log::error("Could not archive an object: {}", failure);
        return {};
    }
    return data;
}

Result<nlohmann::json> unarchiveObject(std::span<const std::uint8_t> data, const std::string& rootClass,
                                       const std::set<std::string>& allowedClasses, const ArchiveLimits& limits) {
    if (data.size() > limits.maxBytes) {
        return archiveError(kKeyedArchiveTooLargeError, "The archive is too large",
                            std::to_string(data.size()) + " bytes, at most " + std::to_string(limits.maxBytes));
    }
    if (data.empty()) return archiveError(kKeyedArchiveMalformedError, "The archive is empty");

    const CborShape shape = measureCbor(data, limits.maxDepth);
    if (shape.verdict == CborShape::Verdict::tooDeep) {
        return archiveError(kKeyedArchiveTooDeepError, "The archive is nested too deeply",
                            "more than " + std::to_string(limits.maxDepth) + " levels");
    }
    if (shape.verdict == CborShape::Verdict::malformed)
        return archiveError(kKeyedArchiveMalformedError, "The archive is damaged", shape.problem);

    // The measure above has refused what is too deep or not well formed; the decoder
    // refuses the rest that CBOR allows and an archive may not hold (tags, keys that are
    // no text, simple values, chunks of another kind).
    nlohmann::json root;
    CborDecoding decoded = CborDecoding::malformed;
    std::string failure;
    const auto decode = [&] {
        try {
            decoded = decodeCbor(data, root, limits.maxDepth);
        } catch (const std::exception& e) {
            failure = e.what();
        }
    };
    // A shallow archive is decoded right here, without a thread or a std::function for it.
    bool ran = true;
    if (shape.depth <= kShallowNestingLevels) decode();
    else ran = runWithDeepStack(shape.depth, decode);
    if (!ran) return archiveError(kKeyedArchiveMalformedError, "The archive could not be decoded", "no thread for its depth");
    if (!failure.empty()) return archiveError(kKeyedArchiveMalformedError, "The archive is damaged", failure);
    if (decoded != CborDecoding::fine) {
        return archiveError(kKeyedArchiveMalformedError, "The archive is damaged", "an item an archive cannot hold");
    }

    if (!root.is_object() || archiveClassName(root) != rootClass) {
        std::string found = archiveClassName(root);
        return archiveError(kKeyedArchiveWrongClassError, "The archive does not hold a " + rootClass,
                            found.empty() ? "the root is no archived object" : "its root is a " + found);
    }

    // Every map that names a class must name an allowed one; maps without a
    // class are plain dictionaries. An explicit stack: the depth is bounded, but
    // by a limit the caller chooses. Kept by the thread like the measure's stack.
    thread_local std::vector<const nlohmann::json*> pending;
    pending.clear();
    struct Trim {
        ~Trim() {
            if (pending.capacity() > 4096) std::vector<const nlohmann::json*>().swap(pending);
        }
    } trim;
    pending.push_back(&root);
    while (!pending.empty()) {
        const nlohmann::json* node = pending.back();
        pending.pop_back();
        if (node->is_object()) {
            auto it = node->find(kArchiveClassKey);
            if (it != node->end()) {
                if (!it->is_string()) {
                    return archiveError(kKeyedArchiveWrongClassError, "The archive names a class that is no text");
                }
                const auto& name = it->get_ref<const std::string&>();
                if (name != rootClass && allowedClasses.count(name) == 0) {
                    return archiveError(kKeyedArchiveWrongClassError, "The archive holds a class that is not allowed",
                                        name);
                }
            }
            for (const auto& child : *node) {
                if (child.is_structured()) pending.push_back(&child);
            }
        } else if (node->is_array()) {
            for (const auto& child : *node) {
                if (child.is_structured()) pending.push_back(&child);
            }
        }
    }
    return root;
}

}  // namespace outside::foundation
