#include "comms/TlsClient.h"

#include "comms/SigpipeBlocker.h"

#include <cerrno>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <poll.h>

namespace vlx {

namespace {

// The handshake waits in short slices so that a cancel ends it promptly.
constexpr int kHandshakeSliceMs = 100;

bool WaitFor(int fd, short events, int timeoutMs) {
    pollfd wait{fd, events, 0};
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
    if (m_session == nullptr) return Handshake::Failed;
    if (cancelled()) return Handshake::Cancelled;
    std::lock_guard<std::mutex> lock(m_lock);
    SSL_set_options(m_session, SSL_OP_LEGACY_SERVER_CONNECT);
    SSL_set_fd(m_session, fd);
    SigpipeBlocker noSigpipe;
    const auto start = std::chrono::steady_clock::now();
    for (;;) {
        ERR_clear_error();
        const int result = SSL_connect(m_session);
        if (result == 1) return Handshake::Done;
        if (cancelled()) return Handshake::Cancelled;
        if (std::chrono::steady_clock::now() - start > limit) return Handshake::TimedOut;
        const int error = SSL_get_error(m_session, result);
        if (error == SSL_ERROR_WANT_READ) {
            WaitFor(fd, POLLIN, kHandshakeSliceMs);
        } else if (error == SSL_ERROR_WANT_WRITE) {
            WaitFor(fd, POLLOUT, kHandshakeSliceMs);
        } else {
            *systemError = error == SSL_ERROR_SYSCALL ? errno : 0;
            return Handshake::Failed;
        }
    }
}

bool TlsClient::Pending() {
    std::lock_guard<std::mutex> lock(m_lock);
    return SSL_pending(m_session) > 0;
}

long TlsClient::Read(std::uint8_t* into, std::size_t maximum, int* error) {
    std::lock_guard<std::mutex> lock(m_lock);
    const int n = SSL_read(m_session, into, static_cast<int>(maximum));
    if (n > 0) return n;
    switch (SSL_get_error(m_session, n)) {
    case SSL_ERROR_WANT_READ:
    case SSL_ERROR_WANT_WRITE: *error = EAGAIN; return -1;
    case SSL_ERROR_ZERO_RETURN: return 0;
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
            std::lock_guard<std::mutex> lock(m_lock);
            n = SSL_write(m_session, bytes + done, static_cast<int>(length - done));
            status = n > 0 ? SSL_ERROR_NONE : SSL_get_error(m_session, n);
        }
        if (n > 0) {
            done += static_cast<std::size_t>(n);
        } else if (status == SSL_ERROR_WANT_WRITE || status == SSL_ERROR_WANT_READ) {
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
