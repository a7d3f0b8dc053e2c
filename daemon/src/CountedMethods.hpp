#pragma once
// The daemon's remote entries, each counted as work in flight from its arrival until its
// answer has been written (a timed end that came between the handler's return and the
// answer would cut the answer off); a one-way entry that hands its work on gives that work
// a share of its own (AppDelegate::beginPeerWork). Once the daemon decided to end, an
// entry is refused with an error rather than cut off halfway.

#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "outside/foundation/Error.hpp"
#include "relaywick/NamedConnection.hpp"

namespace framewell::detail {

inline constexpr const char* kCountedMethodsErrorDomain = "Framewell.Entry";
inline constexpr std::int64_t kDaemonEndingError = 3;

class CountedMethods {
public:
    using BeginWork = std::function<std::shared_ptr<void>()>;
    CountedMethods(relaywick::MethodTable& table, BeginWork beginWork) : table_(table), beginWork_(std::move(beginWork)) {}

    CountedMethods& oneWay(const std::string& name, std::vector<relaywick::ArgumentShape> arguments,
                           relaywick::RemoteHandler handler) {
        table_.oneWay(name, std::move(arguments), counted(name, std::move(handler)), beginWork_);
        return *this;
    }
    CountedMethods& waiting(const std::string& name, std::vector<relaywick::ArgumentShape> arguments,
                            relaywick::RemoteHandler handler) {
        table_.waiting(name, std::move(arguments), counted(name, std::move(handler)), beginWork_);
        return *this;
    }

private:
    relaywick::RemoteHandler counted(const std::string& name, relaywick::RemoteHandler handler) const {
        return [beginWork = beginWork_, handler = std::move(handler), name](const relaywick::Json& arguments,
                                                                            const relaywick::PeerInfo& peer)
                   -> relaywick::Result<relaywick::Json> {
            // The connection holds a share until the answer is out (the table's hold); this
            // one decides whether the entry is still taken.
            const auto work = beginWork();
            if (!work) {
                return outside::foundation::Error::make(kCountedMethodsErrorDomain, kDaemonEndingError,
                                                        "The daemon is ending and takes no more requests", name);
            }
            return handler(arguments, peer);
        };
    }

    relaywick::MethodTable& table_;
    BeginWork beginWork_;
};

}  // namespace framewell::detail
