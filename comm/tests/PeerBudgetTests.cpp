// What same-user peers can cost a process over the real named connection: peers that
// greet and then idle give up their places to a newcomer once idle past the limit, and
// a frame header that announces a large frame costs only the bytes that arrive.

#include <sys/socket.h>
#include <unistd.h>

#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "CommTestSupport.hpp"

using namespace relaywick;
using namespace relaywick_tests;

namespace {

MethodTable pingTable() {
    MethodTable table("RelaywickBudgetTest");
    table.waiting("ping", {}, [](const Json&, const PeerInfo&) -> Result<Json> { return Json("pong"); });
    return table;
}

// The resident memory of this process, in bytes.
std::size_t residentBytes() {
    std::ifstream statm("/proc/self/statm");
    std::size_t pages = 0, resident = 0;
    statm >> pages >> resident;
    return resident * static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
}

class PeerBudgetTest : public RuntimeFolderTest {};

TEST_F(PeerBudgetTest, IdlePeersGiveUpTheirPlacesToANewcomerOnceIdlePastTheLimit) {
    ConnectionLimits limits;
    limits.idleLimit = std::chrono::milliseconds(400);
    auto vended = NamedConnection::vend("budget idle", pingTable(), limits);
    ASSERT_TRUE(vended.ok());
    // 65 peers say hello and then say nothing; the 65th finds every place taken (or,
    // on a slow machine, takes the place of one idle past the limit already).
    std::vector<std::shared_ptr<Proxy>> idle;
    for (int i = 0; i < 65; ++i) idle.push_back(Proxy::lookup("budget idle"));
    EXPECT_GE(std::count_if(idle.begin(), idle.end(), [](const auto& p) { return p != nullptr; }), 64);
    // The idle limit passes (the one thing waited for here is time itself).
    std::this_thread::sleep_for(limits.idleLimit + std::chrono::milliseconds(200));
    auto newcomer = Proxy::lookup("budget idle");
    ASSERT_TRUE(newcomer) << "idle peers locked the newcomer out";
    auto answer = newcomer->call("ping");
    ASSERT_TRUE(answer.ok()) << answer.error().message();
    EXPECT_EQ(*answer, Json("pong"));
    // The place came from an idle peer, whose connection is closed.
    const auto closedPeers = [&] {
        return std::count_if(idle.begin(), idle.end(), [](const auto& p) { return p && !p->isValid(); });
    };
    for (const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(5);
         closedPeers() == 0 && std::chrono::steady_clock::now() < end;)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_GE(closedPeers(), 1);
    // A peer that keeps calling is never idle past the limit and keeps its place.
    EXPECT_TRUE(newcomer->call("ping").ok());
}

TEST_F(PeerBudgetTest, AHeaderAnnouncingALargeFrameCostsOnlyTheBytesThatArrive) {
    auto vended = NamedConnection::vend("budget frame", pingTable());
    ASSERT_TRUE(vended.ok());
    int fd = greetedRawConnection("budget frame");
    ASSERT_GE(fd, 0);
    // The hello went both ways once a call is answered on another connection.
    auto other = Proxy::lookup("budget frame");
    ASSERT_TRUE(other && other->call("ping").ok());
    const std::size_t heldBefore = frameBufferBytesHeld();
    const std::size_t residentBefore = residentBytes();
    // 5 bytes: a header announcing 64 MiB, and the frame's first byte.
    const std::uint8_t header[5] = {0x04, 0x00, 0x00, 0x00, 0xa1};
    ASSERT_EQ(::send(fd, header, sizeof header, MSG_NOSIGNAL), 5);
    // Then 1 MiB of the frame, which the reader takes as it comes.
    const std::vector<std::uint8_t> chunk(64 * 1024, 0x20);
    std::size_t sent = 1;
    for (int i = 0; i < 16; ++i) {
        ASSERT_EQ(::send(fd, chunk.data(), chunk.size(), MSG_NOSIGNAL), static_cast<ssize_t>(chunk.size()));
        sent += chunk.size();
    }
    for (const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
         frameBufferBytesHeld() < heldBefore + sent && std::chrono::steady_clock::now() < end;)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    const std::size_t held = frameBufferBytesHeld() - heldBefore;
    EXPECT_GE(held, sent) << "the reader holds what arrived";
    EXPECT_LE(held, 2 * sent + 64 * 1024) << "the reader grew past the bytes that arrived";
    EXPECT_LT(residentBytes() - std::min(residentBytes(), residentBefore), std::size_t{24} << 20)
        << "the announced 64 MiB were committed";
    ::close(fd);
    EXPECT_TRUE(other->call("ping").ok());
}

}  // namespace
