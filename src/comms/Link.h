// One open link to a device, whatever carries it: a serial node or
// pseudo-terminal (DescriptorLink), a TCP socket (SocketLink), a TLS session
// over one (TlsLink), or a Bluetooth RFCOMM channel (RfcommLink). The engine
// keeps the current one and reads, writes and closes through it alone.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace vlx {

class Link {
public:
    virtual ~Link() = default;

    // The port path or host:port.
    virtual std::string Name() const = 0;
    // Waits at most timeoutMs until the link has input to read, or until
    // wake (an eventfd, drained here) is signalled. True when the link should
    // be read; *hungUp then tells that it reported a hang-up or an error.
    virtual bool WaitReadable(int wake, int timeoutMs, bool* hungUp) = 0;
    // Bytes read (> 0), 0 at the end of the stream, or -1 with *error set.
    virtual long Read(std::uint8_t* into, std::size_t maximum, int* error) = 0;
    // Writes the bytes whole; a full output buffer is waited out briefly, a
    // link that cannot take them any longer loses the rest.
    virtual void Write(const std::uint8_t* bytes, std::size_t length) = 0;
    // Ends the link. orderly: a network link tells its peer and waits (at
    // most 10 s) until the connection has closed.
    virtual void Close(bool orderly) = 0;

    // A serial line's speed; no effect on other links.
    virtual void SetSpeed(int /*baud*/) {}
    // The link hands its input to the engine itself (a Bluetooth channel's
    // data callback) instead of being read.
    virtual bool DeliversItsInput() const { return false; }
};

}  // namespace vlx
