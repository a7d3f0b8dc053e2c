#pragma once
// What Relaywick adds to the foundation's keyed archive for data that comes from
// another process: tighter limits (objects, text and data sizes, not only depth
// and total size), the one list of classes a peer's archive may name, and small
// typed readers for the keys of an archived object. A key of the wrong kind
// makes the whole archive unreadable; a missing key reads as empty.
//
// Plain values beside the objects: a file URL is the archived object
// {"$class": "URL", "path": "/abs/path"}; an error object is
// {"$class": "Error", "domain", "code", "description", "failureReason", "userInfo"}.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "outside/foundation/CborCoding.hpp"
#include "outside/foundation/Error.hpp"
#include "outside/foundation/KeyedArchive.hpp"

namespace relaywick {

using Json = nlohmann::json;
using outside::foundation::Error;
using outside::foundation::Result;
using outside::foundation::Status;

inline constexpr const char* kRelaywickErrorDomain = "Relaywick";
inline constexpr const char* kURLClassName = "URL";
inline constexpr const char* kErrorClassName = "Error";

// Codes of kRelaywickErrorDomain beyond the foundation's archive codes.
inline constexpr std::int64_t kArchiveTooManyObjectsError = 10;
inline constexpr std::int64_t kArchiveTextTooLongError = 11;
inline constexpr std::int64_t kArchiveWrongKindError = 12;

struct ArchiveDecodingLimits {
    std::size_t maxBytes = std::size_t{64} << 20;
    std::size_t maxDepth = 32;
    std::size_t maxContainers = 100000;    // maps and arrays
    std::size_t maxValues = 2000000;       // every value, containers included
    std::size_t maxStringBytes = std::size_t{1} << 20;
};

// The classes an archive from a peer may hold: the task classes, their sources
// and outputs, URL and Error, the media classes that travel nested inside tasks,
// and whatever registerArchivableClass added.
std::shared_ptr<const std::set<std::string>> archivableClasses();
// Lets a library that archives its own classes inside tasks (media file details,
// conversion options, essences) add their names once at start.
void registerArchivableClass(const std::string& className);

// archivableClasses() as a reader of many frames keeps it (one object per reader, not
// shared between threads): taken again only when a class was registered since it was
// last taken, so that a frame costs no lock. Each frame sees every class whose
// registration ended before the frame's look.
class ArchivableClassesView {
public:
    const std::set<std::string>& current();

private:
    std::uint64_t generation_ = 0;  // of the list taken; 0 for none yet
    std::shared_ptr<const std::set<std::string>> names_;
};

// Decodes the archive of a peer whose root must be an object of rootClass.
Result<Json> decodeArchive(std::span<const std::uint8_t> data, const std::string& rootClass,
                           const std::set<std::string>& allowedClasses,
                           const ArchiveDecodingLimits& limits = {});
std::vector<std::uint8_t> encodeArchive(const Json& root);

// The members of an archived root object beside its class, each key once, for a reader that
// takes the root apart anyway (the frames of calls and answers): its small root is never
// built as a map. decodeArchiveMembers takes and refuses exactly what decodeArchive does,
// with the same values and errors. A reader of many frames keeps one ArchivedMembers for
// them all, so that a frame costs no list of its own.
class ArchivedMembers {
public:
    // The value of a member, or null when there is none.
    Json* find(std::string_view key);
    const Json* find(std::string_view key) const;
    std::size_t size() const { return members_.size(); }
    // Frees the values (and the list, when a large root made it long).
    void clear();
    // The values are no longer needed: those of a small frame are kept for the next frame
    // to be read into, in their room (see decodeCbor), those of a larger one freed now.
    void recycle();

private:
    friend Status decodeArchiveMembers(std::span<const std::uint8_t>, const std::string&, const std::set<std::string>&,
                                       ArchivedMembers&, const ArchiveDecodingLimits&);
    outside::foundation::CborMembers members_;
    // The size of the frame the values were read from; only a small one's are read into.
    std::size_t frameBytes_ = 0;
    // The class check's list of values still to look at, kept from one frame to the next.
    std::vector<const Json*> pending_;
};
// Decodes into members (their values before are gone, also when it fails).
Status decodeArchiveMembers(std::span<const std::uint8_t> data, const std::string& rootClass,
                            const std::set<std::string>& allowedClasses, ArchivedMembers& members,
                            const ArchiveDecodingLimits& limits = {});

// File URLs as values of dictionaries and arguments.
Json urlValue(const std::string& path);
bool isURLValue(const Json& value);
// The path of a URL value, or nothing for any other value.
std::optional<std::string> urlPath(const Json& value);

// The error object that tasks carry (domain, code, user information). The
// description and failure reason are the foundation Error's; userInfo holds
// further plain values.
struct ErrorObject {
    Error error;
    Json userInfo = Json::object();

    static ErrorObject from(const Error& e) { return ErrorObject{e, Json::object()}; }
    bool operator==(const ErrorObject& other) const {
        return error.domain == other.error.domain && error.code == other.error.code &&
               error.description == other.error.description &&
               error.failureReason == other.error.failureReason && userInfo == other.userInfo;
    }
};
Json archiveErrorObject(const ErrorObject& error);

// Reads the keys of one archived object with their expected kinds. Every read
// of a present key of the wrong kind records a failure; ok() tells at the end.
class ArchiveReader {
public:
    explicit ArchiveReader(const Json& object) : object_(object) {}

    bool has(const char* key) const;
    std::optional<std::string> string(const char* key);
    std::optional<std::vector<std::string>> stringList(const char* key);
    std::int64_t int64(const char* key);
    bool boolean(const char* key);
    double float32(const char* key);  // stored as a 32-bit float, widened to double
    // A nested archived object (a map with a class), or null when missing.
    Json object(const char* key);
    // A nested object of exactly this class, or null when missing.
    Json objectOfClass(const char* key, const char* className);
    std::optional<std::vector<Json>> list(const char* key);
    std::optional<ErrorObject> error(const char* key);

    void fail(const std::string& reason);
    bool ok() const { return failure_.empty(); }
    Status status(const std::string& className) const;

private:
    const Json* find(const char* key) const;
    const Json& object_;
    std::string failure_;
};

// Reads an error object from its archive form; a wrong form gives nothing.
std::optional<ErrorObject> errorObjectFromArchive(const Json& value);

}  // namespace relaywick
