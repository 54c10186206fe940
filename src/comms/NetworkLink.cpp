// Network links to a controller's console: TCP connect and the TLS client.
#include "comms/SerialComms.h"
#include "comms/SigpipeBlocker.h"

#include <arpa/inet.h>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <poll.h>
#include <sys/select.h>
#include <sys/socket.h>
#include <unistd.h>

namespace vlx {

namespace {

int TcpState(int fd) {
    tcp_info info{};
    socklen_t size = sizeof info;
    if (::getsockopt(fd, IPPROTO_TCP, TCP_INFO, &info, &size) != 0) return -1;
    return info.tcpi_state;
}

// The handshake waits in short slices so that a cancel ends it promptly.
constexpr int kHandshakeSliceMs = 100;

bool WaitFor(int fd, short events, int timeoutMs) {
    pollfd wait{fd, events, 0};
    return ::poll(&wait, 1, timeoutMs) > 0;
}

}  // namespace

bool SerialComms::NetworkConnect(const std::string& host, unsigned port, std::string* errorText) {
    SerialPort& record = m_serialPort;
    const std::string hostPort = host + ":" + std::to_string(port);
    if (port < 1 || port > 65535) {
        // Never narrowed to 16 bits: that would reach another port.
        if (errorText) *errorText = "Invalid network port " + std::to_string(port) + ": a port is a number from 1 to 65535";
        return false;
    }

    PostStatus("Looking up Host Address...-");
    addrinfo hints{};
    hints.ai_family = AF_INET;  // the console speaks IPv4
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    if (::getaddrinfo(host.c_str(), nullptr, &hints, &found) != 0 || found == nullptr) {
        if (found) ::freeaddrinfo(found);
        PostStatus("Could Not Connect. Unknown Address.");
        if (errorText) *errorText = "Could Not Connect. Unknown Address.";
        return false;
    }
    sockaddr_in address{};
    std::memcpy(&address, found->ai_addr, std::min<std::size_t>(sizeof address, found->ai_addrlen));
    ::freeaddrinfo(found);
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<std::uint16_t>(port));

    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        m_detectionErrno = errno;
        if (errorText) *errorText = "Error connecting: " + std::to_string(errno) + " (" + std::strerror(errno) + ")";
        return false;
    }
    const timeval second{1, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &second, sizeof second);
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &second, sizeof second);
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
    PostStatus("Connecting...-");

    auto fail = [&](int error) {
        m_detectionErrno = error;
        const std::string text = "Error connecting: " + std::to_string(error) + " (" + std::strerror(error) + ")";
        PostStatus(text, hostPort, -1);
        if (errorText) *errorText = text;
        ::close(fd);
        return false;
    };

    if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        if (errno != EINPROGRESS) return fail(errno);
        const auto start = Clock::now();
        for (;;) {
            fd_set writable;
            FD_ZERO(&writable);
            FD_SET(fd, &writable);
            timeval round{1, 0};
            const int ready = ::select(fd + 1, nullptr, &writable, nullptr, &round);
            if (ready > 0) break;
            if (ready < 0 && errno != EINTR) return fail(errno);
            if (m_requestCancelDetection) {
                ::close(fd);
                if (errorText) errorText->clear();
                return false;
            }
            if (Clock::now() - start > std::chrono::seconds(10)) return fail(ETIMEDOUT);
        }
        int error = 0;
        socklen_t size = sizeof error;
        if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &size) != 0) return fail(errno);
        if (error != 0) return fail(error);
    }

    Log("Successfully opened a socket to " + host + " on port " + std::to_string(port));
    record.isOpen = false;
    record.reset();
    clearResponses();  // the reply list belongs to this link from now on
    record.fileDescriptor = fd;
    record.setPortName(hostPort);
    record.isNetworkConnection = true;
    record.socketTimeout = false;
    record.socketClosed = false;
    m_serialPortHasDisappeared = false;
    m_serialPortErrors = 0;
    record.isOpen = true;
    record.readEnabled = true;
    WakeReader();
    SignalState();
    PostStatus("Network connection completed.", hostPort, -1);
    return true;
}

bool SerialComms::NegotiateTLS(const std::string& host) {
    SerialPort& record = m_serialPort;
    const int fd = record.fileDescriptor;
    Log("Attempting to establish TLS connection to " + host + "...");
    // Keep the low-level reader off the socket: the handshake bytes are ours.
    record.readEnabled = false;
    WakeReader();
    {
        std::unique_lock<std::mutex> lock(m_stateLock);
        while (record.pendingLowLevelRead) m_stateChanged.wait_for(lock, std::chrono::milliseconds(2));
    }
    const auto establishedBy = Clock::now() + std::chrono::seconds(5);
    while (TcpState(fd) != TCP_ESTABLISHED && Clock::now() < establishedBy && !m_requestCancelDetection) ::usleep(2000);

    SSL_CTX* context = SSL_CTX_new(TLS_client_method());
    SSL* session = context ? SSL_new(context) : nullptr;
    bool ok = false;
    if (session != nullptr && !m_requestCancelDetection) {
        SSL_set_options(session, SSL_OP_LEGACY_SERVER_CONNECT);
        SSL_set_fd(session, fd);
        SigpipeBlocker noSigpipe;
        const auto start = Clock::now();
        for (;;) {
            ERR_clear_error();
            const int result = SSL_connect(session);
            if (result == 1) {
                ok = true;
                break;
            }
            if (m_requestCancelDetection || Clock::now() - start > std::chrono::seconds(20)) break;
            const int error = SSL_get_error(session, result);
            if (error == SSL_ERROR_WANT_READ) {
                WaitFor(fd, POLLIN, kHandshakeSliceMs);
            } else if (error == SSL_ERROR_WANT_WRITE) {
                WaitFor(fd, POLLOUT, kHandshakeSliceMs);
            } else {
                const int systemError = error == SSL_ERROR_SYSCALL ? errno : 0;
                if (systemError != 0) m_detectionErrno = systemError;
                Log("System error #" + std::to_string(systemError) + "-" + std::strerror(systemError));
                break;
            }
        }
    }
    if (ok) {
        record.ctx = context;
        record.ssl = session;
        record.readEnabled = true;
        WakeReader();
        Log("Successfully established TLS connection to " + host);
        return true;
    }
    Log(m_requestCancelDetection ? "TLS handshake with " + host + " cancelled"
                                 : "Unable to establish TLS connection to " + host);
    if (session) SSL_free(session);
    if (context) SSL_CTX_free(context);
    record.readEnabled = true;
    WakeReader();
    return false;
}

}  // namespace vlx
