/*
 * Serves scripted HTTPS responses from one background thread, under a certificate made on the
 * spot. The constructor makes the key and the self-signed certificate, writes the certificate out
 * for clients, binds a free loopback port and starts the thread. That thread takes a connection,
 * reads one request, looks its path up and closes again. The routes and both counters are shared
 * between the test's thread and the serving one, so they are touched only under `mutex_`.
 */
#include "testing/LocalHttpsServer.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>
#include <sys/socket.h>
#include <unistd.h>

#include <csignal>
#include <memory>
#include <stdexcept>

namespace vorlith::testing {

namespace {

void addExtension(X509* certificate, int nid, const char* value) {
    X509V3_CTX context;
    X509V3_set_ctx_nodb(&context);
    // The certificate is both issuer and subject here, because it signs itself.
    X509V3_set_ctx(&context, certificate, certificate, nullptr, nullptr, 0);
    X509_EXTENSION* extension = X509V3_EXT_conf_nid(nullptr, &context, nid, value);
    if (!extension) throw std::runtime_error("certificate extension");
    X509_add_ext(certificate, extension, -1);
    // X509_add_ext stored a copy, so this one is still ours to free.
    X509_EXTENSION_free(extension);
}

}  // namespace

struct LocalHttpsServer::Tls {
    SSL_CTX* context = nullptr;
    ~Tls() { SSL_CTX_free(context); }
};

LocalHttpsServer::LocalHttpsServer(const std::filesystem::path& folder) : tls_(std::make_unique<Tls>()) {
    std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> key(EVP_PKEY_Q_keygen(nullptr, nullptr, "EC", "P-256"),
                                                            &EVP_PKEY_free);
    std::unique_ptr<X509, decltype(&X509_free)> certificate(X509_new(), &X509_free);
    if (!key || !certificate) throw std::runtime_error("test certificate");
    X509* cert = certificate.get();
    // The field counts from zero: 2 means X.509 version 3, the first with extensions.
    X509_set_version(cert, 2);
    ASN1_INTEGER_set(X509_get_serialNumber(cert), 1);
    // Valid from an hour ago until a day ahead, so a slightly different clock does not reject it.
    X509_gmtime_adj(X509_getm_notBefore(cert), -3600);
    X509_gmtime_adj(X509_getm_notAfter(cert), 24 * 3600);
    X509_NAME* name = X509_get_subject_name(cert);
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>("localhost"), -1, -1,
                               0);
    // Issuer and subject are the same, which lets the one file serve as the authority too.
    X509_set_issuer_name(cert, name);
    X509_set_pubkey(cert, key.get());
    addExtension(cert, NID_basic_constraints, "critical,CA:TRUE");
    // "hash" is computed from the public key, so the key must already be set.
    addExtension(cert, NID_subject_key_identifier, "hash");
    addExtension(cert, NID_subject_alt_name, "DNS:localhost,IP:127.0.0.1");
    if (X509_sign(cert, key.get(), EVP_sha256()) == 0) throw std::runtime_error("test certificate signing");

    certificate_ = folder / "test-authority.pem";
    FILE* file = std::fopen(certificate_.c_str(), "w");
    if (!file) throw std::runtime_error("test certificate file");
    PEM_write_X509(file, cert);
    std::fclose(file);

    // The context takes its own references to the certificate and the key, so both local owners
    // may go at the end of the constructor.
    tls_->context = SSL_CTX_new(TLS_server_method());
    if (!tls_->context || SSL_CTX_use_certificate(tls_->context, cert) != 1 ||
        SSL_CTX_use_PrivateKey(tls_->context, key.get()) != 1)
        throw std::runtime_error("test TLS context");

    listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    // The port stays zero, so the kernel picks a free one, and getsockname reads it back after the
    // bind.
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (::bind(listener_, reinterpret_cast<sockaddr*>(&address), length) != 0 || ::listen(listener_, 8) != 0)
        throw std::runtime_error("cannot listen on 127.0.0.1");
    ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length);
    port_ = ntohs(address.sin_port);
    // Comes last, since the thread uses the TLS context and the listener at once.
    thread_ = std::thread([this] { serve(); });
}

// Shutting the listener down wakes the thread blocked in accept4, whose error ends `serve`. The
// join waits for a connection still being answered, and only afterwards are the members that the
// thread uses destroyed.
LocalHttpsServer::~LocalHttpsServer() {
    ::shutdown(listener_, SHUT_RDWR);
    ::close(listener_);
    if (thread_.joinable()) thread_.join();
}

