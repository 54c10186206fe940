/*
 * Relays bytes between a terminal descriptor and a program started on one end of a socket pair,
 * holding each byte back so each direction carries at most the given characters per second. It
 * also times an XMODEM upload going from the terminal to the program. The constructor starts the
 * program and a thread running Run; the destructor waits for the program, then stops the thread
 * and closes both descriptors. Run records packet starts, EOT and ACK times under m_lock, where
 * FirstPacketToLastAck, Turnarounds and PacketsSeen read them.
 */
#include "support/PacedLine.h"

#include "support/XmodemRelay.h"

#include <cerrno>
#include <csignal>
#include <deque>
#include <fcntl.h>
#include <poll.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <unistd.h>

namespace vlx::test {

namespace {

constexpr unsigned char kSOH = 0x01;
constexpr unsigned char kEOT = 0x04;
constexpr unsigned char kACK = 0x06;
constexpr std::size_t kPacketBytes = 132;  // checksum XMODEM

struct Pending {
    unsigned char byte;
    PacedLine::Clock::time_point due;
};

// One direction of the line: bytes wait until their time has come.
struct Direction {
    int from = -1;
    int to = -1;
    bool open = true;  // the source can still give bytes
    std::deque<Pending> queue;
    PacedLine::Clock::time_point lastDue{};
};

}  // namespace

// One character time is 1 / charactersPerSecond; for example, 960 gives about 1.04 ms per byte.
PacedLine::PacedLine(int master, const std::vector<std::string>& argv, const std::string& folder,
                     double charactersPerSecond)
    : m_master(master),
      m_characterTime(
          std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(1.0 / charactersPerSecond))) {
    int pair[2];
    // If the pair cannot be made, no program or thread is started.
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0) return;
    m_program = pair[0];
    m_pid = StartOnDescriptor(pair[1], argv, folder);
    ::close(pair[1]);
    for (int fd : {m_master, m_program}) ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
    m_thread = std::thread([this] { Run(); });
}

PacedLine::~PacedLine() {
    if (m_pid > 0) Wait(0);
    m_stop = true;
    if (m_thread.joinable()) m_thread.join();
    if (m_program >= 0) ::close(m_program);
    if (m_master >= 0) ::close(m_master);
}

int PacedLine::Wait(int timeoutMs) {
    if (m_pid <= 0) return -1;
    const int status = WaitForProcess(m_pid, timeoutMs);
    m_pid = -1;
    return status;
}

std::chrono::duration<double> PacedLine::FirstPacketToLastAck() {
    std::lock_guard<std::mutex> lock(m_lock);
    // Returns zero until both a first packet and the EOT after it have been seen.
    if (!m_sawFirst || !m_sawEnd) return {};
    return m_lastAckBeforeEnd - m_firstPacket;
}

std::vector<double> PacedLine::Turnarounds() {
    std::lock_guard<std::mutex> lock(m_lock);
    return m_turnarounds;
}

std::size_t PacedLine::PacketsSeen() {
    std::lock_guard<std::mutex> lock(m_lock);
    return m_packets;
}

