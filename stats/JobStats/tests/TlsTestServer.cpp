#include "TlsTestServer.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>

#include <chrono>
#include <csignal>
#include <cstring>
#include <memory>

namespace tallyline::testing {

namespace {

template <class T, void (*Free)(T*)>
struct Deleter {
    void operator()(T* p) const { Free(p); }
};
using KeyPtr = std::unique_ptr<EVP_PKEY, Deleter<EVP_PKEY, EVP_PKEY_free>>;
using CertPtr = std::unique_ptr<X509, Deleter<X509, X509_free>>;
using BioPtr = std::unique_ptr<BIO, Deleter<BIO, BIO_free_all>>;
using SslPtr = std::unique_ptr<SSL, Deleter<SSL, SSL_free>>;

std::string bioText(BIO* bio) {
    char* data = nullptr;
    long size = BIO_get_mem_data(bio, &data);
    return size > 0 ? std::string(data, static_cast<std::size_t>(size)) : std::string();
}

bool addExtension(X509* cert, int nid, const char* value) {
    X509V3_CTX ctx;
    X509V3_set_ctx_nodb(&ctx);
    X509V3_set_ctx(&ctx, cert, cert, nullptr, nullptr, 0);
    X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value);
    if (!ext) return false;
    bool ok = X509_add_ext(cert, ext, -1) == 1;
    X509_EXTENSION_free(ext);
    return ok;
}

constexpr auto kDeadline = std::chrono::seconds(30);

}  // namespace

std::optional<TlsCredentials> makeSelfSignedCredentials(const std::string& organization) {
    KeyPtr key(EVP_EC_gen("P-256"));
    CertPtr cert(X509_new());
    if (!key || !cert) return std::nullopt;
    unsigned char serial[8];
    if (RAND_bytes(serial, sizeof serial) != 1) return std::nullopt;
    serial[0] &= 0x7F;
    BIGNUM* number = BN_bin2bn(serial, sizeof serial, nullptr);
    bool ok = number && BN_to_ASN1_INTEGER(number, X509_get_serialNumber(cert.get())) != nullptr;
    BN_free(number);
    ok = ok && X509_set_version(cert.get(), 2) == 1;
    ok = ok && X509_gmtime_adj(X509_getm_notBefore(cert.get()), -3600) != nullptr;
    ok = ok && X509_gmtime_adj(X509_getm_notAfter(cert.get()), 24 * 3600) != nullptr;
    ok = ok && X509_set_pubkey(cert.get(), key.get()) == 1;
    X509_NAME* name = X509_get_subject_name(cert.get());
    const auto* text = reinterpret_cast<const unsigned char*>("127.0.0.1");
    const auto* org = reinterpret_cast<const unsigned char*>(organization.c_str());
    ok = ok && X509_NAME_add_entry_by_txt(name, "O", MBSTRING_UTF8, org, -1, -1, 0) == 1;
    ok = ok && X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, text, -1, -1, 0) == 1;
    ok = ok && X509_set_issuer_name(cert.get(), name) == 1;
    ok = ok && addExtension(cert.get(), NID_basic_constraints, "critical,CA:TRUE");
    ok = ok && addExtension(cert.get(), NID_key_usage, "critical,digitalSignature,keyCertSign");
    ok = ok && addExtension(cert.get(), NID_subject_alt_name, "IP:127.0.0.1");
    ok = ok && X509_sign(cert.get(), key.get(), EVP_sha256()) > 0;
    if (!ok) return std::nullopt;

    BioPtr certBio(BIO_new(BIO_s_mem()));
    BioPtr keyBio(BIO_new(BIO_s_mem()));
    if (!certBio || !keyBio || PEM_write_bio_X509(certBio.get(), cert.get()) != 1 ||
        PEM_write_bio_PrivateKey(keyBio.get(), key.get(), nullptr, nullptr, 0, nullptr, nullptr) != 1) {
        return std::nullopt;
    }
    return TlsCredentials{bioText(certBio.get()), bioText(keyBio.get())};
}

