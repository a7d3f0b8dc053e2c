#pragma once
// One named text value: an entry of a record's settings or search-parameter list.

#include <string>
#include <utility>

namespace tallyline {

class NameVal {
public:
    NameVal(std::string name, std::string value) : name_(std::move(name)), value_(std::move(value)) {}

    const std::string& name() const { return name_; }
    const std::string& value() const { return value_; }

    bool operator==(const NameVal&) const = default;

private:
    std::string name_;
    std::string value_;
};

}  // namespace tallyline
