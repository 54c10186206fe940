// An RFCOMM channel over a connected stream socket. One I/O thread waits on
// the socket and a wake descriptor: it hands received bytes to the engine,
// sends what WriteAsync queued (in order), and reports a link the far end
// closed or that failed, once. Close() ends the thread promptly and closes
// the socket; a close we asked for is not reported to the engine.
#pragma once

#include "comms/RfcommChannel.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <thread>

namespace vlx {

class SerialComms;

namespace bluez {

class RfcommSocketChannel final : public RfcommChannel {
public:
    // Takes over `fd`, a connected stream socket (RFCOMM on a real link; any
    // stream socket works), and starts the I/O thread. nullptr (with fd
    // closed) when the thread cannot be set up. `engine` must outlive the
    // returned channel.
    static std::shared_ptr<RfcommSocketChannel> Adopt(int fd, SerialComms& engine);

    ~RfcommSocketChannel() override;
    RfcommSocketChannel(const RfcommSocketChannel&) = delete;
    RfcommSocketChannel& operator=(const RfcommSocketChannel&) = delete;

    bool WriteAsync(const std::uint8_t* bytes, std::size_t length) override;
    // The far end's serial port is set up by the device; an RFCOMM socket has
    // no line parameters of its own.
    void SetSerialParameters(int) override {}
    void Close() override;

    // Bytes WriteAsync accepts beyond those not yet sent.
    static constexpr std::size_t kMaxQueuedBytes = 1 << 20;

private:
    struct Link;
    explicit RfcommSocketChannel(std::shared_ptr<Link> link);
    static void Run(std::shared_ptr<Link> link);

    // Shared with the I/O thread, which may outlive this object by a moment
    // when the last owner lets go of it from inside an engine call.
    std::shared_ptr<Link> m_link;
    std::mutex m_closeLock;
    std::thread m_thread;
    bool m_closed = false;
};

}  // namespace bluez
}  // namespace vlx
