// Network links to a controller's console: TCP connect, and the TLS
// client's handshake that turns the connection into a TLS link once the
// controller's certificate is trusted.
#include "comms/DescriptorLink.h"
#include "comms/SerialComms.h"
#include "comms/TlsClient.h"

#include <arpa/inet.h>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/select.h>
#include <sys/socket.h>
#include <unistd.h>

namespace vlx {

namespace {

// The kernel's TCP state of the socket, or -1 when it cannot be read; NegotiateTLS polls it until
// the connection is established.
int TcpState(int fd) {
    tcp_info info{};
    socklen_t size = sizeof info;
    if (::getsockopt(fd, IPPROTO_TCP, TCP_INFO, &info, &size) != 0) return -1;
    return info.tcpi_state;
}

}  // namespace

// Resolves the host and connects a non-blocking IPv4 socket within about ten seconds. Only on
// success does it install the socket as the record's SocketLink, with the record's flags reset.
// Cancellation closes the socket and clears *errorText instead of reporting an error.
bool SerialComms::NetworkConnect(const std::string& host, unsigned port, std::string* errorText) {
    SerialPort& record = m_serialPort;
    const std::string hostPort = host + ":" + std::to_string(port);
    if (port < 1 || port > 65535) {
        // Never narrowed to 16 bits: that would reach another port.
        if (errorText)
            *errorText = "Invalid network port " + std::to_string(port) + ": a port is a number from 1 to 65535";
        return false;
    }

    m_detector.PostStatus("Looking up Host Address...-");
    addrinfo hints{};
    hints.ai_family = AF_INET;  // the console speaks IPv4
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    // Any lookup failure, including an empty result list, is reported as an unknown address.
    if (::getaddrinfo(host.c_str(), nullptr, &hints, &found) != 0 || found == nullptr) {
        if (found) ::freeaddrinfo(found);
        m_detector.PostStatus("Could Not Connect. Unknown Address.");
        if (errorText) *errorText = "Could Not Connect. Unknown Address.";
        return false;
    }
    sockaddr_in address{};
    // Only the first result is used, copying at most sizeof(sockaddr_in) bytes; the family and
    // port are set afterwards because the lookup names no service.
    std::memcpy(&address, found->ai_addr, std::min<std::size_t>(sizeof address, found->ai_addrlen));
    ::freeaddrinfo(found);
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<std::uint16_t>(port));

    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        m_detector.NoteSystemError(errno);
        if (errorText) *errorText = "Error connecting: " + std::to_string(errno) + " (" + std::strerror(errno) + ")";
        return false;
    }
    // One-second send and receive timeouts are set before the socket is made non-blocking.
    const timeval second{1, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &second, sizeof second);
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &second, sizeof second);
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
    m_detector.PostStatus("Connecting...-");

    // Every error after the socket exists goes through here, which closes it and returns false for
    // the caller to pass on.
    auto fail = [&](int error) {
        m_detector.NoteSystemError(error);
        const std::string text = "Error connecting: " + std::to_string(error) + " (" + std::strerror(error) + ")";
        m_detector.PostStatus(text, hostPort, -1);
        if (errorText) *errorText = text;
        ::close(fd);
        return false;
    };

    // A non-blocking connect normally answers EINPROGRESS. The socket becomes writable when the
    // attempt ends, whether it worked or not, and SO_ERROR tells which.
    if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        if (errno != EINPROGRESS) return fail(errno);
        const auto start = Clock::now();
        for (;;) {
            fd_set writable;
            FD_ZERO(&writable);
            FD_SET(fd, &writable);
            timeval round{1, 0};
            // Waits in one-second rounds so a cancellation is noticed within about a second; EINTR
            // simply retries.
            const int ready = ::select(fd + 1, nullptr, &writable, nullptr, &round);
            if (ready > 0) break;
            if (ready < 0 && errno != EINTR) return fail(errno);
            if (m_detector.Cancelled()) {
                ::close(fd);
                if (errorText) errorText->clear();
                return false;
            }
            // The ten-second limit counts from the first wait and is reported as ETIMEDOUT.
            if (Clock::now() - start > std::chrono::seconds(10)) return fail(ETIMEDOUT);
        }
        int error = 0;
        socklen_t size = sizeof error;
        if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &size) != 0) return fail(errno);
        if (error != 0) return fail(error);
    }

    Log("Successfully opened a socket to " + host + " on port " + std::to_string(port));
    // isOpen is cleared first and set again only after every field names the new link, so the
    // record is never marked open while it still describes the old one.
    record.isOpen = false;
    record.reset();
    clearResponses();  // the reply list belongs to this link from now on
    InstallLink(std::make_shared<SocketLink>(fd, hostPort));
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
    m_detector.PostStatus("Network connection completed.", hostPort, -1);
    return true;
}

// Works on the record's current descriptor, so a network connection must already be in place.
DeviceDetector::TlsStart SerialComms::NegotiateTLS(const std::string& host, const DeviceDetector::TrustCheck& trusted) {
    SerialPort& record = m_serialPort;
    const int fd = record.fileDescriptor;
    Log("Attempting to establish TLS connection to " + host + "...");
    // Keep the low-level reader off the socket: the handshake bytes are ours.
    record.readEnabled = false;
    WakeReader();
    {
        // Waits, checking every 2 ms, until a read already under way has finished, so the reader
        // consumes no handshake byte.
        std::unique_lock<std::mutex> lock(m_stateLock);
        while (record.pendingLowLevelRead) m_stateChanged.wait_for(lock, std::chrono::milliseconds(2));
    }
    // Gives the connection up to five seconds to reach the established state; the handshake is
    // tried even when it does not.
    const auto establishedBy = Clock::now() + std::chrono::seconds(5);
    while (TcpState(fd) != TCP_ESTABLISHED && Clock::now() < establishedBy && !m_detector.Cancelled()) ::usleep(2000);

    auto client = std::make_unique<TlsClient>();
    int systemError = 0;
    // The handshake has twenty seconds and stops early when the search is cancelled.
    const TlsClient::Handshake handshake = client->Connect(
        fd, [this] { return m_detector.Cancelled(); }, std::chrono::seconds(20), &systemError);
    if (handshake == TlsClient::Handshake::Failed) {
        if (systemError != 0) m_detector.NoteSystemError(systemError);
        Log("System error #" + std::to_string(systemError) + "-" + std::strerror(systemError));
    }
    // Trust is asked only after a complete handshake. An untrusted peer leaves the SocketLink in
    // place and the reader enabled again.
    if (handshake == TlsClient::Handshake::Done && !trusted(*client)) {
        // Nothing has gone over the link but the handshake.
        Log("The certificate of " + host + " is not trusted; nothing is sent");
        record.readEnabled = true;
        WakeReader();
        return DeviceDetector::TlsStart::Untrusted;
    }
    if (handshake == TlsClient::Handshake::Done) {
        {
            // Holding the write lock means no write on the SocketLink is under way while the TLS
            // link replaces it.
            std::lock_guard<std::mutex> writes(m_linkWriteLock);
            InstallLink(std::make_shared<TlsLink>(fd, record.PortName(), std::move(client)));
        }
        record.readEnabled = true;
        WakeReader();
        Log("Successfully established TLS connection to " + host);
        return DeviceDetector::TlsStart::Secure;
    }
    // A failed handshake and a cancelled one both return Failed; only the log tells them apart.
    Log(m_detector.Cancelled() ? "TLS handshake with " + host + " cancelled"
                               : "Unable to establish TLS connection to " + host);
    record.readEnabled = true;
    WakeReader();
    return DeviceDetector::TlsStart::Failed;
}

}  // namespace vlx
