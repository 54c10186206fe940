/*
 * Stands in for a device on the master side of a pseudo-terminal that is opened in raw mode. One
 * reader thread polls the master and a stop pipe, appends every byte to m_received and wakes
 * waiters. It then either hands the chunk to a raw handler or cuts it into CR-ended lines for the
 * responder, and writes any reply back through Send. m_lock guards the recorded data, the handlers
 * and the delayed-send threads, while m_writeLock serialises writes and the closing or giving away
 * of the master. StopReader must run before the master is closed or released.
 */
#include "support/PtyPeer.h"

#include <cerrno>
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <stdexcept>
#include <termios.h>
#include <unistd.h>

namespace vlx::test {

PtyPeer::PtyPeer() {
    char name[256] = {};
    termios raw{};
    cfmakeraw(&raw);
    // The raw settings are applied to the terminal side, so the engine gets bytes as sent, with no
    // echo or line editing.
    if (::openpty(&m_master, &m_host, name, &raw, nullptr) != 0) throw std::runtime_error("openpty failed");
    m_path = name;
    // The stop pipe is created before the reader thread starts, because ReadLoop polls its read
    // end.
    if (::pipe2(m_stopPipe, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
    ::fcntl(m_master, F_SETFD, FD_CLOEXEC);
    ::fcntl(m_host, F_SETFD, FD_CLOEXEC);
    m_reader = std::thread([this] { ReadLoop(); });
}

PtyPeer::~PtyPeer() {
    StopResponding();
    if (m_master >= 0) ::close(m_master);
    if (m_host >= 0) ::close(m_host);
    ::close(m_stopPipe[0]);
    ::close(m_stopPipe[1]);
}

// Clearing m_host keeps the destructor from closing a descriptor the caller now owns.
int PtyPeer::TakeHostDescriptor() {
    const int fd = m_host;
    m_host = -1;
    return fd;
}

void PtyPeer::SetResponder(Responder responder) {
    std::lock_guard<std::mutex> lock(m_lock);
    m_responder = std::move(responder);
}

// A partial write drops what was written and loops on the rest. EINTR or EAGAIN waits up to 100 ms
// for the master to become writable. A zero return or any other error silently drops the remaining
// bytes.
void PtyPeer::Send(std::string_view bytes) {
    std::lock_guard<std::mutex> lock(m_writeLock);
    while (!bytes.empty() && m_master >= 0) {
        const ssize_t n = ::write(m_master, bytes.data(), bytes.size());
        if (n > 0) {
            bytes.remove_prefix(static_cast<std::size_t>(n));
        } else if (n < 0 && (errno == EINTR || errno == EAGAIN)) {
            pollfd out{m_master, POLLOUT, 0};
            ::poll(&out, 1, 100);
        } else {
            return;
        }
    }
}

void PtyPeer::SendAfter(std::chrono::milliseconds delay, std::string bytes) {
    std::lock_guard<std::mutex> lock(m_lock);
    // Each delayed send is its own thread. It sleeps and then takes only m_writeLock, so holding
    // m_lock here cannot block it.
    m_delayed.emplace_back([this, delay, bytes = std::move(bytes)] {
        std::this_thread::sleep_for(delay);
        Send(bytes);
    });
}

void PtyPeer::SetRawHandler(RawHandler handler) {
    std::lock_guard<std::mutex> lock(m_lock);
    m_rawHandler = std::move(handler);
}

// The reader and delayed senders are stopped before the descriptor is handed over, so no thread of
// the peer touches it afterwards.
int PtyPeer::ReleaseMaster() {
    StopResponding();
    std::lock_guard<std::mutex> lock(m_writeLock);
    const int fd = m_master;
    m_master = -1;
    return fd;
}

std::string PtyPeer::Received() {
    std::lock_guard<std::mutex> lock(m_lock);
    return m_received;
}

std::vector<std::string> PtyPeer::ReceivedLines() {
    std::lock_guard<std::mutex> lock(m_lock);
    return m_lines;
}

void PtyPeer::ClearReceived() {
    std::lock_guard<std::mutex> lock(m_lock);
    m_received.clear();
    m_lines.clear();
}

bool PtyPeer::WaitForReceived(std::string_view text, std::chrono::milliseconds timeout) {
    std::unique_lock<std::mutex> lock(m_lock);
    return m_changed.wait_for(lock, timeout, [&] { return m_received.find(text) != std::string::npos; });
}

void PtyPeer::StopResponding() {
    StopReader();  // no responder adds senders after this
    std::vector<std::thread> delayed;
    {
        std::lock_guard<std::mutex> lock(m_lock);
        // The threads are swapped out under the lock and joined outside it, so the lock is not
        // held through their sleeps.
        delayed.swap(m_delayed);
    }
    for (std::thread& sender : delayed) sender.join();
}

void PtyPeer::StopReader() {
    m_running = false;
    const char stop = 1;
    // The byte makes the blocking poll in ReadLoop return, and the loop then sees m_running false
    // and exits. The byte is never read back.
    [[maybe_unused]] ssize_t n = ::write(m_stopPipe[1], &stop, 1);
    if (m_reader.joinable()) m_reader.join();
}

void PtyPeer::Hangup() {
    StopReader();
    std::lock_guard<std::mutex> lock(m_writeLock);
    if (m_master >= 0) ::close(m_master);
    m_master = -1;
}

void PtyPeer::ReadLoop() {
    char buffer[4096];
    while (m_running) {
        pollfd in[2] = {{m_master, POLLIN, 0}, {m_stopPipe[0], POLLIN, 0}};
        // A wake-up from the stop pipe skips the read, even if the master has data too.
        if (::poll(in, 2, -1) <= 0 || (in[1].revents & POLLIN)) continue;
        const ssize_t n = ::read(m_master, buffer, sizeof buffer);
        if (n <= 0) {
            ::usleep(5000);  // the terminal side is closed
            continue;
        }
        std::vector<std::pair<Responder, std::string>> answers;
        RawHandler raw;
        {
            std::lock_guard<std::mutex> lock(m_lock);
            m_received.append(buffer, static_cast<std::size_t>(n));
            // The raw handler is copied under the lock and called outside it, so it may call
            // SetRawHandler or Send without deadlocking.
            raw = m_rawHandler;
        }
        m_changed.notify_all();
        if (raw) {
            const std::string reply = raw(std::string_view(buffer, static_cast<std::size_t>(n)));
            if (!reply.empty()) Send(reply);
            continue;
        }
        {
            std::lock_guard<std::mutex> lock(m_lock);
            // Only CR ends a line; any other byte, LF included, goes into the next line. For
            // example, the chunk "AT\r\rvs\r" yields the lines "AT" and "vs", and the empty line
            // between them is skipped. A line may span several chunks through m_partial.
            for (ssize_t i = 0; i < n; ++i) {
                if (buffer[i] == '\r') {
                    if (!m_partial.empty()) {
                        m_lines.push_back(m_partial);
                        // Each line is paired with the responder current at that moment. The
                        // responders are then called after the lock is released.
                        answers.emplace_back(m_responder, m_partial);
                    }
                    m_partial.clear();
                } else {
                    m_partial.push_back(buffer[i]);
                }
            }
        }
        m_changed.notify_all();
        for (auto& [responder, line] : answers) {
            if (!responder) continue;
            const std::string reply = responder(line);
            if (!reply.empty()) Send(reply);
        }
    }
}

std::string EchoOKResponder(const std::string& line) {
    // Only the exact line "vs" gets the sign-on.
    if (line == "vs") return "s:V1.2.3.4\r\n";
    return "OK\r\n";
}

}  // namespace vlx::test
