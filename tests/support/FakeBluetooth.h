// A Bluetooth service with one paired device whose serial-port channel
// answers command lines through a responder, for tests on machines without
// an adapter.
#pragma once

#include "comms/Bluetooth.h"
#include "comms/SerialComms.h"

#include <atomic>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace vlx::test {

// Splits written bytes into lines at '\r', keeping a partial line across writes and skipping empty
// lines. Each non-empty answer from the responder is fed back to the engine through
// rfcommChannelData on a new thread. The responder runs with m_lock held, and the engine must
// outlive the channel.
class FakeChannel : public RfcommChannel {
public:
    using Responder = std::function<std::string(const std::string& line)>;
    FakeChannel(SerialComms& engine, Responder responder) : m_engine(engine), m_responder(std::move(responder)) {}
    ~FakeChannel() override {
        // Joins every reply thread so none can call rfcommChannelData with this channel after it
        // is gone.
        for (std::thread& t : m_replies) t.join();
    }
    bool WriteAsync(const std::uint8_t* bytes, std::size_t length) override {
        std::lock_guard<std::mutex> lock(m_lock);
        m_written.append(reinterpret_cast<const char*>(bytes), length);
        for (std::size_t i = 0; i < length; ++i) {
            if (bytes[i] != '\r') {
                m_partial.push_back(static_cast<char>(bytes[i]));
                continue;
            }
            if (!m_partial.empty()) {
                std::string reply = m_responder(m_partial);
                if (!reply.empty())
                    // Delivered from another thread, as the Bluetooth stack does.
                    m_replies.emplace_back([this, reply] {
                        m_engine.rfcommChannelData(this, reinterpret_cast<const std::uint8_t*>(reply.data()),
                                                   reply.size());
                    });
            }
            m_partial.clear();
        }
        return true;
    }
    void SetSerialParameters(int baud) override { m_baud = baud; }
    void Close() override { m_closed = true; }
    std::string Written() {
        std::lock_guard<std::mutex> lock(m_lock);
        return m_written;
    }
    std::atomic<int> m_baud{0};
    std::atomic<bool> m_closed{false};

private:
    SerialComms& m_engine;
    Responder m_responder;
    std::mutex m_lock;
    std::string m_written;
    std::string m_partial;
    std::vector<std::thread> m_replies;
};

// Reports one paired device and always channel 3. Each open records the channel asked for, even
// one that fails. The first failOpens opens return nullptr, and later ones make a fresh
// FakeChannel, kept in lastChannel. signal is returned as the raw strength.
class FakeBluetooth : public BluetoothService {
public:
    explicit FakeBluetooth(FakeChannel::Responder responder) : m_responder(std::move(responder)) {}
    std::vector<PairedDevice> PairedDevices() override { return {{"00:11:22:33:44:55", "VLX Adapter"}}; }
    std::optional<std::uint8_t> SerialPortChannel(const PairedDevice&, bool) override { return 3; }
    std::shared_ptr<RfcommChannel> OpenChannel(const PairedDevice&, std::uint8_t channel,
                                               SerialComms& engine) override {
        openedChannel = channel;
        if (failOpens > 0) {
            --failOpens;
            return nullptr;
        }
        lastChannel = std::make_shared<FakeChannel>(engine, m_responder);
        return lastChannel;
    }
    int RawSignalStrength(const PairedDevice&) override { return signal; }

    std::shared_ptr<FakeChannel> lastChannel;
    int openedChannel = -1;
    int failOpens = 0;
    int signal = -75;

private:
    FakeChannel::Responder m_responder;
};

}  // namespace vlx::test
