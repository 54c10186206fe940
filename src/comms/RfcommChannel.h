// A Bluetooth serial-port (RFCOMM) channel as the engine uses it. Incoming
// bytes and the close of the channel reach the engine through
// SerialComms::rfcommChannelData and SerialComms::rfcommChannelClosed.
#pragma once

#include <cstddef>
#include <cstdint>

namespace vlx {

class RfcommChannel {
public:
    virtual ~RfcommChannel() = default;
    // Queues bytes for sending; returns false when the channel cannot take them.
    virtual bool WriteAsync(const std::uint8_t* bytes, std::size_t length) = 0;
    // Line parameters of the far serial port: baud, 8 data bits, no parity, 1 stop bit.
    virtual void SetSerialParameters(int baud) = 0;
    virtual void Close() = 0;
};

}  // namespace vlx