// Replaces an earlier response for the same path, also while the server runs; an answer already
// under way keeps its own copy.
void LocalHttpsServer::route(const std::string& path, Response response) {
    std::lock_guard lock(mutex_);
    routes_[path] = std::move(response);
}

std::string LocalHttpsServer::url(const std::string& path, const std::string& host) const {
    return "https://" + host + ":" + std::to_string(port_) + path;
}

int LocalHttpsServer::requests(const std::string& path) const {
    std::lock_guard lock(mutex_);
    auto found = requests_.find(path);
    return found == requests_.end() ? 0 : found->second;
}

std::size_t LocalHttpsServer::sentBytes(const std::string& path) const {
    std::lock_guard lock(mutex_);
    auto found = sent_.find(path);
    return found == sent_.end() ? 0 : found->second;
}

void LocalHttpsServer::serve() {
    // A client that hangs up mid-body must end the write with an error, not the process.
    sigset_t pipe;
    sigemptyset(&pipe);
    sigaddset(&pipe, SIGPIPE);
    // The mask belongs to this thread alone; the test's other threads keep theirs.
    pthread_sigmask(SIG_BLOCK, &pipe, nullptr);
    for (;;) {
        const int connection = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
        if (connection < 0) return;
        // With a single serving thread, a silent client would hold up all later ones, so a blocked
        // read or write fails after ten seconds.
        timeval timeout{.tv_sec = 10, .tv_usec = 0};
        ::setsockopt(connection, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
        ::setsockopt(connection, SOL_SOCKET, SO_SNDTIMEO, &timeout, sizeof timeout);
        SSL* session = SSL_new(tls_->context);
        SSL_set_fd(session, connection);
        if (SSL_accept(session) == 1) answer(session);
        SSL_shutdown(session);
        SSL_free(session);
        ::close(connection);
        // OpenSSL's error queue is per thread; errors left by this connection could be mistaken
        // for failures of the next.
        ERR_clear_error();
    }
}

// Handles one request per connection. Only the request line is used: method, headers and any
// request body are ignored.
void LocalHttpsServer::answer(void* connection) {
    SSL* session = static_cast<SSL*>(connection);
    std::string request;
    char buffer[4096];
    // The head may arrive in pieces, so it is collected up to its blank line or until it reaches
    // 64 KiB.
    while (request.find("\r\n\r\n") == std::string::npos && request.size() < 65536) {
        const int read = SSL_read(session, buffer, sizeof buffer);
        if (read <= 0) return;
        request.append(buffer, static_cast<std::size_t>(read));
    }
    // For "GET /a HTTP/1.1" the start is 4 and the next space is at 6, which leaves "/a". A query
    // string stays part of the path.
    const std::size_t start = request.find(' ') + 1;
    const std::string path = request.substr(start, request.find(' ', start) - start);
    Response response;
    {
        std::lock_guard lock(mutex_);
        // Counted before the lookup, so requests for unknown paths count as well.
        ++requests_[path];
        auto found = routes_.find(path);
        if (found == routes_.end())
            response.status = 404;
        else
            response = found->second;
    }
    std::string head =
        "HTTP/1.1 " + std::to_string(response.status) + " Scripted\r\n" + response.headers + "Connection: close\r\n";
    // An endless body gets no length; the client can only tell its end by the connection closing.
    if (response.endlessBytes == 0)
        head += "Content-Length: " +
                std::to_string(response.declaredLength == npos ? response.body.size() : response.declaredLength) +
                "\r\n";
    head += "\r\n";
    if (SSL_write(session, head.data(), static_cast<int>(head.size())) <= 0) return;
    auto send = [&](const char* data, std::size_t size) {
        const int written = SSL_write(session, data, static_cast<int>(size));
        if (written <= 0) return false;
        // Locked after the write, so a slow client does not block `requests` or `sentBytes`.
        std::lock_guard lock(mutex_);
        sent_[path] += static_cast<std::size_t>(written);
        return true;
    };
    if (!response.body.empty() && !send(response.body.data(), response.body.size())) return;
    const std::string chunk(16 * 1024, 'x');
    // 40,000 bytes go out as 16,384, 16,384 and 7,232. A client that hangs up ends the loop early.
    for (std::size_t left = response.endlessBytes; left > 0;) {
        const std::size_t size = std::min(left, chunk.size());
        if (!send(chunk.data(), size)) return;
        left -= size;
    }
}

}  // namespace vorlith::testing
