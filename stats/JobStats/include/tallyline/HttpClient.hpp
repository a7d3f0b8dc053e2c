#pragma once
// The small HTTP client the upload hands its one request to. The library's own
// client is libcurl (HTTPS only, peer and host verified, no redirects); tests put
// a recording client in its place through JobStatsManager::setHttpClient.

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "outside/foundation/Error.hpp"

namespace tallyline {

struct HttpRequest {
    std::string method = "GET";
    std::string url;
    std::vector<std::pair<std::string, std::string>> headers;
    std::string body;
    std::chrono::seconds timeout{60};
    // PEM certificates to trust instead of the system's; empty for the system's.
    std::filesystem::path caFile;
};

// Either a transport error (with the status code when a response had arrived) or
// a status code.
struct HttpResponse {
    std::optional<outside::foundation::Error> error;
    std::optional<long> statusCode;
};

class HttpClient {
public:
    virtual ~HttpClient() = default;
    // Starts the exchange and returns at once; the completion runs exactly once,
    // on any thread.
    virtual void send(HttpRequest request, std::function<void(HttpResponse)> completion) = 0;
};

// The libcurl client; transfers run one at a time on a queue of their own.
std::shared_ptr<HttpClient> makeCurlHttpClient();

}  // namespace tallyline