TlsTestServer::TlsTestServer(const TlsCredentials& credentials, int status) : status_(status) {
    // A client that hangs up must not end the test process.
    std::signal(SIGPIPE, SIG_IGN);
    SSL_CTX* ctx = SSL_CTX_new(TLS_server_method());
    if (!ctx) return;
    context_ = ctx;
    BioPtr certBio(BIO_new_mem_buf(credentials.certificatePem.data(), static_cast<int>(credentials.certificatePem.size())));
    BioPtr keyBio(BIO_new_mem_buf(credentials.privateKeyPem.data(), static_cast<int>(credentials.privateKeyPem.size())));
    CertPtr cert(PEM_read_bio_X509(certBio.get(), nullptr, nullptr, nullptr));
    KeyPtr key(PEM_read_bio_PrivateKey(keyBio.get(), nullptr, nullptr, nullptr));
    if (!cert || !key || SSL_CTX_use_certificate(ctx, cert.get()) != 1 || SSL_CTX_use_PrivateKey(ctx, key.get()) != 1) return;

    listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (listener_ < 0) return;
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = 0;
    socklen_t length = sizeof address;
    if (::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || ::listen(listener_, 4) != 0 ||
        ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        return;
    }
    port_ = ntohs(address.sin_port);
    thread_ = std::thread([this] { serve(); });
}

TlsTestServer::~TlsTestServer() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
    if (listener_ >= 0) ::close(listener_);
    SSL_CTX_free(static_cast<SSL_CTX*>(context_));
}

std::optional<ReceivedRequest> TlsTestServer::request() const {
    std::lock_guard lock(mutex_);
    return request_;
}

void TlsTestServer::serve() {
    auto deadline = std::chrono::steady_clock::now() + kDeadline;
    while (!stop_ && std::chrono::steady_clock::now() < deadline) {
        pollfd waiting{listener_, POLLIN, 0};
        if (::poll(&waiting, 1, 50) <= 0) continue;
        int client = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
        if (client < 0) continue;
        timeval timeout{10, 0};
        ::setsockopt(client, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
        ::setsockopt(client, SOL_SOCKET, SO_SNDTIMEO, &timeout, sizeof timeout);
        serveOne(client);
        ::close(client);
    }
}

bool TlsTestServer::serveOne(int client) {
    SslPtr ssl(SSL_new(static_cast<SSL_CTX*>(context_)));
    if (!ssl || SSL_set_fd(ssl.get(), client) != 1) return false;
    if (SSL_accept(ssl.get()) != 1) {
        ++handshakeFailures_;
        ERR_clear_error();
        return false;
    }
    std::string data;
    char buffer[4096];
    std::size_t headerEnd = std::string::npos;
    std::size_t contentLength = 0;
    while (true) {
        if (headerEnd == std::string::npos) {
            headerEnd = data.find("\r\n\r\n");
            if (headerEnd != std::string::npos) {
                std::string head = data.substr(0, headerEnd);
                for (std::size_t at = 0; at < head.size();) {
                    std::size_t end = head.find("\r\n", at);
                    if (end == std::string::npos) end = head.size();
                    std::string line = head.substr(at, end - at);
                    std::string lower = line;
                    for (auto& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
                    if (lower.rfind("content-length:", 0) == 0) contentLength = std::stoul(line.substr(15));
                    at = end + 2;
                }
            }
        }
        if (headerEnd != std::string::npos && data.size() >= headerEnd + 4 + contentLength) break;
        if (data.size() > (1u << 20)) return false;
        int n = SSL_read(ssl.get(), buffer, sizeof buffer);
        if (n <= 0) return false;
        data.append(buffer, static_cast<std::size_t>(n));
    }

    ReceivedRequest received;
    std::string head = data.substr(0, headerEnd);
    std::string requestLine = head.substr(0, head.find("\r\n"));
    std::size_t space = requestLine.find(' ');
    std::size_t second = requestLine.find(' ', space + 1);
    received.method = requestLine.substr(0, space);
    received.path = requestLine.substr(space + 1, second - space - 1);
    for (std::size_t at = head.find("\r\n"); at != std::string::npos && at < head.size();) {
        at += 2;
        std::size_t end = head.find("\r\n", at);
        std::string line = head.substr(at, end == std::string::npos ? std::string::npos : end - at);
        if (line.size() > 13 && strncasecmp(line.c_str(), "content-type:", 13) == 0) {
            std::size_t value = line.find_first_not_of(' ', 13);
            received.contentType = value == std::string::npos ? "" : line.substr(value);
        }
        at = end;
    }
    received.body = data.substr(headerEnd + 4, contentLength);
    {
        std::lock_guard lock(mutex_);
        request_ = received;
    }
    std::string answer = "HTTP/1.1 " + std::to_string(status_) + " Answer\r\nContent-Length: 2\r\nConnection: close\r\n\r\nok";
    SSL_write(ssl.get(), answer.data(), static_cast<int>(answer.size()));
    SSL_shutdown(ssl.get());
    return true;
}

}  // namespace tallyline::testing
