/*
 * Sends a named call through a Proxy with time limits picked by the method name, and rewords the
 * error when no answer comes in time. callEntry gets its limits from callLimitsForEntry, which
 * keeps the caller's usual time as the first limit and lets replyLimitForEntry raise the second
 * for names on a fixed list. Nothing is remembered between calls.
 */
#include "relaywick/ProxyEntryCalls.hpp"

#include <algorithm>
#include <array>
#include <string_view>

#include <fmt/format.h>

namespace relaywick {

bool entryWorksLong(const std::string& method) {
    // Names are matched whole, colons included. The third entry is two adjacent literals that join
    // into one string, so a comma between them would break the match.
    static constexpr std::array<std::string_view, 7> kLongEntries{
        "trimmedTranscodingAndAudioFileExtractionForData:taskIdentifier:",
        "discoverDecodableMediaFilesLocatedAtPaths:extensionsToIgnore:knownMediaFilesToIgnore:",
        "discoverDecodableMediaFilesLocatedAtPaths:extensionsToIgnore:knownMediaFilesToIgnore:createImages:"
        "imageOutputDirectory:desiredImageSize:desiredImagePercentageLocations:",
        "mergeFilesInList:outputFile:",
        "nonNativeMergeFilesInList:outputFile:tempFolder:",
        "createSynchronusFFmpegSnapShotForFileAtPath:writeToFile:",
        "synchronuslyDiscoverPresenceOfVideoFilesForEachFileSystemPath:extensionsToIgnore:",
    };
    return std::find(kLongEntries.begin(), kLongEntries.end(), method) != kLongEntries.end();
}

std::chrono::milliseconds replyLimitForEntry(const std::string& method, std::chrono::milliseconds usual) {
    // The larger time wins, so a caller who already allows more than kLongEntryReplyLimit keeps
    // the longer wait.
    return entryWorksLong(method) ? std::max(usual, kLongEntryReplyLimit) : usual;
}

CallLimits callLimitsForEntry(const std::string& method, std::chrono::milliseconds usual) {
    return CallLimits{usual, replyLimitForEntry(method, usual)};
}

Result<Json> callEntry(Proxy& proxy, const std::string& method, Json arguments, std::chrono::milliseconds usual) {
    auto answer = proxy.call(method, std::move(arguments), callLimitsForEntry(method, usual));
    // The domain is checked along with the code because a code has meaning just within its domain.
    // Other errors and successful answers pass through unchanged.
    if (!answer && answer.error().domain == kRelaywickErrorDomain && answer.error().code == kConnectionTimedOutError) {
        return Error::make(kRelaywickErrorDomain, kConnectionTimedOutError,
                           fmt::format("No answer to {}; the peer may still be working on it", method),
                           answer.error().failureReason);
    }
    return answer;
}

}  // namespace relaywick
