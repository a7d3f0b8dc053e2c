// Waiting calls to long entries: the caller waits as long as the entry's work needs, past
// the connection's usual reply limit, and a call that is given up says so plainly.

#include <chrono>
#include <thread>

#include <gtest/gtest.h>

#include "CommTestSupport.hpp"
#include "relaywick/ProxyEntryCalls.hpp"

using namespace relaywick;
using namespace relaywick_tests;

namespace {

class ProxyEntryCallTest : public RuntimeFolderTest {};

constexpr auto kWork = std::chrono::milliseconds(400);

// A peer whose two entries, a long one and an ordinary one, both take kWork to answer.
MethodTable slowTable() {
    MethodTable table("SlowPeer");
    const auto slow = [](const Json& a, const PeerInfo&) -> Result<Json> {
        std::this_thread::sleep_for(kWork);
        return Json(a.back().get<std::string>() + " done");
    };
    table.waiting("mergeFilesInList:outputFile:", {{ValueKind::array}, {ValueKind::string}}, slow);
    table.waiting("slowOrdinaryEntry:", {{ValueKind::string}}, slow);
    return table;
}

TEST(ProxyEntryLimits, OnlyTheLongEntriesGetALimitOfTheirOwn) {
    const auto usual = ConnectionLimits{}.replyTimeout;
    for (const char* method : {"trimmedTranscodingAndAudioFileExtractionForData:taskIdentifier:", "mergeFilesInList:outputFile:",
                               "nonNativeMergeFilesInList:outputFile:tempFolder:",
                               "createSynchronusFFmpegSnapShotForFileAtPath:writeToFile:",
                               "discoverDecodableMediaFilesLocatedAtPaths:extensionsToIgnore:knownMediaFilesToIgnore:"}) {
        EXPECT_TRUE(entryWorksLong(method)) << method;
        EXPECT_EQ(replyLimitForEntry(method, usual), kLongEntryReplyLimit) << method;
    }
    for (const char* method : {"forceDaemonTemporaryFolderToPath:", "requestSharedPresetTitles", "trimmedTranscoding"}) {
        EXPECT_FALSE(entryWorksLong(method)) << method;
        EXPECT_EQ(replyLimitForEntry(method, usual), usual) << method;
    }
}

TEST_F(ProxyEntryCallTest, ALongEntryIsWaitedForPastTheUsualLimitAndAGivenUpCallSaysSo) {
    auto vended = NamedConnection::vend("slow peer", slowTable());
    ASSERT_TRUE(vended.ok());
    ConnectionLimits shortLimits;
    shortLimits.replyTimeout = std::chrono::milliseconds(100);
    auto proxy = Proxy::lookup("slow peer", shortLimits);
    ASSERT_TRUE(proxy);

    const auto merged = callEntry(*proxy, "mergeFilesInList:outputFile:", Json::array({Json::array({"/a"}), "A"}),
                                  shortLimits.replyTimeout);
    ASSERT_TRUE(merged.ok()) << merged.error().message();
    EXPECT_EQ(*merged, Json("A done"));

    // An ordinary entry keeps the usual limit; its caller hears what was given up.
    const auto givenUp = callEntry(*proxy, "slowOrdinaryEntry:", Json::array({"B"}), shortLimits.replyTimeout);
    ASSERT_FALSE(givenUp.ok());
    EXPECT_EQ(givenUp.error().code, kConnectionTimedOutError);
    EXPECT_NE(givenUp.error().message().find("slowOrdinaryEntry:"), std::string::npos) << givenUp.error().message();
    EXPECT_NE(givenUp.error().message().find("may still be working"), std::string::npos) << givenUp.error().message();
}

}  // namespace
