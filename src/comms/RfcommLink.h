// A Bluetooth RFCOMM channel as a link. Its input is not read: the channel
// hands received bytes to the engine itself (see BluetoothIntake.cpp).
#pragma once

#include "comms/Link.h"
#include "comms/RfcommChannel.h"

#include <memory>

namespace vlx {

class RfcommLink : public Link {
public:
    RfcommLink(std::shared_ptr<RfcommChannel> channel, std::string name)
        : m_channel(std::move(channel)), m_name(std::move(name)) {}

    std::string Name() const override { return m_name; }
    // Only the wake descriptor ends the wait: there is nothing to read.
    bool WaitReadable(int wake, int timeoutMs, bool* hungUp) override;
    long Read(std::uint8_t*, std::size_t, int* error) override;
    void Write(const std::uint8_t* bytes, std::size_t length) override { m_channel->WriteAsync(bytes, length); }
    void Close(bool) override { m_channel->Close(); }
    void SetSpeed(int baud) override { m_channel->SetSerialParameters(baud); }
    bool DeliversItsInput() const override { return true; }

private:
    std::shared_ptr<RfcommChannel> m_channel;
    const std::string m_name;
};

}  // namespace vlx
