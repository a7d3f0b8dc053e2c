// The real upload over libcurl against an HTTPS server on 127.0.0.1 whose
// certificate is made here: a trusted server gets the request, an untrusted one
// is refused and the records stay.

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <set>

#include <nlohmann/json.hpp>

#include "TestSupport.hpp"
#include "TlsTestServer.hpp"
#include "outside/foundation/Log.hpp"
#include "outside/foundation/MainQueue.hpp"
#include "outside/foundation/UserDefaults.hpp"
#include "tallyline/JobStatsManager.hpp"
#include "tallyline/SumwiseStat.hpp"

namespace tallyline {
namespace {

namespace fs = std::filesystem;

using nlohmann::json;
using outside::foundation::MainQueue;
using outside::foundation::UserDefaults;
using outside::foundation::log::Capture;
using outside::foundation::log::Level;
using testing::TlsTestServer;
using testing::writeFile;

// Harvests job records through JobStatsManager against a live TLS server and checks three things:
// the log, the request the server saw and the files left in the stats folder. The fixture makes
// one self-signed certificate, stores it as the CA file named in UserDefaults, and each test
// decides which certificate and status code its server uses. A test must start its server before
// it sets the base URL, and must open its log Capture before it harvests, because the outcome is
// read from log messages.
std::shared_ptr<const SumwiseStat> record(std::int64_t taskType) {
    return std::make_shared<const SumwiseStat>(SumwiseStat::Fields{.applicationName = "Sumwise",
                                                                  .applicationVersion = "1.0",
                                                                  .operatingSystem = "Linux",
                                                                  .wasZenthIntegrationOn = true,
                                                                  .taskType = taskType,
                                                                  .status = 5,
                                                                  .fid = "f",
                                                                  .searchParameter = {NameVal("n", "v")},
                                                                  .settings = {}});
}

json jsonOf(const QuillonJobStat& stat) {
    auto data = stat.jsonData();
    return json::parse(data->begin(), data->end());
}

// The same credentials serve both sides: the server presents them and the CA file holds their
// certificate. A test gets an untrusted server simply by giving it other credentials while the
// defaults stay as they are.
class HttpsUploadTest : public testing::StatsEnvironment {
protected:
    void SetUp() override {
        StatsEnvironment::SetUp();
        // Loopback only: no proxy from the environment may stand in between.
        for (const char* name : {"https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY"}) ::unsetenv(name);
        // With no client set here the manager goes through its real transport, which these tests
        // are about.
        JobStatsManager::setHttpClient(nullptr);
        auto trusted = testing::makeSelfSignedCredentials("Tallyline Test Trusted");
        // A fatal failure in SetUp makes GoogleTest skip the test body, so no test runs with empty
        // credentials.
        ASSERT_TRUE(trusted.has_value());
        trusted_ = *trusted;
        caFile_ = root() / "trusted.pem";
        // A self-signed certificate is its own issuer, so the server's PEM can be used directly as
        // the CA file.
        writeFile(caFile_, trusted_.certificatePem);
        UserDefaults::standard().setObject(caFile_.string(), kStatsServiceCAFileKey);
    }

    // Call this only once the server is listening, since the URL is built from its port.
    void pointAt(const TlsTestServer& server) {
        UserDefaults::standard().setObject("https://127.0.0.1:" + std::to_string(server.port()),
                                           kStatsServiceBaseURLKey);
    }
    // Harvests and runs the main queue until the answer has been handled.
    bool harvestAndWait(std::shared_ptr<const QuillonJobStat> stat, Capture& capture) {
        JobStatsManager::harvest(std::move(stat));
        // The empty block makes the caller wait for its turn on the stats queue before the main
        // queue is run below.
        JobStatsManager::statsQueue().sync([] {});
        return MainQueue::shared().runUntil(
            [&] {
                // Either outcome ends the wait, so a true result means only that an answer was
                // logged. Callers still have to check which message it was.
                return capture.count(Level::info, "successful harvest") > 0 ||
                       capture.count(Level::error, "harvest attempt") > 0;
            },
            std::chrono::seconds(90));
    }
    // Counts every entry, not just record files. The folder must already exist, as the iterator
    // throws on a missing one.
    std::size_t pendingCount() {
        std::size_t n = 0;
        for ([[maybe_unused]] const auto& entry : fs::directory_iterator(expectedStatsDir())) ++n;
        return n;
    }

