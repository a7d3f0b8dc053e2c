#pragma once
// A tiny HTTPS server on 127.0.0.1 for the upload tests: a certificate made at test
// time, one request read and answered with a fixed status, bounded waits throughout.

#include <atomic>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

namespace tallyline::testing {

struct TlsCredentials {
    std::string certificatePem;
    std::string privateKeyPem;
};

// A self-signed certificate for CN and subject alternative name IP 127.0.0.1;
// organization tells two such certificates apart.
std::optional<TlsCredentials> makeSelfSignedCredentials(const std::string& organization);

struct ReceivedRequest {
    std::string method;
    std::string path;
    std::string contentType;
    std::string body;
};

class TlsTestServer {
public:
    TlsTestServer(const TlsCredentials& credentials, int status);
    ~TlsTestServer();
    TlsTestServer(const TlsTestServer&) = delete;
    TlsTestServer& operator=(const TlsTestServer&) = delete;

    bool listening() const { return port_ != 0; }
    int port() const { return port_; }
    std::optional<ReceivedRequest> request() const;
    int handshakeFailures() const { return handshakeFailures_; }

private:
    void serve();
    bool serveOne(int client);

    void* context_ = nullptr;  // SSL_CTX
    int listener_ = -1;
    int port_ = 0;
    int status_;
    std::atomic<bool> stop_{false};
    std::atomic<int> handshakeFailures_{0};
    mutable std::mutex mutex_;
    std::optional<ReceivedRequest> request_;
    std::thread thread_;
};

}  // namespace tallyline::testing
