// The update check: version order, the feed text, the libcurl reader (over a
// file address it is told to allow, since no HTTPS server runs here) and the
// rule that nothing is fetched without an HTTPS feed setting.

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <fstream>
#include <stop_token>
#include <thread>
#include <string>
#include <vector>

#include "../TempFolder.hpp"
#include "history/ActivityStatistics.hpp"
#include "preferences/UpdateCheck.hpp"

namespace sumwise::preferences {
namespace {

TEST(UpdateCheck, VersionsCompareAsNumbersPartByPart) {
    struct Case {
        const char* a;
        const char* b;
        int sign;
    };
    const Case cases[] = {
        {"2.1.4", "2.1.4", 0},  {"2.1", "2.1.0", 0},   {"2.10", "2.9", 1},     {"2.1.5", "2.1.4", 1},
        {"1.9.9", "2.0", -1},   {"3", "2.99.99", 1},   {"2.1.4b2", "2.1.4", 0}, {"", "0", 0},
        {"10.0", "9.9.9.9", 1}, {" 2.2 ", "2.1", 1},   {"99999999999999999999999", "1", 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.a) + " vs " + c.b);
        const int r = compareVersions(c.a, c.b);
        EXPECT_EQ((r > 0) - (r < 0), c.sign);
        const int back = compareVersions(c.b, c.a);
        EXPECT_EQ((back > 0) - (back < 0), -c.sign);
    }
}

TEST(UpdateCheck, FeedTextNamesVersionAndOnlyAnHttpsDownload) {
    auto feed = parseUpdateFeed("# Sumwise releases\nversion: 2.2.0\r\nurl: https://example.org/sumwise-2.2.0.tar\n");
    ASSERT_TRUE(feed);
    EXPECT_EQ(feed->version, "2.2.0");
    EXPECT_EQ(feed->downloadAddress, "https://example.org/sumwise-2.2.0.tar");

    feed = parseUpdateFeed("url: file:///etc/passwd\nversion: 3.0");
    ASSERT_TRUE(feed);
    EXPECT_EQ(feed->version, "3.0");
    EXPECT_EQ(feed->downloadAddress, std::nullopt);

    for (const char* bad : {"", "no version here", "version:", "version: beta", "version: 1.0\x01", "<html>"}) {
        SCOPED_TRACE(bad);
        EXPECT_EQ(parseUpdateFeed(bad), std::nullopt);
    }
}

class CountingReader final : public UpdateFeedReader {
public:
    FeedReadResult read(const std::string& address) override {
        addresses.push_back(address);
        return answer;
    }
    FeedReadResult answer;
    std::vector<std::string> addresses;
};

TEST(UpdateCheck, NoFeedSettingMeansNoCall) {
    CountingReader reader;
    for (const std::optional<std::string>& setting :
         {std::optional<std::string>(), std::optional<std::string>("http://example.org/feed"),
          std::optional<std::string>("file:///tmp/feed")}) {
        const auto result = checkForUpdates(setting, kSumwiseVersion, reader);
        EXPECT_EQ(result.outcome, UpdateCheckOutcome::noFeed);
        EXPECT_EQ(result.message, "No update feed is set, so updates were not checked.");
    }
    EXPECT_TRUE(reader.addresses.empty());
}

TEST(UpdateCheck, SaysWhatTheFeedGave) {
    CountingReader reader;
    const std::string address = "https://updates.example.org/sumwise/2/1/4?os=6.1.0";
    struct Case {
        FeedReadResult answer;
        UpdateCheckOutcome outcome;
        std::string message;
    };
    const Case cases[] = {
        {{std::string("version: 2.1.4\n"), ""}, UpdateCheckOutcome::upToDate, "Sumwise 2.1.4 is the newest version."},
        {{std::string("version: 2.0\n"), ""}, UpdateCheckOutcome::upToDate, "Sumwise 2.1.4 is the newest version."},
        {{std::string("version: 2.1.10\nurl: https://example.org/get\n"), ""},
         UpdateCheckOutcome::updateAvailable,
         "Sumwise 2.1.10 is available; this is version 2.1.4. It can be downloaded from https://example.org/get."},
        {{std::string("version: 3\n"), ""}, UpdateCheckOutcome::updateAvailable,
         "Sumwise 3 is available; this is version 2.1.4."},
        {{std::string("garbage"), ""}, UpdateCheckOutcome::failed, "The update feed names no version."},
        {{std::nullopt, "timed out"}, UpdateCheckOutcome::failed, "The update feed could not be read: timed out."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.message);
        reader.answer = c.answer;
        const auto result = checkForUpdates(address, "2.1.4", reader);
        EXPECT_EQ(result.outcome, c.outcome);
        EXPECT_EQ(result.message, c.message);
    }
    EXPECT_EQ(reader.addresses, std::vector<std::string>(std::size(cases), address));
}

TEST(UpdateCheck, CurlReaderReadsOnlyItsSchemeAndBoundsTheBody) {
    testing::TempFolder folder("sumwise-feed");
    const auto feedPath = folder / "feed.txt";
    std::ofstream(feedPath) << "version: 9.0.1\nurl: https://example.org/9.0.1\n";
    const std::string fileAddress = "file://" + feedPath.string();

    // The product's reader is HTTPS only: a file address never reaches libcurl.
    CurlUpdateFeedReader https;
    auto read = https.read(fileAddress);
    EXPECT_FALSE(read.body);
    EXPECT_EQ(read.error, "only https addresses are read");
    read = https.read("http://127.0.0.1:9/feed");
    EXPECT_FALSE(read.body);

    // The same reader told to allow file addresses reads and parses the feed.
    CurlUpdateFeedReader local("file");
    read = local.read(fileAddress);
    ASSERT_TRUE(read.body) << read.error;
    const auto feed = parseUpdateFeed(*read.body);
    ASSERT_TRUE(feed);
    EXPECT_EQ(feed->version, "9.0.1");
    EXPECT_FALSE(local.read("file://" + (folder / "missing").string()).body);

    const auto bigPath = folder / "big.txt";
    std::ofstream(bigPath) << std::string(CurlUpdateFeedReader::kMaximumFeedBytes + 1, 'x');
    read = local.read("file://" + bigPath.string());
    EXPECT_FALSE(read.body);
    EXPECT_EQ(read.error, "the feed is larger than expected");
}

TEST(UpdateCheck, CurlReaderStopsWhenAsked) {
    // A server that takes the connection and never answers: without a stop the
    // read would wait for its whole timeout.
    const int listener = ::socket(AF_INET, SOCK_STREAM, 0);
    ASSERT_GE(listener, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ASSERT_EQ(::listen(listener, 1), 0);
    socklen_t length = sizeof address;
    ASSERT_EQ(::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length), 0);
    const std::string feed = "https://127.0.0.1:" + std::to_string(ntohs(address.sin_port)) + "/feed";

    std::stop_source stop;
    CurlUpdateFeedReader reader("https", std::chrono::seconds(600));
    reader.setStopToken(stop.get_token());
    std::thread stopper([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        stop.request_stop();
    });
    const auto read = reader.read(feed);
    stopper.join();
    ::close(listener);
    EXPECT_FALSE(read.body);
    EXPECT_EQ(read.error, "the check was stopped");
}

}  // namespace
}  // namespace sumwise::preferences
