/*
 * Gives each record class the same JSON code from a single field table. The table is a macro
 * taking three macros (required, optional, list), and the definition macro expands it twice: with
 * the READ set to fill a Fields value, and with the WRITE set to build the object again. Loading
 * goes from file to parsed JSON, object check, fields and finally a shared immutable record;
 * saving goes from fields to object to bytes. The first error on the loading path ends it and is
 * returned as it is.
 */
#pragma once
// Shared reading and writing of the records' JSON form. Each record's .cpp expands
// TALLYLINE_DEFINE_RECORD with its field table.

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "outside/foundation/JsonCoding.hpp"
#include "tallyline/QuillonJobStat.hpp"

namespace tallyline::detail {

using outside::foundation::Json;
using outside::foundation::JsonReader;

// A list of NameVal pairs: present, an array, and every element a complete pair.
std::vector<NameVal> readNameValList(JsonReader& reader, const char* key);
// Counterpart of readNameValList. Pairs become array elements, so order and repeated names
// survive, and an empty list is written as [] rather than left out, which the required read
// accepts.
Json nameValListJson(const std::vector<NameVal>& list);

// Reads the whole file and parses it; the read or parse error unchanged.
Result<Json> readJsonObjectFile(const std::filesystem::path& url);
// A value that must be an object before its members are read.
outside::foundation::Status requireObject(const Json& json, const char* typeName);

// Fails when the value has no JSON text form, for example when a string holds invalid UTF-8.
Result<Data> jsonBytes(const Json& json);

}  // namespace tallyline::detail

// The READ macros need locals called fields and reader in the expanding function. They don't
// return on failure: later members are still read, and the reader is checked once after the whole
// table.
#define TALLYLINE_READ_REQUIRED(T, name, key) fields.name = reader.required<T>(key);
#define TALLYLINE_READ_OPTIONAL(T, name, key) fields.name = reader.optional<T>(key);
// A bad list leaves an empty vector in the field; only the reader's state shows the failure, so
// the check after the table must stay.
#define TALLYLINE_READ_LIST(name, key) fields.name = ::tallyline::detail::readNameValList(reader, key);
// The WRITE macros need a local called object and the member fields_. Keys come from the same
// table as in reading, so a renamed key changes both directions at once, and record files already
// on disk keep the old one.
#define TALLYLINE_WRITE_REQUIRED(T, name, key) object[key] = fields_.name;
// An unset optional leaves its key out instead of writing null.
#define TALLYLINE_WRITE_OPTIONAL(T, name, key) \
    if (fields_.name) object[key] = *fields_.name;
#define TALLYLINE_WRITE_LIST(name, key) object[key] = ::tallyline::detail::nameValListJson(fields_.name);

// Expand this inside namespace tallyline, because Result, Error and QuillonJobStat are
// unqualified. Class must declare Fields, kTypeName, fields_ and the members defined here, and be
// constructible from Fields. fieldsFromJson checks the shape before creating the reader; both
// initFromURL overloads share one path, the second turning the error into a null pointer plus an
// optional out-parameter. modelType wraps the loader so that callers holding only a StatModelType
// can load a record as its base type. Each line but the last needs its trailing backslash.
#define TALLYLINE_DEFINE_RECORD(Class, FIELDS)                                                    \
    Result<Class::Fields> Class::fieldsFromJson(const nlohmann::json& json) {                     \
        if (auto shape = ::tallyline::detail::requireObject(json, kTypeName); !shape)             \
            return shape.error();                                                                 \
        ::outside::foundation::JsonReader reader(json, kTypeName);                                \
        Fields fields;                                                                            \
        FIELDS(TALLYLINE_READ_REQUIRED, TALLYLINE_READ_OPTIONAL, TALLYLINE_READ_LIST)             \
        if (!reader.ok()) return reader.error();                                                  \
        return fields;                                                                            \
    }                                                                                             \
                                                                                                  \
    Result<std::shared_ptr<const Class>> Class::initFromURL(const std::filesystem::path& url) {   \
        auto json = ::tallyline::detail::readJsonObjectFile(url);                                 \
        if (!json) return json.error();                                                           \
        auto fields = fieldsFromJson(*json);                                                      \
        if (!fields) return fields.error();                                                       \
        return std::shared_ptr<const Class>(std::make_shared<const Class>(std::move(*fields)));   \
    }                                                                                             \
                                                                                                  \
    std::shared_ptr<const Class> Class::initFromURL(const std::filesystem::path& url, Error* error) { \
        auto stat = initFromURL(url);                                                             \
        if (stat) return *stat;                                                                   \
        if (error) *error = stat.error();                                                         \
        return nullptr;                                                                           \
    }                                                                                             \
                                                                                                  \
    StatModelType Class::modelType() {                                                            \
        return StatModelType{                                                                     \
            kTypeName, [](const std::filesystem::path& url) -> Result<std::shared_ptr<const QuillonJobStat>> { \
                auto stat = Class::initFromURL(url);                                              \
                if (!stat) return stat.error();                                                   \
                return std::shared_ptr<const QuillonJobStat>(*stat);                              \
            }};                                                                                   \
    }                                                                                             \
                                                                                                  \
    nlohmann::json Class::jsonObject() const {                                                    \
        nlohmann::json object = nlohmann::json::object();                                         \
        FIELDS(TALLYLINE_WRITE_REQUIRED, TALLYLINE_WRITE_OPTIONAL, TALLYLINE_WRITE_LIST)          \
        return object;                                                                            \
    }                                                                                             \
                                                                                                  \
    Result<Data> Class::jsonData() const { return ::tallyline::detail::jsonBytes(jsonObject()); }
