// TLS channels against a server whose certificate is made here: trusted, it answers; signed
// by anyone else, the client refuses it.

#include <future>
#include <memory>

#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <gtest/gtest.h>

#include "TestServer.hpp"
#include "jobwire/RealtimeService.hpp"

namespace jobwire_tests {
namespace {

// Both strings are empty when makeCertificate gives up early, so the tests check certificatePem
// before they start a server.
struct Certificate {
    std::string certificatePem;
    std::string privateKeyPem;
};

// These deleters let unique_ptr free the OpenSSL objects on every early return.
struct KeyFree { void operator()(EVP_PKEY* k) const { EVP_PKEY_free(k); } };
struct X509Free { void operator()(X509* x) const { X509_free(x); } };
struct BioFree { void operator()(BIO* b) const { BIO_free(b); } };

// Builds an extension from its text form and appends it. The certificate is passed as both issuer
// and subject because it signs itself. No configuration database is attached, so the value must be
// complete in itself.
bool addExtension(X509* certificate, int nid, const char* value) {
    X509V3_CTX context;
    X509V3_set_ctx_nodb(&context);
    X509V3_set_ctx(&context, certificate, certificate, nullptr, nullptr, 0);
    X509_EXTENSION* extension = X509V3_EXT_conf_nid(nullptr, &context, nid, value);
    if (extension == nullptr) return false;
    // X509_add_ext stores a copy, so the local extension is freed whether or not it was added.
    const bool added = X509_add_ext(certificate, extension, -1) == 1;
    X509_EXTENSION_free(extension);
    return added;
}

// Runs a PEM writer against a memory buffer and returns the text. The writer must return 1 for
// success; anything else gives an empty string.
std::string pemOf(const std::function<int(BIO*)>& write) {
    std::unique_ptr<BIO, BioFree> bio(BIO_new(BIO_s_mem()));
    if (!bio || write(bio.get()) != 1) return {};
    char* data = nullptr;
    // The pointer leads into the BIO's own buffer, so the bytes are copied out before the BIO is
    // freed.
    const long size = BIO_get_mem_data(bio.get(), &data);
    return std::string(data, static_cast<std::size_t>(size));
}

// A self-signed certificate for the given names, valid for a day.
Certificate makeCertificate(const char* commonName, const char* names = "DNS:localhost,IP:127.0.0.1") {
    std::unique_ptr<EVP_PKEY, KeyFree> key(EVP_EC_gen("P-256"));
    std::unique_ptr<X509, X509Free> certificate(X509_new());
    if (!key || !certificate) return {};
    X509* x = certificate.get();
    // The field counts from zero: 2 means X.509 version 3, the version that allows extensions.
    X509_set_version(x, 2);
    static long serial = 1;
    // The first certificate gets serial 2, the next 3, so those made in one run differ.
    ASN1_INTEGER_set(X509_get_serialNumber(x), ++serial);
    // Starting an hour back keeps a small clock difference from making the certificate not yet
    // valid.
    X509_gmtime_adj(X509_getm_notBefore(x), -3600);
    X509_gmtime_adj(X509_getm_notAfter(x), 86400);
    X509_set_pubkey(x, key.get());
    // This is the certificate's own name object, so the entry added below changes the certificate
    // directly.
    X509_NAME* name = X509_get_subject_name(x);
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>(commonName), -1, -1, 0);
    // An issuer equal to the subject marks the certificate as self-signed.
    X509_set_issuer_name(x, name);
    // CA:TRUE and keyCertSign let the client take the certificate as a root, while serverAuth and
    // the names let the server present the same one. The client compares the host it dials with
    // those names.
    if (!addExtension(x, NID_basic_constraints, "critical,CA:TRUE") ||
        !addExtension(x, NID_key_usage, "critical,digitalSignature,keyCertSign") ||
        !addExtension(x, NID_ext_key_usage, "serverAuth") ||
        !addExtension(x, NID_subject_alt_name, names))
        return {};
    // Signing comes last because the signature covers all the fields set above; a change after it
    // would make the signature invalid.
    if (X509_sign(x, key.get(), EVP_sha256()) == 0) return {};
    return Certificate{pemOf([&](BIO* b) { return PEM_write_bio_X509(b, x); }),
                       pemOf([&](BIO* b) {
                           // With no cipher given the key is written unencrypted, so the server
                           // credentials need no passphrase.
                           return PEM_write_bio_PrivateKey(b, key.get(), nullptr, nullptr, 0, nullptr, nullptr);
                       })};
}

std::shared_ptr<grpc::ServerCredentials> tlsServer(const Certificate& certificate) {
    grpc::SslServerCredentialsOptions options;
    // The private key comes first in this pair. Both members are strings, so swapping them would
    // still compile.
    options.pem_key_cert_pairs.push_back({certificate.privateKeyPem, certificate.certificatePem});
    return grpc::SslServerCredentials(options);
}

// Makes one call over a new client and turns the callback into a blocking result. A client that
// can't be created, a failed call and a wait of over 20 seconds all come back as an error, so the
// tests check a single value.
jobwire::Result<protobuf::CopyJobInitializeResponse> initOver(const std::string& host,
                                                               const jobwire::ChannelSecurity& security) {
    auto client = jobwire::RealtimeService::serviceWithHost(host, security);
    if (!client.ok()) return client.error();
    std::promise<jobwire::Result<protobuf::CopyJobInitializeResponse>> answer;
    auto future = answer.get_future();
    protobuf::CopyJobInitializeRequest request;
    request.set_machineidentifier("tls");
    (*client)->copyJobInitWithRequest(
        request, [&answer](jobwire::Result<protobuf::CopyJobInitializeResponse> r) { answer.set_value(std::move(r)); });
    if (future.wait_for(std::chrono::seconds(20)) != std::future_status::ready)
        return jobwire::Error::make("test", 0, "no answer from the call");
    return future.get();
}

// Hosts are given as addresses: a name would go through gRPC's DNS resolver, whose c-ares
// library keeps a few bytes until exit that the leak checker reports.
TEST(TlsChannel, TrustedCertificateAnswersAndAnyOtherIsRefused) {
    const Certificate serverCertificate = makeCertificate("jobwire test server");
    // It carries the same host names as the server's certificate, so only the key and signer can
    // explain the refusal.
    const Certificate stranger = makeCertificate("someone else");
    ASSERT_FALSE(serverCertificate.certificatePem.empty());
    ASSERT_FALSE(stranger.certificatePem.empty());
    TestServer server(tlsServer(serverCertificate));

    jobwire::ChannelSecurity trusted;
    // Being self-signed, the server's certificate serves as its own root.
    trusted.rootCertificatesPem = serverCertificate.certificatePem;
    auto answer = initOver(server.address(), trusted);
    ASSERT_TRUE(answer.ok()) << answer.error().message();
    EXPECT_EQ(answer->jobidentifier(), "job-tls");

    jobwire::ChannelSecurity untrusted;
    untrusted.rootCertificatesPem = stranger.certificatePem;
    auto refused = initOver(server.address(), untrusted);
    ASSERT_FALSE(refused.ok());
    EXPECT_EQ(refused.error().domain, jobwire::kGrpcErrorDomain);
    // gRPC reports a failed handshake as UNAVAILABLE, the same code as for a server that can't be
    // reached; the successful call above shows that this one can.
    EXPECT_EQ(refused.error().code, static_cast<std::int64_t>(grpc::StatusCode::UNAVAILABLE));

    // Plaintext to a TLS server gets nowhere either.
    jobwire::ChannelSecurity plaintext;
    plaintext.plaintextLoopback = true;
    auto clear = initOver(server.address(), plaintext);
    ASSERT_FALSE(clear.ok());
    EXPECT_EQ(clear.error().code, static_cast<std::int64_t>(grpc::StatusCode::UNAVAILABLE));

    // The server saw only the call made over the trusted channel.
    EXPECT_EQ(server.methods().size(), 1u);
}

TEST(TlsChannel, TrustedCertificateForAnotherNameIsRefused) {
    const Certificate elsewhere = makeCertificate("elsewhere", "DNS:jobs.elsewhere.example");
    ASSERT_FALSE(elsewhere.certificatePem.empty());
    TestServer server(tlsServer(elsewhere));
    jobwire::ChannelSecurity trusted;
    trusted.rootCertificatesPem = elsewhere.certificatePem;
    auto refused = initOver(server.address(), trusted);
    ASSERT_FALSE(refused.ok());
    EXPECT_EQ(refused.error().code, static_cast<std::int64_t>(grpc::StatusCode::UNAVAILABLE));
    // The handshake fails before a method path is sent, so nothing reaches the recorder.
    EXPECT_TRUE(server.methods().empty());
}

}  // namespace
}  // namespace jobwire_tests