    testing::TlsCredentials trusted_;
    fs::path caFile_;
};

TEST_F(HttpsUploadTest, TrustedServerReceivesThePostAndTheFilesGo) {
    TlsTestServer server(trusted_, 200);
    ASSERT_TRUE(server.listening());
    pointAt(server);
    auto older = record(1);
    JobStatsManager::harvest(nullptr);  // makes the folder; nothing pending yet
    JobStatsManager::statsQueue().sync([] {});
    // newStatsFile only picks a path; the write below creates the file. This plants a record as if
    // an earlier harvest had left it, so the upload has to carry two.
    auto olderFile = *JobStatsManager::newStatsFile();
    auto bytes = *older->jsonData();
    writeFile(olderFile, std::string(bytes.begin(), bytes.end()));

    // Opened after the empty harvest above, so that only messages from the real upload are
    // counted.
    Capture capture;
    auto stat = record(5);
    ASSERT_TRUE(harvestAndWait(stat, capture));
    EXPECT_EQ(capture.count(Level::info, "successful harvest"), 1u);

    auto request = server.request();
    ASSERT_TRUE(request.has_value());
    EXPECT_EQ(request->method, "POST");
    EXPECT_EQ(request->path, "/v1/sumwise/");
    EXPECT_EQ(request->contentType, "application/json; charset=UTF-8");
    json body = json::parse(request->body);
    ASSERT_TRUE(body.is_array());
    // The order of the two records in the body is not part of the contract. A multiset ignores
    // order but still notices a record sent twice, and task types 1 and 5 keep the two apart.
    EXPECT_EQ(std::multiset<json>(body.begin(), body.end()), (std::multiset<json>{jsonOf(*older), jsonOf(*stat)}));
    EXPECT_EQ(pendingCount(), 0u);
}

TEST_F(HttpsUploadTest, UntrustedCertificateIsRefusedAndTheFilesStay) {
    auto other = testing::makeSelfSignedCredentials("Tallyline Test Untrusted");
    ASSERT_TRUE(other.has_value());
    // The CA file still holds only the fixture's certificate, so the client cannot verify this
    // server and the handshake fails before any HTTP is sent.
    TlsTestServer server(*other, 200);
    ASSERT_TRUE(server.listening());
    pointAt(server);

    Capture capture;
    ASSERT_TRUE(harvestAndWait(record(4), capture));
    EXPECT_EQ(capture.count(Level::error, "received error from harvest attempt. error code: "), 1u);
    EXPECT_EQ(capture.count(Level::info, "successful harvest"), 0u);
    EXPECT_FALSE(server.request().has_value());
    // The record was written to disk before the upload and must outlive its failure.
    EXPECT_EQ(pendingCount(), 1u);
}

TEST_F(HttpsUploadTest, ServerAnswerOtherThan200KeepsTheFiles) {
    TlsTestServer server(trusted_, 500);
    ASSERT_TRUE(server.listening());
    pointAt(server);
    Capture capture;
    ASSERT_TRUE(harvestAndWait(record(3), capture));
    EXPECT_EQ(capture.count(Level::error, "received non 200 status code from harvest attempt. status code: 500"), 1u);
    // The request did arrive this time, which shows that the files are kept because of the status
    // code and not because delivery failed.
    EXPECT_TRUE(server.request().has_value());
    EXPECT_EQ(pendingCount(), 1u);
}

}  // namespace
}  // namespace tallyline
