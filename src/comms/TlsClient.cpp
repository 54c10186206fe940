/*
 * Runs the client side of a TLS session on an already connected socket and exposes the peer's
 * certificate for a trust decision after the handshake. Connect must succeed before
 * PeerFingerprint, VerifyPeer, Read or Write mean anything. Every call into the SSL session takes
 * m_lock, so a reader and a writer thread never use it at once. TlsLink routes a socket link's
 * waits, reads and writes through this client, and its Close closes the socket before the client
 * is freed.
 */
#include "comms/TlsClient.h"

#include "comms/SigpipeBlocker.h"

#include <cerrno>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <openssl/x509_vfy.h>
#include <openssl/x509v3.h>
#include <poll.h>

namespace vlx {

namespace {

// The handshake waits in short slices so that a cancel ends it promptly.
constexpr int kHandshakeSliceMs = 100;

bool WaitFor(int fd, short events, int timeoutMs) {
    pollfd wait{fd, events, 0};
    // True only when poll reports the event; a timeout or poll error both give false.
    return ::poll(&wait, 1, timeoutMs) > 0;
}

}  // namespace

TlsClient::TlsClient() {
    m_context = SSL_CTX_new(TLS_client_method());
    m_session = m_context ? SSL_new(m_context) : nullptr;
}

TlsClient::~TlsClient() {
    if (m_session) SSL_free(m_session);
    if (m_context) SSL_CTX_free(m_context);
}

TlsClient::Handshake TlsClient::Connect(int fd, const std::function<bool()>& cancelled, std::chrono::seconds limit,
                                        int* systemError) {
    *systemError = 0;
    // The session is null when the context or session could not be made in the constructor.
    if (m_session == nullptr) return Handshake::Failed;
    if (cancelled()) return Handshake::Cancelled;
    // The lock is held for the whole handshake, so Pending, Read and Write wait until it ends.
    std::lock_guard<std::mutex> lock(m_lock);
    // Lets the handshake proceed with servers that lack the secure renegotiation extension.
    SSL_set_options(m_session, SSL_OP_LEGACY_SERVER_CONNECT);
    SSL_set_fd(m_session, fd);
    // A peer that closes mid-handshake makes the write fail with EPIPE instead of ending the
    // process.
    SigpipeBlocker noSigpipe;
    const auto start = std::chrono::steady_clock::now();
    for (;;) {
        // Cleared before each attempt so SSL_get_error judges only this SSL_connect.
        ERR_clear_error();
        const int result = SSL_connect(m_session);
        if (result == 1) return Handshake::Done;
        if (cancelled()) return Handshake::Cancelled;
        // The limit counts from the first attempt, so the 100 ms waits add up toward it.
        if (std::chrono::steady_clock::now() - start > limit) return Handshake::TimedOut;
        const int error = SSL_get_error(m_session, result);
        if (error == SSL_ERROR_WANT_READ) {
            // The wait's result is ignored: on timeout the loop simply tries SSL_connect again and
            // rechecks cancel and limit.
            WaitFor(fd, POLLIN, kHandshakeSliceMs);
        } else if (error == SSL_ERROR_WANT_WRITE) {
            WaitFor(fd, POLLOUT, kHandshakeSliceMs);
        } else {
            *systemError = error == SSL_ERROR_SYSCALL ? errno : 0;
            return Handshake::Failed;
        }
    }
}

std::string TlsClient::PeerFingerprint() {
    std::lock_guard<std::mutex> lock(m_lock);
    if (m_session == nullptr) return {};
    // The get1 call takes a reference, which X509_free below gives back.
    X509* certificate = SSL_get1_peer_certificate(m_session);
    if (certificate == nullptr) return {};
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    const bool ok = X509_digest(certificate, EVP_sha256(), digest, &length) == 1;
    X509_free(certificate);
    if (!ok) return {};
    static constexpr char kHex[] = "0123456789abcdef";
    std::string hex;
    for (unsigned int i = 0; i < length; ++i) {
        // Each digest byte becomes two digits, high nibble first: 0x3C gives "3c"; SHA-256's 32
        // bytes give 64.
        hex.push_back(kHex[digest[i] >> 4]);
        hex.push_back(kHex[digest[i] & 0xF]);
    }
    return hex;
}

bool TlsClient::VerifyPeer(const std::string& caPem, std::string* error) {
    std::lock_guard<std::mutex> lock(m_lock);
    if (m_session == nullptr) {
        *error = "no TLS session";
        return false;
    }
    X509_STORE* store = X509_STORE_new();
    BIO* input = BIO_new_mem_buf(caPem.data(), static_cast<int>(caPem.size()));
    int added = 0;
    // Reads certificates one after another until the PEM text runs out or fails to parse; added
    // counts only those the store accepted.
    while (store && input) {
        X509* ca = PEM_read_bio_X509(input, nullptr, nullptr, nullptr);
        if (ca == nullptr) break;
        if (X509_STORE_add_cert(store, ca) == 1) ++added;
        X509_free(ca);
    }
    ERR_clear_error();  // the end of the PEM text reads as an error
    if (input) BIO_free(input);
    X509* leaf = SSL_get1_peer_certificate(m_session);
    bool verified = false;
    if (added == 0) {
        *error = "the CA file holds no certificate";
    } else if (leaf == nullptr) {
        *error = "the controller showed no certificate";
    } else {
        // Verification uses only the CA certificates from caPem as trust anchors.
        X509_STORE_CTX* context = X509_STORE_CTX_new();
        // The chain the peer sent (its leaf first) offers the intermediates.
        if (context && X509_STORE_CTX_init(context, store, leaf, SSL_get_peer_cert_chain(m_session)) == 1) {
            // The chain must be fit for a TLS server, so certificates restricted to other uses are
            // rejected.
            X509_STORE_CTX_set_purpose(context, X509_PURPOSE_SSL_SERVER);
            verified = X509_verify_cert(context) == 1;
            if (!verified) *error = X509_verify_cert_error_string(X509_STORE_CTX_get_error(context));
        } else {
            *error = "the check could not be started";
        }
        if (context) X509_STORE_CTX_free(context);
    }
    if (leaf) X509_free(leaf);
    if (store) X509_STORE_free(store);
    // Leaves no verification errors queued to confuse the next SSL_get_error.
    ERR_clear_error();
    return verified;
}

bool TlsClient::Pending() {
    std::lock_guard<std::mutex> lock(m_lock);
    // SSL_pending counts decrypted bytes already held in the session, which polling the socket
    // would not reveal.
    return SSL_pending(m_session) > 0;
}

long TlsClient::Read(std::uint8_t* into, std::size_t maximum, int* error) {
    std::lock_guard<std::mutex> lock(m_lock);
    const int n = SSL_read(m_session, into, static_cast<int>(maximum));
    if (n > 0) return n;
    switch (SSL_get_error(m_session, n)) {
    case SSL_ERROR_WANT_READ:
    // The session needs more socket traffic; EAGAIN tells the caller to wait and retry.
    case SSL_ERROR_WANT_WRITE: *error = EAGAIN; return -1;
    // The peer closed the TLS session in an orderly way, reported as end of stream.
    case SSL_ERROR_ZERO_RETURN: return 0;
    // A system call failure with errno 0 is reported as EPIPE, so the caller always gets a nonzero
    // error.
    case SSL_ERROR_SYSCALL: *error = errno != 0 ? errno : EPIPE; return -1;
    default: *error = EIO; return -1;
    }
}

bool TlsClient::Write(int fd, const std::uint8_t* bytes, std::size_t length, int stallMs) {
    SigpipeBlocker noSigpipe;
    std::size_t done = 0;
    while (done < length) {
        int n;
        int status;
        {
            // The lock covers only SSL_write, so the reader can run while this thread waits in
            // poll.
            std::lock_guard<std::mutex> lock(m_lock);
            n = SSL_write(m_session, bytes + done, static_cast<int>(length - done));
            status = n > 0 ? SSL_ERROR_NONE : SSL_get_error(m_session, n);
        }
        if (n > 0) {
            done += static_cast<std::size_t>(n);
        } else if (status == SSL_ERROR_WANT_WRITE || status == SSL_ERROR_WANT_READ) {
            // WANT_READ (for example during renegotiation) waits for input, WANT_WRITE for room; a
            // wait longer than stallMs ends the write as failed.
            if (!WaitFor(fd, static_cast<short>(status == SSL_ERROR_WANT_WRITE ? POLLOUT : POLLIN), stallMs))
                return false;
        } else {
            return false;
        }
    }
    return true;
}

bool TlsLink::WaitReadable(int wake, int timeoutMs, bool* hungUp) {
    *hungUp = false;
    // Buffered decrypted data counts as readable without touching the socket.
    if (m_client->Pending()) return true;
    return SocketLink::WaitReadable(wake, timeoutMs, hungUp);
}

long TlsLink::Read(std::uint8_t* into, std::size_t maximum, int* error) { return m_client->Read(into, maximum, error); }

void TlsLink::Write(const std::uint8_t* bytes, std::size_t length) { m_client->Write(m_fd, bytes, length, kStallMs); }

void TlsLink::Close(bool orderly) {
    SocketLink::Close(orderly);
    m_client.reset();
}

}  // namespace vlx
