// Waiting calls to long entries: the caller waits as long as the entry's work needs, past
// the connection's usual reply limit, kept alive by the far end's frames; a call that is
// given up says so plainly and leaves the connection working for the next call; and a
// call's answer is out before the far end lets go of the call.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include <gtest/gtest.h>

#include "CommTestSupport.hpp"
#include "relaywick/ProxyEntryCalls.hpp"

using namespace relaywick;
using namespace relaywick_tests;

namespace {

class ProxyEntryCallTest : public RuntimeFolderTest {};

constexpr auto kWork = std::chrono::milliseconds(900);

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

TEST_F(ProxyEntryCallTest, ALongEntryIsKeptAlivePastTheUsualLimitAndAGivenUpCallLeavesTheConnectionWorking) {
    auto vended = NamedConnection::vend("slow peer", slowTable());
    ASSERT_TRUE(vended.ok());
    ConnectionLimits shortLimits;
    shortLimits.replyTimeout = std::chrono::milliseconds(300);
    auto proxy = Proxy::lookup("slow peer", shortLimits);
    ASSERT_TRUE(proxy);

    const auto started = std::chrono::steady_clock::now();
    const auto merged = callEntry(*proxy, "mergeFilesInList:outputFile:", Json::array({Json::array({"/a"}), "A"}),
                                  shortLimits.replyTimeout);
    ASSERT_TRUE(merged.ok()) << merged.error().message();
    EXPECT_EQ(*merged, Json("A done"));
    EXPECT_GE(std::chrono::steady_clock::now() - started, kWork) << "the work outlasts the usual limit";

    // An ordinary entry keeps the usual limit; its caller hears what was given up.
    const auto givenUp = callEntry(*proxy, "slowOrdinaryEntry:", Json::array({"B"}), shortLimits.replyTimeout);
    ASSERT_FALSE(givenUp.ok());
    EXPECT_EQ(givenUp.error().code, kConnectionTimedOutError);
    EXPECT_NE(givenUp.error().message().find("slowOrdinaryEntry:"), std::string::npos) << givenUp.error().message();
    EXPECT_NE(givenUp.error().message().find("may still be working"), std::string::npos) << givenUp.error().message();

    // The connection stays: the next call gets its own answer, and the late "B done" that
    // arrives first is dropped by its call id.
    EXPECT_TRUE(proxy->isValid());
    const auto next = callEntry(*proxy, "mergeFilesInList:outputFile:", Json::array({Json::array({"/c"}), "C"}),
                                shortLimits.replyTimeout);
    ASSERT_TRUE(next.ok()) << next.error().message();
    EXPECT_EQ(*next, Json("C done"));
}

// What a method's hold returns is let go only once the answer is out: a process that ends
// when its last call was let go never cuts an answer off.
TEST_F(ProxyEntryCallTest, AWaitingCallIsHeldUntilItsAnswerHasBeenWritten) {
    std::mutex mutex;
    std::condition_variable changed;
    bool answered = false;
    std::atomic<bool> releasedAfterTheAnswer{false};
    std::atomic<int> releases{0};
    MethodTable table("HeldPeer");
    table.waiting(
        "work", {}, [](const Json&, const PeerInfo&) -> Result<Json> { return Json("worked"); },
        [&]() -> std::shared_ptr<void> {
            return std::shared_ptr<void>(nullptr, [&](void*) {
                // A release before the answer was written would wait here in vain.
                std::unique_lock lock(mutex);
                releasedAfterTheAnswer = changed.wait_for(lock, std::chrono::seconds(5), [&] { return answered; });
                ++releases;
            });
        });
    auto vended = NamedConnection::vend("held peer", std::move(table));
    ASSERT_TRUE(vended.ok());
    auto proxy = Proxy::lookup("held peer");
    ASSERT_TRUE(proxy);
    const auto answer = proxy->call("work", Json::array(), std::chrono::milliseconds(2000));
    ASSERT_TRUE(answer.ok()) << answer.error().message();
    EXPECT_EQ(*answer, Json("worked"));
    {
        std::lock_guard lock(mutex);
        answered = true;
    }
    changed.notify_all();
    (*vended)->invalidate();  // the serving thread has let go of the call by now
    EXPECT_EQ(releases.load(), 1);
    EXPECT_TRUE(releasedAfterTheAnswer.load());
}

}  // namespace
