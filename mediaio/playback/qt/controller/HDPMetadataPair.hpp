#pragma once
// One row of the metadata window: a name and its value as text. The table reads a row while
// a load may replace it, so each field is read and written whole.

#include <memory>
#include <mutex>
#include <string>

namespace mediorb {

class HDPMetadataPair {
public:
    HDPMetadataPair() = default;
    HDPMetadataPair(std::string key, std::string value) : key_(std::move(key)), value_(std::move(value)) {}
    static std::shared_ptr<HDPMetadataPair> pairWithKey(const std::string& key, const std::string& value);

    std::string key() const;
    void setKey(const std::string& key);
    std::string value() const;
    void setValue(const std::string& value);

private:
    mutable std::mutex mutex_;
    std::string key_;
    std::string value_;
};

}  // namespace mediorb
