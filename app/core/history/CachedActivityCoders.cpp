#include "history/CachedActivityCoders.hpp"

#include <exception>
#include <utility>

#include "checksum/ChecksumActivity.hpp"

namespace sumwise {

namespace fnd = outside::foundation;

namespace {
constexpr std::size_t kSlotCount = static_cast<std::size_t>(CachedActivitySlot::directoryContainsComparison) + 1;

CachedActivityCoder checksumCoder() {
    CachedActivityCoder coder;
    coder.encode = [](const SumwiseActivity& activity) -> std::optional<fnd::Json> {
        const auto* checksum = dynamic_cast<const ChecksumActivity*>(&activity);
        if (!checksum) return std::nullopt;
        return checksum->encode();
    };
    coder.decode = [](const fnd::Json& json) -> fnd::Result<std::shared_ptr<SumwiseActivity>> {
        auto decoded = ChecksumActivity::decode(json);
        if (!decoded) return decoded.error();
        return std::shared_ptr<SumwiseActivity>(std::move(decoded.value()));
    };
    return coder;
}
}  // namespace

CachedActivityCoders::CachedActivityCoders() : coders_(kSlotCount) {
    coders_[static_cast<std::size_t>(CachedActivitySlot::checksum)] = checksumCoder();
}

CachedActivityCoders& CachedActivityCoders::shared() {
    // Never destroyed: activities may still be written while the process exits.
    static auto* coders = new CachedActivityCoders();
    return *coders;
}

void CachedActivityCoders::registerCoder(CachedActivitySlot slot, CachedActivityCoder coder) {
    std::lock_guard lock(mutex_);
    coders_.at(static_cast<std::size_t>(slot)) = std::move(coder);
}

bool CachedActivityCoders::hasCoder(CachedActivitySlot slot) const {
    std::lock_guard lock(mutex_);
    const auto& coder = coders_.at(static_cast<std::size_t>(slot));
    return coder.encode || coder.decode;
}

std::vector<CachedActivityCoder> CachedActivityCoders::snapshot() const {
    std::lock_guard lock(mutex_);
    return coders_;
}

std::optional<fnd::Json> CachedActivityCoders::encode(const SumwiseActivity& activity) const {
    for (const auto& coder : snapshot()) {
        if (!coder.encode) continue;
        try {
            if (auto json = coder.encode(activity)) return json;
        } catch (const std::exception&) {
            // A coder that throws counts as one that cannot encode.
        }
    }
    return std::nullopt;
}

std::optional<std::string> CachedActivityCoders::title(const SumwiseActivity& activity) const {
    for (const auto& coder : snapshot()) {
        if (!coder.title) continue;
        try {
            if (auto text = coder.title(activity)) return text;
        } catch (const std::exception&) {
        }
    }
    return std::nullopt;
}

std::shared_ptr<SumwiseActivity> CachedActivityCoders::decode(const fnd::Json& json) const {
    for (const auto& coder : snapshot()) {
        if (!coder.decode) continue;
        try {
            auto decoded = coder.decode(json);
            if (decoded && decoded.value()) return decoded.value();
        } catch (const std::exception&) {
            // Malformed input must never end the program; try the next class.
        }
    }
    return nullptr;
}

}  // namespace sumwise
