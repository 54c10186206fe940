/*
 * Provides the network side of the simulator: a loopback TCP listener, plain TCP links and TLS
 * links over accepted sockets. TcpListener hands out non-blocking descriptors; TlsLink::Accept
 * takes one, runs the handshake in blocking mode with time limits, then turns it back to
 * non-blocking. A TlsServer holds the SSL context, built from PEM files or a freshly generated
 * certificate. Read and Write on both link kinds return a count, 0 when the call would block, or
 * -1 when the link has failed.
 */
#include "SocketLink.h"

#include <arpa/inet.h>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <sys/socket.h>
#include <unistd.h>

namespace vlxsim {

namespace {

// Reads the current flags first so only O_NONBLOCK changes.
void SetBlocking(int fd, bool blocking) {
    const int flags = fcntl(fd, F_GETFL);
    fcntl(fd, F_SETFL, blocking ? (flags & ~O_NONBLOCK) : (flags | O_NONBLOCK));
}

std::string OpenSslError() {
    // Reports the oldest queued error, then empties the queue so older errors do not show up in a
    // later message.
    const unsigned long code = ERR_get_error();
    if (code == 0) return "unknown TLS error";
    char text[256];
    ERR_error_string_n(code, text, sizeof text);
    ERR_clear_error();
    return text;
}

// A self-signed certificate for "vlx-sim" on a fresh P-256 key, valid from
// yesterday for a year.
bool UseGeneratedCertificate(SSL_CTX* context, std::string& error) {
    EVP_PKEY* key = EVP_EC_gen("P-256");
    X509* certificate = X509_new();
    // Either allocation may fail; ok guards the steps that need both, and the frees below accept
    // null.
    bool ok = key && certificate;
    if (ok) {
        // Version value 2 means X.509 v3, since the field counts from zero.
        X509_set_version(certificate, 2);
        ASN1_INTEGER_set(X509_get_serialNumber(certificate), 1);
        X509_gmtime_adj(X509_getm_notBefore(certificate), -24L * 3600);
        X509_gmtime_adj(X509_getm_notAfter(certificate), 365L * 24 * 3600);
        X509_set_pubkey(certificate, key);
        X509_NAME* name = X509_get_subject_name(certificate);
        X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>("vlx-sim"), -1, -1,
                                   0);
        // Issuer equals subject, which makes the certificate self-signed.
        X509_set_issuer_name(certificate, name);
        ok = X509_sign(certificate, key, EVP_sha256()) > 0 && SSL_CTX_use_certificate(context, certificate) == 1 &&
             SSL_CTX_use_PrivateKey(context, key) == 1;
    }
    if (!ok) error = "cannot make a certificate: " + OpenSslError();
    // The context keeps its own references, so these frees run on success too.
    X509_free(certificate);
    EVP_PKEY_free(key);
    return ok;
}

}  // namespace

