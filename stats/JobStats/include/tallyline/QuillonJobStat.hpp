#pragma once
// The protocol of every statistics record: a record is read from its record file
// and gives its JSON form. Records are immutable once built, so they are shared
// across queues as std::shared_ptr<const ...> without locking.

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "outside/foundation/Error.hpp"
#include "tallyline/NameVal.hpp"

namespace tallyline {

using outside::foundation::Error;
using outside::foundation::Result;
using Data = std::vector<std::uint8_t>;

class QuillonJobStat {
public:
    virtual ~QuillonJobStat() = default;

    // The compact UTF-8 JSON form; fails only for text that is not valid UTF-8.
    virtual Result<Data> jsonData() const = 0;
    // The same form as a JSON value, so a batch of records can be written as one
    // array with the record's own rules.
    virtual nlohmann::json jsonObject() const = 0;

    // Message form of jsonData(): no value on failure, the error stored when asked for.
    std::optional<Data> jsonDataAndReturnError(Error* error) const;
};

// A record class as a value, for callers that hold only the class and must read
// its files (the harvest reads pending files with the running application's type).
struct StatModelType {
    std::string name;
    Result<std::shared_ptr<const QuillonJobStat>> (*initFromURL)(const std::filesystem::path& url);

    bool operator==(const StatModelType& other) const { return name == other.name; }
};

// Each record class declares its fields once, in initialiser order, as
//   REQUIRED(type, name, "json_key") / OPTIONAL(type, name, "json_key") / LIST(name, "json_key");
// these expand the table into the class's members and accessors.
#define TALLYLINE_FIELD_MEMBER(T, name, key) T name{};
#define TALLYLINE_OPTIONAL_FIELD_MEMBER(T, name, key) std::optional<T> name{};
#define TALLYLINE_LIST_FIELD_MEMBER(name, key) std::vector<NameVal> name{};
#define TALLYLINE_FIELD_ACCESSOR(T, name, key) \
    const T& name() const { return fields_.name; }
#define TALLYLINE_OPTIONAL_FIELD_ACCESSOR(T, name, key) \
    const std::optional<T>& name() const { return fields_.name; }
#define TALLYLINE_LIST_FIELD_ACCESSOR(name, key) \
    const std::vector<NameVal>& name() const { return fields_.name; }

// The body every record class shares: the memberwise initialiser (a Fields value,
// which takes positional or designated initialisers in table order), reading from
// a record file, the JSON form and one accessor per field.
#define TALLYLINE_RECORD_BODY(Class, FIELDS)                                                     \
public:                                                                                          \
    struct Fields {                                                                              \
        FIELDS(TALLYLINE_FIELD_MEMBER, TALLYLINE_OPTIONAL_FIELD_MEMBER, TALLYLINE_LIST_FIELD_MEMBER) \
        bool operator==(const Fields&) const = default;                                          \
    };                                                                                           \
    static constexpr const char* kTypeName = #Class;                                             \
                                                                                                 \
    explicit Class(Fields fields) : fields_(std::move(fields)) {}                                \
                                                                                                 \
    /* Reads and decodes a whole record file; the read or decode error unchanged. */             \
    static Result<std::shared_ptr<const Class>> initFromURL(const std::filesystem::path& url);   \
    /* Message form: null on failure, the error stored when asked for. */                        \
    static std::shared_ptr<const Class> initFromURL(const std::filesystem::path& url, Error* error); \
    /* Decodes the JSON form held in a value. */                                                 \
    static Result<Fields> fieldsFromJson(const nlohmann::json& json);                            \
    static StatModelType modelType();                                                            \
                                                                                                 \
    Result<Data> jsonData() const override;                                                      \
    nlohmann::json jsonObject() const override;                                                  \
                                                                                                 \
    const Fields& fields() const { return fields_; }                                             \
    FIELDS(TALLYLINE_FIELD_ACCESSOR, TALLYLINE_OPTIONAL_FIELD_ACCESSOR, TALLYLINE_LIST_FIELD_ACCESSOR) \
                                                                                                 \
private:                                                                                         \
    const Fields fields_;

}  // namespace tallyline
