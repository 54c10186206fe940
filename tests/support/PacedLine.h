// A serial line stand-in between the master side of a pseudo-terminal and a
// program's standard input and output: every byte, in either direction, is
// handed on one character time after the byte before it (and never before
// it arrived), as a UART at a given speed would. Used to compare XMODEM
// senders on an emulated 115200 8N1 line (11520 characters per second).
#pragma once

#include <atomic>
#include <chrono>
#include <mutex>
#include <string>
#include <sys/types.h>
#include <thread>
#include <vector>

namespace vlx::test {

class PacedLine {
public:
    using Clock = std::chrono::steady_clock;

    // Takes over master (closes it when done) and starts argv in folder with
    // a socket as its standard input and output.
    PacedLine(int master, const std::vector<std::string>& argv, const std::string& folder, double charactersPerSecond);
    ~PacedLine();
    PacedLine(const PacedLine&) = delete;
    PacedLine& operator=(const PacedLine&) = delete;

    // Waits (at most timeoutMs) for the program to exit: its exit status, or
    // -1 (the program is then killed).
    int Wait(int timeoutMs);

    // What the line saw of an XMODEM transfer from the terminal side to the
    // program: when the first packet's first byte reached the line, and when
    // the line handed over the ACK of the last packet (the last ACK before
    // the sender's EOT). Zero durations until both were seen.
    std::chrono::duration<double> FirstPacketToLastAck();
    std::size_t PacketsSeen();
    // For each packet that followed an ACK: from the line handing over the
    // ACK to the packet's first byte reaching the line (the sender's
    // turnaround), in seconds.
    std::vector<double> Turnarounds();

private:
    void Run();

    int m_master = -1;
    int m_program = -1;  // our end of the program's socket
    pid_t m_pid = -1;
    Clock::duration m_characterTime;
    std::atomic<bool> m_stop{false};
    std::thread m_thread;

    std::mutex m_lock;
    Clock::time_point m_firstPacket{};
    Clock::time_point m_lastAck{};
    Clock::time_point m_lastAckBeforeEnd{};
    bool m_sawFirst = false;
    bool m_sawEnd = false;
    bool m_ackHanded = false;  // an ACK went to the sender since its last packet began
    std::vector<double> m_turnarounds;
    std::size_t m_packets = 0;
};

}  // namespace vlx::test