std::unique_ptr<TcpListener> TcpListener::Create(int port, std::string& error) {
    std::unique_ptr<TcpListener> listener(new TcpListener());
    listener->m_fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (listener->m_fd < 0) {
        error = std::string("socket: ") + std::strerror(errno);
        return nullptr;
    }
    const int one = 1;
    // SO_REUSEADDR lets a restarted simulator bind the same port while earlier connections linger
    // in TIME_WAIT.
    setsockopt(listener->m_fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    // Loopback only; port 0 picks a free port, which getsockname reads back below for the READY
    // line.
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(static_cast<uint16_t>(port));
    if (bind(listener->m_fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        listen(listener->m_fd, 4) != 0) {
        error = "cannot listen on 127.0.0.1:" + std::to_string(port) + ": " + std::strerror(errno);
        // The listener is destroyed on return, and its destructor closes the socket.
        return nullptr;
    }
    socklen_t length = sizeof address;
    getsockname(listener->m_fd, reinterpret_cast<sockaddr*>(&address), &length);
    listener->m_port = ntohs(address.sin_port);
    SetBlocking(listener->m_fd, false);
    return listener;
}

TcpListener::~TcpListener() {
    if (m_fd >= 0) close(m_fd);
}

int TcpListener::Accept(std::string& peer) {
    sockaddr_in address{};
    socklen_t length = sizeof address;
    const int fd = accept4(m_fd, reinterpret_cast<sockaddr*>(&address), &length, SOCK_CLOEXEC);
    // The listener is non-blocking, so this is -1 when no connection is waiting.
    if (fd < 0) return -1;
    char text[INET_ADDRSTRLEN] = {};
    inet_ntop(AF_INET, &address.sin_addr, text, sizeof text);
    peer = std::string(text) + ":" + std::to_string(ntohs(address.sin_port));
    const int one = 1;
    // TCP_NODELAY sends short console replies at once instead of holding them back to merge them.
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    SetBlocking(fd, false);
    return fd;
}

TcpLink::~TcpLink() {
    if (m_fd >= 0) close(m_fd);
}

long TcpLink::Read(char* buffer, size_t size) {
    const ssize_t count = recv(m_fd, buffer, size, 0);
    if (count > 0) return count;
    // A zero from recv, an orderly close by the peer, falls through to -1 like any failure.
    if (count < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) return 0;
    return -1;
}

long TcpLink::Write(const char* data, size_t size) {
    // MSG_NOSIGNAL keeps a closed peer from raising SIGPIPE on this send.
    const ssize_t count = send(m_fd, data, size, MSG_NOSIGNAL);
    if (count >= 0) return count;
    if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR) return 0;
    return -1;
}

std::unique_ptr<TlsServer> TlsServer::Create(const std::string& certFile, const std::string& keyFile,
                                             std::string& error) {
    std::unique_ptr<TlsServer> server(new TlsServer());
    server->m_context = SSL_CTX_new(TLS_server_method());
    if (!server->m_context) {
        error = "cannot make a TLS context: " + OpenSslError();
        return nullptr;
    }
    // Without a certificate file a generated certificate is used and keyFile is not read.
    if (certFile.empty()) {
        if (!UseGeneratedCertificate(server->m_context, error)) return nullptr;
    } else if (SSL_CTX_use_certificate_chain_file(server->m_context, certFile.c_str()) != 1 ||
               SSL_CTX_use_PrivateKey_file(server->m_context, keyFile.c_str(), SSL_FILETYPE_PEM) != 1 ||
               SSL_CTX_check_private_key(server->m_context) != 1) {
        error = "cannot use " + certFile + " and " + keyFile + ": " + OpenSslError();
        return nullptr;
    }
    // Partial writes let SSL_write accept part of the data, and a moving buffer lets the retry
    // come from a different address, as a non-blocking Write needs.
    SSL_CTX_set_mode(server->m_context, SSL_MODE_ENABLE_PARTIAL_WRITE | SSL_MODE_ACCEPT_MOVING_WRITE_BUFFER);
    return server;
}

TlsServer::~TlsServer() { SSL_CTX_free(m_context); }

std::unique_ptr<TlsLink> TlsLink::Accept(TlsServer& server, int fd, std::string peer, std::string& error) {
    std::unique_ptr<TlsLink> link(new TlsLink());
    // fd belongs to the link from here, so each failure below closes it through the destructor.
    link->m_fd = fd;
    link->m_peer = std::move(peer);
    link->m_ssl = SSL_new(server.Context());
    if (!link->m_ssl) {
        error = OpenSslError();
        return nullptr;
    }
    // The handshake runs blocking, bounded by 30-second receive and send timeouts, so a silent
    // peer holds up the loop for at most that long per blocked call.
    SetBlocking(fd, true);
    // The host may wait a few seconds for a plain console before it starts TLS.
    timeval limit{30, 0};
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
    SSL_set_fd(link->m_ssl, fd);
    if (SSL_accept(link->m_ssl) != 1) {
        error = "TLS handshake failed: " + OpenSslError();
        return nullptr;
    }
    SetBlocking(fd, false);
    return link;
}

TlsLink::~TlsLink() {
    if (m_ssl) {
        // close_notify is sent only after a finished handshake.
        if (SSL_is_init_finished(m_ssl)) SSL_shutdown(m_ssl);
        SSL_free(m_ssl);
    }
    if (m_fd >= 0) close(m_fd);
}

long TlsLink::Read(char* buffer, size_t size) {
    const int count = SSL_read(m_ssl, buffer, static_cast<int>(size));
    if (count > 0) return count;
    const int reason = SSL_get_error(m_ssl, count);
    // Either direction may be needed mid-stream; both mean retry later and are returned as 0.
    if (reason == SSL_ERROR_WANT_READ || reason == SSL_ERROR_WANT_WRITE) return 0;
    ERR_clear_error();
    return -1;
}

long TlsLink::Write(const char* data, size_t size) {
    const int count = SSL_write(m_ssl, data, static_cast<int>(size));
    if (count > 0) return count;
    const int reason = SSL_get_error(m_ssl, count);
    if (reason == SSL_ERROR_WANT_READ || reason == SSL_ERROR_WANT_WRITE) return 0;
    ERR_clear_error();
    return -1;
}

// Bytes already decrypted inside the SSL object do not show on the socket, so poll alone would
// miss them.
bool TlsLink::HasPendingInput() const { return SSL_pending(m_ssl) > 0; }

}  // namespace vlxsim
