#pragma once
// Sets (or unsets) one environment variable for a scope and puts the old state back.

#include <optional>
#include <string>

namespace testsupport {

class ScopedEnvironmentVariable {
public:
    // value nullopt unsets the variable for the scope.
    ScopedEnvironmentVariable(std::string name, const std::optional<std::string>& value);
    ~ScopedEnvironmentVariable();
    ScopedEnvironmentVariable(const ScopedEnvironmentVariable&) = delete;
    ScopedEnvironmentVariable& operator=(const ScopedEnvironmentVariable&) = delete;

private:
    std::string name_;
    std::optional<std::string> previous_;
};

}  // namespace testsupport
