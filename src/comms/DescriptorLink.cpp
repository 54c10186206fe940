/*
 * Implements the links that run over a file descriptor. DescriptorLink reads, writes and closes a
 * serial node or any read(2) stream, and SocketLink changes writing and closing for TCP.
 * WaitReadable polls the link together with a wake descriptor, so that a close or a stop ends a
 * wait at once. Writes loop until every byte is out, waiting up to kStallMs on a full buffer and
 * dropping the rest on any other error. SetSpeed reapplies MakeRawSettings to a terminal.
 */
#include "comms/DescriptorLink.h"

#include <cerrno>
#include <chrono>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace vlx {

namespace {

// Any rate not listed gives B0, which MakeRawSettings refuses: 14400 yields B0 and a false result.
speed_t SpeedConstant(int baud) {
    switch (baud) {
    case 300: return B300;
    case 600: return B600;
    case 1200: return B1200;
    case 2400: return B2400;
    case 4800: return B4800;
    case 9600: return B9600;
    case 19200: return B19200;
    case 38400: return B38400;
    case 57600: return B57600;
    case 115200: return B115200;
    case 230400: return B230400;
    case 460800: return B460800;
    case 500000: return B500000;
    case 576000: return B576000;
    case 921600: return B921600;
    case 1000000: return B1000000;
    case 1152000: return B1152000;
    case 1500000: return B1500000;
    case 2000000: return B2000000;
    default: return B0;
    }
}

// TCP connection state has reached an end (closed, or our side done).
bool TcpStateClosed(int fd) {
    tcp_info info{};
    socklen_t size = sizeof info;
    // A failed query counts as closed, so SocketLink::Close does not poll a socket it cannot
    // inspect until its deadline.
    if (::getsockopt(fd, IPPROTO_TCP, TCP_INFO, &info, &size) != 0) return true;
    return info.tcpi_state == TCP_CLOSE || info.tcpi_state == TCP_TIME_WAIT;
}

}  // namespace

bool MakeRawSettings(termios& settings, int baud, int type) {
    cfmakeraw(&settings);
    const speed_t speed = SpeedConstant(baud);
    if (speed == B0) {
        errno = EINVAL;
        return false;
    }
    cfsetispeed(&settings, speed);
    cfsetospeed(&settings, speed);
    settings.c_cflag |= CS8 | CREAD | CLOCAL;
    // Any type other than 1 or 2 leaves parity off, as cfmakeraw set it.
    if (type == 1) settings.c_cflag |= PARENB;
    if (type == 2) settings.c_cflag |= PARENB | PARODD;
    return true;
}

bool DescriptorLink::WaitWritable(int fd, int timeoutMs) {
    pollfd out{fd, POLLOUT, 0};
    // False on a time-out or a poll error as well as when the descriptor is not writable.
    return ::poll(&out, 1, timeoutMs) > 0 && (out.revents & POLLOUT);
}

bool DescriptorLink::WaitReadable(int wake, int timeoutMs, bool* hungUp) {
    *hungUp = false;
    pollfd fds[2] = {{m_fd, POLLIN, 0}, {wake, POLLIN, 0}};
    // The wake descriptor ends the wait for a close or a stop; the time-out
    // only bounds how long a changed descriptor goes unnoticed.
    const int ready = ::poll(fds, 2, timeoutMs);
    if (ready <= 0) return false;
    if (fds[1].revents & POLLIN) {
        std::uint64_t count;
        [[maybe_unused]] ssize_t n = ::read(wake, &count, sizeof count);
        // The wake is read off, and with no event on the link the wait ends with false.
        if (fds[0].revents == 0) return false;
    }
    // Any event on the link, a hang-up or an error included, is returned as true.
    if (fds[0].revents & (POLLHUP | POLLERR | POLLNVAL)) *hungUp = true;
    return fds[0].revents != 0;
}

long DescriptorLink::Read(std::uint8_t* into, std::size_t maximum, int* error) {
    const ssize_t n = ::read(m_fd, into, maximum);
    // *error is set only on failure. A result of 0 is the end of the stream.
    if (n < 0) *error = errno;
    return static_cast<long>(n);
}

// Partial writes resume where they stopped and EINTR retries. A full buffer is waited on for up to
// kStallMs, and any other failure returns with the rest unsent and no error reported.
void DescriptorLink::Write(const std::uint8_t* bytes, std::size_t length) {
    std::size_t done = 0;
    while (done < length) {
        const ssize_t n = ::write(m_fd, bytes + done, length - done);
        if (n > 0) {
            done += static_cast<std::size_t>(n);
        } else if (n < 0 && errno == EINTR) {
            continue;
        } else if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            if (!WaitWritable(m_fd, kStallMs)) return;
        } else {
            return;
        }
    }
}

void DescriptorLink::Close(bool) {
    if (::isatty(m_fd)) ::tcflush(m_fd, TCIOFLUSH);
    ::close(m_fd);
}

void DescriptorLink::SetSpeed(int baud) {
    termios settings{};
    if (::tcgetattr(m_fd, &settings) != 0) return;
    // Settings that cannot be read, or an unsupported speed, leave the line unchanged. Parity is
    // always off here.
    if (!MakeRawSettings(settings, baud, 0)) return;
    ::tcsetattr(m_fd, TCSANOW, &settings);
}

void SocketLink::Write(const std::uint8_t* bytes, std::size_t length) {
    std::size_t done = 0;
    bool socket = true;
    while (done < length) {
        // MSG_NOSIGNAL turns a write to a closed peer into an error return instead of a SIGPIPE.
        // After ENOTSOCK, write(2) is used for the rest.
        const ssize_t n = socket ? ::send(m_fd, bytes + done, length - done, MSG_NOSIGNAL)
                                 : ::write(m_fd, bytes + done, length - done);
        if (n < 0 && socket && errno == ENOTSOCK) {
            socket = false;  // a network link carried by a stream that is not a socket
            continue;
        }
        if (n > 0) {
            done += static_cast<std::size_t>(n);
        } else if (n < 0 && errno == EINTR) {
            continue;
        } else if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            if (!WaitWritable(m_fd, kStallMs)) return;
        } else {
            return;
        }
    }
}

void SocketLink::Close(bool orderly) {
    // An orderly close shuts down both directions, then checks the TCP state every 2 ms for up to
    // 10 seconds before the descriptor is closed.
    if (orderly) {
        ::shutdown(m_fd, SHUT_RDWR);
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (!TcpStateClosed(m_fd) && std::chrono::steady_clock::now() < deadline) ::usleep(2000);
    }
    ::close(m_fd);
}

}  // namespace vlx
