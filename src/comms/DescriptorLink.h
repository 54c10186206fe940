// Links over a file descriptor: a serial node or pseudo-terminal, and a TCP
// socket; and the terminal settings of a serial line.
#pragma once

#include "comms/Link.h"

#include <string>
#include <termios.h>

namespace vlx {

// Raw mode, 8 data bits, receiver on, modem-status lines ignored, at baud.
// Parity type 1 adds even parity, type 2 odd parity. False (errno EINVAL)
// for a speed the system does not have.
bool MakeRawSettings(termios& settings, int baud, int type);

// A serial node or pseudo-terminal (or any stream read with read(2)).
class DescriptorLink : public Link {
public:
    DescriptorLink(int fd, std::string name) : m_fd(fd), m_name(std::move(name)) {}

    std::string Name() const override { return m_name; }
    bool WaitReadable(int wake, int timeoutMs, bool* hungUp) override;
    long Read(std::uint8_t* into, std::size_t maximum, int* error) override;
    void Write(const std::uint8_t* bytes, std::size_t length) override;
    // Output not yet sent is discarded with the rest of the terminal's queues.
    void Close(bool orderly) override;
    void SetSpeed(int baud) override;

protected:
    // How long a full output buffer is waited out.
    static constexpr int kStallMs = 2000;
    static bool WaitWritable(int fd, int timeoutMs);
    const int m_fd;
    const std::string m_name;
};

// A TCP connection (or, for tests, another stream that stands in for one).
class SocketLink : public DescriptorLink {
public:
    using DescriptorLink::DescriptorLink;
    void Write(const std::uint8_t* bytes, std::size_t length) override;
    void Close(bool orderly) override;
    void SetSpeed(int) override {}
};

}  // namespace vlx