void PacedLine::Run() {
    // Wake-ups as exact as the kernel allows: the default timer slack alone
    // is most of a character time.
    ::prctl(PR_SET_TIMERSLACK, 1UL);
    Direction toProgram{m_master, m_program};
    Direction toTerminal{m_program, m_master};
    // After an SOH, the next 131 bytes are passed without inspection, so data bytes equal to SOH
    // or EOT are not taken for packet starts or ends.
    std::size_t packetLeft = 0;  // bytes of the packet being sent

    const auto take = [&](Direction& d, bool fromTerminal) {
        unsigned char bytes[4096];
        const ssize_t n = ::read(d.from, bytes, sizeof bytes);
        if (n <= 0) {
            // End of file or a real error closes this direction. EAGAIN and EINTR only end this
            // read.
            if (n == 0 || (errno != EAGAIN && errno != EINTR)) d.open = false;
            return;
        }
        const auto now = Clock::now();
        for (ssize_t i = 0; i < n; ++i) {
            // Each byte is due one character time after the later of now and the previous byte's
            // due time. For example, three bytes arriving together at an idle line with 1 ms per
            // byte are due at now + 1, 2 and 3 ms.
            d.lastDue = std::max(now, d.lastDue) + m_characterTime;
            d.queue.push_back({bytes[i], d.lastDue});
            if (!fromTerminal) continue;
            if (packetLeft > 0) {
                --packetLeft;
                continue;
            }
            std::lock_guard<std::mutex> lock(m_lock);
            if (bytes[i] == kSOH) {
                packetLeft = kPacketBytes - 1;
                ++m_packets;
                // A turnaround runs from an ACK handed to the sender to the next SOH read from it.
                // It is recorded only when an ACK came in between.
                if (m_ackHanded) m_turnarounds.push_back(std::chrono::duration<double>(now - m_lastAck).count());
                m_ackHanded = false;
                if (!m_sawFirst) {
                    m_sawFirst = true;
                    m_firstPacket = now;
                }
            } else if (bytes[i] == kEOT && m_sawFirst && !m_sawEnd) {
                m_sawEnd = true;
                // The last ACK before the first EOT is the one for the final packet.
                m_lastAckBeforeEnd = m_lastAck;
            }
        }
    };
    const auto hand = [&](Direction& d, bool toSender) {
        const auto now = Clock::now();
        unsigned char bytes[4096];
        std::size_t count = 0;
        // Takes only bytes whose due time has passed, at most one buffer's worth per call.
        while (count < sizeof bytes && !d.queue.empty() && d.queue.front().due <= now) {
            bytes[count++] = d.queue.front().byte;
            d.queue.pop_front();
        }
        std::size_t done = 0;
        while (done < count) {
            const ssize_t n = ::write(d.to, bytes + done, count - done);
            if (n > 0) {
                done += static_cast<std::size_t>(n);
            } else if (n < 0 && (errno == EAGAIN || errno == EINTR)) {
                pollfd out{d.to, POLLOUT, 0};
                ::poll(&out, 1, 100);
            } else {
                d.queue.clear();  // the far side is gone
                return;
            }
        }
        if (toSender && count > 0) {
            // An ACK's time is taken after it has been fully written, which is when the sender can
            // see it.
            const auto handed = Clock::now();
            std::lock_guard<std::mutex> lock(m_lock);
            for (std::size_t i = 0; i < count; ++i)
                if (bytes[i] == kACK) {
                    m_lastAck = handed;
                    m_ackHanded = true;
                }
        }
    };

    while (!m_stop) {
        // Ends once the program's output has closed and every byte from it has been handed on,
        // even without m_stop.
        if (!toTerminal.open && toTerminal.queue.empty()) break;  // the program has gone
        // Wakes by the earliest due byte, and at least every 50 ms, so m_stop is checked.
        Clock::time_point next = Clock::now() + std::chrono::milliseconds(50);
        for (const Direction* d : {&toProgram, &toTerminal})
            if (!d->queue.empty()) next = std::min(next, d->queue.front().due);
        // A negative descriptor makes ppoll ignore that entry, so a closed direction is no longer
        // polled.
        pollfd fds[2] = {{toProgram.open ? m_master : -1, POLLIN, 0}, {toTerminal.open ? m_program : -1, POLLIN, 0}};
        // Clamped so an overdue byte gives a zero timeout rather than a negative one.
        const auto wait = std::max(Clock::duration::zero(), next - Clock::now());
        const timespec timeout{static_cast<time_t>(std::chrono::duration_cast<std::chrono::seconds>(wait).count()),
                               static_cast<long>((wait % std::chrono::seconds(1)).count())};
        const int ready = ::ppoll(fds, 2, &timeout, nullptr);
        if (ready > 0) {
            if (fds[0].revents) take(toProgram, true);
            if (fds[1].revents) take(toTerminal, false);
        }
        // Both directions are served on every pass, whether or not anything was read.
        hand(toProgram, false);
        hand(toTerminal, true);
    }
}

}  // namespace vlx::test
