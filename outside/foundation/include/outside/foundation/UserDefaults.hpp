#pragma once
// A per-user settings store: registered defaults live in memory only; stored
// values are kept in a JSON file written atomically after each change.
// Missing keys answer as the platform does: false, 0, or no value.

#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace outside::foundation {

using DefaultsData = std::vector<std::uint8_t>;
using DefaultsValue = std::variant<bool, std::int64_t, std::uint64_t, double, std::string, DefaultsData>;
using DefaultsMap = std::map<std::string, DefaultsValue>;

class UserDefaults {
public:
    // domain: the bundle identifier the values belong to.
    UserDefaults(std::filesystem::path file, std::string domain);
    ~UserDefaults();
    UserDefaults(const UserDefaults&) = delete;
    UserDefaults& operator=(const UserDefaults&) = delete;

    // $XDG_CONFIG_HOME/QuillonWorks/<bundle id>.json for the process's bundle
    // identifier. The file is found anew when the identifier or XDG_CONFIG_HOME
    // changes through setStandardBundleIdentifier.
    static UserDefaults& standard();
    static void setStandardBundleIdentifier(const std::string& bundleIdentifier);

    void registerDefaults(const DefaultsMap& defaults);

    std::optional<DefaultsValue> objectForKey(const std::string& key) const;
    // Numbers convert (non-zero is true); the strings "YES"/"true"/"1" read true.
    bool boolForKey(const std::string& key) const;
    // Booleans read 0/1, doubles are truncated, numeric strings are parsed.
    std::int64_t integerForKey(const std::string& key) const;
    std::uint64_t unsignedIntegerForKey(const std::string& key) const;
    double doubleForKey(const std::string& key) const;
    std::optional<std::string> stringForKey(const std::string& key) const;
    std::optional<DefaultsData> dataForKey(const std::string& key) const;

    void setObject(const DefaultsValue& value, const std::string& key);
    void setBool(bool value, const std::string& key) { setObject(DefaultsValue(value), key); }
    void setInteger(std::int64_t value, const std::string& key) { setObject(DefaultsValue(value), key); }
    void removeObjectForKey(const std::string& key);
    // Removes every stored value of the domain (registered defaults stay).
    void removePersistentDomainForName(const std::string& domain);
    // Writes the stored values now; answers whether the file was written.
    bool synchronize();

    const std::string& domain() const;
    const std::filesystem::path& file() const;

private:
    struct State;
    std::unique_ptr<State> state_;
};

}  // namespace outside::foundation
