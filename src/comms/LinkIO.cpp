// The record's current link (Link.h) and the three things done with it:
// the low-level reader's read, the command side's write, and the close;
// the orderly end of a link when the engine shuts down. What carries the
// link is the link object's business.
#include "comms/DescriptorLink.h"
#include "comms/SerialComms.h"

#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

namespace vlx {

std::shared_ptr<Link> SerialComms::CurrentLink() const {
    std::lock_guard<std::mutex> lock(m_linkLock);
    return m_link;
}

void SerialComms::InstallLink(std::shared_ptr<Link> link) {
    std::lock_guard<std::mutex> lock(m_linkLock);
    m_link = std::move(link);
}

void SerialComms::AttachOpenDescriptor(int fd, const std::string& portName, bool isNetwork) {
    SerialPort& port = m_serialPort;
    port.isOpen = false;
    port.reset();
    const int flags = ::fcntl(fd, F_GETFL);
    if (flags >= 0) ::fcntl(fd, F_SETFL, flags | O_NONBLOCK);
    if (isNetwork)
        InstallLink(std::make_shared<SocketLink>(fd, portName));
    else
        InstallLink(std::make_shared<DescriptorLink>(fd, portName));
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
    {
        // The record no longer names the link, so no new write starts on it;
        // a write already under way finishes before the link goes.
        std::lock_guard<std::mutex> writes(m_linkWriteLock);
        std::shared_ptr<Link> link;
        {
            std::lock_guard<std::mutex> lock(m_linkLock);
            link.swap(m_link);
        }
        const bool network = port.isNetworkConnection;
        if (link) link->Close(network && !port.socketClosed);
        if (network) port.socketClosed = true;
    }
    port.isOpen = false;
    NotifyReceiver();
    SignalState();
}

void SerialComms::LowLevelWrite(int fd, const std::uint8_t* bytes, std::uint16_t length) {
    if (fd == kNoLink || length == 0) return;
    // The link may close meanwhile (see closeSerialPort): write only while
    // the record still names this link.
    std::lock_guard<std::mutex> writes(m_linkWriteLock);
    if (m_serialPort.fileDescriptor != fd) return;
    if (std::shared_ptr<Link> link = CurrentLink()) link->Write(bytes, length);
}

void SerialComms::ShutDown() {
    SerialPort& port = m_serialPort;
    const int fd = port.fileDescriptor;
    if (port.isNetworkConnection && fd >= 0 && port.isOpen && !m_serialPortHasDisappeared) {
        SendCommandWithTimeout("quit", 1000);
        const int on = 1;
        ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
        // Wait for the console to close its side.
        const auto deadline = Clock::now() + std::chrono::seconds(10);
        for (;;) {
            tcp_info info{};
            socklen_t size = sizeof info;
            if (::getsockopt(fd, IPPROTO_TCP, TCP_INFO, &info, &size) != 0) break;
            const int state = info.tcpi_state;
            if (state == TCP_CLOSE || state == TCP_CLOSE_WAIT || state == TCP_LAST_ACK || state == TCP_TIME_WAIT) break;
            if (Clock::now() >= deadline) break;
            ::usleep(2000);
        }
        port.socketClosed = true;
        port.readEnabled = false;
    }
    TerminateSerialThreads();
    if (port.fileDescriptor != kNoLink) closeSerialPort(port.fileDescriptor);
}

}  // namespace vlx
