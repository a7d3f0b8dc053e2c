#include "outside/foundation/KeyedArchive.hpp"

#include <utility>

#include "outside/foundation/Log.hpp"

namespace outside::foundation {

namespace {

using json = nlohmann::json;

// Walks the CBOR without building anything and stops as soon as the nesting
// goes past the limit. The library's own reader recurses once per level, so a
// hostile archive must be measured this way before it is decoded.
class DepthCheck {
public:
    explicit DepthCheck(std::size_t maxDepth) : maxDepth_(maxDepth) {}

    bool null() { return true; }
    bool boolean(bool) { return true; }
    bool number_integer(json::number_integer_t) { return true; }
    bool number_unsigned(json::number_unsigned_t) { return true; }
    bool number_float(json::number_float_t, const json::string_t&) { return true; }
    bool string(json::string_t&) { return true; }
    bool binary(json::binary_t&) { return true; }
    bool key(json::string_t&) { return true; }
    bool start_object(std::size_t) { return push(); }
    bool end_object() { return pop(); }
    bool start_array(std::size_t) { return push(); }
    bool end_array() { return pop(); }
    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& e) {
        malformed_ = true;
        message_ = e.what();
        return false;
    }

    bool tooDeep() const { return tooDeep_; }
    bool malformed() const { return malformed_; }
    const std::string& message() const { return message_; }

private:
    bool push() {
        if (++depth_ > maxDepth_) {
            tooDeep_ = true;
            return false;
        }
        return true;
    }
    bool pop() {
        --depth_;
        return true;
    }

    std::size_t maxDepth_;
    std::size_t depth_ = 0;
    bool tooDeep_ = false;
    bool malformed_ = false;
    std::string message_;
};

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

std::vector<std::uint8_t> archivedData(const nlohmann::json& root) {
    try {
        return nlohmann::json::to_cbor(root);
    } catch (const std::exception& e) {
        log::error("Could not archive an object: {}", e.what());
        return {};
    }
}

Result<nlohmann::json> unarchiveObject(std::span<const std::uint8_t> data, const std::string& rootClass,
                                       const std::set<std::string>& allowedClasses, const ArchiveLimits& limits) {
    if (data.size() > limits.maxBytes) {
        return archiveError(kKeyedArchiveTooLargeError, "The archive is too large",
                            std::to_string(data.size()) + " bytes, at most " + std::to_string(limits.maxBytes));
    }
    if (data.empty()) return archiveError(kKeyedArchiveMalformedError, "The archive is empty");

    try {
        DepthCheck check(limits.maxDepth);
        bool fine = nlohmann::json::sax_parse(data.begin(), data.end(), &check, nlohmann::json::input_format_t::cbor,
                                              /*strict=*/true);
        if (check.tooDeep()) {
            return archiveError(kKeyedArchiveTooDeepError, "The archive is nested too deeply",
                                "more than " + std::to_string(limits.maxDepth) + " levels");
        }
        if (!fine || check.malformed()) {
            return archiveError(kKeyedArchiveMalformedError, "The archive is damaged", check.message());
        }
    } catch (const std::exception& e) {
        return archiveError(kKeyedArchiveMalformedError, "The archive is damaged", e.what());
    }

    nlohmann::json root;
    try {
        root = nlohmann::json::from_cbor(data.begin(), data.end(), /*strict=*/true, /*allow_exceptions=*/true);
    } catch (const std::exception& e) {
        return archiveError(kKeyedArchiveMalformedError, "The archive is damaged", e.what());
    }

    if (!root.is_object() || archiveClassName(root) != rootClass) {
        std::string found = archiveClassName(root);
        return archiveError(kKeyedArchiveWrongClassError, "The archive does not hold a " + rootClass,
                            found.empty() ? "the root is no archived object" : "its root is a " + found);
    }

    // Every map that names a class must name an allowed one; maps without a
    // class are plain dictionaries. An explicit stack: the depth is bounded, but
    // by a limit the caller chooses.
    std::vector<const nlohmann::json*> pending{&root};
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
