#pragma once
// Waiting calls to the entries of a peer whose work grows with what they are given: a
// daemon's trimmed transcoding, its flat discoveries, its merges and its synchronous
// snapshot run to their end before they answer, however long that takes. A caller that
// gave up after the connection's usual reply limit (30 s) would lose the answer while the
// far end works on, so these calls ask for keep-alive frames: the usual limit counts from
// the last frame heard, and only a bound of their own (12 h) limits the call as a whole.

#include <chrono>
#include <string>

#include "relaywick/NamedConnection.hpp"

namespace relaywick {

// How long a caller waits for a long entry.
inline constexpr std::chrono::milliseconds kLongEntryReplyLimit = std::chrono::hours(12);

// Whether the method is one of the long entries.
bool entryWorksLong(const std::string& method);
// kLongEntryReplyLimit for a long entry, else the usual limit: the bound of the call as a whole.
std::chrono::milliseconds replyLimitForEntry(const std::string& method, std::chrono::milliseconds usual);
// The usual limit for the silence of the far end, replyLimitForEntry for the whole call.
CallLimits callLimitsForEntry(const std::string& method, std::chrono::milliseconds usual);
// A waiting call with the entry's limits. A call given up says which call after how long,
// and that the far end may still be working on it; the connection stays usable.
Result<Json> callEntry(Proxy& proxy, const std::string& method, Json arguments = Json::array(),
                       std::chrono::milliseconds usual = ConnectionLimits{}.replyTimeout);

}  // namespace relaywick
