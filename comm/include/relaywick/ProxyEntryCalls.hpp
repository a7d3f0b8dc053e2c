#pragma once
// Waiting calls to the entries of a peer whose work grows with what they are given: a
// daemon's trimmed transcoding, its flat discoveries, its merges and its synchronous
// snapshot run to their end before they answer, however long that takes. A caller that
// gave up after the connection's usual reply limit (30 s) would lose the answer while the
// far end works on, so these entries carry a limit of their own.

#include <chrono>
#include <string>

#include "relaywick/NamedConnection.hpp"

namespace relaywick {

// How long a caller waits for a long entry.
inline constexpr std::chrono::milliseconds kLongEntryReplyLimit = std::chrono::hours(12);

// Whether the method is one of the long entries.
bool entryWorksLong(const std::string& method);
// kLongEntryReplyLimit for a long entry, else the usual limit.
std::chrono::milliseconds replyLimitForEntry(const std::string& method, std::chrono::milliseconds usual);
// A waiting call with the entry's limit. When even that passes, the error says which call
// was given up after how long, and that the far end may still be working on it.
Result<Json> callEntry(Proxy& proxy, const std::string& method, Json arguments = Json::array(),
                       std::chrono::milliseconds usual = ConnectionLimits{}.replyTimeout);

}  // namespace relaywick
