// Reading, writing and closing the record's link, whatever carries it: a
// serial or pseudo-terminal descriptor, a TCP socket with or without a TLS
// session, or a Bluetooth channel (descriptor -2).
#include "comms/SerialComms.h"
#include "comms/SigpipeBlocker.h"

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <openssl/ssl.h>
#include <poll.h>
#include <sys/socket.h>
#include <termios.h>
#include <unistd.h>

namespace vlx {

namespace {

bool WaitWritable(int fd, int timeoutMs) {
    pollfd out{fd, POLLOUT, 0};
    return ::poll(&out, 1, timeoutMs) > 0 && (out.revents & POLLOUT);
}

// TCP connection state has reached an end (closed, or our side done).
bool TcpStateClosed(int fd) {
    tcp_info info{};
    socklen_t size = sizeof info;
    if (::getsockopt(fd, IPPROTO_TCP, TCP_INFO, &info, &size) != 0) return true;
    return info.tcpi_state == TCP_CLOSE || info.tcpi_state == TCP_TIME_WAIT;
}

}  // namespace

void SerialComms::AttachOpenDescriptor(int fd, const std::string& portName, bool isNetwork) {
    SerialPort& port = m_serialPort;
    port.isOpen = false;
    port.reset();
    const int flags = ::fcntl(fd, F_GETFL);
    if (flags >= 0) ::fcntl(fd, F_SETFL, flags | O_NONBLOCK);
    port.setPortName(portName);
    port.isNetworkConnection = isNetwork;
    port.socketTimeout = false;
    port.socketClosed = false;
    port.fileDescriptor = fd;
    m_serialPortHasDisappeared = false;
    m_serialPortErrors = 0;
    port.isOpen = true;
    port.readEnabled = true;
    WakeReader();
    SignalState();
}

void SerialComms::closeSerialPort(int fd) {
    SerialPort& port = m_serialPort;
    port.readEnabled = false;
    WakeReader();
    {
        std::unique_lock<std::mutex> lock(m_stateLock);
        while (port.pendingLowLevelRead) m_stateChanged.wait_for(lock, std::chrono::milliseconds(2));
    }
    port.reset();
    StopHidingInLog();
    if (fd == kNoLink) {
        SignalState();
        return;
    }
    if (fd == kBluetoothLink) {
        std::shared_ptr<RfcommChannel> channel;
        {
            std::lock_guard<std::mutex> lock(m_channelLock);
            channel.swap(m_RFCOMMChannel);
        }
        if (channel) channel->Close();
        port.isOpen = false;
        NotifyReceiver();
        SignalState();
        return;
    }
    // The record no longer names the descriptor, so no new write starts on
    // it; a write already under way finishes before the descriptor and the
    // TLS session go away.
    std::lock_guard<std::mutex> writes(m_linkWriteLock);
    if (!port.isNetworkConnection) {
        if (::isatty(fd)) ::tcflush(fd, TCIOFLUSH);
    } else if (!port.socketClosed) {
        ::shutdown(fd, SHUT_RDWR);
        const auto deadline = Clock::now() + std::chrono::seconds(10);
        while (!TcpStateClosed(fd) && Clock::now() < deadline) ::usleep(2000);
        port.socketClosed = true;
    }
    ::close(fd);
    port.isOpen = false;
    if (SSL* session = port.ssl.exchange(nullptr)) SSL_free(session);
    if (SSL_CTX* context = port.ctx.exchange(nullptr)) SSL_CTX_free(context);
    NotifyReceiver();
    SignalState();
}

bool SerialComms::WaitReadable(int fd) {
    SerialPort& port = m_serialPort;
    m_linkHangup = false;
    if (SSL* session = port.ssl.load()) {
        std::lock_guard<std::mutex> lock(port.tlsLock());
        if (SSL_pending(session) > 0) return true;
    }
    pollfd fds[2] = {{fd, POLLIN, 0}, {m_wakeFd, POLLIN, 0}};
    // The wake descriptor ends the wait for a close or a stop; the time-out
    // only bounds how long a changed descriptor goes unnoticed.
    const int ready = ::poll(fds, 2, 1000);
    if (ready <= 0) return false;
    if (fds[1].revents & POLLIN) {
        std::uint64_t count;
        [[maybe_unused]] ssize_t n = ::read(m_wakeFd, &count, sizeof count);
        if (fds[0].revents == 0) return false;
    }
    if (fds[0].revents & (POLLHUP | POLLERR | POLLNVAL)) m_linkHangup = true;
    return fds[0].revents != 0;
}

long SerialComms::LinkRead(int fd, std::uint8_t* into, std::size_t maximum, int* error) {
    SerialPort& port = m_serialPort;
    if (SSL* session = port.ssl.load()) {
        std::lock_guard<std::mutex> lock(port.tlsLock());
        const int n = SSL_read(session, into, static_cast<int>(maximum));
        if (n > 0) return n;
        switch (SSL_get_error(session, n)) {
            case SSL_ERROR_WANT_READ:
            case SSL_ERROR_WANT_WRITE:
                *error = EAGAIN;
                return -1;
            case SSL_ERROR_ZERO_RETURN:
                return 0;
            case SSL_ERROR_SYSCALL:
                *error = errno != 0 ? errno : EPIPE;
                return -1;
            default:
                *error = EIO;
                return -1;
        }
    }
    const ssize_t n = ::read(fd, into, maximum);
    if (n < 0) *error = errno;
    return static_cast<long>(n);
}

void SerialComms::LowLevelWrite(int fd, const std::uint8_t* bytes, std::uint16_t length) {
    if (fd == kNoLink || length == 0) return;
    SerialPort& port = m_serialPort;
    if (fd == kBluetoothLink) {
        std::shared_ptr<RfcommChannel> channel;
        {
            std::lock_guard<std::mutex> lock(m_channelLock);
            channel = m_RFCOMMChannel;
        }
        if (channel) channel->WriteAsync(bytes, length);
        return;
    }
    // The link may close meanwhile (see closeSerialPort): write only while
    // the record still names this descriptor.
    std::lock_guard<std::mutex> writes(m_linkWriteLock);
    if (port.fileDescriptor != fd) return;
    // The line is written whole: a full output buffer is waited out (briefly)
    // instead of dropping the rest of the command.
    constexpr int kStallMs = 2000;
    std::size_t done = 0;
    if (SSL* session = port.ssl.load()) {
        SigpipeBlocker noSigpipe;
        while (done < length) {
            int n;
            int status;
            {
                std::lock_guard<std::mutex> lock(port.tlsLock());
                n = SSL_write(session, bytes + done, static_cast<int>(length - done));
                status = n > 0 ? SSL_ERROR_NONE : SSL_get_error(session, n);
            }
            if (n > 0) {
                done += static_cast<std::size_t>(n);
            } else if (status == SSL_ERROR_WANT_WRITE || status == SSL_ERROR_WANT_READ) {
                pollfd wait{fd, static_cast<short>(status == SSL_ERROR_WANT_WRITE ? POLLOUT : POLLIN), 0};
                if (::poll(&wait, 1, kStallMs) <= 0) return;
            } else {
                return;
            }
        }
        return;
    }
    bool socket = port.isNetworkConnection;
    while (done < length) {
        const ssize_t n = socket ? ::send(fd, bytes + done, length - done, MSG_NOSIGNAL)
                                 : ::write(fd, bytes + done, length - done);
        if (n < 0 && socket && errno == ENOTSOCK) {
            socket = false;  // a network link carried by a stream that is not a socket
            continue;
        }
        if (n > 0) {
            done += static_cast<std::size_t>(n);
        } else if (n < 0 && errno == EINTR) {
            continue;
        } else if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            if (!WaitWritable(fd, kStallMs)) return;
        } else {
            return;
        }
    }
}

}  // namespace vlx
