// The upload's HTTP client over libcurl. Statistics carry identifying data, so the
// transfer is HTTPS only with the peer and host verified, redirects are never
// followed, and the whole exchange is bounded by the request's timeout.

#include <curl/curl.h>

#include <memory>
#include <mutex>
#include <string>

#include "outside/foundation/SerialQueue.hpp"
#include "tallyline/HttpClient.hpp"

namespace tallyline {

namespace {

using outside::foundation::Error;

constexpr const char* kCurlErrorDomain = "CURLErrorDomain";

// Global setup has to come before the first handle is made; call_once also makes a concurrent
// first caller wait until it has finished.
void initCurlOnce() {
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// The response body is read and dropped: only the status code counts.
size_t discardBody(char*, size_t size, size_t count, void*) { return size * count; }

struct CurlHandleDeleter {
    void operator()(CURL* handle) const { curl_easy_cleanup(handle); }
};
struct HeaderListDeleter {
    void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};

// Keeps a status that arrived before the transfer broke off; 0 means no response came, and
// statusCode then stays empty. A null or empty detail becomes an empty string.
HttpResponse failure(CURLcode code, const char* detail, long status) {
    HttpResponse response;
    std::string description = curl_easy_strerror(code);
    response.error = Error::make(kCurlErrorDomain, code, description, detail && *detail ? detail : "");
    if (status > 0) response.statusCode = status;
    return response;
}

HttpResponse perform(const HttpRequest& request) {
    initCurlOnce();
    // Refused before libcurl sees it, so no other scheme can slip through a setting.
    if (request.url.rfind("https://", 0) != 0) {
        HttpResponse response;
        response.error = Error::make(kCurlErrorDomain, CURLE_UNSUPPORTED_PROTOCOL,
                                     "only https addresses are used", request.url);
        return response;
    }
    std::unique_ptr<CURL, CurlHandleDeleter> handle(curl_easy_init());
    if (!handle) return failure(CURLE_FAILED_INIT, "could not start a transfer", 0);
    CURL* h = handle.get();

    char errorText[CURL_ERROR_SIZE] = {};
    std::unique_ptr<curl_slist, HeaderListDeleter> headers;
    for (const auto& [name, value] : request.headers) {
        std::string line = name + ": " + value;
        curl_slist* grown = curl_slist_append(headers.get(), line.c_str());
        // A failed append leaves the old list untouched and still owned by headers, so returning
        // here frees it.
        if (!grown) return failure(CURLE_OUT_OF_MEMORY, "could not set the request headers", 0);
        (void)headers.release();
        // Appending to a non-empty list returns the same head pointer, so ownership is released
        // before the reset; otherwise the reset would free the list it is about to hold.
        headers.reset(grown);
    }

    CURLcode rc = CURLE_OK;
    // The first option that fails sticks in rc and the later calls are skipped, so one check after
    // the last option covers them all. curl_easy_setopt is variadic and converts nothing, which is
    // why numbers are passed as long, such as 0L.
    auto set = [&](auto option, auto value) {
        if (rc == CURLE_OK) rc = curl_easy_setopt(h, option, value);
    };
    set(CURLOPT_ERRORBUFFER, errorText);
    set(CURLOPT_URL, request.url.c_str());
    set(CURLOPT_PROTOCOLS_STR, "https");
    set(CURLOPT_REDIR_PROTOCOLS_STR, "https");
    set(CURLOPT_FOLLOWLOCATION, 0L);
    set(CURLOPT_SSL_VERIFYPEER, 1L);
    set(CURLOPT_SSL_VERIFYHOST, 2L);
    set(CURLOPT_NOSIGNAL, 1L);
    set(CURLOPT_TIMEOUT, static_cast<long>(request.timeout.count()));
    if (!request.caFile.empty()) set(CURLOPT_CAINFO, request.caFile.c_str());
    if (request.method == "POST") {
        set(CURLOPT_POST, 1L);
    } else if (request.method != "GET") {
        set(CURLOPT_CUSTOMREQUEST, request.method.c_str());
    }
    // libcurl does not copy the POSTFIELDS data, so request.body must stay unchanged until the
    // transfer ends. The explicit size lets the body contain zero bytes.
    if (request.method != "GET") {
        set(CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.body.size()));
        set(CURLOPT_POSTFIELDS, request.body.data());
    }
    if (headers) set(CURLOPT_HTTPHEADER, headers.get());
    set(CURLOPT_WRITEFUNCTION, &discardBody);
    if (rc != CURLE_OK) return failure(rc, "could not set up the transfer", 0);

    rc = curl_easy_perform(h);
    // Read before rc is checked: if a 200 arrives and the body then times out, the caller gets
    // both the error and the 200.
    long status = 0;
    curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &status);
    if (rc != CURLE_OK) return failure(rc, errorText, status);

    HttpResponse response;
    // An answer such as 404 or 500 is a completed transfer, so it is reported as a status code and
    // not as an error.
    if (status > 0) response.statusCode = status;
    return response;
}

class CurlHttpClient final : public HttpClient {
public:
    void send(HttpRequest request, std::function<void(HttpResponse)> completion) override {
        // The closure owns the request for the whole blocking transfer. The completion runs on
        // this same queue, so a slow one delays the next transfer.
        queue().async([request = std::move(request), completion = std::move(completion)] {
            completion(perform(request));
        });
    }

private:
    // Lives until the process ends, like the stats queue that hands it work.
    static outside::foundation::SerialQueue& queue() {
        static auto* instance = new outside::foundation::SerialQueue("com.quillonworks.stats.http");
        return *instance;
    }
};

}  // namespace

// Separate clients still share one queue, because the queue is static.
std::shared_ptr<HttpClient> makeCurlHttpClient() { return std::make_shared<CurlHttpClient>(); }

}  // namespace tallyline
